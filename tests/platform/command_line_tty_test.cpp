// Colour only for a terminal whose user has not asked for none: a pty stands in for the terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/command_line.h"

namespace {

TEST(CommandLine, ColourOnlyOnATerminalAndNeverWithNoColor) {
    // O_NOCTTY keeps the pty from becoming the controlling terminal of the test process.
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    // The stream is on the slave side, the end that looks like a terminal to a program. It can be
    // opened only after grantpt and unlockpt.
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
        // Both variables are set or cleared in every round, because the environment carries over
        // from the case before.
        if (c.no_color)
            setenv("NO_COLOR", c.no_color, 1);
        else
            unsetenv("NO_COLOR");
        setenv("TERM", c.term, 1);
        EXPECT_EQ(platform::colour_wanted(tty), c.on_tty);
        // A plain file must stay uncoloured even in the rounds where the environment allows
        // colour, so the stream itself has to count.
        EXPECT_FALSE(platform::colour_wanted(file));
        const std::string painted = platform::paint(tty, platform::Paint::error, "failed");
        // 1;31 is bold red and the closing 0 resets it, so text printed afterwards is not painted
        // too.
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
