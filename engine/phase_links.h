#pragma once
// What the worker hands each of its phase objects besides the port and the log: its window timers,
// the dialog, the port and rate the run talks to, and what the AT dialogue tells the run. The
// phases are the port search and connection, the AT dialogue, the restart into the upgrader and
// the segment transfer; each is handed these by reference and never reaches the worker itself.
#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex {

// The worker's window timers by id (engine/timer_ids.h). Re-arming replaces; a kill also drops
// an expiry already queued. Expiries come back through the worker to the phase that owns the id.
class PhaseTimers {
  public:
    virtual ~PhaseTimers() = default;
    virtual void SetTimer(int id, int period_ms) = 0;
    virtual void KillTimer(int id) = 0;
};

// The dialog as a phase sees it: notifications are posted and the phase goes on; a question is
// sent and its answer awaited.
class DialogLink {
  public:
    virtual ~DialogLink() = default;
    virtual void notify(unsigned msg, std::uintptr_t w, std::intptr_t l) = 0;
    virtual std::intptr_t ask(unsigned msg, std::uintptr_t w, std::intptr_t l) = 0;
};

// How a run's end reaches the dialog (the worker's Disconnect): its controls given back with the
// string a box shows (0: none), or left as they are, where a device check found no handset and
// the dialog may still find one on a modem port. The log line names the latter -1.
class RunEnding {
  public:
    static constexpr RunEnding controls_back(int string_number = 0) {
        return RunEnding(string_number, true);
    }
    static constexpr RunEnding controls_left() { return RunEnding(0, false); }

    constexpr int string_number() const { return string_number_; }
    constexpr bool gives_controls_back() const { return controls_back_; }
    // "Disconnect() : WM_USER_BTN_CTRL BTN_ENABLE occur[%d]".
    constexpr int logged_number() const { return controls_back_ ? string_number_ : -1; }
    constexpr bool operator==(const RunEnding&) const = default;

  private:
    constexpr RunEnding(int string_number, bool controls_back)
        : string_number_(string_number), controls_back_(controls_back) {}
    int string_number_;
    bool controls_back_;
};

// The port a run talks to and its rate (m_strCurPort, m_nCurBaud), and whether the user chose the
// port by hand (m_bPortSelected). The search sets them; the restart moves the rate to 460800.
struct LinkTarget {
    std::string m_strCurPort;
    int m_nCurBaud = 0;
    std::uint8_t m_bPortSelected = 0;

    // The port name as logged: without a leading "\\.\".
    std::string logged_name() const {
        std::string_view name = m_strCurPort;
        if (name.starts_with("\\\\.\\")) name.remove_prefix(4);
        return std::string(name);
    }
};

// The connection's window (IDT_CONNECT_RESPONSE) is PortConnection's timer. The phases after it
// learn when the handset has answered enough to close it, and hand that over through this link
// rather than kill another phase's timer.
class ConnectionWindow {
  public:
    virtual ~ConnectionWindow() = default;
    virtual void close_connection_window() = 0;
};

// What the AT dialogue tells the run besides the dialog. During the port search the dialogue's
// first three states probe a candidate, and only the search knows which candidate that is and
// when its attempt ends; in both modes the port that answered the greeting is remembered for the
// next start.
class AtDialogueLink : public ConnectionWindow {
  public:
    // The port is a candidate under probe, not the one handset the search found.
    virtual bool probing() const = 0;
    // While probing: the hardware version named a handset (model "D") at the current rate.
    virtual void handset_answered() = 0;
    // While probing: the "OK" after the hardware version; this candidate has said all it needs to.
    virtual void probe_answered() = 0;
    // "OK" to the greeting: the port and rate go into the "COMPORT" profile.
    virtual void port_answered() = 0;
};

}  // namespace tarvex
