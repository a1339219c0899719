/*
 * Finds why a path cannot be read by going through stat and then open, keeping errno from the
 * first that fails; it also cuts a path down to its last name.
 */
#include "platform/file_check.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

ReadCheck check_readable(const std::string& path) {
    auto failed = [](int err) {
        return ReadCheck{ReadCheck::Result::failed, std::error_code(err, std::generic_category())};
    };
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return failed(errno);
    if (S_ISDIR(st.st_mode)) return failed(EISDIR);
    // Checked before the open, which would wait on a pipe with no writer.
    if (!S_ISREG(st.st_mode)) return {ReadCheck::Result::not_regular, {}};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return failed(errno);
    ::close(fd);
    return {};
}

std::string_view file_name_part(std::string_view path) {
    const std::size_t slash = path.find_last_of('/');
    // "dir/a.bin" gives "a.bin"; a path ending in a slash gives an empty name.
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace platform
