#pragma once
// Why a file cannot be read: asked after a read of it failed, so that the message names the
// system's reason ("No such file or directory", "Is a directory") rather than a bare failure.
#include <string>
#include <system_error>

namespace platform {

struct ReadCheck {
    enum class Result {
        readable,     // it opens for reading now: the reason was elsewhere
        not_regular,  // a device, a pipe or a socket, which a package never is
        failed,       // `error` holds the system's reason (a folder is EISDIR)
    };
    Result result = Result::readable;
    std::error_code error;
};

// Follows links as an open does.
[[nodiscard]] ReadCheck check_readable(const std::string& path);

}  // namespace platform
