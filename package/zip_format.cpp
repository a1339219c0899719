/*
 * Turns raw ZIP header fields into names, attribute bits and file times. A name is cut at its
 * first NUL, decoded to UTF-16, shortened by clean_once until no rule applies, and encoded as
 * UTF-8 again. DOS and Unix times both go through unix_to_file_time, so they share one unit and
 * can stand in for one another. The functions keep no state between calls, but DOS times depend on
 * the time zone that mktime uses.
 */
#include "package/zip_format.h"

#include <algorithm>
#include <ctime>

#include "package/zip_reader.h"

namespace tarvex::zip_format {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Strict UTF-8: overlong forms, surrogates and code points past U+10FFFF are invalid, and each
// invalid sequence gives one replacement character.
std::u16string utf8_to_utf16(std::string_view in) {
    std::u16string out;
    std::size_t i = 0;
    while (i < in.size()) {
        const auto b0 = static_cast<unsigned char>(in[i]);
        int len = 0;
        char32_t cp = 0, min = 0;
        if (b0 < 0x80) {
            len = 1, cp = b0;
        } else if ((b0 & 0xE0) == 0xC0) {
            len = 2, cp = b0 & 0x1F, min = 0x80;
        } else if ((b0 & 0xF0) == 0xE0) {
            len = 3, cp = b0 & 0x0F, min = 0x800;
        } else if ((b0 & 0xF8) == 0xF0) {
            len = 4, cp = b0 & 0x07, min = 0x10000;
        }
        // A stray continuation byte or a lead of 0xF8 and above leaves len at 0; a sequence cut
        // off by the end of the input fails here before any byte past it is read.
        bool ok = len > 0 && i + len <= in.size();
        for (int k = 1; ok && k < len; ++k) {
            const auto b = static_cast<unsigned char>(in[i + k]);
            ok = (b & 0xC0) == 0x80;
            cp = (cp << 6) | (b & 0x3F);
        }
        // The minimum catches overlong forms: C0 AF decodes to 0x2F, below 0x80, so it becomes
        // U+FFFD and not a slash.
        ok = ok && cp >= min && cp <= 0x10FFFF && (cp < 0xD800 || cp > 0xDFFF);
        if (!ok) {
            out.push_back(static_cast<char16_t>(kReplacement));
            ++i;
            // Skip the continuation bytes of a broken sequence so it yields one replacement.
            while (i < in.size() && (static_cast<unsigned char>(in[i]) & 0xC0) == 0x80) ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // U+1F600 leaves 0xF600 here, which splits into D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Input comes from utf8_to_utf16, so surrogates are always paired.
std::string utf16_to_utf8(std::u16string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        char32_t cp = in[i];
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < in.size()) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (in[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// One step of the cleaning; false when no rule applies.
bool clean_once(std::u16string& name) {
    // Whatever character stands before the colon counts as a drive, not just a letter.
    if (name.size() >= 2 && name[1] == u':') {
        name.erase(0, 2);
        return true;
    }
    if (!name.empty() && (name[0] == u'\\' || name[0] == u'/')) {
        name.erase(0, 1);
        return true;
    }
    // Each pattern is four units long, hence at + 4. The first pattern in the list that occurs
    // wins, even if another one stands earlier in the name.
    for (const char16_t* step : {u"\\..\\", u"\\../", u"/../", u"/..\\"}) {
        const auto at = name.find(step);
        if (at != std::u16string::npos) {
            name.erase(0, at + 4);
            return true;
        }
    }
    return false;
}

}  // namespace

std::string clean_entry_name(std::string_view raw) {
    raw = raw.substr(0, raw.find('\0'));
    std::u16string name = utf8_to_utf16(raw);
    // One removal can expose the next: "C:/a/../b" becomes "/a/../b", then "a/../b", then "b".
    // Each successful step shortens the name, so the loop ends.
    while (clean_once(name)) {
    }
    return utf16_to_utf8(name);
}

std::uint32_t entry_attributes(std::uint16_t version_made_by, std::uint32_t external) {
    switch (version_made_by >> 8) {
        case 0:   // MS-DOS and FAT
        case 7:   // Macintosh
        case 11:  // NTFS
        case 14:  // VFAT
            return external & (kZipAttrReadOnly | kZipAttrHidden | kZipAttrSystem | kZipAttrFolder |
                               kZipAttrArchive);
        default:
            break;
    }
    // Unix mode in the high half: S_IFDIR is 0x4000 << 16, the owner's write bit 0200 << 16.
    std::uint32_t attr = kZipAttrArchive;
    // Mode 040755 arrives as 0x41ED0000 and gives a writable folder; 0100444 arrives as 0x81240000
    // and gives a read-only file.
    if (external & 0x40000000u) attr |= kZipAttrFolder;
    if (!(external & 0x00800000u)) attr |= kZipAttrReadOnly;
    return attr;
}

namespace {
// 134774 days of 86400 seconds.
constexpr std::int64_t kSecondsFrom1601To1970 = 11644473600;
constexpr std::int64_t kTicksPerSecond = 10000000;
}  // namespace

std::int64_t unix_to_file_time(std::int64_t seconds) {
    return (seconds + kSecondsFrom1601To1970) * kTicksPerSecond;
}

std::int64_t dos_to_file_time(std::uint16_t dos_date, std::uint16_t dos_time) {
    std::tm tm{};
    // Years count from 1980 and tm_year from 1900: date 0x5821 has year bits 44, month 1 and day
    // 1, so 2024-01-01.
    tm.tm_year = 80 + (dos_date >> 9);
    tm.tm_mon = ((dos_date >> 5) & 0x0F) - 1;
    tm.tm_mday = dos_date & 0x1F;
    tm.tm_hour = dos_time >> 11;
    tm.tm_min = (dos_time >> 5) & 0x3F;
    tm.tm_sec = (dos_time & 0x1F) * 2;
    tm.tm_isdst = -1;  // the zone's rule for that date decides
    return unix_to_file_time(static_cast<std::int64_t>(std::mktime(&tm)));
}

ExtendedTimes extended_times(std::span<const std::uint8_t> extra) {
    ExtendedTimes times;
    constexpr std::uint16_t kTagUT = 0x5455;  // "UT"
    std::size_t pos = 0;
    // pos never passes extra.size() here, thanks to the break at the loop's end; otherwise this
    // unsigned subtraction would wrap.
    while (extra.size() - pos > 4) {
        const std::uint16_t tag = le16(&extra[pos]);
        const std::size_t size = le16(&extra[pos + 2]);
        if (tag == kTagUT) {
            // A block that claims more bytes than the field holds is clipped to the field.
            const std::size_t end = std::min(extra.size(), pos + 4 + size);
            std::size_t at = pos + 4;
            if (at >= end) break;
            const std::uint8_t flags = extra[at++];
            // Times are packed without gaps, so the calls must run in bit order: with flags 5,
            // ctime directly follows mtime.
            auto take = [&](int bit, bool& has, std::int64_t& value) {
                if (!(flags & (1 << bit)) || at + 4 > end) return;
                // The signed cast keeps times before 1970: 0xFFFFFFFF means one second before it.
                value = unix_to_file_time(static_cast<std::int32_t>(le32(&extra[at])));
                has = true;
                at += 4;
            };
            take(0, times.has_mtime, times.mtime);
            take(1, times.has_atime, times.atime);
            take(2, times.has_ctime, times.ctime);
            break;
        }
        pos += 4 + size;
        if (pos >= extra.size()) break;
    }
    return times;
}

}  // namespace tarvex::zip_format
