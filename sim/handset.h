#pragma once
// The simulated Quorvel Tarvex handset: its AT dialogue, its restart into the upgrader and the
// segment transfer, as a single-threaded state machine with time passed in.
//
// Nothing here blocks, sleeps, starts threads or reads a clock, so a test can run it in virtual
// time behind a test double of the serial port, and the pty driver (pty_handset.h) can run it
// on a real pseudo-terminal. Times are milliseconds on the caller's clock; they must never go
// backwards from one call to the next.
//
// How a serial-port double drives it:
//   - when the upgrader opens the port (only while port_present(now)), and whenever it changes the
//     line rate: set_line_rate(baud);
//   - when the upgrader writes: receive(bytes, n, now);
//   - after every receive() and at every time next_event_ms() names: take_output(now) gives the
//     bytes the handset has put on the wire by then, port_present(now) says whether the port
//     exists (false from a hang-up until the handset is back: the double reports a hang-up to a
//     port that was open, and refuses opens meanwhile).
//
// Replies on the wire (each line ends "\r\n"):
//   "AT\r", "AT+CEXT=1\r"             -> "OK"   (only at an accepted line rate)
//   "at+hwver\r"                      -> "+HWVER: <hwver>", "OK"
//   "at+ggmr\r"                       -> "<ggmr>" (or "EMERGENCY"), "OK"
//   "AT+MMI=\"NV_VER_CHECK\"\r"       -> "NV_VER<nv>"
//   "AT+MMI=\"NEW_NVM_VERSION\",1.05\r" -> "OK", and the handset's NV version becomes 1.05
//   "AT+SYSVer\r"                     -> "OK+SYSVer:<sysver>"
//   "AT+MMI=\"USB_DOWNLOAD\"\r"       -> "OK"; drop_delay_ms after that OK has left, the port
//                                        vanishes; restart_delay_ms later it is back, in the
//                                        upgrader
//   then, in the upgrader, at download_rate only:
//   "AT+UPAPP\r"     -> "+UPAPP"
//   "AT+UPGRADE\r"   -> "+START" (only after "+UPAPP", else "ERROR"); frames follow
//   any other line   -> "ERROR"
// Commands compare without case; a line ends at CR or LF.
//
// Frames (see wire.h) are checked in this order: sync, header CRC, command letter and request
// code, ETX, then the body. A bad header CRC, a body length beyond 131072 or stray bytes are
// answered once the line has been quiet for frame_idle_ms (the rest of the broken frame is
// skipped); a bad command or ETX at once. A partial frame that stalls for frame_idle_ms is
// dropped without an answer (stray bytes before it still get 0xC4). Answers to a request echo
// its letter in lower case and its segment:
//   setup "S": 17-byte body, CRC     -> "s" with the 111-byte setup response (mode echo, text A,
//                                       date A, text B, date B, text C, CRC)
//              bad CRC 0xC1, mode not 0/1 RC_SETUP_MODE_ERROR, block size not 65536
//              RC_BLOCK_SIZE_ERROR, total 0 or beyond the flash RC_TOTAL_SIZE_ERROR
//   write "W": zlib body of one segment -> "w" after segment_delay_ms; the segment goes to the
//              flash at 65536 x seg, from offset 0 in mode 1 and from 0x40000 in mode 0
//              before a setup 0xC7; a segment after the next one expected, or past the end,
//              RC_SEG_ERROR naming the one expected; r_body not the segment's length, or a body
//              inflating to another length, RC_SIZE_ERROR; a body that does not inflate 0xC3.
//              A segment already written may be written again (the upgrader's resend).
//   finish "F": 50-byte body, CRC    -> "f"; the two finish records are kept
//              bad CRC 0xC1, before a setup 0xC7, segments missing RC_TOTAL_SIZE_ERROR
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/wire.h"

namespace tarvex::sim {

// What a fault is attached to: one AT command, any AT command, or a frame.
enum class Request {
    kAt,        // "AT"
    kCext,      // "AT+CEXT=1"
    kHwver,     // "at+hwver"
    kGgmr,      // "at+ggmr"
    kNvCheck,   // NV_VER_CHECK
    kNewNv,     // NEW_NVM_VERSION
    kSysver,    // "AT+SYSVer"
    kDownload,  // USB_DOWNLOAD
    kUpapp,     // "AT+UPAPP"
    kUpgrade,   // "AT+UPGRADE"
    kAnyAt,
    kSetup,
    kWrite,  // Fault::segment picks one segment, -1 any
    kFinish,
    kAnyFrame,
};

enum class FaultKind {
    kNoAnswer,      // the request is lost: no effect, no answer
    kDelay,         // handled, answered value ms late
    kAtError,       // AT only: "ERROR" in place of the answer, no effect
    kBadHeaderCrc,  // frames: handled, the answer's header CRC is wrong
    kBadEtx,        // frames: handled, the answer ends in 0x00 instead of ETX
    kErrorCode,     // frames: refused with code value
    kSegError,      // frames: refused with RC_SEG_ERROR naming segment value, which the
                    // handset then expects next
    kWrongMode,     // setup: handled, the answer echoes the other mode
    kHangUp,        // the port vanishes on this request; back after value ms (0: the
                    // restart delay, -1: never), in the same mode (normal or upgrader)
};

struct Fault {
    FaultKind kind = FaultKind::kNoAnswer;
    Request on = Request::kAnyFrame;
    int segment = -1;  // kWrite only
    int count = 1;     // requests it applies to (the first ones that match); -1 every one
    std::int64_t value = 0;
    bool operator==(const Fault&) const = default;
};

// A request that passes the frame checks (or an AT command the handset knows) takes the first
// fault of the list that matches it and still has a count left.
// "KIND[=VALUE]@TARGET[*COUNT]", for example "no-answer@upapp*all", "code=0xC9@seg3",
// "seg-error=7@seg9", "bad-crc@finish*6", "delay=600@hwver", "hangup=never@seg5".
// KIND: no-answer, delay=MS, error, bad-crc, bad-etx, code=N, seg-error=N, wrong-mode,
// hangup[=MS|never]. TARGET: at, cext, hwver, ggmr, nv-check, new-nv, sysver, download, upapp,
// upgrade, any-at, setup, write, segN, finish, any-frame. COUNT: a number or "all".
[[nodiscard]] std::optional<Fault> parse_fault(std::string_view spec, std::string* error);
std::string describe_fault(const Fault& fault);

struct HandsetConfig {
    // Line rates at which the normal firmware answers (the upgrader probes 115200 and 460800).
    std::vector<int> accepted_rates{115200, 460800};
    // The rate of the upgrader after the restart; 0 accepts any.
    int download_rate = 460800;

    std::string hwver = "SDAA0000000 V1.0.0";  // after "+HWVER: "
    std::string ggmr = "KOVA_v1.0.0 Jan 10 2020 10:00:00";
    bool emergency = false;                    // "at+ggmr" answers "EMERGENCY"
    std::string nv = "1.00";                   // after "NV_VER"
    std::string sysver = "KOVA_v1.0.0_ML_QV";  // after "OK+SYSVer:"

    // The setup response; an empty text A repeats hwver.
    std::string text_a;
    SimDate date_a{2020, 1, 10, 10, 0, 0};
    std::string text_b = "KRX_TET_V1.0.0";
    SimDate date_b{2020, 1, 10, 10, 0, 0};
    std::string text_c = "TARVEX_SIM";

    // From the end of the OK to the download command until the port vanishes. The serial driver
    // throws away what the upgrader has not read when the device goes, so the OK needs time.
    std::int64_t drop_delay_ms = 300;
    std::int64_t restart_delay_ms = 2000;  // the port is away this long
    bool never_return = false;             // after the download command
    bool reboot_after_finish = false;      // restart into the normal firmware after the "f"

    bool pace_wire = false;             // 10 bits a byte at the line rate, both directions
    std::int64_t segment_delay_ms = 0;  // before each "w"
    std::int64_t frame_idle_ms = 200;

    std::uint64_t flash_capacity = 56623104;
    std::vector<std::uint8_t> initial_flash;  // erased (0xFF) where it does not reach
    std::vector<Fault> faults;

    // One line per event (commands, answers, frames, faults, restarts), for --verbose.
    std::function<void(std::int64_t now_ms, std::string_view line)> trace;
};
// Options that cannot work together or values out of range; nullopt when fine.
std::optional<std::string> check_config(const HandsetConfig& config);

enum class Phase {
    kNormal,      // the normal firmware: AT dialogue
    kRestarting,  // between a restart command and its hang-up: input is ignored
    kAway,        // no port
    kUpgrader,    // waiting for "AT+UPAPP" / "AT+UPGRADE"
    kTransfer,    // frames
};
const char* phase_name(Phase phase);

struct TransferState {
    bool set_up = false;
    int mode = 0;
    std::uint64_t total_size = 0;
    std::uint64_t base = 0;  // 0 in mode 1, 0x40000 in mode 0
    std::uint32_t segment_count = 0;
    std::uint32_t next_segment = 0;
    std::vector<bool> written;
    bool finished = false;
    std::vector<FinishRecord> finish_records;  // two after the finish
};

struct HandsetStats {
    std::uint64_t segments_written = 0;  // write requests accepted, resends included
    std::uint64_t resends_seen = 0;      // frames repeating the previous frame's header
    std::uint64_t frames_rejected = 0;   // answered with an error code by the checks
    std::uint64_t faults_injected = 0;
    std::uint64_t bytes_received = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_dropped = 0;  // arrived while away or at a rate not accepted
    std::uint32_t hang_ups = 0;
    std::optional<std::int64_t> transfer_started_ms;   // "+START" sent
    std::optional<std::int64_t> transfer_finished_ms;  // "f" sent
    std::uint64_t finishes = 0;                        // "f" answers sent, one per upgrade
};

class Handset {
  public:
    explicit Handset(HandsetConfig config);

    // The rate the upgrader set on its side; kept across restarts (the upgrader sets it again
    // when it opens the new device anyway). 0 until set: nothing is answered at rate 0.
    void set_line_rate(int baud);
    int line_rate() const { return rate_; }

    // Bytes the upgrader wrote at now_ms. While the port is away they are lost.
    void receive(const std::uint8_t* data, std::size_t n, std::int64_t now_ms);
    // Bytes on the wire towards the upgrader by now_ms, in order, each once.
    std::vector<std::uint8_t> take_output(std::int64_t now_ms);
    // Runs what is due by now_ms (take_output does this too).
    void advance(std::int64_t now_ms);
    // The next time at which take_output or port_present may give something new: the end of the
    // answer on the wire, a delayed answer, the hang-up, the return, a quiet-line check.
    // nullopt when nothing is pending. Rounded up to the next whole millisecond.
    std::optional<std::int64_t> next_event_ms() const;

    // The same on a clock in microseconds, for a driver that paces the wire on a real clock: a
    // byte at 460800 baud takes 21.7 us, so whole milliseconds would add up to one to every
    // answer.
    void receive_us(const std::uint8_t* data, std::size_t n, std::int64_t now_us);
    std::vector<std::uint8_t> take_output_us(std::int64_t now_us);
    void advance_us(std::int64_t now_us);
    std::optional<std::int64_t> next_event_us() const;
    bool port_present_us(std::int64_t now_us) const { return present_at(now_us); }
    // Whether bytes are still waiting for their time on the wire.
    bool output_pending() const { return !out_.empty(); }

    bool port_present(std::int64_t now_ms) const;
    // Counts the returns after hang-ups by now_ms: a new value is a new device.
    std::uint32_t port_generation(std::int64_t now_ms) const;

    Phase phase() const { return phase_; }
    const std::vector<std::uint8_t>& flash() const { return flash_; }
    const TransferState& transfer() const { return transfer_; }
    const HandsetStats& stats() const { return stats_; }
    const std::string& nv_version() const { return nv_; }
    const HandsetConfig& config() const { return config_; }

    // Wire time of n bytes at a rate, 10 bits a byte, in microseconds rounded up (0 for rate 0):
    // a paced byte never takes less than its time on the wire.
    static std::int64_t wire_time_us(std::size_t n, int baud);

  private:
    struct OutChunk {
        std::vector<std::uint8_t> bytes;
        std::int64_t start_us = 0;
        int paced_rate = 0;  // 0: all there at start_us
        std::size_t taken = 0;
        std::int64_t byte_time(std::size_t i) const {
            return start_us + wire_time_us(i + 1, paced_rate);
        }
    };

    bool present_at(std::int64_t t_us) const;

    void fire_due(std::int64_t t_us);
    void on_byte(std::uint8_t b, std::int64_t t_us);
    bool rate_accepted() const;
    void reset_input();

    // AT dialogue
    void on_line(const std::string& line, std::int64_t t_us);
    void answer_line(const std::string& text, std::int64_t t_us, std::int64_t delay_us);

    // Frames
    void on_frame_byte(std::uint8_t b, std::int64_t t_us);
    void on_frame(std::int64_t t_us);
    void on_quiet_line(std::int64_t t_us);
    void refuse(std::uint8_t letter, std::uint16_t seg, std::uint8_t code, std::int64_t t_us,
                const char* why);
    std::uint8_t expected_letter() const;
    void handle_setup(const FrameHeader& h, std::span<const std::uint8_t> body, const Fault* fault,
                      std::int64_t t_us);
    void handle_write(const FrameHeader& h, std::span<const std::uint8_t> body, const Fault* fault,
                      std::int64_t t_us);
    void handle_finish(const FrameHeader& h, std::span<const std::uint8_t> body, const Fault* fault,
                       std::int64_t t_us);
    void send_frame(std::vector<std::uint8_t> frame, const Fault* fault, std::int64_t t_us,
                    std::int64_t extra_delay_us);

    // Faults
    const Fault* take_fault(Request request, int segment, std::int64_t t_us);

    // Output and the port
    std::int64_t send(std::vector<std::uint8_t> bytes, std::int64_t t_us);
    void hang_up_at(std::int64_t at_us, std::optional<std::int64_t> away_us, Phase back_in);
    void hang_up_on(const Fault& fault, std::int64_t t_us);
    void do_hang_up(std::int64_t t_us);
    void do_come_back(std::int64_t t_us);
    void note(std::int64_t t_us, const std::string& line) const;

    HandsetConfig config_;
    int rate_ = 0;
    Phase phase_ = Phase::kNormal;
    std::string nv_;
    bool upapp_answered_ = false;

    // Paced input: when the wire towards the handset is free again.
    std::int64_t in_free_us_ = 0;
    std::int64_t out_free_us_ = 0;
    std::vector<OutChunk> out_;

    std::string line_;

    std::vector<std::uint8_t> frame_;
    bool discarding_ = false;
    std::uint8_t pending_code_ = 0;
    bool stray_bytes_ = false;
    std::int64_t last_rx_us_ = 0;
    std::optional<std::int64_t> idle_at_us_;
    std::vector<std::uint8_t> last_header_;

    // The port's absence: from away_from_us_ until back_at_us_ (or for ever). The two pending
    // events below carry it out when their time is reached.
    std::optional<std::int64_t> away_from_us_;
    std::optional<std::int64_t> back_at_us_;
    std::optional<std::int64_t> hang_up_at_us_;
    std::optional<std::int64_t> come_back_at_us_;
    Phase back_in_ = Phase::kNormal;
    std::uint32_t returns_ = 0;

    std::vector<Fault> faults_;
    std::vector<std::uint8_t> flash_;
    TransferState transfer_;
    HandsetStats stats_;
};

}  // namespace tarvex::sim
