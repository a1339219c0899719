#include "platform/settings.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/file_lock.h"
#include "platform/settings_store.h"
#include "platform/system_error.h"
#include "platform/whole_file.h"

namespace platform {

bool Settings::NoCase::operator()(const std::string& a, const std::string& b) const {
    return strcasecmp(a.c_str(), b.c_str()) < 0;
}

namespace {
// DEV=1, BAUDRATE=460800: numbers, kept as the registry's numbers. A leading zero ("007") stays
// text, or the user's value would read back as another.
bool is_number(const std::string& s) {
    return !s.empty() && s.size() <= 9 && s.find_first_not_of("0123456789") == std::string::npos &&
           (s.size() == 1 || s[0] != '0');
}
}  // namespace

Settings::Settings(std::filesystem::path file, settings_store::Store store)
    : path_(std::move(file)), store_(std::move(store)), in_store_(store_.keeps(path_)) {
    if (in_store_ && !store_.exists()) {
        // The first start of a build that keeps them in the store: the file's settings go in.
        std::lock_guard lock(mutex_);
        read_ini();
        // Not carried: the file stays the settings, nothing of it is lost.
        if (!carry_into_store()) in_store_ = false;
    }
    reload();
}

// The key is the settings as soon as it exists, so it is either made whole or not left at all.
bool Settings::carry_into_store() {
    for (const auto& [section, keys] : values_) {
        // Lines above the first section: the key has no place for them and nothing reads them.
        if (section.empty()) continue;
        for (const auto& [key, value] : keys)
            if (!store_.write({section, key, value}, is_number(value), nullptr)) {
                store_.remove();
                return false;
            }
    }
    // A file with no values made no key: it is carried once it has some.
    return store_.exists() || !std::filesystem::exists(path_);
}

static std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    const auto e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

void Settings::reload() {
    std::lock_guard lock(mutex_);
    load();
}

void Settings::load() {
    if (!in_store_) {
        read_ini();
        return;
    }
    values_.clear();
    for (const auto& e : store_.read()) values_[e.section][e.key] = e.value;
}

void Settings::read_ini() {
    values_.clear();
    std::ifstream in(path_);
    std::string line, section;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = trim(line.substr(1, line.size() - 2));
            continue;
        }
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        values_[section][trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
}

int Settings::get_int(const std::string& section, const std::string& key, int fallback) const {
    const std::string s = get_string(section, key, "");
    if (s.empty()) return fallback;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s.c_str(), &end, 0);
    if (errno || end == s.c_str() || *end) return fallback;
    return static_cast<int>(v);
}

std::string Settings::get_string(const std::string& section, const std::string& key,
                                 const std::string& fallback) const {
    std::lock_guard lock(mutex_);
    auto s = values_.find(section);
    if (s == values_.end()) return fallback;
    auto k = s->second.find(key);
    return k == s->second.end() ? fallback : k->second;
}

bool Settings::write_string(const std::string& section, const std::string& key,
                            const std::string& value, std::string* error) {
    std::lock_guard lock(mutex_);
    if (in_store_) {
        if (!store_.write({section, key, value}, false, error)) return false;
        values_[section][key] = value;
        return true;
    }
    // Another process (a second window, a terminal run) may have written since we read: read the
    // file again under the lock, so its keys survive our write and ours survive its.
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    std::string lock_error;
    const std::optional<FileLock> held = FileLock::acquire(path_.string() + ".lock", &lock_error);
    if (!held) {
        if (error) *error = lock_error;
        return false;
    }
    load();
    values_[section][key] = value;
    return save(error);
}

bool Settings::write_int(const std::string& section, const std::string& key, int value,
                         std::string* error) {
    if (in_store_) {
        std::lock_guard lock(mutex_);
        if (!store_.write({section, key, std::to_string(value)}, true, error)) return false;
        values_[section][key] = std::to_string(value);
        return true;
    }
    return write_string(section, key, std::to_string(value), error);
}

bool Settings::save(std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(path_.parent_path(), ec);
    if (ec) {
        if (error)
            *error = "cannot create the folder of " + path_.string() + ": " + error_code_text(ec);
        return false;
    }
    std::ostringstream out;
    for (const auto& [section, keys] : values_) {
        out << '[' << section << "]\n";
        for (const auto& [k, v] : keys) out << k << '=' << v << '\n';
        out << '\n';
    }
    const std::string text = out.str();
    return platform::write_whole_file(
        path_.string(), {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, error,
        0600);
}

}  // namespace platform
