/*
 * Fills a fresh temporary file beside the target, flushes and closes it, then moves it over the
 * target. The first error code is held in err, which stops the later steps but not the close, and
 * the temporary file is then deleted. The mode argument has no effect here.
 */
#include <windows.h>

#include <atomic>
#include <cstdio>

#include "platform/whole_file.h"
#include "platform/win32_text.h"

namespace platform {

bool write_whole_file(const std::string& path, std::span<const std::uint8_t> data,
                      std::string* error, unsigned) {
    static std::atomic<unsigned> serial{0};
    char suffix[48];
    std::snprintf(suffix, sizeof suffix, ".part-%lu-%u", GetCurrentProcessId(),
                  serial.fetch_add(1));
    const std::string tmp = path + suffix;
    const std::wstring wide_tmp = win32::widen(tmp);
    // The code is passed in, not fetched here, because building the message or deleting the file
    // could change GetLastError's value.
    auto fail = [&](const char* what, const std::string& shown, DWORD err) {
        if (error) *error = std::string(what) + " " + shown + ": " + win32::error_text(err);
        return false;
    };
    // CREATE_NEW: a fresh file, never one that is there already (nor through a link).
    HANDLE h = CreateFileW(wide_tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return fail("cannot create", tmp, GetLastError());
    DWORD err = ERROR_SUCCESS;
    std::size_t done = 0;
    while (done < data.size() && err == ERROR_SUCCESS) {
        // WriteFile counts in a 32-bit DWORD, so a larger size must be split: 2.5 GiB goes out as
        // 1, 1 and 0.5 GiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(data.size() - done, 1u << 30));
        DWORD n = 0;
        if (!WriteFile(h, data.data() + done, chunk, &n, nullptr))
            err = GetLastError();
        else
            done += n;
    }
    if (err == ERROR_SUCCESS && !FlushFileBuffers(h)) err = GetLastError();
    // The handle was opened with no sharing, so it must be closed before the file can be moved or
    // deleted.
    if (!CloseHandle(h) && err == ERROR_SUCCESS) err = GetLastError();
    // MOVEFILE_REPLACE_EXISTING replaces a file or a link at path, never writes through it.
    if (err == ERROR_SUCCESS && !MoveFileExW(wide_tmp.c_str(), win32::widen(path).c_str(),
                                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        err = GetLastError();
    if (err != ERROR_SUCCESS) {
        DeleteFileW(wide_tmp.c_str());
        return fail("cannot write", path, err);
    }
    return true;
}

}  // namespace platform
