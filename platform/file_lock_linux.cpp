#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/file_lock.h"

namespace platform {

namespace {
// flock() rather than fcntl() locks: a flock belongs to the open file, so two openers inside one
// process exclude each other as two processes do, and closing some other descriptor of the same
// file (as a library might) does not drop it.
int open_lock_file(const std::string& path, bool create) {
    int flags = O_RDWR | O_CLOEXEC | O_NOFOLLOW;
    if (create) flags |= O_CREAT;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0600);
    } while (fd < 0 && errno == EINTR);
    return fd;
}
}  // namespace

std::optional<FileLock> FileLock::acquire(const std::string& path, std::string* error) {
    const int fd = open_lock_file(path, true);
    if (fd < 0) {
        if (error) *error = "cannot open the lock " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    int rc;
    do {
        rc = ::flock(fd, LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        if (error) *error = "cannot lock " + path + ": " + std::strerror(errno);
        ::close(fd);
        return std::nullopt;
    }
    return FileLock(fd);
}

std::optional<FileLock> FileLock::try_acquire(const std::string& path, bool create, bool* held) {
    if (held) *held = false;
    const int fd = open_lock_file(path, create);
    if (fd < 0) return std::nullopt;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (held) *held = errno == EWOULDBLOCK;
        ::close(fd);
        return std::nullopt;
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
