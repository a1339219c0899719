/*
 * Lines wait in a deque under a mutex until the worker takes the whole batch, so one take may
 * serve several wake-ups and a later one may find nothing.
 */
#include "engine/log_inbox.h"

#include "core/message_numbers.h"

namespace tarvex {

bool LogInbox::put(platform::HWND worker, std::string_view text, std::uint32_t colour, int kind) {
    {
        std::lock_guard lock(mutex_);
        lines_.push_back({std::string(text), colour, kind});
    }
    if (platform::post_message(worker, WM_USER_LOG_QUEUED)) return true;
    // No window takes them: what is queued would only grow.
    std::lock_guard lock(mutex_);
    lines_.clear();
    return false;
}

void LogInbox::take(const std::function<void(const Line&)>& append) {
    std::deque<Line> due;
    {
        std::lock_guard lock(mutex_);
        // Swapping under the lock lets append run without it, so append may itself call put.
        due.swap(lines_);
    }
    for (const Line& line : due) append(line);
}

}  // namespace tarvex
