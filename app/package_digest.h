#pragma once
// A package's fingerprint as the front ends show, log and check it: the SHA-256 of the package
// file, compared with the digest the maker published (--expect-sha256) before any handset is
// touched.
#include <optional>
#include <string>

namespace tarvex {

struct PackageDigest {
    std::optional<std::string> digest;  // 64 lower-case hex digits; nothing when unreadable
    std::string error;                  // why it could not be read
};

[[nodiscard]] PackageDigest digest_package(const std::string& path);

// The log line of our own that names the package's digest when a package is opened or started.
[[nodiscard]] std::string digest_log_line(const std::string& path, const std::string& digest);

// The refusal, naming both digests: the package's and the one expected.
[[nodiscard]] std::string digest_mismatch_text(const std::string& path, const std::string& actual,
                                               const std::string& expected);

// The refusal when a digest was expected and the package's could not be computed.
[[nodiscard]] std::string digest_unread_text(const std::string& path, const std::string& error);

}  // namespace tarvex
