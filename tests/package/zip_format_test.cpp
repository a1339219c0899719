// Name cleaning and the "UT" extra field walk, on hand-made inputs that no archive tool writes.
#include "package/zip_format.h"

#include <gtest/gtest.h>

#include <vector>

namespace tarvex::zip_format {
namespace {

TEST(ZipEntryName, CleaningRules) {
    struct Case {
        std::string raw;
        std::string cleaned;
    };
    const Case cases[] = {
        {"QZ_a.bin", "QZ_a.bin"},
        {"C:\\fw\\QZ_a.bin", "fw\\QZ_a.bin"},
        {"C:D:/x", "x"},  // rules repeat until none applies
        {"//\\x", "x"},
        {"a/b/../c\\..\\d", "d"},
        {"a\\../b", "b"},
        {"a/..\\b", "b"},
        {"../x", "../x"},     // a leading ".." stays
        {"/..\\x", "..\\x"},  // the separator goes, the ".." stays
        {"a/..", "a/.."},     // no separator after ".."
        {"\xC3\xA9:x", "x"},  // the second character, not the second byte
        {"ab\xFF"
         "cd",
         "ab\xEF\xBF\xBD"
         "cd"},                                    // invalid UTF-8 becomes U+FFFD
        {"ab\xE2\x82", "ab\xEF\xBF\xBD"},          // so does a sequence cut short
        {"\xC0\xAF", "\xEF\xBF\xBD"},              // and an overlong '/'
        {std::string("QZ_a\0/../b", 10), "QZ_a"},  // a NUL ends the name
        {"\xF0\x9F\x98\x80.bin", "\xF0\x9F\x98\x80.bin"},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(clean_entry_name(c.raw), c.cleaned) << c.raw;
}

using Bytes = std::vector<std::uint8_t>;

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        for (auto b : part) out.push_back(b);
    }
    return out;
}

// An extra block; declared_size stands in for the data's size when given.
Bytes block(std::uint16_t tag, const Bytes& data, int declared_size = -1) {
    const auto size = static_cast<std::uint16_t>(declared_size < 0 ? data.size() : declared_size);
    return join({{static_cast<std::uint8_t>(tag), static_cast<std::uint8_t>(tag >> 8),
                  static_cast<std::uint8_t>(size), static_cast<std::uint8_t>(size >> 8)},
                 data});
}

constexpr std::uint16_t kUT = 0x5455;
// 1600000000 = 0x5F5E1000; -1 is a second before 1970.
const Bytes kTime1 = {0x00, 0x10, 0x5E, 0x5F};
const Bytes kMinusOne = {0xFF, 0xFF, 0xFF, 0xFF};

TEST(ZipExtraField, ExtendedTimestampBlocks) {
    const std::int64_t t1 = unix_to_file_time(1600000000);
    const std::int64_t before_1970 = unix_to_file_time(-1);
    struct Case {
        const char* what;
        Bytes extra;
        bool m, a, c;
        std::int64_t mtime, atime, ctime;
    };
    const Bytes all = join({{7}, kTime1, kMinusOne, kTime1});
    const Case cases[] = {
        {"empty", {}, false, false, false, 0, 0, 0},
        {"all three", block(kUT, all), true, true, true, t1, before_1970, t1},
        {"after another block", join({block(0x7875, {1, 4, 0, 0, 0, 0}), block(kUT, all)}), true,
         true, true, t1, before_1970, t1},
        {"only access", block(kUT, join({{2}, kMinusOne})), false, true, false, 0, before_1970, 0},
        // Central-directory style: flags name three times, the block holds one.
        {"flags beyond the block", block(kUT, join({{7}, kTime1})), true, false, false, t1, 0, 0},
        {"block size past the field", block(kUT, join({{3}, kTime1}), 200), true, false, false, t1,
         0, 0},
        {"first UT block wins",
         join({block(kUT, join({{1}, kTime1})), block(kUT, join({{1}, kMinusOne}))}), true, false,
         false, t1, 0, 0},
        {"block with no data", join({block(kUT, {}), block(kUT, join({{1}, kTime1}))}), false,
         false, false, 0, 0, 0},
        {"four bytes left is not a block", join({block(0x1234, {}), {0x55, 0x54, 1, 0}}), false,
         false, false, 0, 0, 0},
        {"size skips over the UT", join({block(0x1234, {}, 9), block(kUT, join({{1}, kTime1}))}),
         false, false, false, 0, 0, 0},
    };
    for (const auto& c : cases) {
        const auto t = extended_times(c.extra);
        EXPECT_EQ(t.has_mtime, c.m) << c.what;
        EXPECT_EQ(t.has_atime, c.a) << c.what;
        EXPECT_EQ(t.has_ctime, c.c) << c.what;
        EXPECT_EQ(t.mtime, c.mtime) << c.what;
        EXPECT_EQ(t.atime, c.atime) << c.what;
        EXPECT_EQ(t.ctime, c.ctime) << c.what;
    }
}

}  // namespace
}  // namespace tarvex::zip_format
