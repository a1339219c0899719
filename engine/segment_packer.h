#pragma once
// SegmentPacker: builds the next write request on a thread of its own while the current one is
// on the wire, so the handset's answer finds the next frame ready and the strongest deflate level
// costs no wall time.
//
// Ownership of the frame buffer is handed over and back: prepare() lends the packer a buffer
// that nobody else touches (not the serial writer, not the transfer) until take() returns it with
// the frame built. One job at a time; a job for a segment that is no longer wanted is still
// waited for before its buffer is used again, since deflate cannot be interrupted.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "engine/segment_compressor.h"
#include "platform/clock.h"

namespace tarvex {

class SegmentPacker {
  public:
    struct Packed {
        int segment = -1;
        std::size_t frame_length = 0;  // 0: the segment could not be compressed
        int level = 0;
        std::int64_t took_ms = 0;  // by the clock given, the whole build
    };

    // image: the extent sent, valid while the packer lives. clock: read on the packer's thread.
    SegmentPacker(std::span<const std::uint8_t> image, const platform::Clock& clock);
    ~SegmentPacker();
    SegmentPacker(const SegmentPacker&) = delete;
    SegmentPacker& operator=(const SegmentPacker&) = delete;

    // Starts building segment's write request into buffer (at least kMaxFrameSize bytes). Any
    // job before it must have been taken.
    void prepare(int segment, std::span<std::uint8_t> buffer, int level);
    // The segment of the job given to prepare() and not yet taken; -1 when there is none.
    int pending() const { return pending_segment_; }
    // Waits for the job to end and hands its buffer back.
    Packed take();

  private:
    void run();
    Packed build(int segment, std::span<std::uint8_t> buffer, int level,
                 SegmentCompressor& compressor) const;

    std::span<const std::uint8_t> image_;
    const platform::Clock& clock_;
    int pending_segment_ = -1;  // the transfer's side of the hand-over

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    bool queued_ = false;
    bool done_ = false;
    int job_segment_ = -1;
    int job_level_ = 0;
    std::span<std::uint8_t> job_buffer_;
    Packed result_;
    std::thread thread_;  // started with the first job, joined by the destructor
};

}  // namespace tarvex
