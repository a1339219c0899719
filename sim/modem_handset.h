#pragma once
// The handset's USB modem port, simulated: the normal software's AT+MMI commands and the
// download mode's 16-byte command packets, as a single-threaded state machine with time passed
// in (milliseconds on the caller's clock, never going backwards). Written from the rules of the
// modem path alone; it shares nothing with the upgrader's modem code.
//
// Normal software (lines end at CR or LF, answers "\r\n"-framed):
//   "AT+CEXT=1", "AT+GGMM"      -> "OK" (the upgrader's probe; also in download mode)
//   "AT+SYSVer"                 -> "\r\n" + version text (13) + " " + field A (11) + " " +
//                                  field B (8), padded with spaces to position 45, the boot
//                                  signature (10), "\r\nOK\r\n"
//   AT+MMI="AT"                 -> "EK"
//   AT+MMI="NV_VER_CHECK"       -> the NV text (10 bytes, "N...")
//   AT+MMI="USB_DOWNLOAD"       -> "OK"; the port drops and comes back in download mode
// Download mode:
//   D200 0040 00200000          -> "QZ-4470 DW_INFO\r\n"
//   D200 0040 00200040          -> boot signature + " DW_VER 1.0\r\n"
//   E100 s                      -> sector s erased (0xFF), taking erase_ms_per_sector
//   the 64-byte head            -> kept (head())
//   D100 n addr + n bytes       -> the bytes into flash at addr - 0x00800000
//   AT+MMI="USB_DIR_ERASE"      -> "EK"
//   AT+SYSReset                 -> the port drops and comes back in normal mode
//
// The erase hold-back: a USB device that is erasing does not take the next packet, so the
// upgrader's writes wait. A pseudo-terminal takes about 20 KB before a writer waits, enough for
// every erase packet at once, so the handset must stop the line (line_held) *before* the burst
// begins. The erase follows the probe that comes after the boot-area query (the version query
// outside the mode check: a mode check is announced by AT+MMI="AT" in download mode), so the
// line is held from the answer to that probe's "AT+GGMM". A pty cannot hold back one 16-byte
// packet at a time: once the line starts again the upgrader's next packets are all in before the
// handset could stop it. So the first hold lasts the erase time of the sectors the handset
// expects to erase (erase_sectors_expected); a packet beyond those holds the line again for its
// own erase time (packets that arrive together queue).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::sim {

enum class ModemFault {
    kNone,
    kNoAnswer,     // the port and the probe answer, the AT+MMI commands and packets do not
    kNeverReturn,  // the port does not come back after the switch to download mode
    kMute,         // nothing is answered at all
};

struct ModemHandsetConfig {
    bool download_mode = false;  // at start
    std::string version_text = "QZ_2.14.0_MQV";
    std::string field_a = "Jan 10 2020";
    std::string field_b = "10:00:00";
    std::string nv = "N1.00_0001";
    std::string boot = "BOOT_V1.00";
    std::int64_t erase_ms_per_sector = 700;
    int erase_sectors_expected = 1;    // held back at once, before the erase burst
    std::int64_t drop_delay_ms = 300;  // from the command's answer to the drop
    std::int64_t restart_ms = 5000;    // the port is away this long
    ModemFault fault = ModemFault::kNone;
    std::function<void(std::int64_t now_ms, std::string_view line)> trace;
};
std::optional<std::string> check_modem_config(const ModemHandsetConfig& config);

struct ModemStats {
    int erased_sectors = 0;
    int blocks_written = 0;
    int directory_erases = 0;
    int resets = 0;
    int restarts = 0;
    std::int64_t hold_ms = 0;  // the line held back in all, for erases
    std::uint64_t bytes_received = 0;
    std::uint64_t flash_end = 0;  // the end of the highest block written
};

class ModemHandset {
  public:
    explicit ModemHandset(ModemHandsetConfig config);

    void receive(const std::uint8_t* data, std::size_t n, std::int64_t now_ms);
    // Answers put on the wire since the last call.
    std::vector<std::uint8_t> take_output();
    bool port_present(std::int64_t now_ms);
    // Whether the upgrader's writes must wait now.
    bool line_held(std::int64_t now_ms);
    // Between the erase's announcement and the first packet that is not an erase.
    bool erase_phase() const { return erase_phase_; }
    std::optional<std::int64_t> next_event_ms() const;
    bool download_mode() const { return download_; }

    const std::vector<std::uint8_t>& flash() const { return flash_; }
    const std::vector<std::uint8_t>& head() const { return head_; }
    const ModemStats& stats() const { return stats_; }

  private:
    void on_line(const std::string& line, std::int64_t now);
    void on_packet(std::uint16_t command, std::uint16_t parameter, std::uint32_t argument,
                   std::int64_t now);
    void answer(std::string_view text);
    void drop(std::int64_t now, bool back_in_download);
    void note(std::int64_t now, const std::string& line) const;
    void hold_for(std::int64_t now, std::int64_t ms);

    ModemHandsetConfig config_;
    bool download_;
    std::vector<std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
    std::size_t pending_write_ = 0;
    std::uint32_t write_at_ = 0;
    bool mode_check_ = false;
    bool mode_check_answered_ = false;
    bool erase_next_ = false;
    bool erase_phase_ = false;
    int prepaid_erases_ = 0;  // erases the hold at the line's stop has already taken
    std::int64_t held_until_ = 0;
    std::int64_t held_from_ = -1;
    std::optional<std::int64_t> drop_at_;
    std::optional<std::int64_t> back_at_;
    bool away_ = false;
    bool back_in_download_ = false;
    std::vector<std::uint8_t> flash_;
    std::vector<std::uint8_t> head_;
    ModemStats stats_;
};

}  // namespace tarvex::sim
