// The system-independent half of the fingerprints: reading a digest as a user types it.
#include "platform/sha256.h"

#include <cctype>

namespace platform {

namespace {
constexpr std::size_t kDigestDigits = 64;
}

std::string lower_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 0xF];
    }
    return out;
}

std::optional<std::string> normalize_sha256(const std::string& text) {
    std::size_t b = 0;
    while (b < text.size() && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
    std::string out;
    std::size_t i = b;
    for (; i < text.size() && std::isxdigit(static_cast<unsigned char>(text[i])); ++i)
        out += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    if (out.size() != kDigestDigits) return std::nullopt;
    // What follows is blank, or sha256sum's file name after a blank.
    if (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) return std::nullopt;
    return out;
}

}  // namespace platform
