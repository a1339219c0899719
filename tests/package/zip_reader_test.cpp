// Opening, listing and reading archives into memory, on fixtures made by make_fixtures.py.
#include "package/zip_reader.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/package/zip_test_support.h"

namespace tarvex {
namespace {

using zip_test::fixture;
using zip_test::read_all;

// Index -1 asks about the archive as a whole, and the number of entries comes back in the index
// field. EXPECT is used because gtest's ASSERT macros need a function returning void, so a failed
// query is reported and the caller still goes on.
int entry_count(ZipHandle* zip) {
    zip_entry_s e;
    EXPECT_EQ(zip_get_item(zip, -1, &e), ZipResult::kOk);
    return e.index;
}

zip_entry_s item(ZipHandle* zip, int index) {
    zip_entry_s e;
    EXPECT_EQ(zip_get_item(zip, index, &e), ZipResult::kOk) << "entry " << index;
    return e;
}

// Sizes the buffer from the listed uncompressed size, so one call has to deliver the whole entry
// and end with kOk. A kMore here counts as a failure.
std::vector<std::uint8_t> read_entry(ZipHandle* zip, int index) {
    std::vector<std::uint8_t> data(item(zip, index).unc_size);
    EXPECT_EQ(zip_unzip_to_memory(zip, index, data), ZipResult::kOk) << "entry " << index;
    return data;
}

TEST(ZipOpen, OpensOnlyValidArchives) {
    struct Case {
        const char* file;
        bool opens;
        int count;
    };
    // The end record takes 22 bytes before its comment, so 65513 + 22 = 65535 bytes, which is the
    // farthest from the end of the file that it must still be found.
    const Case cases[] = {
        {"basic.zip", true, 4},
        {"comment.zip", true, 1},     // a comment of 65513 bytes: the end record is 65535 back
        {"prepended.zip", true, 2},   // 5000 bytes of other data before the archive
        {"truncated.zip", false, 0},  // the end record is cut off
        {"stored.bin", false, 0},     // a plain image
        {"missing.zip", false, 0},
        {"", false, 0},  // the fixture folder itself: not a regular file
    };
    for (const auto& c : cases) {
        auto zip = zip_open(fixture(c.file));
        ASSERT_EQ(zip != nullptr, c.opens) << c.file;
        if (zip) {
            EXPECT_EQ(entry_count(zip.get()), c.count) << c.file;
        }
    }
}

// Counterpart of the comment.zip case above: the same archive with one more byte at its end.
// Together the two tests fix the limit exactly, with 65535 accepted and 65536 refused.
TEST(ZipOpen, EndRecordBeyondReachIsNotAnArchive) {
    zip_test::ScratchFolder tmp;
    auto data = read_all(fixture("comment.zip"));
    data.push_back('c');  // the end record is now 65536 bytes from the end
    zip_test::write_all(tmp / "far.zip", data);
    EXPECT_EQ(zip_open(tmp / "far.zip"), nullptr);
}

TEST(ZipItem, ListsEntriesInDirectoryOrder) {
    auto zip = zip_open(fixture("basic.zip"));
    ASSERT_TRUE(zip);
    struct Expect {
        const char* name;
        std::uint32_t attr;
        std::uint32_t unc_size;
    };
    // A folder entry carries the archive bit as well as the folder bit here. The 11 bytes of the
    // last entry are "inner file" and its newline.
    const Expect expected[] = {
        {"QZ_stored.bin", kZipAttrArchive, 1000},
        {"QZ_deflated.bin", kZipAttrArchive, 40000},
        {"folder/", kZipAttrArchive | kZipAttrFolder, 0},
        {"folder/inner.txt", kZipAttrArchive, 11},
    };
    // Twice, so the second round walks back to the first entry.
    for (int round = 0; round < 2; ++round) {
        for (int i = 0; i < 4; ++i) {
            const auto e = item(zip.get(), i);
            EXPECT_EQ(e.index, i);
            EXPECT_EQ(e.name, expected[i].name);
            EXPECT_EQ(e.attr, expected[i].attr) << e.name;
            EXPECT_EQ(e.unc_size, expected[i].unc_size) << e.name;
        }
    }
    // A stored entry takes as many bytes in the archive as it does unpacked, while the deflated
    // one must come out smaller.
    EXPECT_EQ(item(zip.get(), 0).comp_size, 1000u);
    EXPECT_LT(item(zip.get(), 1).comp_size, 40000u);
    // zip_close takes the owning pointer itself and empties it on success, so no dangling handle
    // is left with the caller.
    EXPECT_EQ(zip_close(zip), ZipResult::kOk);
    EXPECT_EQ(zip, nullptr);
}

TEST(ZipItem, CountQueryAndIndexRange) {
    auto zip = zip_open(fixture("basic.zip"));
    ASSERT_TRUE(zip);
    zip_entry_s e;
    // Old values are planted so that the checks below show the query resetting the fields it has
    // no answer for.
    e.name = "stale";
    e.mtime = 5;
    ASSERT_EQ(zip_get_item(zip.get(), -1, &e), ZipResult::kOk);
    EXPECT_EQ(e.index, 4);
    EXPECT_EQ(e.name, "");
    EXPECT_EQ(e.mtime, 0);
    EXPECT_EQ(e.unc_size, 0u);
    std::vector<std::uint8_t> buf(16);
    // -2 lies just below the count query, 4 is the first index past the last entry (0 to 3 are
    // valid), and 1000 is far out.
    for (int bad : {-2, 4, 1000}) {
        EXPECT_EQ(zip_get_item(zip.get(), bad, &e), ZipResult::kBadArgument) << bad;
        EXPECT_EQ(zip_unzip_to_memory(zip.get(), bad, buf), ZipResult::kBadArgument) << bad;
    }
    // -1 has a meaning for zip_get_item only. There is no entry to unpack behind it.
    EXPECT_EQ(zip_unzip_to_memory(zip.get(), -1, buf), ZipResult::kBadArgument);
    EXPECT_EQ(zip_get_item(zip.get(), 0, nullptr), ZipResult::kBadArgument);
}

// A null handle and a handle of another kind are told apart: the first gives kBadArgument, the
// second kWrongHandle. Each of the four calls that take a handle must make this distinction.
TEST(ZipHandleChecks, MissingAndForeignHandles) {
    std::vector<std::uint8_t> buf(16);
    zip_entry_s e;
    EXPECT_EQ(zip_get_item(nullptr, 0, &e), ZipResult::kBadArgument);
    EXPECT_EQ(zip_unzip_to_memory(nullptr, 0, buf), ZipResult::kBadArgument);
    EXPECT_EQ(zip_unzip_to_file(nullptr, 0, "/tmp/x"), ZipResult::kBadArgument);
    std::unique_ptr<ZipHandle> none;
    EXPECT_EQ(zip_close(none), ZipResult::kBadArgument);

    auto other = std::make_unique<ZipHandle>();
    other->kind = 2;
    EXPECT_EQ(zip_get_item(other.get(), 0, &e), ZipResult::kWrongHandle);
    EXPECT_EQ(zip_unzip_to_memory(other.get(), 0, buf), ZipResult::kWrongHandle);
    EXPECT_EQ(zip_unzip_to_file(other.get(), 0, "/tmp/x"), ZipResult::kWrongHandle);
    EXPECT_EQ(zip_close(other), ZipResult::kWrongHandle);
    // A refused close leaves ownership with the caller. The unique_ptr still holds the object and
    // frees it at the end of the test.
    EXPECT_NE(other, nullptr);
}

TEST(ZipItem, SameIndexAgainIsAnsweredWithoutReading) {
    zip_test::ScratchFolder tmp;
    // The test empties the archive later on, so it works on a copy and leaves the shared fixture
    // as it is.
    const std::string path = tmp / "basic.zip";
    std::filesystem::copy_file(fixture("basic.zip"), path);
    auto zip = zip_open(path);
    ASSERT_TRUE(zip);
    const auto first = item(zip.get(), 1);
    std::filesystem::resize_file(path, 0);  // any real read fails from now on
    zip_entry_s again;
    // The file is empty by now, so this answer can only come from what the handle kept from the
    // query before.
    ASSERT_EQ(zip_get_item(zip.get(), 1, &again), ZipResult::kOk);
    EXPECT_EQ(again.name, first.name);
    EXPECT_EQ(again.unc_size, first.unc_size);
    // The control for the check above: another index needs a real read and fails, which shows that
    // emptying the file does affect the open handle.
    EXPECT_EQ(zip_get_item(zip.get(), 0, &again), ZipResult::kCorruptHeader);
}

TEST(ZipItem, NamesAreCleaned) {
    auto zip = zip_open(fixture("names.zip"));
    ASSERT_TRUE(zip);
    // The fourth name needs two passes: "a\..\" goes first and leaves "b/../QZ_e.bin", then
    // "b/../" goes too. The second and third names come out equal, so cleaned names need not be
    // unique and an entry is identified by its index.
    const char* expected[] = {
        "fw\\QZ_a.bin",      // C:\fw\QZ_a.bin
        "QZ_a.bin",          // /QZ_a.bin
        "QZ_a.bin",          // x/../QZ_a.bin
        "QZ_e.bin",          // a\..\b/../QZ_e.bin
        "../QZ_f.bin",       // a leading ".." is left for the caller's name check
        "server\\QZ_g.bin",  // \\server\QZ_g.bin
        "QZ_\u00fc\u00f1\u00ee.bin",
    };
    ASSERT_EQ(entry_count(zip.get()), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(item(zip.get(), i).name, expected[i]) << i;
}

TEST(ZipItem, AttributesByHostSystem) {
    auto zip = zip_open(fixture("attrs.zip"));
    ASSERT_TRUE(zip);
    // The DOS values are sums of bits: 0x21 is read-only (0x01) plus archive (0x20), and 0x06 is
    // hidden (0x02) plus system (0x04). For Unix hosts the bits are derived from the mode: 0444
    // has no write bit and so gives read-only. A Unix directory gets the archive bit too, while
    // the VFAT one has the folder bit alone.
    const std::uint32_t expected[] = {
        kZipAttrReadOnly | kZipAttrArchive,  // DOS 0x21
        kZipAttrHidden | kZipAttrSystem,     // NTFS 0x06
        kZipAttrFolder,                      // VFAT 0x10
        kZipAttrArchive,                     // Unix 0644
        kZipAttrArchive | kZipAttrReadOnly,  // Unix 0444
        kZipAttrArchive | kZipAttrFolder,    // Unix directory 0755
    };
    ASSERT_EQ(entry_count(zip.get()), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(item(zip.get(), i).attr, expected[i]) << item(zip.get(), i).name;
    }
}

TEST(ZipItem, DosTimeIsLocalTimeConvertedToUtc) {
    // POSIX zone strings count hours west of UTC as positive, so "-9" means nine hours east. A DOS
    // time names no zone, and the expected values hold only while this one is set.
    zip_test::ScopedTimeZone tz("JST-9");  // nine hours east of UTC, no daylight saving
    auto zip = zip_open(fixture("basic.zip"));
    ASSERT_TRUE(zip);
    const auto e = item(zip.get(), 0);  // 2020-05-17 13:45:30 local
    // 13:45:30 less nine hours is 04:45:30 on the same day. The entry's single DOS time fills all
    // three fields.
    const auto utc = zip_test::utc_file_time(2020, 5, 17, 4, 45, 30);
    EXPECT_EQ(e.mtime, utc);
    EXPECT_EQ(e.atime, utc);
    EXPECT_EQ(e.ctime, utc);
}

TEST(ZipItem, UtFieldTimesReplaceDosTime) {
    zip_test::ScopedTimeZone tz("JST-9");
    {
        // Only a modification time: access and creation keep the DOS time.
        auto zip = zip_open(fixture("ut_mtime.zip"));
        ASSERT_TRUE(zip);
        const auto e = item(zip.get(), 0);  // DOS 2019-01-02 03:04:06 local
        EXPECT_EQ(e.mtime, zip_test::unix_file_time(1600000000));
        // 03:04:06 on 2 January less nine hours falls on the day before, at 18:04:06.
        EXPECT_EQ(e.atime, zip_test::utc_file_time(2019, 1, 1, 18, 4, 6));
        EXPECT_EQ(e.ctime, e.atime);
    }
    {
        // Info-ZIP's own field: modification and access time.
        auto zip = zip_open(fixture("zip_tool.zip"));
        ASSERT_TRUE(zip);
        const auto e = item(zip.get(), 0);
        EXPECT_EQ(e.name, "QZ_ro.bin");
        EXPECT_EQ(e.attr, kZipAttrArchive | kZipAttrReadOnly);
        EXPECT_EQ(e.mtime, zip_test::unix_file_time(1500000000));
        EXPECT_EQ(e.atime, zip_test::unix_file_time(1500000000));
        // The DOS time reads 02:40:00 on 14 July, the same clock reading that 1500000000 has in
        // UTC. Taken as local time it lies nine hours earlier, so creation time differs from
        // modification time although both read alike.
        EXPECT_EQ(e.ctime, zip_test::utc_file_time(2017, 7, 13, 17, 40, 0));  // DOS, UTC+9
    }
}

TEST(ZipItem, UnreadableHeadersGiveEmptyInformation) {
    auto zip = zip_open(fixture("get_item_errors.zip"));
    ASSERT_TRUE(zip);
    EXPECT_EQ(item(zip.get(), 0).name, "QZ_good.bin");
    // Holds the results for entries 1 to 3, hence the i - 1 below. Entry 0 is intact.
    const ZipResult expected[] = {
        ZipResult::kCorruptHeader,    // local CRC differs from the central one
        ZipResult::kCorruptHeader,    // method 12 is not read
        ZipResult::kExtraUnreadable,  // the local extra field runs past the end of the file
    };
    for (int i = 1; i <= 3; ++i) {
        zip_entry_s e;
        // A failed query must clear what the caller's structure held before. Only the index is
        // still filled in, so the caller can tell which entry failed.
        e.name = "stale";
        EXPECT_EQ(zip_get_item(zip.get(), i, &e), expected[i - 1]) << i;
        EXPECT_EQ(e.index, i);
        EXPECT_EQ(e.name, "");
        EXPECT_EQ(e.unc_size, 0u);
        EXPECT_EQ(e.comp_size, 0u);
    }
    std::vector<std::uint8_t> buf(64);
    // The cause found by zip_get_item is not passed on when unpacking: both header errors turn
    // into kReadFailed.
    EXPECT_EQ(zip_unzip_to_memory(zip.get(), 1, buf), ZipResult::kReadFailed);
    EXPECT_EQ(zip_unzip_to_memory(zip.get(), 2, buf), ZipResult::kReadFailed);
    // Entry 0 is read last on purpose, to show that the failures before it leave the handle
    // usable.
    EXPECT_EQ(read_entry(zip.get(), 0), std::vector<std::uint8_t>({'g', 'o', 'o', 'd'}));
}

// Central headers vary in length, so each one is found from the end of the one before. With entry
// 1 unreadable, entry 2 cannot be reached either, yet the count of three still stands.
TEST(ZipItem, UnreadableCentralHeaderStopsTheWalk) {
    auto zip = zip_open(fixture("broken_central.zip"));
    ASSERT_TRUE(zip);
    ASSERT_EQ(entry_count(zip.get()), 3);
    std::vector<std::uint8_t> buf(64);
    // The second round shows that a failed walk can go back to entry 0 and fails in the same way
    // again.
    for (int round = 0; round < 2; ++round) {
        EXPECT_EQ(item(zip.get(), 0).name, "QZ_0.bin");
        zip_entry_s e;
        EXPECT_EQ(zip_get_item(zip.get(), 1, &e), ZipResult::kCorruptHeader);
        EXPECT_EQ(zip_get_item(zip.get(), 2, &e), ZipResult::kCorruptHeader);
        EXPECT_EQ(e.name, "");
        EXPECT_EQ(zip_unzip_to_memory(zip.get(), 2, buf), ZipResult::kReadFailed);
    }
    const std::string text = "entry 0";
    EXPECT_EQ(read_entry(zip.get(), 0), std::vector<std::uint8_t>(text.begin(), text.end()));
}

TEST(ZipRead, StoredAndDeflatedEntriesMatchTheirFiles) {
    const auto stored = read_all(fixture("stored.bin"));
    const auto deflated = read_all(fixture("deflated.bin"));
    for (const char* file : {"basic.zip", "prepended.zip"}) {
        auto zip = zip_open(fixture(file));
        ASSERT_TRUE(zip) << file;
        // The order 1, 0, 1 makes the reader step back in the directory and then start an entry
        // again that it has already read to its end.
        EXPECT_EQ(read_entry(zip.get(), 1), deflated) << file;
        EXPECT_EQ(read_entry(zip.get(), 0), stored) << file;
        EXPECT_EQ(read_entry(zip.get(), 1), deflated) << file << ", read again";
    }
}

TEST(ZipRead, EntryWithDataDescriptor) {
    // The local header holds no CRC or sizes; the central header's are used.
    auto zip = zip_open(fixture("descriptor.zip"));
    ASSERT_TRUE(zip);
    // read_entry sizes its buffer from the listed size, so a zero taken from the local header
    // would make the comparison fail.
    EXPECT_EQ(read_entry(zip.get(), 0), read_all(fixture("deflated.bin")));
}

TEST(ZipRead, EntryBiggerThanTheBufferTakesTwoCalls) {
    const auto deflated = read_all(fixture("deflated.bin"));
    auto zip = zip_open(fixture("basic.zip"));
    ASSERT_TRUE(zip);
    std::vector<std::uint8_t> got(item(zip.get(), 1).unc_size);
    const std::size_t first = 30000;
    // The entry has 40000 bytes and the span offers 30000, so the call fills the span and answers
    // kMore, with 10000 bytes still to come.
    ASSERT_EQ(zip_unzip_to_memory(zip.get(), 1, std::span(got).first(first)), ZipResult::kMore);
    // Asking the information asked last keeps the entry open.
    EXPECT_EQ(item(zip.get(), 1).unc_size, deflated.size());
    // The call reports no byte count, so the caller works out the remainder from the entry's size:
    // 40000 - 30000 = 10000 bytes, at the front of this buffer.
    std::vector<std::uint8_t> rest(first);  // room for more than what is left
    ASSERT_EQ(zip_unzip_to_memory(zip.get(), 1, rest), ZipResult::kOk);
    std::copy_n(rest.begin(), deflated.size() - first, got.begin() + first);
    EXPECT_EQ(got, deflated);

    // A stored entry read in small steps.
    const auto stored = read_all(fixture("stored.bin"));
    std::vector<std::uint8_t> pieces;
    std::vector<std::uint8_t> step(300);
    ZipResult r = ZipResult::kMore;
    int calls = 0;
    // The limit on calls keeps a reader that answers kMore without end from hanging the test. r
    // would then still be kMore and the check after the loop would fail.
    while (r == ZipResult::kMore && ++calls < 10) {
        r = zip_unzip_to_memory(zip.get(), 0, step);
        // kMore means that the step was filled completely. For 1000 bytes in steps of 300, three
        // calls give 300 each and the fourth gives the last 100 with kOk, hence four calls.
        const std::size_t n = r == ZipResult::kMore ? step.size() : stored.size() - pieces.size();
        pieces.insert(pieces.end(), step.begin(), step.begin() + n);
    }
    EXPECT_EQ(r, ZipResult::kOk);
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(pieces, stored);
}

// An unfinished entry keeps its position only while no other entry is asked for. Asking for entry
// 0 in between drops it, so the next read of entry 1 starts at its first byte and not at byte
// 1000.
TEST(ZipRead, AnotherEntryInBetweenRestartsTheEntry) {
    const auto deflated = read_all(fixture("deflated.bin"));
    auto zip = zip_open(fixture("basic.zip"));
    ASSERT_TRUE(zip);
    std::vector<std::uint8_t> part(1000);
    ASSERT_EQ(zip_unzip_to_memory(zip.get(), 1, part), ZipResult::kMore);
    (void)item(zip.get(), 0);
    ASSERT_EQ(zip_unzip_to_memory(zip.get(), 1, part), ZipResult::kMore);
    EXPECT_TRUE(std::equal(part.begin(), part.end(), deflated.begin()));
}

TEST(ZipRead, EmptyBufferIsAReadFailure) {
    auto zip = zip_open(fixture("basic.zip"));
    ASSERT_TRUE(zip);
    // Entry 0 still has 1000 bytes to give, but the answer is not kMore: a caller looping on kMore
    // with an empty buffer would never finish.
    EXPECT_EQ(zip_unzip_to_memory(zip.get(), 0, {}), ZipResult::kReadFailed);
}

TEST(ZipRead, DamagedDataIsAReadFailure) {
    auto zip = zip_open(fixture("data_errors.zip"));
    ASSERT_TRUE(zip);
    const char* names[] = {"corrupt_deflate", "bad_crc", "short_stream", "stored_overrun"};
    for (int i = 0; i < 4; ++i) {
        // item() expects kOk, so the headers of these entries are readable and the damage shows
        // only when the data is unpacked.
        const auto e = item(zip.get(), i);
        EXPECT_EQ(e.name, names[i]);
        // The buffer holds the full listed size, so lack of room cannot be the reason for a result
        // other than kOk.
        std::vector<std::uint8_t> buf(e.unc_size);
        EXPECT_EQ(zip_unzip_to_memory(zip.get(), i, buf), ZipResult::kReadFailed) << names[i];
    }
}

TEST(ZipRead, EncryptedEntryNeedsItsPassword) {
    // Builds the expected text, 20 times 17 characters, which makes 340 bytes. The buffer takes
    // its size from this and not from the archive.
    const std::string text = [] {
        std::string s;
        for (int i = 0; i < 20; ++i) s += "the secret image ";
        return s;
    }();
    std::vector<std::uint8_t> buf(text.size());
    {
        auto zip = zip_open(fixture("encrypted.zip"));
        ASSERT_TRUE(zip);
        // A missing password has a result of its own, so a caller can tell it from damaged data
        // and ask for one.
        EXPECT_EQ(zip_unzip_to_memory(zip.get(), 0, buf), ZipResult::kPassword);
    }
    // The password is handed over when the archive is opened, so trying again with one takes a new
    // handle.
    auto zip = zip_open(fixture("encrypted.zip"), "secret");
    ASSERT_TRUE(zip);
    ASSERT_EQ(zip_unzip_to_memory(zip.get(), 0, buf), ZipResult::kOk);
    EXPECT_EQ(std::string(buf.begin(), buf.end()), text);
}

}  // namespace
}  // namespace tarvex
