#pragma once
// What the running program knows of itself: where its file is, its arguments, and whether it
// talks to a terminal.
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// The program's own file, or nullopt when the system does not tell.
[[nodiscard]] std::optional<std::filesystem::path> this_program();
// Whether this process may run the file.
[[nodiscard]] bool is_executable(const std::filesystem::path& file);
// Whether the stream is a terminal (and not a file or a pipe).
[[nodiscard]] bool is_terminal(std::FILE* stream);

// The program's arguments (argv[0] first) in UTF-8, as every path inside the program is. On
// Windows they are read from the system's UTF-16 command line: main's argv holds them in the
// ANSI code page, where a letter the code page lacks (Korean on an English system) is a '?'.
[[nodiscard]] std::vector<std::string> program_arguments(int argc, const char* const* argv);
// Makes what the program writes to a console in UTF-8 read right, Korean included: on Windows
// the console is told so until the program ends; a terminal elsewhere takes UTF-8 already.
void console_takes_utf8();

}  // namespace platform
