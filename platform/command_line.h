#pragma once
// The command-line habits every program of the product shares: --help on each command with a
// "usage:" line, --version, one form for wrong usage (the command, the reason, its usage, exit
// status 2), and colour only where the reader wants it.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

inline constexpr int kExitUsage = 2;

// The product's version, as every program prints it after its name ("tarvex 0.5").
std::string_view product_version();

// Whether text written to `stream` may carry colour: a terminal, NO_COLOR unset or empty
// (https://no-color.org), and TERM not "dumb".
bool colour_wanted(std::FILE* stream);

enum class Paint { error, warning, good };
// `text` wrapped in the colour's escape sequence when `stream` wants colour, else as it is.
std::string paint(std::FILE* stream, Paint colour, std::string_view text);

// Gives `app` (named after the program) the shared habits. Call it before adding subcommands,
// which inherit the usage label.
void prepare_command_line(CLI::App& app);

// Parses argv. nullopt: go on and run. Otherwise the program ends with the status returned:
// 0 after --help or --version (printed on standard output), kExitUsage after wrong usage (the
// reason and the failing command's usage on standard error).
[[nodiscard]] std::optional<int> parse_command_line(CLI::App& app, int argc,
                                                    const char* const* argv);

}  // namespace platform
