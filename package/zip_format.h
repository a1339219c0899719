#pragma once
// The pieces of the ZIP reader that turn archive fields into entry information: little-endian
// fields, names, attributes and times. No I/O here, so each piece is tested on its own.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tarvex::zip_format {

inline std::uint16_t le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// UTF-8 (whatever the archive's language flag says; invalid bytes become U+FFFD) cut at the
// first NUL, then cleaned so that it cannot name a drive or climb out of a folder: a leading
// "X:" and leading separators are dropped, and so is everything up to and including "\..\",
// "\../", "/../" or "/..\" (tried in that order), until no rule applies. The result is UTF-8.
std::string clean_entry_name(std::string_view raw);

// Entry attributes (kZipAttr...) from the host system (high byte of "version made by") and the
// external attributes: DOS-like hosts (0, 7, 11, 14) carry DOS bits; others carry Unix modes.
std::uint32_t entry_attributes(std::uint16_t version_made_by, std::uint32_t external);

// MS-DOS date and time, taken as local time, as a file time (100 ns since 1601-01-01 UTC).
std::int64_t dos_to_file_time(std::uint16_t dos_date, std::uint16_t dos_time);

// Seconds since 1970-01-01 UTC as a file time.
std::int64_t unix_to_file_time(std::int64_t seconds);

struct ExtendedTimes {
    bool has_mtime = false, has_atime = false, has_ctime = false;
    std::int64_t mtime = 0, atime = 0, ctime = 0;  // file times
};

// The times of the first "UT" block of a local extra field. Times that the block's flags name
// but that do not fit inside the block are left out.
ExtendedTimes extended_times(std::span<const std::uint8_t> extra);

}  // namespace tarvex::zip_format
