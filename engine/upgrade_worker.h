#pragma once
// CUpgradeWorker: the hidden worker window on the upgrade thread. It owns the serial port, the log,
// the candidate ports, the package state and the upgrade state machine; every activity is the
// handling of one message (a dialog request, a serial notification or a timer).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/core/log_model.h"
#include "app/core/log_sink.h"
#include "app/core/messages.h"
#include "platform/message_loop.h"
#include "platform/settings.h"

namespace tarvex {

// What the worker asks of the front end. Each hook is called on the upgrade thread and must
// return at once: the worker never waits for a box it shows.
struct FrontEndHooks {
    // "Cable connection lost!" warning; several may be open at once.
    std::function<void()> cable_lost_warning;
    // A plain message box with one OK button ("SendMessage fail").
    std::function<void(const std::string&)> message_box;
    // Show or hide the log window.
    std::function<void(bool)> show_log;
};

struct WorkerConfig {
    platform::HWND dialog = 0;           // receives every notification
    platform::Settings* settings = nullptr;
    FrontEndHooks hooks;
    std::string log_file;                // headless runs: the log also goes here
};

class CUpgradeWorker : public platform::Window, public LogSink {
public:
    CUpgradeWorker(platform::MessageLoop& loop, WorkerConfig config);
    ~CUpgradeWorker() override;

    // Sends the log message of the kind to this window and waits for it: from the upgrade thread a
    // direct call, from another thread it blocks until the upgrade thread appended the line.
    void WriteLog(std::string_view text, std::uint32_t colour, int kind) override;

    // Runs when WM_CLOSE arrives: the owner (the upgrade thread) ends its loop and deletes us.
    void set_close_handler(std::function<void()> on_close) { on_close_ = std::move(on_close); }

    const LogModel& log() const { return m_wndLog; }
    LogModel& log() { return m_wndLog; }

    // Public for the front ends and the tests, as the dialog reached them.
    platform::HWND m_pDlg = 0;
    std::string m_file_path;
    std::string m_strCurPort;
    int m_nCurBaud = 0;
    std::uint8_t m_bPortSelected = 0;
    int m_nDevMode = 0;
    std::uint8_t m_bLogShown = 0;
    std::uint8_t m_bDumpMode = 0;
    int m_nForceBoot = 0;
    int m_nForceStack = 0;
    int m_nDowngrade = 0;

protected:
    platform::LRESULT handle_message(platform::UINT msg, platform::WPARAM w,
                                     platform::LPARAM l) override;

    void post_dialog(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
    void OnLogCtrl(int code);
    void OnDevMode(int code);
    void OnStartUpgrade(int option_bits);
    // Returns the per-run state to its initial values (start-up and every disconnection).
    void ResetUpgradeState();

    WorkerConfig config_;
    LogModel m_wndLog;
    std::function<void()> on_close_;
};

}  // namespace tarvex
