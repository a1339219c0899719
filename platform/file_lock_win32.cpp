// The file lock on Windows: LockFileEx on the whole file through its own handle, which, like a
// flock, excludes another handle of the same process as it excludes another process, and goes
// with the handle (or the process). The handle is kept as a C runtime descriptor, the type the
// interface hands out.
#include <io.h>
#include <windows.h>

#include "platform/file_lock.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// Shared for deleting too: a lock file may be removed while held, as on Linux.
HANDLE open_lock_file(const std::string& path, bool create) {
    HANDLE h = CreateFileW(win32::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           create ? OPEN_ALWAYS : OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

bool lock(HANDLE h, bool wait) {
    OVERLAPPED whole{};
    return LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0 : LOCKFILE_FAIL_IMMEDIATELY), 0,
                      MAXDWORD, MAXDWORD, &whole) != 0;
}

int to_fd(HANDLE h) {
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), 0);
    if (fd < 0) CloseHandle(h);
    return fd;
}

}  // namespace

std::optional<FileLock> FileLock::acquire(const std::string& path, std::string* error) {
    HANDLE h = open_lock_file(path, true);
    if (!h) {
        if (error)
            *error = "cannot open the lock " + path + ": " + win32::error_text(GetLastError());
        return std::nullopt;
    }
    if (!lock(h, true)) {
        if (error) *error = "cannot lock " + path + ": " + win32::error_text(GetLastError());
        CloseHandle(h);
        return std::nullopt;
    }
    const int fd = to_fd(h);
    if (fd < 0) {
        if (error) *error = "cannot lock " + path + ": no descriptor left";
        return std::nullopt;
    }
    return FileLock(fd);
}

std::optional<FileLock> FileLock::try_acquire(const std::string& path, bool create, bool* held) {
    if (held) *held = false;
    HANDLE h = open_lock_file(path, create);
    if (!h) return std::nullopt;
    if (!lock(h, false)) {
        if (held) *held = GetLastError() == ERROR_LOCK_VIOLATION;
        CloseHandle(h);
        return std::nullopt;
    }
    const int fd = to_fd(h);
    if (fd < 0) return std::nullopt;
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::_close(fd_);
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

FileLock::~FileLock() {
    // Closing the last handle releases the lock.
    if (fd_ >= 0) ::_close(fd_);
}

}  // namespace platform
