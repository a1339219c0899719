#pragma once
// Whole-file writes for the development-mode segment dumps.
#include <cstdint>
#include <span>
#include <string>

namespace tarvex {

// Writes data to path so that path is either absent or whole: the bytes go to a fresh file
// beside it (created exclusively, never through a link) which then replaces path. A link or
// file already at path is replaced, never written through. Returns false with a message.
[[nodiscard]] bool write_whole_file(const std::string& path, std::span<const std::uint8_t> data,
                                    std::string* error);

}  // namespace tarvex
