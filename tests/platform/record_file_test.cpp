// A record file that several writers share: each line goes in whole and alone, after a line end of
// its own when the file was left with an unfinished last line.
#include "platform/record_file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

class RecordFile : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ =
            fs::temp_directory_path() / ("tarvex-record-" + std::to_string(std::random_device{}()));
        ASSERT_TRUE(fs::create_directory(dir_));
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string path(const std::string& name) const { return (dir_ / name).string(); }
    static std::string read(const std::string& p) {
        std::ifstream in(p, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    fs::path dir_;
};

TEST_F(RecordFile, LinesFollowOneAnotherAndAnUnfinishedLineIsEndedFirst) {
    const std::string file = path("runs.jsonl");
    std::string error;
    ASSERT_TRUE(platform::append_whole_line(file, "{\"run\":1}\n", &error)) << error;
    ASSERT_TRUE(platform::append_whole_line(file, "{\"run\":2}\n", &error)) << error;
    EXPECT_EQ(read(file), "{\"run\":1}\n{\"run\":2}\n");

    // A machine that lost power in the middle of another program's line.
    std::ofstream(file, std::ios::binary | std::ios::app) << "{\"run\":3,\"res";
    ASSERT_TRUE(platform::append_whole_line(file, "{\"run\":4}\n", &error)) << error;
    EXPECT_EQ(read(file), "{\"run\":1}\n{\"run\":2}\n{\"run\":3,\"res\n{\"run\":4}\n");
}

TEST_F(RecordFile, WritersAtOnceEachLeaveTheirLinesWhole) {
    const std::string file = path("bench.jsonl");
    constexpr int kWriters = 4;
    constexpr int kLines = 50;
    std::vector<std::thread> writers;
    std::vector<int> failures(kWriters, 0);
    for (int w = 0; w < kWriters; ++w)
        writers.emplace_back([&, w] {
            // Long lines, each of one writer's letter, so a mixed line shows.
            const std::string line = std::string(3000, static_cast<char>('a' + w)) + "\n";
            for (int i = 0; i < kLines; ++i)
                if (!platform::append_whole_line(file, line, nullptr)) ++failures[w];
        });
    for (std::thread& t : writers) t.join();
    EXPECT_EQ(failures, std::vector<int>(kWriters, 0));

    std::istringstream text(read(file));
    std::vector<int> lines(kWriters, 0);
    for (std::string line; std::getline(text, line);) {
        ASSERT_EQ(line.size(), 3000u);
        ASSERT_EQ(line.find_first_not_of(line[0]), std::string::npos) << "a mixed line";
        ++lines.at(static_cast<std::size_t>(line[0] - 'a'));
    }
    EXPECT_EQ(lines, std::vector<int>(kWriters, kLines));
}

#ifndef _WIN32
// A device takes the line as a file does: a full one is a failure with the system's reason, the
// null device (which has nothing to sync) a success.
TEST_F(RecordFile, DevicesReportWhatBecameOfTheLine) {
    std::string error;
    EXPECT_TRUE(platform::append_whole_line("/dev/null", "{}\n", &error)) << error;
    EXPECT_FALSE(platform::append_whole_line("/dev/full", "{}\n", &error));
    EXPECT_EQ(error, "cannot write to /dev/full: " + std::string(std::strerror(ENOSPC))) << error;
}
#endif

TEST_F(RecordFile, AFileThatCannotBeOpenedIsNamed) {
    const std::string file = path("no-such-folder") + "/runs.jsonl";
    std::string error;
    EXPECT_FALSE(platform::append_whole_line(file, "{}\n", &error));
    EXPECT_EQ(error.rfind("cannot open " + file + ": ", 0), 0u) << error;
    EXPECT_FALSE(fs::exists(file));
}

}  // namespace
