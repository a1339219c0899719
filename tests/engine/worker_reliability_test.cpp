// A handset that goes quiet or keeps refusing where the dialogue used to wait for ever, and the
// reopens after its restart, in virtual time: every such run ends with a message, the port
// closed and nothing left running.
#include <gtest/gtest.h>

#include "tests/engine/worker_harness.h"

namespace tarvex::test {
namespace {

using sim::Fault;
using sim::FaultKind;
using sim::Request;

class Reliability : public WorkerTest {
  protected:
    sim::Handset& start_upgrade(const sim::HandsetConfig& config, const std::string& port = "") {
        auto& handset = add_handset(config);
        attach("COM5", handset);
        make_worker({"COM5"}, {"COM5"});
        use_package();
        request_.port = port;
        start();
        return handset;
    }
    bool advance_until(const std::function<bool()>& done, std::int64_t limit_ms = 600'000) {
        for (std::int64_t t = 0; t < limit_ms; t += 10) {
            if (done()) return true;
            advance(10);
        }
        return done();
    }
    int count_writes(const std::string& bytes) const {
        const auto w = com_->written_texts();
        return static_cast<int>(std::count(w.begin(), w.end(), bytes));
    }
    std::int64_t last_write_at(const std::string& bytes) const {
        std::int64_t at = -1;
        for (const auto& w : com_->writes())
            if (w.bytes == bytes) at = w.at;
        return at;
    }
    // For the next case of a table: no worker, no handset, nothing recorded.
    void fresh() {
        worker_.reset();
        com_ = nullptr;
        handsets_.clear();
        pending_attach_.clear();
        dialog_.clear();
    }
    // The run is over and nothing of it is left: port closed, no write and no open after it.
    void expect_nothing_runs_on() {
        EXPECT_FALSE(worker_->com().IsOpen());
        const auto writes = com_->writes().size();
        const auto opens = com_->opens().size();
        advance(120'000);
        EXPECT_EQ(com_->writes().size(), writes);
        EXPECT_EQ(com_->opens().size(), opens);
        EXPECT_EQ(dialog_.enables().size(), 1u);
    }
};

struct SilenceCase {
    const char* name;
    Request silent;          // answered never again
    const char* handset_nv;  // "1.00" makes the worker send NEW_NVM_VERSION
    const char* last;        // the command left without an answer
    LPARAM message;
};

class QuietHandset : public Reliability, public ::testing::WithParamInterface<SilenceCase> {};

// After the connection's window has closed, a handset that falls silent ends the run
// kAtResponseMs after the command it did not answer.
TEST_P(QuietHandset, EndsTheRunWithAMessage) {
    const auto& c = GetParam();
    auto config = handset_config();
    config.nv = c.handset_nv;
    config.faults = {Fault{FaultKind::kNoAnswer, c.silent, -1, -1, 0}};
    start_upgrade(config);
    ASSERT_TRUE(advance_until([&] { return !dialog_.enables().empty(); }));

    EXPECT_EQ(dialog_.enables(), std::vector<LPARAM>{c.message});
    EXPECT_EQ(now() - last_write_at(c.last), kAtResponseMs);
    EXPECT_EQ(count_writes(c.last), 1);
    EXPECT_TRUE(logged("IDT_AT_RESPONSE timer expire\n"));
    expect_nothing_runs_on();
}

INSTANTIATE_TEST_SUITE_P(
    Reliability, QuietHandset,
    ::testing::Values(
        SilenceCase{"NvCheck", Request::kNvCheck, "1.05", "AT+MMI=\"NV_VER_CHECK\"\r", 147},
        SilenceCase{"NewNv", Request::kNewNv, "1.00", "AT+MMI=\"NEW_NVM_VERSION\",1.05\r", 147},
        SilenceCase{"Sysver", Request::kSysver, "1.05", "AT+SYSVer\r", 147},
        SilenceCase{"Upgrade", Request::kUpgrade, "1.05", "AT+UPGRADE\r", 146}),
    [](const auto& info) { return std::string(info.param.name); });

// A handset that answers every "AT+SYSVer" with a line that is no system version, or every
// "AT+UPGRADE" with "ERROR", is asked a bounded number of times.
TEST_F(Reliability, RefusalsAreRepeatedABoundedNumberOfTimes) {
    struct Case {
        Request refused;
        const char* command;
        int sent;  // the first and the repeats
        LPARAM message;
    } cases[] = {
        {Request::kSysver, "AT+SYSVer\r", 1 + AtDialogue::kMaxSysverRepeats, 147},
        {Request::kUpgrade, "AT+UPGRADE\r", 1 + UpgraderRestart::kMaxUpgradeRepeats, 146},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        fresh();
        auto config = handset_config();
        config.faults = {Fault{FaultKind::kAtError, c.refused, -1, -1, 0}};
        start_upgrade(config);
        ASSERT_TRUE(advance_until([&] { return !dialog_.enables().empty(); }));
        EXPECT_EQ(dialog_.enables(), std::vector<LPARAM>{c.message});
        EXPECT_EQ(count_writes(c.command), c.sent);
        expect_nothing_runs_on();
    }
}

// The handset takes longer to come back than the first reopen: the reopens that follow keep the
// upgrader's rate (460800, also on a port chosen by hand, whose connection alternates) and use
// the restart's own budget, whatever the connection used of its ten.
TEST_F(Reliability, ReopensAfterTheRestartHaveTheirOwnBudgetAndRate) {
    struct Case {
        const char* what;
        bool never_return;
        std::string port;
    } cases[] = {
        {"slow restart, port chosen by hand", false, "COM5"},
        {"slow restart, port searched", false, ""},
        {"never back", true, "COM5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fresh();
        auto config = handset_config();
        config.restart_delay_ms = 6000;
        config.never_return = c.never_return;
        // The connection needs a second attempt (a lost first "AT"), so its count is not zero
        // when the restart begins.
        config.faults = {Fault{FaultKind::kNoAnswer, Request::kAnyAt, -1, 1, 0}};
        auto& handset = start_upgrade(config, c.port);
        ASSERT_TRUE(advance_until(
            [&] { return !dialog_.enables().empty() || !dialog_.of(WM_USER_END).empty(); }));
        // Every open from the restart on is at the upgrader's rate.
        bool restarted = false;
        int reopens = 0;
        for (const auto& open : com_->opens()) {
            restarted = restarted || open.at > last_write_at("AT+MMI=\"USB_DOWNLOAD\"\r");
            if (!restarted) continue;
            ++reopens;
            EXPECT_EQ(open.baud, 460800);
        }
        if (c.never_return) {
            EXPECT_EQ(dialog_.enables(), std::vector<LPARAM>{146});
            EXPECT_EQ(reopens, UpgraderRestart::kMaxResetReopens + 1);
            expect_nothing_runs_on();
        } else {
            EXPECT_EQ(dialog_.lparams(WM_USER_END), std::vector<LPARAM>{149});
            EXPECT_GE(reopens, 2);
            // Prompted at the upgrader's rate as soon as it is back: no 15 s wait for a second
            // prompt.
            EXPECT_LT(dialog_.of(WM_USER_END)[0].at - last_write_at("AT+MMI=\"USB_DOWNLOAD\"\r"),
                      config.restart_delay_ms + 3000);
            const auto image = accepted_image();
            ASSERT_GE(handset.flash().size(), image.size());
            EXPECT_TRUE(std::equal(image.begin() + 0x40000, image.end(),
                                   handset.flash().begin() + 0x40000));
        }
    }
}

}  // namespace
}  // namespace tarvex::test
