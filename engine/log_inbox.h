#pragma once
// Log lines from a thread that must not wait for the worker (the desktop dialog's modem thread):
// each is queued here and the worker window is posted a wake-up (WM_USER_LOG_QUEUED); the worker
// appends what is queued on its own thread, in the order the lines were written. Shared by both
// sides, so that either may go first: nothing is lost while both exist, and nothing is leaked
// when the worker window has gone.
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/message_loop.h"

namespace tarvex {

class LogInbox {
  public:
    struct Line {
        std::string text;
        std::uint32_t colour;
        int kind;
    };

    // Any thread. Queues the line for the worker window; false, with the line dropped, when that
    // window does not exist (before the worker exists and after it has gone).
    bool put(platform::HWND worker, std::string_view text, std::uint32_t colour, int kind);
    // The worker's thread: hands every queued line to append, in order.
    void take(const std::function<void(const Line&)>& append);

  private:
    std::mutex mutex_;
    std::deque<Line> lines_;
};

}  // namespace tarvex
