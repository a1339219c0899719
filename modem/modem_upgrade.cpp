/*
 * Checks an image file against the connected handset and then drives the upgrade over the modem
 * port. PrepareModemUpgrade parses the file and compares versions, Start asks for confirmation,
 * and RunModemUpgrade does the mode switch, boot check, erase and write; they are meant to be
 * called in that order, since each uses members the earlier one set. The steps open the port for
 * themselves and close it again, because the handset restarts in between. Steps that return false
 * have told the user why, unless they were cancelled, and finish() turns the end into an outcome.
 */
#include "modem/modem_upgrade.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "core/string_ids.h"
#include "modem/modem_packet.h"
#include "platform/file_open.h"

namespace tarvex {

namespace {

constexpr int kModeAttempts = 5;
constexpr int kDirEraseAttempts = 20;
// Replies are looked for near their start: the handset puts its answer first.
constexpr int kReplySearchSpan = 25;
constexpr int kReadPiece = 30;

constexpr std::string_view kPhaseErase = "Erasing current version...    (1/2)";
constexpr std::string_view kPhaseWrite = "Upgrading MMI...    (2/2)";

// The span limits where a match may start, not where it ends. For a 30-byte reply, "EK" and a span
// of 25, starts 0 to 24 are tried. A reply shorter than the text makes last negative, so the loop
// does not run.
bool contains_within(const std::uint8_t* buffer, int length, std::string_view text, int span) {
    const int last = std::min(length - static_cast<int>(text.size()), span - 1);
    for (int i = 0; i <= last; ++i)
        if (std::equal(text.begin(), text.end(), buffer + i)) return true;
    return false;
}

// Bytes [from, from + n) of data, zero where data ends.
template <std::size_t N>
std::array<std::uint8_t, N> slice(const std::vector<std::uint8_t>& data, std::size_t from) {
    // Zero-filled, so an image that ends early yields zeros instead of a read past its end.
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N && from + i < data.size(); ++i) out[i] = data[from + i];
    return out;
}

}  // namespace

// Never fails: an image that is too short or has no version record leaves model_ok or has_record
// unset, and the caller decides what that means.
ModemImageInfo ParseModemImage(const std::vector<std::uint8_t>& image) {
    ModemImageInfo info;
    info.length = static_cast<std::int64_t>(image.size());
    // This is the index of a last sector, not a number of sectors: an image of 0x100000 bytes
    // gives 4 + 0xE0000 / 0x20000 = 11. EraseSectors therefore counts up to and including it.
    info.sector_count = SectorIndex(image.size());
    if (image.size() >= kModemModelOffset + kModemModelText.size()) {
        info.model.assign(image.begin() + kModemModelOffset,
                          image.begin() + kModemModelOffset + kModemModelText.size());
        info.model_ok = info.model == kModemModelText;
    }
    // The version record: " QZ_" somewhere before the image's last 10 bytes.
    for (std::size_t i = 0; i + 10 < image.size(); ++i) {
        if (image[i] == ' ' && image[i + 1] == 'Q' && image[i + 2] == 'Z' && image[i + 3] == '_') {
            info.has_record = true;
            // Skips the space, so the offsets below count from the 'Q'.
            info.record_offset = i + 1;
            break;
        }
    }
    if (info.has_record) {
        const std::size_t r = info.record_offset;
        info.version_text = slice<17>(image, r);
        info.field_a = slice<11>(image, r + 15);
        info.field_b = slice<8>(image, r + 27);
        info.nv = slice<10>(image, r + 39);
    }
    // Lies at a fixed place in the image, so it is read whether or not a version record was found.
    info.boot = slice<11>(image, kBootSignatureOffset);
    return info;
}

ModemUpgrade::ModemUpgrade(ModemPort& port, ModemReport& report, LogSink& log)
    : port_(port), report_(report), log_(log) {}

void ModemUpgrade::log(const std::string& text, std::uint32_t colour) {
    log_.WriteLog(text, colour, LOG_KIND_INFO);
}

// Reads the whole file anew on each call. CheckBootArea and WriteImage come here again instead of
// keeping the image in memory between steps.
bool ModemUpgrade::read_image(std::vector<std::uint8_t>* out) {
    std::ifstream in(platform::path_of(m_strImagePath), std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

PrepareResult ModemUpgrade::PrepareModemUpgrade(const std::string& image_path) {
    m_strImagePath = image_path;
    // Cleared before anything can fail, so that Start refuses after an unsuccessful preparation
    // and no boot erase is carried over from the previous image.
    m_bImageLoaded = false;
    m_bForcedBootErase = false;
    m_bBootErase = false;
    report_.status("Ready to Start");
    report_.progress(0);
    bar_ = 0;

    std::vector<std::uint8_t> image;
    if (image_path.empty() || !read_image(&image)) {
        report_.message({IDS_FILE_NOT_EXIST, {}});
        return PrepareResult::kNoImage;
    }
    const ModemImageInfo info = ParseModemImage(image);
    m_nImageLength = info.length;
    if (!info.model_ok) {
        report_.message({0, std::string(kBinaryOpenFailText)});
        return PrepareResult::kNoImage;
    }
    ShowModemProgress(0, 0);
    m_bImageLoaded = true;
    m_nSectorCount = info.sector_count;
    // An image without a version record still ends as ready with the start enabled; Start is where
    // it is turned down.
    m_bIncompatible = !info.has_record;
    PrepareResult result = PrepareResult::kReady;
    if (!m_bIncompatible) {
        std::copy_n(info.version_text.begin(), image_record_.text.size(),
                    image_record_.text.begin());
        image_record_.field_a = info.field_a;
        image_record_.field_b = info.field_b;
        image_nv_ = info.nv;
        image_boot_ = info.boot;
    }
    report_.status("Upgrade Ready...");
    report_.status("Ready to Start       ");
    report_.start_enabled(true);
    // Without a record there is nothing to compare, so the handset is not contacted.
    if (m_bIncompatible) return result;

    // The handset's record: "AT+SYSVer" answers with it, "QZ_" within its first 13 bytes, and
    // the boot signature at fixed positions 45 to 54.
    if (!port_.FindModemPort()) {
        report_.start_enabled(false);
        report_.message(port_.m_strMessage);
        return PrepareResult::kNoHandset;
    }
    std::uint8_t reply[kReplyBuffer] = {};
    (void)port_.WriteModem("AT+CEXT=1\n");
    port_.ReadModemReply(reply, kReplyBuffer);
    (void)port_.pause().wait_ms(300);
    // Clears the first answer, so a short or missing reply to AT+SYSVer leaves zeros and not old
    // text.
    std::fill(std::begin(reply), std::end(reply), 0);
    (void)port_.WriteModem("AT+SYSVer\r");
    port_.ReadModemReply(reply, kReplyBuffer);
    port_.CloseModemPort();

    // Used when "QZ_" is not found. It is also the largest start possible, and the furthest byte
    // read from it is 13 + 26 + 7 = 46, inside the 64-byte buffer.
    int h = 13;
    for (int i = 0; i < 13; ++i) {
        if (reply[i] == 'Q' && reply[i + 1] == 'Z' && reply[i + 2] == '_') {
            h = i;
            break;
        }
    }
    std::copy_n(reply + h, 13, handset_record_.text.begin());
    // The handset's two fields sit at 14 and 26 from the 'Q', one byte earlier than the 15 and 27
    // used for the image.
    std::copy_n(reply + h + 14, 11, handset_record_.field_a.begin());
    std::copy_n(reply + h + 26, 8, handset_record_.field_b.begin());
    std::copy_n(reply + 45, 10, handset_boot_.begin());
    return compare_versions();
}

// Decides from the two records whether the upgrade may start. The boot signature is compared first
// and does not affect the result; it only sets the forced erase.
PrepareResult ModemUpgrade::compare_versions() {
    std::array<std::uint8_t, 11> handset_boot11{};
    // The handset supplies ten bytes, so the eleventh stays zero and the two agree only if the
    // image's eleventh byte is zero too.
    std::copy(handset_boot_.begin(), handset_boot_.end(), handset_boot11.begin());
    if (handset_boot11 != image_boot_) {
        log("boot signature differs: boot erase forced\n", colour::kRed);
        // CheckBootArea clears m_bBootErase and works it out again, so this second flag is what
        // carries the decision into the run.
        m_bForcedBootErase = true;
        m_bBootErase = true;
    }
    const auto& hs = handset_record_.text;
    const auto& im = image_record_.text;
    // Nine equal leading characters mean the same version text; the two fields then tell whether
    // it is the same build. The start stays enabled in both cases, so the same version can be
    // installed again.
    if (std::equal(hs.begin(), hs.begin() + 9, im.begin())) {
        if (handset_record_.field_a == image_record_.field_a &&
            handset_record_.field_b == image_record_.field_b) {
            report_.message({IDS_SW_ALREADY_INSTALLED, {}});
            return PrepareResult::kSameVersion;
        }
        return PrepareResult::kReady;
    }
    // Versions are ordered only when characters 11 and 12 agree. Character 3 decides, then 5, then
    // 6; character 4 is not looked at. A handset at "QZ_2x41" against an image at "QZ_2x35" ties
    // on '2', then '4' > '3' makes the image the lower version, and the start is disabled.
    if (hs[11] == im[11] && hs[12] == im[12]) {
        bool lower = false;
        if (hs[3] > im[3]) {
            lower = true;
        } else if (hs[3] == im[3]) {
            if (hs[5] > im[5]) {
                lower = true;
            } else if (hs[5] < im[5]) {
                report_.status("Ready to Start...");
            } else {
                lower = hs[6] > im[6];
            }
        }
        if (!lower) return PrepareResult::kReady;
        report_.message({IDS_MODEM_SW_LOWER_VERSION, {}});
        report_.start_enabled(false);
        return PrepareResult::kLowerVersion;
    }
    // Reached only when characters 11 and 12 differ from the image's. A handset showing "AT" there
    // is refused; other differences are let through.
    if (hs[11] == 'A' && hs[12] == 'T') {
        report_.start_enabled(false);
        report_.message({IDS_OTHER_COMPANY_SW, {}});
        return PrepareResult::kOtherEdition;
    }
    return PrepareResult::kReady;
}

// Locks the controls first and unlocks them on each refusal after that. On success they stay
// locked, because RunModemUpgrade unlocks them when it ends.
bool ModemUpgrade::Start(bool skip_confirm) {
    if (!m_bImageLoaded || m_strImagePath.empty()) {
        report_.message({IDS_SELECT_FILE, {}});
        return false;
    }
    report_.status("Ready to Start");
    report_.progress(0);
    bar_ = 0;
    report_.controls(false);
    if (!port_.FindModemPort()) {
        report_.message(port_.m_strMessage);
        report_.controls(true);
        return false;
    }
    std::uint8_t reply[kReplyBuffer] = {};
    (void)port_.WriteModem("AT+CEXT=1\n");
    port_.ReadModemReply(reply, kReplyBuffer);
    // The port is not held open while the user is being asked.
    port_.CloseModemPort();
    if (!skip_confirm && !report_.confirm(IDS_CONFIRM_UPGRADE)) {
        report_.controls(true);
        return false;
    }
    if (m_bIncompatible) {
        report_.message({IDS_INCOMPATIBLE_BINARY, {}});
        report_.controls(true);
        return false;
    }
    report_.status(std::string(kPhaseErase));
    return true;
}

// The single way out of a run. A completed run leaves m_bMmiInProgress set, so searches still
// accept a missing port while the handset restarts.
ModemRunEnd ModemUpgrade::finish(bool completed) {
    port_.CloseModemPort();
    if (!completed) {
        // A failed run leaves no restart pending: later searches must see the handset missing.
        port_.m_bMmiInProgress = false;
        report_.controls(true);
    }
    report_.finished(completed);
    ModemRunEnd end;
    // Completion wins over a late cancel, and an unsuccessful end counts as cancelled whenever the
    // pause was cancelled, whatever step noticed it.
    end.outcome = completed                   ? ModemRunEnd::Outcome::kCompleted
                  : port_.pause().cancelled() ? ModemRunEnd::Outcome::kCancelled
                                              : ModemRunEnd::Outcome::kFailed;
    return end;
}

// For failures that have not been reported yet. finish() closes the port again, which does nothing
// the second time.
ModemRunEnd ModemUpgrade::fail(const ModemMessage& message) {
    port_.CloseModemPort();
    log("modem upgrade failed\n", colour::kRed);
    report_.message(message);
    return finish(false);
}

// Runs the steps in a fixed order, testing for a cancel after each step and wait so that the next
// stage is not begun. Must follow a successful Start, which checks the image and the port.
ModemRunEnd ModemUpgrade::RunModemUpgrade() {
    platform::Pause& pause = port_.pause();
    port_.m_bMmiInProgress = true;
    m_bMmiMode = false;
    log("mode check\n");
    // Both checks return true when their mode was not found, so download mode is tried only if MMI
    // mode did not answer, and the run fails only if neither did.
    if (CheckMmiMode() && CheckDownloadMode()) return fail({IDS_CHECK_DATA_PORT, {}});
    if (pause.cancelled()) return finish(false);
    // From here a missing port is an error again.
    port_.m_bMmiInProgress = false;

    // Skipped for a handset that was already in download mode: it needs no switch, and its NV
    // version is not asked for.
    if (m_bMmiMode) {
        log("NV check\n");
        CheckNvVersion();
        log("switch to download mode\n");
        if (!pause.wait_ms(3000)) return finish(false);
        if (!port_.FindModemPort()) return fail(port_.m_strMessage);
        if (!pause.wait_ms(3000)) return finish(false);
        if (!port_.WriteModem("AT+MMI=\"USB_DOWNLOAD\"\r"))
            return fail({0, std::string(kWriteFailText)});
        if (!pause.wait_ms(4000)) return finish(false);
        port_.CloseModemPort();
    }
    // The handset restarts into its download mode.
    log("restart wait\n");
    if (!pause.wait_ms(12000)) return finish(false);

    log("boot area check\n");
    // These steps show their own messages, so a failure goes straight to finish() and not through
    // fail(), which would show a second one.
    if (!CheckBootArea() || pause.cancelled()) return finish(false);
    log("erase\n");
    if (!EraseSectors() || pause.cancelled()) return finish(false);
    log("pause before writing\n");
    if (!pause.wait_ms(3000)) return finish(false);
    log("write\n");
    if (!WriteImage() || pause.cancelled()) return finish(false);

    // The image is written and the handset may be restarting, so the searches below must tolerate
    // finding no port.
    port_.m_bMmiInProgress = true;
    if (m_bMmiMode && m_bNvUpdate) {
        log("NV directory erase and reset\n");
        if (!pause.wait_ms(3000)) return finish(false);
        (void)port_.FindModemPort();
        if (!pause.wait_ms(3000)) return finish(false);
        bool erased = false;
        // Each miss closes and reopens the port, since the handset may come back only after some
        // attempts. With no port open the write and the read simply return nothing, and the loop
        // goes on.
        for (int attempt = 0; attempt < kDirEraseAttempts && !erased; ++attempt) {
            (void)port_.WriteModem("AT+MMI=\"USB_DIR_ERASE\"\r");
            std::uint8_t reply[kReplyBuffer] = {};
            const int n = port_.ReadModemReply(reply, kReplyBuffer);
            erased = contains_within(reply, n, "EK", kReplySearchSpan);
            if (erased) break;
            port_.CloseModemPort();
            if (!pause.wait_ms(500)) return finish(false);
            (void)port_.FindModemPort();
            if (!pause.wait_ms(500)) return finish(false);
        }
        // A missing confirmation is logged but does not fail the run, as the image itself is
        // already in place.
        if (!erased) log("the handset did not confirm the NV directory erase\n", colour::kRed);
        (void)port_.WriteModem("AT+SYSReset\r\n");
        (void)pause.wait_ms(1000);
        port_.CloseModemPort();
    }

    report_.status(std::string(kModemCompletedText));
    m_bMmiMode = false;
    m_bNvUpdate = false;
    report_.controls(true);
    log("modem upgrade completed\n");
    return finish(true);
}

// Returns true when the mode was not found. The positive result is left in m_bMmiMode, which later
// decides on the NV check and the switch command.
bool ModemUpgrade::CheckMmiMode() {
    platform::Pause& pause = port_.pause();
    bool found = false;
    if (port_.FindModemPort()) {
        for (int attempt = 0; attempt < kModeAttempts && !found; ++attempt) {
            port_.WriteModemQuick("AT+MMI=\"AT\"\r", 12);
            if (!pause.wait_ms(300)) break;
            std::uint8_t reply[kReplyBuffer] = {};
            const int n = port_.ReadModemPieces(reply, kReplyBuffer, kReadPiece);
            found = contains_within(reply, n, "EK", kReplySearchSpan);
        }
    }
    if (found) m_bMmiMode = true;
    port_.CloseModemPort();
    return !found;
}

// True only if the port took the whole packet. The callers here ignore the result and judge by the
// reply.
bool ModemUpgrade::query(std::uint32_t argument) {
    const auto packet = EncodeModemPacket({kModemQuery, kModemQueryLength, argument});
    return port_.WriteModemQuick(packet.data(), kModemPacketSize) ==
           static_cast<int>(kModemPacketSize);
}

// Returns true when download mode was not found. The information queries only get the port talking
// and their answers are thrown away; the test itself is the version query.
bool ModemUpgrade::CheckDownloadMode() {
    platform::Pause& pause = port_.pause();
    std::uint8_t scratch[kReplyBuffer];
    // Empties the port. Leftover bytes would sit in front of the version reply and could push
    // "DW_VER" beyond the span that is searched.
    auto read_all = [&] {
        while (port_.ReadModemPieces(scratch, kReplyBuffer, kReplyBuffer) > 0) {
        }
    };
    bool found = false;
    if (port_.FindModemPort()) {
        for (int i = 0; i < 2; ++i) {
            query(kModemQueryInfo);
            if (!pause.wait_ms(300)) break;
            read_all();
        }
        // The port is closed and opened anew before the version is asked for, as CheckBootArea
        // does too.
        port_.CloseModemPort();
        if (pause.wait_ms(300) && port_.FindModemPort()) {
            query(kModemQueryInfo);
            if (pause.wait_ms(300)) read_all();
            for (int attempt = 0; attempt < kModeAttempts && !found; ++attempt) {
                query(kModemQueryVersion);
                if (!pause.wait_ms(5)) break;
                std::uint8_t reply[kReplyBuffer] = {};
                const int n = port_.ReadModemPieces(reply, kReplyBuffer, kReplyBuffer);
                found = contains_within(reply, n, "DW_VER", kReplySearchSpan);
            }
        }
    }
    port_.CloseModemPort();
    (void)pause.wait_ms(6000);
    // The 6 s wait above applies to both results, and RunModemUpgrade checks for a cancel itself
    // after a positive one.
    return !found;
}

// Sends the question up to five times and looks for the image's ten NV bytes in the answer. No
// port, no answer and a different version all end the same way, with the NV directory erase
// requested.
void ModemUpgrade::CheckNvVersion() {
    platform::Pause& pause = port_.pause();
    bool found = false;
    if (port_.FindModemPort()) {
        const std::string_view nv(reinterpret_cast<const char*>(image_nv_.data()),
                                  image_nv_.size());
        for (int attempt = 0; attempt < kModeAttempts && !found; ++attempt) {
            (void)port_.WriteModem("AT+MMI=\"NV_VER_CHECK\"\r");
            if (!pause.wait_ms(300)) break;
            std::uint8_t reply[kReplyBuffer] = {};
            const int n = port_.ReadModemPieces(reply, kReplyBuffer, kReadPiece);
            found = contains_within(reply, n, nv, kReplySearchSpan);
        }
    }
    m_bNvUpdate = !found;
    if (m_bNvUpdate) log("NV version differs: the NV directory is erased after the upgrade\n");
    port_.CloseModemPort();
}

// Decides whether sectors 0 to 2 are erased too. Returns false only when the image or the port is
// not available; a differing signature is a normal result.
bool ModemUpgrade::CheckBootArea() {
    m_bBootErase = false;
    std::vector<std::uint8_t> image;
    if (!m_bImageLoaded || !read_image(&image)) {
        report_.message({IDS_FILE_NOT_EXIST, {}});
        return false;
    }
    std::uint8_t reply[kReplyBuffer] = {};
    if (!port_.FindModemPort()) {
        report_.message(port_.m_strMessage);
        return false;
    }
    for (int i = 0; i < 2; ++i) {
        query(kModemQueryInfo);
        port_.ReadModemReply(reply, kReplyBuffer);
    }
    port_.CloseModemPort();
    if (!port_.FindModemPort()) {
        report_.message(port_.m_strMessage);
        return false;
    }
    query(kModemQueryInfo);
    port_.ReadModemReply(reply, kReplyBuffer);
    // The answers to the information queries must not remain, since the version reply is compared
    // from its first byte.
    std::fill(std::begin(reply), std::end(reply), 0);
    query(kModemQueryVersion);
    const int n = port_.ReadModemShort(reply, kReplyBuffer);
    const auto boot = slice<10>(image, kBootSignatureOffset);
    // A reply of fewer than ten bytes counts as different, so in doubt the boot sectors are
    // erased.
    const bool same = n >= 10 && std::equal(boot.begin(), boot.end(), reply);
    if (!same || m_bForcedBootErase) {
        m_bBootErase = true;
        report_.status("Boot erase enable");
        report_.update_controls();
    }
    port_.CloseModemPort();
    return true;
}

// Sends one erase packet per sector and reads no reply. The time the sending took is the only sign
// that the handset did the work, which is why a run that is too quick is treated as a failure.
bool ModemUpgrade::EraseSectors() {
    if (!port_.FindModemPort()) {
        report_.message(port_.m_strMessage);
        return false;
    }
    m_nPhase = 1;
    ShowModemProgress(0, 1);
    report_.controls(false);
    const std::int64_t start = port_.pause().now_ms();
    auto erase = [&](int sector) {
        const auto packet = EncodeModemPacket({kModemErase, static_cast<std::uint16_t>(sector), 0});
        return port_.WriteModem(packet.data(), kModemPacketSize);
    };
    bool sent = true;
    // With m_nSectorCount at 11 this sends nine erases, for sectors 3 to 11. The last progress
    // call is then 8 of 12, or 66 percent; the bar reaches 100 only after the time check.
    for (int s = 3, j = 0; s <= m_nSectorCount && sent; ++s, ++j) {
        sent = erase(s);
        if (j % 2 == 0) ShowModemProgress(j, m_nSectorCount + 1);
    }
    // The boot sectors come last, so a write that fails earlier leaves them untouched.
    for (int s = 0; s < 3 && sent && m_bBootErase; ++s) sent = erase(s);
    const std::int64_t elapsed = port_.pause().now_ms() - start;
    if (!sent) {
        port_.CloseModemPort();
        report_.message({0, std::string(kWriteFailText)});
        return false;
    }
    if (elapsed >= kMinimumEraseMs) {
        ShowModemProgress(1, 1);
        port_.CloseModemPort();
        return true;
    }
    log("erase took " + std::to_string(elapsed) + " ms, less than " +
            std::to_string(kMinimumEraseMs) + " ms\n",
        colour::kRed);
    port_.CloseModemPort();
    report_.message({0, std::string(kEraseTooShortText)});
    return false;
}

// Sends the head, then the image in blocks, each announced by its own packet. The first write that
// is not taken in full stops the transfer.
bool ModemUpgrade::WriteImage() {
    std::vector<std::uint8_t> image;
    if (!m_bImageLoaded || !read_image(&image)) {
        report_.message({IDS_FILE_NOT_EXIST, {}});
        return false;
    }
    if (static_cast<std::int64_t>(image.size()) != m_nImageLength) {
        // The work folder's copy changed since it was checked: not what the user confirmed.
        report_.message({IDS_FILE_NOT_EXIST, {}});
        return false;
    }
    if (!port_.FindModemPort()) {
        report_.message(port_.m_strMessage);
        return false;
    }
    // Must be set before the progress call below, which resets the bar to 0 only in phase 2.
    m_nPhase = 2;
    ShowModemProgress(0, 1);
    const std::int64_t length = m_nImageLength;
    // The head goes out bare, without a command packet. Block offsets count from the image start,
    // so these bytes are sent again as part of block 0.
    bool sent = port_.WriteModem(image.data(),
                                 static_cast<int>(std::min<std::int64_t>(length, kModemHeadSize)));
    const std::int64_t blocks = length / kModemBlockSize;
    // The packet carries the size and the flash address: the block at offset 0x800 goes to
    // 0x00800800. If the packet is not taken, the data is not sent.
    auto block = [&](std::int64_t offset, int size) {
        const auto packet =
            EncodeModemPacket({kModemWrite, static_cast<std::uint16_t>(size),
                               kModemLoadAddress + static_cast<std::uint32_t>(offset)});
        return port_.WriteModem(packet.data(), kModemPacketSize) &&
               port_.WriteModem(image.data() + offset, size);
    };
    for (std::int64_t i = 0; i < blocks && sent; ++i) {
        sent = block(i * kModemBlockSize, kModemBlockSize);
        if (i % 15 == 0) ShowModemProgress(i * kModemBlockSize, length);
        // Ends the loop between blocks on a cancel, even if the last write went through.
        if (port_.pause().cancelled()) sent = false;
    }
    // An image of 5000 bytes has two full blocks and a rest of 904 bytes at offset 4096.
    if (sent && length % kModemBlockSize != 0)
        sent = block(blocks * kModemBlockSize, static_cast<int>(length % kModemBlockSize));
    port_.CloseModemPort();
    if (!sent) {
        // A cancelled transfer is what the user asked for, so no write failure is shown.
        if (!port_.pause().cancelled()) report_.message({0, std::string(kWriteFailText)});
        return false;
    }
    report_.status("Upgrade Success  ");
    return true;
}

// Turns a position into a whole percentage, rounded down, and passes it on only when it differs
// from bar_, the last one shown. After 30720 of 1048576 bytes, 2.9 becomes 2. A total of 0 counts
// as 0 percent.
void ModemUpgrade::ShowModemProgress(std::int64_t position, std::int64_t total) {
    const int p =
        total > 0
            ? static_cast<int>(static_cast<double>(position) / static_cast<double>(total) * 100.0)
            : 0;
    const std::string_view phase = m_nPhase == 1 ? kPhaseErase : kPhaseWrite;
    char text[96];
    if (p == 0) {
        // Zero is shown only to bring the bar back down when writing starts after the erase; in
        // other cases the call does nothing.
        if (m_nPhase != 2 || bar_ == 0) return;
        bar_ = 0;
        std::snprintf(text, sizeof text, "%s (%3d%s)", std::string(kPhaseWrite).c_str(), 0, "%");
    } else {
        if (p == bar_) return;
        bar_ = p;
        std::snprintf(text, sizeof text, "%s (%3d%s)", std::string(phase).c_str(), p, "%");
    }
    report_.progress(bar_);
    report_.status(text);
}

}  // namespace tarvex
