#pragma once
// The command-line habits every program of the product shares: --help on each command with a
// "usage:" line, --version, one form for wrong usage (the command, the reason, its usage, exit
// status 2), and colour only where the reader wants it.
#include <CLI/CLI.hpp>
#include <optional>

#include "platform/program_text.h"

namespace platform {

inline constexpr int kExitUsage = 2;

// Gives `app` (named after the program) the shared habits. Call it before adding subcommands,
// which inherit the usage label.
void prepare_command_line(CLI::App& app);

// Parses argv. nullopt: go on and run. Otherwise the program ends with the status returned:
// 0 after --help or --version (printed on standard output), kExitUsage after wrong usage (the
// reason and the failing command's usage on standard error).
[[nodiscard]] std::optional<int> parse_command_line(CLI::App& app, int argc,
                                                    const char* const* argv);

}  // namespace platform
