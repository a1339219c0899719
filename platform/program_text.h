#pragma once
// What every program of the product writes the same way, apart from parsing its command line:
// its version, and colour only where the reader wants it. Kept apart from command_line.h so that
// code which only prints does not compile the command-line parser's headers.
#include <cstdio>
#include <string>
#include <string_view>

namespace platform {

// The product's version, as every program prints it after its name ("tarvex 0.5").
std::string_view product_version();

// Whether text written to `stream` may carry colour: a terminal, NO_COLOR unset or empty
// (https://no-color.org), and TERM not "dumb".
bool colour_wanted(std::FILE* stream);

enum class Paint { error, warning, good };
// `text` wrapped in the colour's escape sequence when `stream` wants colour, else as it is.
std::string paint(std::FILE* stream, Paint colour, std::string_view text);

}  // namespace platform
