// Writing entries to files: folders on the way, attributes and times, nothing half-written, and
// targets that must not be followed out of their folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "package/zip_reader.h"
#include "tests/package/zip_test_support.h"

namespace tarvex {
namespace {

namespace fs = std::filesystem;
using zip_test::fixture;
using zip_test::read_all;
using zip_test::ScratchFolder;

// Lists the folder and everything below it as paths relative to it, folders included as names of
// their own. Directory iteration has no fixed order, so the names are sorted before a test
// compares them with a literal list.
std::vector<std::string> listing(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(folder)) {
        names.push_back(fs::relative(e.path(), folder).string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::uint8_t> bytes(const std::string& s) {
    return {s.begin(), s.end()};
}

TEST(ZipToFile, WritesEntriesAndMakesFoldersOnTheWay) {
    ScratchFolder tmp;
    auto zip = zip_open(fixture("basic.zip"));
    ASSERT_TRUE(zip);
    // Neither "a" nor "b" exists yet, and the target mixes both separators. The backslash has to
    // split folders just as the slash does, so the result is looked up below as
    // a/b/QZ_deflated.bin.
    ASSERT_EQ(zip_unzip_to_file(zip.get(), 1, tmp / "a/b\\QZ_deflated.bin"), ZipResult::kOk);
    ASSERT_EQ(zip_unzip_to_file(zip.get(), 0, tmp / "QZ_stored.bin"), ZipResult::kOk);
    // Entry 2 is a folder entry, so the target itself becomes a directory, together with its
    // missing parent "made".
    ASSERT_EQ(zip_unzip_to_file(zip.get(), 2, tmp / "made/folder"), ZipResult::kOk);
    EXPECT_EQ(read_all(tmp / "a/b/QZ_deflated.bin"), read_all(fixture("deflated.bin")));
    EXPECT_EQ(read_all(tmp / "QZ_stored.bin"), read_all(fixture("stored.bin")));
    EXPECT_TRUE(fs::is_directory(tmp / "made/folder"));
    // No temporary file is left beside the results.
    EXPECT_EQ(listing(tmp.path()),
              (std::vector<std::string>{"QZ_stored.bin", "a", "a/b", "a/b/QZ_deflated.bin", "made",
                                        "made/folder"}));
}

TEST(ZipToFile, RelativeTargetsGoUnderTheFolderCurrentAtOpen) {
    ScratchFolder base, elsewhere;
    // Declared outside the block because the handle has to outlive it: the archive is opened with
    // one current folder and unpacked with another.
    std::unique_ptr<ZipHandle> zip;
    {
        zip_test::ScopedCurrentFolder cd(base.path());
        zip = zip_open(fixture("basic.zip"));
    }
    ASSERT_TRUE(zip);
    // A target resolved against the folder current at the time of the call would land here, and
    // the emptiness check at the end would fail.
    zip_test::ScopedCurrentFolder cd(elsewhere.path());
    ASSERT_EQ(zip_unzip_to_file(zip.get(), 3, "sub\\inner.txt"), ZipResult::kOk);
    EXPECT_EQ(read_all(base / "sub/inner.txt"), bytes("inner file\n"));
    EXPECT_TRUE(fs::is_empty(elsewhere.path()));
}

TEST(ZipToFile, ReadOnlyEntryAndItsTimes) {
    ScratchFolder tmp;
    auto zip = zip_open(fixture("zip_tool.zip"));
    ASSERT_TRUE(zip);
    ASSERT_EQ(zip_unzip_to_file(zip.get(), 0, tmp / "QZ_ro.bin"), ZipResult::kOk);
    struct stat st {};
    ASSERT_EQ(::stat((tmp / "QZ_ro.bin").c_str(), &st), 0);
    // 0222 covers the write bits of owner, group and others, so a single one left set fails the
    // test.
    EXPECT_EQ(st.st_mode & 0222, 0u);
    // The times are checked before the content is read, since reading the file may itself move its
    // access time.
    EXPECT_EQ(st.st_mtim.tv_sec, 1500000000);
    EXPECT_EQ(st.st_atim.tv_sec, 1500000000);
    EXPECT_EQ(read_all(tmp / "QZ_ro.bin"), read_all(fixture("stored.bin")));

    // A writable entry keeps its write bits, and replaces what was there.
    zip = zip_open(fixture("basic.zip"));
    // The old content is three bytes and the entry is 1000, so the comparison below shows a full
    // replacement.
    zip_test::write_all(tmp / "QZ_stored.bin", bytes("old"));
    ASSERT_EQ(zip_unzip_to_file(zip.get(), 0, tmp / "QZ_stored.bin"), ZipResult::kOk);
    ASSERT_EQ(::stat((tmp / "QZ_stored.bin").c_str(), &st), 0);
    // Only the owner's bit is tested, because the umask may clear the write bits of group and
    // others.
    EXPECT_NE(st.st_mode & 0200, 0u);
    EXPECT_EQ(read_all(tmp / "QZ_stored.bin"), read_all(fixture("stored.bin")));
}

TEST(ZipToFile, FailedEntryLeavesNothingBehind) {
    ScratchFolder tmp;
    zip_test::write_all(tmp / "kept.bin", bytes("old"));
    auto zip = zip_open(fixture("data_errors.zip"));
    ASSERT_TRUE(zip);
    // Each of the four damaged entries is tried on a name that does not exist and on one that
    // does. The first must not appear, and the second must keep its old content.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(zip_unzip_to_file(zip.get(), i, tmp / "new.bin"), ZipResult::kReadFailed) << i;
        EXPECT_EQ(zip_unzip_to_file(zip.get(), i, tmp / "kept.bin"), ZipResult::kReadFailed) << i;
    }
    auto encrypted = zip_open(fixture("encrypted.zip"));
    ASSERT_TRUE(encrypted);
    EXPECT_EQ(zip_unzip_to_file(encrypted.get(), 0, tmp / "new.bin"), ZipResult::kPassword);
    // One listing covers the nine failed calls above. It would also show a temporary file that a
    // failure had left in the folder.
    EXPECT_EQ(listing(tmp.path()), std::vector<std::string>{"kept.bin"});
    EXPECT_EQ(read_all(tmp / "kept.bin"), bytes("old"));
}

TEST(ZipToFile, LinkAtTheTargetIsReplacedNotFollowed) {
    ScratchFolder tmp, outside;
    zip_test::write_all(outside / "victim", bytes("keep"));
    // Simply opening this path for writing would follow the link and overwrite the victim outside
    // the folder.
    fs::create_symlink(outside / "victim", tmp / "QZ.bin");
    auto zip = zip_open(fixture("basic.zip"));
    ASSERT_TRUE(zip);
    ASSERT_EQ(zip_unzip_to_file(zip.get(), 3, tmp / "QZ.bin"), ZipResult::kOk);
    EXPECT_EQ(read_all(outside / "victim"), bytes("keep"));
    // is_symlink looks at the name itself and not at what it points to, so false means that the
    // link is gone.
    EXPECT_FALSE(fs::is_symlink(tmp / "QZ.bin"));
    EXPECT_EQ(read_all(tmp / "QZ.bin"), bytes("inner file\n"));
}

TEST(ZipToFile, RefusedTargets) {
    ScratchFolder base, outside;
    fs::create_symlink(outside.path(), base / "link");
    fs::create_directory(base / "existing_folder");
    std::unique_ptr<ZipHandle> zip;
    {
        zip_test::ScopedCurrentFolder cd(base.path());
        zip = zip_open(fixture("basic.zip"));
    }
    ASSERT_TRUE(zip);
    const std::string refused[] = {
        "../escape.bin",         // above the base folder
        "sub/../../escape.bin",  // ".." anywhere
        "link/escape.bin",       // a link below the base folder
        "link\\deeper/escape.bin",
        outside / "x/../escape.bin",  // ".." in an absolute target too
        "existing_folder",            // a folder is not replaced by a file
        "sub/",                       // no file name
        "C:\\escape.bin",             // drive letters mean nothing here
    };
    // Entry 0 unpacks without trouble in the other tests, so the refusal here comes from the
    // target alone.
    for (const auto& target : refused) {
        EXPECT_EQ(zip_unzip_to_file(zip.get(), 0, target), ZipResult::kCannotOpen) << target;
    }
    // A folder entry is refused the same way.
    EXPECT_EQ(zip_unzip_to_file(zip.get(), 2, "link/made"), ZipResult::kCannotOpen);
    // These are the places where a wrongly accepted target would show: through the link or the
    // absolute path, above the base folder, or inside it once a drive letter or ".." had been
    // dropped.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_FALSE(fs::exists(base.path() + "/../escape.bin"));
    EXPECT_FALSE(fs::exists(base / "escape.bin"));
}

}  // namespace
}  // namespace tarvex
