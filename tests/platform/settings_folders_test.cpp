#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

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

TEST_F(SettingsTest, ReadsIniCaseInsensitivelyAndWritesThrough) {
    const fs::path file = dir / "VORN" / "tarvex.ini";
    fs::create_directories(file.parent_path());
    std::ofstream(file) << "; comment\n[DEVELOPMENT]\nDEV = 1\n[comport]\nport=ttyUSB3\n";
    platform::Settings s(file);
    EXPECT_EQ(s.get_int("DEVELOPMENT", "DEV", 0), 1);
    EXPECT_EQ(s.get_int("development", "dev", 0), 1);
    EXPECT_EQ(s.get_string("COMPORT", "PORT", ""), "ttyUSB3");
    EXPECT_EQ(s.get_int("COMPORT", "BAUDRATE", 115200), 115200);

    ASSERT_TRUE(s.write_int("COMPORT", "BAUDRATE", 460800));
    platform::Settings again(file);
    EXPECT_EQ(again.get_int("COMPORT", "BAUDRATE", 0), 460800);
    EXPECT_EQ(again.get_int("DEVELOPMENT", "DEV", 0), 1);
    EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

// Two windows (or a window and a terminal run), each with the settings it read at its start,
// writing at once: every key of both is in the file afterwards, and the file is always whole.
TEST_F(SettingsTest, WritersAtOnceLoseNoKey) {
    const fs::path file = dir / "VORN" / "tarvex.ini";
    platform::Settings first(file);
    platform::Settings second(file);
    constexpr int kKeys = 40;
    auto write_keys = [](platform::Settings* s, const std::string& section) {
        for (int i = 0; i < kKeys; ++i)
            ASSERT_TRUE(s->write_int(section, "K" + std::to_string(i), i));
    };
    std::thread a(write_keys, &first, "FIRST");
    std::thread b(write_keys, &second, "SECOND");
    a.join();
    b.join();
    platform::Settings after(file);
    for (int i = 0; i < kKeys; ++i) {
        EXPECT_EQ(after.get_int("FIRST", "K" + std::to_string(i), -1), i);
        EXPECT_EQ(after.get_int("SECOND", "K" + std::to_string(i), -1), i);
    }
}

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
    EXPECT_TRUE(platform::remove_tree(dir / "missing", &error));
}

TEST_F(FoldersTest, UserTempFolderIsPrivateAndRefusesALink) {
    unsetenv("XDG_RUNTIME_DIR");
    setenv("TMPDIR", dir.c_str(), 1);
    std::string error;
    auto folder = platform::user_temp_folder(&error);
    ASSERT_TRUE(folder) << error;
    struct stat st {};
    ASSERT_EQ(lstat(folder->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(folder->parent_path(), dir);

    // Someone planted a link where our folder goes.
    fs::remove(*folder);
    fs::create_directory_symlink(dir, *folder);
    EXPECT_FALSE(platform::user_temp_folder(&error));
    EXPECT_NE(error.find("not a private folder"), std::string::npos);
    unsetenv("TMPDIR");
}

}  // namespace
