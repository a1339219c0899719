/*
 * Each answer comes from a single library or system call, with no state kept between calls.
 */
#include "platform/this_process.h"

#include <unistd.h>

#include <system_error>

namespace platform {

std::optional<std::filesystem::path> this_program() {
    std::error_code ec;
    std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return self;
}

bool is_executable(const std::filesystem::path& file) {
    return access(file.c_str(), X_OK) == 0;
}

bool is_terminal(std::FILE* stream) {
    // fileno needs a real stream, so null is ruled out first and counts as no terminal.
    return stream != nullptr && isatty(fileno(stream)) != 0;
}

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
    return std::vector<std::string>(argv, argv + argc);
}

void console_takes_utf8() {}

}  // namespace platform
