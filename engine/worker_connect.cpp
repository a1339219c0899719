// The worker's side of the port search and the connection: it makes the phase, routes the
// results of the port's opens to it and to the restart into the upgrader, and acts on how the
// search ended. Also the cable-pulled handling and Disconnect.
#include "core/string_ids.h"
#include "engine/upgrade_worker.h"

namespace tarvex {

PortConnection& CUpgradeWorker::StartConnection(bool upgrade) {
    m_connection = std::make_unique<PortConnection>(
        *m_com, static_cast<PhaseTimers&>(*this), *this, static_cast<DialogLink&>(*this), m_target,
        m_portSearch.m_portInfoList, upgrade,
        [this](ConnectionEnd end) { OnConnectionEnded(end); });
    return *m_connection;
}

void CUpgradeWorker::OnConnectionEnded(ConnectionEnd end) {
    switch (end.outcome) {
        case ConnectionEnd::Outcome::kOneChecked:
            // The search stays as it ended (complete, its port closed) while the dialog decides.
            m_bHandsetFound = true;
            if (send_dialog(WM_USER_DEVICE_COUNT, 1, 0) == 0) return;
            if (m_bDeviceCheck) {
                // The dialog goes on by itself (it may already have asked for the upgrade).
                m_bDeviceCheck = false;
                return;
            }
            StartConnection(false).connect();
            return;
        case ConnectionEnd::Outcome::kCounted:
        case ConnectionEnd::Outcome::kNoneChecked:
            Disconnect(end.outcome == ConnectionEnd::Outcome::kCounted
                           ? RunEnding::controls_back()
                           : RunEnding::controls_left());
            send_dialog(WM_USER_DEVICE_COUNT, static_cast<platform::WPARAM>(end.handsets), 0);
            return;
        case ConnectionEnd::Outcome::kFailed:
            Disconnect(RunEnding::controls_back(end.message));
            return;
    }
}

void CUpgradeWorker::OnPortOpened() {
    Logf(colour::kBlack, "%s , baud[%d] Port Open Success\n", m_target.logged_name().c_str(),
         m_target.m_nCurBaud);
    if (!RunActive() || !m_connection) {
        // An open that completed after its run ended (Disconnect while it was under way): the
        // port is nobody's now.
        ClosePortLogged();
        return;
    }
    // A reopen after the handset restarted: its upgrader is prompted, not greeted. The restart
    // may be seen before the OK to the download command was read (state 10), so both states
    // count as a restart.
    if (m_connection->search_complete() && m_restart && m_restart->awaiting_restart()) {
        m_restart->on_port_opened();
        return;
    }
    if (m_restart) {
        // A reopen once the upgrader was prompted greets the handset again, in the mode the
        // restart had reached.
        m_bDownloadMode = m_restart->download_mode();
        m_restart.reset();
    }
    StartDialogue();
    m_connection->on_port_opened();
}

void CUpgradeWorker::OnPortOpenFailed(int error) {
    Logf(colour::kBlack, "%s , baud[%d] Port Open fail err-code[%d]\n",
         m_target.logged_name().c_str(), m_target.m_nCurBaud, error);
    if (!RunActive() || !m_connection) {
        // As for a late success: a device that opened before its line settings failed is held
        // until someone closes it.
        if (m_com->IsOpen()) ClosePortLogged();
        return;
    }
    m_connection->on_port_open_failed();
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
    m_dialogue.reset();
    m_restart.reset();
    m_transfer.reset();
    Disconnect(RunEnding::controls_back());
}

void CUpgradeWorker::ClosePortLogged() {
    if (m_com->ClosePort())
        Logf(colour::kBlack, "%s Port Closed\n", m_target.logged_name().c_str());
    else
        Log("PORT close fail\n");
}

void CUpgradeWorker::Disconnect(RunEnding ending) {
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

    Logf(colour::kBlack, "Disconnect() : WM_USER_BTN_CTRL BTN_ENABLE occur[%d]\n",
         ending.logged_number());
    if (ending.gives_controls_back())
        post_dialog(WM_USER_BTN_CTRL, BTN_ENABLE, ending.string_number());
}

}  // namespace tarvex
