/*
 * Checks where settings are kept, how a folder tree is removed and how the user's temporary folder
 * is made, using real files. Each test works in a fresh folder that is deleted afterwards. Some
 * tests change environment variables, which the whole process shares, so they must not run on
 * parallel threads.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/folders.h"
#include "platform/settings.h"

namespace fs = std::filesystem;

namespace {

struct TempDir : ::testing::Test {
    fs::path dir;
    void SetUp() override {
        char tmpl[] = "/tmp/tarvex-test-XXXXXX";
        dir = mkdtemp(tmpl);
    }
    void TearDown() override { fs::remove_all(dir); }
};

using SettingsTest = TempDir;

TEST_F(SettingsTest, DefaultPathFollowsXdgConfigHome) {
    setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
    EXPECT_EQ(platform::Settings::default_path(), dir / "VORN" / "tarvex.ini");
    unsetenv("XDG_CONFIG_HOME");
}

using FoldersTest = TempDir;

TEST_F(FoldersTest, RemoveTreeNeverFollowsLinks) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    std::ofstream(outside / "keep.txt") << "precious";
    const fs::path tree = dir / "work";
    fs::create_directories(tree / "a" / "b");
    std::ofstream(tree / "a" / "b" / "f") << "x";
    fs::create_directory_symlink(outside, tree / "a" / "link");
    std::string error;
    ASSERT_TRUE(platform::remove_tree(tree, &error)) << error;
    EXPECT_FALSE(fs::exists(tree));
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));

    // The folder itself a link: the link goes, its target stays.
    fs::create_directory_symlink(outside, dir / "work2");
    ASSERT_TRUE(platform::remove_tree(dir / "work2", &error)) << error;
    EXPECT_TRUE(fs::exists(outside / "keep.txt"));
    // Removing what is not there counts as success.
    EXPECT_TRUE(platform::remove_tree(dir / "missing", &error));
}

TEST_F(FoldersTest, UserTempFolderIsPrivateAndRefusesALink) {
    // Cleared so that TMPDIR alone decides where the folder goes.
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", dir.c_str(), 1);
    std::string error;
    auto folder = platform::user_temp_folder(&error);
    ASSERT_TRUE(folder) << error;
    struct stat st {};
    // lstat looks at the entry itself, where stat would follow a link.
    ASSERT_EQ(lstat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(folder->parent_path(), dir);

    // Someone planted a link where our folder goes.
    fs::remove(*folder);
    // The target is a real folder of the same user, made by mkdtemp with mode 0700, so only a
    // check of the link itself can refuse it.
    fs::create_directory_symlink(dir, *folder);
    EXPECT_FALSE(platform::user_temp_folder(&error));
    EXPECT_NE(error.find("not a private folder"), std::string::npos);
    unsetenv("TMPDIR");
}

}  // namespace
