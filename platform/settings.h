#pragma once
// Per-user settings: one INI file, $XDG_CONFIG_HOME/VORN/tarvex.ini (default ~/.config). Sections
// and keys keep the names the upgrader has always used ("DEVELOPMENT"/"DEV", "COMPORT"/"PORT").
// On Windows the user's own settings (those of default_path()) live in the per-user registry key
// the program has always used (platform/settings_store.h); the INI file that earlier Windows
// builds wrote at default_path() is carried into it once, when the key does not exist yet, and
// left as it was: all of it or, when a value cannot be written, nothing (the file stays the
// settings until a later start carries it). Any other file is an INI file on both systems.
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "platform/settings_store.h"

namespace platform {

class Settings {
  public:
    // `store`: where the settings of the file it keeps are (the program's own key by default).
    explicit Settings(std::filesystem::path file, settings_store::Store store = {});
    // $XDG_CONFIG_HOME/VORN/tarvex.ini, or ~/.config/VORN/tarvex.ini.
    static std::filesystem::path default_path();

    const std::filesystem::path& path() const { return path_; }
    // Reads the file again; a missing file is an empty one.
    void reload();

    int get_int(const std::string& section, const std::string& key, int fallback) const;
    std::string get_string(const std::string& section, const std::string& key,
                           const std::string& fallback) const;
    // Writes through to the file (a whole new file renamed over the old one, so a crash never
    // leaves it half written). The file is read again under a lock beside it (".lock") first, so
    // processes writing at once lose no key of each other's. Returns false with errno-style text in
    // *error on failure.
    [[nodiscard]] bool write_string(const std::string& section, const std::string& key,
                                    const std::string& value, std::string* error = nullptr);
    [[nodiscard]] bool write_int(const std::string& section, const std::string& key, int value,
                                 std::string* error = nullptr);

  private:
    bool save(std::string* error);
    void read_ini();
    void load();
    bool carry_into_store();
    std::filesystem::path path_;
    settings_store::Store store_;
    bool in_store_ = false;  // kept in the system's settings store, not in path_
    mutable std::mutex mutex_;
    // Section and key names compare without case, as the old profile functions did.
    struct NoCase {
        bool operator()(const std::string& a, const std::string& b) const;
    };
    std::map<std::string, std::map<std::string, std::string, NoCase>, NoCase> values_;
};

}  // namespace platform
