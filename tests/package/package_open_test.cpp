// Opening a package: the modem-port ("QZ_") image into the dated work folder, the refusals of
// open_package, and the link-safe clearing of the work folder.
#include <unistd.h>

#include <functional>

#include "core/string_ids.h"
#include "tests/package/package_fixture.h"

namespace tarvex::test {
namespace {

using Strings = std::vector<std::intptr_t>;

const std::vector<std::uint8_t> kModemImage = {'Q', 'Z', ' ', 'm', 'o', 'd', 'e', 'm', 0, 1, 2};

std::vector<fs::path> files_below(const fs::path& root) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (!it->is_directory()) out.push_back(fs::relative(it->path(), root));
    std::sort(out.begin(), out.end());
    return out;
}

// The images in the work root, below the folders of their processes ("run-XXXXXX/"), without the
// locks that keep those folders.
std::vector<fs::path> images_below(const fs::path& root) {
    std::vector<fs::path> out;
    for (const fs::path& f : files_below(root)) {
        const std::string name = f.filename().string();
        if (name.size() >= 5 && name.compare(name.size() - 5, 5, ".lock") == 0) continue;
        EXPECT_EQ(f.begin()->string().rfind("run-", 0), 0u) << f;
        out.push_back(f.lexically_relative(*f.begin()));
    }
    return out;
}

TEST_F(PackageTest, OneModemEntryGoesIntoTheDatedWorkFolder) {
    package->m_file_path = write_zip("pkg.zip", {{"QZ_a.bin", kModemImage}}).string();
    ASSERT_TRUE(package->open_package(false));
    const fs::path root = temp / kWorkRootName;
    const fs::path expected = package->m_old_binary_path;
    EXPECT_EQ(package->m_work_root, root.string() + "/");
    EXPECT_TRUE(package->m_old_binary_ready);
    EXPECT_EQ(expected.filename(), "QZ_a.bin");
    EXPECT_EQ(expected.parent_path().filename(), "20160315_142530");
    EXPECT_EQ(expected.parent_path().parent_path().parent_path(), root);
    EXPECT_EQ(images_below(root), std::vector<fs::path>{fs::path("20160315_142530") / "QZ_a.bin"});
    EXPECT_EQ(read(expected), kModemImage);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(colour_of("Open Btn press\n"), colour::kRed);
}

// Every "QZ_" entry clears the work root first: only the last one stays, and old dated folders go.
TEST_F(PackageTest, OnlyTheLastModemEntryStays) {
    const fs::path root = temp / kWorkRootName;
    fs::create_directories(root / "20150101_000000");
    write_file(root / "20150101_000000" / "QZ_old.bin", kModemImage);
    int tick = 0;
    PackageHooks hooks = default_hooks();
    hooks.local_time = [&] {
        platform::LocalTime t = now;
        t.second += tick++;
        return t;
    };
    package = make_package(std::move(hooks));
    package->m_file_path =
        write_zip("pkg.zip", {{"QZ_a.bin", kModemImage}, {"QZ_b.bin", {'b'}}}).string();
    ASSERT_TRUE(package->open_package(false));
    EXPECT_EQ(images_below(root), std::vector<fs::path>{fs::path("20160315_142531") / "QZ_b.bin"});
    const fs::path kept = package->m_old_binary_path;
    EXPECT_EQ(kept.filename(), "QZ_b.bin");
    EXPECT_EQ(kept.parent_path().filename(), "20160315_142531");
    EXPECT_TRUE(package->m_old_binary_ready);
}

TEST_F(PackageTest, OpenArchiveOutcomes) {
    const std::vector<std::uint8_t> oversized(56'623'105, 0);
    struct Case {
        const char* what;
        std::vector<ZipItem> items;
        bool handset_found;
        bool ok;
        Strings strings;
        std::string ready_name;  // empty: no modem-port image ready
    };
    const ZipItem a{"QZ_a.bin", kModemImage};
    const ZipItem b{"QZ_b.bin", kModemImage};
    ZipItem bad_a = a;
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
        forget();
        std::error_code ec;
        fs::remove_all(temp / kWorkRootName, ec);
        package->m_file_path = write_zip("pkg.zip", c.items).string();
        EXPECT_EQ(package->open_package(c.handset_found), c.ok);
        EXPECT_EQ(strings(), c.strings);
        EXPECT_EQ(package->m_old_binary_ready, !c.ready_name.empty());
        if (c.ready_name.empty()) {
            EXPECT_EQ(package->m_old_binary_path, "");
        } else {
            EXPECT_EQ(fs::path(package->m_old_binary_path).filename(), c.ready_name);
            EXPECT_EQ(read(package->m_old_binary_path), kModemImage);
        }
        if (c.ok) {
            for (const fs::path& f : images_below(temp / kWorkRootName))
                EXPECT_EQ(f.filename(), c.ready_name) << "left in the work folder: " << f;
        }
    }
}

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
        EXPECT_EQ(package->m_old_binary_path, c.ready ? path : "");
        if (c.ready) {
            EXPECT_EQ(colour_of("old binary path = " + path), colour::kBlack);
        }
        if (c.handset_found && c.ready) {
            EXPECT_EQ(log.texts().back(), "WM_USER_BTN_CTRLoccur\n");
        }
        EXPECT_FALSE(fs::exists(temp / kWorkRootName)) << "a plain file is used where it is";
    }
}

// Two windows, or a window and `tarvex inspect`: each process's images stay while it runs, and
// the folder of one that has gone is cleared by the next that claims a folder.
TEST_F(PackageTest, ProcessesKeepEachOthersModemImages) {
    const std::string zip_a = write_zip("a.zip", {{"QZ_a.bin", kModemImage}}).string();
    const std::string zip_b = write_zip("b.zip", {{"QZ_b.bin", {'b'}}}).string();
    package->m_file_path = zip_a;
    ASSERT_TRUE(package->open_package(false));
    const std::string first = package->m_old_binary_path;

    auto other = make_package();
    other->m_file_path = zip_b;
    ASSERT_TRUE(other->open_package(false));
    const std::string second = other->m_old_binary_path;
    EXPECT_EQ(read(first), kModemImage) << "the second process cleared the first one's image";
    EXPECT_EQ(read(second), std::vector<std::uint8_t>{'b'});
    EXPECT_NE(fs::path(first).parent_path().parent_path(),
              fs::path(second).parent_path().parent_path());

    // The first process opens again: its own earlier image goes, the other's stays.
    package->m_file_path = zip_b;
    ASSERT_TRUE(package->open_package(false));
    EXPECT_EQ(read(second), std::vector<std::uint8_t>{'b'});
    EXPECT_EQ(images_below(temp / kWorkRootName).size(), 2u);

    // The second process ends; the next newcomer clears what it left, and only that.
    const fs::path gone = fs::path(second).parent_path().parent_path();
    other.reset();
    auto third = make_package();
    third->m_file_path = zip_a;
    ASSERT_TRUE(third->open_package(false));
    EXPECT_FALSE(fs::exists(gone));
    EXPECT_FALSE(fs::exists(gone.string() + ".lock"));
    EXPECT_EQ(read(package->m_old_binary_path), std::vector<std::uint8_t>{'b'});
    EXPECT_EQ(read(third->m_old_binary_path), kModemImage);
}

TEST_F(PackageTest, ANewPackageForgetsTheEarlierModemImage) {
    package->m_file_path = write("QZ_x.stf", kModemImage).string();
    ASSERT_TRUE(package->open_package(false));
    ASSERT_TRUE(package->m_old_binary_ready);
    package->m_file_path = write("fw.bin", kModemImage).string();
    ASSERT_TRUE(package->open_package(false));
    EXPECT_FALSE(package->m_old_binary_ready);
    EXPECT_EQ(package->m_old_binary_path, "");
}

TEST_F(PackageTest, AWorkRootLinkIsNeverFollowed) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "sub");
    write_file(outside / "keep.txt", {'k'});
    write_file(outside / "sub" / "keep2.txt", {'k'});
    fs::create_directory_symlink(outside, temp / kWorkRootName);

    package->m_file_path = write_zip("pkg.zip", {{"QZ_a.bin", kModemImage}}).string();
    ASSERT_TRUE(package->open_package(false));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "sub" / "keep2.txt"));
    EXPECT_FALSE(fs::is_symlink(temp / kWorkRootName));
    EXPECT_EQ(read(package->m_old_binary_path), kModemImage);
    EXPECT_FALSE(fs::exists(outside / "20160315_142530"));
}

TEST_F(PackageTest, WithoutAPrivateTemporaryFolderNothingIsWritten) {
    PackageHooks hooks = default_hooks();
    hooks.temp_folder = [](std::string* error) {
        *error = "the temporary folder /tmp/x is not a private folder of this user";
        return std::optional<fs::path>();
    };
    package = make_package(std::move(hooks));
    const fs::path cwd = fs::current_path();
    fs::current_path(dir);
    package->m_file_path = write_zip("pkg.zip", {{"QZ_a.bin", kModemImage}}).string();
    const bool ok = package->open_package(false);
    fs::current_path(cwd);
    EXPECT_FALSE(ok);
    EXPECT_EQ(strings(), Strings{IDS_PACKAGE_ENTRY_FAIL});
    EXPECT_FALSE(package->m_old_binary_ready);
    EXPECT_TRUE(
        logged("no private temporary folder for the work folder: the temporary folder "
               "/tmp/x is not a private folder of this user\n"));
    EXPECT_EQ(files_below(dir), std::vector<fs::path>{"pkg.zip"});
}

TEST_F(PackageTest, DeleteFolderTree) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    write_file(outside / "keep.txt", {'k'});
    const fs::path tree = dir / "tree";
    fs::create_directories(tree / "a" / "b");
    write_file(tree / "a" / "b" / "f", {'x'});
    write_file(tree / "g", {'y'});
    fs::create_directory_symlink(outside, tree / "a" / "link");
    write_file(dir / "plain", {'p'});
    fs::create_directory_symlink(outside, dir / "root_link");

    struct Case {
        std::string path;
        bool result;
    };
    const std::vector<Case> cases = {
        {"", false},
        {(dir / "missing").string(), false},
        {(dir / "plain").string(), false},
        {tree.string() + "/", true},
        {(dir / "root_link").string() + "/", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(package->delete_folder_tree(c.path), c.result);
    }
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(dir / "plain"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root_link")));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(PackageTest, APartThatCannotBeRemovedKeepsOnlyItselfAndTheRoot) {
    if (::geteuid() == 0) GTEST_SKIP() << "root may remove anything";
    const fs::path root = dir / "root";
    fs::create_directories(root / "locked");
    write_file(root / "locked" / "f", {'x'});
    write_file(root / "a", {'a'});
    write_file(root / "z", {'z'});
    fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(package->delete_folder_tree(root.string()));
    fs::permissions(root / "locked", fs::perms::owner_all);
    EXPECT_EQ(files_below(root), std::vector<fs::path>{fs::path("locked") / "f"});
}

}  // namespace
}  // namespace tarvex::test
