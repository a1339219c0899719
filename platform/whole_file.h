#pragma once
// Whole-file writes: segment dumps, the settings file.
#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Writes data to path so that path is either absent or whole: the bytes go to a fresh file
// beside it (created exclusively, never through a link) which then replaces path. A link or
// file already at path is replaced, never written through. Returns false with a message.
[[nodiscard]] bool write_whole_file(const std::string& path, std::span<const std::uint8_t> data,
                                    std::string* error, unsigned mode = 0644);

}  // namespace platform
