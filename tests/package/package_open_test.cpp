// Opening a package where Linux's own folders matter: processes sharing the work root, a link in
// its place, no private temporary folder, and the link-safe clearing of the work folder.
#include <unistd.h>

#include <functional>

#include "core/string_ids.h"
#include "tests/package/package_fixture.h"

namespace tarvex::test {
namespace {

using Strings = std::vector<std::intptr_t>;

// Two windows, or a window and `tarvex inspect`: each process's images stay while it runs, and
// the folder of one that has gone is cleared by the next that claims a folder.
TEST_F(PackageTest, ProcessesKeepEachOthersModemImages) {
    // The two archives carry different bytes under different entry names, so reading an image back
    // shows which open wrote it.
    const std::string zip_a = write_zip("a.zip", {{"QZ_a.bin", kModemImage}}).string();
    const std::string zip_b = write_zip("b.zip", {{"QZ_b.bin", {'b'}}}).string();
    package->m_file_path = zip_a;
    ASSERT_TRUE(package->open_package(false));
    // The path is copied because the next open on this object replaces m_old_binary_path, while
    // the checks below still need the earlier value.
    const std::string first = package->m_old_binary_path;

    // A second package object plays the other process. Both objects use the same temporary folder,
    // so both claim a folder below the same work root.
    auto other = make_package();
    other->m_file_path = zip_b;
    ASSERT_TRUE(other->open_package(false));
    const std::string second = other->m_old_binary_path;
    EXPECT_EQ(read(first), kModemImage) << "the second process cleared the first one's image";
    EXPECT_EQ(read(second), std::vector<std::uint8_t>{'b'});
    // An image lies at work root, claimed folder, dated folder, file name. Going up twice from the
    // file gives the claimed folder, the level that has to differ between the two; a dated
    // folder's name comes from the clock and could be the same for both.
    EXPECT_NE(fs::path(first).parent_path().parent_path(),
              fs::path(second).parent_path().parent_path());

    // The first process opens again: its own earlier image goes, the other's stays.
    package->m_file_path = zip_b;
    ASSERT_TRUE(package->open_package(false));
    EXPECT_EQ(read(second), std::vector<std::uint8_t>{'b'});
    // Two images are left: the first object's new QZ_b.bin and the second object's. A count of
    // three would mean that the first object had kept its own QZ_a.bin.
    EXPECT_EQ(images_below(temp / kWorkRootName).size(), 2u);

    // The second process ends; the next newcomer clears what it left, and only that.
    const fs::path gone = fs::path(second).parent_path().parent_path();
    // Destroying the object stands for the process ending. Its claim on the folder has to end
    // here, because the third object may clear only folders that nobody holds.
    other.reset();
    auto third = make_package();
    third->m_file_path = zip_a;
    ASSERT_TRUE(third->open_package(false));
    EXPECT_FALSE(fs::exists(gone));
    // The lock file lies beside the claimed folder and not in it, so removing the folder does not
    // take the lock file along and it needs its own check.
    EXPECT_FALSE(fs::exists(gone.string() + ".lock"));
    EXPECT_EQ(read(package->m_old_binary_path), std::vector<std::uint8_t>{'b'});
    EXPECT_EQ(read(third->m_old_binary_path), kModemImage);
}

TEST_F(PackageTest, AWorkRootLinkIsNeverFollowed) {
    const fs::path outside = dir / "outside";
    // One file lies at the top and one a level down, so a clearing that went through the link
    // would show at either depth.
    fs::create_directories(outside / "sub");
    write_file(outside / "keep.txt", {'k'});
    write_file(outside / "sub" / "keep2.txt", {'k'});
    fs::create_directory_symlink(outside, temp / kWorkRootName);

    package->m_file_path = write_zip("pkg.zip", {{"QZ_a.bin", kModemImage}}).string();
    ASSERT_TRUE(package->open_package(false));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    EXPECT_TRUE(fs::exists(outside / "sub" / "keep2.txt"));
    // is_symlink looks at the path itself. A plain exists() would follow a link and could not tell
    // it from the real folder that has to replace it.
    EXPECT_FALSE(fs::is_symlink(temp / kWorkRootName));
    EXPECT_EQ(read(package->m_old_binary_path), kModemImage);
    EXPECT_FALSE(fs::exists(outside / "20160315_142530"));
}

TEST_F(PackageTest, WithoutAPrivateTemporaryFolderNothingIsWritten) {
    PackageHooks hooks = default_hooks();
    // The hook reports failure in two parts: an empty optional as the result, and a reason through
    // the pointer, which ends up in the log line checked below.
    hooks.temp_folder = [](std::string* error) {
        *error = "the temporary folder /tmp/x is not a private folder of this user";
        return std::optional<fs::path>();
    };
    package = make_package(std::move(hooks));
    const fs::path cwd = fs::current_path();
    // The current folder is moved to the one listed at the end, so a work folder created by a
    // relative path, as an empty root would give, is found there too.
    fs::current_path(dir);
    package->m_file_path = write_zip("pkg.zip", {{"QZ_a.bin", kModemImage}}).string();
    const bool ok = package->open_package(false);
    // The old current folder comes back before the first check, so the process-wide setting does
    // not reach the tests that run later.
    fs::current_path(cwd);
    EXPECT_FALSE(ok);
    EXPECT_EQ(strings(), Strings{IDS_PACKAGE_ENTRY_FAIL});
    EXPECT_FALSE(package->m_old_binary_ready);
    EXPECT_TRUE(
        logged("no private temporary folder for the work folder: the temporary folder "
               "/tmp/x is not a private folder of this user\n"));
    // files_below gives paths relative to its argument; the archive the test wrote itself is all
    // that may be there.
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
    // This link lies inside the tree and root_link is itself the argument of a call. Both lead to
    // the same outside folder, so keep.txt at the end covers both ways of reaching it.
    fs::create_directory_symlink(outside, tree / "a" / "link");
    write_file(dir / "plain", {'p'});
    fs::create_directory_symlink(outside, dir / "root_link");

    struct Case {
        std::string path;
        bool result;
    };
    // The cases share one set of folders, and the checks after the loop look at the state they
    // leave together. The trailing slash matters for the link: on Linux a path ending in a slash
    // resolves to the link's target, yet the link itself has to go.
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
    // symlink_status does not follow the link. With a plain exists(), a link left dangling by a
    // deleted target would also count as gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "root_link")));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
}

TEST_F(PackageTest, APartThatCannotBeRemovedKeepsOnlyItselfAndTheRoot) {
    // Root is not held back by permission bits, so the failure this test needs would not occur.
    if (::geteuid() == 0) GTEST_SKIP() << "root may remove anything";
    const fs::path root = dir / "root";
    fs::create_directories(root / "locked");
    write_file(root / "locked" / "f", {'x'});
    // The names "a" and "z" sort before and after "locked", so a walk in name order that gave up
    // at the failure would leave "z" behind.
    write_file(root / "a", {'a'});
    write_file(root / "z", {'z'});
    // Removing a file needs write permission on the folder that holds it. Without it "locked" can
    // still be listed and entered, but its file "f" cannot be removed, and so neither "locked" nor
    // the root becomes empty.
    fs::permissions(root / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(package->delete_folder_tree(root.string()));
    // Write permission is given back so that the remaining tree can be removed after the test.
    fs::permissions(root / "locked", fs::perms::owner_all);
    EXPECT_EQ(files_below(root), std::vector<fs::path>{fs::path("locked") / "f"});
}

}  // namespace
}  // namespace tarvex::test
