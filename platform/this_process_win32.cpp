#include <io.h>
#include <windows.h>

#include <cstdio>
#include <vector>

#include "platform/this_process.h"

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

bool is_terminal(std::FILE* stream) {
    return stream != nullptr && _isatty(_fileno(stream)) != 0;
}

}  // namespace platform
