#pragma once
// The window's modem-port path off its own thread. The handset's modem port is asked
// synchronously, with pauses of seconds between steps (a whole run takes about a minute), so the
// count of the handset's modem ports, the checks before a run and the run itself go to a thread of
// their own, one job at a time, and the window keeps painting meanwhile. What a job shows reaches
// the window as messages, in the order the job made its calls: the ModemReport calls that need no
// answer (status, progress, controls, the end) are queued and posted, and the job goes on; a
// message box or a question is sent, and the job waits for its answer; its log lines are posted to
// the worker window through the worker's LogInbox, so they join the worker's log window; the job's
// end is posted as WM_USER_MODEM_DONE, after everything it reported.
//
// Ending early (the window closes): cancel() ends the job at once through ModemCancel
// (modem/modem_cancel.h), whatever the handset does. The window waits for WM_USER_MODEM_DONE before
// it ends; the destructor cancels and joins as a last resort.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/log_sink.h"
#include "core/messages.h"
#include "engine/log_inbox.h"
#include "modem/modem_cancel.h"
#include "modem/modem_port.h"
#include "modem/modem_upgrade.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/pause.h"
#include "platform/registry.h"

namespace tarvex {

// Each call of a job has a number, in the order made. A call that needs no answer is queued and
// WM_USER_MODEM_CALL posted with its number (wParam 0); one that does is sent (wParam = the
// ModemCall*, result 1/0 for a question). The dialog hands both to deliver(), which takes the
// queued calls up to that number first, so a box never comes before what was reported ahead of
// it. The fields' update (what WM_USER_UPDATE_CONTROLS asks of the dialog) is such a call too, so
// that it keeps its place among them. WM_USER_MODEM_DONE is posted when the job has returned
// (wParam = the job, lParam = its result).

// One ModemReport call on its way to the dialog.
struct ModemCall {
    enum class Kind {
        status,
        progress,
        message,
        confirm,
        controls,
        start_enabled,
        update_controls,
        finished
    };
    Kind kind = Kind::status;
    std::string text;
    int number = 0;
    bool flag = false;
};

// scan: the count of the handset's modem ports (the result).
enum class ModemJob : int { prepare = 1, run = 2, scan = 3 };

// The dialog reads the end a WM_USER_MODEM_DONE carries through this, beside the code that
// writes it (the calls through ModemSession::deliver).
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
    ModemReport& report() { return report_; }
    LogSink& log() { return log_; }

    // Where the log lines go: the worker window, once it exists, through its inbox.
    void set_log_window(platform::HWND worker, std::shared_ptr<LogInbox> inbox);

    // On the dialog's thread, for every message it does not know: a WM_USER_MODEM_CALL hands each
    // call of the job up to the one it names to handle, in order, and gives the answer to a sent
    // call (1 when there is none); any other message gives nothing.
    std::optional<platform::LRESULT> deliver(
        platform::UINT msg, platform::WPARAM w, platform::LPARAM l,
        const std::function<platform::LRESULT(const ModemCall&)>& handle);

    // Starts job on the modem thread; false while another job runs or after cancel().
    bool run(ModemJob kind, std::function<int()> job);
    // A job was started and its WM_USER_MODEM_DONE not yet taken by finish_job().
    bool running() const { return thread_.joinable(); }
    // Joins the thread of the job that posted WM_USER_MODEM_DONE.
    void finish_job();

    // From the dialog's thread while a job runs.
    void cancel();
    bool cancelled() const { return cancel_.cancelled(); }

  private:
    class WorkerLog final : public LogSink {
      public:
        void WriteLog(std::string_view text, std::uint32_t colour, int kind) override;
        void set(platform::HWND worker, std::shared_ptr<LogInbox> inbox);

      private:
        std::mutex mutex_;
        platform::HWND worker_ = 0;
        std::shared_ptr<LogInbox> inbox_;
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

        platform::LRESULT deliver(platform::WPARAM w, platform::LPARAM l,
                                  const std::function<platform::LRESULT(const ModemCall&)>& handle);

      private:
        void post(ModemCall c);
        platform::LRESULT send(ModemCall c);

        platform::HWND dialog_;
        std::mutex mutex_;
        std::uint64_t last_number_ = 0;
        std::deque<std::pair<std::uint64_t, ModemCall>> queued_;
    };

    platform::HWND dialog_;
    WorkerLog log_;
    DialogReport report_;
    platform::Pause pause_;
    ModemCancel cancel_;
    ModemPort port_;
    ModemUpgrade upgrade_;
    std::thread thread_;
};

}  // namespace tarvex
