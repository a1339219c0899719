// The machine's own registry, read through RegOpenKeyExW, RegQueryInfoKeyW, RegEnumKeyExW,
// RegEnumValueW and RegQueryValueExW. Each OpenKey copies the key it names, with its subkeys a
// few levels down, into a tree of the in-memory store, so the port searches walk the machine's
// registry with the same code (and the same case rules) as a .reg file, and a port plugged in
// since the last search is seen at the next.
#include <windows.h>

#include "platform/registry.h"
#include "platform/win32_text.h"

namespace tarvex {

namespace {

using platform::win32::narrow;
using platform::win32::widen;

// The searches open a key and then at most two levels below it (the FTDI service's Enum, an
// instance's Device Parameters); a modem class instance holds deeper trees nobody reads.
constexpr int kCopyDepth = 3;
// RegEnumValueW's name limit (16383 characters) and a generous bound on the data we keep.
constexpr DWORD kMaxValueName = 16384;

RegResult result_of(LSTATUS status) {
    switch (status) {
        case ERROR_SUCCESS:
            return RegResult::kOk;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return RegResult::kNotFound;
        case ERROR_NO_MORE_ITEMS:
            return RegResult::kNoMoreItems;
        case ERROR_ACCESS_DENIED:
            return RegResult::kAccessDenied;
        case ERROR_INVALID_NAME:
        case ERROR_BAD_PATHNAME:
            return RegResult::kInvalidName;
        default:
            return RegResult::kIoError;
    }
}

class Key {
  public:
    ~Key() {
        if (h_) RegCloseKey(h_);
    }
    LSTATUS open(HKEY parent, const std::wstring& path) {
        return RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &h_);
    }
    HKEY get() const { return h_; }

  private:
    HKEY h_ = nullptr;
};

// Text as the searches read it: up to the first zero character.
std::string text_of(const std::vector<BYTE>& data, DWORD size) {
    std::wstring_view w(reinterpret_cast<const wchar_t*>(data.data()), size / sizeof(wchar_t));
    if (const auto zero = w.find(L'\0'); zero != std::wstring_view::npos) w = w.substr(0, zero);
    return narrow(w);
}

// Copies the values of `key` and, while depth allows, its subkeys into `out` at `path`.
void copy_key(HKEY key, const std::string& path, int depth, MemoryRegistry& out) {
    (void)out.CreateKey(path);
    DWORD subkeys = 0, values = 0, longest_data = 0;
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                         nullptr, &longest_data, nullptr, nullptr) != ERROR_SUCCESS)
        return;
    std::vector<wchar_t> name(kMaxValueName);
    std::vector<BYTE> data(longest_data + sizeof(wchar_t));
    for (DWORD i = 0; i < values; ++i) {
        DWORD name_length = kMaxValueName;
        DWORD type = 0;
        DWORD size = static_cast<DWORD>(data.size());
        const LSTATUS status =
            RegEnumValueW(key, i, name.data(), &name_length, nullptr, &type, data.data(), &size);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) continue;
        const std::string value_name = narrow(std::wstring_view(name.data(), name_length));
        if (type == REG_SZ || type == REG_EXPAND_SZ) {
            (void)out.SetString(path, value_name, text_of(data, size));
        } else if (type == REG_DWORD && size == sizeof(DWORD)) {
            DWORD v = 0;
            memcpy(&v, data.data(), sizeof v);
            (void)out.SetDword(path, value_name, v);
        }
    }
    if (depth == 0) return;
    for (DWORD i = 0; i < subkeys; ++i) {
        DWORD name_length = 256;
        const LSTATUS status =
            RegEnumKeyExW(key, i, name.data(), &name_length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status != ERROR_SUCCESS) continue;
        const std::wstring sub_name(name.data(), name_length);
        Key sub;
        if (sub.open(key, sub_name) != ERROR_SUCCESS) continue;
        copy_key(sub.get(), path + "\\" + narrow(sub_name), depth - 1, out);
    }
}

class WindowsRegistry final : public Registry {
  public:
    RegResult OpenKey(std::string_view path, RegKey* out) const override {
        if (path.empty()) return MemoryRegistry().OpenKey(path, out);
        Key key;
        if (const LSTATUS status = key.open(HKEY_LOCAL_MACHINE, widen(path)))
            return result_of(status);
        auto copy = std::make_unique<MemoryRegistry>();
        copy_key(key.get(), std::string(path), kCopyDepth, *copy);
        // The key keeps its copy alive after the MemoryRegistry object is gone.
        return copy->OpenKey(path, out);
    }
};

}  // namespace

std::unique_ptr<Registry> open_system_registry(const SysfsOptions&) {
    return std::make_unique<WindowsRegistry>();
}

}  // namespace tarvex
