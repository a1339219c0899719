// The restart into the upgrader on its own: a scripted port, timers fired by hand.
#include "engine/upgrader_restart.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "core/messages.h"
#include "core/string_ids.h"
#include "engine/timer_ids.h"
#include "tests/engine/phase_fakes.h"

namespace tarvex::test {
namespace {

class RestartTest : public ::testing::Test {
  protected:
    void make(int baud) {
        target_.m_strCurPort = "COM5";
        target_.m_nCurBaud = baud;
        restart_ = std::make_unique<UpgraderRestart>(port_, timers_, log_, dialog_, window_,
                                                     target_, [this](RestartEnd end) {
                                                         ends_.push_back(end);
                                                         // As the worker does: the phase goes
                                                         // inside its own end.
                                                         if (!keep_after_end_) restart_.reset();
                                                     });
        restart_->start();
    }
    void line(std::string_view text) { restart_->on_line(text); }
    // A timer's expiry as the worker hands it on.
    void fire(int id) {
        ASSERT_TRUE(timers_.is_armed(id)) << id;
        restart_->on_timer(id);
    }
    bool logged(const std::string& text) const { return log_.contains(text); }

    ScriptedPort port_;
    ManualTimers timers_;
    RecordingLog log_;
    RecordingDialog dialog_;
    CountingWindow window_;
    LinkTarget target_;
    std::unique_ptr<UpgraderRestart> restart_;
    std::vector<RestartEnd> ends_;
    bool keep_after_end_ = false;
};

// The whole road: download command, OK, the handset away and back, the prompt, one "ERROR" to
// the upgrade command, then "+START".
TEST_F(RestartTest, FromTheDownloadCommandToStart) {
    make(115200);
    EXPECT_EQ(port_.writes, std::vector<std::string>{"AT+MMI=\"USB_DOWNLOAD\"\r"});
    EXPECT_EQ(timers_.armed, (std::map<int, int>{{IDT_BOOT_LOADER_TIMER_TEMP, 3000}}));
    EXPECT_EQ(restart_->state(), AT_WAIT_DOWNLOAD_OK);
    EXPECT_TRUE(restart_->awaiting_restart());

    line("OK\r\n");
    EXPECT_EQ(port_.baud_changes, std::vector<int>{460800});
    EXPECT_EQ(target_.m_nCurBaud, 460800);
    EXPECT_TRUE(logged("Change Baud rate 115200 -> 460800\r"));
    EXPECT_TRUE(restart_->download_mode());
    EXPECT_EQ(restart_->state(), AT_WAIT_UPAPP);

    restart_->on_hang_up();
    EXPECT_EQ(port_.closes, 1);
    EXPECT_EQ(port_.opens, (std::vector<ScriptedPort::Open>{{"COM5", 460800}}));
    EXPECT_TRUE(logged("COM5 Port Closed\n"));
    EXPECT_TRUE(logged("mpu_reset detect, retry [COM5] port open [460800]\n"));
    EXPECT_EQ(restart_->reset_retry_count(), 1);

    restart_->on_port_opened();
    EXPECT_EQ(port_.writes.back(), "AT+UPAPP\r");
    EXPECT_EQ(timers_.armed[IDT_BOOT_LOADER_TIMER_TEMP], 15000);
    EXPECT_EQ(restart_->state(), AT_WAIT_DOWNLOAD_OK);

    line("+UPAPP\r\n");
    EXPECT_FALSE(timers_.is_armed(IDT_BOOT_LOADER_TIMER_TEMP));
    EXPECT_EQ(port_.writes.back(), "AT+UPGRADE\r");
    EXPECT_EQ(restart_->state(), AT_WAIT_START);

    line("ERROR\r\n");
    EXPECT_EQ(timers_.armed[IDT_UPGRADE_RETRY], 1000);
    fire(IDT_UPGRADE_RETRY);
    EXPECT_FALSE(timers_.is_armed(IDT_UPGRADE_RETRY));
    EXPECT_EQ(std::count(port_.writes.begin(), port_.writes.end(), "AT+UPGRADE\r"), 2);
    EXPECT_TRUE(ends_.empty());
    // The repeated command closes the connection's window through its owner.
    EXPECT_EQ(window_.closes, 1);

    line("+START\r\n");
    EXPECT_EQ(port_.rx_mode, 1);
    EXPECT_EQ(dialog_.told, (std::vector<RecordingDialog::Message>{
                                {WM_USER_STATIC_LOG_CTRL, 0, IDS_UPGRADE_IN_PROGRESS}}));
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_TRUE(ends_[0].started());
    EXPECT_EQ(window_.closes, 2);
    EXPECT_EQ(restart_, nullptr);
    EXPECT_TRUE(logged("@@BINARY mode change\n"));
}

// The upgrader may answer the prompt before the download command's "OK" was read; at 460800 the
// rate is only logged.
TEST_F(RestartTest, PromptAnsweredBeforeTheOk) {
    make(460800);
    line("+UPAPP\r\n");
    EXPECT_EQ(port_.writes.back(), "AT+UPGRADE\r");
    EXPECT_TRUE(restart_->download_mode());
    line("+START\r\n");
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_TRUE(ends_[0].started());
    EXPECT_TRUE(port_.baud_changes.empty());
}

// Each limit ends the run once, with string 146: four prompts repeated on the timer, ten reopens
// after the handset dropped off the bus.
TEST_F(RestartTest, LimitsEndWith146) {
    make(115200);
    for (int i = 1; i <= UpgraderRestart::kMaxUpappResends; ++i) {
        fire(IDT_BOOT_LOADER_TIMER_TEMP);
        EXPECT_EQ(restart_->upapp_resend_count(), i);
        EXPECT_EQ(port_.writes.back(), "AT+UPAPP\r");
    }
    // The first repeat moved the rate to the upgrader's, once.
    EXPECT_EQ(port_.baud_changes, std::vector<int>{460800});
    fire(IDT_BOOT_LOADER_TIMER_TEMP);
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_FALSE(ends_[0].started());
    EXPECT_EQ(ends_[0].message, IDS_UPGRADE_FAILED);

    ends_.clear();
    make(460800);
    for (int i = 1; i <= UpgraderRestart::kMaxResetReopens; ++i) {
        restart_->on_hang_up();
        ASSERT_TRUE(ends_.empty()) << i;
    }
    restart_->on_hang_up();
    ASSERT_EQ(ends_.size(), 1u);
    EXPECT_EQ(ends_[0].message, IDS_UPGRADE_FAILED);
    EXPECT_EQ(port_.opens.size(), 11u);  // the last reopen is made before the run ends
}

// A "+START" during the pause after an "ERROR" begins the transfer; the pause's end then sends
// nothing that would land among its frames. A line before the "OK" that is not the prompt does
// nothing.
TEST_F(RestartTest, PauseEndingAfterStartSendsNothing) {
    keep_after_end_ = true;
    make(460800);
    line("garbage\r\n");
    EXPECT_EQ(port_.writes.size(), 1u);
    line("OK\r\n");
    line("+UPAPP\r\n");
    line("ERROR\r\n");
    line("+START\r\n");
    ASSERT_EQ(ends_.size(), 1u);
    const std::size_t writes = port_.writes.size();
    restart_->on_timer(IDT_UPGRADE_RETRY);
    EXPECT_EQ(port_.writes.size(), writes);
    EXPECT_EQ(restart_->state(), AT_BINARY);
}

}  // namespace
}  // namespace tarvex::test
