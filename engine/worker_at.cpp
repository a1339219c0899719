// The AT dialogue with the handset: versions, NV check, download command, the upgrader's prompt
// and the upgrade command. One call per received line, in the line reader's form: CR, LF and NUL
// removed, then "\r\n" appended when the line ended with CR, "\n" when it ended with LF.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/string_ids.h"
#include "engine/upgrade_worker.h"

namespace tarvex {

namespace {

bool contains(std::string_view line, std::string_view what) {
    return line.find(what) != std::string_view::npos;
}

// The NV texts are four characters read as a decimal number for the log ("1.05").
double nv_number(const std::array<char, 5>& nv) {
    return std::atof(nv.data());
}

}  // namespace

void CUpgradeWorker::WriteCommand(std::string_view bytes, std::string_view echo) {
    // Command texts are constants or m_nvmCommand, which both outlive the queued write.
    m_com->WritePort(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                     static_cast<int>(bytes.size()));
    WriteLog(echo, colour::kTx, LOG_KIND_TX);
}

void CUpgradeWorker::OnAtLine(std::string_view line) {
    if (line == "\n" || line == "\r\n") return;
    WriteLog(display_text(line), colour::kRx, LOG_KIND_RX);
    if (m_restart) {
        m_restart->on_line(line);
        return;
    }

    const bool ok = line.starts_with("OK\r\n");
    const bool text_phase = !m_bDownloadMode;
    switch (m_nAtState) {
        case AT_WAIT_OK:
            if (!text_phase) return;
            if (ok) {
                Logf(colour::kBlack, "Baud rate Searching complete, Baud[%d]\n",
                     m_target.m_nCurBaud);
                SaveComPortProfile();
                WriteCommand("at+hwver\r", "at+hwver\r");
                m_nAtState = AT_WAIT_HWVER;
            } else if (contains(line, "ERROR")) {
                WriteCommand("AT\r", "AT\n");
            }
            return;
        case AT_WAIT_HWVER:
            if (!text_phase) return;
            if (const auto at = line.find("+HWVER: "); at != std::string_view::npos) {
                OnHardwareVersion(line.substr(at + 8), false);
            } else {
                OnHardwareVersion(line, true);
            }
            m_nAtState = AT_WAIT_HWVER_OK;
            return;
        case AT_WAIT_HWVER_OK:
            if (!text_phase || !ok) return;
            if (!m_bSearchComplete) {
                EndProbeAttempt();
            } else {
                WriteCommand("at+ggmr\r", "at+ggmr\r\n");
                m_nAtState = AT_WAIT_GGMR;
            }
            return;
        case AT_WAIT_GGMR:
            if (!text_phase) return;
            // What the reply holds is judged by the compatibility decision, not here.
            (void)parse_target_mmi_version(line, m_sw[kSwHandset]);
            m_nAtState = AT_WAIT_GGMR_OK;
            return;
        case AT_WAIT_GGMR_OK:
            if (!text_phase || !ok) return;
            KillTimerLogged(IDT_CONNECT_RESPONSE);
            if (!m_sw[kSwHandset].emergency) {
                WriteCommand("AT+MMI=\"NV_VER_CHECK\"\r", "AT+MMI=\"NV_VER_CHECK\"\r");
                SetTimerLogged(IDT_AT_RESPONSE, kAtResponseMs);
                m_nAtState = AT_WAIT_NV_VER;
            } else {
                // An emergency-mode handset has no NV or system version to ask for.
                KillTimerLogged(IDT_CONNECT_RESPONSE);
                RunCompatibilityStep();
            }
            return;
        case AT_WAIT_NV_VER:
            if (text_phase && line.starts_with("NV_VER")) CompareNvVersions(line);
            return;
        case AT_WAIT_NEW_NVM_OK:
            if (!text_phase || !ok) return;
            SendSysverCommand();
            m_nAtState = AT_WAIT_SYSVER;
            return;
        case AT_WAIT_SYSVER:
            if (!text_phase) return;
            KillTimerLogged(IDT_CONNECT_RESPONSE);
            if (parse_mmi_version(line, kMmiReplyForm, m_sw)) {
                RunCompatibilityStep();
            } else if (++m_nSysverRepeats > kMaxSysverRepeats) {
                Logf(colour::kRed, "AT+SYSVer answered %d times without a system version\n",
                     m_nSysverRepeats);
                Disconnect(IDS_CONNECTION_FAILED);
            } else {
                SendSysverCommand();
            }
            return;
        default:
            return;
    }
}

// The hardware version reply: "+HWVER: SDAA0000000 V1.2.3". During the port search a model "D"
// marks the probed candidate as a handset, at the rate it answered at.
void CUpgradeWorker::OnHardwareVersion(std::string_view text, bool whole_line) {
    bsp_version_s& handset = m_bsp[1];
    if (whole_line) {
        if (text.starts_with("ERROR") || !parse_target_bsp_ver(text, handset, *this))
            Log("AT+HWVER response ERROR", colour::kRed);
    } else {
        (void)parse_target_bsp_ver(text, handset, *this);
    }
    if (text.starts_with("ERROR") && whole_line) return;
    if (handset.model != 'D' || m_bSearchComplete) return;
    auto& candidates = m_portSearch.m_portInfoList;
    if (m_comport_count <= 0) return;
    const auto index = static_cast<std::size_t>(m_nCurConnectRetry % m_comport_count);
    if (index >= candidates.size()) return;
    candidates[index].found = 1;
    candidates[index].baud_rate = m_target.m_nCurBaud;
}

// "NV_VER1.05": the handset's NV version against the package's.
void CUpgradeWorker::CompareNvVersions(std::string_view line) {
    m_target_nv = {};
    const std::string_view after = line.substr(6);
    for (std::size_t i = 0; i < 4 && i < after.size() && after[i] != '\0'; ++i)
        m_target_nv[i] = after[i];
    const auto& bin_nv = m_bin_nv;
    Logf(colour::kRed, "binary NV ver %.2f\n", nv_number(bin_nv));
    Logf(colour::kRed, "target NV ver %.2f\n", nv_number(m_target_nv));

    if (bin_nv[0] == '\0' || m_target_nv[0] == '\0') {
        m_nAtState = AT_WAIT_SYSVER;
        SendSysverCommand();
    } else if (std::memcmp(bin_nv.data(), m_target_nv.data(), 4) == 0) {
        m_nAtState = AT_WAIT_SYSVER;
        SendSysverCommand();
        Log("NV version 같음.", colour::kRed);
    } else {
        m_nAtState = AT_WAIT_NEW_NVM_OK;
        m_nvmCommand = {};
        std::snprintf(m_nvmCommand.data(), m_nvmCommand.size(), "AT+MMI=\"NEW_NVM_VERSION\",%s\r",
                      bin_nv.data());
        const std::size_t length = strnlen(m_nvmCommand.data(), m_nvmCommand.size());
        WriteCommand(std::string_view(m_nvmCommand.data(), length), "AT+MMI=\"NEW_NVM_VERSION\"\r");
        SetTimerLogged(IDT_AT_RESPONSE, kAtResponseMs);
        Log("NV version 이 서로 다름 !!!!!!!!!!!!!!!!", colour::kRed);
    }
}

void CUpgradeWorker::RunCompatibilityStep() {
    // The versions are in; the decision may wait for the user as long as it takes.
    KillTimerLogged(IDT_AT_RESPONSE);
    if (config_.hooks.versions_read) {
        config_.hooks.versions_read(VersionsRead{m_target.m_strCurPort, m_bsp[1], m_sw[kSwHandset],
                                                 m_sw[kSwHandsetSystem], m_sw[kSwImageMmi]});
    }
    if (!CompatibilityAllows()) {
        // The decision has told the dialog what it refused, if anything.
        Disconnect(0);
        return;
    }
    m_restart = std::make_unique<UpgraderRestart>(*m_com, static_cast<PhaseTimers&>(*this), *this,
                                                  static_cast<DialogLink&>(*this), m_target,
                                                  [this](RestartEnd end) { OnRestartEnded(end); });
    m_restart->start();
}

void CUpgradeWorker::SendSysverCommand() {
    WriteCommand("AT+SYSVer\r", "AT+SYSVer\r\n");
    SetTimerLogged(IDT_AT_RESPONSE, kAtResponseMs);
}

void CUpgradeWorker::OnRestartEnded(RestartEnd end) {
    if (!end.started) {
        Disconnect(end.disconnect_reason);
        return;
    }
    // The port now carries the upgrader's frames.
    m_bDownloadMode = true;
    m_nAtState = AT_BINARY;
    m_restart.reset();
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
        *m_com, static_cast<TransferTimers&>(*this), *this,
        [this](unsigned msg, std::uintptr_t w, std::intptr_t l) { post_dialog(msg, w, l); },
        std::move(config), [this](TransferEnd end) { Disconnect(end.disconnect_reason); });
    m_transfer->start();
}

}  // namespace tarvex
