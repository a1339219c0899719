/*
 * Takes the handset from the download command to the moment its upgrader accepts binary data.
 * start() sends the command, on_line() moves the state forward as "OK", "+UPAPP" and "+START"
 * arrive, and timers repeat the prompt, repeat a refused "AT+UPGRADE" or give up on an unanswered
 * one. When the port hangs up it is closed and opened again, and the exchange resumes at the
 * prompt. Success and failure both leave through finish(), whose callback may destroy the object,
 * so nothing here may follow that call.
 */
#include "engine/upgrader_restart.h"

#include <cstdio>
#include <string>
#include <utility>

#include "core/messages.h"
#include "core/string_ids.h"
#include "engine/timer_ids.h"

namespace tarvex {

UpgraderRestart::UpgraderRestart(ComPort& port, PhaseTimers& timers, LogSink& log,
                                 DialogLink& dialog, ConnectionWindow& window, LinkTarget& target,
                                 std::function<void(RestartEnd)> on_end)
    : PhaseIo(port, timers, log),
      dialog_(dialog),
      window_(window),
      target_(target),
      on_end_(std::move(on_end)) {}

void UpgraderRestart::start() {
    m_nAtState = AT_WAIT_DOWNLOAD_OK;
    static constexpr std::string_view kDownload = "AT+MMI=\"USB_DOWNLOAD\"\r";
    port_.WritePort(reinterpret_cast<const std::uint8_t*>(kDownload.data()),
                    static_cast<int>(kDownload.size()));
    // Expiry does not fail the run: on_boot_loader_timer() then sends "AT+UPAPP" itself, up to its
    // limit.
    set_timer_logged(IDT_BOOT_LOADER_TIMER_TEMP, kDownloadOkMs);
    log_.WriteLog("AT+MMI=\"USB_DOWNLOAD\"\n", colour::kTx, LOG_KIND_TX);
}

void UpgraderRestart::on_line(std::string_view line) {
    switch (m_nAtState) {
        case AT_WAIT_DOWNLOAD_OK:
            if (line.starts_with("OK\r\n")) {
                // The rate is logged as changing even when it already is the upgrader's.
                if (target_.m_nCurBaud == kGreetingRate || target_.m_nCurBaud == kUpgraderRate) {
                    char text[64];
                    std::snprintf(text, sizeof text, "Change Baud rate %d -> 460800\r",
                                  target_.m_nCurBaud);
                    log(text, colour::kRed);
                    // Any other rate is left alone here; if "+UPAPP" then fails to come, the boot
                    // loader timer moves it, whatever it was.
                    if (target_.m_nCurBaud != kUpgraderRate) {
                        target_.m_nCurBaud = kUpgraderRate;
                        (void)port_.PortModifyBaudrate(kUpgraderRate);
                    }
                }
                // The timer armed by start() is left running, so it also covers the wait for
                // "+UPAPP".
                m_bDownloadMode = true;
                m_nAtState = AT_WAIT_UPAPP;
                return;
            }
            // The upgrader may answer the prompt before the OK was read.
            [[fallthrough]];
        case AT_WAIT_UPAPP:
            if (line.starts_with("+UPAPP")) {
                kill_timer_logged(IDT_BOOT_LOADER_TIMER_TEMP);
                m_nAtState = AT_WAIT_START;
                send_upgrade_command();
            }
            return;
        case AT_WAIT_START:
            if (!m_bDownloadMode) return;
            if (line.starts_with("+START\r\n")) {
                window_.close_connection_window();
                // Left armed, this timer would report a failed upgrade after the handset had
                // already started it.
                kill_timer_logged(IDT_AT_RESPONSE);
                log("@@BINARY mode change\n");
                if (port_.GetRxMode() == 0) port_.SetRxMode(1);
                log("WM_USER_STATIC_LOG_CTRL IDS_UPGRADE_IN_PROGRESS occur\n", colour::kRed);
                dialog_.notify(WM_USER_STATIC_LOG_CTRL, 0, IDS_UPGRADE_IN_PROGRESS);
                // Set before finish(), since the object may be gone afterwards; it also makes a
                // pending retry timer do nothing.
                m_nAtState = AT_BINARY;
                finish({.outcome = RestartEnd::Outcome::kStarted});
            } else if (line == "ERROR\r\n") {
                // The limit counts repeats, not refusals: were it 3, the first three "ERROR"
                // replies would each schedule another command and the fourth would end the run.
                if (++m_nUpgradeRepeats > kMaxUpgradeRepeats) {
                    log("AT+UPGRADE refused " + std::to_string(m_nUpgradeRepeats) + " times\n",
                        colour::kRed);
                    finish(
                        {.outcome = RestartEnd::Outcome::kFailed, .message = IDS_UPGRADE_FAILED});
                    return;
                }
                // The upgrader is not ready yet: ask again after a pause, without blocking.
                timers_.SetTimer(IDT_UPGRADE_RETRY, kUpgradeRetryMs);
            }
            return;
        default:
            return;
    }
}

void UpgraderRestart::on_port_opened() {
    // The first state serves here although no download command is sent: through the fall-through
    // in on_line() it takes "+UPAPP" with or without an "OK" before it.
    m_nAtState = AT_WAIT_DOWNLOAD_OK;
    write_command("AT+UPAPP\r", "AT+UPAPP\n");
    set_timer_logged(IDT_BOOT_LOADER_TIMER_TEMP, kUpappResponseMs);
}

// A port that is already closed goes straight to the reopening, without the "Port Closed" line.
void UpgraderRestart::on_hang_up() {
    if (port_.IsOpen()) {
        if (!port_.ClosePort()) {
            log("PORT close fail\n");
            return;
        }
        log(target_.logged_name() + " Port Closed\n");
    }
    reopen();
}

void UpgraderRestart::reopen() {
    ++m_nResetRetryCount;
    open_target(target_);
    // Written whatever the open returned, so the line records an attempt and not a success.
    log("mpu_reset detect, retry [" + target_.m_strCurPort + "] port open [" +
        std::to_string(target_.m_nCurBaud) + "]\n");
    if (m_nResetRetryCount > kMaxResetReopens)
        finish({.outcome = RestartEnd::Outcome::kFailed, .message = IDS_UPGRADE_FAILED});
}

void UpgraderRestart::on_timer(int id) {
    if (id == IDT_BOOT_LOADER_TIMER_TEMP) {
        // Window timers repeat until killed, so each expiry is made a single shot here and the
        // handler arms the timer again if it still waits.
        kill_timer_logged(id);
        on_boot_loader_timer();
        return;
    }
    if (id == IDT_AT_RESPONSE) {
        kill_timer_logged(id);
        log("IDT_AT_RESPONSE timer expire\n", colour::kRed);
        log("Upgrade procedure fail..\n");
        finish({.outcome = RestartEnd::Outcome::kFailed, .message = IDS_UPGRADE_FAILED});
        return;
    }
    if (id != IDT_UPGRADE_RETRY) return;
    timers_.KillTimer(IDT_UPGRADE_RETRY);
    // A "+START" during the pause has begun the transfer: a command now would land among its
    // frames.
    if (m_nAtState != AT_WAIT_START) return;
    window_.close_connection_window();
    send_upgrade_command();
}

// No "+UPAPP" yet: the upgrader talks at 460800 only, so the rate goes there before the prompt
// is repeated.
void UpgraderRestart::on_boot_loader_timer() {
    // Tested before counting, so exactly kMaxUpappResends prompts go out from here and the next
    // expiry fails the run. The count carries on across reopenings of the port.
    if (m_nUpappResendCount >= kMaxUpappResends) {
        finish({.outcome = RestartEnd::Outcome::kFailed, .message = IDS_UPGRADE_FAILED});
        return;
    }
    ++m_nUpappResendCount;
    if (target_.m_nCurBaud != kUpgraderRate) move_rate_to_upgrader();
    static constexpr std::string_view kPrompt = "AT+UPAPP\r";
    port_.WritePort(reinterpret_cast<const std::uint8_t*>(kPrompt.data()),
                    static_cast<int>(kPrompt.size()));
    set_timer_logged(IDT_BOOT_LOADER_TIMER_TEMP, kUpappResponseMs);
    log_.WriteLog("AT+UPAPP\n", colour::kTx, LOG_KIND_TX);
}

void UpgraderRestart::move_rate_to_upgrader() {
    char text[64];
    std::snprintf(text, sizeof text, "Change Baud rate %d -> 460800\r", target_.m_nCurBaud);
    log(text, colour::kRed);
    target_.m_nCurBaud = kUpgraderRate;
    (void)port_.PortModifyBaudrate(kUpgraderRate);
}

void UpgraderRestart::send_upgrade_command() {
    // Needed when "+UPAPP" came without the "OK" that normally sets it: on_line() ignores "+START"
    // and "ERROR" while this is false.
    m_bDownloadMode = true;
    write_command("AT+UPGRADE\r", "AT+UPGRADE\n");
    set_timer_logged(IDT_AT_RESPONSE, kAtResponseMs);
}

// Takes the result by value, so it stays valid even if the callback destroys the object.
void UpgraderRestart::finish(RestartEnd end) {
    // The callback may destroy this object: nothing of it is touched afterwards.
    auto on_end = std::move(on_end_);
    if (on_end) on_end(end);
}

}  // namespace tarvex
