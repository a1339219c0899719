#pragma once
// The main window's modem-port path off its own thread. The handset's modem port is asked
// synchronously, with pauses of seconds between steps (a whole run takes about a minute), so the
// checks before a run and the run itself go to a thread of their own, one job at a time. What a
// job shows reaches the window as messages: every ModemReport call is sent to the dialog window
// and handled on the Qt main thread (the job waits for a message box to be answered), its log
// lines are sent to the worker window, whose log window shows them among the worker's lines, and
// the job's end is posted as WM_USER_MODEM_DONE.
//
// Ending early (the window closes): cancel() wakes every pause, interrupts the port call under way
// (a write to a handset that stopped taking bytes would otherwise wait 5 s a byte) and makes every
// later port call fail at once, so the job runs to its end through its own failure paths at once,
// closing the port, whatever the handset does. The window waits for WM_USER_MODEM_DONE before it
// ends; the destructor cancels and joins as a last resort.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log_sink.h"
#include "core/messages.h"
#include "modem/modem_port.h"
#include "modem/modem_upgrade.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/pause.h"
#include "platform/registry.h"

namespace tarvex::gui {

// A job sends WM_USER_MODEM_CALL to the dialog (wParam = ModemCall*, result 1/0 for a question)
// and posts WM_USER_MODEM_DONE when it has returned (wParam = the job, lParam = its result).

// One ModemReport call on its way to the dialog.
struct ModemCall {
    enum class Kind { status, progress, message, confirm, controls, start_enabled, finished };
    Kind kind = Kind::status;
    std::string text;
    int number = 0;
    bool flag = false;
};

enum class ModemJob : int { prepare = 1, run = 2 };

// The dialog reads the two messages through these, beside the code that writes them: the call a
// WM_USER_MODEM_CALL carries (null for any other message), and the end a WM_USER_MODEM_DONE
// carries.
inline const ModemCall* modem_call_of(platform::UINT msg, platform::WPARAM w) {
    return msg == WM_USER_MODEM_CALL ? reinterpret_cast<const ModemCall*>(w) : nullptr;
}
struct ModemJobEnd {
    ModemJob job;
    int result;
};
inline std::optional<ModemJobEnd> modem_job_end_of(platform::UINT msg, platform::WPARAM w,
                                                   platform::LPARAM l) {
    if (msg != WM_USER_MODEM_DONE) return std::nullopt;
    return ModemJobEnd{static_cast<ModemJob>(w), static_cast<int>(l)};
}

class ModemSession {
  public:
    // dialog: the window that gets the calls and the end of every job.
    ModemSession(const Registry& registry, ModemDeviceFactory make_device, platform::Clock& clock,
                 platform::HWND dialog);
    // Cancels and waits for a job still running.
    ~ModemSession();
    ModemSession(const ModemSession&) = delete;
    ModemSession& operator=(const ModemSession&) = delete;

    ModemPort& port() { return port_; }
    ModemUpgrade& upgrade() { return upgrade_; }
    LogSink& log() { return log_; }

    // Where the log lines go (the worker window, once it exists).
    void set_log_window(platform::HWND worker) { log_.worker = worker; }

    // Starts job on the modem thread; false while another job runs or after cancel().
    bool run(ModemJob kind, std::function<int()> job);
    // A job was started and its WM_USER_MODEM_DONE not yet taken by finish_job().
    bool running() const { return thread_.joinable(); }
    // Joins the thread of the job that posted WM_USER_MODEM_DONE.
    void finish_job();

    // From the dialog's thread while a job runs.
    void cancel();
    bool cancelled() const { return cancelled_.load(); }

    // The devices the job holds, so that cancel() can interrupt a call under way on any of them.
    class LiveDevices {
      public:
        // A device made after the cancel is interrupted at once.
        void add(platform::ModemDevice* device);
        void remove(platform::ModemDevice* device);
        void interrupt_all();

      private:
        std::mutex mutex_;
        std::vector<platform::ModemDevice*> devices_;
        bool interrupted_ = false;
    };

  private:
    class WorkerLog final : public LogSink {
      public:
        void WriteLog(std::string_view text, std::uint32_t colour, int kind) override;
        std::atomic<platform::HWND> worker{0};
    };
    class DialogReport final : public ModemReport {
      public:
        explicit DialogReport(platform::HWND dialog) : dialog_(dialog) {}
        void status(const std::string& text) override;
        void progress(int position) override;
        void message(const ModemMessage& message) override;
        bool confirm(int string_number) override;
        void controls(bool enabled) override;
        void start_enabled(bool enabled) override;
        void update_controls() override;
        void finished(bool completed) override;

      private:
        platform::LRESULT call(ModemCall c);
        platform::HWND dialog_;
    };

    platform::HWND dialog_;
    std::atomic<bool> cancelled_{false};
    LiveDevices live_;
    WorkerLog log_;
    DialogReport report_;
    platform::Pause pause_;
    ModemPort port_;
    ModemUpgrade upgrade_;
    std::thread thread_;
};

}  // namespace tarvex::gui
