/*
 * Tries one outlet after another until the whole text has gone out; write_all reports success for
 * a handle and tell moves on when it gets false.
 */
#include "app/win32/console_text.h"

#include "app/win32/windows_api.h"
#include "platform/win32_text.h"

namespace tarvex::win32 {

namespace {

bool write_all(HANDLE h, const std::string& text) {
    if (!h || h == INVALID_HANDLE_VALUE) return false;
    DWORD mode = 0;
    // GetConsoleMode succeeds only on a console handle, which is how one is told from a file or
    // pipe; those get the UTF-8 bytes unchanged below.
    if (GetConsoleMode(h, &mode)) {
        // A console takes UTF-16, whatever its code page.
        const std::wstring wide = platform::win32::widen(text);
        DWORD written = 0;
        return WriteConsoleW(h, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr) &&
               written == wide.size();
    }
    DWORD written = 0;
    return WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

}  // namespace

void tell(const std::string& utf8, bool to_error) {
    const DWORD which = to_error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE;
    if (write_all(GetStdHandle(which), utf8)) return;
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
        // Opened by name, since the standard handle has just failed and attaching need not replace
        // it.
        HANDLE out = CreateFileW(L"CONOUT$", GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
        // The prompt was printed before we wrote: a line end first keeps ours off it.
        const bool written = write_all(out, "\r\n" + utf8);
        if (out != INVALID_HANDLE_VALUE) CloseHandle(out);
        // Detached whether or not the write worked, and before the box below can wait.
        FreeConsole();
        if (written) return;
    }
    MessageBoxW(nullptr, platform::win32::widen(utf8).c_str(), L"Quorvel Tarvex Upgrader",
                MB_OK | (to_error ? MB_ICONERROR : MB_ICONINFORMATION));
}

}  // namespace tarvex::win32
