// Whole-line appends on Windows. The lock is LockFileEx on one byte far past any end of file that
// every writer takes: Windows locks are mandatory, so a lock on the lines themselves would make a
// reader (`tarvex history`, an editor) fail while a line goes in; a byte no one writes excludes
// only the other writers.
#include <windows.h>

#include "platform/record_file.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;  // the lock byte: 2^63 - 2^32, no file is as long

OVERLAPPED at(LONGLONG offset) {
    OVERLAPPED o{};
    o.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    o.OffsetHigh = static_cast<DWORD>(offset >> 32);
    return o;
}

}  // namespace

bool append_whole_line(const std::string& path, const std::string& line, std::string* error) {
    auto fail = [&](const std::string& what, DWORD code) {
        if (error) *error = what + " " + path + ": " + win32::error_text(code);
        return false;
    };
    win32::Handle file(CreateFileW(win32::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                   OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return fail("cannot open", GetLastError());
    // Released when the handle closes, or by the system when the process dies.
    OVERLAPPED lock_at{};
    lock_at.OffsetHigh = kLockOffsetHigh;
    if (!LockFileEx(file.get(), LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &lock_at))
        return fail("cannot lock", GetLastError());
    // Given back at once rather than whenever the system gets to a closed handle's locks.
    struct Unlock {
        HANDLE file;
        OVERLAPPED* at;
        void now() {
            if (file) UnlockFileEx(file, 0, 1, 0, at);
            file = nullptr;
        }
        ~Unlock() { now(); }
    } unlock{file.get(), &lock_at};
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(file.get(), &size)) return fail("cannot look at", GetLastError());
    std::string text = line;
    if (size.QuadPart > 0) {
        char last = '\n';
        DWORD n = 0;
        OVERLAPPED last_byte = at(size.QuadPart - 1);
        if (ReadFile(file.get(), &last, 1, &n, &last_byte) && n == 1 && last != '\n')
            text.insert(text.begin(), '\n');
    }
    // One write at the end that the lock keeps for us.
    OVERLAPPED end = at(size.QuadPart);
    DWORD written = 0;
    const BOOL wrote =
        WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written, &end);
    const DWORD code = wrote ? ERROR_DISK_FULL : GetLastError();
    if (!wrote || written != text.size()) {
        // Half a record is worse than none: take back what went out.
        LARGE_INTEGER back = size;
        if (SetFilePointerEx(file.get(), back, nullptr, FILE_BEGIN)) SetEndOfFile(file.get());
        return fail("cannot write to", code);
    }
    // A record outlives a crash of the machine as well. The NUL device has nothing to flush.
    if (!FlushFileBuffers(file.get())) {
        const DWORD flush = GetLastError();
        if (flush != ERROR_INVALID_FUNCTION && flush != ERROR_INVALID_PARAMETER) {
            LARGE_INTEGER back = size;
            if (SetFilePointerEx(file.get(), back, nullptr, FILE_BEGIN)) SetEndOfFile(file.get());
            return fail("cannot write to", flush);
        }
    }
    // A file system that writes late (a network share) may say only at the close that the line
    // never reached it: such a line is not reported as written.
    unlock.now();
    if (!CloseHandle(file.release())) return fail("cannot write to", GetLastError());
    return true;
}

}  // namespace platform
