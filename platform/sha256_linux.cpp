/*
 * Computes SHA-256 digests with Nettle, for bytes in memory or for a file read block by block.
 * Both ways start a context, feed it the bytes in order, take the digest and spell it through
 * lower_hex().
 */
#include <fcntl.h>
#include <nettle/sha2.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/sha256.h"

namespace platform {

std::string sha256_hex(std::span<const std::uint8_t> data) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    // Nettle takes a size_t length: one call for any size in memory.
    sha256_update(&ctx, data.size(), data.data());
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&ctx, digest.size(), digest.data());
    return lower_hex(digest);
}

std::optional<std::string> sha256_file_hex(const std::string& path, std::string* error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = "cannot open " + path + ": " + std::strerror(errno);
        return std::nullopt;
    }
    sha256_ctx ctx;
    sha256_init(&ctx);
    std::vector<std::uint8_t> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        // A signal that came before any byte was read is no failure: the same read is tried again.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The text is made before close(), which may change errno.
            if (error) *error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) break;
        sha256_update(&ctx, static_cast<std::size_t>(n), buffer.data());
    }
    ::close(fd);
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&ctx, digest.size(), digest.data());
    return lower_hex(digest);
}

}  // namespace platform
