#pragma once
// Every message number of our own, in one table. Each window's messages lie in a range of their
// own, so a number picked for one window can never be taken for another's: the check at the end
// of this file fails the build when two numbers are equal, a number leaves its range, or two
// ranges overlap. A new message takes the next free number of its range and a row in the table.
//
// The numbers shared with the system (WM_COMM_NOTIFY, WM_USER_*) keep their values; the parameter
// codes of each live beside their users (core/messages.h, serial/com_port.h).
#include <cstddef>

#include "platform/message_loop.h"

namespace tarvex {

using platform::WM_USER;

struct MessageRange {
    platform::UINT first;
    platform::UINT last;
    const char* who;
};

// The ranges, from WM_USER up.
inline constexpr MessageRange kSerialMessages{WM_USER + 1, WM_USER + 99, "serial port -> worker"};
inline constexpr MessageRange kModemFlowMessages{WM_USER + 100, WM_USER + 199,
                                                 "modem flow -> dialog"};
inline constexpr MessageRange kWorkerMessages{WM_USER + 2000, WM_USER + 2099, "dialog <-> worker"};
inline constexpr MessageRange kModemThreadMessages{WM_USER + 2100, WM_USER + 2199,
                                                   "modem thread -> desktop dialog, worker"};
inline constexpr MessageRange kFrontEndMessages{WM_USER + 3000, WM_USER + 3099,
                                                "front ends' own windows"};
inline constexpr MessageRange kWorkerOwnMessages{WM_USER + 3100, WM_USER + 3199,
                                                 "worker -> itself"};
inline constexpr MessageRange kWorkerWindowsMessages{WM_USER + 3200, WM_USER + 3299,
                                                     "worker -> desktop windows shown for it"};
inline constexpr MessageRange kTestMessages{WM_USER + 3900, WM_USER + 3999, "tests' own windows"};

// P: posted, S: sent (the sender waits).
// --- serial port -> worker -------------------------------------------------------------------
inline constexpr platform::UINT WM_COMM_NOTIFY =
    WM_USER + 1;  // 1025, P, code (serial/com_port.h), value
// --- modem flow -> dialog --------------------------------------------------------------------
inline constexpr platform::UINT WM_USER_UPDATE_CONTROLS = WM_USER + 100;  // 1124, P
// --- dialog <-> worker (the system's own numbers) --------------------------------------------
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
// --- modem thread -> desktop dialog (app/modem_session.h), worker (engine/log_inbox.h) ----
// WM_USER_MODEM_CALL: P, 0, call number (the calls queued up to it); S, ModemCall*, call number
// -> 1/0 (the calls queued before it, then it).
inline constexpr platform::UINT WM_USER_MODEM_CALL = WM_USER + 2101;  // P or S, see above
inline constexpr platform::UINT WM_USER_MODEM_DONE = WM_USER + 2102;  // P, job, result
inline constexpr platform::UINT WM_USER_LOG_QUEUED = WM_USER + 2103;  // P, lines in the inbox
// --- front ends' own windows -----------------------------------------------------------------
inline constexpr platform::UINT WM_APP_CALL =
    WM_USER + 3000;  // S, a call run on the upgrade thread
inline constexpr platform::UINT WM_APP_QUIT = WM_USER + 3001;       // P, the terminal's loop ends
inline constexpr platform::UINT WM_APP_RUN_OVER = WM_USER + 3002;   // P, a terminal run is over
inline constexpr platform::UINT WM_APP_START = WM_USER + 3003;      // P, the next handset's upgrade
inline constexpr platform::UINT WM_APP_INTERRUPT = WM_USER + 3004;  // P, Ctrl-C arrived
inline constexpr platform::UINT WM_APP_AFTER_DEVICE_COUNT =
    WM_USER + 3005;  // P, the desktop dialog: what a device count leads to, after its send
// --- worker -> itself ------------------------------------------------------------------------
inline constexpr platform::UINT WM_WORKER_PORT_SETUP_CLOSED =
    WM_USER + 3101;  // P, Port Setup cancelled
// --- worker -> desktop windows shown for it (app/gui/worker_windows.cpp) ---------------------
inline constexpr platform::UINT WM_GUI_SHOW_LOG = WM_USER + 3200;     // P, wParam 1 = show
inline constexpr platform::UINT WM_GUI_CABLE_LOST = WM_USER + 3201;   // P
inline constexpr platform::UINT WM_GUI_MESSAGE_BOX = WM_USER + 3202;  // P, text queued
inline constexpr platform::UINT WM_GUI_PORT_SETUP = WM_USER + 3203;   // S, request*, answer*
inline constexpr platform::UINT WM_GUI_VERSION_BOX = WM_USER + 3204;  // S, text*
inline constexpr platform::UINT WM_GUI_VERSIONS_READ =
    WM_USER + 3205;  // P, the handset's versions queued
// --- tests' own windows ----------------------------------------------------------------------
inline constexpr platform::UINT WM_TEST_WRAP_UP = WM_USER + 3900;  // P, tests/e2e: a run is to end

struct MessageNumber {
    platform::UINT number;
    const MessageRange* range;
};

inline constexpr MessageRange kMessageRanges[] = {
    kSerialMessages,   kModemFlowMessages, kWorkerMessages,        kModemThreadMessages,
    kFrontEndMessages, kWorkerOwnMessages, kWorkerWindowsMessages, kTestMessages,
};

inline constexpr MessageNumber kMessageNumbers[] = {
    {WM_COMM_NOTIFY, &kSerialMessages},
    {WM_USER_UPDATE_CONTROLS, &kModemFlowMessages},
    {WM_USER_WORKER_READY, &kWorkerMessages},
    {WM_USER_START_UPGRADE, &kWorkerMessages},
    {WM_USER_END, &kWorkerMessages},
    {WM_USER_PROG_SETUP, &kWorkerMessages},
    {WM_USER_PROG_PROC, &kWorkerMessages},
    {WM_USER_BTN_CTRL, &kWorkerMessages},
    {WM_USER_STATIC_LOG_CTRL, &kWorkerMessages},
    {WM_USER_LOG_INFO, &kWorkerMessages},
    {WM_USER_LOG_TX, &kWorkerMessages},
    {WM_USER_LOG_RX, &kWorkerMessages},
    {WM_USER_LOG_CTRL, &kWorkerMessages},
    {WM_USER_DEV_MODE, &kWorkerMessages},
    {WM_USER_THREAD_END, &kWorkerMessages},
    {WM_USER_PORT_SETUP, &kWorkerMessages},
    {WM_USER_PORT_SELECTED, &kWorkerMessages},
    {WM_USER_DEVICE_CHECK, &kWorkerMessages},
    {WM_USER_DEVICE_COUNT, &kWorkerMessages},
    {WM_USER_ASK_YESNO, &kWorkerMessages},
    {WM_USER_MODEM_CALL, &kModemThreadMessages},
    {WM_USER_MODEM_DONE, &kModemThreadMessages},
    {WM_USER_LOG_QUEUED, &kModemThreadMessages},
    {WM_APP_CALL, &kFrontEndMessages},
    {WM_APP_QUIT, &kFrontEndMessages},
    {WM_APP_RUN_OVER, &kFrontEndMessages},
    {WM_APP_START, &kFrontEndMessages},
    {WM_APP_INTERRUPT, &kFrontEndMessages},
    {WM_APP_AFTER_DEVICE_COUNT, &kFrontEndMessages},
    {WM_WORKER_PORT_SETUP_CLOSED, &kWorkerOwnMessages},
    {WM_GUI_SHOW_LOG, &kWorkerWindowsMessages},
    {WM_GUI_CABLE_LOST, &kWorkerWindowsMessages},
    {WM_GUI_MESSAGE_BOX, &kWorkerWindowsMessages},
    {WM_GUI_PORT_SETUP, &kWorkerWindowsMessages},
    {WM_GUI_VERSION_BOX, &kWorkerWindowsMessages},
    {WM_GUI_VERSIONS_READ, &kWorkerWindowsMessages},
    {WM_TEST_WRAP_UP, &kTestMessages},
};

namespace message_check {
consteval bool ranges_apart() {
    for (std::size_t i = 0; i < std::size(kMessageRanges); ++i) {
        const auto& a = kMessageRanges[i];
        if (a.first > a.last || a.first < WM_USER) return false;
        for (std::size_t j = i + 1; j < std::size(kMessageRanges); ++j) {
            const auto& b = kMessageRanges[j];
            if (a.first <= b.last && b.first <= a.last) return false;
        }
    }
    return true;
}
consteval bool numbers_in_their_ranges() {
    for (const auto& m : kMessageNumbers)
        if (m.number < m.range->first || m.number > m.range->last) return false;
    return true;
}
consteval bool numbers_distinct() {
    for (std::size_t i = 0; i < std::size(kMessageNumbers); ++i)
        for (std::size_t j = i + 1; j < std::size(kMessageNumbers); ++j)
            if (kMessageNumbers[i].number == kMessageNumbers[j].number) return false;
    return true;
}
// The system's own messages (WM_TIMER, WM_CLOSE) lie below WM_USER, outside every range.
consteval bool system_messages_outside() {
    for (const auto& r : kMessageRanges)
        for (const platform::UINT system : {platform::WM_TIMER, platform::WM_CLOSE})
            if (system >= r.first && system <= r.last) return false;
    return true;
}
}  // namespace message_check

static_assert(message_check::ranges_apart(), "two message ranges overlap");
static_assert(message_check::numbers_in_their_ranges(), "a message number left its range");
static_assert(message_check::numbers_distinct(), "two messages share a number");
static_assert(message_check::system_messages_outside(), "a range holds a system message");

}  // namespace tarvex
