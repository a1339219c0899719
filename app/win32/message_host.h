#pragma once
// Runs the UI thread's platform message loop (the one the worker's notifications and sends reach)
// inside the Windows message loop: the loop's waker posts one message to the main window, whose
// handler handles everything pending, and the loop's next timer is a window timer. Modal boxes
// and the Open dialog run nested Windows loops that dispatch the same message, so the worker's
// sends are answered whatever the window shows.
#include <atomic>
#include <memory>

#include "app/win32/windows_api.h"
#include "platform/message_loop.h"

namespace tarvex::win32 {

inline constexpr UINT WM_APP_PUMP = WM_APP + 1;

class MessageHost {
  public:
    // The loop must belong to the calling thread and outlive the host; `window` receives
    // WM_APP_PUMP and the timer, and hands them to pump().
    MessageHost(platform::MessageLoop& loop, HWND window);
    ~MessageHost();
    MessageHost(const MessageHost&) = delete;
    MessageHost& operator=(const MessageHost&) = delete;

    // Handles everything pending now and arms the window timer for the next expiry.
    void pump();
    static constexpr UINT_PTR kTimerId = 0x7A11;

  private:
    struct Link {
        std::atomic<HWND> window;
        std::atomic<bool> queued{false};
    };
    platform::MessageLoop& loop_;
    HWND window_;
    std::shared_ptr<Link> link_;
};

}  // namespace tarvex::win32
