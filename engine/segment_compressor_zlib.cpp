/*
 * Compresses one segment per call with zlib's one-shot compress2, so State has nothing to keep
 * between calls.
 */
#include <zlib.h>

#include <algorithm>

#include "engine/segment_compressor.h"

namespace tarvex {

struct SegmentCompressor::State {};

std::string_view segment_compressor_name() {
    // The version is the header's at build time; zlibVersion() would give the library's at run
    // time.
    return "zlib " ZLIB_VERSION;
}

SegmentCompressor::SegmentCompressor() = default;

SegmentCompressor::~SegmentCompressor() = default;

std::size_t SegmentCompressor::compress(int level, std::span<const std::uint8_t> raw,
                                        std::span<std::uint8_t> out) {
    // libdeflate's scale onto zlib's: its 9 to 12 are zlib's strongest, Z_BEST_COMPRESSION.
    const int zlib_level =
        std::min(std::clamp(level, kFastestLevel, kStrongestLevel), Z_BEST_COMPRESSION);
    // On entry length is the room in out; on success, the compressed size. Too little room yields
    // 0.
    uLongf length = static_cast<uLongf>(out.size());
    if (compress2(out.data(), &length, raw.data(), static_cast<uLong>(raw.size()), zlib_level) !=
        Z_OK)
        return 0;
    return length;
}

}  // namespace tarvex
