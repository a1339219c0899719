/*
 * Runs the upload as a state machine driven by response frames and timer expiries. start() sends
 * the setup; a good response leads through on_frame() to send_next_write(), which sends the
 * segment numbered m_nCurDataCount or, after the last one, the finish request. write_frame()
 * records a request as the last one and arms its timer, and only then does prepare_after() hand
 * the newly free buffer to the packer. Bad responses and expiries go to retransmit(). finish() may
 * destroy the object, so a path that reaches it must return without touching a member.
 */
#include "engine/segment_transfer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "core/messages.h"
#include "core/string_ids.h"
#include "core/system_texts.h"
#include "platform/whole_file.h"

namespace tarvex {
namespace {

template <typename... Args>
std::string format(const char* fmt, Args... args) {
    char text[256];
    std::snprintf(text, sizeof text, fmt, args...);
    return text;
}

int timer_of(SegmentTransfer::Step step) {
    switch (step) {
        case SegmentTransfer::Step::Setup:
            return IDT_SETUP_RESPONSE;
        case SegmentTransfer::Step::Write:
            return IDT_WRITE_RESPONSE;
        case SegmentTransfer::Step::Finish:
            return IDT_FINISH_RESPONSE;
        default:
            return 0;
    }
}

RecordDate date_of(const platform::LocalTime& t) {
    return {static_cast<unsigned>(t.year),   static_cast<unsigned>(t.month),
            static_cast<unsigned>(t.day),    static_cast<unsigned>(t.hour),
            static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second)};
}

}  // namespace

SegmentTransfer::SegmentTransfer(ComPort& port, PhaseTimers& timers, LogSink& log,
                                 DialogLink& dialog, TransferConfig config,
                                 std::function<void(TransferEnd)> on_finish)
    : PhaseIo(port, timers, log),
      dialog_(dialog),
      config_(std::move(config)),
      on_finish_(std::move(on_finish)),
      level_(std::clamp(config_.compression_level, kFastestLevel, kStrongestLevel)),
      packer_(config_.image, *config_.clock) {
    // Rounds up: 100000 bytes give (100000 + 65535) / 65536 = 2 segments. An empty image gives 0,
    // and the setup response is then followed directly by the finish request.
    m_segment_count = static_cast<int>((config_.image.size() + kSegmentSize - 1) / kSegmentSize);
    // Sized once and not resized later, since the port and the packer work on these buffers
    // through pointers.
    for (auto& f : frames_) f.resize(kMaxFrameSize);
}

// Divides before multiplying: at 115200, 65536 / 14400 is 4, hence 40000 ms. At 921600 the
// quotient would be 0, so the fixed 10000 ms applies. The lower bound of 1 keeps rates under 8
// from dividing by zero.
int SegmentTransfer::write_response_period(int line_rate) {
    const int byte_rate = std::max(line_rate / 8, 1);
    if (byte_rate <= kSegmentSize) return kSegmentSize / byte_rate * 10000;
    return 10000;
}

std::string SegmentTransfer::dump_name(const std::string& folder, int segment, bool raw,
                                       const platform::LocalTime& t) {
    const char* fmt = raw ? "%04d_raw_ReceivedData__%02d%02d%02d-%02d%02d%02d"
                          : "%04d_comp_ReceivedData_%02d%02d%02d-%02d%02d%02d";
    return folder + "/" + format(fmt, segment, t.year, t.month, t.day, t.hour, t.minute, t.second);
}

void SegmentTransfer::log(std::string_view text, std::uint32_t colour, int kind) {
    log_.WriteLog(text, colour, kind);
}

void SegmentTransfer::start() {
    // A second call has no effect, as step_ has left Idle.
    if (step_ == Step::Idle) send_setup();
}

void SegmentTransfer::send_setup() {
    const auto body =
        encode_setup_body(static_cast<std::uint8_t>(config_.setup_mode), config_.image.size());
    const int index = free_frame();
    last_frame_length_ = encode_frame(frames_[index], 'S', PACKET_CMD_REQ, 0, kSetupBodySize, body);
    // Must come before prepare_after(), because it moves the indices that free_frame() works from.
    // The setup goes into buffer 3 - 0 - 1 = 2; last is then 2 and previous 0, so segment 0 is
    // built in buffer 1.
    write_frame(Step::Setup, index);
    // The handset answers the setup once it has erased its flash: time enough for segment 0,
    // but not a measure of what the wire gives.
    prepare_after(-1, 0);
}

void SegmentTransfer::send_next_write() {
    // After a jump to the end the packer may still be building into the free buffer, so take()
    // gets it back before send_finish() writes there.
    if (m_nCurDataCount == m_segment_count) {
        (void)packer_.take();
        send_finish();
        return;
    }
    if (m_nCurDataCount > m_segment_count) {
        log("FAIL - cause OVERFLOW segment number\n", colour::kRed);
        m_nCurDataCount = 0;
        return;
    }
    // The indices have not moved since prepare_after(), so this is the buffer the pending job was
    // given.
    const int index = free_frame();
    if (packer_.pending() != m_nCurDataCount) {
        // A segment jump: whatever was prepared is for another segment. The handset waits for
        // this build, so its time says nothing about what the wire gives.
        packer_.prepare(m_nCurDataCount, frames_[index], level_);
        pending_budget_ms_ = 0;
    }
    const SegmentPacker::Packed packed = packer_.take();
    if (packed.frame_length == 0) {
        log("Compress error\n", colour::kBlack);
        // Nothing else would ever move the transfer on: the response timer was already killed.
        finish({TransferEnd::Outcome::kFailed, IDS_UPGRADE_FAILED});
        return;
    }
    // Judged before prepare_after() below, so a step down already applies to the segment built
    // next.
    judge_level(packed);

    const std::size_t offset = static_cast<std::size_t>(m_nCurDataCount) * kSegmentSize;
    const auto raw = config_.image.subspan(
        offset, std::min<std::size_t>(kSegmentSize, config_.image.size() - offset));
    if (config_.dump_mode && config_.dump_mode()) {
        // The body lies between the header and the single byte that ends the frame; the
        // subtraction drops both.
        dump_segment(
            raw, std::span<const std::uint8_t>(frames_[index])
                     .subspan(kRequestHeaderSize, packed.frame_length - kRequestHeaderSize - 1));
    }
    last_frame_length_ = packed.frame_length;
    write_frame(Step::Write, index);
    prepare_after(m_nCurDataCount, last_frame_length_);
}

// Starts building the write request that follows segment (-1: the setup) while the request of
// frame_on_wire bytes just written is on the wire.
void SegmentTransfer::prepare_after(int segment, std::size_t frame_on_wire) {
    if (segment + 1 >= m_segment_count) return;
    // Ten bits a byte on the line: start, eight data bits, stop.
    pending_budget_ms_ =
        static_cast<std::int64_t>(frame_on_wire) * 10 * 1000 / std::max(config_.line_rate, 1);
    packer_.prepare(segment + 1, frames_[free_frame()], level_);
}

// A 30000-byte frame at 115200 takes 30000 * 10 * 1000 / 115200 = 2604 ms; a build of 3000 ms at
// level 12 then moves level_ to 11. A budget of 0 means no verdict, and the fastest level is not
// lowered further.
void SegmentTransfer::judge_level(const SegmentPacker::Packed& packed) {
    const std::int64_t budget_ms = pending_budget_ms_;
    pending_budget_ms_ = 0;
    if (budget_ms <= 0 || packed.took_ms <= budget_ms || level_ <= kFastestLevel) return;
    // Only a level that was still in use can be blamed: the job may predate a step down.
    if (packed.level != level_) return;
    --level_;
    log(format("Compress level %d took %lld ms against %lld ms on the wire: level %d from "
               "segment %d\n",
               packed.level, static_cast<long long>(packed.took_ms),
               static_cast<long long>(budget_ms), level_, packed.segment + 1),
        colour::kBlack);
}

// Builds two records, one from the configured stack text and the local time, one from the stored
// setup response. The response's mode selects the handset record's text and date, and which record
// comes first in the body.
void SegmentTransfer::send_finish() {
    FinishRecord stack;
    std::memcpy(stack.text.data(), config_.stack_text.data(),
                std::min<std::size_t>(stack.text.size(), config_.stack_text.size()));
    stack.date = date_of(config_.local_time());

    FinishRecord handset;
    if (setup_response_.mode == 1) {
        std::memcpy(handset.text.data(), setup_response_.text_a.data(), handset.text.size());
        if (config_.handset_bsp_valid) handset.date = setup_response_.date_a;
    } else {
        handset.text = setup_response_.text_b;
        // The handset's date is taken only when its text begins with these three characters;
        // otherwise the record keeps its initial date.
        if (std::memcmp(handset.text.data(), "KRX", 3) == 0) handset.date = setup_response_.date_b;
    }
    const auto body = setup_response_.mode == 1 ? encode_finish_body(handset, stack)
                                                : encode_finish_body(stack, handset);
    const int index = free_frame();
    last_frame_length_ =
        encode_frame(frames_[index], 'F', PACKET_CMD_REQ, 0, kFinishBodySize, body);
    write_frame(Step::Finish, index);
}

// The caller must have built the whole frame and set last_frame_length_ first; the header is
// decoded again for the log without a check.
void SegmentTransfer::write_frame(Step step, int index) {
    step_ = step;
    previous_frame_index_ = last_frame_index_;
    last_frame_index_ = index;
    const auto& frame = frames_[last_frame_index_];
    port_.WritePort(frame.data(), static_cast<int>(last_frame_length_));
    log(format_header(*decode_request_header(frame)), colour::kTx, LOG_KIND_TX);
    arm_response_timer(step);
}

void SegmentTransfer::arm_response_timer(Step step) {
    const int id = timer_of(step);
    // One response timer at a time: a request that follows another (a segment jump answering
    // the setup) must not leave the earlier timer resending behind it.
    if (armed_timer_ != 0 && armed_timer_ != id) kill_timer_logged(armed_timer_);
    const int period = step == Step::Write   ? write_response_period(config_.line_rate)
                       : step == Step::Setup ? kSetupResponseMs
                                             : kFinishResponseMs;
    set_timer_logged(id, period);
    armed_timer_ = id;
}

// Hides PhaseIo's method so that armed_timer_ is cleared too; killing through the base alone would
// leave it naming a dead timer.
void SegmentTransfer::kill_timer_logged(int id) {
    PhaseIo::kill_timer_logged(id);
    if (armed_timer_ == id) armed_timer_ = 0;
}

void SegmentTransfer::on_timer(int id) {
    if (id != IDT_SETUP_RESPONSE && id != IDT_WRITE_RESPONSE && id != IDT_FINISH_RESPONSE) return;
    if (step_ == Step::Idle || step_ == Step::Done) return;
    retransmit();
}

// Sends the last frame again from its buffer, whether a timer ran out or a response was bad. The
// count is shared with redirected writes and goes back to 0 on a good setup or write response;
// without one, the sixth call ends the run.
void SegmentTransfer::retransmit() {
    const auto& frame = frames_[last_frame_index_];
    const FrameHeader header = *decode_request_header(frame);
    if (resend_count_ >= kMaxResends) {
        log(format(system_text::kRetransmissionFull, resend_count_, int{header.seg}), colour::kRed);
        resend_count_ = 0;
        // Has to precede finish(), which sets step_ to Done, where timer_of() gives 0, and which
        // may destroy this object.
        kill_timer_logged(timer_of(step_));
        finish({TransferEnd::Outcome::kFailed, IDS_UPGRADE_FAILED});
        return;
    }
    port_.WritePort(frame.data(), static_cast<int>(last_frame_length_));
    ++resend_count_;
    log(format_header(header), colour::kTx, LOG_KIND_TX);
    arm_response_timer(step_);
}

// The verdict of check_response() picks the next move: the next request, a jump to the segment the
// handset names, or a resend. A frame whose header cannot be decoded gets cmd 0, which matches no
// case.
void SegmentTransfer::on_frame(std::span<const std::uint8_t> frame) {
    if (step_ == Step::Idle || step_ == Step::Done) return;

    const auto header = decode_response_header(frame);
    if (header) {
        log(format_header(*header), colour::kRx, LOG_KIND_RX);
        if (header->code != RC_OK) {
            log("Reason = " + std::string(reason_text(header->code)) + "\r\n", colour::kRed);
        }
    }
    std::uint8_t verdict = check_response(frame);
    const std::uint8_t cmd = header ? header->cmd : 0;

    if (verdict == RC_OK) {
        switch (cmd) {
            case 'w':
                kill_timer_logged(IDT_WRITE_RESPONSE);
                ++m_nCurDataCount;
                log(format("OK - WM_USER_PROG_PROC UPGRADE_PART occur[%d]\n", m_nCurDataCount),
                    colour::kBlack);
                dialog_.notify(WM_USER_PROG_PROC, 0, m_nCurDataCount);
                break;
            case 's':
                kill_timer_logged(IDT_SETUP_RESPONSE);
                // The setup timer is already killed here; if parsing fails, the changed verdict
                // leads to retransmit(), which arms it again.
                if (const auto parsed = parse_setup_response(frame.subspan(kResponseHeaderSize))) {
                    setup_response_ = *parsed;
                    if (parsed->mode != config_.setup_mode) {
                        log(system_text::kSetupModeWrong, colour::kRed);
                        // A failed upgrade, not a silent one: the user must see it.
                        finish({TransferEnd::Outcome::kFailed, IDS_UPGRADE_FAILED});
                        return;
                    }
                    log(format("WM_USER_PROG_SETUP 3 UPGRADE_PART occur[%d]\n", m_segment_count),
                        colour::kBlack);
                    dialog_.notify(WM_USER_PROG_SETUP, static_cast<std::uintptr_t>(m_segment_count),
                                   UPGRADE_PART);
                    log("Setup complete(between MS and Downloader)\n", colour::kBlack);
                    log("Binary file read complete\n", colour::kBlack);
                } else {
                    verdict = kHeaderCrcError;
                }
                break;
            case 'f':
                log("Finish response received\n", colour::kBlack);
                kill_timer_logged(IDT_FINISH_RESPONSE);
                log("WM_USER_END IDS_UPGRADE_COMPLETE_2 occur\n", colour::kBlack);
                dialog_.notify(WM_USER_END, 0, IDS_UPGRADE_COMPLETE_2);
                log("FINISH!!!\n", colour::kBlack);
                // Mode 0 makes the worker read text lines again instead of frames. It is set
                // before finish(), after which this object may be gone.
                port_.SetRxMode(0);
                finish({TransferEnd::Outcome::kCompleted});
                return;
            // A good verdict on any other command falls through to retransmit() below and so
            // counts as a resend.
            default:
                break;
        }
    }

    if (verdict == RC_OK && (cmd == 's' || cmd == 'w')) {
        resend_count_ = 0;
        send_next_write();
    } else if (verdict == RC_SEG_ERROR) {
        // Redirected writes count against the same limit; past it the write timer ends the run.
        if (resend_count_ < kMaxResends) {
            // With segment 8 on the wire and 9 in preparation, a request for 7 makes
            // send_next_write() drop 9 and build 7; sending then goes on from 7 upwards.
            m_nCurDataCount = header->seg;
            // Counted first: a write that cannot be built ends the run, and this object with it.
            ++resend_count_;
            send_next_write();
        }
    } else {
        retransmit();
    }
}

void SegmentTransfer::dump_segment(std::span<const std::uint8_t> raw,
                                   std::span<const std::uint8_t> comp) {
    // Read once, so that the compressed and the raw file of a segment carry the same time in their
    // names.
    const platform::LocalTime now = config_.local_time();
    for (const bool is_raw : {false, true}) {
        const std::string path = dump_name(config_.dump_folder, m_nCurDataCount, is_raw, now);
        std::string error;
        // A dump that fails is logged and the transfer goes on.
        if (!platform::write_whole_file(path, is_raw ? raw : comp, &error)) {
            log("segment dump skipped: " + error + "\n", colour::kRed);
        }
    }
}

void SegmentTransfer::finish(TransferEnd end) {
    // Set first, so that frames and expiries arriving later are ignored.
    step_ = Step::Done;
    // No build may outlive the run: the worker lets the image go as soon as it hears the end.
    (void)packer_.take();
    // The callback may destroy this object: nothing of it is touched afterwards.
    auto on_finish = std::move(on_finish_);
    // Called through the local, so the callable outlives this object if the call destroys it.
    if (on_finish) on_finish(end);
}

}  // namespace tarvex
