#pragma once
// What the two pseudo-terminal drivers (the handset's serial port, its modem port) share.
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace tarvex::sim {

// One read from the master: larger than anything the upgrader sends at once.
inline constexpr std::size_t kReadChunk = 65536;

// "WHAT: the system's reason" for the errno of the call that just failed.
inline std::string os_error(const std::string& what) {
    return what + ": " + std::strerror(errno);
}

}  // namespace tarvex::sim
