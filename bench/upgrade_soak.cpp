// Many upgrades in one process, and several processes at once, against tarvex-sim (a plain
// program; run it by hand, it is not a test):
//
//   upgrade_soak soak [N]          one `tarvex upgrade --repeat` against one simulator that
//                                  restarts after each finish, N upgrades (default 50): every
//                                  flash image checked, and the process's open descriptors,
//                                  threads and resident memory after upgrade 5 against after N
//   upgrade_soak side-by-side [K]  K simulators and K `tarvex upgrade --port` at once (default 4)
//
// Exit status 0 when every check holds.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>

#include "tests/e2e/bench_support.h"

namespace tarvex::bench_test {
namespace {

struct Usage {
    std::size_t fds = 0;
    std::size_t threads = 0;
    std::size_t rss_kib = 0;
};

// An error ends the count instead of throwing, so a process that has gone counts as 0.
std::size_t entries(const fs::path& dir) {
    std::error_code ec;
    std::size_t n = 0;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
}

// Current resident size, not the peak; 0 when the status cannot be read. The 6 skips "VmRSS:", and
// strtoul passes over the blanks and stops at the unit.
std::size_t rss_kib(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::strtoul(line.c_str() + 6, nullptr, 10);
    return 0;
}

// Between handsets the bench probes its cable now and then, with a port and its reader thread
// open for a moment; the least seen over a second is what the process holds while idle.
Usage idle_usage(pid_t pid) {
    const fs::path proc = "/proc/" + std::to_string(pid);
    // The two minimums start at the largest size_t so that the first sample replaces them.
    // Resident memory starts at 0 because it keeps the highest sample, not the lowest.
    Usage least{~std::size_t{0}, ~std::size_t{0}, 0};
    const auto end = Clock::now() + 1s;
    while (Clock::now() < end) {
        least.fds = std::min(least.fds, entries(proc / "fd"));
        least.threads = std::min(least.threads, entries(proc / "task"));
        least.rss_kib = std::max(least.rss_kib, rss_kib(pid));
        std::this_thread::sleep_for(5ms);
    }
    return least;
}

void print_usage(const char* when, const Usage& u) {
    std::printf("%-18s %4zu fds  %3zu threads  %7zu KiB resident\n", when, u.fds, u.threads,
                u.rss_kib);
}

// Flash images, exit status, final tally and the two usage samples are judged together at the end.
// The scratch folder is declared first so that it is destroyed after both children, on the early
// returns too.
int soak(int upgrades) {
    Scratch dir;
    if (!dir.ok()) return 1;
    const auto image = bench_image();
    write_bytes(dir / "package.bin", image);
    SimChild sim(dir.path(), "ttySOAK");
    std::string error;
    if (!sim.start({"--drop-delay", "100", "--restart-delay", "300", "--reboot-after-finish",
                    "--flash-each"},
                   &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    TarvexChild tarvex(dir.path(), "tarvex");
    if (!tarvex.start({"upgrade", (dir / "package.bin").string(), "--port", sim.link().string(),
                       "--repeat", "--quiet"},
                      &error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const auto start = Clock::now();
    Usage at_5;
    // With fewer than 5 upgrades both samples follow the last one: for 3, early is 3.
    const int early = std::min(5, upgrades);
    bool ok = true;
    for (int n = 1; n <= upgrades && ok; ++n) {
        // The colon matters: without it, waiting for handset 1 would also accept handset 10. A
        // wait that fails ends the loop.
        ok = tarvex.wait_for_output("handset " + std::to_string(n) + ":", 120s);
        if (n == early) at_5 = idle_usage(tarvex.pid());
    }
    // Sampled before the interrupt, as the /proc entries go when the process ends.
    const Usage at_n = ok ? idle_usage(tarvex.pid()) : Usage{};
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    tarvex.interrupt();
    const auto status = tarvex.wait(30s);
    (void)sim.stop();
    // Tested only after both children have been told to end, so a failed run goes through the same
    // shutdown as a good one.
    if (!ok) {
        std::fprintf(stderr, "the bench stopped before upgrade %d:\n%s", upgrades,
                     tarvex.shown().c_str());
        return 1;
    }

    // There is one flash file per upgrade, with the upgrade's number as its suffix, and each is
    // compared with the same package image.
    int exact = 0;
    for (int n = 1; n <= upgrades; ++n)
        exact +=
            flash_matches(read_bytes(sim.flash_path().string() + "." + std::to_string(n)), image);
    const std::string out = tarvex.out();
    // For 50 upgrades this is "50 handsets: 50 upgraded, 0 failed, 0 not upgraded", and it has to
    // be the very end of the output.
    const std::string tally = std::to_string(upgrades) + " handsets: " + std::to_string(upgrades) +
                              " upgraded, 0 failed, 0 not upgraded\n";
    std::printf("%d upgrades in one process in %.1f s (%.2f s each, detection included)\n",
                upgrades, seconds, seconds / upgrades);
    std::printf("flash images exact: %d of %d\n", exact, upgrades);
    print_usage(("after upgrade " + std::to_string(early) + ":").c_str(), at_5);
    print_usage(("after upgrade " + std::to_string(upgrades) + ":").c_str(), at_n);
    // Worked out in double, because the sizes are unsigned and the difference would wrap for a
    // process that shrank. From 20000 to 20800 KiB gives 0.04, printed as +4.0%.
    const double growth =
        at_5.rss_kib ? (static_cast<double>(at_n.rss_kib) - at_5.rss_kib) / at_5.rss_kib : 0;
    std::printf("resident memory change: %+.1f%%\n", growth * 100);
    std::printf("tarvex exit %d, tally: %s", status.value_or(-1),
                out.ends_with(tally) ? tally.c_str() : "(not as expected)\n");
    // Descriptors and threads must match exactly, while memory may fall, or grow by up to 5%. A
    // status without a value never equals 0.
    const bool pass = exact == upgrades && at_n.fds == at_5.fds && at_n.threads == at_5.threads &&
                      growth <= 0.05 && status == 0 && out.ends_with(tally);
    std::printf("%s\n", pass ? "PASS" : "FAIL");
    return pass ? 0 : 1;
}

// Starts every simulator before the first tarvex, so that no upgrade waits for another cable's
// setup. The order of declaration destroys the tarvex children first, then the simulators, then
// the folder.
int side_by_side(int cables) {
    Scratch dir;
    if (!dir.ok()) return 1;
    std::vector<std::vector<std::uint8_t>> images;
    std::vector<std::unique_ptr<SimChild>> sims;
    std::vector<std::unique_ptr<TarvexChild>> runs;
    std::string error;
    for (int i = 0; i < cables; ++i) {
        const std::string n = std::to_string(i);
        // The last argument differs by cable, 100 to 103 for four, and each flash is later
        // compared with its own cable's image only.
        images.push_back(bench_image("KOVA_v1.0.1_ML_QV", "NV_VER1.00", 16, 100 + i));
        write_bytes(dir / ("package" + n + ".bin"), images.back());
        sims.push_back(std::make_unique<SimChild>(dir.path(), "tty" + n));
        if (!sims.back()->start({"--drop-delay", "100", "--restart-delay", "300", "--pace",
                                 "--exit-after-finish", "--timeout", "120"},
                                &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    const auto start = Clock::now();
    for (int i = 0; i < cables; ++i) {
        const std::string n = std::to_string(i);
        runs.push_back(std::make_unique<TarvexChild>(dir.path(), "tarvex" + n));
        if (!runs.back()->start({"upgrade", (dir / ("package" + n + ".bin")).string(), "--port",
                                 sims[i]->link().string(), "--quiet"},
                                &error)) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 1;
        }
    }
    int completed = 0;
    int exact = 0;
    for (int i = 0; i < cables; ++i) {
        // Waits go in cable order from one shared start, so the time shown is when the wait
        // returned: if cable 0 takes 40 s and cable 1 takes 30 s, both show about 40 s.
        const auto status = runs[i]->wait(120s);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        (void)sims[i]->stop();
        const bool same = flash_matches(sims[i]->flash(), images[i]);
        completed += status == 0;
        exact += same;
        std::printf("cable %d: exit %d after %.1f s, flash %s\n", i, status.value_or(-1), seconds,
                    same ? "exact" : "DIFFERS");
    }
    std::printf("%d of %d completed, %d exact flash images\n%s\n", completed, cables, exact,
                completed == cables && exact == cables ? "PASS" : "FAIL");
    return completed == cables && exact == cables ? 0 : 1;
}

}  // namespace
}  // namespace tarvex::bench_test

int main(int argc, char** argv) {
    // A value already in the environment wins over the build folder. Set ahead of both modes, so
    // that the children they start inherit it.
    if (!std::getenv("TARVEX_BIN_DIR")) setenv("TARVEX_BIN_DIR", TARVEX_BUILD_DIR, 1);
    const std::string what = argc > 1 ? argv[1] : "";
    // atoi gives 0 for text that is no number; like a missing or negative count, that selects the
    // mode's default.
    const int count = argc > 2 ? std::atoi(argv[2]) : 0;
    if (what == "soak") return tarvex::bench_test::soak(count > 0 ? count : 50);
    if (what == "side-by-side") return tarvex::bench_test::side_by_side(count > 0 ? count : 4);
    std::fprintf(stderr, "usage: upgrade_soak soak [N] | side-by-side [K]\n");
    return 2;
}
