// Ctrl-C, Ctrl-Break and the console's close on Windows, through SetConsoleCtrlHandler. The
// handler runs on a thread the system starts for it; it only sets an event that the watching
// thread takes, so the program ends through its own close path as on Linux.
#include <windows.h>

#include <atomic>

#include "platform/signals.h"

namespace platform {
namespace {

HANDLE interrupt_event() {
    static HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    return event;
}

std::atomic<bool> g_closing{false};

BOOL WINAPI on_console_event(DWORD type) {
    switch (type) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            SetEvent(interrupt_event());
            return TRUE;
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            // The system ends the process once this returns (at the latest after 5 s): the
            // time until then is the program's to stop the run and close the port.
            g_closing = true;
            SetEvent(interrupt_event());
            Sleep(4000);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void ignore_broken_pipe() {}

void block_interrupt() {
    static const bool installed = [] {
        interrupt_event();
        return SetConsoleCtrlHandler(on_console_event, TRUE) != 0;
    }();
    (void)installed;
}

bool take_interrupt(std::chrono::milliseconds within) {
    HANDLE event = interrupt_event();
    if (!event) return false;
    return WaitForSingleObject(event, static_cast<DWORD>(within.count())) == WAIT_OBJECT_0;
}

// The desktop program's end signals are POSIX signals on a socket its loop watches; on Windows
// a window ends through its close message, so there is nothing to start.
bool EndSignals::start() {
    return false;
}

EndSignal EndSignals::take() {
    return EndSignal::none;
}

EndSignals::~EndSignals() = default;

}  // namespace platform
