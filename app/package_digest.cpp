/*
 * Hashes a package file with SHA-256 and words the log line and the two refusals that quote the
 * result; comparing it with the expected digest is left to the caller.
 */
#include "app/package_digest.h"

#include "platform/sha256.h"

namespace tarvex {

PackageDigest digest_package(const std::string& path) {
    PackageDigest d;
    d.digest = platform::sha256_file_hex(path, &d.error);
    return d;
}

std::string digest_log_line(const std::string& path, const std::string& digest) {
    return "Package SHA-256 " + digest + "  " + path + "\n";
}

std::string digest_mismatch_text(const std::string& path, const std::string& actual,
                                 const std::string& expected) {
    // Both labels are 14 characters wide, so in a fixed-pitch font the two digests stand one under
    // the other.
    return "The package " + path + " is not the expected one, and was not used:\n  its SHA-256 " +
           actual + "\n  expected    " + expected;
}

std::string digest_unread_text(const std::string& path, const std::string& error) {
    return "The package " + path +
           " could not be checked against the expected SHA-256, and was not used:\n  " + error;
}

}  // namespace tarvex
