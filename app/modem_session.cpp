/*
 * Runs one modem job at a time on its own thread and carries its reports to the dialog window as
 * numbered messages. Reports that need no answer are queued and posted, while messages and
 * questions are sent and hold the job until the dialog has handled them. The receiving side passes
 * window messages to deliver, which restores the order in which the calls were made. A job's end
 * is posted too, and finish_job must then join the thread before run accepts another.
 */
#include "app/modem_session.h"

namespace tarvex {

using platform::LRESULT;
using platform::WPARAM;

void ModemSession::WorkerLog::WriteLog(std::string_view text, std::uint32_t colour, int kind) {
    if (log_message_for(kind) == 0) return;
    platform::HWND worker = 0;
    std::shared_ptr<LogInbox> inbox;
    {
        // Both are copied under the lock so that put runs without it; the shared pointer keeps the
        // inbox alive even if set replaces it meanwhile.
        std::lock_guard lock(mutex_);
        worker = worker_;
        inbox = inbox_;
    }
    // Before the worker exists and after it has gone the line has nowhere to go.
    if (inbox) (void)inbox->put(worker, text, colour, kind);
}

void ModemSession::WorkerLog::set(platform::HWND worker, std::shared_ptr<LogInbox> inbox) {
    std::lock_guard lock(mutex_);
    worker_ = worker;
    inbox_ = std::move(inbox);
}

void ModemSession::DialogReport::post(ModemCall c) {
    std::uint64_t number = 0;
    {
        // Numbering and queueing share one lock, so the queue stays in ascending order, which
        // deliver relies on when it stops at the first higher number.
        std::lock_guard lock(mutex_);
        number = ++last_number_;
        queued_.emplace_back(number, std::move(c));
    }
    if (platform::post_message(dialog_, WM_USER_MODEM_CALL, 0,
                               static_cast<platform::LPARAM>(number)))
        return;
    // The window is gone: nothing will take the calls.
    std::lock_guard lock(mutex_);
    queued_.clear();
}

// The call stays on this stack and only its address travels, which works because the send returns
// after the handling. Its number is never queued; it tells deliver which posted calls came before
// it.
LRESULT ModemSession::DialogReport::send(ModemCall c) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        number = ++last_number_;
    }
    // A window that is gone answers 0: a question is then answered Cancel.
    return platform::send_message(dialog_, WM_USER_MODEM_CALL, reinterpret_cast<WPARAM>(&c),
                                  static_cast<platform::LPARAM>(number));
}

// A sent call can overtake posted ones. With 1 and 2 queued and 3 sent, the message for 3 handles
// 1, 2 and then 3; the posted messages for 1 and 2 later find nothing due and just return 1.
LRESULT ModemSession::DialogReport::deliver(
    WPARAM w, platform::LPARAM l, const std::function<LRESULT(const ModemCall&)>& handle) {
    const auto upto = static_cast<std::uint64_t>(l);
    std::deque<std::pair<std::uint64_t, ModemCall>> due;
    {
        std::lock_guard lock(mutex_);
        while (!queued_.empty() && queued_.front().first <= upto) {
            due.push_back(std::move(queued_.front()));
            queued_.pop_front();
        }
    }
    // Handled after the lock is released, so a handler that takes time or reports again does not
    // block post or send.
    for (const auto& [number, call] : due) (void)handle(call);
    if (w == 0) return 1;
    return handle(*reinterpret_cast<const ModemCall*>(w));
}

void ModemSession::DialogReport::status(const std::string& text) {
    post({ModemCall::Kind::status, text, 0, false});
}
void ModemSession::DialogReport::progress(int position) {
    post({ModemCall::Kind::progress, {}, position, false});
}
void ModemSession::DialogReport::message(const ModemMessage& message) {
    send({ModemCall::Kind::message, message.text, message.string_number, false});
}
bool ModemSession::DialogReport::confirm(int string_number) {
    return send({ModemCall::Kind::confirm, {}, string_number, false}) == 1;
}
void ModemSession::DialogReport::controls(bool enabled) {
    post({ModemCall::Kind::controls, {}, 0, enabled});
}
void ModemSession::DialogReport::start_enabled(bool enabled) {
    post({ModemCall::Kind::start_enabled, {}, 0, enabled});
}
void ModemSession::DialogReport::update_controls() {
    post({ModemCall::Kind::update_controls, {}, 0, false});
}
void ModemSession::DialogReport::finished(bool completed) {
    post({ModemCall::Kind::finished, {}, 0, completed});
}

ModemSession::ModemSession(const Registry& registry, ModemDeviceFactory make_device,
                           platform::Clock& clock, platform::HWND dialog)
    : dialog_(dialog),
      report_(dialog),
      pause_(clock),
      cancel_(pause_),
      port_(registry, cancel_.devices(std::move(make_device)), pause_, log_),
      upgrade_(port_, report_, log_) {}

// The job's thread uses this object, and destroying a joinable std::thread ends the program, so
// the join cannot be left out.
ModemSession::~ModemSession() {
    cancel();
    if (thread_.joinable()) thread_.join();
}

bool ModemSession::run(ModemJob kind, std::function<int()> job) {
    // A thread whose job has returned stays joinable until it is joined, so this also refuses a
    // new job between the done message and finish_job.
    if (thread_.joinable() || cancelled()) return false;
    thread_ = std::thread([this, kind, job = std::move(job)] {
        const int result = job();
        // Posted, not sent: the thread can end without waiting for the dialog, which may itself be
        // waiting in a join.
        platform::post_message(dialog_, WM_USER_MODEM_DONE, static_cast<WPARAM>(kind),
                               static_cast<platform::LPARAM>(result));
    });
    return true;
}

void ModemSession::set_log_window(platform::HWND worker, std::shared_ptr<LogInbox> inbox) {
    log_.set(worker, std::move(inbox));
}

std::optional<LRESULT> ModemSession::deliver(
    platform::UINT msg, WPARAM w, platform::LPARAM l,
    const std::function<LRESULT(const ModemCall&)>& handle) {
    // An empty result means the message is not one of ours, which a plain 0 could not tell from a
    // handler's answer.
    if (msg != WM_USER_MODEM_CALL) return std::nullopt;
    return report_.deliver(w, l, handle);
}

void ModemSession::finish_job() {
    if (thread_.joinable()) thread_.join();
}

void ModemSession::cancel() {
    cancel_.cancel();
}

}  // namespace tarvex
