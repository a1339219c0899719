#pragma once
// The segment transfer's compressor: one interface, two builds. libdeflate where it is built
// with it (Linux, and Windows from Debian's source package), zlib otherwise. Both write a zlib
// stream, which is all the handset reads; libdeflate's strongest level sends about 3 % fewer bytes.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

namespace tarvex {

// The transfer's levels, libdeflate's scale: 12 is the strongest, 1 the fastest that still
// compresses. zlib's strongest is 9, so there 9 to 12 are all its level 9.
inline constexpr int kStrongestLevel = 12;
inline constexpr int kFastestLevel = 1;

// The compressor this build carries, as `--version` names it ("libdeflate v1.14", "zlib 1.2.13").
std::string_view segment_compressor_name();

// One deflate compressor at one level; not shareable between threads.
class SegmentCompressor {
  public:
    SegmentCompressor();
    ~SegmentCompressor();
    SegmentCompressor(const SegmentCompressor&) = delete;
    SegmentCompressor& operator=(const SegmentCompressor&) = delete;

    // raw as a zlib stream (header, deflate, Adler-32) into out; its length, 0 when it does not
    // fit or the compressor could not be made.
    [[nodiscard]] std::size_t compress(int level, std::span<const std::uint8_t> raw,
                                       std::span<std::uint8_t> out);

  private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace tarvex
