// The desktop dialog's modem thread without the window: a job on the session's thread reports to
// a dialog window and a worker window on the test thread's loop. What needs no answer is posted
// and the job goes on; boxes and questions are sent; the dialog sees everything in the order the
// job made it, and the worker gets the job's log lines. Cancelling ends a job whose handset holds
// a write for ever. Real threads, so the test runs under the thread sanitizer too.
#include "app/modem_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "core/message_numbers.h"
#include "tests/modem/fake_modem.h"

namespace tarvex::gui {
namespace {

using namespace std::chrono_literals;
using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

// A bound that only keeps a failing test from hanging.
constexpr auto kGenerous = 30s;

class ModemSessionTest : public ::testing::Test {
  protected:
    ModemSessionTest() : registry_(modem_test::one_port_registry()), handset_(clock_) {}

    // Pumps the test thread's loop until the job's end has arrived.
    void run_to_done() { loop_.run(); }

    ModemSession& session() { return *session_; }

    std::string text_of(const ModemCall& c) {
        switch (c.kind) {
            case ModemCall::Kind::status:
                return "status " + c.text;
            case ModemCall::Kind::progress:
                return "progress " + std::to_string(c.number);
            case ModemCall::Kind::message:
                return "message " + c.text;
            case ModemCall::Kind::confirm:
                return "confirm " + std::to_string(c.number);
            case ModemCall::Kind::controls:
                return std::string("controls ") + (c.flag ? "on" : "off");
            case ModemCall::Kind::start_enabled:
                return std::string("start ") + (c.flag ? "on" : "off");
            case ModemCall::Kind::update_controls:
                return "update controls";
            case ModemCall::Kind::finished:
                return std::string("finished ") + (c.flag ? "completed" : "failed");
        }
        return "?";
    }

    platform::VirtualClock clock_;
    platform::MessageLoop loop_{clock_};
    std::vector<std::string> seen_;   // what the dialog handled, in order
    std::vector<std::string> lines_;  // what the worker appended
    std::shared_ptr<LogInbox> inbox_ = std::make_shared<LogInbox>();
    platform::FunctionWindow worker_{
        loop_, [this](UINT msg, WPARAM, LPARAM) -> LRESULT {
            if (msg == WM_USER_LOG_QUEUED)
                inbox_->take([this](const LogInbox::Line& l) { lines_.push_back(l.text); });
            return 0;
        }};
    platform::FunctionWindow dialog_{loop_, [this](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                                         const auto answer = session_->deliver(
                                             msg, w, l, [this](const ModemCall& c) -> LRESULT {
                                                 seen_.push_back(text_of(c));
                                                 return 1;  // OK
                                             });
                                         if (answer) return *answer;
                                         if (const auto end = modem_job_end_of(msg, w, l)) {
                                             seen_.push_back("done " + std::to_string(end->result));
                                             session_->finish_job();
                                             loop_.post_quit(0);
                                         }
                                         return 0;
                                     }};
    std::unique_ptr<MemoryRegistry> registry_;
    modem_test::FakeHandset handset_;
    std::unique_ptr<ModemSession> session_ = [this] {
        auto s = std::make_unique<ModemSession>(
            *registry_, [this] { return handset_.make_device(); }, clock_, dialog_.hwnd());
        s->set_log_window(worker_.hwnd(), inbox_);
        return s;
    }();
};

TEST_F(ModemSessionTest, ReportsThatNeedNoAnswerArePostedAndTheJobGoesOn) {
    std::promise<void> returned;
    auto job_returned = returned.get_future();
    ModemSession& s = session();
    ASSERT_TRUE(s.run(ModemJob::run, [&] {
        s.report().status("Ready to Start");
        s.report().progress(40);
        s.log().WriteLog("modem port ttyACM0 found\n", colour::kBlack, LOG_KIND_INFO);
        s.report().controls(true);
        s.report().finished(true);
        returned.set_value();
        return 0;
    }));
    // Nothing on this thread has handled anything yet: the job did not wait for it.
    ASSERT_EQ(job_returned.wait_for(kGenerous), std::future_status::ready);
    EXPECT_TRUE(seen_.empty());
    run_to_done();
    EXPECT_EQ(seen_, (std::vector<std::string>{"status Ready to Start", "progress 40",
                                               "controls on", "finished completed", "done 0"}));
    EXPECT_EQ(lines_, std::vector<std::string>{"modem port ttyACM0 found\n"});
}

TEST_F(ModemSessionTest, TheDialogSeesEveryCallInTheOrderTheJobMadeIt) {
    ModemSession& s = session();
    bool answer = false;
    ASSERT_TRUE(s.run(ModemJob::run, [&] {
        s.report().status("one");
        s.report().message({0, "a box"});
        s.report().status("two");
        s.report().update_controls();
        s.report().status("three");
        answer = s.report().confirm(57360);
        s.report().progress(100);
        return 7;
    }));
    run_to_done();
    EXPECT_EQ(seen_, (std::vector<std::string>{"status one", "message a box", "status two",
                                               "update controls", "status three", "confirm 57360",
                                               "progress 100", "done 7"}));
    EXPECT_TRUE(answer);
}

TEST_F(ModemSessionTest, CancelInterruptsAWriteTheHandsetNeverTakes) {
    static constexpr std::string_view kBlock = "a block the handset never takes";
    handset_.take = [this](const modem_test::Bytes& unit) {
        if (modem_test::text_of(unit) != kBlock) return static_cast<int>(unit.size());
        return handset_.hold_until_interrupted(kGenerous) ? 0 : static_cast<int>(unit.size());
    };
    ModemSession& s = session();
    ASSERT_TRUE(s.run(ModemJob::run, [&p = s.port()] {
        if (!p.ScanModemPorts() || !p.FindModemPort()) return 2;
        const bool written = p.WriteModem(kBlock);
        p.CloseModemPort();
        return written ? 0 : 1;
    }));
    ASSERT_TRUE(handset_.wait_until_holding(kGenerous));
    s.cancel();
    run_to_done();
    EXPECT_TRUE(handset_.interrupted());
    EXPECT_EQ(seen_.back(), "done 1");
    EXPECT_FALSE(handset_.open);
}

}  // namespace
}  // namespace tarvex::gui
