/*
 * Maps a numbered worker message to one FrontEnd call, unpacking its two parameters into typed
 * arguments. The returned value is the message's result: a fixed number for plain notifications,
 * the front end's own answer where the worker asks something. Parameters that carry pointers are
 * checked for null before use. Those of sent messages are only borrowed for the call, while a
 * posted text or versions copy is freed here when the caller is the owner.
 */
#include "app/front_end.h"

#include <memory>
#include <string>

#include "core/messages.h"

namespace tarvex {

std::optional<platform::LRESULT> decode_notification(FrontEnd& front_end, platform::UINT msg,
                                                     platform::WPARAM w, platform::LPARAM l,
                                                     bool owner) {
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
            // Any w other than BTN_ENABLE disables the controls.
            front_end.controls(w == static_cast<platform::WPARAM>(BTN_ENABLE), static_cast<int>(l));
            return 0;
        case WM_USER_END:
            front_end.end(static_cast<int>(l));
            return 0;
        case WM_USER_DEVICE_COUNT:
            return front_end.device_count(static_cast<int>(w));
        case WM_USER_ASK_YESNO:
            // The front end's bool becomes the button number of a Yes/No box.
            return front_end.ask_yes_no(static_cast<int>(l)) ? IDYES : IDNO;
        case WM_USER_PORT_SELECTED: {
            // A sent message: the worker's strings live until we return.
            const auto* port = reinterpret_cast<const std::string*>(w);
            const auto* baud = reinterpret_cast<const int*>(l);
            // Both are needed: with either pointer null the front end is not told, and the result
            // is still 0.
            if (port && baud) front_end.port_selected(*port, *baud);
            return 0;
        }
        case WM_USER_UPDATE_CONTROLS:
            front_end.update_controls();
            return 0;
        case WM_USER_THREAD_END:
            front_end.thread_end();
            return 0;
        case WM_GUI_CABLE_LOST:
            front_end.cable_lost();
            return 0;
        case WM_GUI_MESSAGE_BOX: {
            // Posted: the text is the owner's to free.
            auto* text = reinterpret_cast<std::string*>(w);
            // Frees the text on leaving the case, after message_box has used it; for a watcher it
            // holds null, so the text survives for the owner.
            const std::unique_ptr<std::string> owned(owner ? text : nullptr);
            if (text) front_end.message_box(*text);
            return 0;
        }
        case WM_GUI_VERSIONS_READ: {
            // Posted: the copy is the owner's to free.
            auto* versions = reinterpret_cast<VersionsRead*>(w);
            const std::unique_ptr<VersionsRead> owned(owner ? versions : nullptr);
            if (versions) front_end.versions_read(*versions);
            return 0;
        }
        case WM_GUI_SHOW_LOG:
            front_end.show_log(w != 0);
            return 0;
        case WM_GUI_VERSION_BOX: {
            const auto* text = reinterpret_cast<const std::string*>(w);
            if (text) front_end.version_box(*text);
            // version_box returns nothing, so the result is 1 even for a null text.
            return 1;
        }
        case WM_GUI_PORT_SETUP: {
            const auto* request = reinterpret_cast<const PortSetupRequest*>(w);
            auto* answer = reinterpret_cast<PortSetupAnswer*>(l);
            // Without both structures nothing is asked, and the worker gets the same 0 as for
            // Cancel.
            if (!request || !answer) return 0;
            return front_end.port_setup(*request, *answer);
        }
        default:
            // Distinct from a result of 0, which means the message was handled.
            return std::nullopt;
    }
}

}  // namespace tarvex
