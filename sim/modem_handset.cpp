/*
 * Simulates a modem that takes AT command lines and, in download mode, binary packets that erase
 * and write a 32 MiB flash image held in memory. It has no clock or thread: the caller passes the
 * time in, feeds receive(), collects take_output(), and asks next_event_ms() when to call again.
 * Restarts and line holds take effect only when port_present() and line_held() are called with a
 * late enough time. receive() sorts the bytes into write data, packets, text lines and the image
 * head, and hands packets and lines to on_packet() and on_line(), which share the mode and erase
 * flags.
 */
#include "sim/modem_handset.h"

#include <algorithm>
#include <cstdio>
#include <utility>

namespace tarvex::sim {
namespace {

// Opens each 16-byte packet. A 16-bit command, a 16-bit parameter and a 32-bit argument follow,
// all low byte first.
constexpr std::uint8_t kMagic[8] = {'d', 'e', 'f', 'g', 'h', 'i', 'p', 'q'};
constexpr std::uint32_t kFlashBase = 0x00800000;
constexpr std::size_t kFlashSize = 32u << 20;
constexpr std::size_t kHeadSize = 64;
constexpr std::size_t kMaxBlock = 0x10000;

// Offset of a sector in the image: four of 32 KiB, then 128 KiB each. Sector 3 starts at 0x18000,
// 4 at 0x20000, 5 at 0x40000, and the last, 258, at 0x1FE0000.
std::uint32_t sector_start(int s) {
    return s < 4 ? static_cast<std::uint32_t>(s) * 0x8000u
                 : 0x20000u + static_cast<std::uint32_t>(s - 4) * 0x20000u;
}

// Also true for a partial match, so a packet cut off inside its magic waits for more bytes instead
// of being taken for something else.
bool magic_prefix(const std::vector<std::uint8_t>& in) {
    const std::size_t n = std::min<std::size_t>(in.size(), 8);
    return std::equal(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n), kMagic);
}

std::string upper(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return s;
}

}  // namespace

// The lengths must be exact because the upgrade replies are built from these texts at fixed
// positions, as in the AT+SYSVER answer. The constructor does not call this check.
std::optional<std::string> check_modem_config(const ModemHandsetConfig& c) {
    const std::pair<const std::string*, std::pair<const char*, std::size_t>> sizes[] = {
        {&c.version_text, {"version text", 13}},
        {&c.field_a, {"field A", 11}},
        {&c.field_b, {"field B", 8}},
        {&c.nv, {"NV text", 10}},
        {&c.boot, {"boot signature", 10}},
    };
    for (const auto& [text, what] : sizes) {
        if (text->size() != what.second)
            return std::string("the modem ") + what.first + " must be " +
                   std::to_string(what.second) + " characters: \"" + *text + "\"";
    }
    if (!c.version_text.starts_with("QZ_")) return "the modem version text must begin with QZ_";
    if (c.erase_sectors_expected < 1 || c.erase_sectors_expected > 259)
        return "the expected erase must be 1 to 259 sectors";
    if (c.erase_ms_per_sector < 0 || c.restart_ms < 0 || c.drop_delay_ms < 0)
        return "times must not be negative";
    return std::nullopt;
}

ModemHandset::ModemHandset(ModemHandsetConfig config)
    : config_(std::move(config)), download_(config_.download_mode), flash_(kFlashSize, 0xFF) {}

void ModemHandset::note(std::int64_t now, const std::string& line) const {
    if (config_.trace) config_.trace(now, line);
}

// Every reply passes through here, so a mute modem still acts on commands but sends nothing.
void ModemHandset::answer(std::string_view text) {
    if (config_.fault == ModemFault::kMute) return;
    out_.insert(out_.end(), text.begin(), text.end());
}

std::vector<std::uint8_t> ModemHandset::take_output() {
    return std::exchange(out_, {});
}

// Only schedules the restart. Until the delay is over the port stays present, which leaves time
// for the last answer to be read.
void ModemHandset::drop(std::int64_t now, bool back_in_download) {
    drop_at_ = now + config_.drop_delay_ms;
    back_in_download_ = back_in_download;
}

// Moves the restart forward as well as reporting it. The return is counted from the call that
// notices the drop: due at 300 but noticed at 350, with a 2000 ms restart, the port is back at
// 2350. Unread input, unsent output and a half-done write are lost, as are the erase flags; the
// flash is kept.
bool ModemHandset::port_present(std::int64_t now) {
    if (drop_at_ && now >= *drop_at_) {
        drop_at_.reset();
        away_ = true;
        in_.clear();
        out_.clear();
        pending_write_ = 0;
        mode_check_ = erase_next_ = erase_phase_ = false;
        note(now, "port gone (restart)");
        // With this fault no return time is set, so the port stays away for good, but only on the
        // way into download mode.
        if (!(back_in_download_ && config_.fault == ModemFault::kNeverReturn))
            back_at_ = now + config_.restart_ms;
    }
    if (back_at_ && now >= *back_at_) {
        back_at_.reset();
        away_ = false;
        download_ = back_in_download_;
        ++stats_.restarts;
        note(now, download_ ? "port back in download mode" : "port back in normal mode");
    }
    return !away_;
}

std::optional<std::int64_t> ModemHandset::next_event_ms() const {
    std::optional<std::int64_t> next;
    auto take = [&](std::optional<std::int64_t> t) {
        if (t && (!next || *t < *next)) next = t;
    };
    take(drop_at_);
    take(back_at_);
    // held_until_ keeps its old value after a hold ends, so it counts only while held_from_ marks
    // one as active.
    if (held_from_ >= 0) take(held_until_);
    return next;
}

// Extends a running hold or starts a new one, first adding an expired hold to the statistics. A
// hold from 1000 to 1050 given 10 ms more at 1030 ends at 1060; at 1100 a new one runs to 1110.
void ModemHandset::hold_for(std::int64_t now, std::int64_t ms) {
    if (held_from_ < 0 || now >= held_until_) {
        if (held_from_ >= 0) stats_.hold_ms += held_until_ - held_from_;
        held_from_ = now;
        held_until_ = now;
    }
    held_until_ += ms;
}

bool ModemHandset::line_held(std::int64_t now) {
    if (held_from_ < 0) return false;
    if (now < held_until_) return true;
    stats_.hold_ms += held_until_ - held_from_;
    held_from_ = -1;
    return false;
}

// Bytes may arrive in pieces of any size, so whatever is incomplete stays in in_ for the next
// call. Bytes sent while the port is away are dropped uncounted.
void ModemHandset::receive(const std::uint8_t* data, std::size_t n, std::int64_t now) {
    if (away_) return;
    stats_.bytes_received += n;
    in_.insert(in_.end(), data, data + n);
    for (;;) {
        // Write data is taken first, because its bytes may look like a packet or a command.
        if (pending_write_ > 0) {
            const std::size_t take = std::min(pending_write_, in_.size());
            if (take == 0) return;
            const std::size_t at = write_at_;
            // Data past the end of the flash is consumed but not stored, which keeps the stream in
            // step.
            if (at < flash_.size())
                std::copy_n(in_.begin(), std::min(take, flash_.size() - at), flash_.begin() + at);
            in_.erase(in_.begin(), in_.begin() + static_cast<std::ptrdiff_t>(take));
            write_at_ += static_cast<std::uint32_t>(take);
            pending_write_ -= take;
            stats_.flash_end = std::max<std::uint64_t>(stats_.flash_end, write_at_);
            if (pending_write_ == 0) ++stats_.blocks_written;
            continue;
        }
        if (in_.empty()) return;
        if (download_ && magic_prefix(in_)) {
            if (in_.size() < 16) return;
            const auto u16 = [&](int i) {
                return static_cast<std::uint16_t>(in_[i] | in_[i + 1] << 8);
            };
            // Bytes 00 00 81 00 give 0x00810000. The top byte is cast before its shift so that it
            // cannot run into the sign bit of an int.
            const std::uint32_t arg = static_cast<std::uint32_t>(
                in_[12] | in_[13] << 8 | in_[14] << 16 | static_cast<std::uint32_t>(in_[15]) << 24);
            const std::uint16_t command = u16(8), parameter = u16(10);
            in_.erase(in_.begin(), in_.begin() + 16);
            on_packet(command, parameter, arg, now);
            continue;
        }
        const bool text = in_[0] == 'A' || in_[0] == 'a' || in_[0] == '\r' || in_[0] == '\n';
        if (!download_ || text) {
            const auto end = std::find_if(in_.begin(), in_.end(),
                                          [](std::uint8_t c) { return c == '\r' || c == '\n'; });
            if (end == in_.end()) {
                if (in_.size() > 256) in_.clear();  // no line is that long: noise
                return;
            }
            const std::string line(in_.begin(), end);
            // Only one terminator is removed. The line feed of a CR LF pair then forms an empty
            // line, which is skipped.
            in_.erase(in_.begin(), end + 1);
            if (!line.empty()) on_line(line, now);
            continue;
        }
        // Neither a packet nor a command: the image's 64-byte head.
        if (in_.size() < kHeadSize) return;
        head_.assign(in_.begin(), in_.begin() + kHeadSize);
        in_.erase(in_.begin(), in_.begin() + kHeadSize);
        erase_phase_ = false;
        note(now, "64-byte head received");
    }
}

// Commands match in any letter case. The first two are answered even under the no-answer fault,
// which silences those after them.
void ModemHandset::on_line(const std::string& line, std::int64_t now) {
    const std::string cmd = upper(line);
    note(now, "R: " + line);
    if (cmd == "AT+CEXT=1") return answer("\r\nOK\r\n");
    if (cmd == "AT+GGMM") {
        answer("\r\nQZ-4470\r\nOK\r\n");
        if (erase_next_ && config_.fault != ModemFault::kMute) {
            // The erase comes next: the line is held before its first packet can be written.
            erase_next_ = false;
            erase_phase_ = true;
            prepaid_erases_ = std::max(1, config_.erase_sectors_expected);
            hold_for(now, config_.erase_ms_per_sector * prepaid_erases_);
            note(now, "line held for the erase");
        }
        return;
    }
    if (config_.fault == ModemFault::kNoAnswer) return;
    if (!download_) {
        if (cmd == "AT+SYSVER") {
            std::string r =
                "\r\n" + config_.version_text + " " + config_.field_a + " " + config_.field_b;
            // The line break, the three texts and two spaces make 36 characters; padding to 45
            // puts the boot signature at a fixed offset.
            r.resize(45, ' ');
            return answer(r + config_.boot + "\r\nOK\r\n");
        }
        if (cmd == "AT+MMI=\"AT\"") return answer("\r\nEK\r\n");
        if (cmd == "AT+MMI=\"NV_VER_CHECK\"") return answer("\r\n" + config_.nv + "\r\n");
        if (cmd == "AT+MMI=\"USB_DOWNLOAD\"") {
            answer("\r\nOK\r\n");
            drop(now, true);
            return;
        }
        return answer("\r\nERROR\r\n");
    }
    // Download mode answers few commands, and unknown ones get silence instead of ERROR.
    if (cmd == "AT+MMI=\"AT\"") {
        // The upgrader's mode check: its version queries are not the boot-area check.
        mode_check_ = true;
        mode_check_answered_ = false;
        return;
    }
    if (cmd == "AT+MMI=\"USB_DIR_ERASE\"") {
        ++stats_.directory_erases;
        return answer("\r\nEK\r\n");
    }
    if (cmd == "AT+SYSRESET") {
        ++stats_.resets;
        drop(now, false);
        return;
    }
}

void ModemHandset::on_packet(std::uint16_t command, std::uint16_t parameter, std::uint32_t argument,
                             std::int64_t now) {
    char text[96];
    std::snprintf(text, sizeof text, "packet %04X %04X %08X", command, parameter, argument);
    note(now, text);
    if (config_.fault == ModemFault::kNoAnswer || config_.fault == ModemFault::kMute) return;
    if (command == 0xD200 && argument == 0x00200000) {
        // The two version queries come as a pair. After a mode check the first pair only marks it
        // answered; the first query of the next pair ends it, so that pair's second query sets
        // erase_next_ and the following AT+GGMM holds the line.
        if (mode_check_ && mode_check_answered_) mode_check_ = false;  // a new sequence
        return answer("QZ-4470 DW_INFO\r\n");
    }
    if (command == 0xD200 && argument == 0x00200040) {
        if (mode_check_)
            mode_check_answered_ = true;
        else
            erase_next_ = true;
        return answer(config_.boot + " DW_VER 1.0\r\n");
    }
    if (command == 0xE100) {
        if (parameter < 259) {
            const std::uint32_t from = sector_start(parameter);
            const std::uint32_t to = parameter == 258 ? kFlashSize : sector_start(parameter + 1);
            std::fill(flash_.begin() + from, flash_.begin() + to, 0xFF);
            ++stats_.erased_sectors;
        }
        // The hold begun at AT+GGMM already covers the expected sectors. With 3 expected at 100 ms
        // each, it lasts 300 ms, three erase packets add nothing and a fourth adds 100 ms.
        if (erase_phase_ && prepaid_erases_ > 0)
            --prepaid_erases_;
        else if (erase_phase_)
            hold_for(now, config_.erase_ms_per_sector);
        return;
    }
    erase_phase_ = false;
    if (command == 0xD100) {
        if (parameter == 0 || parameter > kMaxBlock || argument < kFlashBase) {
            note(now, "write packet refused");
            return;
        }
        // From here receive() takes this many bytes as raw data. The address includes the flash
        // base, so 0x00810000 becomes offset 0x10000.
        pending_write_ = parameter;
        write_at_ = argument - kFlashBase;
    }
}

}  // namespace tarvex::sim
