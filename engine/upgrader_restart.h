#pragma once
// UpgraderRestart: the handset's restart from its AT interface into its upgrader, up to the
// upgrader's "+START". States 10 to 12 of the AT dialogue:
//
//   T: AT+MMI="USB_DOWNLOAD"   R: OK         (state 10; the rate goes to 460800)
//   the handset drops off the bus (the reader's wait fails with 5) and comes back
//   T: AT+UPAPP                R: +UPAPP     (state 11, or 10 after the reopen)
//   T: AT+UPGRADE              R: +START     (state 12; "ERROR" asks again after a second)
//
// The worker makes one after the compatibility decision let the run go on, calls start(), and
// hands it the lines read in states 10 to 12, the port's reopen and hang-up, and the expiries of
// IDT_BOOT_LOADER_TIMER_TEMP and IDT_UPGRADE_RETRY. It ends exactly once, through the end
// callback as the last thing it does: with "+START" read and the port switched to frames (the
// worker starts the transfer), or failed with the string number for the worker's Disconnect. The
// worker may destroy it inside the callback.
#include <functional>
#include <string_view>

#include "core/log_sink.h"
#include "engine/at_states.h"
#include "engine/phase_io.h"
#include "engine/phase_links.h"
#include "serial/com_port.h"

namespace tarvex {

struct RestartEnd {
    enum class Outcome {
        kStarted,  // "+START" read: the transfer goes next
        kFailed,   // the run ends with message shown
    };
    Outcome outcome = Outcome::kFailed;
    int message = 0;  // kFailed: the string number the dialog shows
    bool started() const { return outcome == Outcome::kStarted; }
};

class UpgraderRestart : private PhaseIo {
  public:
    static constexpr int kDownloadOkMs = 3000;
    static constexpr int kUpappResponseMs = 15000;
    static constexpr int kMaxUpappResends = 4;
    static constexpr int kMaxResetReopens = 10;
    static constexpr int kUpgradeRetryMs = 1000;
    // "ERROR" to "AT+UPGRADE", once a second while the upgrader gets ready, for as long as the
    // setup answer may take: then the upgrader is stuck.
    static constexpr int kMaxUpgradeRepeats = 30;

    UpgraderRestart(ComPort& port, PhaseTimers& timers, LogSink& log, DialogLink& dialog,
                    ConnectionWindow& window, LinkTarget& target,
                    std::function<void(RestartEnd)> on_end);
    UpgraderRestart(const UpgraderRestart&) = delete;
    UpgraderRestart& operator=(const UpgraderRestart&) = delete;

    // Sends the download command.
    void start();
    // One line as the port's line reader hands it out, already in the log.
    void on_line(std::string_view line);
    // The reopen after the restart succeeded: the upgrader is prompted, not greeted.
    void on_port_opened();
    // The handset dropped off the bus (the failed wait, code 5): the same port is opened again.
    void on_hang_up();
    // The reopen failed and the connection's pause is over while the handset is still away: the
    // same port again, at the upgrader's rate, on the restart's own budget.
    void reopen();
    // Expiry of IDT_BOOT_LOADER_TIMER_TEMP, IDT_UPGRADE_RETRY or IDT_AT_RESPONSE.
    void on_timer(int id);

    AtState state() const { return m_nAtState; }
    // Set from the download command's "OK" on: the port may carry the upgrader's frames.
    bool download_mode() const { return m_bDownloadMode; }
    int reset_retry_count() const { return m_nResetRetryCount; }
    int upapp_resend_count() const { return m_nUpappResendCount; }
    // States 10 and 11: the handset is expected to drop off the bus.
    bool awaiting_restart() const {
        return m_nAtState == AT_WAIT_DOWNLOAD_OK || m_nAtState == AT_WAIT_UPAPP;
    }

  private:
    void on_boot_loader_timer();
    void send_upgrade_command();
    void move_rate_to_upgrader();
    void finish(RestartEnd end);

    DialogLink& dialog_;
    ConnectionWindow& window_;
    LinkTarget& target_;
    std::function<void(RestartEnd)> on_end_;

    AtState m_nAtState = AT_WAIT_DOWNLOAD_OK;
    bool m_bDownloadMode = false;
    int m_nResetRetryCount = 0;
    int m_nUpappResendCount = 0;
    int m_nUpgradeRepeats = 0;
};

}  // namespace tarvex
