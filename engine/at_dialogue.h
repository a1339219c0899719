#pragma once
// AtDialogue: the handset's AT interface from the greeting up to the compatibility step, on one
// opening of the port. States 0 to 6 and 25 to 27 of the AT dialogue:
//
//   T: AT+CEXT=1 (at 115200) or AT  R: OK                        (state 0)
//   T: at+hwver                     R: +HWVER: SDAA0000000 V1.2.3  (1)   R: OK (2)
//   T: at+ggmr                      R: KOVA_v1.0.0 ...             (5)   R: OK (6)
//   T: AT+MMI="NV_VER_CHECK"        R: NV_VER1.05                  (26)
//   T: AT+MMI="NEW_NVM_VERSION",1.06  R: OK   (27; only when the NV versions differ)
//   T: AT+SYSVer                    R: OK+SYSVer:KOVA_v1.0.0_ML_QV (25)
//
// The worker makes one each time the port opens for a greeting (a probe of the search or an
// attempt of the connection), calls start() and hands it every line read while there is no
// restart into the upgrader, and the expiry of IDT_AT_RESPONSE. During the search the "OK" after
// the hardware version ends the probe through the AtDialogueLink instead of going on. The
// dialogue does not talk to the dialog: what it learns goes into the version records and the
// link. It ends at most once, through the end callback as the last thing it does: with the
// versions read (the worker runs the compatibility step and the restart into the upgrader), or
// failed with the string number for the worker's Disconnect. The worker may destroy it inside
// the callback.
#include <array>
#include <functional>
#include <string_view>

#include "core/log_sink.h"
#include "engine/at_states.h"
#include "engine/phase_io.h"
#include "engine/phase_links.h"
#include "package/version_parse.h"
#include "serial/com_port.h"

namespace tarvex {

// The handset's version records the dialogue fills, and the package's NV version it compares
// them with (the package's fields m_bsp[1], m_sw, m_target_nv and m_bin_nv).
struct HandsetRecords {
    bsp_version_s& bsp;                     // from "at+hwver"
    std::array<sw_version_s, 4>& sw;        // [1] from "at+ggmr", [3] from "AT+SYSVer"
    std::array<char, 5>& target_nv;         // from "NV_VER"
    const std::array<char, 5>& package_nv;  // the package's
};

struct DialogueEnd {
    enum class Outcome {
        kVersionsRead,  // the compatibility step goes next
        kFailed,        // the run ends with message shown
    };
    Outcome outcome = Outcome::kFailed;
    int message = 0;  // kFailed: the string number the dialog shows
    bool versions_read() const { return outcome == Outcome::kVersionsRead; }
};

class AtDialogue : private PhaseIo {
  public:
    // Lines that are not a system version: then the handset is stuck.
    static constexpr int kMaxSysverRepeats = 10;

    // The one command whose text is made at run time ("AT+MMI=\"NEW_NVM_VERSION\",1.06\r").
    // The port reads a write's bytes until the write has ended, which may be after this dialogue
    // is gone: the text is kept in storage of the port's owner.
    using CommandBuffer = std::array<char, 64>;

    // download_mode: the restart into the upgrader had got that far before this reopen; every
    // line is then ignored and only the connection's timer moves the run on.
    AtDialogue(ComPort& port, PhaseTimers& timers, LogSink& log, AtDialogueLink& link,
               const LinkTarget& target, HandsetRecords records, CommandBuffer& command,
               bool download_mode, std::function<void(DialogueEnd)> on_end);
    AtDialogue(const AtDialogue&) = delete;
    AtDialogue& operator=(const AtDialogue&) = delete;

    // Greets the handset: "AT+CEXT=1" at 115200, "AT" at any other rate.
    void start();
    // One line as the port's line reader hands it out (CR, LF and NUL removed, then "\r\n" when
    // it ended with CR, "\n" when with LF), not empty and already in the log.
    void on_line(std::string_view line);
    // Expiry of IDT_AT_RESPONSE: the handset went quiet after the connection's window closed.
    void on_timer(int id);

    AtState state() const { return m_nAtState; }

  private:
    void on_hardware_version(std::string_view text, bool whole_line);
    void compare_nv_versions(std::string_view line);
    void send_sysver_command();
    void finish(DialogueEnd end);

    AtDialogueLink& link_;
    const LinkTarget& target_;
    HandsetRecords records_;
    CommandBuffer& m_nvmCommand;
    std::function<void(DialogueEnd)> on_end_;

    AtState m_nAtState = AT_WAIT_OK;
    bool m_bDownloadMode = false;
    int m_nSysverRepeats = 0;
};

}  // namespace tarvex
