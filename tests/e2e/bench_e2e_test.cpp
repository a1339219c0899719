// A service bench: `tarvex upgrade --repeat` taking handset after handset, Ctrl-C between
// handsets and during a transfer, and four cables upgraded side by side by four processes.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>

#include "app/strings.h"
#include "core/string_ids.h"
#include "platform/sha256.h"
#include "tests/e2e/bench_support.h"

namespace tarvex::bench_test {
namespace {

std::string status_text(int number) {
    std::string text = load_string(number).value_or("?");
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// A handset that restarts into its normal firmware after each finish stands for the next one on
// the bench: each upgrade gets its summary line and its own exact flash, and Ctrl-C while the
// bench waits ends the run at once with the tally.
TEST(TarvexBench, RepeatUpgradesHandsetAfterHandsetUntilInterrupted) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    const auto image = bench_image();
    write_bytes(dir / "package.bin", image);
    SimChild sim(dir.path(), "ttyBENCH");
    std::string error;
    ASSERT_TRUE(sim.start({"--drop-delay", "100", "--restart-delay", "300", "--reboot-after-finish",
                           "--flash-each", "--timeout", "120"},
                          &error))
        << error;
    TarvexChild tarvex(dir.path(), "tarvex");
    ASSERT_TRUE(tarvex.start(
        {"upgrade", (dir / "package.bin").string(), "--port", sim.link().string(), "--repeat"},
        &error))
        << error;
    ASSERT_TRUE(tarvex.wait_for_output("handset 2:", 90s)) << tarvex.shown();
    tarvex.interrupt();
    ASSERT_EQ(tarvex.wait(30s), 0) << tarvex.shown();
    EXPECT_EQ(sim.stop(), 0);

    const std::string out = tarvex.out();
    const std::string line = "^handset [0-9]+: " + sim.link().string() +
                             "  MMI 1\\.0\\.0 -> 1\\.0\\.1  [0-9]+\\.[0-9] s  completed$";
    const std::size_t lines = count_of(out, "handset ");
    std::smatch tally;
    ASSERT_TRUE(std::regex_search(out, tally,
                                  std::regex("([0-9]+) handsets: ([0-9]+) upgraded, 0 failed, "
                                             "0 not upgraded\n$")))
        << out;
    // Interrupted between handsets: every run that began was a completed one.
    EXPECT_EQ(tally[1], tally[2]);
    const std::size_t upgraded = std::stoul(tally[2]);
    EXPECT_GE(upgraded, 2u);
    EXPECT_EQ(lines, upgraded) << out;  // the tally says "handsets:"
    std::size_t matching = 0;
    const std::regex completed(line, std::regex::multiline);
    for (std::sregex_iterator it(out.begin(), out.end(), completed), end; it != end; ++it)
        ++matching;
    EXPECT_EQ(matching, upgraded) << out;
    for (std::size_t n = 1; n <= upgraded; ++n) {
        SCOPED_TRACE(n);
        EXPECT_TRUE(
            flash_matches(read_bytes(sim.flash_path().string() + "." + std::to_string(n)), image));
    }
}

// Ctrl-C during a transfer asks first, as the desktop program's close does; with no terminal to
// answer on it stops, and the run is reported as cut short.
TEST(TarvexBench, InterruptDuringATransferAsksFirstAndStops) {
    struct Case {
        bool repeat;
        const char* reported;  // in the output (stdout for --repeat, stderr without)
        const char* tally;
    } cases[] = {
        {true, "  interrupted\n", "1 handset: 0 upgraded, 1 failed, 0 not upgraded\n"},
        {false, "Interrupted.\n", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.repeat ? "--repeat" : "one upgrade");
        Scratch dir;
        ASSERT_TRUE(dir.ok());
        write_bytes(dir / "package.bin", bench_image());
        SimChild sim(dir.path(), "ttySLOW");
        std::string error;
        ASSERT_TRUE(sim.start({"--segment-delay", "1500", "--timeout", "60"}, &error)) << error;
        TarvexChild tarvex(dir.path(), "tarvex");
        std::vector<std::string> args = {"upgrade", (dir / "package.bin").string(), "--port",
                                         sim.link().string()};
        if (c.repeat) args.push_back("--repeat");
        ASSERT_TRUE(tarvex.start(args, &error)) << error;
        ASSERT_TRUE(tarvex.wait_for_output(status_text(IDS_UPGRADE_IN_PROGRESS), 30s))
            << tarvex.shown();
        tarvex.interrupt();
        ASSERT_EQ(tarvex.wait(30s), 1) << tarvex.shown();
        EXPECT_EQ(sim.stop(), 0);
        const std::string err = tarvex.err();
        EXPECT_NE(err.find(status_text(IDS_EXIT_QUESTION) + "\nNo terminal to answer on. "
                                                            "Answering yes."),
                  std::string::npos)
            << tarvex.shown();
        const std::string reported = c.repeat ? tarvex.out() : err;
        EXPECT_NE(reported.find(c.reported), std::string::npos) << tarvex.shown();
        EXPECT_TRUE(tarvex.out().ends_with(c.tally)) << tarvex.shown();
        EXPECT_EQ(read_text(sim.flash_path().string() + ".finish"), "no finish request received\n");
    }
}

// The package replaced on a running bench (--expect-sha256): the bench stops with an error before
// the next handset is touched. The refused start is nobody's run: no record line, no events and
// no handset in the tally beside the one upgraded. The battery warning came once, before the first.
TEST(TarvexBench, PackageReplacedOnARunningBenchStopsItWithoutARun) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    write_bytes(dir / "package.bin", bench_image());
    const std::string digest = *platform::sha256_file_hex((dir / "package.bin").string(), nullptr);
    SimChild sim(dir.path(), "ttyBENCH");
    std::string error;
    ASSERT_TRUE(sim.start({"--drop-delay", "100", "--restart-delay", "300", "--reboot-after-finish",
                           "--timeout", "120"},
                          &error))
        << error;
    TarvexChild tarvex(dir.path(), "tarvex");
    ASSERT_TRUE(tarvex.start(
        {"upgrade", (dir / "package.bin").string(), "--port", sim.link().string(), "--repeat",
         "--json", "--expect-sha256", digest, "--record", (dir / "bench.jsonl").string()},
        &error))
        << error;
    ASSERT_TRUE(tarvex.wait_for_output("\"event\":\"end\"", 90s)) << tarvex.shown();
    write_bytes(dir / "package.bin", bench_image("KOVA_v1.0.2_ML_QV"));
    ASSERT_EQ(tarvex.wait(30s), 1) << tarvex.shown();
    (void)sim.stop();

    EXPECT_NE(tarvex.err().find("expected    " + digest), std::string::npos) << tarvex.shown();
    EXPECT_TRUE(tarvex.err().ends_with("1 handset: 1 upgraded, 0 failed, 0 not upgraded\n"))
        << tarvex.shown();
    std::istringstream events(tarvex.out());
    std::vector<std::string> kinds;
    std::string line;
    while (std::getline(events, line)) {
        const nlohmann::json j = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(j.is_discarded()) << line;
        const bool battery = j["event"] == "question" && j["string"] == IDS_BATTERY_WARNING;
        if (!battery && j["event"] != "start" && j["event"] != "end" && j["event"] != "exit")
            continue;
        kinds.push_back(j["event"].get<std::string>());
        if (j["event"] == "exit") {
            EXPECT_EQ(j["exit_status"], 1) << line;
            EXPECT_EQ(j["handsets"], 1) << line;
            EXPECT_EQ(j["failed"], 0) << line;
        }
    }
    // The battery warning once, before the bench's first handset.
    EXPECT_EQ(kinds, (std::vector<std::string>{"question", "start", "end", "exit"}))
        << tarvex.out();
    const std::string records = read_text(dir / "bench.jsonl");
    EXPECT_EQ(count_of(records, "\n"), 1u) << records;
    EXPECT_NE(records.find("\"result\":\"completed\""), std::string::npos) << records;
}

// One process per cable: exclusive opens, nothing shared, four exact flash images, each its own
// package's.
TEST(TarvexBench, FourCablesUpgradeSideBySide) {
    Scratch dir;
    ASSERT_TRUE(dir.ok());
    constexpr int kCables = 4;
    std::vector<std::vector<std::uint8_t>> images;
    std::vector<std::unique_ptr<SimChild>> sims;
    std::vector<std::unique_ptr<TarvexChild>> runs;
    std::string error;
    for (int i = 0; i < kCables; ++i) {
        const std::string n = std::to_string(i);
        images.push_back(bench_image("KOVA_v1.0.1_ML_QV", "NV_VER1.00", 3 + i, 100 + i));
        write_bytes(dir / ("package" + n + ".bin"), images.back());
        sims.push_back(std::make_unique<SimChild>(dir.path(), "tty" + n));
        ASSERT_TRUE(sims.back()->start({"--drop-delay", "100", "--restart-delay", "300",
                                        "--exit-after-finish", "--timeout", "60"},
                                       &error))
            << error;
    }
    for (int i = 0; i < kCables; ++i) {
        const std::string n = std::to_string(i);
        runs.push_back(std::make_unique<TarvexChild>(dir.path(), "tarvex" + n));
        ASSERT_TRUE(runs.back()->start({"upgrade", (dir / ("package" + n + ".bin")).string(),
                                        "--port", sims[i]->link().string()},
                                       &error))
            << error;
    }
    for (int i = 0; i < kCables; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(runs[i]->wait(60s), 0) << runs[i]->shown();
        EXPECT_EQ(sims[i]->stop(), 0);
        EXPECT_TRUE(flash_matches(sims[i]->flash(), images[i])) << sims[i]->summary();
    }
}

}  // namespace
}  // namespace tarvex::bench_test
