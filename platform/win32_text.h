/*
 * Converts strings between UTF-8 and UTF-16, words system error codes and owns kernel handles.
 * Both conversions call the system twice, first for the length and then to fill a string of that
 * size. error_text fetches UTF-16 and passes it through narrow, so its callers see UTF-8 only.
 */
#pragma once
// The Windows backend's text at the system's edge: the program speaks UTF-8, the W calls UTF-16.
// Windows builds only.
#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

inline std::wstring widen(std::string_view text) {
    if (text.empty()) return {};
    // The explicit length means the view needs no terminator and n counts none: the two bytes of
    // "é" give n = 1.
    const int n =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n > 0 ? n : 0), L'\0');
    // A failed sizing call leaves n at 0, and the result is then empty.
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
    return out;
}

inline std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
    if (n > 0)
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), n,
                            nullptr, nullptr);
    return out;
}

// The system's own wording of an error code, without its line end.
inline std::string error_text(DWORD code) {
    wchar_t* buffer = nullptr;
    // With ALLOCATE_BUFFER the system stores a pointer to its own allocation in buffer, hence the
    // cast and the LocalFree below.
    const DWORD n = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = n ? narrow(std::wstring_view(buffer, n)) : std::string();
    if (buffer) LocalFree(buffer);
    while (!text.empty() &&
           (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // Tested after the trim, so wording that was nothing but line ends, spaces or dots also falls
    // back to the number.
    if (text.empty()) text = "system error " + std::to_string(code);
    return text;
}

// A kernel handle that closes itself.
class Handle {
  public:
    Handle() = default;
    // Some calls report failure as INVALID_HANDLE_VALUE, others as null; storing null for both
    // lets one test cover them.
    explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
    Handle(Handle&& other) noexcept : h_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        // Without this test a self-move would close the handle it is meant to keep.
        if (this != &other) {
            reset();
            h_ = other.release();
        }
        return *this;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { reset(); }

    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    // The caller takes over closing the handle.
    HANDLE release() {
        HANDLE h = h_;
        h_ = nullptr;
        return h;
    }
    void reset() {
        if (h_) CloseHandle(h_);
        h_ = nullptr;
    }

  private:
    HANDLE h_ = nullptr;
};

}  // namespace platform::win32
