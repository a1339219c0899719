#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include "platform/file_open.h"
#include "platform/win32_text.h"

namespace platform {

std::filesystem::path path_of(std::string_view utf8) {
    return std::filesystem::path(win32::widen(utf8));
}

std::string utf8_of(const std::filesystem::path& path) {
    return win32::narrow(path.native());
}

std::FILE* open_for_append(const std::string& path, std::string* reason) {
    // Opened by the system rather than _wfopen, so that a failure keeps the system's own code
    // (and its text) instead of the C library's nearest errno. Not inherited by a child.
    win32::Handle file(CreateFileW(win32::widen(path).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        if (reason) *reason = win32::error_text(GetLastError());
        return nullptr;
    }
    // Text mode, as fopen's "a" gives: lines end with CR LF, as Windows readers expect.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file.get()), _O_APPEND | _O_TEXT);
    if (fd == -1) {
        if (reason) *reason = "no file descriptor is left";
        return nullptr;
    }
    file.release();
    std::FILE* f = _fdopen(fd, "a");
    if (!f) {
        _close(fd);
        if (reason) *reason = "no file stream is left";
    }
    return f;
}

}  // namespace platform
