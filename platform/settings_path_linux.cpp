/*
 * Builds the INI file's path from the environment: an absolute XDG_CONFIG_HOME wins, then a
 * non-empty HOME with .config added, then /tmp.
 */
#include <cstdlib>

#include "platform/settings.h"

namespace platform {

std::filesystem::path Settings::default_path() {
    std::filesystem::path base;
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x == '/') {
        base = x;
    } else if (const char* h = std::getenv("HOME"); h && *h) {
        base = std::filesystem::path(h) / ".config";
    } else {
        base = "/tmp";
    }
    return base / "VORN" / "tarvex.ini";
}

}  // namespace platform
