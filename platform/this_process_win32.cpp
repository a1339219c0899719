#include <io.h>
#include <windows.h>
// After windows.h, whose types it uses.
#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "platform/this_process.h"
#include "platform/win32_text.h"

namespace platform {

std::optional<std::filesystem::path> this_program() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n =
            GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return std::nullopt;
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        if (buffer.size() > 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

bool is_executable(const std::filesystem::path& file) {
    DWORD type = 0;
    return GetBinaryTypeW(file.c_str(), &type) != 0;
}

// A console only: the C library's isatty is true for every character device, the null device
// of a batch file's "< NUL" included, where no one can answer.
bool is_terminal(std::FILE* stream) {
    if (stream == nullptr) return false;
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    DWORD mode = 0;
    return handle != -1 && GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}

std::vector<std::string> program_arguments(int argc, const char* const* argv) {
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!wide) return std::vector<std::string>(argv, argv + argc);
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) arguments.push_back(win32::narrow(wide[i]));
    LocalFree(wide);
    return arguments;
}

namespace {
UINT console_code_page = 0;
void give_back_console_code_page() {
    SetConsoleOutputCP(console_code_page);
}
}  // namespace

void console_takes_utf8() {
    // The console is shared with the shell that started us: it gets its own code page back.
    if (console_code_page != 0) return;
    console_code_page = GetConsoleOutputCP();
    if (console_code_page == 0 || console_code_page == CP_UTF8) return;
    if (SetConsoleOutputCP(CP_UTF8)) std::atexit(give_back_console_code_page);
}

}  // namespace platform
