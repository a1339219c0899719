/*
 * Turns version texts from the image and the handset into records of numbers and codes. A text is
 * cut at its first zero byte, matched against fixed markers and offsets, and the dotted version
 * behind them goes through one shared scanner whose three numbers are copied into the record. The
 * record being filled is zeroed before the matching starts, then filled step by step, so a parse
 * that stops early leaves the fields read so far. The return value and the record's valid flag are
 * therefore separate answers and can differ. No state is kept between calls; results go to the
 * caller's record and, for BSP and stack texts, to the log.
 */
#include "package/version_parse.h"

#include <algorithm>
#include <cstring>

namespace tarvex {

namespace {

// The byte at `i`, or 0 past the end: a text too short for a fixed offset then simply does not
// match, where reading on would take whatever happens to lie behind it.
char at(std::string_view t, std::size_t i) {
    return i < t.size() ? t[i] : '\0';
}

// The length test must come first: substr throws when the position lies beyond the end. A position
// exactly at the end gives an empty rest, which simply does not match.
bool has_at(std::string_view t, std::size_t pos, std::string_view what) {
    return pos <= t.size() && t.substr(pos).starts_with(what);
}

void log_red(LogSink& log, std::string text) {
    log.WriteLog(text, colour::kRed, LOG_KIND_INFO);
}

// Zeroes the whole field first, so a shorter text leaves no old bytes behind it. A limit of the
// field size minus one guarantees a closing zero; the full size, as used for BSP texts, does not.
// The limit must not exceed N.
template <std::size_t N>
void copy_text(std::array<char, N>& field, std::string_view text, std::size_t limit) {
    field.fill('\0');
    const std::size_t n = std::min(text.size(), limit);
    std::memcpy(field.data(), text.data(), n);
}

// "1.02.003": digits build the current component, '.' moves on to the next one and a third '.'
// is an error. Components start from 0, so one that is missing or has no digits reads as 0.
struct VersionScan {
    // Unsigned, so that a long run of digits wraps modulo 2^32 instead of being undefined.
    std::array<std::uint32_t, 3> parts{};
    int dots = 0;
    bool third_dot = false;
    std::size_t stop = 0;  // index of the character that ended the read
};

// Reads at most max_chars characters from start. "1.02.003" gives 1, 2, 3, since leading zeros add
// nothing. A character that is neither digit, dot nor stop is handed to on_other and skipped, so
// the digits around it join: "1a2" reads as 12.
template <typename IsStop, typename OnOther>
VersionScan scan_version(std::string_view t, std::size_t start, std::size_t max_chars,
                         IsStop is_stop, OnOther on_other) {
    VersionScan s;
    std::size_t i = start;
    for (; i < t.size() && i - start < max_chars; ++i) {
        const char c = t[i];
        if (is_stop(c)) break;
        if (c >= '0' && c <= '9') {
            s.parts[static_cast<std::size_t>(s.dots)] =
                s.parts[static_cast<std::size_t>(s.dots)] * 10u +
                static_cast<std::uint32_t>(c - '0');
        } else if (c == '.') {
            // Leaving at the third dot also keeps the index in range: parts has entries 0 to 2,
            // and dots is already 3 here.
            if (++s.dots == 3) {
                s.third_dot = true;
                break;
            }
        } else {
            on_other();
        }
    }
    // Equals the text length when the text ran out, so a caller must read this position through
    // at().
    s.stop = i;
    return s;
}

template <typename Record>
void take_parts(Record& record, const VersionScan& s) {
    record.major = s.parts[0];
    record.minor = s.parts[1];
    record.build = s.parts[2];
}

// Null for a character outside the five ranges, including the 0 that at() gives for a text of
// fewer than three characters.
const char* boot_class(char c) {
    if (c >= '0' && c <= '9') return "FC";
    if (c >= 'N' && c <= 'Z') return "KEL";
    if (c >= 'A' && c <= 'M') return "QVL";
    if (c >= 'a' && c <= 'm') return "FA";
    if (c >= 'n' && c <= 'z') return "FB";
    return nullptr;
}

bool parse_bsp_common(std::string_view text, bsp_version_s& record, bool target, bool downgrade,
                      LogSink& log) {
    record = {};
    const std::string_view t = until_nul(text);
    // Stored before any check, so the record shows the text even when the parse fails at once. All
    // 64 bytes may be used, leaving no closing zero; record_text bounds its read by the array size
    // for that reason.
    copy_text(record.text, t, record.text.size());

    switch (at(t, 0)) {
        case 'S':
            record.kind = 'S';
            break;
        case 'T':
            // The kind is kept for the caller, but nothing after it is read and the record stays
            // not valid.
            record.kind = 'T';
            return false;
        default:
            return false;
    }

    const char model = at(t, 1);
    if (model == 'D') {
        record.model = 'D';
    } else {
        // Other products of the family; '9' only counts for the image when a downgrade was asked.
        const bool known = (model >= '1' && model <= '8') || model == 'A' ||
                           (model == '9' && (target || downgrade));
        record.model = known ? model : '0';
        return false;
    }

    const char boot = at(t, 2);
    const char* cls = boot_class(boot);
    // An unknown boot letter does not end the parse: it is stored as 0, logged as FAIL, and the
    // version is still read.
    record.boot = cls ? boot : 0;
    log_red(log, std::string(target ? "@@Target boot = " : "@@ZBinary boot = ") +
                     (cls ? cls : "FAIL") + "\n");

    const char variant = at(t, 3);
    if (variant != 'A' && variant != 'B') return false;
    record.variant = variant;

    for (std::size_t k = 0; k < record.ext.size(); ++k) {
        const char c = at(t, 4 + k);
        if (c > 'A' && c < 'Z') return false;
        record.ext[k] = c;
    }

    // In "SDNA0000000 V1.2.3" the ext characters take offsets 4 to 10 and " V" stands at 11, so
    // the numbers start at 13. Searching from 10 keeps a " V" nearer the front from matching.
    const std::size_t v = t.find(" V", 10);
    if (v == std::string_view::npos) return false;
    const std::string fail_line =
        std::string(target ? "in parse_bsp_ver 2, fail parse " : "in parse_bsp_ver, fail parse ") +
        display_text(t) + "\n";
    const VersionScan s = scan_version(
        t, v + 2, 64, [target](char c) { return target && (c == '\r' || c == '\n'); },
        [&] { log_red(log, fail_line); });
    take_parts(record, s);
    if (s.third_dot) return false;
    record.valid = 1;
    return true;
}

struct MonthName {
    const char* name;
    std::uint8_t index;
};
// The placeholder "KKK" comes first and so wins over any real month name in the text.
constexpr MonthName kMonths[] = {{"KKK", 0},  {"Jan", 1},  {"Feb", 2}, {"Mar", 3}, {"Apr", 4},
                                 {"May", 5},  {"Jun", 6},  {"Jul", 7}, {"Aug", 8}, {"Sep", 9},
                                 {"Oct", 10}, {"Nov", 11}, {"Dec", 12}};

// A date digit is its byte value minus '0', unchecked: check_build_date throws out the nonsense.
int digit(std::string_view t, std::size_t i) {
    return at(t, i) - '0';
}

// Looks for the date behind the version only. The months are tried in table order, not in the
// order they stand in the text. In "Mar 15 2016 14:25:30" the day starts 4 characters after the
// month name and the year 7 after it; a one-digit day moves the year to 6.
void read_build_date(std::string_view t, std::size_t version_start, sw_version_s& record) {
    record.date_valid = 0;
    std::size_t m = std::string_view::npos;
    for (const MonthName& month : kMonths) {
        m = t.find(month.name, version_start);
        if (m != std::string_view::npos) {
            record.month = month.index;
            // Provisional: the layout tests below and check_build_date can still withdraw it.
            // Month and day keep what was read even then.
            record.date_valid = 1;
            break;
        }
    }
    if (m == std::string_view::npos) return;

    std::size_t y = 0;
    if (at(t, m + 5) == ' ') {
        record.day = static_cast<std::uint8_t>(digit(t, m + 4));
        y = m + 6;
    } else if (at(t, m + 6) == ' ') {
        record.day = static_cast<std::uint8_t>(digit(t, m + 4) * 10 + digit(t, m + 5));
        y = m + 7;
    } else {
        record.date_valid = 0;
        return;
    }
    // "2016 14:25:30" needs 13 bytes from y; a shorter text has no date.
    if (y + 12 >= t.size() || t[y + 4] != ' ' || t[y + 7] != ':' || t[y + 10] != ':') {
        record.date_valid = 0;
        return;
    }
    record.year =
        digit(t, y) * 1000 + digit(t, y + 1) * 100 + digit(t, y + 2) * 10 + digit(t, y + 3);
    record.hour = static_cast<std::uint8_t>(digit(t, y + 5) * 10 + digit(t, y + 6));
    record.minute = static_cast<std::uint8_t>(digit(t, y + 8) * 10 + digit(t, y + 9));
    record.second = static_cast<std::uint8_t>(digit(t, y + 11) * 10 + digit(t, y + 12));
    check_build_date(record);
}

// Checks the whole string, since one bad byte makes display_text convert all of it. Overlong
// forms, surrogates and values above 0x10FFFF are refused as well as broken sequences.
bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = 0;
        std::uint32_t cp = 0;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            n = 1;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 2;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte is at i + n, so a sequence cut off by the end of the string
        // is refused before it is read.
        if (i + n >= s.size()) return false;
        for (std::size_t k = 1; k <= n; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static constexpr std::uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
        if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n + 1;
    }
    return true;
}

}  // namespace

std::string_view until_nul(std::string_view text) {
    // find gives npos when there is no zero byte; min turns that into the full length.
    return text.substr(0, std::min(text.find('\0'), text.size()));
}

std::string display_text(std::string_view bytes) {
    if (valid_utf8(bytes)) return std::string(bytes);
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x80) {
            out.push_back(ch);
        } else {
            // A byte from 0x80 up becomes the two-byte UTF-8 form of the same code point: 0xE9
            // becomes 0xC3 0xA9. That is why twice the input length is reserved.
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string record_text(const bsp_version_s& record) {
    return std::string(until_nul(std::string_view(record.text.data(), record.text.size())));
}

std::string record_text(const sw_version_s& record) {
    return std::string(until_nul(std::string_view(record.text.data(), record.text.size())));
}

bool parse_bsp_ver(std::string_view text, bsp_version_s& record, bool downgrade, LogSink& log) {
    return parse_bsp_common(text, record, false, downgrade, log);
}

// Shares its body with parse_bsp_ver; the target flag alone admits model '9', so downgrade is
// passed as false.
bool parse_target_bsp_ver(std::string_view text, bsp_version_s& record, LogSink& log) {
    return parse_bsp_common(text, record, true, false, log);
}

bool parse_binary_stack_version(std::string_view text, sw_version_s& record, LogSink& log) {
    record = {};
    const std::string_view whole = until_nul(text);
    const std::size_t m = whole.find("QZ_SOC_TYPE_");
    if (m == std::string_view::npos) {
        log_red(log, "parse_binary_stack_version fail 1\n");
        return false;
    }
    // From here offsets count from the marker, wherever it stood in the text. The marker is 12
    // characters long, the edition part 4 and "NORMAL" 6, which gives the offsets 12, 16 and 22
    // below.
    const std::string_view t = whole.substr(m);
    // Set early and taken back on each failing path below; a new early return has to clear it too.
    record.valid = 1;
    copy_text(record.text, t, record.text.size() - 1);

    if (has_at(t, 12, "QVL_")) {
        record.edition = 2;
    } else if (has_at(t, 12, "KEL_")) {
        record.edition = 1;
    } else {
        log_red(log, "parse_binary_stack_version fail 2\n");
        record.valid = 0;
        return false;
    }
    if (!has_at(t, 16, "NORMAL")) {
        log_red(log, "parse_binary_stack_version fail 4\n");
        record.valid = 0;
        return false;
    }
    record.flavour = 1;

    const std::size_t v = t.find("_V", 22);
    if (v == std::string_view::npos) {
        log_red(log, "parse_binary_stack_version fail 5\n");
        record.valid = 0;
        return false;
    }
    const std::string fail_line =
        "in parse binary stack version parse, fail parse " + display_text(whole) + "\n";
    const VersionScan s = scan_version(
        t, v + 2, 255, [](char c) { return c == ' '; }, [&] { log_red(log, fail_line); });
    take_parts(record, s);
    if (s.third_dot) {
        record.valid = 0;
        return false;
    }
    return true;
}

bool parse_mmi_version(std::string_view text, int form, std::array<sw_version_s, 4>& sw) {
    // Must precede the choice of the record: the line below would send any unknown form to the
    // handset's slot.
    if (form != kMmiImageForm && form != kMmiReplyForm) return false;
    sw_version_s& record = sw[form == kMmiImageForm ? kSwImageMmi : kSwHandsetSystem];
    record = {};
    const std::string_view t = until_nul(text);

    // The version is counted from the beginning of the text, not from where the marker stands:
    // both the image text and the reply line begin with their marker.
    std::size_t start = 0;
    if (form == kMmiImageForm) {
        if (t.find("KOVA_v") != std::string_view::npos) {
            start = 6;
        } else if (t.find(" GIRDA_") != std::string_view::npos) {
            start = 7;
        } else {
            return false;
        }
    } else {
        if (t.find("OK+SYSVer:KOVA_v") == std::string_view::npos &&
            t.find("OK+SYSVer:GIRDA_") == std::string_view::npos)
            return false;
        // Both accepted markers are 16 characters long, so one start fits either.
        start = 16;
    }

    const VersionScan s = scan_version(
        t, start, 255, [](char c) { return c == '_'; }, [] {});
    // At least one dot is required, so a lone number is refused; the numbers are then not copied
    // and stay 0.
    if (s.third_dot || s.dots == 0) return false;
    take_parts(record, s);

    // After "3.10.2_": "ML" or "GL" names the flavour; the edition is "QV" one character further.
    std::size_t q = at(t, s.stop) == '_' ? s.stop + 1 : std::string_view::npos;
    if (q != std::string_view::npos && has_at(t, q, "ML")) {
        record.flavour = 1;
        q += 2;
    } else if (q != std::string_view::npos && has_at(t, q, "GL")) {
        record.flavour = 2;
        q += 2;
    } else if (q != std::string_view::npos) {
        // With neither flavour the next underscore is taken as the separator, and flavour stays 0.
        // If there is none, the record stays not valid although the function returns true.
        q = t.find('_', q);
    }
    if (q != std::string_view::npos) {
        record.valid = 1;
        // In "3.10.2_ML_QV" q has moved past "ML" onto the underscore, so the two characters after
        // it are 'Q' and 'V' and the edition is 2.
        record.edition = (at(t, q + 1) == 'Q' && at(t, q + 2) == 'V') ? 2 : 0;
    }
    return true;
}

bool parse_target_mmi_version(std::string_view text, sw_version_s& record) {
    const std::string_view t = until_nul(text);
    record = {};
    if (has_at(t, 0, "EMERGENC")) {
        record.valid = 1;
        record.emergency = 1;
        copy_text(record.text, "Emergency mode, S/W version unknown", record.text.size() - 1);
        return true;
    }
    const std::size_t k = t.find("KOVA");
    if (k == std::string_view::npos) return false;
    // The record stays valid with its text from here on, even when no version follows or a third
    // dot makes the function return false.
    record.valid = 1;
    copy_text(record.text, t.substr(k), record.text.size() - 1);

    const std::size_t v = t.find("_v", k + 4);
    if (v == std::string_view::npos) return false;
    const VersionScan s = scan_version(
        t, v + 2, 255, [](char c) { return c == ' '; }, [] {});
    take_parts(record, s);
    if (s.third_dot) return false;
    // A missing or implausible date only leaves date_valid at 0; the version still counts as read.
    read_build_date(t, v + 2, record);
    return true;
}

// Can only withdraw date_valid, never set it, so the caller has to set it first. Month 0 passes,
// which keeps a date with the "KKK" placeholder.
bool check_build_date(sw_version_s& record) {
    const bool plausible = static_cast<std::uint32_t>(record.year) > 1000 && record.month < 13 &&
                           record.day < 32 && record.hour < 24 && record.minute < 60 &&
                           record.second < 60;
    if (!plausible) record.date_valid = 0;
    return record.date_valid != 0;
}

}  // namespace tarvex
