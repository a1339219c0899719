// The simulated handset driven byte by byte in virtual time, with the tests' own frames.
#include "sim/handset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/frames.h"

namespace {

using tarvex::sim::Fault;
using tarvex::sim::FaultKind;
using tarvex::sim::Handset;
using tarvex::sim::HandsetConfig;
using tarvex::sim::Phase;
using tarvex::sim::Request;
using namespace sim_test;

// Where a mode 0 image starts in the flash: 262144 bytes in, or four segments of 65536. A mode 1
// image starts at 0.
constexpr std::uint64_t kStackArea = 0x40000;

std::string text(const Bytes& v) {
    return std::string(v.begin(), v.end());
}

// Drives one handset on a clock that moves when a test moves it. Commands and frames arrive at the
// current value of now, and waiting means jumping to the handset's next event, so delays of
// seconds take no real time.
struct Sim {
    explicit Sim(HandsetConfig c = {}) : h(std::move(c)) {}

    // Does not move the clock, so it returns what is due at this very moment. An empty string
    // means no answer yet or none at all; next_event_ms() tells the two apart.
    std::string say(const std::string& line) {
        h.receive(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), now);
        return text(h.take_output(now));
    }
    // Waits, in virtual time, for the whole answer to a command.
    std::string ask(const std::string& line) {
        h.receive(reinterpret_cast<const std::uint8_t*>(line.data()), line.size(), now);
        std::string out = text(h.take_output(now));
        // Paced answers may come in pieces, so this collects until the text ends in a line end. It
        // gives up when the handset has nothing more planned, which keeps a silent handset from
        // looping forever.
        while (out.size() < 2 || out.substr(out.size() - 2) != "\r\n") {
            const auto e = h.next_event_ms();
            if (!e) break;
            // An event may already be overdue; max keeps the clock from running backwards.
            now = std::max(now, *e);
            out += text(h.take_output(now));
        }
        return out;
    }
    Bytes send(const Bytes& frame) {
        h.receive(frame.data(), frame.size(), now);
        return h.take_output(now);
    }
    Reply exchange(const Bytes& frame) {
        const Bytes out = send(frame);
        auto r = parse_reply(out);
        EXPECT_TRUE(r) << "no single frame in " << out.size() << " bytes";
        // A failed parse is recorded above, and the default reply with code -1 lets the test go on
        // without reading an empty optional.
        return r.value_or(Reply{});
    }
    // Sends a frame and takes its one answer, which must come after_ms later.
    std::optional<Reply> answer(const Bytes& frame, std::int64_t after_ms) {
        const std::int64_t sent = now;
        Bytes out = send(frame);
        // With a delay, silence now and an answer at exactly the next event are both required. An
        // event that comes earlier, even one without output, fails the time check.
        if (after_ms > 0) {
            EXPECT_TRUE(out.empty());
            out = next();
            EXPECT_EQ(now, sent + after_ms);
        }
        return parse_reply(out);
    }
    // Moves the clock to the next event and takes what came out by then.
    Bytes next() {
        const auto e = h.next_event_ms();
        if (!e) return {};
        now = std::max(now, *e);
        return h.take_output(now);
    }
    // Leaves the handset back on the bus after its restart, with the line at the upgrader's rate.
    // The two next() calls are the port's going and its return, so a handset set never to return
    // cannot use this.
    void to_upgrader() {
        h.set_line_rate(115200);
        EXPECT_EQ(ask("AT+MMI=\"USB_DOWNLOAD\"\r"), "OK\r\n");
        next();  // gone
        next();  // back
        ASSERT_TRUE(h.port_present(now));
        h.set_line_rate(460800);
    }
    // The order matters: the upgrade command is refused until +UPAPP has been answered.
    void to_transfer() {
        to_upgrader();
        EXPECT_EQ(ask("AT+UPAPP\r"), "+UPAPP\r\n");
        EXPECT_EQ(ask("AT+UPGRADE\r"), "+START\r\n");
    }

    Handset h;
    std::int64_t now = 0;
};

// ---------------------------------------------------------------------------------------------

TEST(HandsetExchange, WholeUpgradeFromAtDialogueToFinish) {
    HandsetConfig c;
    c.initial_flash.assign(kStackArea, 0x5A);  // the boot loader stays as it was in mode 0
    Sim s(c);
    // A start other than 0 shows that the event times below count from the command and not from
    // the start of the clock.
    s.now = 1000;

    s.h.set_line_rate(115200);
    EXPECT_EQ(s.say("AT+CEXT=1\r"), "OK\r\n");
    EXPECT_EQ(s.say("at+hwver\r"), "+HWVER: SDAA0000000 V1.0.0\r\nOK\r\n");
    EXPECT_EQ(s.say("at+ggmr\r"), "KOVA_v1.0.0 Jan 10 2020 10:00:00\r\nOK\r\n");
    EXPECT_EQ(s.say("AT+MMI=\"NV_VER_CHECK\"\r"), "NV_VER1.00\r\n");
    // The new version has to be kept, since the second check below answers with 1.05 in place of
    // 1.00.
    EXPECT_EQ(s.say("AT+MMI=\"NEW_NVM_VERSION\",1.05\r"), "OK\r\n");
    EXPECT_EQ(s.h.nv_version(), "1.05");
    EXPECT_EQ(s.say("AT+MMI=\"NV_VER_CHECK\"\r"), "NV_VER1.05\r\n");
    EXPECT_EQ(s.say("AT+SYSVer\r"), "OK+SYSVer:KOVA_v1.0.0_ML_QV\r\n");

    // The restart: the OK leaves, 300 ms later the port goes, 2000 ms after that it is back.
    EXPECT_EQ(s.say("AT+MMI=\"USB_DOWNLOAD\"\r"), "OK\r\n");
    EXPECT_EQ(s.say("AT\r"), "");  // restarting: nothing is answered any more
    EXPECT_EQ(s.h.next_event_ms(), 1300);
    s.next();
    EXPECT_FALSE(s.h.port_present(s.now));
    EXPECT_EQ(s.h.phase(), Phase::kAway);
    EXPECT_EQ(s.h.next_event_ms(), 3300);
    EXPECT_FALSE(s.h.port_present(3299));
    // The generation counts the port's returns, so it stays 0 until the moment the port is back.
    // That lets a user of the port tell a new connection from the old one.
    EXPECT_EQ(s.h.port_generation(3299), 0u);
    s.next();
    EXPECT_TRUE(s.h.port_present(s.now));
    EXPECT_EQ(s.h.port_generation(s.now), 1u);

    // The upgrader listens at 460800 only, and wants "+UPAPP" before the upgrade command.
    EXPECT_EQ(s.say("AT+UPAPP\r"), "");
    s.h.set_line_rate(460800);
    EXPECT_EQ(s.say("AT+UPGRADE\r"), "ERROR\r\n");
    EXPECT_EQ(s.say("AT+UPAPP\r"), "+UPAPP\r\n");
    EXPECT_EQ(s.say("AT+UPGRADE\r"), "+START\r\n");
    EXPECT_EQ(s.h.phase(), Phase::kTransfer);

    // 196708 bytes: three full segments and a last one of 100 bytes, so the short final segment is
    // covered too.
    const Bytes image = image_of(3 * 65536 + 100);
    Reply r = s.exchange(setup_request(0, image.size()));
    EXPECT_EQ(r.cmd, 's');
    EXPECT_EQ(r.code, 0xC0);
    EXPECT_TRUE(r.crc_ok && r.etx_ok);
    // Mode byte at 0, hardware text at 1, packed date at 65, version text at 70, a further text at
    // 91 and the CRC at 107: 107 + 4 = 111.
    ASSERT_EQ(r.body.size(), 111u);
    EXPECT_EQ(r.body[0], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.body[1])), "SDAA0000000 V1.0.0");
    // The hardware text has 18 characters in a field of 64, and the other 46 bytes have to be
    // zero, not leftovers.
    EXPECT_EQ(std::count(r.body.begin() + 1 + 18, r.body.begin() + 65, 0), 64 - 18);
    // 2020-01-10 10:00:00 packed: 2020 | 1<<14 | 10<<18 | 10<<23.
    const std::uint64_t packed = 2020ull | (1ull << 14) | (10ull << 18) | (10ull << 23);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(r.body[65 + i], (packed >> (8 * i)) & 0xFF) << i;
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.body[70])), "KRX_TET_V1.0.0");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&r.body[91])), "TARVEX_SIM");
    const std::uint32_t body_crc =
        r.body[107] | (r.body[108] << 8) | (r.body[109] << 16) | (std::uint32_t{r.body[110]} << 24);
    // The body's CRC covers all that stands before it and is separate from the header's, which
    // parse_reply checked.
    EXPECT_EQ(body_crc, crc(r.body.data(), 107));

    for (std::uint16_t seg = 0; seg < 4; ++seg) {
        r = s.exchange(write_request(seg, image));
        EXPECT_EQ(r.cmd, 'w');
        EXPECT_EQ(r.code, 0xC0);
        // A write answer names its segment, so the sender can match it to the request.
        EXPECT_EQ(r.seg, seg);
        EXPECT_TRUE(r.body.empty());
    }
    r = s.exchange(finish_request());
    EXPECT_EQ(r.cmd, 'f');
    EXPECT_EQ(r.code, 0xC0);

    const auto& flash = s.h.flash();
    // 262144 + 196708 = 458852: the flash ends with the image and is not filled up to the device's
    // size.
    ASSERT_EQ(flash.size(), kStackArea + image.size());
    EXPECT_TRUE(std::all_of(flash.begin(), flash.begin() + kStackArea,
                            [](std::uint8_t b) { return b == 0x5A; }));
    EXPECT_TRUE(std::equal(image.begin(), image.end(), flash.begin() + kStackArea));

    const auto& t = s.h.transfer();
    EXPECT_TRUE(t.finished);
    EXPECT_EQ(t.segment_count, 4u);
    ASSERT_EQ(t.finish_records.size(), 2u);
    // The frame carries a longer name; the record has room for its first 16 characters.
    EXPECT_EQ(t.finish_records[0].text, "QZ_SOC_TYPE_QVL_");
    EXPECT_EQ(t.finish_records[0].date, (tarvex::sim::SimDate{2024, 3, 15, 10, 11, 12}));
    EXPECT_EQ(t.finish_records[1].text, "KRX_TET_V1.0.0");

    const auto& st = s.h.stats();
    EXPECT_EQ(st.segments_written, 4u);
    EXPECT_EQ(st.resends_seen, 0u);
    EXPECT_EQ(st.frames_rejected, 0u);
    // The planned restart counts as a hang-up as well.
    EXPECT_EQ(st.hang_ups, 1u);
    // Sending and answering take no virtual time without pacing, so both stamps still show the
    // moment the port came back.
    EXPECT_EQ(st.transfer_started_ms, 3300);
    EXPECT_EQ(st.transfer_finished_ms, 3300);
}

TEST(HandsetExchange, ModeOneWritesTheWholeImageFromOffsetZero) {
    Sim s;
    s.to_transfer();
    const Bytes image = image_of(2 * 65536);
    EXPECT_EQ(s.exchange(setup_request(1, image.size())).body.at(0), 1);
    for (std::uint16_t seg = 0; seg < 2; ++seg)
        EXPECT_EQ(s.exchange(write_request(seg, image)).code, 0xC0);
    EXPECT_EQ(s.exchange(finish_request()).code, 0xC0);
    // Comparing the whole flash also proves its length: nothing stands before or behind the image.
    EXPECT_EQ(s.h.flash(), image);
}

TEST(HandsetExchange, ResentSegmentIsWrittenAgainAndCounted) {
    Sim s;
    s.to_transfer();
    const Bytes image = image_of(2 * 65536 + 10);
    s.exchange(setup_request(1, image.size()));
    const Bytes w0 = write_request(0, image);
    EXPECT_EQ(s.exchange(w0).code, 0xC0);
    // A sender whose answer got lost repeats the segment, so the one just written has to be taken
    // again and not refused as out of order.
    EXPECT_EQ(s.exchange(w0).code, 0xC0);
    // The resend does not move the handset on: segment 2 is still one too far.
    const Reply ahead = s.exchange(write_request(2, image));
    EXPECT_EQ(ahead.code, 0xCB);
    // The refusal names the segment the handset wants next, not the one it was sent.
    EXPECT_EQ(ahead.seg, 1);
    for (std::uint16_t seg = 1; seg < 3; ++seg) {
        EXPECT_EQ(s.exchange(write_request(seg, image)).code, 0xC0);
    }
    EXPECT_EQ(s.h.stats().resends_seen, 1u);
    // Segments 0, 0, 1 and 2 were written. The early segment 2 was refused and does not count.
    EXPECT_EQ(s.h.stats().segments_written, 4u);
    EXPECT_EQ(s.exchange(finish_request()).code, 0xC0);
    EXPECT_EQ(s.h.flash(), image);
}

TEST(HandsetExchange, EmergencyModeAndOtherTexts) {
    HandsetConfig c;
    c.emergency = true;
    c.hwver = "SDBA0000000 V2.0.1";
    c.sysver = "GIRDA_2.1_GL";
    Sim s(c);
    // In emergency mode the handset talks at the upgrader's rate without a restart first.
    s.h.set_line_rate(460800);
    EXPECT_EQ(s.say("AT\r"), "OK\r\n");
    // The version query gets EMERGENCY in place of a version, while the hardware and system texts
    // still come from the configuration. Commands are taken in either case.
    EXPECT_EQ(s.say("at+ggmr\r"), "EMERGENCY\r\nOK\r\n");
    EXPECT_EQ(s.say("AT+HWVER\r"), "+HWVER: SDBA0000000 V2.0.1\r\nOK\r\n");
    EXPECT_EQ(s.say("AT+SYSVer\r"), "OK+SYSVer:GIRDA_2.1_GL\r\n");
    EXPECT_EQ(s.say("AT+FOO\r"), "ERROR\r\n");
    EXPECT_EQ(s.say("\r\n\r"), "");  // empty lines are no commands
}

// An accepted list, the rate the line is set to, and whether an answer comes. A rate of 0 is in no
// list here, so it gets silence.
struct RateCase {
    std::vector<int> accepted;
    int rate;
    bool answers;
};

TEST(HandsetExchange, AnswersOnlyAtAcceptedRates) {
    const RateCase cases[] = {
        {{115200}, 115200, true},         {{115200}, 460800, false},
        {{460800}, 115200, false},        {{460800}, 460800, true},
        {{115200, 460800}, 460800, true}, {{115200, 460800}, 9600, false},
        {{115200, 460800}, 0, false},
    };
    for (const RateCase& rc : cases) {
        HandsetConfig c;
        c.accepted_rates = rc.accepted;
        Sim s(c);
        s.h.set_line_rate(rc.rate);
        // At a wrong rate the handset has to stay silent. An ERROR would mean it had understood
        // that a line came in.
        EXPECT_EQ(s.say("AT+CEXT=1\r"), rc.answers ? "OK\r\n" : "") << rc.rate;
    }
}

TEST(HandsetExchange, BytesAtAWrongRateSpoilTheLineInProgress) {
    Sim s;
    s.h.set_line_rate(9600);
    // Four bytes at a rate the handset does not take. They must not join the rest of the line into
    // a valid AT+CEXT=1, so the line ends in ERROR, and its carriage return clears the way for the
    // next command.
    s.say("AT+C");
    s.h.set_line_rate(115200);
    EXPECT_EQ(s.say("EXT=1\r"), "ERROR\r\n");
    EXPECT_EQ(s.say("AT+CEXT=1\r"), "OK\r\n");
}

// ---------------------------------------------------------------------------------------------
// The handset's own checks of what it receives.

enum class Before { kNothing, kSetup };

// One broken request and the refusal it must get. The seg field is the number in the answer, which
// is the segment the handset expects.
struct CheckCase {
    const char* name;
    Before before;
    Bytes frame;
    char letter;
    int code;
    int seg;
    std::int64_t after_ms;  // answered once the line has been quiet this long
};

Bytes with_byte(Bytes v, std::size_t at, std::uint8_t value) {
    // at() throws on a position outside the frame, so a wrong offset in a case cannot pass unseen.
    v.at(at) = value;
    return v;
}

Bytes flipped(Bytes v, std::size_t at) {
    // Inverts all eight bits, so the byte is changed whatever its value was.
    v.at(at) ^= 0xFF;
    return v;
}

// A header that announces another body length, with its CRC made to match.
Bytes announcing(Bytes v, std::uint32_t body) {
    // With a stale CRC the frame would be refused as a broken header, and the length check would
    // never be reached.
    for (int i = 0; i < 4; ++i) v[7 + i] = static_cast<std::uint8_t>(body >> (8 * i));
    const std::uint32_t c = crc(&v[2], 13);
    for (int i = 0; i < 4; ++i) v[15 + i] = static_cast<std::uint8_t>(c >> (8 * i));
    return v;
}

std::vector<CheckCase> check_cases() {
    // Matches the total of 65536 + 100 that the test announces in its setup, so segment 0 is full
    // and segment 1 has 100 bytes.
    const Bytes image = image_of(65536 + 100);
    const Bytes w0 = write_request(0, image);
    const Bytes finish = finish_request();
    Bytes bad_finish_body = finish_body();
    // Changed after the CRC was computed and not corrected, so the body alone is at fault while
    // request() gives it a valid header.
    bad_finish_body[3] ^= 1;
    // Used twice against a full segment of 65536 bytes: once announced as 1000, which is the wrong
    // size for segment 0, and once announced as 65536 though it inflates to 1000. Both get 0xC8.
    const Bytes small = image_of(1000);
    // The cases that wait 200 ms are those where the header does not tell where the frame ends: a
    // bad header CRC, no header at all, or an impossible length. The handset has to wait for
    // silence there, as the bytes still coming in belong to the broken frame. The others are
    // answered as soon as the frame is complete.
    return {
        {"header CRC", Before::kSetup, with_byte(w0, 17, w0[17] ^ 0x40), 'w', 0xC2, 0, 200},
        {"ETX", Before::kSetup, with_byte(w0, w0.size() - 1, 0x00), 'w', 0xC5, 0, 0},
        {"command letter", Before::kSetup, request('X', 0, {}, 0), 'w', 0xC6, 0, 0},
        {"request code", Before::kSetup, request('W', 0, {}, 0, 0xC0), 'w', 0xC6, 0, 0},
        {"stray bytes", Before::kSetup, {'h', 'e', 'l', 'l', 'o', 0x96}, 'w', 0xC4, 0, 200},
        {"body length", Before::kSetup, announcing(request('W', 0, Bytes(10), 65536), 200000), 'w',
         0xC8, 0, 200},
        {"setup body CRC", Before::kNothing, request('S', 0, flipped(setup_body(0, 1000), 16), 17),
         's', 0xC1, 0, 0},
        {"setup mode", Before::kNothing, request('S', 0, setup_body(2, 1000), 17), 's', 0xCF, 0, 0},
        {"block size", Before::kNothing, request('S', 0, setup_body(0, 1000, 4096), 17), 's', 0xCE,
         0, 0},
        {"total size 0", Before::kNothing, request('S', 0, setup_body(1, 0), 17), 's', 0xCD, 0, 0},
        {"total beyond flash", Before::kNothing, request('S', 0, setup_body(0, 56623104), 17), 's',
         0xCD, 0, 0},
        {"write before setup", Before::kNothing, w0, 'w', 0xC7, 0, 0},
        {"finish before setup", Before::kNothing, finish, 'f', 0xC7, 0, 0},
        {"body not zlib", Before::kSetup, request('W', 0, Bytes(100, 0x33), 65536), 'w', 0xC3, 0,
         0},
        {"r_body not the segment's", Before::kSetup,
         request('W', 0, compressed(small.data(), 1000), 1000), 'w', 0xC8, 0, 0},
        {"body inflates short", Before::kSetup,
         request('W', 0, compressed(small.data(), 1000), 65536), 'w', 0xC8, 0, 0},
        {"segment ahead", Before::kSetup, write_request(1, image), 'w', 0xCB, 0, 0},
        {"segment past the end", Before::kSetup, request('W', 9, Bytes(), 0), 'w', 0xCB, 0, 0},
        {"finish with segments missing", Before::kSetup, finish, 'f', 0xCD, 0, 0},
        {"finish body CRC", Before::kSetup, request('F', 0, bad_finish_body, 50), 'f', 0xC1, 0, 0},
    };
}

TEST(HandsetChecks, RefusesBrokenRequestsWithTheirCodes) {
    for (const CheckCase& cc : check_cases()) {
        SCOPED_TRACE(cc.name);
        // A new handset for each case, so no refusal or segment from an earlier case can change
        // the expected number or the count of 1.
        Sim s;
        s.to_transfer();
        if (cc.before == Before::kSetup) {
            ASSERT_EQ(s.exchange(setup_request(1, 65536 + 100)).code, 0xC0);
        }
        const auto r = s.answer(cc.frame, cc.after_ms);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->cmd, cc.letter);
        EXPECT_EQ(r->code, cc.code);
        // No segment has been accepted in any of these cases, so the expected segment is still 0.
        EXPECT_EQ(r->seg, cc.seg);
        EXPECT_TRUE(r->crc_ok && r->etx_ok);
        EXPECT_EQ(s.h.stats().frames_rejected, 1u);
        // One broken frame, one refusal: leftover bytes read as a second frame would bring another
        // answer or leave a timer running.
        EXPECT_FALSE(s.h.next_event_ms());  // exactly one answer
    }
}

TEST(HandsetChecks, ResyncsAfterABrokenHeaderAndTakesTheResend) {
    Sim s;
    s.to_transfer();
    const Bytes image = image_of(1000);
    s.exchange(setup_request(1, image.size()));
    const Bytes w0 = write_request(0, image);
    // A corrupted header with its body, then silence: one C2, and the resend goes through.
    EXPECT_TRUE(s.send(with_byte(w0, 9, 0x7F)).empty());
    // The changed byte is the third of the body length, which then announces more than 8 million
    // bytes. A handset that believed it would wait for them and swallow the resend.
    EXPECT_EQ(parse_reply(s.next())->code, 0xC2);
    EXPECT_EQ(s.exchange(w0).code, 0xC0);
    EXPECT_EQ(s.h.flash(), image);
}

TEST(HandsetChecks, StalledPartialFrameIsDroppedSilently) {
    Sim s;
    s.to_transfer();
    const Bytes setup = setup_request(0, 70000);
    // The setup frame has 19 + 17 + 1 = 37 bytes. The 25 sent hold the whole header and 8 bytes
    // less than the body and end byte need, plus 4 more missing: 12 in all.
    s.send(Bytes(setup.begin(), setup.begin() + 25));
    EXPECT_EQ(s.h.next_event_ms(), s.now + 200);
    // The header was good, so nothing is refused; the handset drops the piece and leaves the
    // resend to the sender.
    EXPECT_TRUE(s.next().empty());
    EXPECT_FALSE(s.h.next_event_ms());
    EXPECT_EQ(s.exchange(setup).code, 0xC0);
}

// ---------------------------------------------------------------------------------------------
// Injected faults.

enum class On { kSetup, kWrite0, kFinish };

// One fault text, the request it is meant for and the answer expected. A crc_ok or etx_ok of false
// means that the answer itself is damaged on purpose.
struct FaultCase {
    const char* spec;
    On on;
    std::int64_t after_ms;
    char letter;
    int code;
    int seg;
    bool crc_ok;
    bool etx_ok;
    int echo;              // setup: the mode byte answered (sent: 0)
    bool segment_written;  // write: whether the flash took it
};

TEST(HandsetFaults, OneAnswerFaults) {
    const FaultCase cases[] = {
        {"bad-crc@seg0", On::kWrite0, 0, 'w', 0xC0, 0, false, true, -1, true},
        {"bad-etx@setup", On::kSetup, 0, 's', 0xC0, 0, true, false, 0, false},
        {"code=0xC9@seg0", On::kWrite0, 0, 'w', 0xC9, 0, true, true, -1, false},
        {"code=0xCA@write", On::kWrite0, 0, 'w', 0xCA, 0, true, true, -1, false},
        {"code=0xCC@finish", On::kFinish, 0, 'f', 0xCC, 0, true, true, -1, false},
        {"seg-error=7@seg0", On::kWrite0, 0, 'w', 0xCB, 7, true, true, -1, false},
        {"wrong-mode@setup", On::kSetup, 0, 's', 0xC0, 0, true, true, 1, false},
        {"delay=1500@seg0", On::kWrite0, 1500, 'w', 0xC0, 0, true, true, -1, true},
        {"delay=30@any-frame", On::kSetup, 30, 's', 0xC0, 0, true, true, 0, false},
    };
    // Eight full segments. The number 7 in the seg-error case is therefore a segment of this
    // image.
    const Bytes image = image_of(65536 * 8);
    for (const FaultCase& fc : cases) {
        SCOPED_TRACE(fc.spec);
        std::string error;
        const auto fault = tarvex::sim::parse_fault(fc.spec, &error);
        ASSERT_TRUE(fault) << error;
        HandsetConfig c;
        c.faults = {*fault};
        Sim s(c);
        s.to_transfer();
        Bytes frame = setup_request(0, image.size());
        // For faults aimed at a later request, the setup has to pass unharmed first, which also
        // shows that the fault leaves other requests alone.
        if (fc.on != On::kSetup) {
            EXPECT_EQ(s.exchange(frame).code, 0xC0);
            frame = write_request(0, image);
        }
        if (fc.on == On::kFinish) {
            // Finish is refused while segments are missing, so all eight have to be written before
            // the fault on it can show.
            for (std::uint16_t seg = 0; seg < 8; ++seg) {
                EXPECT_EQ(s.exchange(write_request(seg, image)).code, 0xC0);
            }
            frame = finish_request();
        }
        const auto r = s.answer(frame, fc.after_ms);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->cmd, fc.letter);
        EXPECT_EQ(r->code, fc.code);
        EXPECT_EQ(r->seg, fc.seg);
        EXPECT_EQ(r->crc_ok, fc.crc_ok);
        EXPECT_EQ(r->etx_ok, fc.etx_ok);
        if (fc.echo >= 0) {
            // The setup asked for mode 0, so an echo of 1 is the injected lie.
            EXPECT_EQ(r->body.at(0), fc.echo);
        }
        if (fc.on == On::kWrite0) {
            // A damaged or late answer does not undo the write: the flash has the segment though
            // the sender may not know it. A refusal by code or segment number leaves it unwritten.
            EXPECT_EQ(s.h.transfer().written.at(0), fc.segment_written);
        }
        EXPECT_EQ(s.h.stats().faults_injected, 1u);
        // Injected refusals are counted apart from frames the handset itself found broken.
        EXPECT_EQ(s.h.stats().frames_rejected, 0u);
    }
}

TEST(HandsetFaults, CountLimitsTheFaultToTheFirstRequests) {
    HandsetConfig c;
    // The count covers the first two matching requests. The third gets the normal answer.
    c.faults = {*tarvex::sim::parse_fault("no-answer@setup*2", nullptr)};
    Sim s(c);
    s.to_transfer();
    const Bytes setup = setup_request(0, 1000);
    EXPECT_TRUE(s.send(setup).empty());
    EXPECT_TRUE(s.send(setup).empty());
    // Silence means that no answer is planned at all, as opposed to a late one.
    EXPECT_FALSE(s.h.next_event_ms());
    EXPECT_EQ(s.exchange(setup).code, 0xC0);
    // Three equal setups were sent, and the two after the first count as resends, even though the
    // first was never answered.
    EXPECT_EQ(s.h.stats().resends_seen, 2u);
}

TEST(HandsetFaults, SegErrorMakesTheHandsetExpectTheNamedSegment) {
    HandsetConfig c;
    // Unlike a made-up number in the answer alone, this moves the handset's own position: it asks
    // for 0 and then has to take 0, 1 and 2 again in order.
    c.faults = {*tarvex::sim::parse_fault("seg-error=0@seg1", nullptr)};
    Sim s(c);
    s.to_transfer();
    const Bytes image = image_of(3 * 65536);
    s.exchange(setup_request(1, image.size()));
    EXPECT_EQ(s.exchange(write_request(0, image)).code, 0xC0);
    const Reply r = s.exchange(write_request(1, image));
    EXPECT_EQ(r.code, 0xCB);
    EXPECT_EQ(r.seg, 0);
    for (std::uint16_t seg = 0; seg < 3; ++seg)
        EXPECT_EQ(s.exchange(write_request(seg, image)).code, 0xC0);
    EXPECT_EQ(s.exchange(finish_request()).code, 0xC0);
    // Segment 0 was written twice on the way, and the flash still has to equal the image.
    EXPECT_EQ(s.h.flash(), image);
}

TEST(HandsetFaults, HangUpInTheTransferComesBackInTheUpgrader) {
    HandsetConfig c;
    c.faults = {*tarvex::sim::parse_fault("hangup=500@seg1", nullptr)};
    Sim s(c);
    s.to_transfer();
    const Bytes image = image_of(2 * 65536);
    s.exchange(setup_request(1, image.size()));
    s.exchange(write_request(0, image));
    // The port goes at the moment the request is complete, so the 500 ms count from here.
    const std::int64_t at = s.now;
    EXPECT_TRUE(s.send(write_request(1, image)).empty());
    EXPECT_FALSE(s.h.port_present(at));
    // The request that triggers the hang-up is lost with the port and not written on the way out.
    EXPECT_FALSE(s.h.transfer().written[1]);
    s.next();
    EXPECT_EQ(s.now, at + 500);
    EXPECT_TRUE(s.h.port_present(s.now));
    // A hang-up during the transfer leads back to the upgrader's dialogue, not to the transfer and
    // not to normal operation, so the sender has to start again with +UPAPP.
    EXPECT_EQ(s.h.phase(), Phase::kUpgrader);
    EXPECT_EQ(s.say("AT+UPAPP\r"), "+UPAPP\r\n");
}

TEST(HandsetFaults, HangUpThatNeverComesBack) {
    HandsetConfig c;
    c.faults = {*tarvex::sim::parse_fault("hangup=never@hwver", nullptr)};
    Sim s(c);
    s.h.set_line_rate(115200);
    EXPECT_EQ(s.say("AT\r"), "OK\r\n");
    EXPECT_EQ(s.say("at+hwver\r"), "");
    EXPECT_FALSE(s.h.port_present(s.now));
    s.next();
    // Nothing is planned any more. A caller that waits for the next event has to cope with there
    // being none.
    EXPECT_FALSE(s.h.next_event_ms());
    EXPECT_FALSE(s.h.port_present(s.now + 1'000'000));
    EXPECT_EQ(s.say("AT\r"), "");
    // The three bytes of "AT" and its carriage return arrived while the port was away; they are
    // counted and thrown away.
    EXPECT_EQ(s.h.stats().bytes_dropped, 3u);
}

TEST(HandsetFaults, NeverReturningAfterTheRestart) {
    HandsetConfig c;
    c.never_return = true;
    Sim s(c);
    s.h.set_line_rate(115200);
    EXPECT_EQ(s.say("AT+MMI=\"USB_DOWNLOAD\"\r"), "OK\r\n");
    // The OK still leaves and the port still goes, as in a normal restart. What is missing is the
    // second event, the return.
    s.next();
    EXPECT_FALSE(s.h.port_present(s.now));
    EXPECT_FALSE(s.h.next_event_ms());
    EXPECT_FALSE(s.h.port_present(s.now + 3'600'000));
}

TEST(HandsetFaults, AtCommandFaults) {
    HandsetConfig c;
    // Three faults side by side, each matched by its own command, so one being used up does not
    // touch the others.
    c.faults = {*tarvex::sim::parse_fault("no-answer@upapp*all", nullptr),
                *tarvex::sim::parse_fault("delay=600@hwver", nullptr),
                *tarvex::sim::parse_fault("error@ggmr", nullptr)};
    Sim s(c);
    s.h.set_line_rate(115200);
    EXPECT_EQ(s.say("at+hwver\r"), "");
    EXPECT_EQ(text(s.next()), "+HWVER: SDAA0000000 V1.0.0\r\nOK\r\n");
    EXPECT_EQ(s.now, 600);
    EXPECT_EQ(s.say("at+ggmr\r"), "ERROR\r\n");
    // Without a count a fault strikes once, so the repeated command gets its normal answer.
    EXPECT_EQ(s.say("at+ggmr\r"), "KOVA_v1.0.0 Jan 10 2020 10:00:00\r\nOK\r\n");
    s.to_upgrader();
    for (int i = 0; i < 5; ++i) EXPECT_EQ(s.say("AT+UPAPP\r"), "");
    // A +UPAPP that was never answered does not count as done, so the upgrade command is refused
    // as if it had not been sent.
    EXPECT_EQ(s.say("AT+UPGRADE\r"), "ERROR\r\n");
}

TEST(HandsetFaults, HangUpLosesWhatHadNotLeft) {
    HandsetConfig c;
    c.faults = {*tarvex::sim::parse_fault("delay=1000@sysver", nullptr),
                *tarvex::sim::parse_fault("hangup@nv-check", nullptr)};
    Sim s(c);
    s.h.set_line_rate(115200);
    EXPECT_EQ(s.say("AT+SYSVer\r"), "");
    // The first answer is due at 1000, and the hang-up at 10 comes well before it.
    s.now += 10;
    EXPECT_EQ(s.say("AT+MMI=\"NV_VER_CHECK\"\r"), "");
    EXPECT_FALSE(s.h.port_present(s.now));
    // A hang-up without a time stays away as long as a restart does.
    EXPECT_EQ(s.h.next_event_ms(),
              10 + 2000);  // back after the restart delay, the late answer lost
    s.next();
    // 5000 ms later the late answer would long be due; it must not turn up on the new connection.
    EXPECT_TRUE(s.h.take_output(s.now + 5000).empty());
    // Hung up out of the normal dialogue, the handset returns to it and not to the upgrader.
    EXPECT_EQ(s.h.phase(), Phase::kNormal);
}

// ---------------------------------------------------------------------------------------------
// Time on the wire.

TEST(HandsetTiming, PacedBytesTakeTheirWireTime) {
    HandsetConfig c;
    c.pace_wire = true;
    c.segment_delay_ms = 40;
    Sim s(c);
    s.h.set_line_rate(460800);
    // 10 bytes in, 4 out, 10 bits each: 304 us.
    EXPECT_EQ(s.say("AT+CEXT=1\r"), "");
    // The answer is due after a fraction of a millisecond, and the millisecond clock rounds that
    // up to 1, never down to 0.
    EXPECT_EQ(s.h.next_event_ms(), 1);
    EXPECT_EQ(text(s.next()), "OK\r\n");

    s.to_transfer();
    const Bytes image = image_of(65536);
    s.send(setup_request(1, image.size()));
    EXPECT_EQ(parse_reply(s.next())->code, 0xC0);
    // Far beyond the setup traffic, so no byte of it is still on the wire to delay the segment.
    s.now = 100000;
    const Bytes w0 = write_request(0, image);
    EXPECT_TRUE(s.send(w0).empty());
    // The frame in, the handset's 40 ms for the segment, 20 bytes out.
    const std::int64_t wire_us =
        (static_cast<std::int64_t>(w0.size()) + 20) * 10 * 1'000'000 / 460800;
    // Adding 999 before the division rounds up to whole milliseconds. The one millisecond of
    // tolerance below allows for rounding the incoming and outgoing parts separately.
    const std::int64_t expected = 100000 + 40 + (wire_us + 999) / 1000;
    EXPECT_NEAR(static_cast<double>(*s.h.next_event_ms()), static_cast<double>(expected), 1.0);
    EXPECT_TRUE(s.h.take_output(expected - 2).empty());
    EXPECT_EQ(parse_reply(s.next())->code, 0xC0);
    // 46080 bytes of 10 bits are 460800 bits, one second exactly. Rounding each byte to 22 us and
    // adding up would give 1013760.
    EXPECT_EQ(Handset::wire_time_us(46080, 460800), 1'000'000);
}

// On a microsecond clock the answer is due exactly when its last byte has left: the request's
// wire time from its arrival, then the answer's. A byte's time is rounded up (21.7 us -> 22), so
// pacing is never faster than the line.
TEST(HandsetTiming, MicrosecondClockPacesWithoutRounding) {
    EXPECT_EQ(Handset::wire_time_us(1, 460800), 22);
    // Three bytes take 65.1 us, and the sum is rounded up once to 66.
    EXPECT_EQ(Handset::wire_time_us(3, 460800), 66);
    HandsetConfig c;
    c.pace_wire = true;
    Sim s(c);
    s.to_transfer();
    const Bytes image = image_of(65536);
    s.send(setup_request(1, image.size()));
    ASSERT_EQ(parse_reply(s.next())->code, 0xC0);

    // Not a whole millisecond, so any rounding to milliseconds on the way would miss the due time.
    const std::int64_t t0 = 100'000'017;
    const Bytes w0 = write_request(0, image);
    // In two pieces, as a pty hands them over; the second comes in while the first is still on
    // the wire and queues behind it.
    const std::size_t half = w0.size() / 2;
    s.h.receive_us(w0.data(), half, t0);
    s.h.receive_us(w0.data() + half, w0.size() - half, t0 + 50);
    // Three separate calls, because each piece is rounded up on its own and one call for the total
    // could come out smaller. The second piece's arrival 50 us later adds nothing, as the line is
    // still busy with the first.
    const std::int64_t due = t0 + Handset::wire_time_us(half, 460800) +
                             Handset::wire_time_us(w0.size() - half, 460800) +
                             Handset::wire_time_us(20, 460800);
    EXPECT_EQ(s.h.next_event_us(), due);
    // A microsecond early, the answer's last byte is still on the wire.
    Bytes answer = s.h.take_output_us(due - 1);
    // The answer has 20 bytes and they leave one by one, so all but the last are out.
    EXPECT_EQ(answer.size(), 19u);
    // Lets a caller tell an answer still leaving from one that is complete.
    EXPECT_TRUE(s.h.output_pending());
    const Bytes last = s.h.take_output_us(due);
    answer.insert(answer.end(), last.begin(), last.end());
    const auto r = parse_reply(answer);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cmd, 'w');
    EXPECT_EQ(r->code, 0xC0);
    EXPECT_FALSE(s.h.output_pending());
}

TEST(HandsetTiming, DelayedAnswerHoldsBackTheNextOne) {
    HandsetConfig c;
    // Strikes the plain AT and not AT+CEXT=1, which has no delay of its own.
    c.faults = {*tarvex::sim::parse_fault("delay=100@at", nullptr)};
    Sim s(c);
    s.h.set_line_rate(115200);
    EXPECT_EQ(s.say("AT\rAT+CEXT=1\r"), "");
    // Answers leave in the order of their commands. The second waits behind the first, and both
    // come out at 100 ms.
    EXPECT_EQ(text(s.next()), "OK\r\nOK\r\n");
    EXPECT_EQ(s.now, 100);
}

// ---------------------------------------------------------------------------------------------
// Fault texts of the command line.

TEST(FaultSpec, ParsesAndDescribesBack) {
    // Each text is in the form that describe_fault writes: hexadecimal codes, no count when it is
    // 1, and no time for a plain hangup. Another spelling of the same fault would parse but not
    // come back the same.
    const char* good[] = {"no-answer@upapp*all", "code=0xC9@seg3",    "seg-error=7@seg9",
                          "bad-crc@finish*6",    "delay=600@hwver",   "hangup=never@seg5",
                          "hangup@download",     "wrong-mode@setup",  "bad-etx@any-frame*2",
                          "error@upgrade",       "no-answer@write*3", "hangup=250@any-at"};
    for (const char* spec : good) {
        std::string error;
        const auto f = tarvex::sim::parse_fault(spec, &error);
        ASSERT_TRUE(f) << spec << ": " << error;
        EXPECT_EQ(tarvex::sim::describe_fault(*f), spec);
    }
    const auto f = tarvex::sim::parse_fault("seg-error=7@seg9", nullptr);
    // The "seg9" target turns into a write request with segment 9, the missing count into 1, and
    // the 7 into the value.
    EXPECT_EQ(*f, (Fault{FaultKind::kSegError, Request::kWrite, 9, 1, 7}));
}

TEST(FaultSpec, RefusesWhatCannotWork) {
    // A spec and a piece of the message it has to bring, so a spec refused for some other reason
    // fails too. The value 300 does not fit the one byte of a code, and 0xC0 is the code of
    // success, which would be no fault.
    const std::pair<const char*, const char*> bad[] = {
        {"no-answer", "expected KIND"},       {"boom@setup", "unknown fault"},
        {"code@seg1", "needs =VALUE"},        {"code=0xC0@seg1", "other than 0xC0"},
        {"code=300@seg1", "other than 0xC0"}, {"bad-crc@hwver", "frames only"},
        {"error@setup", "AT commands only"},  {"wrong-mode@seg1", "setup only"},
        {"delay=x@at", "bad value"},          {"no-answer@seg", "unknown target"},
        {"no-answer@at*0", "bad count"},      {"hangup=-5@at", "hangup time"},
    };
    for (const auto& [spec, why] : bad) {
        std::string error;
        EXPECT_FALSE(tarvex::sim::parse_fault(spec, &error)) << spec;
        EXPECT_NE(error.find(why), std::string::npos) << spec << ": " << error;
    }
}

TEST(FaultSpec, ConfigCheckNamesTheProblem) {
    HandsetConfig c;
    // No value means no problem found, so the defaults have to pass as they are.
    EXPECT_FALSE(tarvex::sim::check_config(c));
    // A line end inside the text would split the answer in two for whoever reads it line by line.
    c.hwver = "SDAA\r\n";
    // With no problem reported, the empty fallback makes the search fail and not the access.
    EXPECT_NE(tarvex::sim::check_config(c).value_or("").find("line end"), std::string::npos);
    c = HandsetConfig{};
    c.accepted_rates.clear();
    EXPECT_TRUE(tarvex::sim::check_config(c));
    c = HandsetConfig{};
    // Built directly and so never seen by parse_fault, which would refuse it. The configuration
    // check has to catch a setup fault on an AT command by itself.
    c.faults = {Fault{FaultKind::kWrongMode, Request::kHwver, -1, 1, 0}};
    EXPECT_TRUE(tarvex::sim::check_config(c));
}

}  // namespace
