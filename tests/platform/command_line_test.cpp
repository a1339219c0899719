// The command-line habits shared by the programs: exit statuses and the usage of the command that
// failed (colour only for a terminal is tested over a pty in command_line_tty_test).
#include "platform/command_line.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_system.h"

namespace {

// Standard error into a file for the life of the object.
class CapturedStderr {
  public:
    CapturedStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        // A file of our own: tmpfile() on Windows makes its file in the drive's root.
        file_ = std::fopen((folder_ / "stderr.txt").string().c_str(), "w+b");
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~CapturedStderr() {
        restore();
        std::fclose(file_);
        std::error_code ec;
        std::filesystem::remove_all(folder_, ec);
    }
    std::string text() {
        restore();
        std::rewind(file_);
        std::string s;
        for (int c; (c = std::fgetc(file_)) != EOF;) s += static_cast<char>(c);
        return s;
    }

  private:
    void restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        saved_ = -1;
    }
    std::filesystem::path folder_ = tarvex::test::make_scratch_folder("tarvex-stderr-");
    int saved_ = -1;
    std::FILE* file_ = nullptr;
};

struct Program {
    CLI::App app{"test program", "prog"};
    std::string package;
    int rate = 0;
    CLI::App* run = nullptr;
    Program() {
        platform::prepare_command_line(app);
        app.require_subcommand(1);
        run = app.add_subcommand("run", "run it");
        run->add_option("PACKAGE", package)->required();
        run->add_option("--rate", rate)->check(CLI::IsMember({115200, 460800}));
    }
    std::optional<int> parse(std::vector<const char*> args) {
        args.insert(args.begin(), "prog");
        return platform::parse_command_line(app, static_cast<int>(args.size()), args.data());
    }
};

TEST(CommandLine, StatusAndTheUsageOfTheCommandThatFailed) {
    struct Case {
        std::vector<const char*> args;
        std::optional<int> status;
        const char* error;  // a part of what standard error says, "" for nothing
    } cases[] = {
        {{"run", "pkg.bin", "--rate", "460800"}, std::nullopt, ""},
        {{"--version"}, 0, ""},
        {{"run", "--help"}, 0, ""},
        {{}, 2, "prog: A subcommand is required\nusage: prog [OPTIONS] SUBCOMMAND\n"},
        {{"run"}, 2, "prog run: PACKAGE is required\nusage: prog run [OPTIONS] PACKAGE\n"},
        {{"run", "pkg.bin", "--rate", "9600"}, 2, "usage: prog run"},
        {{"run", "a", "b"}, 2, "prog run: The following argument was not expected: b"},
        {{"walk"}, 2, "usage: prog"},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const char* a : c.args) line += std::string(" ") + a;
        SCOPED_TRACE(line);
        Program p;
        CapturedStderr err;
        EXPECT_EQ(p.parse(c.args), c.status);
        const std::string text = err.text();
        if (*c.error) {
            EXPECT_NE(text.find(c.error), std::string::npos) << text;
            EXPECT_NE(text.find("--help' for more."), std::string::npos) << text;
        } else {
            EXPECT_EQ(text, "");
        }
    }
}

}  // namespace
