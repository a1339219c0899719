#pragma once
// What the running program knows of itself: where its file is, and whether it talks to a
// terminal.
#include <cstdio>
#include <filesystem>
#include <optional>

namespace platform {

// The program's own file, or nullopt when the system does not tell.
[[nodiscard]] std::optional<std::filesystem::path> this_program();
// Whether this process may run the file.
[[nodiscard]] bool is_executable(const std::filesystem::path& file);
// Whether the stream is a terminal (and not a file or a pipe).
[[nodiscard]] bool is_terminal(std::FILE* stream);

}  // namespace platform
