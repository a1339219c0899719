#pragma once
// Files named by the program's own paths, which are UTF-8 on every system. On Windows they are
// opened by their UTF-16 names: the C library's narrow calls read a name in the ANSI code page,
// where a folder or file named in Korean (or in any script the code page lacks) is not found.
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// The path for the standard library's file calls (streams, std::filesystem).
[[nodiscard]] std::filesystem::path path_of(std::string_view utf8);
// The other way: a path the standard library made (a folder the system named) as UTF-8.
[[nodiscard]] std::string utf8_of(const std::filesystem::path& path);

// Opens `path` to append text to it, creating it when it is not there; nullptr with the system's
// reason in `reason` when it cannot be opened.
[[nodiscard]] std::FILE* open_for_append(const std::string& path, std::string* reason);

}  // namespace platform
