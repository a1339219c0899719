/*
 * Writes the data to a temporary file in the target's own directory, flushes it, then renames it
 * over the target. The first error is kept in err, skips the steps after it except the close, and
 * leads to the temporary file's removal.
 */
#include "platform/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace platform {
namespace {

std::string describe(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::strerror(err);
}

}  // namespace

bool write_whole_file(const std::string& path, std::span<const std::uint8_t> data,
                      std::string* error, unsigned mode) {
    // With the process ID, this counter keeps the temporary names of concurrent calls apart.
    static std::atomic<unsigned> serial{0};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".part-%ld-%u", static_cast<long>(getpid()),
                  serial.fetch_add(1));
    const std::string tmp = path + suffix;

    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    // Nothing is unlinked here: a file already under that name is not this call's.
    if (fd < 0) {
        if (error) *error = describe("cannot create", tmp, errno);
        return false;
    }
    std::size_t done = 0;
    int err = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        // A write may take only part of the data; the loop goes on from there.
        done += static_cast<std::size_t>(n);
    }
    // The data must reach the disk before the rename, or a crash could leave path naming an
    // incomplete file.
    if (err == 0 && ::fdatasync(fd) != 0) err = errno;
    if (::close(fd) != 0 && err == 0) err = errno;
    if (err == 0 && std::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
    if (err != 0) {
        ::unlink(tmp.c_str());
        if (error) *error = describe("cannot write", path, err);
        return false;
    }
    return true;
}

}  // namespace platform
