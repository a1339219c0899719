#pragma once
// Version records shared by the firmware image and the handset, and the parsers that fill them.
// The image and the handset report their versions in the same text forms, so the package loader
// (image texts) and the AT dialogue (handset replies) both parse into these records, and the
// compatibility decision compares like with like.
//
// Texts are byte strings: a parser reads up to the first zero byte or the end of the view,
// whichever comes first. A character the parser would read past that end counts as not matching,
// never as whatever lies behind the text.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/log_sink.h"

namespace tarvex {

// A parsed BSP (boot) version such as "SDNA0000000 V1.2.3": kind, model, boot class letter,
// variant, seven hardware (ext) characters, then " V" and the boot loader version.
// m_bsp[0] the image, [1] the handset, [2] the archive-entry check.
struct bsp_version_s {
    std::uint8_t valid = 0;
    std::array<char, 64> text{};  // the first 64 bytes of the text, not terminated when full
    std::int32_t kind = 0;        // 'S' or 'T', else 0
    std::int32_t model = 0;       // 'D' for this product, another known model code, else '0'
    std::int32_t boot = 0;        // third character when it is in a boot class, else 0
    std::int32_t variant = 0;     // 'A' or 'B', else 0
    std::array<std::int32_t, 7> ext{};
    // Version numbers wrap modulo 2^32 and are compared as unsigned numbers.
    std::uint32_t major = 0, minor = 0, build = 0;
};

// A parsed software version. m_sw[0] the image stack version, [1] the handset software version
// with its build date, [2] the image MMI version, [3] the handset system (MMI) version.
struct sw_version_s {
    std::uint8_t valid = 0;
    std::uint8_t emergency = 0;    // the handset reported emergency mode (m_sw[1] only)
    std::int32_t edition = 0;      // 2 brand ("QVL_" / "QV"), 1 carrier ("KEL_"), 0 none
    std::int32_t flavour = 0;      // MMI: 1 "ML", 2 "GL"; stack: 1 "NORMAL"; else 0
    std::array<char, 256> text{};  // zero-terminated
    std::uint32_t major = 0, minor = 0, build = 0;
    // Build date (m_sw[1] only). The fields hold what was read even when date_valid is 0.
    std::uint8_t date_valid = 0;
    std::uint8_t month = 0;  // 1..12, 0 for the "KKK" placeholder month
    std::uint8_t day = 0;
    std::int32_t year = 0;
    std::uint8_t hour = 0, minute = 0, second = 0;
};

// Indices of m_sw.
inline constexpr int kSwImageStack = 0;
inline constexpr int kSwHandset = 1;
inline constexpr int kSwImageMmi = 2;
inline constexpr int kSwHandsetSystem = 3;

// Forms of parse_mmi_version.
inline constexpr int kMmiImageForm = 0;  // "KOVA_v..." or "... GIRDA_..." in the image
inline constexpr int kMmiReplyForm = 1;  // "OK+SYSVer:KOVA_v..." from "AT+SYSVer"

// The image's BSP text (and the archive-entry check). Logs the boot class ("@@ZBinary boot = ..")
// and every character of the version that is neither digit nor '.'. `downgrade` (bit 0 of the
// start request) lets model '9' count as a recognised other model. The record is zeroed first, so
// nothing of an earlier parse survives a failure.
[[nodiscard]] bool parse_bsp_ver(std::string_view text, bsp_version_s& record, bool downgrade,
                                 LogSink& log);

// The handset's hardware version reply (the text after "+HWVER: ", or the whole line). Models
// '1' to '9' and 'A' are recognised others; the version also stops at CR or LF. After the call,
// record.model == 'D' says the handset is of this product even when a later character failed the
// parse: the port search marks its candidate on that alone.
[[nodiscard]] bool parse_target_bsp_ver(std::string_view text, bsp_version_s& record, LogSink& log);

// The image's stack text, e.g. "QZ_SOC_TYPE_QVL_NORMAL_V1.02.003" (1.2.3, edition 2, flavour 1).
[[nodiscard]] bool parse_binary_stack_version(std::string_view text, sw_version_s& record,
                                              LogSink& log);

// An MMI version: form kMmiImageForm fills sw[2], kMmiReplyForm fills sw[3]; any other form
// returns false and touches nothing. True once the version numbers were read, also when the
// record is left not valid (no flavour or edition part found).
[[nodiscard]] bool parse_mmi_version(std::string_view text, int form,
                                     std::array<sw_version_s, 4>& sw);

// The handset's software version reply ("at+ggmr"): "EMERGENC..." or "...KOVA..._v1.2.3" with an
// optional build date "Mar 15 2016 14:25:30". Fills m_sw[1] (`record`).
[[nodiscard]] bool parse_target_mmi_version(std::string_view text, sw_version_s& record);

// Keeps record.date_valid only for a plausible date: year (as an unsigned number) above 1000,
// month below 13, day below 32, hour below 24, minute and second below 60. Returns date_valid.
bool check_build_date(sw_version_s& record);

// The text up to its first zero byte (the whole view when it has none).
std::string_view until_nul(std::string_view text);

// A version text as it may be shown and logged: kept as it is when it is valid UTF-8, else each
// byte above 0x7F taken as a Latin-1 character (an image's texts are plain ASCII in practice).
std::string display_text(std::string_view bytes);

// The record's text as a string (up to its first zero byte).
std::string record_text(const bsp_version_s& record);
std::string record_text(const sw_version_s& record);

}  // namespace tarvex
