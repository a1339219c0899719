// Every fault tarvex-sim can play, through `tarvex upgrade --port` (the built programs): each run
// ends by itself with its message and exit status 1 (or recovers, completes and leaves the
// package in the flash), and its log shows the port closed after the last open. The cases run
// side by side, so the whole table takes about as long as its slowest case (the upgrader's own
// time-outs: four "AT+UPAPP" resends of 15 s).
#include <gtest/gtest.h>

#include "app/strings.h"
#include "tests/e2e/bench_support.h"

namespace tarvex::bench_test {
namespace {

std::string message_text(int number) {
    std::string text = load_string(number).value_or("?");
    while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

constexpr const char* kCableLost = "Cable connection lost!";

struct FaultCase {
    const char* name;
    std::vector<std::string> sim_args;
    int status;
    std::string shown;  // in the output (stdout and stderr together); "" for a completed run
};

TEST(TarvexFaultMatrix, EveryFaultEndsWithItsMessage) {
    const std::string failed = message_text(146);      // "Upgrade failed. ..."
    const std::string no_contact = message_text(147);  // "Connection failed. ..."
    const auto fault = [](const std::string& spec) {
        return std::vector<std::string>{"--fault", spec};
    };
    const auto both = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<FaultCase> cases = {
        // No answer at each AT step.
        {"silent opening", both(fault("no-answer@at*all"), fault("no-answer@cext*all")), 1,
         no_contact},
        {"silent hwver", fault("no-answer@hwver*all"), 1, no_contact},
        {"silent ggmr", fault("no-answer@ggmr*all"), 1, no_contact},
        {"silent nv-check", fault("no-answer@nv-check*all"), 1, no_contact},
        {"silent new-nv", fault("no-answer@new-nv*all"), 1, no_contact},
        {"silent sysver", fault("no-answer@sysver*all"), 1, no_contact},
        {"silent download", fault("no-answer@download*all"), 1, failed},
        {"no +UPAPP", fault("no-answer@upapp*all"), 1, failed},
        {"silent upgrade", fault("no-answer@upgrade*all"), 1, failed},
        // ERROR at each AT step.
        {"error opening", both(fault("error@at*all"), fault("error@cext*all")), 1, no_contact},
        {"error hwver", fault("error@hwver*all"), 1, no_contact},
        {"error ggmr", fault("error@ggmr*all"), 1, no_contact},
        {"error nv-check", fault("error@nv-check*all"), 1, no_contact},
        {"error new-nv", fault("error@new-nv*all"), 1, no_contact},
        {"error sysver", fault("error@sysver*all"), 1, no_contact},
        {"error download", fault("error@download*all"), 1, failed},
        {"error upapp", fault("error@upapp*all"), 1, failed},
        {"error upgrade", fault("error@upgrade*all"), 1, failed},
        // Answered after the connection gave up, three times: the late answer reaches the next
        // connection ahead of its greeting's, and the fourth connection reads the versions.
        {"late ggmr answer", fault("delay=1500@ggmr*3"), 0, ""},
        // The restart and the transfer.
        {"never returns", {"--never-return"}, 1, failed},
        {"wrong mode", fault("wrong-mode@setup"), 1, failed},
        {"bad CRC five times", fault("bad-crc@seg1*5"), 0, ""},
        {"bad CRC six times", fault("bad-crc@seg1*6"), 1, failed},
        {"flash write error", fault("code=0xCA@seg2*6"), 1, failed},
        {"setup refused", fault("code=0xCD@setup*6"), 1, failed},
        // The cable pulled in each phase.
        {"pulled at the connection", fault("hangup=never@cext"), 1, kCableLost},
        {"pulled in the dialogue", fault("hangup=never@ggmr"), 1, kCableLost},
        {"pulled at the setup", fault("hangup=never@setup"), 1, kCableLost},
        {"pulled at a segment", fault("hangup=never@seg2"), 1, kCableLost},
        {"pulled at the finish", fault("hangup=never@finish"), 1, kCableLost},
    };

    Scratch dir;
    ASSERT_TRUE(dir.ok());
    // NV 1.01 against the handset's 1.00: the NEW_NVM_VERSION step is on the way too.
    const std::vector<std::uint8_t> image = bench_image("KOVA_v1.0.1_ML_QV", "NV_VER1.01");
    write_bytes(dir / "package.bin", image);
    std::vector<std::unique_ptr<SimChild>> sims;
    std::vector<std::unique_ptr<TarvexChild>> runs;
    std::string error;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        auto args = both({"--drop-delay", "100", "--restart-delay", "300", "--timeout", "200"},
                         cases[i].sim_args);
        sims.push_back(std::make_unique<SimChild>(dir.path(), "tty" + std::to_string(i)));
        ASSERT_TRUE(sims.back()->start(args, &error)) << cases[i].name << ": " << error;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const std::string n = std::to_string(i);
        runs.push_back(std::make_unique<TarvexChild>(dir.path(), "tarvex" + n));
        ASSERT_TRUE(runs.back()->start(
            {"upgrade", (dir / "package.bin").string(), "--port", sims[i]->link().string(), "--log",
             (dir / ("run" + n + ".log")).string()},
            &error))
            << error;
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const FaultCase& c = cases[i];
        SCOPED_TRACE(c.name);
        EXPECT_EQ(runs[i]->wait(150s), c.status) << runs[i]->shown();
        (void)sims[i]->stop();
        const std::string shown = runs[i]->out() + runs[i]->err();
        if (!c.shown.empty()) {
            EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
        }
        // A run that recovered has written the whole package.
        if (c.status == 0) {
            EXPECT_TRUE(flash_matches(sims[i]->flash(), image));
        }
        // The port was closed after it was last opened, and the run went through its end.
        const std::string log = read_text(dir / ("run" + std::to_string(i) + ".log"));
        const auto opened = log.rfind("Port Open Success");
        ASSERT_NE(opened, std::string::npos) << log;
        EXPECT_NE(log.find("Port Closed", opened), std::string::npos) << log.substr(opened);
        EXPECT_NE(log.find("Disconnect() : WM_USER_BTN_CTRL BTN_ENABLE occur", opened),
                  std::string::npos);
    }
}

}  // namespace
}  // namespace tarvex::bench_test
