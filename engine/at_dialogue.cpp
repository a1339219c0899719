#include "engine/at_dialogue.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "core/messages.h"
#include "core/string_ids.h"
#include "core/system_texts.h"
#include "engine/timer_ids.h"

namespace tarvex {

namespace {

bool contains(std::string_view line, std::string_view what) {
    return line.find(what) != std::string_view::npos;
}

// The NV texts are four characters read as a decimal number for the log ("1.05").
double nv_number(const std::array<char, 5>& nv) {
    return std::atof(nv.data());
}

[[gnu::format(printf, 1, 2)]] std::string format(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n < 0) return {};
    return std::string(text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
}

}  // namespace

AtDialogue::AtDialogue(ComPort& port, PhaseTimers& timers, LogSink& log, AtDialogueLink& link,
                       const LinkTarget& target, HandsetRecords records, CommandBuffer& command,
                       bool download_mode, std::function<void(DialogueEnd)> on_end)
    : PhaseIo(port, timers, log),
      link_(link),
      target_(target),
      records_(records),
      m_nvmCommand(command),
      on_end_(std::move(on_end)),
      m_bDownloadMode(download_mode) {}

void AtDialogue::start() {
    m_nAtState = AT_WAIT_OK;
    if (target_.m_nCurBaud == kGreetingRate)
        write_command("AT+CEXT=1\r", "AT+CEXT=1\n");
    else
        write_command("AT\r", "AT\n");
}

void AtDialogue::on_line(std::string_view line) {
    const bool ok = line.starts_with("OK\r\n");
    // Once the restart into the upgrader got as far as the download mode, the handset no longer
    // speaks this dialogue.
    if (m_bDownloadMode) return;
    switch (m_nAtState) {
        case AT_WAIT_OK:
            if (ok) {
                log(format("Baud rate Searching complete, Baud[%d]\n", target_.m_nCurBaud));
                link_.port_answered();
                write_command("at+hwver\r", "at+hwver\r");
                m_nAtState = AT_WAIT_HWVER;
            } else if (contains(line, "ERROR")) {
                write_command("AT\r", "AT\n");
            }
            return;
        case AT_WAIT_HWVER:
            // "at+hwver" is answered by its version line, or by "ERROR"; a bare "OK" here answers
            // an earlier command. It is the late answer of the previous connection's last
            // command, which reached this port ahead of the greeting's own "OK" and was taken
            // for it: that "OK" comes now. Read as the version it would spoil the record, and
            // every line after it would be read one step behind.
            if (ok) return;
            if (const auto at = line.find("+HWVER: "); at != std::string_view::npos) {
                on_hardware_version(line.substr(at + 8), false);
            } else {
                on_hardware_version(line, true);
            }
            m_nAtState = AT_WAIT_HWVER_OK;
            return;
        case AT_WAIT_HWVER_OK:
            if (!ok) return;
            if (link_.probing()) {
                link_.probe_answered();
            } else {
                write_command("at+ggmr\r", "at+ggmr\r\n");
                m_nAtState = AT_WAIT_GGMR;
            }
            return;
        case AT_WAIT_GGMR:
            // What the reply holds is judged by the compatibility decision, not here.
            (void)parse_target_mmi_version(line, records_.sw[kSwHandset]);
            m_nAtState = AT_WAIT_GGMR_OK;
            return;
        case AT_WAIT_GGMR_OK:
            if (!ok) return;
            link_.close_connection_window();
            if (!records_.sw[kSwHandset].emergency) {
                write_command("AT+MMI=\"NV_VER_CHECK\"\r", "AT+MMI=\"NV_VER_CHECK\"\r");
                set_timer_logged(IDT_AT_RESPONSE, kAtResponseMs);
                m_nAtState = AT_WAIT_NV_VER;
            } else {
                // An emergency-mode handset has no NV or system version to ask for.
                link_.close_connection_window();
                finish({.outcome = DialogueEnd::Outcome::kVersionsRead});
            }
            return;
        case AT_WAIT_NV_VER:
            if (line.starts_with("NV_VER")) compare_nv_versions(line);
            return;
        case AT_WAIT_NEW_NVM_OK:
            if (!ok) return;
            send_sysver_command();
            m_nAtState = AT_WAIT_SYSVER;
            return;
        case AT_WAIT_SYSVER:
            link_.close_connection_window();
            if (parse_mmi_version(line, kMmiReplyForm, records_.sw)) {
                finish({.outcome = DialogueEnd::Outcome::kVersionsRead});
            } else if (++m_nSysverRepeats > kMaxSysverRepeats) {
                log(format("AT+SYSVer answered %d times without a system version\n",
                           m_nSysverRepeats),
                    colour::kRed);
                finish(
                    {.outcome = DialogueEnd::Outcome::kFailed, .message = IDS_CONNECTION_FAILED});
            } else {
                send_sysver_command();
            }
            return;
        default:
            return;
    }
}

void AtDialogue::on_timer(int id) {
    if (id != IDT_AT_RESPONSE) return;
    // No answer to the NV or system version questions, where no other timer runs: the handset
    // has gone quiet, still the handset the connection found.
    kill_timer_logged(id);
    log("IDT_AT_RESPONSE timer expire\n", colour::kRed);
    log("Upgrade procedure fail..\n");
    finish({.outcome = DialogueEnd::Outcome::kFailed, .message = IDS_CONNECTION_FAILED});
}

// The hardware version reply: "+HWVER: SDAA0000000 V1.2.3". During the port search a model "D"
// marks the probed candidate as a handset, at the rate it answered at.
void AtDialogue::on_hardware_version(std::string_view text, bool whole_line) {
    bsp_version_s& handset = records_.bsp;
    if (whole_line) {
        if (text.starts_with("ERROR") || !parse_target_bsp_ver(text, handset, log_))
            log("AT+HWVER response ERROR", colour::kRed);
    } else {
        (void)parse_target_bsp_ver(text, handset, log_);
    }
    if (text.starts_with("ERROR") && whole_line) return;
    if (handset.model == 'D' && link_.probing()) link_.handset_answered();
}

// "NV_VER1.05": the handset's NV version against the package's.
void AtDialogue::compare_nv_versions(std::string_view line) {
    auto& target_nv = records_.target_nv;
    const auto& bin_nv = records_.package_nv;
    target_nv = {};
    const std::string_view after = line.substr(6);
    for (std::size_t i = 0; i < 4 && i < after.size() && after[i] != '\0'; ++i)
        target_nv[i] = after[i];
    log(format("binary NV ver %.2f\n", nv_number(bin_nv)), colour::kRed);
    log(format("target NV ver %.2f\n", nv_number(target_nv)), colour::kRed);

    if (bin_nv[0] == '\0' || target_nv[0] == '\0') {
        m_nAtState = AT_WAIT_SYSVER;
        send_sysver_command();
    } else if (std::memcmp(bin_nv.data(), target_nv.data(), 4) == 0) {
        m_nAtState = AT_WAIT_SYSVER;
        send_sysver_command();
        log(system_text::kNvSame, colour::kRed);
    } else {
        m_nAtState = AT_WAIT_NEW_NVM_OK;
        m_nvmCommand = {};
        std::snprintf(m_nvmCommand.data(), m_nvmCommand.size(), "AT+MMI=\"NEW_NVM_VERSION\",%s\r",
                      bin_nv.data());
        const std::size_t length = strnlen(m_nvmCommand.data(), m_nvmCommand.size());
        write_command(std::string_view(m_nvmCommand.data(), length),
                      "AT+MMI=\"NEW_NVM_VERSION\"\r");
        set_timer_logged(IDT_AT_RESPONSE, kAtResponseMs);
        log(system_text::kNvDiffer, colour::kRed);
    }
}

void AtDialogue::send_sysver_command() {
    write_command("AT+SYSVer\r", "AT+SYSVer\r\n");
    set_timer_logged(IDT_AT_RESPONSE, kAtResponseMs);
}

void AtDialogue::finish(DialogueEnd end) {
    // The versions are in: the compatibility decision may wait for the user as long as it takes.
    if (end.versions_read()) kill_timer_logged(IDT_AT_RESPONSE);
    // The callback may destroy this object: nothing of it is touched afterwards.
    auto on_end = std::move(on_end_);
    if (on_end) on_end(end);
}

}  // namespace tarvex
