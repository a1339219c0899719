#pragma once
// Where the user's own settings are kept when not in an INI file: on Windows the per-user
// registry key the program has always used, HKCU\Software\VORN\Quorvel Tarvex Upgrader, with a
// subkey for each section (DEVELOPMENT, SETTINGS, COMPORT), numbers as DWORDs and texts as
// strings, where tarvex.exe and the window both find them. Linux keeps them in the INI file.
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace platform::settings_store {

struct Entry {
    std::string section, key, value;
};

// One key under HKEY_CURRENT_USER and the INI file of earlier builds that is carried into it.
class Store {
  public:
    // The program's own: its key and Settings::default_path().
    Store();
    // Another key (a path under HKEY_CURRENT_USER) and file: tests keep to their own.
    Store(std::string key, std::filesystem::path ini);

    // Whether the settings named by `file` are kept here rather than in it: those of the INI file
    // carried into the key, on Windows; never on Linux.
    bool keeps(const std::filesystem::path& file) const;
    // Whether the key exists (once it does, the INI file is no longer carried into it).
    bool exists() const;
    // Every value, DWORDs in decimal; nothing when the key does not exist.
    std::vector<Entry> read() const;
    [[nodiscard]] bool write(const Entry& entry, bool number, std::string* error) const;
    // Removes the key and all it holds: what a carry-over that could not be finished made.
    void remove() const;

    // A write of an entry this answers true for fails as the registry's own can (a full or locked
    // hive), without touching the key: how a test reaches that failure.
    std::function<bool(const Entry&)> refuses;

  private:
    std::string key_;
    std::filesystem::path ini_;
};

}  // namespace platform::settings_store
