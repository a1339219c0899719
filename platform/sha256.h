#pragma once
// SHA-256 fingerprints of packages: what a service centre compares with the digest the maker
// published. The hash itself is a well-kept system library's (Nettle on Linux, the system's
// CNG on Windows), never our own.
#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace platform {

// The digest as 64 lower-case hexadecimal digits, as sha256sum prints it.
[[nodiscard]] std::string sha256_hex(std::span<const std::uint8_t> data);

// The digest of a whole file, read in steps; nothing, with the system's reason, when it cannot
// be read.
[[nodiscard]] std::optional<std::string> sha256_file_hex(const std::string& path,
                                                         std::string* error);

// Bytes as lower-case hexadecimal digits: how each system's digest is spelled.
[[nodiscard]] std::string lower_hex(std::span<const std::uint8_t> bytes);

// A digest as a user may type it (upper or lower case, surrounding blanks, or sha256sum's
// "DIGEST  FILE" line): its 64 lower-case digits, or nothing when it is not one.
[[nodiscard]] std::optional<std::string> normalize_sha256(const std::string& text);

}  // namespace platform
