/*
 * Finds why a path cannot be read by asking for its attributes, opening it and then checking the
 * handle's type, and reports the first failure; it also cuts a path down to its last name.
 */
#include <windows.h>

#include <cerrno>

#include "platform/file_check.h"
#include "platform/win32_text.h"

namespace platform {

ReadCheck check_readable(const std::string& path) {
    auto failed = [](DWORD err) {
        return ReadCheck{ReadCheck::Result::failed,
                         std::error_code(static_cast<int>(err), std::system_category())};
    };
    const std::wstring wide = win32::widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return failed(GetLastError());
    // Answered before the open, which would refuse a folder with a less telling error. EISDIR is
    // an errno value, hence the generic category here.
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return {ReadCheck::Result::failed, std::error_code(EISDIR, std::generic_category())};
    HANDLE h = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return failed(GetLastError());
    const DWORD type = GetFileType(h);
    CloseHandle(h);
    if (type != FILE_TYPE_DISK) return {ReadCheck::Result::not_regular, {}};
    return {};
}

std::string_view file_name_part(std::string_view path) {
    // "C:a.bin" gives "a.bin", since the colon ends a folder too.
    const std::size_t end = path.find_last_of("\\/:");
    return end == std::string_view::npos ? path : path.substr(end + 1);
}

}  // namespace platform
