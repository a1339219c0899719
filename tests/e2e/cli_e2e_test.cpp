// The built `tarvex` against the built `tarvex-sim`, each in a process of its own and a scratch
// folder of its own: what a technician or a script sees (exit status, printed texts) and what the
// handset got (its flash image and finish records).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/run_record.h"
#include "app/strings.h"
#include "platform/sha256.h"
#include "sim/output_files.h"
#include "tests/e2e/cli_child.h"
#include "tests/package/image_builder.h"

namespace tarvex::cli_test {
namespace {

using namespace std::chrono_literals;

// The handset's flash before an upgrade writes it (erased), and where the image lands when the
// boot loader is kept.
constexpr std::uint8_t kErased = 0xFF;
constexpr std::size_t kKeptBootLoader = 0x40000;
// Three whole segments after the kept boot loader and a short fourth one.
constexpr std::size_t kImageSize = kKeptBootLoader + 3 * 65536 + 1234;

// An image for the simulator's default handset (boot loader SDAA 1.0.0, MMI 1.0.0 ML QV, NV
// 1.00) carrying the MMI version `mmi`: a newer one is sent from 0x40000 on without a question,
// the same one asks first.
std::vector<std::uint8_t> handset_image(std::string_view mmi, bool with_bsp = true) {
    test::Image image(kImageSize);
    if (with_bsp) image.bsp("SDAA0000000 V1.0.0");
    image.stack(512, "QZ_SOC_TYPE_QVL_NORMAL_V1.0.0").mmi(1024, mmi).nv(1536, "NV_VER1.00");
    std::vector<std::uint8_t> bytes = image.bytes();
    // Content that differs from segment to segment, so a segment in the wrong place shows; bytes
    // below 0x40 never form a version marker.
    std::uint32_t x = 7;
    for (std::size_t i = 4096; i < bytes.size(); ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = static_cast<std::uint8_t>((x >> 16) & 0x3F);
    }
    return bytes;
}

std::string message_text(int number) {
    return without_padding(
        load_string(number).value_or("(no text for " + std::to_string(number) + ")"));
}

// tarvex-sim in `dir`: its port link, registry file and flash files there, short restart times,
// and an end of its own.
class Simulator {
  public:
    explicit Simulator(const fs::path& dir) : dir_(dir) {}

    bool start(std::string* error, const std::vector<std::string>& faults = {}) {
        std::vector<std::string> args = {"--link",
                                         (dir_ / "ttyTARVEX").string(),
                                         "--registry",
                                         registry().string(),
                                         "--flash-out",
                                         flash().string(),
                                         "--drop-delay",
                                         "100",
                                         "--restart-delay",
                                         "300",
                                         "--exit-after-finish",
                                         "--timeout",
                                         "60"};
        args.insert(args.end(), faults.begin(), faults.end());
        if (!sim_.start(sim_program(), args,
                        child_options(dir_, dir_ / "sim.out", dir_ / "sim.err"), error))
            return false;
        if (!wait_for_file(registry(), 10s)) {
            *error = "the simulator wrote no registry file: " + read_text(dir_ / "sim.err");
            return false;
        }
        return true;
    }
    // Ends it (it exits by itself after a finish) and returns its status.
    std::optional<int> stop(bool after_finish) {
        if (!after_finish) sim_.terminate();
        return sim_.wait_exit(after_finish ? 15s : 10s);
    }

    fs::path registry() const { return dir_ / "ports.reg"; }
    fs::path flash() const { return dir_ / "flash.bin"; }
    std::string finish_records() const { return read_text(dir_ / "flash.bin.finish"); }
    std::string summary() const { return read_text(dir_ / "sim.out"); }

  private:
    fs::path dir_;
    platform::ChildProcess sim_;
};

std::string shown(const RunResult& r) {
    return "exit " + (r.status ? std::to_string(*r.status) : "none (killed)") + "\n--- out\n" +
           r.out + "--- err\n" + r.err;
}

TEST(TarvexCli, CompletedUpgradeLeavesThePackageExtentInTheHandsetsFlash) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const auto image = handset_image("KOVA_v1.0.1_ML_QV");
    write_bytes(dir / "package.bin", image);
    Simulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;

    const RunResult r = run_tarvex(
        {"upgrade", (dir / "package.bin").string(), "--registry", sim.registry().string()},
        dir.path());
    EXPECT_EQ(r.status, 0) << shown(r);
    EXPECT_NE(r.out.find(message_text(IDS_UPGRADE_COMPLETE)), std::string::npos) << shown(r);

    EXPECT_EQ(sim.stop(true), 0) << sim.summary();
    EXPECT_NE(sim.summary().find(" 4 segments received"), std::string::npos) << sim.summary();
    const auto flash = read_bytes(sim.flash());
    ASSERT_GE(flash.size(), image.size());
    EXPECT_TRUE(
        std::equal(image.begin() + kKeptBootLoader, image.end(), flash.begin() + kKeptBootLoader))
        << "the flash from 0x40000 differs from the package";
    // The kept boot loader's area was not written.
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + kKeptBootLoader,
                            [](std::uint8_t b) { return b == kErased; }));
    EXPECT_NE(sim.finish_records().find("record 1:"), std::string::npos) << sim.finish_records();
}

// "Downgrade enable" overrules the lower MMI version: its message is shown and the upgrade goes
// on to completion, which is what the exit status reports. --quiet keeps the messages and the
// final message, and leaves out the status lines and the progress.
TEST(TarvexCli, ForcedDowngradeShowsItsMessageAndCompletesQuietly) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", handset_image("KOVA_v0.9.0_ML_QV"));
    Simulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;

    const RunResult r = run_tarvex({"upgrade", (dir / "package.bin").string(), "--registry",
                                    sim.registry().string(), "--downgrade", "--quiet"},
                                   dir.path());
    EXPECT_NE((r.out + r.err).find(message_text(IDS_SW_LOWER_VERSION)), std::string::npos)
        << shown(r);
    EXPECT_NE(r.out.find(message_text(IDS_UPGRADE_COMPLETE)), std::string::npos) << shown(r);
    EXPECT_EQ((r.out + r.err).find(message_text(IDS_UPGRADE_IN_PROGRESS)), std::string::npos)
        << shown(r);
    EXPECT_EQ(r.out.find("segment "), std::string::npos) << shown(r);
    EXPECT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(sim.stop(true), 0) << sim.summary();
    EXPECT_NE(sim.summary().find(" 4 segments received"), std::string::npos) << sim.summary();
}

// The battery warning on a terminal: Cancel ("n") ends the program before any port is opened;
// Enter, the box's default, goes on to the upgrade.
TEST(TarvexCli, BatteryWarningOnATerminalCancelsOrGoesOn) {
    for (const std::string answer : {"n\n", "\n"}) {
        const bool cancel = answer == "n\n";
        SCOPED_TRACE(cancel ? "cancel" : "enter");
        Scratch dir;
        ASSERT_TRUE(dir.ok());
        write_bytes(dir / "package.bin", handset_image("KOVA_v1.0.1_ML_QV"));
        Simulator sim(dir.path());
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;
        const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        // The answer waits in the terminal's input until the program reads it.
        ASSERT_EQ(::write(master, answer.data(), answer.size()),
                  static_cast<ssize_t>(answer.size()));

        platform::ChildOptions o =
            child_options(dir.path(), dir / "tarvex.out", dir / "tarvex.err");
        o.stdin_path = ::ptsname(master);
        platform::ChildProcess tarvex;
        ASSERT_TRUE(tarvex.start(
            tarvex_program(),
            {"upgrade", (dir / "package.bin").string(), "--registry", sim.registry().string()}, o,
            &error))
            << error;
        const std::optional<int> status = tarvex.wait_exit(60s);
        if (!status) tarvex.kill_now();
        ::close(master);
        const RunResult r{status, read_text(dir / "tarvex.out"), read_text(dir / "tarvex.err")};
        EXPECT_NE(r.out.find(message_text(IDS_BATTERY_WARNING) + " [Y/n]"), std::string::npos)
            << shown(r);
        if (cancel) {
            EXPECT_EQ(r.status, 1) << shown(r);
            EXPECT_NE(r.err.find("The upgrade was not done."), std::string::npos) << shown(r);
            EXPECT_EQ(sim.stop(false), 0) << sim.summary();
            EXPECT_NE(sim.summary().find(" 0 bytes on the wire"), std::string::npos)
                << sim.summary();
        } else {
            EXPECT_EQ(r.status, 0) << shown(r);
            EXPECT_EQ(sim.stop(true), 0) << sim.summary();
        }
    }
}

// Refusals end the run before the handset is told anything that changes it.
void expect_nothing_sent(Simulator& sim) {
    EXPECT_EQ(sim.stop(false), 0) << sim.summary();
    EXPECT_NE(sim.summary().find(" 0 segments received"), std::string::npos) << sim.summary();
    EXPECT_EQ(sim.finish_records(), "no finish request received\n");
}

TEST(TarvexCli, RefusedPackageShowsTheSystemsMessagesAndSendsNothing) {
    const auto good = handset_image("KOVA_v1.0.1_ML_QV");
    struct Case {
        const char* what;
        const char* file;
        std::vector<std::uint8_t> bytes;
        std::vector<int> messages;
    } cases[] = {
        {"image without its BSP text",
         "package.bin",
         handset_image("KOVA_v1.0.1_ML_QV", false),
         {IDS_WRONG_BSP_VER, IDS_INCOMPATIBLE_BINARY}},
        {"ZIP package whose entry fails its CRC",
         "package.zip",
         test::make_zip({{.name = "fw.bin", .data = good, .bad_crc = true}}),
         {IDS_PACKAGE_ENTRY_FAIL}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        ASSERT_TRUE(dir.ok());
        write_bytes(dir / c.file, c.bytes);
        Simulator sim(dir.path());
        std::string error;
        ASSERT_TRUE(sim.start(&error)) << error;

        const RunResult r =
            run_tarvex({"upgrade", (dir / c.file).string(), "--registry", sim.registry().string()},
                       dir.path());
        EXPECT_EQ(r.status, 1) << shown(r);
        for (int m : c.messages)
            EXPECT_NE((r.out + r.err).find(message_text(m)), std::string::npos) << m << shown(r);
        EXPECT_EQ(r.out.find(message_text(IDS_UPGRADE_COMPLETE)), std::string::npos) << shown(r);
        expect_nothing_sent(sim);
    }
}

// A package that is not the published one never reaches the handset: refused before the port
// is opened (the handset saw no byte), naming both digests; the published one goes through, and
// the log names its digest.
TEST(TarvexCli, ExpectedDigestRefusesAnotherPackageBeforeThePortIsOpened) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", handset_image("KOVA_v1.0.1_ML_QV"));
    const std::string actual = *platform::sha256_file_hex((dir / "package.bin").string(), nullptr);
    const std::string other(64, 'a');

    Simulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    const RunResult refused = run_tarvex(
        {"upgrade", (dir / "package.bin").string(), "--registry", sim.registry().string(),
         "--expect-sha256", other, "--log", (dir / "refused.log").string()},
        dir.path());
    EXPECT_EQ(refused.status, 1) << shown(refused);
    EXPECT_NE(refused.err.find("its SHA-256 " + actual), std::string::npos) << shown(refused);
    EXPECT_NE(refused.err.find("expected    " + other), std::string::npos) << shown(refused);
    EXPECT_EQ(sim.stop(false), 0) << sim.summary();
    EXPECT_NE(sim.summary().find(" 0 bytes on the wire"), std::string::npos) << sim.summary();

    Simulator sim2(dir / "second");
    fs::create_directories(dir / "second");
    ASSERT_TRUE(sim2.start(&error)) << error;
    std::string upper = actual;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const RunResult accepted = run_tarvex(
        {"upgrade", (dir / "package.bin").string(), "--registry", sim2.registry().string(),
         "--expect-sha256", upper, "--log", (dir / "accepted.log").string()},
        dir.path());
    EXPECT_EQ(accepted.status, 0) << shown(accepted);
    EXPECT_EQ(sim2.stop(true), 0) << sim2.summary();
    EXPECT_NE(read_text(dir / "accepted.log")
                  .find("Package SHA-256 " + actual + "  " + (dir / "package.bin").string()),
              std::string::npos)
        << read_text(dir / "accepted.log");
}

// Counts the opens of one file while it is watched. Each open is followed by its close before the
// next (a hash or a load reads the file and closes it), so no two events in a row are alike and
// inotify coalesces none of them.
class OpenCounter {
  public:
    explicit OpenCounter(const fs::path& file)
        : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)),
          watch_(fd_ < 0 ? -1 : ::inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE)) {}
    ~OpenCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    bool ok() const { return watch_ >= 0; }
    int opens() {
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, sizeof buffer);
            if (n <= 0) return opens_;
            for (ssize_t at = 0; at < n;) {
                const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
                if (e->mask & IN_OPEN) ++opens_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            }
        }
    }

  private:
    int fd_;
    int watch_;
    int opens_ = 0;
};

// The package is hashed once for the program's check (--expect-sha256) and once for the start,
// which logs and checks that digest and hands it to the events and the record: no second and
// third hash of the same file. The worker opens the file itself besides (kWorkerReads).
TEST(TarvexCli, PackageIsHashedOnceAStart) {
    constexpr int kWorkerReads = 2;  // its look at the file, and its load
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", handset_image("KOVA_v1.0.1_ML_QV"));
    const std::string digest = *platform::sha256_file_hex((dir / "package.bin").string(), nullptr);
    Simulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    OpenCounter counter(dir / "package.bin");
    ASSERT_TRUE(counter.ok());

    const RunResult r = run_tarvex(
        {"upgrade", (dir / "package.bin").string(), "--registry", sim.registry().string(),
         "--expect-sha256", digest, "--json", "--record", (dir / "runs.jsonl").string()},
        dir.path());
    EXPECT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(sim.stop(true), 0) << sim.summary();
    EXPECT_EQ(counter.opens(), 1 + 1 + kWorkerReads);
    // The one digest reached the events and the record.
    EXPECT_NE(r.out.find("\"sha256\":\"" + digest + "\""), std::string::npos) << shown(r);
    EXPECT_NE(read_text(dir / "runs.jsonl").find("\"sha256\":\"" + digest + "\""),
              std::string::npos);
}

// --json: every line of standard output is one JSON object, the events in their order, and the
// end says how the run went. A good run and a cable pulled in the middle of the transfer.
TEST(TarvexCli, JsonEventsOfAGoodRunAndACutCable) {
    struct Case {
        const char* what;
        std::vector<std::string> faults;
        std::string result;
        int exit_status;
    };
    const std::vector<Case> cases = {
        {"good run", {}, "completed", 0},
        {"cable cut at segment 2", {"--fault", "hangup=never@seg2"}, "failed", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        ASSERT_TRUE(dir.ok());
        write_bytes(dir / "package.bin", handset_image("KOVA_v1.0.1_ML_QV"));
        Simulator sim(dir.path());
        std::string error;
        ASSERT_TRUE(sim.start(&error, c.faults)) << error;
        const RunResult r = run_tarvex({"upgrade", (dir / "package.bin").string(), "--registry",
                                        sim.registry().string(), "--json"},
                                       dir.path(), 120s);
        (void)sim.stop(c.exit_status == 0);
        EXPECT_EQ(r.status, c.exit_status) << shown(r);

        std::vector<nlohmann::json> events;
        std::istringstream lines(r.out);
        std::string line;
        while (std::getline(lines, line)) {
            nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(j.is_discarded()) << "not JSON: " << line;
            EXPECT_EQ(j["v"], 2) << line;
            EXPECT_EQ(j["handset"], 1) << line;
            events.push_back(std::move(j));
        }
        ASSERT_GE(events.size(), 4u) << r.out;
        auto first = [&](const std::string& name, const std::string& phase = "") {
            for (std::size_t i = 0; i < events.size(); ++i)
                if (events[i]["event"] == name && (phase.empty() || events[i]["phase"] == phase))
                    return static_cast<long>(i);
            return -1L;
        };
        // The battery warning comes first: no terminal to ask on, so the run went on.
        EXPECT_EQ(events.front()["event"], "question");
        EXPECT_EQ(events.front()["string"], IDS_BATTERY_WARNING);
        EXPECT_EQ(events.front()["answer"], "yes");
        EXPECT_EQ(std::count_if(events.begin(), events.end(),
                                [](const nlohmann::json& e) {
                                    return e["event"] == "question" &&
                                           e["string"] == IDS_BATTERY_WARNING;
                                }),
                  1);
        EXPECT_EQ(events[1]["event"], "start");
        EXPECT_EQ(events[1]["package"], (dir / "package.bin").string());
        EXPECT_EQ(events[1]["sha256"],
                  *platform::sha256_file_hex((dir / "package.bin").string(), nullptr));
        EXPECT_EQ(events[events.size() - 2]["event"], "end");
        EXPECT_EQ(events.back()["event"], "exit");
        EXPECT_EQ(events.back()["exit_status"], c.exit_status);
        EXPECT_LT(first("status"), first("handset"));
        EXPECT_LT(first("handset"), first("progress", "upgrade"));
        long last_segment = 0;
        for (const auto& e : events) {
            if (e["event"] != "progress" || e["phase"] != "upgrade") continue;
            EXPECT_EQ(e["segment"], last_segment + 1) << e;
            EXPECT_EQ(e["total"], 4) << e;
            EXPECT_GT(e["bytes"].get<long>(), 0) << e;
            last_segment = e["segment"];
        }
        const nlohmann::json& end = events[events.size() - 2];
        EXPECT_EQ(end["result"], c.result) << end;
        EXPECT_EQ(end["exit_status"], c.exit_status) << end;
        EXPECT_GT(end["duration"].get<double>(), 0) << end;
        EXPECT_GT(end["bytes"].get<long>(), 0) << end;
        EXPECT_EQ(end["segment_total"], 4) << end;
        if (c.exit_status == 0) {
            EXPECT_TRUE(end["string"].is_null()) << end;
            EXPECT_EQ(end["segments"], 4) << end;
            EXPECT_GT(first("completed"), first("progress", "upgrade"));
            EXPECT_EQ(last_segment, 4);
        } else {
            // The system shows only its warning for a pulled cable, no message of the table.
            EXPECT_TRUE(end["string"].is_null()) << end;
            EXPECT_EQ(end["text"], "Cable connection lost!") << end;
            EXPECT_LT(end["segments"].get<long>(), 4) << end;
            EXPECT_EQ(first("completed"), -1);
        }
        // The human output went to standard error.
        EXPECT_NE(r.err.find(message_text(IDS_UPGRADE_IN_PROGRESS)), std::string::npos) << r.err;
    }
}

// A reader that stops after the first event (`| head -1`): the run goes on to its end and its
// record instead of dying at its next event, and the program says why the events stopped.
TEST(TarvexCli, JsonReaderThatGoesAwayLeavesTheRunWhole) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", handset_image("KOVA_v1.0.1_ML_QV"));
    Simulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;
    auto quoted = [](const fs::path& p) { return "'" + p.string() + "'"; };
    std::string command;
    for (const char* name : {"XDG_CONFIG_HOME=", "TMPDIR=", "XDG_RUNTIME_DIR="})
        command += name + quoted(dir.path()) + " ";
    command += "TZ=UTC TARVEX_REGISTRY= " + quoted(tarvex_program()) + " upgrade " +
               quoted(dir / "package.bin") + " --registry " + quoted(sim.registry()) +
               " --json --record " + quoted(dir / "runs.jsonl") + " </dev/null 2>" +
               quoted(dir / "err");
    std::FILE* events = ::popen(command.c_str(), "r");
    ASSERT_NE(events, nullptr);
    char first[4096];
    const bool read = std::fgets(first, sizeof first, events) != nullptr;
    const int status = ::pclose(events);  // the reader goes; the program goes on alone
    ASSERT_TRUE(read) << read_text(dir / "err");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n"
                                                               << read_text(dir / "err");
    EXPECT_EQ(sim.stop(true), 0) << sim.summary();
    EXPECT_NE(read_text(dir / "err").find("the events can no longer be written"), std::string::npos)
        << read_text(dir / "err");
    const nlohmann::json record =
        nlohmann::json::parse(read_text(dir / "runs.jsonl"), nullptr, false);
    ASSERT_FALSE(record.is_discarded()) << read_text(dir / "runs.jsonl");
    EXPECT_EQ(record["result"], "completed") << record;
}

// Four cables on one bench, each run recording into the same file at once: four whole lines,
// one for each handset.
TEST(TarvexCli, FourRunsRecordingAtOnceGiveFourWholeLines) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", handset_image("KOVA_v1.0.1_ML_QV"));
    constexpr int kBench = 4;
    std::vector<std::unique_ptr<Simulator>> sims;
    std::vector<std::unique_ptr<platform::ChildProcess>> runs;
    std::string error;
    for (int i = 0; i < kBench; ++i) {
        const fs::path home = dir / ("cable" + std::to_string(i));
        fs::create_directories(home);
        sims.push_back(std::make_unique<Simulator>(home));
        ASSERT_TRUE(sims.back()->start(&error)) << error;
    }
    for (int i = 0; i < kBench; ++i) {
        const fs::path home = dir / ("cable" + std::to_string(i));
        runs.push_back(std::make_unique<platform::ChildProcess>());
        ASSERT_TRUE(runs.back()->start(
            tarvex_program(),
            {"upgrade", (dir / "package.bin").string(), "--registry", sims[i]->registry().string(),
             "--record", (dir / "bench.jsonl").string()},
            child_options(home, home / "out", home / "err"), &error))
            << error;
    }
    for (int i = 0; i < kBench; ++i) {
        EXPECT_EQ(runs[i]->wait_exit(120s), 0)
            << read_text(dir / ("cable" + std::to_string(i)) / "err");
        (void)sims[i]->stop(true);
    }
    const std::string text = read_text(dir / "bench.jsonl");
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string line;
    std::set<std::string> ports;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << "not a whole record: " << line;
        EXPECT_EQ(j["result"], "completed") << line;
        EXPECT_EQ(j["after"], "1.0.1") << line;
        EXPECT_EQ(j["before"]["system"], "1.0.0") << line;
        EXPECT_EQ(j["package_versions"]["mmi"], "KOVA_v1.0.1_ML_QV") << line;
        EXPECT_EQ(j["segments"], 4) << line;
        EXPECT_GT(j["bytes"].get<long>(), 4 * 1000) << line;
        ports.insert(j["port"].get<std::string>());
    }
    EXPECT_EQ(count, kBench) << text;
    EXPECT_EQ(ports.size(), static_cast<std::size_t>(kBench)) << text;
}

// tarvex history on a file whose last line was cut short (a crash): it names the line, shows the
// rest, and filters by result and date.
TEST(TarvexCli, HistoryShowsTheRecordsAndNamesADamagedLine) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    RunRecord done;
    done.start = "2026-12-14T09:00:00Z";
    done.end = "2026-12-14T09:01:00Z";
    done.program = "tarvex";
    done.port = "/dev/ttyUSB0";
    done.package = "/srv/fw.stf";
    done.before_system = "1.0.0";
    done.after = "1.0.1";
    done.duration = 60;
    done.result = "completed";
    RunRecord failed = done;
    failed.start = "2026-12-15T10:00:00Z";
    failed.port = "/dev/ttyUSB1";
    failed.after.clear();
    failed.result = "failed";
    failed.string_number = IDS_UPGRADE_FAILED;
    failed.message = "Upgrade failed.";
    // Written by another hand: numbers of the wrong kind are shown as none, not a crash.
    nlohmann::json odd = nlohmann::json::parse(record_line(done));
    odd["port"] = "/dev/ttyUSB2";
    odd["handset"] = nullptr;
    odd["duration"] = "3";
    odd["start"] = "2026-12-13T08:00:00Z";
    const std::string cut = record_line(done).substr(0, 40);
    const std::string text = record_line(done) + record_line(failed) + odd.dump() + "\n" + cut;
    write_bytes(dir / "bench.jsonl", std::vector<std::uint8_t>(text.begin(), text.end()));

    const RunResult all = run_tarvex({"history", (dir / "bench.jsonl").string()}, dir.path());
    EXPECT_EQ(all.status, 1) << shown(all);
    EXPECT_NE(all.err.find("line 4 is cut short"), std::string::npos) << shown(all);
    EXPECT_NE(all.out.find("/dev/ttyUSB0"), std::string::npos) << shown(all);
    EXPECT_NE(all.out.find("/dev/ttyUSB1"), std::string::npos) << shown(all);
    EXPECT_NE(all.out.find("/dev/ttyUSB2"), std::string::npos) << shown(all);
    EXPECT_NE(all.out.find("Upgrade failed."), std::string::npos) << shown(all);
    EXPECT_NE(all.out.find("3 records"), std::string::npos) << shown(all);

    // A folder is no record file: the system's reason, not an empty table.
    const RunResult folder = run_tarvex({"history", dir.path().string()}, dir.path());
    EXPECT_EQ(folder.status, 1) << shown(folder);
    EXPECT_NE(folder.err.find("Is a directory"), std::string::npos) << shown(folder);
    EXPECT_EQ(folder.out.find("records"), std::string::npos) << shown(folder);

    const RunResult failures = run_tarvex(
        {"history", (dir / "bench.jsonl").string(), "--json", "--result", "failed"}, dir.path());
    EXPECT_EQ(failures.out, record_line(failed)) << shown(failures);
    const RunResult since = run_tarvex(
        {"history", (dir / "bench.jsonl").string(), "--json", "--since", "2026-12-15"}, dir.path());
    EXPECT_EQ(since.out, record_line(failed)) << shown(since);
    const RunResult until = run_tarvex(
        {"history", (dir / "bench.jsonl").string(), "--json", "--until", "2026-12-14"}, dir.path());
    EXPECT_EQ(until.out, record_line(done) + odd.dump() + "\n") << shown(until);
}

TEST(TarvexCli, NoToTheSameVersionQuestionSendsNothing) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", handset_image("KOVA_v1.0.0_ML_QV"));
    Simulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start(&error)) << error;

    const RunResult r = run_tarvex(
        {"upgrade", (dir / "package.bin").string(), "--registry", sim.registry().string(), "--no"},
        dir.path());
    EXPECT_EQ(r.status, 1) << shown(r);
    // The question was put (and answered from the command line, not from a terminal).
    EXPECT_NE((r.out + r.err).find(message_text(IDS_SAME_VERSION_ASK)), std::string::npos)
        << shown(r);
    EXPECT_EQ(r.out.find(message_text(IDS_UPGRADE_COMPLETE)), std::string::npos) << shown(r);
    expect_nothing_sent(sim);
    const auto flash = read_bytes(sim.flash());
    EXPECT_TRUE(
        std::all_of(flash.begin(), flash.end(), [](std::uint8_t b) { return b == kErased; }));
}

TEST(TarvexCli, NoHandsetIsReportedWithTheNotConnectedMessage) {
    struct Case {
        const char* what;
        std::string registry;  // the text of the registry file
    } cases[] = {
        {"registry naming no port", "Windows Registry Editor Version 5.00\n"},
        // The simulator's own registry text for a link that is not there: the port cannot be
        // opened at any attempt of the search.
        {"registry naming a port that does not exist",
         sim::registry_text("/nonexistent/ttyTARVEX")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch dir;
        ASSERT_TRUE(dir.ok());
        write_bytes(dir / "package.bin", handset_image("KOVA_v1.0.1_ML_QV"));
        write_bytes(dir / "ports.reg",
                    std::vector<std::uint8_t>(c.registry.begin(), c.registry.end()));

        const RunResult r = run_tarvex(
            {"upgrade", (dir / "package.bin").string(), "--registry", (dir / "ports.reg").string()},
            dir.path());
        EXPECT_EQ(r.status, 1) << shown(r);
        EXPECT_NE((r.out + r.err).find(message_text(IDS_NOT_CONNECTED)), std::string::npos)
            << shown(r);
    }
}

TEST(TarvexCli, WrongUsageExitsWithTwoAndTheUsage) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", handset_image("KOVA_v1.0.1_ML_QV"));
    const std::string package = (dir / "package.bin").string();
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"frobnicate"},
        {"upgrade"},
        {"upgrade", package, "--frobnicate"},
        {"upgrade", package, "other.bin"},
        {"upgrade", package, "--port"},
        {"upgrade", package, "--baud", "115200"},
        {"upgrade", package, "--port", "/nonexistent/tty", "--baud", "9600"},
        {"upgrade", package, "--yes", "--no"},
        {"inspect"},
        {"inspect", package, "--frobnicate"},
    };
    for (const auto& args : cases) {
        std::string line = "tarvex";
        for (const auto& a : args) line += " " + a;
        SCOPED_TRACE(line);
        const RunResult r = run_tarvex(args, dir.path(), 10s);
        EXPECT_EQ(r.status, 2) << shown(r);
        EXPECT_NE(r.err.find("usage: tarvex"), std::string::npos) << shown(r);
    }
}

}  // namespace
}  // namespace tarvex::cli_test
