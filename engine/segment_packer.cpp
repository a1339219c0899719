/*
 * Compresses image segments into ready-to-send frames on a worker thread, one job at a time.
 * prepare() posts a job under mutex_ and wakes run(), which calls build() unlocked and posts the
 * result; take() waits for it. pending_segment_ belongs to the caller's side and is used without
 * the lock, so prepare(), pending() and take() must be called from one thread.
 */
#include "engine/segment_packer.h"

#include <algorithm>
#include <system_error>

#include "engine/frame.h"

namespace tarvex {

SegmentPacker::SegmentPacker(std::span<const std::uint8_t> image, const platform::Clock& clock)
    : image_(image), clock_(clock) {}

// stopping_ is checked before a queued job is picked up, so such a job is dropped, but a build
// under way is finished before join() returns; its buffer must live until then.
SegmentPacker::~SegmentPacker() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

void SegmentPacker::prepare(int segment, std::span<std::uint8_t> buffer, int level) {
    // Waits out an untaken job and drops its result, so the worker is done with the old buffer
    // even when the new job reuses it.
    if (pending_segment_ >= 0) (void)take();
    pending_segment_ = segment;
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread(&SegmentPacker::run, this);
        } catch (const std::system_error&) {
            // No thread to be had: build it here and now, as if the wire had given no time.
            SegmentCompressor compressor;
            const Packed packed = build(segment, buffer, level, compressor);
            std::lock_guard lock(mutex_);
            result_ = packed;
            done_ = true;
            // queued_ stays false, so a later thread does not repeat this job, and thread_ stays
            // empty, so the next prepare() tries again to start one.
            return;
        }
    }
    {
        std::lock_guard lock(mutex_);
        job_segment_ = segment;
        job_level_ = level;
        job_buffer_ = buffer;
        queued_ = true;
        done_ = false;
    }
    wake_.notify_all();
}

SegmentPacker::Packed SegmentPacker::take() {
    if (pending_segment_ < 0) return {};
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return done_; });
    done_ = false;
    pending_segment_ = -1;
    return result_;
}

SegmentPacker::Packed SegmentPacker::build(int segment, std::span<std::uint8_t> buffer, int level,
                                           SegmentCompressor& compressor) const {
    const std::int64_t started = clock_.now_ms();
    // For a 100000-byte image, segment 1 starts at 65536 and has 34464 bytes; segment 2 is clamped
    // to 100000 and comes out empty.
    const std::size_t offset =
        std::min(static_cast<std::size_t>(segment) * kSegmentSize, image_.size());
    const auto raw =
        image_.subspan(offset, std::min<std::size_t>(kSegmentSize, image_.size() - offset));
    Packed packed{segment, 0, level, 0};
    // Straight into the frame: the body's place is after the header, and encode_frame leaves a
    // body that is already there where it is.
    const auto body_area = buffer.subspan(kRequestHeaderSize, kMaxFrameBody);
    const std::size_t body_length = compressor.compress(level, raw, body_area);
    if (body_length != 0) {
        packed.frame_length =
            encode_frame(buffer, 'W', PACKET_CMD_REQ, static_cast<std::uint16_t>(segment),
                         static_cast<std::uint32_t>(raw.size()), body_area.first(body_length));
    }
    packed.took_ms = clock_.now_ms() - started;
    return packed;
}

void SegmentPacker::run() {
    SegmentCompressor compressor;
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || queued_; });
        if (stopping_) return;
        queued_ = false;
        const int segment = job_segment_;
        const int level = job_level_;
        const std::span<std::uint8_t> buffer = job_buffer_;
        // The job was copied out first; with the lock released, the destructor can set stopping_
        // during a long build.
        lock.unlock();
        const Packed packed = build(segment, buffer, level, compressor);
        lock.lock();
        result_ = packed;
        done_ = true;
        wake_.notify_all();
    }
}

}  // namespace tarvex
