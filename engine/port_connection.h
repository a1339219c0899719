#pragma once
// PortConnection: the search for the one handset among the candidate ports, and the connection
// to it. The search probes every candidate at 115200 and at 460800, three rounds each, and counts
// the candidates that answered as a handset; the connection opens the one found (or the port the
// user chose) until the AT dialogue has the versions, at most ten times.
//
//   search:      open (TRY COM5) -> greeting, 500 ms under IDT_PORT_SEARCH -> close
//                -> 400 ms under IDT_WAIT_COM_RESTORE -> the next candidate or rate
//   connection:  open -> greeting, 1000 ms under IDT_CONNECT_RESPONSE -> close
//                -> 400 ms under IDT_WAIT_COM_RESTORE -> open again
//
// The worker makes one per search (start()) or per connection to a port already known
// (connect()), and hands it the results of the opens while its run is active, the expiries of
// IDT_CONNECT_RESPONSE, IDT_PORT_SEARCH and IDT_WAIT_COM_RESTORE, and what the AT dialogue says
// about a probed candidate. The greeting itself is the AT dialogue's: on a successful open the
// worker starts one and then calls on_port_opened(), which arms the window.
//
// It ends at most once, through the end callback as the last thing it does: with the search's
// count of handsets when that is not one (the worker disconnects and tells the dialog the
// count), with the one handset a device check found (the worker asks the dialog whether to go
// on), or failed after ten connection attempts. An upgrade's search that found one handset goes
// straight on to connect to it. The worker may destroy it inside the callback.
#include <functional>
#include <string>
#include <vector>

#include "core/log_sink.h"
#include "engine/phase_io.h"
#include "engine/phase_links.h"
#include "serial/com_port.h"
#include "serial/port_search.h"

namespace tarvex {

struct ConnectionEnd {
    enum class Outcome {
        kCounted,      // the search ended without exactly one handset
        kNoneChecked,  // a device check found no handset: the dialog's controls stay as they
                       // are, as it may still find one on a modem port
        kOneChecked,   // a device check found exactly one handset; the port is closed
        kFailed,       // ten connection attempts without the versions
    };
    Outcome outcome = Outcome::kFailed;
    int handsets = 0;  // kCounted, kNoneChecked: the count for the dialog (k)
    int message = 0;   // kFailed: the string number the dialog shows
};

class PortConnection : private PhaseIo {
  public:
    // Probe rounds per candidate: three at 115200 and three at 460800, alternating.
    static constexpr int kProbeAttemptsPerPort = 6;
    static constexpr int kPortSearchMs = 500;
    static constexpr int kWaitComRestoreMs = 400;
    static constexpr int kConnectResponseMs = 1000;
    static constexpr int kMaxConnectAttempts = 10;

    // candidates: the search's list (m_portInfoList), marked here as handsets answer; its size
    // now is m_comport_count, the count the dialog was told. upgrade: the upgrade's search (it
    // connects to the one handset found), else a device check's.
    PortConnection(ComPort& port, PhaseTimers& timers, LogSink& log, DialogLink& dialog,
                   LinkTarget& target, std::vector<port_info_s>& candidates, bool upgrade,
                   std::function<void(ConnectionEnd)> on_end);
    PortConnection(const PortConnection&) = delete;
    PortConnection& operator=(const PortConnection&) = delete;

    // The search from its first attempt.
    void start();
    // The connection to m_strCurPort, the search being over or skipped (a port chosen by hand).
    void connect();

    // The open made by this phase succeeded (the greeting is already written) or failed.
    void on_port_opened();
    void on_port_open_failed();
    // Expiry of IDT_CONNECT_RESPONSE, IDT_PORT_SEARCH or IDT_WAIT_COM_RESTORE.
    void on_timer(int id);

    // From the AT dialogue while probing: the candidate named a handset at the current rate; the
    // candidate has answered all it needs to.
    void handset_answered();
    void probe_answered();
    // A later phase has heard enough from the handset: the connection's window closes.
    void close_window();

    bool search_complete() const { return m_bSearchComplete; }
    int reconnect_count() const { return m_nReconnectCount; }
    int attempt() const { return m_nCurConnectRetry; }

  private:
    void com_port_test();
    void evaluate_search();
    void connect_handset();
    void count_attempt(const char* what);
    void close_port_logged();
    void finish(ConnectionEnd end);

    DialogLink& dialog_;
    LinkTarget& target_;
    std::vector<port_info_s>& candidates_;
    const bool upgrade_;
    std::function<void(ConnectionEnd)> on_end_;

    int m_nCurConnectRetry = 0;
    int m_comport_count = 0;
    bool m_bSearchComplete = false;
    int m_nReconnectCount = 0;
};

}  // namespace tarvex
