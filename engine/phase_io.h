#pragma once
// What every phase does with its port, timers and log in the same way, so that the log reads the
// same whichever phase wrote it: a command goes out with its echo as a sent line, and a timer is
// armed or killed with a line that names it.
#include <cstdint>
#include <string_view>

#include "core/log_sink.h"
#include "engine/phase_links.h"
#include "serial/com_port.h"

namespace tarvex {

// The handset's AT port: it greets at 115200 and its upgrader talks at 460800 only, always 8 data
// bits, no parity, one stop bit.
inline constexpr int kGreetingRate = 115200;
inline constexpr int kUpgraderRate = 460800;

// The reply to one AT command after the connection's window has closed (IDT_AT_RESPONSE): a
// working handset answers within milliseconds, and its upgrader answers "AT+UPGRADE" at once; ten
// seconds of silence is beyond any handset that still answers, yet short enough not to hold a
// bench.
inline constexpr int kAtResponseMs = 10000;

class PhaseIo {
  protected:
    PhaseIo(ComPort& port, PhaseTimers& timers, LogSink& log)
        : port_(port), timers_(timers), log_(log) {}

    // The port queues the write without copying: the bytes must outlive it (callers pass constants
    // or a buffer the worker keeps).
    void write_command(std::string_view bytes, std::string_view echo);
    void set_timer_logged(int id, int ms);
    void kill_timer_logged(int id);
    void log(std::string_view text, std::uint32_t colour = colour::kBlack);
    // Opens the target's port at its rate, with the handset's line; the result comes as an event.
    void open_target(const LinkTarget& target);

    ComPort& port_;
    PhaseTimers& timers_;
    LogSink& log_;
};

}  // namespace tarvex
