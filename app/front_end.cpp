#include "app/front_end.h"

#include "core/messages.h"

namespace tarvex {

std::optional<platform::LRESULT> decode_notification(FrontEnd& front_end, platform::UINT msg,
                                                     platform::WPARAM w, platform::LPARAM l) {
    switch (msg) {
        case WM_USER_WORKER_READY:
            front_end.worker_ready();
            return 0;
        case WM_USER_STATIC_LOG_CTRL:
            front_end.status(static_cast<int>(l));
            return 0;
        case WM_USER_PROG_SETUP:
            front_end.progress_setup(static_cast<int>(w), static_cast<int>(l));
            return 0;
        case WM_USER_PROG_PROC:
            front_end.progress_step(static_cast<std::int64_t>(l));
            return 0;
        case WM_USER_BTN_CTRL:
            front_end.controls(w == static_cast<platform::WPARAM>(BTN_ENABLE), static_cast<int>(l));
            return 0;
        case WM_USER_END:
            front_end.end(static_cast<int>(l));
            return 0;
        case WM_USER_DEVICE_COUNT:
            return front_end.device_count(static_cast<int>(w));
        case WM_USER_ASK_YESNO:
            return front_end.ask_yes_no(static_cast<int>(l)) ? IDYES : IDNO;
        case WM_USER_PORT_SELECTED: {
            // A sent message: the worker's strings live until we return.
            const auto* port = reinterpret_cast<const std::string*>(w);
            const auto* baud = reinterpret_cast<const int*>(l);
            if (port && baud) front_end.port_selected(*port, *baud);
            return 0;
        }
        case WM_USER_UPDATE_CONTROLS:
            front_end.update_controls();
            return 0;
        case WM_USER_THREAD_END:
            front_end.thread_end();
            return 0;
        default:
            return std::nullopt;
    }
}

}  // namespace tarvex
