#pragma once
// The worker's notifications to a front end, typed. The worker still posts and sends its numbered
// messages (their numbers, order and post/send kind are the system's and are logged by name);
// decode_notification turns each into one call of FrontEnd, so no front end reads a message
// number or casts a parameter itself. The modem path reports through ModemReport the same way.
//
// Every call comes on the front end's own thread, in the order the worker sent or posted.
// device_count, ask_yes_no, version_box and port_setup answer a sent message: the worker waits for
// their result. A window that asks its user returns at once and gives the answer later through
// platform::reply_later(); what it returns then is not used.
#include <cstdint>
#include <optional>
#include <string>

#include "engine/upgrade_worker.h"
#include "platform/message_loop.h"

namespace tarvex {

class FrontEnd {
  public:
    virtual ~FrontEnd() = default;
    // WM_USER_WORKER_READY: the worker exists and takes requests.
    virtual void worker_ready() = 0;
    // WM_USER_STATIC_LOG_CTRL: the status line shows this string.
    virtual void status(int string_number) = 0;
    // WM_USER_PROG_SETUP: a progress of `count` steps for the part (CHECK_COM_PORT_PART,
    // UPGRADE_PART).
    virtual void progress_setup(int count, int part) = 0;
    // WM_USER_PROG_PROC: the progress stands at `position`.
    virtual void progress_step(std::int64_t position) = 0;
    // WM_USER_BTN_CTRL: the controls enabled or disabled, with the string to show (0: none).
    virtual void controls(bool enable, int string_number) = 0;
    // WM_USER_END: the upgrade has completed (the completion's string).
    virtual void end(int string_number) = 0;
    // WM_USER_DEVICE_COUNT, sent: how many handsets the check found. The result goes back to the
    // worker (1: go on with the one found).
    virtual platform::LRESULT device_count(int count) = 0;
    // WM_USER_ASK_YESNO, sent: the question's string; true for yes.
    virtual bool ask_yes_no(int string_number) = 0;
    // WM_USER_PORT_SELECTED, sent: the port and rate a run talks to.
    virtual void port_selected(const std::string& port, int baud) = 0;
    // WM_USER_UPDATE_CONTROLS: the modem path changed the dialog's fields.
    virtual void update_controls() = 0;
    // WM_USER_THREAD_END: the upgrade thread has finished with the worker.
    virtual void thread_end() = 0;

    // The windows the worker asks for (CUpgradeProc puts them on the front end's loop, in their
    // place among the notifications above). A front end without them leaves them out.
    // WM_GUI_CABLE_LOST: "Cable connection lost!"; several may be open at once.
    virtual void cable_lost() {}
    // WM_GUI_MESSAGE_BOX: a plain box with one OK ("SendMessage fail", a refused digest).
    virtual void message_box(const std::string& /*text*/) {}
    // WM_GUI_SHOW_LOG: the log window shown or hidden, as the worker decided at WM_USER_LOG_CTRL.
    virtual void show_log(bool /*shown*/) {}
    // WM_GUI_VERSION_BOX, sent: development mode's version box after a load. The worker waits
    // until it is answered (the front end may answer later: platform::reply_later).
    virtual void version_box(const std::string& /*text*/) {}
    // WM_GUI_PORT_SETUP, sent: Port Setup. The worker waits for 1 with `answer` filled (OK), or 0
    // (Cancel); both live in the worker's frame until then, so a later reply may fill `answer`.
    virtual platform::LRESULT port_setup(const PortSetupRequest& /*request*/,
                                         PortSetupAnswer& /*answer*/) {
        return 0;
    }
    // WM_GUI_VERSIONS_READ: the handset's versions and the package's, as the compatibility
    // decision is about to weigh them (a bench's summary line, a run's record).
    virtual void versions_read(const VersionsRead& /*versions*/) {}
};

// Calls the front end for a worker notification and gives the message's result; nothing for a
// message that is not one (the front end's own, timers, WM_CLOSE), which the caller handles.
// owner: this call frees what a posted notification carries (a box's text, the versions' copy);
// a watcher that sees the message before the front end that owns it (--record) passes false.
std::optional<platform::LRESULT> decode_notification(FrontEnd& front_end, platform::UINT msg,
                                                     platform::WPARAM w, platform::LPARAM l,
                                                     bool owner = true);

}  // namespace tarvex
