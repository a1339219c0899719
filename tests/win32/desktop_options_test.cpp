/*
 * Checks how a list of arguments becomes a DesktopCommand, which carries an action, the options to
 * run with, or a message and an exit status. Each test hands its list to parse_desktop_command and
 * judges only what comes back, so the tests share no state and can run in any order. The lists
 * leave out the program's name.
 */
#include "app/desktop_options.h"

#include <gtest/gtest.h>

namespace tarvex {
namespace {

using Action = DesktopCommand::Action;

TEST(DesktopOptions, TakesEveryOptionInBothSpellings) {
    // A SHA-256 is 64 hex digits. The digest goes in as capitals and is expected back in small
    // letters, so the parser must fold its case.
    const std::string digest(64, 'A');
    const auto c = parse_desktop_command({"pkg.bin", "--registry", "r.reg", "--log=l.txt",
                                          "--expect-sha256=" + digest, "--record", "runs.jsonl"});
    ASSERT_EQ(c.action, Action::run) << c.message;
    EXPECT_EQ(c.options.package, "pkg.bin");
    EXPECT_EQ(c.options.registry, "r.reg");
    EXPECT_EQ(c.options.log, "l.txt");
    EXPECT_EQ(c.options.expect_sha256, std::string(64, 'a'));
    EXPECT_EQ(c.options.record, "runs.jsonl");
    EXPECT_FALSE(c.options.demo);
}

TEST(DesktopOptions, HelpAndVersionWinUnlessTheyNameAFile) {
    EXPECT_EQ(parse_desktop_command({"--bogus", "--help"}).action, Action::help);
    EXPECT_EQ(parse_desktop_command({"x.bin", "--version"}).action, Action::version);
    // --log takes the next argument whatever it looks like, so this --help is a file name and the
    // action stays run.
    const auto file = parse_desktop_command({"--log", "--help"});
    ASSERT_EQ(file.action, Action::run);
    EXPECT_EQ(file.options.log, "--help");
    // After "--" a name is a package, whatever it looks like.
    const auto dashed = parse_desktop_command({"--", "--version"});
    ASSERT_EQ(dashed.action, Action::run);
    EXPECT_EQ(dashed.options.package, "--version");
}

TEST(DesktopOptions, WrongCommandLinesSayWhy) {
    struct Case {
        std::vector<std::string> args;
        std::string starts;
    } cases[] = {
        {{"--registry"}, "tarvex_upgrader: --registry needs a file\nUsage:"},
        {{"--expect-sha256"}, "tarvex_upgrader: --expect-sha256 needs a digest\nUsage:"},
        {{"--expect-sha256", "abc"}, "tarvex_upgrader: --expect-sha256: 'abc' is not a SHA-256"},
        {{"--frobnicate"}, "tarvex_upgrader: unknown option '--frobnicate'\nUsage:"},
        {{"a.bin", "b.bin"}, "tarvex_upgrader: one package at a time ('a.bin' and 'b.bin')"},
        {{"--demo", "a.bin"}, "tarvex_upgrader: --demo brings its own package and registry"},
        {{"--demo", "--registry", "r"}, "tarvex_upgrader: --demo brings its own"},
    };
    for (const Case& c : cases) {
        const auto r = parse_desktop_command(c.args);
        EXPECT_EQ(r.action, Action::wrong) << c.starts;
        EXPECT_EQ(r.status, 2);
        // rfind from position 0 can match only at the start, which makes this a prefix test: the
        // usage text that follows may change freely.
        EXPECT_EQ(r.message.rfind(c.starts, 0), 0u) << r.message;
        EXPECT_EQ(r.message.back(), '\n');
    }
}

}  // namespace
}  // namespace tarvex
