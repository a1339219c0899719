#pragma once
// Why a file cannot be read: asked after a read of it failed, so that the message names the
// system's reason ("No such file or directory", "Is a directory") rather than a bare failure.
#include <string>
#include <string_view>
#include <system_error>

#include "platform/system_error.h"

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

// Why a file cannot be read, in the system's own words ("not a regular file" for a device or a
// pipe); empty when it can be read now.
[[nodiscard]] inline std::string unreadable_reason(const ReadCheck& check) {
    switch (check.result) {
        case ReadCheck::Result::readable:
            return "";
        case ReadCheck::Result::not_regular:
            return "not a regular file";
        case ReadCheck::Result::failed:
            return error_code_text(check.error);
    }
    return "";
}

// The file's own name at the end of a path, split as this system splits paths: on Windows a
// backslash, a slash or a drive's colon ends a folder; elsewhere a backslash is part of a name.
[[nodiscard]] std::string_view file_name_part(std::string_view path);

}  // namespace platform
