#pragma once
// The numbered messages between the dialog, the worker and the serial port, with their parameter
// codes. Posted messages carry numbers only; a pointer travels only in a sent message and is
// valid only until the receiver returns.
#include "core/log_sink.h"
#include "platform/message_loop.h"

namespace tarvex {

using platform::WM_USER;

// WM_COMM_NOTIFY (WM_USER + 1) and its codes belong to the serial port: serial/com_port.h.
inline constexpr platform::UINT WM_USER_UPDATE_CONTROLS =
    WM_USER + 100;  // 1124, modem flow -> dialog, P
inline constexpr platform::UINT WM_USER_WORKER_READY = WM_USER + 2000;  // 3024, P
inline constexpr platform::UINT WM_USER_START_UPGRADE =
    WM_USER + 2001;                                                   // 3025, P, lParam option bits
inline constexpr platform::UINT WM_USER_END = WM_USER + 2002;         // 3026, P, lParam 149
inline constexpr platform::UINT WM_USER_PROG_SETUP = WM_USER + 2003;  // 3027, P, count, part code
inline constexpr platform::UINT WM_USER_PROG_PROC = WM_USER + 2004;   // 3028, P, 0, position
inline constexpr platform::UINT WM_USER_BTN_CTRL = WM_USER + 2005;    // 3029, P, enable, string
inline constexpr platform::UINT WM_USER_STATIC_LOG_CTRL = WM_USER + 2006;  // 3030, P, 0, string
inline constexpr platform::UINT WM_USER_LOG_INFO = WM_USER + 2007;         // 3031, S, text*, colour
inline constexpr platform::UINT WM_USER_LOG_TX = WM_USER + 2008;           // 3032, S, text*, colour
inline constexpr platform::UINT WM_USER_LOG_RX = WM_USER + 2009;           // 3033, S, text*, colour
inline constexpr platform::UINT WM_USER_LOG_CTRL = WM_USER + 2010;         // 3034, P, 0, 8001/8002
inline constexpr platform::UINT WM_USER_DEV_MODE = WM_USER + 2011;         // 3035, P, 0, 7001/7002
inline constexpr platform::UINT WM_USER_THREAD_END = WM_USER + 2012;       // 3036, P
inline constexpr platform::UINT WM_USER_PORT_SETUP = WM_USER + 2013;       // 3037, P
inline constexpr platform::UINT WM_USER_PORT_SELECTED = WM_USER + 2014;    // 3038, S, name*, baud*
inline constexpr platform::UINT WM_USER_DEVICE_CHECK = WM_USER + 2018;     // 3042, P
inline constexpr platform::UINT WM_USER_DEVICE_COUNT = WM_USER + 2020;     // 3044, S, count -> 1/0
inline constexpr platform::UINT WM_USER_ASK_YESNO = WM_USER + 2021;  // 3045, S, 0, string -> 6/7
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
