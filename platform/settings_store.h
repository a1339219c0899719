#pragma once
// Where the user's own settings are kept when not in an INI file: on Windows the per-user
// registry key the program has always used, HKCU\Software\VORN\Quorvel Tarvex Upgrader, with a
// subkey for each section (DEVELOPMENT, SETTINGS, COMPORT), numbers as DWORDs and texts as
// strings, where tarvex.exe and the window both find them. Linux keeps them in the INI file.
#include <filesystem>
#include <string>
#include <vector>

namespace platform::settings_store {

struct Entry {
    std::string section, key, value;
};

// Whether the settings named by `file` are kept here rather than in it: the user's own
// (Settings::default_path()) on Windows; never on Linux.
bool keeps(const std::filesystem::path& file);
// Whether the key exists (once it does, an INI file beside is no longer carried into it).
bool exists();
// Every value, DWORDs in decimal; nothing when the key does not exist.
std::vector<Entry> read();
[[nodiscard]] bool write(const Entry& entry, bool number, std::string* error);

}  // namespace platform::settings_store
