/*
 * Ties a platform message loop to a window's queue, turning wakes into posted messages and the
 * next expiry into one window timer.
 */
#include "app/win32/message_host.h"

#include <algorithm>

namespace tarvex::win32 {

MessageHost::MessageHost(platform::MessageLoop& loop, HWND window)
    : loop_(loop), window_(window), link_(std::make_shared<Link>()) {
    // The waker shares this link, so one that runs after the destructor finds a null window and
    // posts nothing.
    link_->window = window;
    // From any thread: one pump message at a time is enough, it handles everything there is.
    loop_.set_waker([link = link_] {
        HWND w = link->window.load();
        if (w && !link->queued.exchange(true)) PostMessageW(w, WM_APP_PUMP, 0, 0);
    });
    pump();
}

MessageHost::~MessageHost() {
    link_->window = nullptr;
    loop_.set_waker(nullptr);
    if (IsWindow(window_)) KillTimer(window_, kTimerId);
}

void MessageHost::pump() {
    // Cleared before the work, so that a wake arriving during it posts again and is not lost.
    link_->queued = false;
    loop_.process_pending();
    if (const auto due = loop_.next_timer_due()) {
        const std::int64_t wait = std::max<std::int64_t>(0, *due - loop_.clock().now_ms());
        SetTimer(window_, kTimerId, static_cast<UINT>(std::min<std::int64_t>(wait, 0x7FFFFFFF) + 1),
                 nullptr);
    } else {
        KillTimer(window_, kTimerId);
    }
}

}  // namespace tarvex::win32
