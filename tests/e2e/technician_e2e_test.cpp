// What a technician meets outside the fault table: a package in a folder and under a name in
// Korean, with the log and the run record beside it in Korean too, upgrades a handset; a log that
// cannot be opened ends the run before a port is touched, with the system's reason; after a
// transfer cut short, the next run says that the handset must be restarted.
#include <gtest/gtest.h>

#include "app/strings.h"
#include "tests/e2e/bench_support.h"

namespace tarvex::bench_test {
namespace {

TEST(TarvexTechnician, KoreanFolderAndFileNamesUpgradeAHandset) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const fs::path folder = dir / "펌웨어 폴더";
    ASSERT_TRUE(fs::create_directory(folder));
    const std::vector<std::uint8_t> image = bench_image();
    write_bytes(folder / "펌웨어 패키지.bin", image);
    SimChild sim(dir.path(), "ttyTARVEX");
    std::string error;
    ASSERT_TRUE(sim.start(
        {"--drop-delay", "100", "--restart-delay", "300", "--exit-after-finish", "--timeout", "60"},
        &error))
        << error;
    TarvexChild tarvex(dir.path(), "tarvex");
    ASSERT_TRUE(
        tarvex.start({"upgrade", (folder / "펌웨어 패키지.bin").string(), "--port",
                      sim.link().string(), "--log", (folder / "업그레이드 기록.log").string(),
                      "--record", (folder / "작업 기록.jsonl").string()},
                     &error))
        << error;
    EXPECT_EQ(tarvex.wait(60s), 0) << tarvex.shown();
    EXPECT_EQ(sim.stop(), 0);
    EXPECT_TRUE(flash_matches(sim.flash(), image));
    EXPECT_NE(read_text(folder / "업그레이드 기록.log").find("Port Closed"), std::string::npos);
    const std::string record = read_text(folder / "작업 기록.jsonl");
    EXPECT_NE(record.find("\"result\":\"completed\""), std::string::npos) << record;
    EXPECT_NE(record.find("펌웨어 패키지.bin"), std::string::npos) << record;
}

TEST(TarvexTechnician, ALogThatCannotBeOpenedEndsTheRunWithTheReason) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", bench_image());
    const std::string log = (dir / "없는 폴더" / "기록.log").string();
    // A port that is not there: a run that went on would end with "Connection failed" instead.
    const RunResult r = run_tarvex({"upgrade", (dir / "package.bin").string(), "--port",
                                    (dir / "ttyNONE").string(), "--log", log},
                                   dir.path(), 30s);
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_NE(r.err.find("tarvex: cannot open the log file " + log + ": No such file or directory"),
              std::string::npos)
        << r.err;
    EXPECT_EQ((r.out + r.err).find("Connection failed"), std::string::npos) << r.out << r.err;
}

// The handset is left in its upgrader by a Ctrl-C during the transfer: it answers no AT command,
// so the next run finds no handset and says why. A run that failed before any transfer leaves
// no such note.
TEST(TarvexTechnician, TheRunAfterACutTransferSaysToRestartTheHandset) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", bench_image());
    const RunResult missing = run_tarvex(
        {"upgrade", (dir / "package.bin").string(), "--port", (dir / "ttyNONE").string()},
        dir.path());
    EXPECT_EQ(missing.status, 1) << missing.out << missing.err;
    EXPECT_EQ(read_text(dir / "VORN" / "tarvex.ini").find("TransferCut=1"), std::string::npos);
    SimChild sim(dir.path(), "ttySLOW");
    std::string error;
    ASSERT_TRUE(sim.start({"--drop-delay", "100", "--restart-delay", "300", "--segment-delay",
                           "1500", "--timeout", "90"},
                          &error))
        << error;
    const std::vector<std::string> args = {"upgrade", (dir / "package.bin").string(), "--port",
                                           sim.link().string()};
    TarvexChild cut(dir.path(), "cut");
    ASSERT_TRUE(cut.start(args, &error)) << error;
    std::string in_progress = load_string(IDS_UPGRADE_IN_PROGRESS).value_or("?");
    while (!in_progress.empty() && in_progress.back() == ' ') in_progress.pop_back();
    ASSERT_TRUE(cut.wait_for_output(in_progress, 30s)) << cut.shown();
    cut.interrupt();
    ASSERT_EQ(cut.wait(30s), 1) << cut.shown();
    const std::string restart = "Switch the handset off and on";
    EXPECT_EQ(cut.err().find(restart), std::string::npos) << cut.shown();

    TarvexChild next(dir.path(), "next");
    ASSERT_TRUE(next.start(args, &error)) << error;
    EXPECT_EQ(next.wait(60s), 1) << next.shown();
    EXPECT_NE(next.err().find(restart), std::string::npos) << next.shown();
    (void)sim.stop();
}

}  // namespace
}  // namespace tarvex::bench_test
