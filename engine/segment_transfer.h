#pragma once
// SegmentTransfer: the image sent to the handset's upgrader once it answered "+START". A setup
// request, one compressed write request per 64 KiB segment, a finish request; each waits for its
// response under a timer and is resent unchanged at most five times.
//
// Write requests are compressed with deflate at its strongest level while the request before
// them is on the wire (SegmentPacker); a level that takes longer than that frame's wire time is
// stepped down by one for the segments after it and for the rest of the run (never up again: a
// machine that was too slow once is likely to be so again), so a slow machine or a faster line
// does not keep the handset waiting for us.
//
// The worker owns one per run and hands it the links every phase gets: the port, its window
// timers (PhaseTimers), the log and the dialog (DialogLink, for WM_USER_PROG_SETUP,
// WM_USER_PROG_PROC and WM_USER_END). It calls start() on "+START", hands over every frame
// ReadFrame delivers while the download-mode flag is set (on_frame) and every WM_TIMER with id
// 2, 4 or 5 (on_timer). The transfer ends exactly once through the finish callback, as the last
// thing it does in that call: the worker then disconnects with the reason given, and may destroy
// the transfer inside the callback.
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "core/log_sink.h"
#include "engine/frame.h"
#include "engine/phase_io.h"
#include "engine/phase_links.h"
#include "engine/segment_packer.h"
#include "engine/timer_ids.h"
#include "platform/clock.h"
#include "serial/com_port.h"

namespace tarvex {

struct TransferEnd {
    enum class Outcome {
        kCompleted,  // the finish response arrived; WM_USER_END is already posted
        kFailed,     // the run ends with message shown
    };
    Outcome outcome = Outcome::kFailed;
    int message = 0;  // kFailed: the string number the dialog shows (146)
    bool completed() const { return outcome == Outcome::kCompleted; }
};

struct TransferConfig {
    // m_send_ptr / m_send_size: the extent the compatibility decision chose. Must stay valid
    // while the transfer lives.
    std::span<const std::uint8_t> image;
    int setup_mode = 0;  // 1 whole image, 0 stack area only
    int line_rate = kUpgraderRate;
    // m_stack_text: its first 16 bytes go into a finish record.
    std::string stack_text;
    // m_bsp[1].valid: without it the handset's boot-loader date is sent as zero.
    bool handset_bsp_valid = false;
    // m_bDumpMode, read at each write request (the log window's switch may flip it mid-run).
    std::function<bool()> dump_mode;
    // Where the segment dumps go (the process's current folder in the programs).
    std::string dump_folder = ".";
    // Local wall-clock time for the finish records and the dump names.
    std::function<platform::LocalTime()> local_time = platform::local_time_now;
    // Deflate level of the first write requests (1 to 12).
    int compression_level = kStrongestLevel;
    // Measures how long a write request takes to build, against its time on the wire. Must
    // outlive the transfer and be readable from another thread.
    const platform::Clock* clock = &platform::RealClock::instance();
};

class SegmentTransfer : private PhaseIo {
  public:
    enum class Step { Idle, Setup, Write, Finish, Done };
    static constexpr int kMaxResends = 5;
    static constexpr int kSetupResponseMs = 30000;
    static constexpr int kFinishResponseMs = 30000;

    SegmentTransfer(ComPort& port, PhaseTimers& timers, LogSink& log, DialogLink& dialog,
                    TransferConfig config, std::function<void(TransferEnd)> on_finish);
    SegmentTransfer(const SegmentTransfer&) = delete;
    SegmentTransfer& operator=(const SegmentTransfer&) = delete;

    // Sends the setup request.
    void start();
    // One frame as ReadFrame hands it out (from the second SYN on).
    void on_frame(std::span<const std::uint8_t> frame);
    // Expiry of IDT_SETUP_RESPONSE, IDT_WRITE_RESPONSE or IDT_FINISH_RESPONSE.
    void on_timer(int id);

    Step step() const { return step_; }
    int current_segment() const { return m_nCurDataCount; }  // segment to send next
    int segment_count() const { return m_segment_count; }
    int resend_count() const { return resend_count_; }
    int compression_level() const { return level_; }

    // Write-response period for a line rate: 65536 bytes' wire time rounded down to whole
    // seconds, times ten; never below 10000 ms (10000 at 460800, 40000 at 115200).
    [[nodiscard]] static int write_response_period(int line_rate);
    // ".../0012_comp_ReceivedData_20160315-101112" and the "raw" twin for segment 12.
    [[nodiscard]] static std::string dump_name(const std::string& folder, int segment, bool raw,
                                               const platform::LocalTime& t);

  private:
    void send_setup();
    void send_next_write();
    void prepare_after(int segment, std::size_t frame_on_wire);
    int free_frame() const { return 3 - last_frame_index_ - previous_frame_index_; }
    void judge_level(const SegmentPacker::Packed& packed);
    void send_finish();
    void write_frame(Step step, int index);
    void retransmit();
    void on_setup_response(std::span<const std::uint8_t> frame, std::uint8_t& verdict);
    void arm_response_timer(Step step);
    void kill_timer_logged(int id);
    void dump_segment(std::span<const std::uint8_t> raw, std::span<const std::uint8_t> comp);
    void finish(TransferEnd end);
    void log(std::string_view text, std::uint32_t colour, int kind = LOG_KIND_INFO);

    DialogLink& dialog_;
    TransferConfig config_;
    std::function<void(TransferEnd)> on_finish_;

    Step step_ = Step::Idle;
    int m_nCurDataCount = 0;
    int m_segment_count = 0;
    int resend_count_ = 0;
    int armed_timer_ = 0;
    SetupResponse setup_response_;
    // Requests are built into these three in turn. WritePort reads a frame until its write has
    // ended, and a resend queues the same frame again, so the last request's frame stays as it
    // is, and so does the one before it: a resend of that one may still be queued ahead of the
    // last request. Only once a response to the last request arrives has the one before it
    // surely gone out; the third buffer is therefore free whenever a response has been taken,
    // and the next write request is built into it while the last is on the wire.
    std::array<std::vector<std::uint8_t>, 3> frames_;
    int last_frame_index_ = 0;
    int previous_frame_index_ = 1;
    std::size_t last_frame_length_ = 0;
    int level_ = kStrongestLevel;
    // Wire time of the request that was written when the pending job started; 0 when that job
    // has no such measure (built during the setup or while the handset waited).
    std::int64_t pending_budget_ms_ = 0;
    // Declared last: its thread is joined before the image view and buffers it uses go away.
    SegmentPacker packer_;
};

}  // namespace tarvex
