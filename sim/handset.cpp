/*
 * Plays a handset on a serial line in simulated time: callers pass in the time, bytes enter
 * through receive and answers leave through take_output. By phase, on_byte feeds either on_line,
 * which answers AT commands, or on_frame_byte, which collects binary frames for the setup, write
 * and finish handlers. The download command leads through a hang-up and return to the upgrader,
 * where AT+UPAPP and then AT+UPGRADE open the frame transfer. Hang-up, return and quiet line are
 * stored as due times that fire_due works off before new input or output is handled. Configured
 * faults can replace, delay or spoil an answer.
 */
#include "sim/handset.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <utility>

namespace tarvex::sim {
namespace {

// A mode 0 setup writes from this offset and leaves the flash below it as it was; mode 1 writes
// from 0.
constexpr std::uint64_t kStackAreaOffset = 0x40000;
// Longer lines are cut; they are no command the handset knows anyway.
constexpr std::size_t kMaxLine = 512;
constexpr std::int64_t kBitsPerByte = 10;  // start, 8 data, stop

std::int64_t ms_to_us(std::int64_t ms) {
    return ms * 1000;
}
// Rounds up, also for negative times: 1001 us gives 2 ms and -1500 us gives -1 ms. Rounding down
// would tell a caller to wake just before the event is due.
std::int64_t us_to_ms_ceil(std::int64_t us) {
    return us >= 0 ? (us + 999) / 1000 : -(-us / 1000);
}

std::string upper(std::string_view s) {
    std::string u(s);
    // The cast to unsigned char is required, since toupper is undefined for negative char values,
    // and line noise can hold such bytes.
    for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return u;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.substr(0, prefix.size()) == prefix;
}

bool is_at(Request r) {
    return r <= Request::kAnyAt;
}

// Says whether a fault kind has a meaning for this request. take_fault passes over a fault that
// has none without using up its count.
bool applies(FaultKind kind, Request request) {
    switch (kind) {
        case FaultKind::kAtError:
            return is_at(request);
        case FaultKind::kBadHeaderCrc:
        case FaultKind::kBadEtx:
        case FaultKind::kErrorCode:
        case FaultKind::kSegError:
            return !is_at(request);
        case FaultKind::kWrongMode:
            return request == Request::kSetup;
        default:
            return true;
    }
}

std::string hex2(unsigned v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "0x%02X", v & 0xFFu);
    return buf;
}

std::string printable(std::string_view s) {
    std::string out;
    for (char c : s) {
        if (c == '\r') {
            out += "\\r";
        } else if (c == '\n') {
            out += "\\n";
        } else if (std::isprint(static_cast<unsigned char>(c))) {
            out += c;
        } else {
            // hex2 returns "0x1B", so cutting two characters leaves "1B" and the output reads
            // \x1B.
            out += "\\x" + hex2(static_cast<unsigned char>(c)).substr(2);
        }
    }
    return out;
}

}  // namespace

const char* phase_name(Phase phase) {
    switch (phase) {
        case Phase::kNormal:
            return "normal";
        case Phase::kRestarting:
            return "restarting";
        case Phase::kAway:
            return "away";
        case Phase::kUpgrader:
            return "upgrader";
        case Phase::kTransfer:
            return "transfer";
    }
    return "?";
}

// Time for n bytes, rounded up; one byte at 115200 baud takes 87 us. Callers pass the total count
// instead of adding up single bytes, so the rounding does not pile up: 100 bytes take 8681 us, not
// 8700. A rate of 0 or less costs no time.
std::int64_t Handset::wire_time_us(std::size_t n, int baud) {
    if (baud <= 0) return 0;
    const std::int64_t bit_us = static_cast<std::int64_t>(n) * kBitsPerByte * 1'000'000;
    return (bit_us + baud - 1) / baud;
}

// Members are initialised in the order of their declaration, so config_ must stay declared before
// nv_ and faults_, which are filled from it.
Handset::Handset(HandsetConfig config)
    : config_(std::move(config)), nv_(config_.nv), faults_(config_.faults) {
    if (config_.text_a.empty()) config_.text_a = config_.hwver;
    flash_ = config_.initial_flash;
}

void Handset::set_line_rate(int baud) {
    rate_ = baud;
}

// Once in the upgrader the normal list no longer counts: the rate must equal download_rate, or may
// be any positive one when that is 0.
bool Handset::rate_accepted() const {
    if (rate_ <= 0) return false;
    if (phase_ == Phase::kUpgrader || phase_ == Phase::kTransfer) {
        return config_.download_rate == 0 || rate_ == config_.download_rate;
    }
    return std::find(config_.accepted_rates.begin(), config_.accepted_rates.end(), rate_) !=
           config_.accepted_rates.end();
}

// The port is gone from away_from_us_ up to, but not including, back_at_us_; without a return time
// it stays gone. Both values remain set after their events have fired, so the answer rests on
// times alone and needs no fire_due.
bool Handset::present_at(std::int64_t t_us) const {
    if (!away_from_us_ || t_us < *away_from_us_) return true;
    return back_at_us_ && t_us >= *back_at_us_;
}

bool Handset::port_present(std::int64_t now_ms) const {
    return present_at(ms_to_us(now_ms));
}

std::uint32_t Handset::port_generation(std::int64_t now_ms) const {
    // A return that is due but has not fired yet is counted here, as this const method cannot fire
    // it. Firing clears come_back_at_us_ and raises returns_ by one, so the result stays the same.
    const bool due = come_back_at_us_ && ms_to_us(now_ms) >= *come_back_at_us_;
    return returns_ + (due ? 1 : 0);
}

void Handset::note(std::int64_t t_us, const std::string& line) const {
    if (config_.trace) config_.trace(us_to_ms_ceil(t_us), line);
}

// ---------------------------------------------------------------------------------------------
// Time

void Handset::advance(std::int64_t now_ms) {
    advance_us(ms_to_us(now_ms));
}

void Handset::advance_us(std::int64_t now_us) {
    fire_due(now_us);
}

// Runs the due events in time order, handing each handler the event's own time instead of t_us.
// With a hang-up at 200 ms and a return at 3200 ms, one call for 10000 ms runs both, in that
// order. The search starts afresh after each event because a handler may cancel another one, as
// do_hang_up does with the quiet-line timer.
void Handset::fire_due(std::int64_t t_us) {
    for (;;) {
        std::optional<std::int64_t>* next = nullptr;
        for (auto* e : {&hang_up_at_us_, &come_back_at_us_, &idle_at_us_}) {
            // The strict comparison lets the earlier entry of the list win a tie, so a hang-up
            // comes before a return due at the same moment.
            if (*e && **e <= t_us && (!next || **e < **next)) next = e;
        }
        if (!next) return;
        const std::int64_t at = **next;
        // Cleared before the handler runs; left set, the event would be found due again and the
        // loop would not end.
        next->reset();
        if (next == &hang_up_at_us_) {
            do_hang_up(at);
        } else if (next == &come_back_at_us_) {
            do_come_back(at);
        } else {
            on_quiet_line(at);
        }
    }
}

std::optional<std::int64_t> Handset::next_event_ms() const {
    const auto next = next_event_us();
    if (!next) return std::nullopt;
    return us_to_ms_ceil(*next);
}

std::optional<std::int64_t> Handset::next_event_us() const {
    std::optional<std::int64_t> next;
    auto consider = [&](std::optional<std::int64_t> t) {
        if (t && (!next || *t < *next)) next = t;
    };
    if (!out_.empty()) {
        const OutChunk& c = out_.front();
        // Names the time of the chunk's last byte, so a caller can wake once for the whole answer.
        // The size is at least 1 here: send queues no empty chunk, and do_hang_up erases those it
        // leaves with nothing to take.
        consider(c.byte_time(c.bytes.size() - 1));
    }
    consider(hang_up_at_us_);
    consider(come_back_at_us_);
    consider(idle_at_us_);
    return next;
}

void Handset::receive(const std::uint8_t* data, std::size_t n, std::int64_t now_ms) {
    receive_us(data, n, ms_to_us(now_ms));
}

void Handset::receive_us(const std::uint8_t* data, std::size_t n, std::int64_t now_us) {
    fire_due(now_us);
    // Paced, the bytes reach the handset one after another from when the wire is free; the
    // handset then acts at the arrival of the byte that completes a command or frame.
    const bool paced = config_.pace_wire && rate_ > 0;
    // New bytes queue behind those still on the wire. If 100 bytes given at 0 keep it busy until
    // 8681 us at 115200 baud, a byte given at 1000 us arrives at 8768 us.
    const std::int64_t start = paced ? std::max(now_us, in_free_us_) : now_us;
    std::int64_t t = start;
    for (std::size_t i = 0; i < n; ++i) {
        if (paced) t = start + wire_time_us(i + 1, rate_);
        // Events that fall between two bytes must fire before the later byte is handled; a hang-up
        // in the middle of a block loses the rest of it. With pacing, t may lie beyond now_us, so
        // events can fire ahead of the caller's clock.
        fire_due(t);
        ++stats_.bytes_received;
        if (!present_at(t)) {
            ++stats_.bytes_dropped;
            continue;
        }
        on_byte(data[i], t);
    }
    in_free_us_ = std::max(in_free_us_, t);
}

std::vector<std::uint8_t> Handset::take_output(std::int64_t now_ms) {
    return take_output_us(ms_to_us(now_ms));
}

// Firing the due events first lets a hang-up cut unsent bytes before they could be taken. Then
// bytes are taken while their time has come, and the first chunk with a byte still to come ends
// the call, which keeps the order.
std::vector<std::uint8_t> Handset::take_output_us(std::int64_t now_us) {
    fire_due(now_us);
    std::vector<std::uint8_t> result;
    while (!out_.empty()) {
        OutChunk& c = out_.front();
        while (c.taken < c.bytes.size() && c.byte_time(c.taken) <= now_us) {
            result.push_back(c.bytes[c.taken++]);
        }
        if (c.taken < c.bytes.size()) break;
        out_.erase(out_.begin());
    }
    stats_.bytes_sent += result.size();
    return result;
}

// Queues an answer and returns the time its last byte leaves, or the start time when there are no
// bytes. The current line rate is stored with the chunk, so a later set_line_rate does not touch
// answers already queued.
std::int64_t Handset::send(std::vector<std::uint8_t> bytes, std::int64_t t_us) {
    OutChunk c;
    // Answers leave in the order they were made: a late one holds back those after it.
    c.start_us = std::max(t_us, out_free_us_);
    c.paced_rate = config_.pace_wire ? rate_ : 0;
    c.bytes = std::move(bytes);
    if (c.bytes.empty()) return c.start_us;
    const std::int64_t end = c.byte_time(c.bytes.size() - 1);
    out_free_us_ = end;
    out_.push_back(std::move(c));
    return end;
}

// Schedules the hang-up and, if away_us is given, the return; without it the port stays away. The
// phase turns to kRestarting at once, so bytes that arrive before at_us are dropped, while queued
// answers keep leaving until then.
void Handset::hang_up_at(std::int64_t at_us, std::optional<std::int64_t> away_us, Phase back_in) {
    phase_ = Phase::kRestarting;
    away_from_us_ = at_us;
    hang_up_at_us_ = at_us;
    back_in_ = back_in;
    if (away_us) {
        back_at_us_ = at_us + *away_us;
        come_back_at_us_ = back_at_us_;
    } else {
        back_at_us_.reset();
        come_back_at_us_.reset();
    }
}

// A pulled cable: the handset keeps running what it ran, the normal firmware or the upgrader.
void Handset::hang_up_on(const Fault& fault, std::int64_t t_us) {
    std::optional<std::int64_t> away;
    // A negative value means the port does not return, 0 takes the configured restart delay, and a
    // positive value is the time away in ms.
    if (fault.value >= 0) away = ms_to_us(fault.value ? fault.value : config_.restart_delay_ms);
    // A hang-up during the transfer comes back as kUpgrader, not kTransfer, so AT+UPAPP and
    // AT+UPGRADE are needed again.
    hang_up_at(t_us, away, phase_ == Phase::kNormal ? Phase::kNormal : Phase::kUpgrader);
}

void Handset::do_hang_up(std::int64_t t_us) {
    phase_ = Phase::kAway;
    // What had not left before the device vanished never reaches the upgrader.
    for (auto it = out_.begin(); it != out_.end();) {
        // Keeps the bytes whose time had come by the hang-up, even if the caller has not taken
        // them yet, and cuts the rest. A chunk with nothing left to take is erased.
        std::size_t keep = it->taken;
        while (keep < it->bytes.size() && it->byte_time(keep) <= t_us) ++keep;
        it->bytes.resize(keep);
        it = it->taken >= it->bytes.size() ? out_.erase(it) : it + 1;
    }
    // Cut answers no longer occupy the line; without this, answers after the return would wait for
    // bytes that are gone.
    out_free_us_ = std::min(out_free_us_, t_us);
    in_free_us_ = t_us;
    reset_input();
    ++stats_.hang_ups;
    note(t_us, come_back_at_us_ ? "port gone (hang-up)" : "port gone for good (hang-up)");
}

void Handset::do_come_back(std::int64_t t_us) {
    phase_ = back_in_;
    // The upgrader must see AT+UPAPP again after a return before it accepts AT+UPGRADE.
    upapp_answered_ = false;
    ++returns_;
    reset_input();
    note(t_us, std::string("port back, ") + phase_name(phase_));
}

// Forgets everything half received, along with the quiet-line timer that would otherwise report
// it. Clearing last_header_ keeps the first frame afterwards from counting as a resend.
void Handset::reset_input() {
    line_.clear();
    frame_.clear();
    discarding_ = false;
    stray_bytes_ = false;
    idle_at_us_.reset();
    last_header_.clear();
}

void Handset::on_byte(std::uint8_t b, std::int64_t t_us) {
    if (!rate_accepted()) {
        // At the wrong rate the handset's receiver sees only noise.
        ++stats_.bytes_dropped;
        line_.clear();
        frame_.clear();
        return;
    }
    switch (phase_) {
        case Phase::kNormal:
        case Phase::kUpgrader:
            // CR and LF both end a line and empty lines are skipped, so "AT\r\n" is handled once:
            // the CR runs on_line and the LF finds nothing.
            if (b == '\r' || b == '\n') {
                if (!line_.empty()) {
                    // The line is moved to a local because AT+UPGRADE calls reset_input, which
                    // would empty line_ while on_line still refers to it.
                    const std::string line = std::move(line_);
                    line_.clear();
                    on_line(line, t_us);
                }
            } else if (line_.size() < kMaxLine) {
                line_.push_back(static_cast<char>(b));
            }
            return;
        case Phase::kTransfer:
            on_frame_byte(b, t_us);
            return;
        case Phase::kRestarting:
        case Phase::kAway:
            ++stats_.bytes_dropped;
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// Faults

const Fault* Handset::take_fault(Request request, int segment, std::int64_t t_us) {
    // The first matching fault in list order is taken, one per request. It uses up one count,
    // except that -1 stays and matches without end. The pointer returned leads into faults_, so
    // the list must not change while a handler uses it.
    for (Fault& f : faults_) {
        if (f.count == 0 || !applies(f.kind, request)) continue;
        const bool target = f.on == request || (f.on == Request::kAnyAt && is_at(request)) ||
                            (f.on == Request::kAnyFrame && !is_at(request));
        if (!target) continue;
        // Segment -1 matches any write; a numbered one waits for its segment and keeps its count
        // until then.
        if (f.on == Request::kWrite && f.segment >= 0 && f.segment != segment) continue;
        if (f.count > 0) --f.count;
        ++stats_.faults_injected;
        note(t_us, "fault: " + describe_fault(f));
        return &f;
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// AT dialogue

void Handset::answer_line(const std::string& text, std::int64_t t_us, std::int64_t delay_us) {
    note(t_us + delay_us, "tx " + printable(text));
    std::vector<std::uint8_t> bytes(text.begin(), text.end());
    bytes.push_back('\r');
    bytes.push_back('\n');
    send(std::move(bytes), t_us + delay_us);
}

// Commands are matched in upper case against the whole line, so "at+hwver" works and "AT+HWVER?"
// does not. A recognised command first gets its chance of a fault, then the phase decides the
// answer.
void Handset::on_line(const std::string& line, std::int64_t t_us) {
    note(t_us, "rx " + printable(line) + " at " + std::to_string(rate_));
    const std::string u = upper(line);
    std::optional<Request> request;
    std::string argument;
    static constexpr std::string_view kNewNv = "AT+MMI=\"NEW_NVM_VERSION\",";
    static constexpr std::pair<std::string_view, Request> kCommands[] = {
        {"AT", Request::kAt},
        {"AT+CEXT=1", Request::kCext},
        {"AT+HWVER", Request::kHwver},
        {"AT+GGMR", Request::kGgmr},
        {"AT+MMI=\"NV_VER_CHECK\"", Request::kNvCheck},
        {"AT+SYSVER", Request::kSysver},
        {"AT+MMI=\"USB_DOWNLOAD\"", Request::kDownload},
        {"AT+UPAPP", Request::kUpapp},
        {"AT+UPGRADE", Request::kUpgrade},
    };
    for (const auto& [command, r] : kCommands) {
        if (u == command) request = r;
    }
    if (starts_with(u, kNewNv)) {
        request = Request::kNewNv;
        // Cut from the line as received, not from its upper-case copy, so the version text keeps
        // its case. The prefix length fits both, since upper changes no length.
        argument = line.substr(kNewNv.size());
        // The size check keeps a lone quote from counting as both opening and closing one, which
        // would make size() - 2 wrap around.
        if (argument.size() >= 2 && argument.front() == '"' && argument.back() == '"') {
            argument = argument.substr(1, argument.size() - 2);
        }
    }

    std::int64_t delay_us = 0;
    if (request) {
        if (const Fault* f = take_fault(*request, -1, t_us)) {
            switch (f->kind) {
                case FaultKind::kNoAnswer:
                    // Returning here means the command has no effect either: a swallowed
                    // AT+UPGRADE does not start the transfer.
                    return;
                case FaultKind::kHangUp:
                    hang_up_on(*f, t_us);
                    return;
                case FaultKind::kAtError:
                    answer_line("ERROR", t_us, 0);
                    return;
                case FaultKind::kDelay:
                    // Only the reply is held back; changes of state, such as a new NV version,
                    // happen at once.
                    delay_us = ms_to_us(f->value);
                    break;
                default:
                    break;
            }
        }
    }
    auto reply = [&](const std::string& text) { return answer_line(text, t_us, delay_us); };

    if (phase_ == Phase::kNormal) {
        // An unrecognised line is mapped to kAnyAt, which has no case of its own and so ends in
        // the ERROR reply. AT+UPAPP and AT+UPGRADE end there too in the normal phase.
        switch (request.value_or(Request::kAnyAt)) {
            case Request::kAt:
            case Request::kCext:
                reply("OK");
                return;
            case Request::kHwver:
                reply("+HWVER: " + config_.hwver);
                reply("OK");
                return;
            case Request::kGgmr:
                reply(config_.emergency ? "EMERGENCY" : config_.ggmr);
                reply("OK");
                return;
            case Request::kNvCheck:
                reply("NV_VER" + nv_);
                return;
            case Request::kNewNv:
                nv_ = argument;
                note(t_us, "NV version now " + nv_);
                reply("OK");
                return;
            case Request::kSysver:
                reply("OK+SYSVer:" + config_.sysver);
                return;
            case Request::kDownload: {
                reply("OK");
                // Counted from the last byte of the OK, which is already queued, so the hang-up
                // does not cut the reply. Even with a drop delay of 0 the byte leaving at that
                // very moment still goes out.
                const std::int64_t gone = out_free_us_ + ms_to_us(config_.drop_delay_ms);
                hang_up_at(gone,
                           config_.never_return
                               ? std::nullopt
                               : std::optional<std::int64_t>(ms_to_us(config_.restart_delay_ms)),
                           Phase::kUpgrader);
                return;
            }
            default:
                reply("ERROR");
                return;
        }
    }
    // The upgrader, after the restart.
    switch (request.value_or(Request::kAnyAt)) {
        case Request::kAt:
        case Request::kCext:
            reply("OK");
            return;
        case Request::kUpapp:
            upapp_answered_ = true;
            reply("+UPAPP");
            return;
        case Request::kUpgrade:
            if (!upapp_answered_) {
                reply("ERROR");
                return;
            }
            reply("+START");
            // From the next byte on, on_byte treats the input as frames; the AT commands are not
            // reachable again until the handset has hung up and returned.
            phase_ = Phase::kTransfer;
            reset_input();
            stats_.transfer_started_ms = us_to_ms_ceil(out_free_us_);
            return;
        default:
            reply("ERROR");
            return;
    }
}

// ---------------------------------------------------------------------------------------------
// Frames

std::uint8_t Handset::expected_letter() const {
    // Picks the letter for answering input too broken to name its own command: setup until one
    // succeeds, write while segments are outstanding, then finish.
    if (!transfer_.set_up) return 's';
    if (transfer_.finished || transfer_.next_segment >= transfer_.segment_count) return 'f';
    return 'w';
}

void Handset::on_frame_byte(std::uint8_t b, std::int64_t t_us) {
    last_rx_us_ = t_us;
    if (!discarding_) {
        frame_.push_back(b);
        // Keep the buffer starting with as much of 96 96 82 as it holds.
        while (!frame_.empty()) {
            // Drops leading bytes until the rest can still begin a frame. For 96 96 96 82 the
            // third 96 stands where 82 is due, so the first is dropped, and the 82 then completes
            // the sequence.
            const bool bad = frame_[0] != kSyn || (frame_.size() >= 2 && frame_[1] != kSyn) ||
                             (frame_.size() >= 3 && frame_[2] != kStx);
            if (!bad) break;
            frame_.erase(frame_.begin());
            stray_bytes_ = true;
        }
        // Equality makes the header checks run once, when its last byte arrives, before the body
        // length is relied on.
        if (frame_.size() == kHeaderSize) {
            const FrameHeader h = read_header(frame_.data());
            // A header that fails its CRC, or announces more than a segment can compress to,
            // cannot be trusted for its length: skip whatever follows until the line is quiet.
            if (!header_crc_matches(frame_.data())) {
                note(t_us, "frame header CRC wrong");
                discarding_ = true;
                pending_code_ = kRcHeaderCrcError;
            } else if (h.body > kMaxBody) {
                note(t_us, "frame body length " + std::to_string(h.body) + " too long");
                discarding_ = true;
                pending_code_ = RC_SIZE_ERROR;
            }
            if (discarding_) {
                frame_.clear();
                stray_bytes_ = false;
            }
        }
        if (frame_.size() >= kHeaderSize &&
            frame_.size() == get_le32(&frame_[7]) + kFrameOverhead) {
            // Junk before a complete frame gets no refusal of its own, since the frame is answered
            // anyway.
            stray_bytes_ = false;
            on_frame(t_us);
            frame_.clear();
        }
    }
    if (discarding_ || stray_bytes_ || !frame_.empty()) {
        // Restarted by each byte while something is unfinished, so on_quiet_line runs
        // frame_idle_ms after the last one.
        idle_at_us_ = t_us + ms_to_us(config_.frame_idle_ms);
    } else {
        idle_at_us_.reset();
    }
}

void Handset::on_quiet_line(std::int64_t t_us) {
    // A hang-up may have been scheduled since the timer was set; the handset then answers nothing
    // more.
    if (phase_ != Phase::kTransfer) return;
    const std::uint16_t seg =
        expected_letter() == 'w' ? static_cast<std::uint16_t>(transfer_.next_segment) : 0;
    if (!frame_.empty()) {
        note(t_us, "partial frame of " + std::to_string(frame_.size()) + " bytes dropped");
        frame_.clear();
    }
    // A frame that merely stopped short gets no answer: the upgrader's timer resends it.
    if (discarding_) {
        refuse(expected_letter(), seg, pending_code_, t_us, "broken frame");
    } else if (stray_bytes_) {
        refuse(expected_letter(), seg, kRcSynStxError, t_us, "bytes without SYN/STX");
    }
    discarding_ = false;
    stray_bytes_ = false;
}

// Answers with an error code and an empty body. It passes no fault on, so a refusal is sent
// unspoiled and undelayed even if a fault was taken for the request.
void Handset::refuse(std::uint8_t letter, std::uint16_t seg, std::uint8_t code, std::int64_t t_us,
                     const char* why) {
    ++stats_.frames_rejected;
    note(t_us, std::string("refused: ") + why);
    send_frame(encode_frame(letter, code, seg, {}), nullptr, t_us, 0);
}

void Handset::send_frame(std::vector<std::uint8_t> frame, const Fault* fault, std::int64_t t_us,
                         std::int64_t extra_delay_us) {
    std::int64_t delay_us = extra_delay_us;
    if (fault) {
        if (fault->kind == FaultKind::kBadHeaderCrc) {
            // Bytes 15 to 18 hold the header CRC; inverting them after encoding makes sure it no
            // longer matches.
            for (int i = 15; i < 19; ++i) frame[static_cast<std::size_t>(i)] ^= 0xFF;
        } else if (fault->kind == FaultKind::kBadEtx) {
            frame.back() = 0x00;
        } else if (fault->kind == FaultKind::kDelay) {
            delay_us += ms_to_us(fault->value);
        }
    }
    note(t_us + delay_us, std::string("answer '") + static_cast<char>(frame[3]) + "' code " +
                              hex2(frame[4]) + " seg " + std::to_string(get_le16(&frame[5])) +
                              " body " + std::to_string(frame.size() - kFrameOverhead));
    send(std::move(frame), t_us + delay_us);
}

void Handset::on_frame(std::int64_t t_us) {
    const FrameHeader h = read_header(frame_.data());
    // The view points into frame_, which on_frame_byte clears once on_frame returns, so handlers
    // must copy what they keep.
    const std::span<const std::uint8_t> body(frame_.data() + kHeaderSize, h.body);
    note(t_us, std::string("frame '") + static_cast<char>(h.cmd) + "' code " + hex2(h.code) +
                   " seg " + std::to_string(h.seg) + " body " + std::to_string(h.body) + " raw " +
                   std::to_string(h.raw));

    const std::vector<std::uint8_t> header(frame_.begin(), frame_.begin() + kHeaderSize);
    // A header equal in all its bytes to the one before counts as a resend, whether or not the
    // earlier frame was accepted.
    if (header == last_header_) ++stats_.resends_seen;
    last_header_ = header;

    Request request;
    switch (h.cmd) {
        case 'S':
            request = Request::kSetup;
            break;
        case 'W':
            request = Request::kWrite;
            break;
        case 'F':
            request = Request::kFinish;
            break;
        default:
            refuse(expected_letter(), h.seg, kRcCommandError, t_us, "unknown command");
            return;
    }
    // Answers carry the request's letter in lower case: 'W' is answered with 'w'.
    const auto letter = static_cast<std::uint8_t>(std::tolower(h.cmd));
    if (h.code != PACKET_CMD_REQ) {
        refuse(letter, h.seg, kRcCommandError, t_us, "request code not PACKET_CMD_REQ");
        return;
    }
    if (frame_.back() != kEtx) {
        refuse(letter, h.seg, kRcEtxError, t_us, "no ETX");
        return;
    }

    // Taken after the command, code and ETX checks, so a malformed frame uses up no fault. Faults
    // not settled in the switch below go on to the handler, which does its normal work and alters
    // or delays just the answer.
    const Fault* fault = take_fault(request, h.seg, t_us);
    if (fault) {
        switch (fault->kind) {
            case FaultKind::kNoAnswer:
                return;
            case FaultKind::kHangUp:
                hang_up_on(*fault, t_us);
                return;
            case FaultKind::kErrorCode:
                send_frame(encode_frame(letter, static_cast<std::uint8_t>(fault->value), h.seg, {}),
                           nullptr, t_us, 0);
                return;
            case FaultKind::kSegError: {
                const auto named = static_cast<std::uint16_t>(fault->value);
                // The expected segment moves along with the answer, so the transfer resumes where
                // the fault says. With seg-error=5 at segment 9, segment 6 is refused until 5 has
                // been written.
                if (transfer_.set_up) transfer_.next_segment = named;
                send_frame(encode_frame(letter, RC_SEG_ERROR, named, {}), nullptr, t_us, 0);
                return;
            }
            default:
                break;
        }
    }
    switch (request) {
        case Request::kSetup:
            handle_setup(h, body, fault, t_us);
            break;
        case Request::kWrite:
            handle_write(h, body, fault, t_us);
            break;
        default:
            handle_finish(h, body, fault, t_us);
            break;
    }
}

void Handset::handle_setup(const FrameHeader& h, std::span<const std::uint8_t> body,
                           const Fault* fault, std::int64_t t_us) {
    const std::optional<SetupRequest> setup = parse_setup_body(body);
    if (!setup) {
        refuse('s', h.seg, kRcParseError, t_us, "setup body length or CRC");
        return;
    }
    if (setup->mode > 1) {
        refuse('s', h.seg, RC_SETUP_MODE_ERROR, t_us, "setup mode");
        return;
    }
    if (setup->block_size != kBlockSize) {
        refuse('s', h.seg, RC_BLOCK_SIZE_ERROR, t_us, "block size");
        return;
    }
    const std::uint64_t base = setup->mode == 1 ? 0 : kStackAreaOffset;
    // The image must fit behind its base: with a capacity of 0x100000, a mode 0 image may have at
    // most 0xC0000 bytes.
    if (setup->total_size == 0 || setup->total_size > config_.flash_capacity ||
        base + setup->total_size > config_.flash_capacity) {
        refuse('s', h.seg, RC_TOTAL_SIZE_ERROR, t_us, "total size");
        return;
    }
    // A valid setup starts from an empty state, so repeating it forgets which segments were
    // written. A refused setup has returned before this and leaves a running transfer alone.
    transfer_ = TransferState{};
    transfer_.set_up = true;
    transfer_.mode = setup->mode;
    transfer_.total_size = setup->total_size;
    transfer_.base = base;
    // Rounds up, so one byte more than a block makes two segments.
    transfer_.segment_count =
        static_cast<std::uint32_t>((setup->total_size + kBlockSize - 1) / kBlockSize);
    transfer_.written.assign(transfer_.segment_count, false);
    // Grows the flash to hold the whole image, with 0xFF in the new part, and does not shrink it.
    // handle_write copies without a range check of its own and relies on this size.
    if (flash_.size() < base + setup->total_size) flash_.resize(base + setup->total_size, 0xFF);
    note(t_us, "setup mode " + std::to_string(setup->mode) + ", " +
                   std::to_string(setup->total_size) + " bytes in " +
                   std::to_string(transfer_.segment_count) + " segments");

    std::uint8_t echo = setup->mode;
    // Changes the mode in the answer alone, 0 to 1 or 1 to 0; the transfer keeps the mode that was
    // asked for.
    if (fault && fault->kind == FaultKind::kWrongMode) echo ^= 1;
    const SetupTexts texts{config_.text_a, config_.date_a, config_.text_b, config_.date_b,
                           config_.text_c};
    send_frame(encode_frame('s', RC_OK, h.seg, encode_setup_body(echo, texts)), fault, t_us, 0);
}

void Handset::handle_write(const FrameHeader& h, std::span<const std::uint8_t> body,
                           const Fault* fault, std::int64_t t_us) {
    TransferState& tr = transfer_;
    if (!tr.set_up) {
        refuse('w', h.seg, kRcUndefinedError, t_us, "write before setup");
        return;
    }
    // A segment ahead of the expected one is refused, with the expected number in the answer. An
    // earlier one is accepted and written again, as when its answer was lost: with 7 expected, 8
    // is refused and 6 is repeated.
    if (h.seg >= tr.segment_count || h.seg > tr.next_segment) {
        ++stats_.frames_rejected;
        note(t_us, "refused: segment " + std::to_string(h.seg) + ", expected " +
                       std::to_string(tr.next_segment));
        send_frame(encode_frame('w', RC_SEG_ERROR, static_cast<std::uint16_t>(tr.next_segment), {}),
                   nullptr, t_us, 0);
        return;
    }
    const std::uint64_t offset = std::uint64_t{h.seg} * kBlockSize;
    // Every segment holds a full block except perhaps the last: an image of two blocks and 100
    // bytes has 100 in segment 2. The subtraction cannot wrap, as the segment number was checked
    // against the count.
    const std::uint64_t expected_raw = std::min<std::uint64_t>(kBlockSize, tr.total_size - offset);
    if (h.raw != expected_raw) {
        refuse('w', h.seg, RC_SIZE_ERROR, t_us, "raw length is not the segment's");
        return;
    }
    // One byte more than a block tells a body that inflates too long from one that fits.
    std::vector<std::uint8_t> raw(kBlockSize + 1);
    // uncompress reads the buffer size from raw_len and stores the inflated length back in it.
    uLongf raw_len = static_cast<uLongf>(raw.size());
    const int rc = ::uncompress(raw.data(), &raw_len, body.data(), static_cast<uLong>(body.size()));
    if (rc == Z_BUF_ERROR || (rc == Z_OK && raw_len != h.raw)) {
        refuse('w', h.seg, RC_SIZE_ERROR, t_us, "body inflates to another length");
        return;
    }
    if (rc != Z_OK) {
        refuse('w', h.seg, kRcUncompressError, t_us, "body does not inflate");
        return;
    }
    std::copy_n(raw.begin(), raw_len,
                flash_.begin() + static_cast<std::ptrdiff_t>(tr.base + offset));
    tr.written[h.seg] = true;
    // A repeated earlier segment must not move the expectation on, or the next new one would be
    // skipped.
    if (h.seg == tr.next_segment) ++tr.next_segment;
    ++stats_.segments_written;
    // The segment delay postpones the answer, not the write, and a delay fault adds to it.
    send_frame(encode_frame('w', RC_OK, h.seg, {}), fault, t_us,
               ms_to_us(config_.segment_delay_ms));
}

void Handset::handle_finish(const FrameHeader& h, std::span<const std::uint8_t> body,
                            const Fault* fault, std::int64_t t_us) {
    TransferState& tr = transfer_;
    if (!tr.set_up) {
        refuse('f', h.seg, kRcUndefinedError, t_us, "finish before setup");
        return;
    }
    std::optional<std::vector<FinishRecord>> records = parse_finish_body(body);
    if (!records) {
        refuse('f', h.seg, kRcParseError, t_us, "finish body length or CRC");
        return;
    }
    // Counts the segments marked as written instead of trusting next_segment, which a seg-error
    // fault can move forward past gaps.
    const auto missing = std::count(tr.written.begin(), tr.written.end(), false);
    if (missing > 0) {
        refuse('f', h.seg, RC_TOTAL_SIZE_ERROR, t_us,
               (std::to_string(missing) + " segments missing").c_str());
        return;
    }
    // Keeps expected_letter at 'f', even if a later seg-error fault sets next_segment back.
    tr.finished = true;
    tr.finish_records = std::move(*records);
    for (const FinishRecord& r : tr.finish_records) {
        note(t_us, "finish record \"" + printable(r.text) + "\" " + format_date(r.date));
    }
    send_frame(encode_frame('f', RC_OK, h.seg, {}), fault, t_us, 0);
    stats_.transfer_finished_ms = us_to_ms_ceil(out_free_us_);
    ++stats_.finishes;
    if (config_.reboot_after_finish) {
        // Counted from the end of the queued answer, so the OK leaves whole, and after any delay
        // fault, before the port goes away. The handset then returns in the normal firmware.
        hang_up_at(out_free_us_ + ms_to_us(config_.drop_delay_ms),
                   ms_to_us(config_.restart_delay_ms), Phase::kNormal);
    }
}

}  // namespace tarvex::sim
