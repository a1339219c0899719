// The built `tarvex upgrade --modem` against the built `tarvex-sim --modem`, each in a process of
// its own and a scratch folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "app/strings.h"
#include "sim/modem_sample_image.h"
#include "tests/e2e/cli_child.h"

namespace tarvex::cli_test {
namespace {

using namespace std::chrono_literals;

class ModemSimulator {
  public:
    explicit ModemSimulator(const fs::path& dir) : dir_(dir) {}
    bool start(const std::vector<std::string>& extra, std::string* error) {
        std::vector<std::string> args = {"--modem",
                                         "--link",
                                         (dir_ / "ttyACM").string(),
                                         "--registry",
                                         registry().string(),
                                         "--flash-out",
                                         flash().string(),
                                         "--restart-delay",
                                         "3000",
                                         "--timeout",
                                         "200"};
        args.insert(args.end(), extra.begin(), extra.end());
        if (!sim_.start(sim_program(), args,
                        child_options(dir_, dir_ / "sim.out", dir_ / "sim.err"), error))
            return false;
        if (!wait_for_file(registry(), 10s)) {
            *error = "the simulator wrote no registry file: " + read_text(dir_ / "sim.err");
            return false;
        }
        return true;
    }
    std::optional<int> stop() {
        sim_.terminate();
        return sim_.wait_exit(10s);
    }
    fs::path registry() const { return dir_ / "modem.reg"; }
    fs::path flash() const { return dir_ / "flash.bin"; }
    std::string summary() const { return read_text(dir_ / "sim.out"); }
    // "erase held 11.000 s" from the summary line.
    double erase_held_s() const {
        std::smatch m;
        const std::string s = summary();
        return std::regex_search(s, m, std::regex("erase held ([0-9.]+) s")) ? std::stod(m[1]) : -1;
    }

  private:
    fs::path dir_;
    platform::ChildProcess sim_;
};

std::string shown(const RunResult& r) {
    return "exit " + (r.status ? std::to_string(*r.status) : "none (killed)") + "\n--- out\n" +
           r.out + "--- err\n" + r.err;
}

TEST(TarvexModemE2e, HandsetInNormalModeIsUpgradedThroughItsModemPort) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const auto image = sim::sample_modem_image(0x18000 + 0x400);
    write_bytes(dir / "QZ_MMI.bin", image);
    ModemSimulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start({"--erase-ms", "11000"}, &error)) << error;

    // --quiet: the final message alone.
    const RunResult r = run_tarvex(
        {"upgrade", (dir / "QZ_MMI.bin").string(), "--modem", "--registry", sim.registry().string(),
         "--yes", "--quiet", "--log", (dir / "modem.log").string()},
        dir.path(), 150s);
    EXPECT_EQ(r.status, 0) << shown(r);
    EXPECT_EQ(r.out, "Upgrade completed\n") << shown(r);

    EXPECT_EQ(sim.stop(), 0) << sim.summary();
    EXPECT_GE(sim.erase_held_s(), 10.0) << sim.summary();
    const auto flash = read_bytes(sim.flash());
    EXPECT_EQ(flash, image) << "the flash differs from the modem image; " << sim.summary();
}

TEST(TarvexModemE2e, EraseThatTheHandsetDoesNotHoldBackFailsTheTenSecondRule) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "QZ_MMI.bin", sim::sample_modem_image(0x18000 + 0x400));
    ModemSimulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start({"--download-mode", "--erase-ms", "200"}, &error)) << error;

    const RunResult r = run_tarvex({"upgrade", (dir / "QZ_MMI.bin").string(), "--modem",
                                    "--registry", sim.registry().string(), "--yes"},
                                   dir.path(), 120s);
    EXPECT_EQ(r.status, 1) << shown(r);
    EXPECT_NE(r.err.find("The handset did not take the time to erase its flash"), std::string::npos)
        << shown(r);
    EXPECT_EQ(r.out.find("Upgrade completed"), std::string::npos) << shown(r);
    EXPECT_EQ(sim.stop(), 0) << sim.summary();
    EXPECT_NE(sim.summary().find(" 0 blocks written"), std::string::npos) << sim.summary();
}

// Ctrl-C while the handset holds an erase packet back: with no terminal to ask on, the run ends
// at once (the write under way interrupted), not after the erase or the port's time-outs, with
// the port closed and nothing written.
TEST(TarvexModemE2e, InterruptDuringAHeldEraseEndsTheRunAtOnce) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "QZ_MMI.bin", sim::sample_modem_image(0x18000 + 0x400));
    ModemSimulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start({"--download-mode", "--erase-ms", "90000"}, &error)) << error;

    platform::ChildProcess tarvex;
    ASSERT_TRUE(
        tarvex.start(tarvex_program(),
                     {"upgrade", (dir / "QZ_MMI.bin").string(), "--modem", "--registry",
                      sim.registry().string(), "--yes", "--log", (dir / "modem.log").string()},
                     child_options(dir.path(), dir / "tarvex.out", dir / "tarvex.err"), &error))
        << error;
    // The erase has begun; the handset takes its time over the first packet.
    const auto limit = Clock::now() + 90s;
    while (read_text(dir / "modem.log").find(" erase\n") == std::string::npos &&
           Clock::now() < limit)
        std::this_thread::sleep_for(100ms);
    std::this_thread::sleep_for(2s);
    ASSERT_EQ(::kill(tarvex.pid(), SIGINT), 0);
    const auto interrupted = Clock::now();
    const std::optional<int> status = tarvex.wait_exit(20s);
    const auto took = Clock::now() - interrupted;
    const RunResult r{status, read_text(dir / "tarvex.out"), read_text(dir / "tarvex.err")};
    EXPECT_EQ(r.status, 1) << shown(r) << read_text(dir / "modem.log");
    EXPECT_LT(took, 5s) << shown(r);
    EXPECT_NE(r.err.find("Interrupted."), std::string::npos) << shown(r);
    EXPECT_NE(r.out.find("Erasing current version...    (1/2)"), std::string::npos) << shown(r);
    EXPECT_EQ(r.out.find("Upgrade completed"), std::string::npos) << shown(r);
    EXPECT_EQ(sim.stop(), 0) << sim.summary();
    EXPECT_NE(sim.summary().find(" 0 blocks written"), std::string::npos) << sim.summary();
}

// Ctrl-C with a terminal to ask on, left unanswered: the run goes on meanwhile without writing
// over the question, and when it ends first (here the erase that the handset does not hold for
// the ten seconds) the question is withdrawn and the program ends, instead of waiting for an
// answer that no longer matters.
TEST(TarvexModemE2e, UnansweredInterruptQuestionIsWithdrawnWhenTheRunEnds) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "QZ_MMI.bin", sim::sample_modem_image(0x18000 + 0x400));
    ModemSimulator sim(dir.path());
    std::string error;
    ASSERT_TRUE(sim.start({"--download-mode"}, &error)) << error;
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    platform::ChildOptions o = child_options(dir.path(), dir / "tarvex.out", dir / "tarvex.err");
    o.stdin_path = ::ptsname(master);
    platform::ChildProcess tarvex;
    ASSERT_TRUE(
        tarvex.start(tarvex_program(),
                     {"upgrade", (dir / "QZ_MMI.bin").string(), "--modem", "--registry",
                      sim.registry().string(), "--yes", "--log", (dir / "modem.log").string()},
                     o, &error))
        << error;
    // The handset restarts into its download mode: the run waits for it, and the erase follows.
    const auto limit = Clock::now() + 90s;
    while (read_text(dir / "modem.log").find(" restart wait\n") == std::string::npos &&
           Clock::now() < limit)
        std::this_thread::sleep_for(100ms);
    ASSERT_EQ(::kill(tarvex.pid(), SIGINT), 0);
    const std::optional<int> status = tarvex.wait_exit(60s);
    if (!status) tarvex.kill_now();
    ::close(master);
    const RunResult r{status, read_text(dir / "tarvex.out"), read_text(dir / "tarvex.err")};
    EXPECT_EQ(r.status, 1) << shown(r);
    const std::string question = load_string(IDS_EXIT_QUESTION).value_or("?") + " [y/N] ";
    const std::size_t asked = r.out.find(question);
    ASSERT_NE(asked, std::string::npos) << shown(r);
    // Withdrawn: its line ended with nothing typed, and what the run showed comes after it.
    EXPECT_EQ(r.out.substr(asked + question.size(), 1), "\n") << shown(r);
    EXPECT_NE(r.out.find("Boot erase enable", asked), std::string::npos) << shown(r);
    EXPECT_NE(r.err.find("erase"), std::string::npos) << shown(r);
    EXPECT_EQ(r.err.find("Interrupted."), std::string::npos) << shown(r);
    EXPECT_EQ(sim.stop(), 0) << sim.summary();
    EXPECT_NE(sim.summary().find(" 0 blocks written"), std::string::npos) << sim.summary();
}

}  // namespace
}  // namespace tarvex::cli_test
