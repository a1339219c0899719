#pragma once
// The worker's window timers by id, with the names their "%s timer set\n" / "%s timer kill\n" log
// lines carry. One table for the whole engine: each phase arms and kills its own through the
// worker's PhaseTimers.
#include <string_view>

namespace tarvex {

inline constexpr int IDT_CONNECT_RESPONSE = 1;
inline constexpr int IDT_SETUP_RESPONSE = 2;
inline constexpr int IDT_WRITE_RESPONSE = 4;
inline constexpr int IDT_FINISH_RESPONSE = 5;
inline constexpr int IDT_BOOT_LOADER_TIMER_TEMP = 9;
inline constexpr int IDT_PORT_SEARCH = 10;
inline constexpr int IDT_WAIT_COM_RESTORE = 11;
// Our own one-shot pause before "AT+UPGRADE" is repeated after an "ERROR". It writes no log
// lines, so it has no name below.
inline constexpr int IDT_UPGRADE_RETRY = 12;
// Our own: the reply to one AT command after the connection's window has closed (the NV and
// system versions, "AT+UPGRADE"), where nothing else would notice a handset gone quiet.
inline constexpr int IDT_AT_RESPONSE = 3;

// "IDT_SETUP_RESPONSE" for 2 and so on; empty for an id without log lines (6, 7, 8, 12).
constexpr std::string_view timer_name(int id) {
    switch (id) {
        case IDT_CONNECT_RESPONSE:
            return "IDT_CONNECT_RESPONSE";
        case IDT_AT_RESPONSE:
            return "IDT_AT_RESPONSE";
        case IDT_SETUP_RESPONSE:
            return "IDT_SETUP_RESPONSE";
        case IDT_WRITE_RESPONSE:
            return "IDT_WRITE_RESPONSE";
        case IDT_FINISH_RESPONSE:
            return "IDT_FINISH_RESPONSE";
        case IDT_BOOT_LOADER_TIMER_TEMP:
            return "IDT_BOOT_LOADER_TIMER_TEMP";
        case IDT_PORT_SEARCH:
            return "IDT_PORT_SEARCH";
        case IDT_WAIT_COM_RESTORE:
            return "IDT_WAIT_COM_RESTORE";
        default:
            return {};
    }
}

}  // namespace tarvex
