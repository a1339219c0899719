/*
 * Passes commands, timer changes and port opens on to the objects given at construction; a command
 * is logged after its write call, a timer change before its timer call.
 */
#include "engine/phase_io.h"

#include <string>

#include "engine/timer_ids.h"

namespace tarvex {

void PhaseIo::write_command(std::string_view bytes, std::string_view echo) {
    port_.WritePort(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                    static_cast<int>(bytes.size()));
    // The log gets echo, not bytes, so the caller decides how a sent command reads there.
    log_.WriteLog(echo, colour::kTx, LOG_KIND_TX);
}

void PhaseIo::set_timer_logged(int id, int ms) {
    log(std::string(timer_name(id)) + " timer set\n", colour::kTimer);
    timers_.SetTimer(id, ms);
}

void PhaseIo::kill_timer_logged(int id) {
    log(std::string(timer_name(id)) + " timer kill\n", colour::kTimer);
    timers_.KillTimer(id);
}

void PhaseIo::open_target(const LinkTarget& target) {
    (void)port_.OpenPort(target.m_strCurPort, target.m_nCurBaud, 8, "NONE", 1);
}

void PhaseIo::log(std::string_view text, std::uint32_t colour) {
    log_.WriteLog(text, colour, LOG_KIND_INFO);
}

}  // namespace tarvex
