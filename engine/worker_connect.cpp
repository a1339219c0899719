// The port search, the connection to the one handset found, the handset's restart into its
// upgrader, the cable-pulled handling and Disconnect.
#include "core/string_ids.h"
#include "engine/upgrade_worker.h"

namespace tarvex {

namespace {
constexpr int kRateLow = 115200;
constexpr int kRateHigh = 460800;
constexpr int kDataBits = 8;
constexpr int kStopBits = 1;
const std::string kParityNone = "NONE";
}  // namespace

// One step of the search (n = m_nCurConnectRetry, c = m_comport_count): attempt n probes
// candidate n mod c, at 115200 in even rounds (n / c) and 460800 in odd ones, so with A and B:
// A B at 115200, A B at 460800, ... six rounds. After 6 c attempts the search is evaluated.
void CUpgradeWorker::com_port_test(bool upgrade_variant) {
    if (upgrade_variant) {
        Log("WM_USER_STATIC_LOG_CTRL IDS_INIT_IN_PROGRESS occur\n");
        post_dialog(WM_USER_STATIC_LOG_CTRL, 0, IDS_INIT_IN_PROGRESS_SEARCH);
    }
    const int n = m_nCurConnectRetry;
    const int c = m_comport_count;
    Logf(colour::kBlack, "com_port_test() - WM_USER_PROG_PROC occur[%d]\n", n);
    post_dialog(WM_USER_PROG_PROC, 0, n);

    const auto& candidates = m_portSearch.m_portInfoList;
    // The candidate list must still be the one counted; a search that lost it ends here rather
    // than probe a port that is not in it.
    if (n >= kProbeAttemptsPerPort * c || static_cast<std::size_t>(c) != candidates.size()) {
        EvaluatePortSearch(upgrade_variant);
        return;
    }
    const bool low = (n / c) % 2 == 0;
    m_target.m_nCurBaud = low ? kRateLow : kRateHigh;
    Logf(colour::kBlack, "%d = m_nCurConnectRetry:[%d] m_comport_count:[%d] \n",
         m_target.m_nCurBaud, n, c);
    m_target.m_strCurPort = candidates[static_cast<std::size_t>(n % c)].port_name;
    Logf(colour::kBlack, "TRY %s\n", m_target.m_strCurPort.c_str());
    (void)m_com->OpenPort(m_target.m_strCurPort, m_target.m_nCurBaud, kDataBits, kParityNone,
                          kStopBits);
}

void CUpgradeWorker::EvaluatePortSearch(bool upgrade_variant) {
    KillTimerLogged(IDT_WAIT_COM_RESTORE);
    KillTimerLogged(IDT_PORT_SEARCH);
    Log("port search complete\n");
    m_bSearchComplete = true;

    int k = 0;
    for (const auto& info : m_portSearch.m_portInfoList) {
        if (info.found != 1) continue;
        ++k;
        m_target.m_nCurBaud = info.baud_rate;
        m_target.m_strCurPort = info.port_name;
    }

    if (k == 1) {
        if (m_com->IsOpen()) ClosePortLogged();
        if (!upgrade_variant) {
            m_bHandsetFound = true;
            if (send_dialog(WM_USER_DEVICE_COUNT, 1, 0) == 0) return;
            if (m_bDeviceCheck) {
                // The dialog goes on by itself (it may already have asked for the upgrade).
                m_bDeviceCheck = false;
                return;
            }
        }
        ConnectHandset();
        return;
    }
    Logf(colour::kBlack, "qorbit_count = [%d]\n", k);
    Disconnect(k == 0 && !upgrade_variant ? -1 : 0);
    send_dialog(WM_USER_DEVICE_COUNT, static_cast<platform::WPARAM>(k), 0);
}

void CUpgradeWorker::ConnectHandset() {
    if (m_nReconnectCount >= kMaxConnectAttempts) {
        KillTimerLogged(IDT_CONNECT_RESPONSE);
        Log("AT reTranmit Counter overflow\n");
        Log("Upgrade procedure fail..\n");
        m_nReconnectCount = 0;
        Disconnect(IDS_CONNECTION_FAILED);
        return;
    }
    // A port chosen by hand has no known rate: alternate the two the handset may use.
    if (m_target.m_bPortSelected)
        m_target.m_nCurBaud = m_nReconnectCount % 2 == 0 ? kRateLow : kRateHigh;
    (void)m_com->OpenPort(m_target.m_strCurPort, m_target.m_nCurBaud, kDataBits, kParityNone,
                          kStopBits);
}

void CUpgradeWorker::WriteOpeningCommand() {
    if (m_target.m_nCurBaud == kRateLow)
        WriteCommand("AT+CEXT=1\r", "AT+CEXT=1\n");
    else
        WriteCommand("AT\r", "AT\n");
}

void CUpgradeWorker::OnPortOpened() {
    Logf(colour::kBlack, "%s , baud[%d] Port Open Success\n", m_target.logged_name().c_str(),
         m_target.m_nCurBaud);
    if (!RunActive()) {
        // An open that completed after its run ended (Disconnect while it was under way): the
        // port is nobody's now.
        ClosePortLogged();
        return;
    }
    // A reopen after the handset restarted: its upgrader is prompted, not greeted. The restart
    // may be seen before the OK to the download command was read (state 10), so both states
    // count as a restart.
    if (m_bSearchComplete && m_restart && m_restart->awaiting_restart()) {
        m_restart->on_port_opened();
        return;
    }
    if (m_restart) {
        // A reopen once the upgrader was prompted greets the handset again, in the mode the
        // restart had reached.
        m_bDownloadMode = m_restart->download_mode();
        m_restart.reset();
    }
    WriteOpeningCommand();
    SetTimerLogged(m_bSearchComplete ? IDT_CONNECT_RESPONSE : IDT_PORT_SEARCH,
                   m_bSearchComplete ? kConnectResponseMs : kPortSearchMs);
    m_nAtState = AT_WAIT_OK;
}

void CUpgradeWorker::OnPortOpenFailed(int error) {
    Logf(colour::kBlack, "%s , baud[%d] Port Open fail err-code[%d]\n",
         m_target.logged_name().c_str(), m_target.m_nCurBaud, error);
    if (!RunActive()) {
        // As for a late success: a device that opened before its line settings failed is held
        // until someone closes it.
        if (m_com->IsOpen()) ClosePortLogged();
        return;
    }
    if (!m_bSearchComplete) {
        post_dialog(WM_USER_PROG_PROC, 0, m_nCurConnectRetry);
        ++m_nCurConnectRetry;
        Logf(colour::kBlack, "WM_PORT_OPEN_CONTROL - WM_USER_PROG_PROC 1 occur[%d]\n",
             m_nCurConnectRetry);
        ClosePortLogged();
        SetTimerLogged(IDT_WAIT_COM_RESTORE, kWaitComRestoreMs);
    } else {
        ClosePortLogged();
        SetTimerLogged(IDT_CONNECT_RESPONSE, kConnectResponseMs);
    }
}

// The hardware version's "OK" during the search: this port has answered all it needs to.
void CUpgradeWorker::EndProbeAttempt() {
    KillTimerLogged(IDT_PORT_SEARCH);
    post_dialog(WM_USER_PROG_PROC, 0, m_nCurConnectRetry);
    ++m_nCurConnectRetry;
    Logf(colour::kBlack, "AT_PARSING__HWVER_OK - WM_USER_PROG_PROC 2 occur[%d]\n",
         m_nCurConnectRetry);
    ClosePortLogged();
    SetTimerLogged(IDT_WAIT_COM_RESTORE, kWaitComRestoreMs);
}

void CUpgradeWorker::OnPortSearchExpired() {
    m_com->CancelWrite();
    Log("IDT_PORT_SEARCH timer expire\n");
    post_dialog(WM_USER_PROG_PROC, 0, m_nCurConnectRetry);
    ++m_nCurConnectRetry;
    Logf(colour::kBlack, "IDT_PORT_SEARCH - WM_USER_PROG_PROC occur[%d]\n", m_nCurConnectRetry);
    if (m_com->IsOpen()) ClosePortLogged();
    SetTimerLogged(IDT_WAIT_COM_RESTORE, kWaitComRestoreMs);
}

void CUpgradeWorker::OnConnectResponseExpired() {
    if (m_com->IsOpen()) ClosePortLogged();
    SetTimerLogged(IDT_WAIT_COM_RESTORE, kWaitComRestoreMs);
}

void CUpgradeWorker::OnWaitComRestoreExpired() {
    if (m_bSearchComplete && m_restart && m_restart->awaiting_restart()) {
        // The handset is still restarting into its upgrader: the reopen keeps the upgrader's
        // rate and counts against the restart's budget, not the connection's.
        m_restart->reopen();
        return;
    }
    if (m_bSearchComplete) {
        ++m_nReconnectCount;
        ConnectHandset();
    } else {
        com_port_test(m_bUpgradeRequest);
    }
}

// No answer to the NV or system version questions, where no other timer runs: the handset has
// gone quiet, still the handset the connection found.
void CUpgradeWorker::OnAtResponseExpired() {
    Log("IDT_AT_RESPONSE timer expire\n", colour::kRed);
    Log("Upgrade procedure fail..\n");
    Disconnect(IDS_CONNECTION_FAILED);
}

void CUpgradeWorker::ShowCableLostWarning() {
    if (config_.hooks.cable_lost_warning) config_.hooks.cable_lost_warning();
}

void CUpgradeWorker::OnCableRemoved() {
    // Nothing more may come from the dropped port: the port is closed at once, and Disconnect
    // below finds it closed.
    if (m_com->IsOpen()) ClosePortLogged();
    ShowCableLostWarning();
    KillTimerLogged(IDT_SETUP_RESPONSE);
    KillTimerLogged(IDT_WRITE_RESPONSE);
    KillTimerLogged(IDT_FINISH_RESPONSE);
    Log("Connection Cable is deleted\r\n", colour::kRed);
    m_nAtState = AT_WAIT_OK;
    m_bDownloadMode = false;
    m_restart.reset();
    m_transfer.reset();
    m_nCurConnectRetry = 0;
    Disconnect(0);
}

void CUpgradeWorker::ClosePortLogged() {
    if (m_com->ClosePort())
        Logf(colour::kBlack, "%s Port Closed\n", m_target.logged_name().c_str());
    else
        Log("PORT close fail\n");
}

// reason: a string number the dialog shows, 0 for none, -1 to leave the dialog untouched.
void CUpgradeWorker::Disconnect(int reason) {
    if (m_com->IsOpen()) {
        if (m_com->ClosePort())
            Logf(colour::kBlack, "%s Port Closed\n", m_target.logged_name().c_str());
        else
            Logf(colour::kRed, "[%s] close fail", m_target.logged_name().c_str());
    }
    // Whether or not a port was open: a run that ended with the port away (the handset
    // restarting) must not leave the next search in download mode.
    m_nAtState = AT_WAIT_OK;
    m_bDownloadMode = false;
    kill_timer(IDT_UPGRADE_RETRY);
    kill_timer(IDT_AT_RESPONSE);

    // The transfer goes before the package: its packer thread may still be compressing a
    // segment out of the image.
    m_transfer.reset();
    ReleasePackage();
    ResetUpgradeState();

    KillTimerLogged(IDT_BOOT_LOADER_TIMER_TEMP);
    KillTimerLogged(IDT_CONNECT_RESPONSE);
    KillTimerLogged(IDT_WAIT_COM_RESTORE);
    KillTimerLogged(IDT_SETUP_RESPONSE);
    KillTimerLogged(IDT_WRITE_RESPONSE);
    KillTimerLogged(IDT_PORT_SEARCH);
    KillTimerLogged(IDT_FINISH_RESPONSE);

    Logf(colour::kBlack, "Disconnect() : WM_USER_BTN_CTRL BTN_ENABLE occur[%d]\n", reason);
    if (reason != -1) post_dialog(WM_USER_BTN_CTRL, BTN_ENABLE, reason);
}

}  // namespace tarvex
