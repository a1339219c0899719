// modem_upgrade_bench [--size BYTES] [--erase-ms MS] [--nv-differs]: one whole modem-path upgrade
// (prepare, start, run) against the simulated modem port in normal mode, on a pty in real time.
// Prints each phase's wall time; the phases are the run's own log lines.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "modem/modem_packet.h"
#include "modem/modem_upgrade.h"
#include "sim/modem_pty.h"
#include "sim/modem_sample_image.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// A phase is stored only as its starting moment. Its length is the gap to the mark after it, so
// the last mark closes the phase before it and has no length of its own.
struct Mark {
    std::string name;
    SteadyClock::time_point at;
};

// Turns the upgrade's log into a timeline: main adds marks of its own around the calls it makes,
// and the log lines that open a phase add theirs in between.
class PhaseLog final : public tarvex::LogSink {
  public:
    // Only an info line whose whole text equals an entry counts, the newline included. If the
    // wording of such a log line changes, its phase vanishes from the table and its time is added
    // to the phase before it.
    void WriteLog(std::string_view text, std::uint32_t, int kind) override {
        static constexpr std::string_view kPhases[] = {
            "mode check\n",           "NV check\n",        "switch to download mode\n",
            "restart wait\n",         "boot area check\n", "erase\n",
            "pause before writing\n", "write\n",           "NV directory erase and reset\n"};
        if (kind != tarvex::LOG_KIND_INFO) return;
        for (auto p : kPhases)
            if (text == p) mark(std::string(p.substr(0, p.size() - 1)));
    }
    // The clock is read while the mutex is held, so marks stand in time order even when they come
    // from different threads, and no difference between neighbours is negative.
    void mark(std::string name) {
        std::lock_guard lock(mutex_);
        marks.push_back({std::move(name), SteadyClock::now()});
    }
    std::vector<Mark> marks;

  private:
    std::mutex mutex_;
};

// Answers for the user: every question gets a yes, so the run goes on without anyone at the
// keyboard. Messages go to stderr, which keeps them out of the timing table on stdout.
class QuietReport final : public tarvex::ModemReport {
  public:
    void status(const std::string&) override {}
    void progress(int) override {}
    void message(const tarvex::ModemMessage& m) override {
        std::fprintf(stderr, "message: %d %s\n", m.string_number, m.text.c_str());
    }
    bool confirm(int) override { return true; }
    void controls(bool) override {}
    void start_enabled(bool) override {}
    void update_controls() override {}
    void finished(bool c) override { completed = c; }
    bool completed = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::size_t size = 2u << 20;
    tarvex::sim::ModemHandsetConfig config;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--size" && i + 1 < argc) {
            // Text that is not a number reads as 0, which the minimum below then raises to 0x8100.
            // An option given last without its value ends in the usage text instead.
            size = std::strtoull(argv[++i], nullptr, 10);
        } else if (a == "--erase-ms" && i + 1 < argc) {
            config.erase_ms_per_sector = std::strtoll(argv[++i], nullptr, 10);
        } else if (a == "--nv-differs") {
            config.nv = "N0.99_0001";
        } else {
            std::fprintf(stderr,
                         "usage: modem_upgrade_bench [--size BYTES] [--erase-ms MS] "
                         "[--nv-differs]\n");
            return 2;
        }
    }
    if (size < 0x8100) size = 0x8100;
    // Taken from the size after it has been raised to the minimum, so the simulated handset
    // expects the sectors of the image that is really written.
    config.erase_sectors_expected = tarvex::SectorIndex(size) - 2;

    // mkdtemp writes the unique name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char dir_template[] = "/tmp/tarvex-modem-bench-XXXXXX";
    if (!::mkdtemp(dir_template)) return 1;
    const std::filesystem::path dir = dir_template;
    const std::vector<std::uint8_t> image = tarvex::sim::sample_modem_image(size);
    const std::string image_path = (dir / "QZ_bench.bin").string();
    std::ofstream(image_path, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));

    tarvex::sim::PtyModemHandset sim(config, dir / "ttyACM");
    std::string error;
    if (!sim.start(&error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    // The port scan reads this in-memory registry, so the machine's own modems play no part.
    // AttachedTo holds the same path the simulated handset was given above.
    tarvex::MemoryRegistry registry;
    const std::string key = std::string(tarvex::regkey::kModemClass) + "\\0000";
    (void)registry.SetString(key, "DriverDesc", "Quorvel QZ USB Modem");
    (void)registry.SetString(key, "AttachedTo", (dir / "ttyACM").string());

    PhaseLog log;
    QuietReport report;
    // With the real clock the pauses of the upgrade last their full time and are part of the
    // phases measured.
    platform::Pause pause(platform::RealClock::instance());
    tarvex::ModemPort port(
        registry, [] { return platform::make_modem_device(); }, pause, log);
    tarvex::ModemUpgrade upgrade(port, report, log);

    log.mark("scan");
    bool ok = port.ScanModemPorts();
    log.mark("prepare");
    // Each step runs only if those before it succeeded, while the marks are set regardless: after
    // a failed scan the later phases still appear, with times near zero.
    ok = ok && upgrade.PrepareModemUpgrade(image_path) != tarvex::PrepareResult::kNoImage;
    log.mark("start");
    ok = ok && upgrade.Start();
    const int result = ok && upgrade.RunModemUpgrade().completed() ? 0 : 1;
    log.mark("end");
    // The last blocks may still be on their way through the pty.
    for (std::uint64_t before = 0; sim.stats().bytes_received != before;) {
        // Waits until the count of received bytes has stood still for 300 ms. The "end" mark is
        // already set, so this wait is in none of the printed times.
        before = sim.stats().bytes_received;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    sim.stop();
    const auto flash = sim.flash();
    // The size is compared first, so std::equal never reads past the end of a shorter flash.
    // Whatever a longer flash holds after the image is ignored.
    const bool same =
        flash.size() >= image.size() && std::equal(image.begin(), image.end(), flash.begin());
    const auto stats = sim.stats();
    if (!same) {
        int shown = 0;
        for (std::size_t b = 0; b < image.size() && shown < 8; b += 2048) {
            // The last block may be short: 33,024 bytes make 16 blocks of 2048 and one of 256.
            const std::size_t n = std::min<std::size_t>(2048, image.size() - b);
            if (!std::equal(image.begin() + b, image.begin() + b + n, flash.begin() + b)) {
                std::printf("  block at 0x%zx differs\n", b);
                ++shown;
            }
        }
    }

    std::printf("modem-path upgrade of %zu bytes, %lld ms erase per sector: %s, flash %s\n", size,
                static_cast<long long>(config.erase_ms_per_sector),
                result == 0 ? "completed" : "FAILED", same ? "equal to the image" : "DIFFERS");
    // Stops one mark early because each row needs the next mark. The "start" row therefore ends at
    // the first phase line the log brought.
    for (std::size_t i = 0; i + 1 < log.marks.size(); ++i) {
        const double s =
            std::chrono::duration<double>(log.marks[i + 1].at - log.marks[i].at).count();
        std::printf("  %-30s %8.3f s\n", log.marks[i].name.c_str(), s);
    }
    const double total =
        std::chrono::duration<double>(log.marks.back().at - log.marks.front().at).count();
    std::printf("  %-30s %8.3f s\n", "total", total);
    std::printf("  (handset: %d sectors erased, line held %.3f s, %d blocks)\n",
                stats.erased_sectors, static_cast<double>(stats.hold_ms) / 1000.0,
                stats.blocks_written);
    std::filesystem::remove_all(dir);
    // A run that reports completion still fails the benchmark when the flash differs from the
    // image.
    return result == 0 && same ? 0 : 1;
}
