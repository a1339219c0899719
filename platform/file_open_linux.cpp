/*
 * Passes path bytes through unchanged in both directions, and turns a failed open into the text of
 * errno.
 */
#include <cerrno>
#include <cstring>

#include "platform/file_open.h"

namespace platform {

std::filesystem::path path_of(std::string_view utf8) {
    return std::filesystem::path(utf8);
}

std::string utf8_of(const std::filesystem::path& path) {
    return path.string();
}

std::FILE* open_for_append(const std::string& path, std::string* reason) {
    // The "e" closes the descriptor on exec, so no child program inherits it.
    std::FILE* f = std::fopen(path.c_str(), "ae");
    if (!f && reason) *reason = std::strerror(errno);
    return f;
}

}  // namespace platform
