// The settings file on any system: read as the ini files it stands in for, written through,
// and whole under writers at once. Where the file lives by default is the system's own (tested
// beside the folders on Linux, in the backend's test on Windows).
#include "platform/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tests/test_system.h"

namespace fs = std::filesystem;

namespace {

struct SettingsTest : ::testing::Test {
    fs::path dir = tarvex::test::make_scratch_folder("tarvex-settings-");
    void SetUp() override { ASSERT_FALSE(dir.empty()); }
    ~SettingsTest() override {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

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

}  // namespace
