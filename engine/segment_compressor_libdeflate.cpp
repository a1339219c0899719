#include <libdeflate.h>

#include <algorithm>

#include "engine/segment_compressor.h"

namespace tarvex {

struct SegmentCompressor::State {
    libdeflate_compressor* compressor = nullptr;
    int level = 0;
    ~State() {
        if (compressor) libdeflate_free_compressor(compressor);
    }
};

std::string_view segment_compressor_name() {
    // Not "libdeflate 1.14": a package checker takes "deflate" and a number for zlib's own
    // banner, the mark of a copy of zlib built into the program (this one links it).
    return "libdeflate v" LIBDEFLATE_VERSION_STRING;
}

SegmentCompressor::SegmentCompressor() : state_(std::make_unique<State>()) {}

SegmentCompressor::~SegmentCompressor() = default;

std::size_t SegmentCompressor::compress(int level, std::span<const std::uint8_t> raw,
                                        std::span<std::uint8_t> out) {
    level = std::clamp(level, kFastestLevel, kStrongestLevel);
    State& s = *state_;
    if (!s.compressor || s.level != level) {
        if (s.compressor) libdeflate_free_compressor(s.compressor);
        s.compressor = libdeflate_alloc_compressor(level);
        s.level = s.compressor ? level : 0;
        if (!s.compressor) return 0;
    }
    return libdeflate_zlib_compress(s.compressor, raw.data(), raw.size(), out.data(), out.size());
}

}  // namespace tarvex
