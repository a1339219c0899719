// Paths in UTF-8 reach the system's files on both systems, Korean folder and file names
// included, and what the program knows of its standard input holds for a null device.
#include "platform/file_open.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/this_process.h"
#include "tests/test_system.h"

namespace {

namespace fs = std::filesystem;

std::string read_all(const std::string& utf8_path) {
    std::ifstream in(platform::path_of(utf8_path), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class FileOpen : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_FALSE(scratch_.empty()); }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(scratch_, ec);
    }
    const fs::path scratch_ = tarvex::test::make_scratch_folder("file-open-");
};

TEST_F(FileOpen, KoreanFolderAndFileNamesOpenForAppendAndRead) {
    const std::string folder = platform::utf8_of(scratch_) + "/펌웨어 폴더";
    ASSERT_TRUE(fs::create_directory(platform::path_of(folder)));
    const std::string log = folder + "/작업 기록.log";
    for (const char* line : {"첫 줄\n", "둘째 줄\n"}) {
        std::string reason;
        std::FILE* f = platform::open_for_append(log, &reason);
        ASSERT_NE(f, nullptr) << reason;
        std::fputs(line, f);
        std::fclose(f);
    }
    // Text mode on Windows ends its lines with CR LF.
    std::string text = read_all(log);
    std::erase(text, '\r');
    EXPECT_EQ(text, "첫 줄\n둘째 줄\n");
    // The name the system lists is the one given, and comes back the same way.
    bool listed = false;
    for (const auto& entry : fs::directory_iterator(platform::path_of(folder)))
        listed = listed || platform::utf8_of(entry.path().filename()) == "작업 기록.log";
    EXPECT_TRUE(listed);
    EXPECT_EQ(platform::utf8_of(platform::path_of(log)), log);
}

TEST_F(FileOpen, AFileThatCannotBeOpenedGivesTheSystemsReason) {
    std::string reason;
    const std::string missing = platform::utf8_of(scratch_) + "/없는 폴더/기록.log";
    EXPECT_EQ(platform::open_for_append(missing, &reason), nullptr);
    EXPECT_FALSE(reason.empty());
    // A folder is no file to append to.
    reason.clear();
    EXPECT_EQ(platform::open_for_append(platform::utf8_of(scratch_), &reason), nullptr);
    EXPECT_FALSE(reason.empty());
}

// A batch file's "< NUL" is no one to ask: on Windows the null device is a character device,
// which the C library's isatty takes for a console.
TEST(StandardInput, TheNullDeviceIsNoTerminal) {
    std::FILE* null = std::fopen(tarvex::test::kNullDevice, "r");
    ASSERT_NE(null, nullptr);
    EXPECT_FALSE(platform::is_terminal(null));
    std::fclose(null);
}

}  // namespace
