// The command-line habits shared by the programs: exit statuses, the usage of the command that
// failed, and colour only for a terminal whose user has not asked for none.
#include "platform/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace {

// Standard error into a file for the life of the object.
class CapturedStderr {
  public:
    CapturedStderr() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        file_ = std::tmpfile();
        dup2(fileno(file_), STDERR_FILENO);
    }
    ~CapturedStderr() {
        restore();
        std::fclose(file_);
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

TEST(CommandLine, ColourOnlyOnATerminalAndNeverWithNoColor) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    std::FILE* tty = std::fopen(ptsname(master), "w");
    ASSERT_NE(tty, nullptr);
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);

    struct Case {
        const char* no_color;  // nullptr: unset
        const char* term;
        bool on_tty;
    } cases[] = {
        {nullptr, "xterm", true},
        {"", "xterm", true},  // an empty NO_COLOR does not count
        {"1", "xterm", false},
        {nullptr, "dumb", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("NO_COLOR=") + (c.no_color ? c.no_color : "(unset)") +
                     " TERM=" + c.term);
        if (c.no_color)
            setenv("NO_COLOR", c.no_color, 1);
        else
            unsetenv("NO_COLOR");
        setenv("TERM", c.term, 1);
        EXPECT_EQ(platform::colour_wanted(tty), c.on_tty);
        EXPECT_FALSE(platform::colour_wanted(file));
        const std::string painted = platform::paint(tty, platform::Paint::error, "failed");
        if (c.on_tty)
            EXPECT_EQ(painted, "\033[1;31mfailed\033[0m");
        else
            EXPECT_EQ(painted, "failed");
        EXPECT_EQ(platform::paint(file, platform::Paint::error, "failed"), "failed");
    }
    unsetenv("NO_COLOR");
    std::fclose(file);
    std::fclose(tty);
    close(master);
}

}  // namespace
