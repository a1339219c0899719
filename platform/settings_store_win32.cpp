/*
 * Keeps settings in the registry under HKEY_CURRENT_USER: a subkey of key_ for a section, a value
 * in it for an entry. Settings asks keeps() first, then exists(), which decides whether the INI
 * file is carried in through write(), with remove() taking back a partial carry. After that read()
 * fills the map in Settings and write() stores single changes.
 */
#include <windows.h>

#include "platform/settings.h"
#include "platform/settings_store.h"
#include "platform/system_error.h"
#include "platform/win32_text.h"

namespace platform::settings_store {

namespace {

// The program's name without its version: the settings outlive an upgrade of the program.
constexpr wchar_t kKey[] = L"Software\\VORN\\Quorvel Tarvex Upgrader";

}  // namespace

Store::Store() : key_(win32::narrow(kKey)), ini_(Settings::default_path()) {}
Store::Store(std::string key, std::filesystem::path ini)
    : key_(std::move(key)), ini_(std::move(ini)) {}

bool Store::keeps(const std::filesystem::path& file) const {
    std::error_code ec;
    // Comparing the paths first matters when the file does not exist: equivalent() cannot match it
    // then, and ec takes the error in place of an exception.
    return file == ini_ || std::filesystem::equivalent(file, ini_, ec);
}

bool Store::exists() const {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, win32::widen(key_).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

std::vector<Entry> Store::read() const {
    std::vector<Entry> out;
    HKEY root = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, win32::widen(key_).c_str(), 0, KEY_READ, &root) !=
        ERROR_SUCCESS)
        return out;
    wchar_t section[256];
    for (DWORD s = 0;; ++s) {
        // The call replaces this with the length of the name it found, so each round sets it to
        // the full buffer again.
        DWORD section_length = 256;
        if (RegEnumKeyExW(root, s, section, &section_length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY sub = nullptr;
        if (RegOpenKeyExW(root, section, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
        wchar_t name[16384];
        for (DWORD v = 0;; ++v) {
            DWORD name_length = 16384, type = 0, size = 0;
            if (RegEnumValueW(sub, v, name, &name_length, nullptr, &type, nullptr, &size) !=
                ERROR_SUCCESS)
                break;
            // The extra element covers an odd byte count: 5 bytes give 5 / 2 + 1 = 3 elements,
            // room for 6.
            std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
            DWORD number = 0;
            DWORD length = type == REG_DWORD ? sizeof number : size;
            void* into =
                type == REG_DWORD ? static_cast<void*>(&number) : static_cast<void*>(data.data());
            if (RegQueryValueExW(sub, name, nullptr, &type, static_cast<BYTE*>(into), &length) !=
                ERROR_SUCCESS)
                continue;
            std::string value;
            if (type == REG_DWORD) {
                // Through int, so a negative number survives: -1 from write_int() is stored as
                // 0xFFFFFFFF and comes back as "-1".
                value = std::to_string(static_cast<int>(number));
            } else if (type == REG_SZ || type == REG_EXPAND_SZ) {
                // The stored size counts the terminator write() adds: "COM3" is 10 bytes, 5
                // characters, and the loop drops the zero to leave 4.
                data.resize(length / sizeof(wchar_t));
                while (!data.empty() && data.back() == L'\0') data.pop_back();
                value = win32::narrow(data);
            } else {
                continue;  // no other kind was ever written here
            }
            out.push_back({win32::narrow(section), win32::narrow(name), value});
        }
        RegCloseKey(sub);
    }
    RegCloseKey(root);
    return out;
}

bool Store::write(const Entry& entry, bool number, std::string* error) const {
    HKEY sub = nullptr;
    const std::wstring section = win32::widen(key_ + "\\" + entry.section);
    // Creating the section also creates key_ above it, so the first write that gets through makes
    // exists() true. A refused entry leaves sub null and skips the block below.
    LSTATUS status = refuses && refuses(entry)
                         ? ERROR_ACCESS_DENIED
                         : RegCreateKeyExW(HKEY_CURRENT_USER, section.c_str(), 0, nullptr, 0,
                                           KEY_SET_VALUE, nullptr, &sub, nullptr);
    if (status == ERROR_SUCCESS) {
        const std::wstring name = win32::widen(entry.key);
        if (number) {
            // stol throws on text that is no number; Settings sets the flag only for up to nine
            // digits or an int it spelled itself.
            const DWORD value = static_cast<DWORD>(std::stol(entry.value));
            status = RegSetValueExW(sub, name.c_str(), 0, REG_DWORD,
                                    reinterpret_cast<const BYTE*>(&value), sizeof value);
        } else {
            const std::wstring text = win32::widen(entry.value);
            status = RegSetValueExW(sub, name.c_str(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(text.c_str()),
                                    static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        }
        RegCloseKey(sub);
    }
    if (status != ERROR_SUCCESS && error)
        *error = "cannot write " + entry.section + "/" + entry.key + " to HKEY_CURRENT_USER\\" +
                 key_ + ": " + system_error_text(static_cast<int>(status));
    return status == ERROR_SUCCESS;
}

void Store::remove() const {
    RegDeleteTreeW(HKEY_CURRENT_USER, win32::widen(key_).c_str());
}

}  // namespace platform::settings_store
