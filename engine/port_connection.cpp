#include "engine/port_connection.h"

#include <string>
#include <utility>

#include "core/messages.h"
#include "core/string_ids.h"
#include "core/system_texts.h"
#include "engine/timer_ids.h"

namespace tarvex {

PortConnection::PortConnection(ComPort& port, PhaseTimers& timers, LogSink& log, DialogLink& dialog,
                               LinkTarget& target, std::vector<port_info_s>& candidates,
                               bool upgrade, std::function<void(ConnectionEnd)> on_end)
    : PhaseIo(port, timers, log),
      dialog_(dialog),
      target_(target),
      candidates_(candidates),
      upgrade_(upgrade),
      on_end_(std::move(on_end)),
      m_comport_count(static_cast<int>(candidates.size())) {}

void PortConnection::start() {
    m_bSearchComplete = false;
    m_nCurConnectRetry = 0;
    com_port_test();
}

void PortConnection::connect() {
    m_bSearchComplete = true;
    connect_handset();
}

// One step of the search (n = m_nCurConnectRetry, c = m_comport_count): attempt n probes
// candidate n mod c, at 115200 in even rounds (n / c) and 460800 in odd ones, so with A and B:
// A B at 115200, A B at 460800, ... six rounds. After 6 c attempts the search is evaluated.
void PortConnection::com_port_test() {
    if (upgrade_) {
        log("WM_USER_STATIC_LOG_CTRL IDS_INIT_IN_PROGRESS occur\n");
        dialog_.notify(WM_USER_STATIC_LOG_CTRL, 0, IDS_INIT_IN_PROGRESS_SEARCH);
    }
    const int n = m_nCurConnectRetry;
    const int c = m_comport_count;
    log("com_port_test() - WM_USER_PROG_PROC occur[" + std::to_string(n) + "]\n");
    dialog_.notify(WM_USER_PROG_PROC, 0, n);

    // The candidate list must still be the one counted; a search that lost it ends here rather
    // than probe a port that is not in it.
    if (n >= kProbeAttemptsPerPort * c || static_cast<std::size_t>(c) != candidates_.size()) {
        evaluate_search();
        return;
    }
    const bool low = (n / c) % 2 == 0;
    target_.m_nCurBaud = low ? kGreetingRate : kUpgraderRate;
    log(std::to_string(target_.m_nCurBaud) + " = m_nCurConnectRetry:[" + std::to_string(n) +
        "] m_comport_count:[" + std::to_string(c) + "] \n");
    target_.m_strCurPort = candidates_[static_cast<std::size_t>(n % c)].port_name;
    log("TRY " + target_.m_strCurPort + "\n");
    open_target(target_);
}

void PortConnection::evaluate_search() {
    kill_timer_logged(IDT_WAIT_COM_RESTORE);
    kill_timer_logged(IDT_PORT_SEARCH);
    log("port search complete\n");
    m_bSearchComplete = true;

    int k = 0;
    for (const auto& info : candidates_) {
        if (info.found != 1) continue;
        ++k;
        target_.m_nCurBaud = info.baud_rate;
        target_.m_strCurPort = info.port_name;
    }

    if (k == 1) {
        if (port_.IsOpen()) close_port_logged();
        if (!upgrade_) {
            finish({.outcome = ConnectionEnd::Outcome::kOneChecked, .handsets = 1});
            return;
        }
        connect_handset();
        return;
    }
    log("qorbit_count = [" + std::to_string(k) + "]\n");
    finish({.outcome = k == 0 && !upgrade_ ? ConnectionEnd::Outcome::kNoneChecked
                                           : ConnectionEnd::Outcome::kCounted,
            .handsets = k});
}

void PortConnection::close_window() {
    kill_timer_logged(IDT_CONNECT_RESPONSE);
}

void PortConnection::connect_handset() {
    if (m_nReconnectCount >= kMaxConnectAttempts) {
        kill_timer_logged(IDT_CONNECT_RESPONSE);
        log(system_text::kAtRetransmitOverflow);
        log("Upgrade procedure fail..\n");
        m_nReconnectCount = 0;
        finish({.outcome = ConnectionEnd::Outcome::kFailed, .message = IDS_CONNECTION_FAILED});
        return;
    }
    // A port chosen by hand has no known rate: alternate the two the handset may use.
    if (target_.m_bPortSelected)
        target_.m_nCurBaud = m_nReconnectCount % 2 == 0 ? kGreetingRate : kUpgraderRate;
    open_target(target_);
}

void PortConnection::on_port_opened() {
    if (m_bSearchComplete)
        set_timer_logged(IDT_CONNECT_RESPONSE, kConnectResponseMs);
    else
        set_timer_logged(IDT_PORT_SEARCH, kPortSearchMs);
}

void PortConnection::on_port_open_failed() {
    if (!m_bSearchComplete) {
        count_attempt("WM_PORT_OPEN_CONTROL - WM_USER_PROG_PROC 1 occur");
        close_port_logged();
        set_timer_logged(IDT_WAIT_COM_RESTORE, kWaitComRestoreMs);
    } else {
        close_port_logged();
        set_timer_logged(IDT_CONNECT_RESPONSE, kConnectResponseMs);
    }
}

void PortConnection::on_timer(int id) {
    switch (id) {
        case IDT_CONNECT_RESPONSE:
            kill_timer_logged(id);
            if (port_.IsOpen()) close_port_logged();
            set_timer_logged(IDT_WAIT_COM_RESTORE, kWaitComRestoreMs);
            return;
        case IDT_PORT_SEARCH:
            // No complete answer within the window; a candidate already marked keeps its mark.
            kill_timer_logged(id);
            port_.CancelWrite();
            log("IDT_PORT_SEARCH timer expire\n");
            count_attempt("IDT_PORT_SEARCH - WM_USER_PROG_PROC occur");
            if (port_.IsOpen()) close_port_logged();
            set_timer_logged(IDT_WAIT_COM_RESTORE, kWaitComRestoreMs);
            return;
        case IDT_WAIT_COM_RESTORE:
            kill_timer_logged(id);
            if (m_bSearchComplete) {
                ++m_nReconnectCount;
                connect_handset();
            } else {
                com_port_test();
            }
            return;
        default:
            return;
    }
}

void PortConnection::handset_answered() {
    if (m_bSearchComplete || m_comport_count <= 0) return;
    const auto index = static_cast<std::size_t>(m_nCurConnectRetry % m_comport_count);
    if (index >= candidates_.size()) return;
    candidates_[index].found = 1;
    candidates_[index].baud_rate = target_.m_nCurBaud;
}

// The hardware version's "OK" during the search: this port has answered all it needs to.
void PortConnection::probe_answered() {
    kill_timer_logged(IDT_PORT_SEARCH);
    count_attempt("AT_PARSING__HWVER_OK - WM_USER_PROG_PROC 2 occur");
    close_port_logged();
    set_timer_logged(IDT_WAIT_COM_RESTORE, kWaitComRestoreMs);
}

// One attempt of the search is over: the dialog's progress gets the count before it, the log
// the count after.
void PortConnection::count_attempt(const char* what) {
    dialog_.notify(WM_USER_PROG_PROC, 0, m_nCurConnectRetry);
    ++m_nCurConnectRetry;
    log(std::string(what) + "[" + std::to_string(m_nCurConnectRetry) + "]\n");
}

void PortConnection::close_port_logged() {
    if (port_.ClosePort())
        log(target_.logged_name() + " Port Closed\n");
    else
        log("PORT close fail\n");
}

void PortConnection::finish(ConnectionEnd end) {
    // The callback may destroy this object: nothing of it is touched afterwards.
    auto on_end = std::move(on_end_);
    if (on_end) on_end(end);
}

}  // namespace tarvex
