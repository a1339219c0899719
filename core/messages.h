#pragma once
// The parameter codes of the numbered messages between the dialog, the worker and the serial
// port (the numbers themselves: core/message_numbers.h). Posted messages carry numbers only; a
// pointer travels only in a sent message and is valid only until the receiver returns.
#include "core/log_sink.h"
#include "core/message_numbers.h"
#include "platform/message_loop.h"

namespace tarvex {

using platform::WM_USER;

using platform::WM_CLOSE;
using platform::WM_TIMER;

// WM_USER_START_UPGRADE option bits (lParam).
inline constexpr int START_DOWNGRADE = 1;    // "Downgrade enable": forced MMI upgrade
inline constexpr int START_FORCE_STACK = 2;  // never set by the dialog
inline constexpr int START_FORCE_BOOT = 4;   // "Forced Bootloader upgrade enable"

// WM_USER_BTN_CTRL wParam.
inline constexpr int BTN_DISABLE = 0;
inline constexpr int BTN_ENABLE = 1;

// WM_USER_PROG_SETUP part codes (lParam).
inline constexpr int CHECK_COM_PORT_PART = 101;
inline constexpr int UPGRADE_PART = 102;

// WM_USER_LOG_CTRL (lParam).
inline constexpr int LOG_WND_TOGGLE = 8001;
inline constexpr int DUMP_TOGGLE = 8002;

// WM_USER_DEV_MODE (lParam).
inline constexpr int DEV_MODE_OFF = 7001;
inline constexpr int DEV_MODE_ON = 7002;

// The message that carries a log line of this kind to the worker's window; 0 for no kind.
constexpr platform::UINT log_message_for(int kind) {
    switch (kind) {
        case LOG_KIND_TX:
            return WM_USER_LOG_TX;
        case LOG_KIND_RX:
            return WM_USER_LOG_RX;
        case LOG_KIND_INFO:
            return WM_USER_LOG_INFO;
        default:
            return 0;
    }
}

// WM_USER_ASK_YESNO results.
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

}  // namespace tarvex
