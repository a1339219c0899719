// The worker's side of the AT dialogue and of the phases after it: each line goes to the phase
// that runs, the dialogue's end leads to the compatibility step, that to the restart into the
// upgrader, and that to the segment transfer.
#include "core/string_ids.h"
#include "engine/upgrade_worker.h"

namespace tarvex {

void CUpgradeWorker::OnAtLine(std::string_view line) {
    if (line == "\n" || line == "\r\n") return;
    WriteLog(display_text(line), colour::kRx, LOG_KIND_RX);
    if (m_restart) {
        m_restart->on_line(line);
        return;
    }
    if (m_dialogue) m_dialogue->on_line(line);
}

void CUpgradeWorker::StartDialogue() {
    m_dialogue = std::make_unique<AtDialogue>(
        *m_com, static_cast<PhaseTimers&>(*this), *this, static_cast<AtDialogueLink&>(*this),
        m_target, HandsetRecords{m_bsp[1], m_sw, m_target_nv, m_bin_nv}, m_nvmCommand,
        m_bDownloadMode, [this](DialogueEnd end) { OnDialogueEnded(end); });
    m_dialogue->start();
}

void CUpgradeWorker::OnDialogueEnded(DialogueEnd end) {
    // The dialogue stays (its state is the run's) until the restart takes over or the run ends.
    if (end.versions_read())
        RunCompatibilityStep();
    else
        Disconnect(RunEnding::controls_back(end.message));
}

bool CUpgradeWorker::probing() const {
    return m_connection && !m_connection->search_complete();
}

void CUpgradeWorker::handset_answered() {
    if (m_connection) m_connection->handset_answered();
}

void CUpgradeWorker::probe_answered() {
    if (m_connection) m_connection->probe_answered();
}

void CUpgradeWorker::close_connection_window() {
    if (m_connection) m_connection->close_window();
}

void CUpgradeWorker::port_answered() {
    SaveComPortProfile();
}

void CUpgradeWorker::RunCompatibilityStep() {
    if (config_.hooks.versions_read) {
        config_.hooks.versions_read(VersionsRead{m_target.m_strCurPort, m_bsp[1], m_sw[kSwHandset],
                                                 m_sw[kSwHandsetSystem], m_sw[kSwImageMmi]});
    }
    if (!CompatibilityAllows()) {
        // The decision has told the dialog what it refused, if anything.
        Disconnect(RunEnding::controls_back());
        return;
    }
    m_restart = std::make_unique<UpgraderRestart>(*m_com, static_cast<PhaseTimers&>(*this), *this,
                                                  static_cast<DialogLink&>(*this),
                                                  static_cast<ConnectionWindow&>(*this), m_target,
                                                  [this](RestartEnd end) { OnRestartEnded(end); });
    m_restart->start();
}

void CUpgradeWorker::OnRestartEnded(RestartEnd end) {
    if (!end.started()) {
        Disconnect(RunEnding::controls_back(end.message));
        return;
    }
    // The port now carries the upgrader's frames.
    m_bDownloadMode = true;
    m_nAtState = AT_BINARY;
    m_restart.reset();
    m_dialogue.reset();
    StartTransfer();
}

void CUpgradeWorker::SaveComPortProfile() {
    if (!config_.settings) return;
    std::string error;
    if (!config_.settings->write_string("COMPORT", "PORT", m_target.m_strCurPort, &error) ||
        !config_.settings->write_int("COMPORT", "BAUDRATE", m_target.m_nCurBaud, &error))
        Logf(colour::kRed, "COMPORT profile not saved: %s\n", error.c_str());
}

// The phases' timers are the worker's window timers; each phase writes their log lines itself.
void CUpgradeWorker::SetTimer(int id, int period_ms) {
    set_timer(static_cast<platform::UINT>(id), period_ms);
}

void CUpgradeWorker::KillTimer(int id) {
    kill_timer(static_cast<platform::UINT>(id));
}

void CUpgradeWorker::StartTransfer() {
    TransferConfig config;
    config.image = std::span<const std::uint8_t>(m_package.m_send_ptr,
                                                 static_cast<std::size_t>(m_package.m_send_size));
    config.setup_mode = m_nSetupMode;
    config.line_rate = m_target.m_nCurBaud;
    config.stack_text = m_package.m_stack_text;
    config.handset_bsp_valid = m_bsp[1].valid != 0;
    config.dump_mode = [this] { return m_bDumpMode != 0; };
    // The port is closed and the worker made ready for the next run however the transfer
    // ended; a completed transfer has already told the dialog. Disconnect destroys the transfer,
    // which calls this as its very last act.
    m_transfer = std::make_unique<SegmentTransfer>(
        *m_com, static_cast<PhaseTimers&>(*this), *this, static_cast<DialogLink&>(*this),
        std::move(config),
        [this](TransferEnd end) { Disconnect(RunEnding::controls_back(end.message)); });
    m_transfer->start();
}

}  // namespace tarvex
