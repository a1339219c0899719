/*
 * Finds fixtures, moves whole files between disk and byte vectors, and turns calendar or Unix
 * times into file times. The three guard classes make their change in the constructor and undo it
 * in the destructor, so each has to be a named local that lives as long as the change is needed.
 * TZ and the current folder belong to the whole process: guards of one kind must end in reverse
 * order and not overlap across threads.
 */
#pragma once
// Helpers shared by the ZIP reader tests: fixture paths, scratch folders, time zone and folder
// changes that undo themselves.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "tests/test_system.h"

namespace tarvex::zip_test {

inline std::string fixture(const std::string& name) {
    // With the variable unset the path is relative, so it follows a later change of the current
    // folder.
    const char* root = std::getenv("TARVEX_TEST_DATA");
    return std::string(root ? root : ".") + "/fixtures/zip/" + name;
}

inline std::vector<std::uint8_t> read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_all(const std::string& path, const std::vector<std::uint8_t>& data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data.data()),
              static_cast<std::streamsize>(data.size()));
}

// A fresh folder removed with everything in it at the end.
class ScratchFolder {
  public:
    ScratchFolder() : path_(test::make_scratch_folder("zip-test-").string()) {}
    ~ScratchFolder() {
        // The error code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

class ScopedTimeZone {
  public:
    explicit ScopedTimeZone(const char* tz) {
        // Copied before TZ changes, as the pointer from getenv may not survive that. An empty old_
        // means TZ was unset, which differs from set but empty.
        if (const char* old = std::getenv("TZ")) old_ = old;
        test::set_environment("TZ", tz);
        test::reread_time_zone();
    }
    ~ScopedTimeZone() {
        if (old_) {
            test::set_environment("TZ", old_->c_str());
        } else {
            test::unset_environment("TZ");
        }
        test::reread_time_zone();
    }

  private:
    std::optional<std::string> old_;
};

class ScopedCurrentFolder {
  public:
    explicit ScopedCurrentFolder(const std::string& folder)
        : old_(std::filesystem::current_path()) {
        std::filesystem::current_path(folder);
    }
    ~ScopedCurrentFolder() {
        std::error_code ec;
        std::filesystem::current_path(old_, ec);
    }

  private:
    std::filesystem::path old_;
};

// File time (100 ns since 1601) of a UTC calendar time.
inline std::int64_t utc_file_time(int year, int month, int day, int hour, int minute, int second) {
    const std::chrono::sys_days date{std::chrono::year(year) / month / day};
    const std::int64_t seconds =
        date.time_since_epoch().count() * 86400 + hour * 3600 + minute * 60 + second;
    // The offset is the seconds from 1601 to 1970: 1970-01-01 00:00:00 makes seconds 0 and the
    // result 116444736000000000.
    return (seconds + 11644473600) * 10000000;
}

inline std::int64_t unix_file_time(std::int64_t seconds) {
    return (seconds + 11644473600) * 10000000;
}

}  // namespace tarvex::zip_test
