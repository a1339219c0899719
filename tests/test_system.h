#pragma once
// What a test needs of the system it runs on, in one place for Linux and Windows: a scratch
// folder, the environment, the time zone and the code of a refused port open. Tests that need more
// of Linux carry the label linux.
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

#include "platform/folders.h"

namespace tarvex::test {

// A fresh folder in the system's temporary folder; empty when none could be made.
inline std::filesystem::path make_scratch_folder(const std::string& prefix) {
    return platform::make_unique_folder(std::filesystem::temp_directory_path(), prefix, nullptr)
        .value_or(std::filesystem::path());
}

inline void set_environment(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value);
#else
    ::setenv(name, value, 1);
#endif
}

inline void unset_environment(const char* name) {
#ifdef _WIN32
    _putenv_s(name, "");
#else
    ::unsetenv(name);
#endif
}

// After TZ changed: the C library reads it again.
inline void reread_time_zone() {
#ifdef _WIN32
    _tzset();
#else
    ::tzset();
#endif
}

// The system's null device, as a batch file's "< NUL" hands it to a program.
#ifdef _WIN32
inline constexpr const char* kNullDevice = "NUL";
#else
inline constexpr const char* kNullDevice = "/dev/null";
#endif

// An open of a port that this user may not have (the system's own error code), and the hint the
// port object gives for it when the pre-flight finds nothing more to say.
struct RefusedOpen {
    int error;
    const char* hint;  // the line that follows the port's name
};
#ifdef _WIN32
inline constexpr RefusedOpen kRefusedOpen{5 /* ERROR_ACCESS_DENIED */,
                                          ": the port is in use by another program\n"};
#else
inline constexpr RefusedOpen kRefusedOpen{
    EACCES, ": permission denied - add the user to the dialout group or install the udev rule\n"};
#endif

}  // namespace tarvex::test
