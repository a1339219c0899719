// Opening a package: the modem-port ("QZ_") image of a ZIP into the dated work folder, the
// refusals of open_package, a plain file used where it is. On Windows too: there the work folder
// is a whole path from a drive's root, with both separators in it.
#include "core/string_ids.h"
#include "tests/package/package_fixture.h"

namespace tarvex::test {
namespace {

using Strings = std::vector<std::intptr_t>;

TEST_F(PackageTest, OneModemEntryGoesIntoTheDatedWorkFolder) {
    package->m_file_path = write_zip("pkg.zip", {{"QZ_a.bin", kModemImage}}).string();
    ASSERT_TRUE(package->open_package(false));
    const fs::path root = temp / kWorkRootName;
    const fs::path expected = package->m_old_binary_path;
    // m_work_root is kept with a closing "/", so names can be appended to it directly.
    EXPECT_EQ(package->m_work_root, root.string() + "/");
    EXPECT_TRUE(package->m_old_binary_ready);
    EXPECT_EQ(expected.filename(), "QZ_a.bin");
    EXPECT_EQ(expected.parent_path().filename(), "20160315_142530");
    // Three steps up from the file lead to the root: the dated folder, one folder in between that
    // this package has claimed, then the root.
    EXPECT_EQ(expected.parent_path().parent_path().parent_path(), root);
    // images_below leaves the claimed folder out of its paths, so the expected path starts at the
    // dated folder and does not depend on the claimed folder's name.
    EXPECT_EQ(images_below(root), std::vector<fs::path>{fs::path("20160315_142530") / "QZ_a.bin"});
    EXPECT_EQ(read(expected), kModemImage);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(colour_of("Open Btn press\n"), colour::kRed);
}

// Every "QZ_" entry clears the work root first: only the last one stays, and old dated folders go.
TEST_F(PackageTest, OnlyTheLastModemEntryStays) {
    const fs::path root = temp / kWorkRootName;
    // The old dated folder lies directly below the root, without a claimed folder in between, and
    // has to be cleared from there as well.
    fs::create_directories(root / "20150101_000000");
    write_file(root / "20150101_000000" / "QZ_old.bin", kModemImage);
    int tick = 0;
    PackageHooks hooks = default_hooks();
    // The clock moves on one second per call: the first call gives 14:25:30, the second 14:25:31.
    // The hook refers to the local tick, so it may be called only while this test body runs.
    hooks.local_time = [&] {
        platform::LocalTime t = now;
        t.second += tick++;
        return t;
    };
    package = make_package(std::move(hooks));
    package->m_file_path =
        write_zip("pkg.zip", {{"QZ_a.bin", kModemImage}, {"QZ_b.bin", {'b'}}}).string();
    ASSERT_TRUE(package->open_package(false));
    // The ending 31 shows that the time is read again for the second entry. Had one reading served
    // the whole archive, QZ_b.bin would lie in the folder ending in 30.
    EXPECT_EQ(images_below(root), std::vector<fs::path>{fs::path("20160315_142531") / "QZ_b.bin"});
    const fs::path kept = package->m_old_binary_path;
    EXPECT_EQ(kept.filename(), "QZ_b.bin");
    EXPECT_EQ(kept.parent_path().filename(), "20160315_142531");
    EXPECT_TRUE(package->m_old_binary_ready);
}

// The return value, the reported strings and the ready image are separate results. A failed entry
// is reported but fails the open only when it is the sole entry; with a second entry the open
// succeeds, even if no image is ready at the end.
TEST_F(PackageTest, OpenArchiveOutcomes) {
    // 54 times 1,048,576 is 56,623,104, so this is one byte more than 54 MiB, and an entry of this
    // size makes the open fail whatever its name.
    const std::vector<std::uint8_t> oversized(56'623'105, 0);
    struct Case {
        const char* what;
        std::vector<ZipItem> items;
        // Passed to open_package. With a handset found, an archive whose sole entry is a modem
        // image is refused, while the same image beside fw.bin is accepted.
        bool handset_found;
        bool ok;
        Strings strings;
        std::string ready_name;  // empty: no modem-port image ready
    };
    const ZipItem a{"QZ_a.bin", kModemImage};
    const ZipItem b{"QZ_b.bin", kModemImage};
    ZipItem bad_a = a;
    // A wrong checksum makes extracting the entry fail while the archive itself can still be
    // opened and listed.
    bad_a.bad_crc = true;
    ZipItem bad_b = b;
    bad_b.bad_crc = true;
    const ZipItem other{"fw.bin", kModemImage};
    const ZipItem big{"big.bin", oversized};
    // clang-format off
    const std::vector<Case> cases = {
        {"no modem image", {other}, false, true, {}, ""},
        {"the prefix is case-sensitive", {{"qz_a.bin", kModemImage}}, false, true, {}, ""},
        {"folders and empty files skipped",
         {{"QZ_dir", {}, false, true}, {"QZ_e.bin", {}, false}}, false, true, {}, ""},
        {"only entry, handset found", {a}, true, false, {IDS_INCOMPATIBLE_BINARY}, ""},
        {"two entries, handset found", {a, other}, true, true, {}, "QZ_a.bin"},
        {"oversized entry of any name", {big, a}, false, false, {IDS_FILE_SIZE_BIG}, ""},
        {"oversized entry after a modem image", {a, big}, false, false, {IDS_FILE_SIZE_BIG}, ""},
        {"only entry cannot be written", {bad_a}, false, false, {IDS_PACKAGE_ENTRY_FAIL}, ""},
        {"a failed entry, then a good one", {bad_a, b}, false, true, {IDS_PACKAGE_ENTRY_FAIL},
         "QZ_b.bin"},
        {"a good entry, then a failed one", {a, bad_b}, false, true, {IDS_PACKAGE_ENTRY_FAIL}, ""},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The cases share one fixture, so the recorded messages and the work root of the case
        // before are cleared first; otherwise its strings and images would be counted here.
        forget();
        std::error_code ec;
        fs::remove_all(temp / kWorkRootName, ec);
        package->m_file_path = write_zip("pkg.zip", c.items).string();
        EXPECT_EQ(package->open_package(c.handset_found), c.ok);
        EXPECT_EQ(strings(), c.strings);
        EXPECT_EQ(package->m_old_binary_ready, !c.ready_name.empty());
        if (c.ready_name.empty()) {
            // The path is empty whenever no image is ready. In the case of a good entry followed
            // by a failed one, the good entry's path must be withdrawn too, because its file was
            // cleared for the second entry.
            EXPECT_EQ(package->m_old_binary_path, "");
        } else {
            EXPECT_EQ(fs::path(package->m_old_binary_path).filename(), c.ready_name);
            EXPECT_EQ(read(package->m_old_binary_path), kModemImage);
        }
        // Leftovers are checked after successful opens. With an empty ready_name the loop fails on
        // any image it finds, since no file has an empty name; after a refused open nothing is
        // claimed about the folder.
        if (c.ok) {
            for (const fs::path& f : images_below(temp / kWorkRootName))
                EXPECT_EQ(f.filename(), c.ready_name) << "left in the work folder: " << f;
        }
    }
}

// A plain file with the "QZ_" prefix becomes the modem image at its own path. With a handset found
// it is refused, yet it stays ready with its path set, unlike the sole entry of an archive, which
// is refused with nothing ready.
TEST_F(PackageTest, OpenPlainFiles) {
    struct Case {
        const char* name;
        bool handset_found;
        bool ok;
        Strings strings;
        bool ready;
    };
    const std::vector<Case> cases = {
        {"QZ_x.stf", false, true, {}, true},
        {"QZ_x.stf", true, false, {IDS_INCOMPATIBLE_BINARY}, true},
        {"fw.bin", false, true, {}, false},
        {"fw.bin", true, true, {}, false},
        {"qz_x.stf", false, true, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.handset_found ? " with a handset" : ""));
        forget();
        const std::string path = write(c.name, good_image().bytes()).string();
        package->m_file_path = path;
        EXPECT_EQ(package->open_package(c.handset_found), c.ok);
        EXPECT_EQ(strings(), c.strings);
        EXPECT_EQ(package->m_old_binary_ready, c.ready);
        // The path has to be the given one, character for character, since nothing is copied.
        EXPECT_EQ(package->m_old_binary_path, c.ready ? path : "");
        if (c.ready) {
            EXPECT_EQ(colour_of("old binary path = " + path), colour::kBlack);
        }
        if (c.handset_found && c.ready) {
            // Looking at back() pins the order: this line is the last one logged by the refused
            // open.
            EXPECT_EQ(log.texts().back(), "WM_USER_BTN_CTRLoccur\n");
        }
        EXPECT_FALSE(fs::exists(temp / kWorkRootName)) << "a plain file is used where it is";
    }
}

TEST_F(PackageTest, ANewPackageForgetsTheEarlierModemImage) {
    package->m_file_path = write("QZ_x.stf", kModemImage).string();
    ASSERT_TRUE(package->open_package(false));
    // Without this check the test could pass with an object that had never held a modem image.
    ASSERT_TRUE(package->m_old_binary_ready);
    package->m_file_path = write("fw.bin", kModemImage).string();
    // The second name lacks the prefix, so nothing in this open sets a new image; the state is
    // empty afterwards only if open_package resets it.
    ASSERT_TRUE(package->open_package(false));
    EXPECT_FALSE(package->m_old_binary_ready);
    EXPECT_EQ(package->m_old_binary_path, "");
}

}  // namespace
}  // namespace tarvex::test
