#pragma once
// The desktop program's command line, the same on both systems (the Qt window on Linux, the
// Win32 one on Windows): what it asks for, or why it is wrong, with the usage text.
#include <string>
#include <vector>

namespace tarvex {

struct DesktopOptions {
    std::string package;  // opened after the battery warning, as if chosen with Open
    std::string registry;
    std::string log;
    bool demo = false;
    std::string expect_sha256;  // lower-case hex; empty: any
    std::string record;
};

struct DesktopCommand {
    enum class Action { run, help, version, wrong };
    Action action = Action::run;
    DesktopOptions options;
    // For wrong: the reason, its line ending, and the usage when it helps ("tarvex_upgrader:
    // --log needs a file\nUsage: ...").
    std::string message;
    // The exit status for help, version (0) and wrong (2).
    int status = 0;
};

// args: the arguments after the program's name, in UTF-8.
DesktopCommand parse_desktop_command(const std::vector<std::string>& args);

extern const char* const kDesktopUsage;

}  // namespace tarvex
