// The segment transfer against a hand-written handset: the requests on the wire, the responses'
// effects, every resend and the one ending of each run.
#include <gtest/gtest.h>

#include <cstdio>

#include "core/messages.h"
#include "tests/engine/transfer_fakes.h"

namespace tarvex::testing {
namespace {

// These tests drive one segment transfer through a rig that holds a recorded port, timers, log and
// dialog, plus a scripted handset whose answers are handed back through on_frame(). A normal run
// sends S, one W per 65536-byte segment counted from 0, then F, each sent after the answer to the
// one before. Some tests let run() play the whole exchange; others call make().start() and feed
// the answers one by one to look at the state in between. Handset scripts and config changes are
// set before the transfer starts. After its end a transfer is Done and ignores further calls.
TEST(SegmentTransfer, SetupRequestForAMillionByteStackAreaIsExact) {
    TransferRig rig(Bytes(1000000, 0xFF), 0);
    rig.make().start();
    ASSERT_EQ(rig.port.frames.size(), 1u);
    // The numbers are little-endian: 00 00 01 00 is the segment size 65536, and 40 42 0F 00 is
    // 0x0F4240, the 1000000 bytes of the image.
    Bytes body{0x00, 0x00, 0x00, 0x01, 0x00, 0x40, 0x42, 0x0F, 0x00, 0x00, 0x00, 0x00, 0x00};
    // The checksum is appended to the 13 bytes it covers, which makes the 17 bytes that the header
    // states in both of its length fields.
    put32(body, zcrc(body.data(), 13));
    Bytes frame{0x96, 0x96, 0x82, 'S', 0xB0, 0, 0, 17, 0, 0, 0, 17, 0, 0, 0};
    // The header checksum starts at the 0x82 and leaves out the two leading 0x96 bytes: 13 bytes,
    // index 2 to 14.
    put32(frame, zcrc(&frame[2], 13));
    frame.insert(frame.end(), body.begin(), body.end());
    frame.push_back(0x83);
    EXPECT_EQ(rig.port.frames[0], frame);
    EXPECT_EQ(rig.timers.ops,
              (std::vector<std::string>{"set " + std::to_string(IDT_SETUP_RESPONSE) + " 30000"}));
    // 15 full segments hold 983040 bytes; the remaining 16960 need a sixteenth.
    EXPECT_EQ(rig.transfer->segment_count(), 16);
}

// One image size with the number of W requests it must give and the length that the last of them
// must carry.
struct SizeCase {
    std::size_t size;
    int segments;
    std::uint32_t last_r_body;
};

TEST(SegmentTransfer, WholeRunRebuildsTheImageForEachSegmentBoundary) {
    // The sizes sit on both sides of a boundary: an exact multiple must not add an empty fourth
    // segment, one byte more must add a segment of length 1. An empty image gives no W at all, so
    // the wire shows "S F" and the run still completes.
    for (const SizeCase c : {SizeCase{3 * 65536, 3, 65536}, SizeCase{3 * 65536 + 1, 4, 1},
                             SizeCase{100, 1, 100}, SizeCase{0, 0, 0}}) {
        SCOPED_TRACE(c.size);
        TransferRig rig(pattern_image(c.size));
        rig.run();
        ASSERT_EQ(rig.ends.size(), 1u);
        EXPECT_TRUE(rig.ends[0].completed());
        EXPECT_EQ(rig.ends[0].message, 0);
        EXPECT_EQ(rig.handset.flash, rig.image);
        EXPECT_EQ(rig.handset.total_seen, c.size);

        std::string expected = "S";
        for (int i = 0; i < c.segments; ++i) expected += " W" + std::to_string(i);
        EXPECT_EQ(tokens(rig.port.frames), expected + " F");
        for (int i = 0; i < c.segments; ++i) {
            // Frame 0 is the setup, so segment i is frame i + 1.
            const Request w = decode_by_hand(rig.port.frames[static_cast<std::size_t>(i) + 1]);
            // Only the last segment may be short; for 196609 bytes the lengths are 65536 three
            // times, then 1.
            EXPECT_EQ(w.r_body, i + 1 == c.segments ? c.last_r_body : 65536u);
        }

        std::vector<RecordingDialog::Message> posted{
            {WM_USER_PROG_SETUP, std::uintptr_t(c.segments), UPGRADE_PART}};
        // Progress counts finished segments from 1, while the W requests count from 0, so the
        // answer to W0 posts 1.
        for (int i = 1; i <= c.segments; ++i) posted.push_back({WM_USER_PROG_PROC, 0, i});
        posted.push_back({WM_USER_END, 0, 149});
        EXPECT_EQ(rig.dialog.told, posted);
        EXPECT_EQ(rig.port.rx_mode, 0);
        EXPECT_TRUE(rig.timers.armed.empty());
        // Each response timer has to be killed before the next request arms its own; an overlap
        // would leave a stale timer able to trigger a resend.
        EXPECT_EQ(rig.timers.most_armed_at_once, 1u);
        EXPECT_EQ(rig.timer_expiries, 0);
    }
}

// The log of a one-segment run, line by line with kinds and colours.
TEST(SegmentTransfer, LogOfACleanRun) {
    TransferRig rig(pattern_image(10));
    rig.run();
    // Rebuilds the log line from the raw bytes instead of the transfer's own formatter. The
    // argument from is the index of the byte before the command: 2 in a sent frame, 1 in an
    // answer, which arrives with one leading byte fewer. The segment number is two bytes, low byte
    // first.
    auto header_line = [](const Bytes& f, std::size_t from) {
        char text[128];
        std::snprintf(text, sizeof text, "cmd['%c'/'%x],Seg=%d,Body=%d,R_Body=%d,crc[0x%X]\n",
                      f[from + 1], f[from + 2], f[from + 3] | f[from + 4] << 8,
                      int(le32(&f[from + 5])), int(le32(&f[from + 9])), le32(&f[from + 13]));
        return std::string(text);
    };
    const auto& w = rig.port.frames;
    ASSERT_EQ(w.size(), 3u);
    // The answers as the handset sent them, replayed to get their header lines.
    HandDecodingHandset replay;
    // The three answers are made in declaration order, so the replaying handset meets setup, write
    // and finish in the same sequence as the first one did.
    const Bytes rs = *replay.answer(w[0]), rw = *replay.answer(w[1]), rf = *replay.answer(w[2]);
    // The order is part of the check. A request is logged before its timer is set, and an answer's
    // header before the timer is killed; for the finish, "Finish response received" also comes
    // before the kill.
    const std::vector<RecordedLine> expected{
        {header_line(w[0], 2), colour::kTx, LOG_KIND_TX},
        {"IDT_SETUP_RESPONSE timer set\n", colour::kTimer, LOG_KIND_INFO},
        {header_line(rs, 1), colour::kRx, LOG_KIND_RX},
        {"IDT_SETUP_RESPONSE timer kill\n", colour::kTimer, LOG_KIND_INFO},
        {"WM_USER_PROG_SETUP 3 UPGRADE_PART occur[1]\n", colour::kBlack, LOG_KIND_INFO},
        {"Setup complete(between MS and Downloader)\n", colour::kBlack, LOG_KIND_INFO},
        {"Binary file read complete\n", colour::kBlack, LOG_KIND_INFO},
        {header_line(w[1], 2), colour::kTx, LOG_KIND_TX},
        {"IDT_WRITE_RESPONSE timer set\n", colour::kTimer, LOG_KIND_INFO},
        {header_line(rw, 1), colour::kRx, LOG_KIND_RX},
        {"IDT_WRITE_RESPONSE timer kill\n", colour::kTimer, LOG_KIND_INFO},
        {"OK - WM_USER_PROG_PROC UPGRADE_PART occur[1]\n", colour::kBlack, LOG_KIND_INFO},
        {header_line(w[2], 2), colour::kTx, LOG_KIND_TX},
        {"IDT_FINISH_RESPONSE timer set\n", colour::kTimer, LOG_KIND_INFO},
        {header_line(rf, 1), colour::kRx, LOG_KIND_RX},
        {"Finish response received\n", colour::kBlack, LOG_KIND_INFO},
        {"IDT_FINISH_RESPONSE timer kill\n", colour::kTimer, LOG_KIND_INFO},
        {"WM_USER_END IDS_UPGRADE_COMPLETE_2 occur\n", colour::kBlack, LOG_KIND_INFO},
        {"FINISH!!!\n", colour::kBlack, LOG_KIND_INFO},
    };
    const auto lines = rig.log.lines();
    // Stops here on a different count, since the loop indexes both lists with the same i.
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].text, expected[i].text) << i;
        EXPECT_EQ(lines[i].colour, expected[i].colour) << i;
        EXPECT_EQ(lines[i].kind, expected[i].kind) << i;
    }
}

// Faults of the handset, each by the number of the request it hits (1 is the setup).
struct FaultCase {
    const char* name;
    // The second value of a Scripted depends on its reply: the response code for kCode, the
    // segment number for kSegError and kSegNumber. Requests with no entry get a normal answer.
    std::map<int, Scripted> script;
    std::string writes;  // the requests on the wire
    bool completed;
    // The message of the end: 0 for a completed run, 146 for a failed one.
    int reason;
    // Tells the two ways to a resend apart: a silent handset costs an expiry, while a damaged or
    // refusing answer is resent without waiting.
    int timer_expiries;
    std::string logged;  // one line the run must have logged, if any
};

// The image has three segments, so without faults request 1 is S, 2 to 4 are W0 to W2 and 5 is F.
// A resend takes a number of its own and shifts those after it: with request 3 unanswered, W1 goes
// out again as request 4.
TEST(SegmentTransfer, HandsetFaultsEndInTheirOutcome) {
    const Scripted silence{Reply::kSilence, 0}, bad_crc{Reply::kBadCrc, 0};
    // A request may be resent five times. Five bad answers to W0 therefore still complete on the
    // sixth W0, while a sixth bad answer ends the run with 146. Jumps to the same segment use up
    // the same allowance, but the sixth one sends nothing and the run ends at the timer's expiry.
    // A jump past the last segment is likewise left to the timer, which resends W0. A wrong mode
    // echo ends the run at once, without a resend.
    const std::vector<FaultCase> cases{
        {"silence once", {{3, silence}}, "S W0 W1 W1 W2 F", true, 0, 1, ""},
        {"silence for ever",
         {{1, silence}, {2, silence}, {3, silence}, {4, silence}, {5, silence}, {6, silence}},
         "S S S S S S",
         false,
         146,
         6,
         "reTransmission count Full = [5], segment:0"},
        {"bad crc six times",
         {{2, bad_crc}, {3, bad_crc}, {4, bad_crc}, {5, bad_crc}, {6, bad_crc}, {7, bad_crc}},
         "S W0 W0 W0 W0 W0 W0",
         false,
         146,
         0,
         "reTransmission count Full = [5], segment:0"},
        {"bad crc five times then fine",
         {{2, bad_crc}, {3, bad_crc}, {4, bad_crc}, {5, bad_crc}, {6, bad_crc}},
         "S W0 W0 W0 W0 W0 W0 W1 W2 F",
         true,
         0,
         0,
         ""},
        {"bad etx", {{4, {Reply::kBadEtx, 0}}}, "S W0 W1 W2 W2 F", true, 0, 0, ""},
        {"parse error",
         {{2, {Reply::kCode, 0xC1}}},
         "S W0 W0 W1 W2 F",
         true,
         0,
         0,
         "Reason = received data parsing error !!!\r\n"},
        {"uncompress error",
         {{2, {Reply::kCode, 0xC3}}},
         "S W0 W0 W1 W2 F",
         true,
         0,
         0,
         "Reason = scp_uncompress error !!!\r\n"},
        {"flash erase error",
         {{3, {Reply::kCode, 0xC9}}},
         "S W0 W1 W1 W2 F",
         true,
         0,
         0,
         "Reason = RC_FLASH_ERASE_ERROR received !!!\r\n"},
        {"flash write error",
         {{3, {Reply::kCode, 0xCA}}},
         "S W0 W1 W1 W2 F",
         true,
         0,
         0,
         "Reason = RC_FLASH_WRITE_ERROR received !!!\r\n"},
        {"size error",
         {{2, {Reply::kCode, 0xC8}}},
         "S W0 W0 W1 W2 F",
         true,
         0,
         0,
         "Reason = RC_SIZE_ERROR received !!!\r\n"},
        {"total size error on setup",
         {{1, {Reply::kCode, 0xCD}}},
         "S S W0 W1 W2 F",
         true,
         0,
         0,
         "Reason = RC_TOTAL_SIZE_ERROR received !!!\r\n"},
        {"block size error",
         {{1, {Reply::kCode, 0xCE}}},
         "S S W0 W1 W2 F",
         true,
         0,
         0,
         "Reason = RC_BLOCK_SIZE_ERROR received !!!\r\n"},
        {"setup mode error",
         {{1, {Reply::kCode, 0xCF}}},
         "S S W0 W1 W2 F",
         true,
         0,
         0,
         "Reason = RC_SETUP_MODE_ERROR received !!!\r\n"},
        {"unknown code",
         {{2, {Reply::kCode, 0xCC}}},
         "S W0 W0 W1 W2 F",
         true,
         0,
         0,
         "Reason = 이상한 에러, 확인요망 !!!\r\n"},
        {"finish refused", {{5, {Reply::kCode, 0xC1}}}, "S W0 W1 W2 F F", true, 0, 0, ""},
        {"wrong mode echo",
         {{1, {Reply::kWrongMode, 0}}},
         "S",
         false,
         146,
         0,
         "setup response에서 잘못된 mode 값이 왔다!!"},
        {"segment jump back to 1",
         {{4, {Reply::kSegError, 1}}},
         "S W0 W1 W2 W1 W2 F",
         true,
         0,
         0,
         "Reason = RC_SEG_ERROR received !!!\r\n"},
        {"segment jump answering the setup",
         {{1, {Reply::kSegError, 0}}},
         "S W0 W1 W2 F",
         true,
         0,
         0,
         ""},
        {"segment jump past the end",
         {{2, {Reply::kSegError, 20}}},
         "S W0 W0 W1 W2 F",
         true,
         0,
         1,
         "FAIL - cause OVERFLOW segment number\n"},
        {"segment jump for ever",
         {{2, {Reply::kSegError, 0}},
          {3, {Reply::kSegError, 0}},
          {4, {Reply::kSegError, 0}},
          {5, {Reply::kSegError, 0}},
          {6, {Reply::kSegError, 0}},
          {7, {Reply::kSegError, 0}}},
         "S W0 W0 W0 W0 W0 W0",
         false,
         146,
         1,
         "reTransmission count Full = [5], segment:0"},
        {"w naming another segment",
         {{2, {Reply::kSegNumber, 99}}},
         "S W0 W1 W2 F",
         true,
         0,
         0,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRig rig(pattern_image(3 * 65536));
        rig.handset.script = c.script;
        rig.run();
        ASSERT_EQ(rig.ends.size(), 1u);
        EXPECT_EQ(rig.ends[0].completed(), c.completed);
        EXPECT_EQ(rig.ends[0].message, c.reason);
        EXPECT_EQ(tokens(rig.port.frames), c.writes);
        EXPECT_EQ(rig.timer_expiries, c.timer_expiries);
        if (!c.logged.empty()) {
            EXPECT_TRUE(rig.logged(c.logged)) << c.logged;
        }
        // The failing cases stop before W1 is ever sent, so they have no whole image to compare.
        if (c.completed) {
            EXPECT_EQ(rig.handset.flash, rig.image);
        }
        EXPECT_TRUE(rig.timers.armed.empty());
        EXPECT_EQ(rig.timers.most_armed_at_once, 1u);
        // Failed runs must reach Done as well, not just completed ones.
        EXPECT_EQ(rig.transfer->step(), SegmentTransfer::Step::Done);
    }
}

// Steps through the exchange by hand, because the resend count and the current segment have to be
// read between the bad answer and the next good one.
TEST(SegmentTransfer, ResendsAreByteForByteAndBadCrcIsResentAtOnce) {
    TransferRig rig(pattern_image(65536 + 5));
    rig.handset.script = {{2, {Reply::kBadCrc, 0}}};
    rig.make().start();
    // The answer to the setup makes the transfer send W0, which is request 2 and so the one the
    // script spoils.
    rig.transfer->on_frame(*rig.handset.answer(rig.port.frames[0]));
    ASSERT_EQ(rig.port.frames.size(), 2u);
    rig.transfer->on_frame(*rig.handset.answer(rig.port.frames[1]));
    ASSERT_EQ(rig.port.frames.size(), 3u);
    EXPECT_EQ(rig.port.frames[2], rig.port.frames[1]);
    // A resend leaves the current segment where it is; only the count moves.
    EXPECT_EQ(rig.transfer->current_segment(), 0);
    EXPECT_EQ(rig.transfer->resend_count(), 1);
    EXPECT_FALSE(rig.logged("Reason = received header crc error !!!\r\n"));
    // The resend re-arms the write timer with the full period.
    EXPECT_EQ(rig.timers.ops.back(), "set " + std::to_string(IDT_WRITE_RESPONSE) + " 10000");
}

TEST(SegmentTransfer, SegErrorNamingSevenSendsSevenAgain) {
    TransferRig rig(pattern_image(10 * 65536));
    // Segment n is request n + 2 while nothing is resent. The jump goes back two segments, so 7, 8
    // and 9 are all sent again, not just 7, and the image must still come out right after the
    // rewrite.
    rig.handset.script = {{11, {Reply::kSegError, 7}}};  // the answer to segment 9
    rig.run();
    EXPECT_EQ(tokens(rig.port.frames), "S W0 W1 W2 W3 W4 W5 W6 W7 W8 W9 W7 W8 W9 F");
    ASSERT_EQ(rig.ends.size(), 1u);
    EXPECT_TRUE(rig.ends[0].completed());
    EXPECT_EQ(rig.handset.flash, rig.image);
}

TEST(SegmentTransfer, FramesAndTimersAfterTheEndAreIgnored) {
    TransferRig rig(pattern_image(100));
    rig.run();
    ASSERT_EQ(rig.ends.size(), 1u);
    const auto writes = rig.port.frames.size();
    const auto lines = rig.log.lines().size();
    Bytes f(128, 0);
    // Builds a well-formed 'w' answer, so that it is the finished state and not a damaged frame
    // that makes the transfer ignore it.
    ASSERT_NE(encode_frame(f, 'w', RC_OK, 0, 0, {}), 0u);
    // A frame without a body takes 20 bytes: two leading bytes, 13 of header, four of checksum and
    // the closing byte. The first is dropped because on_frame() receives answers without it.
    rig.transfer->on_frame(Bytes(f.begin() + 1, f.begin() + 20));
    rig.transfer->on_timer(IDT_WRITE_RESPONSE);
    // A second start() must not begin a new run on a finished transfer.
    rig.transfer->start();
    EXPECT_EQ(rig.port.frames.size(), writes);
    EXPECT_EQ(rig.log.lines().size(), lines);
    EXPECT_EQ(rig.ends.size(), 1u);
}

TEST(SegmentTransfer, TheEndCallbackMayDestroyTheTransfer) {
    TransferRig rig(pattern_image(100));
    rig.make();
    // Replaces the rig's transfer with one whose end callback deletes it. The callback runs inside
    // on_frame(), so the transfer must not touch its own members once it has called it.
    rig.transfer = std::make_unique<SegmentTransfer>(rig.port, rig.timers, rig.log, rig.dialog,
                                                     rig.config, [&rig](TransferEnd e) {
                                                         rig.ends.push_back(e);
                                                         rig.transfer.reset();
                                                     });
    rig.transfer->start();
    std::size_t seen = 0;
    // The pointer is tested first on each round, as the previous on_frame() may have reset it.
    while (rig.transfer && seen < rig.port.frames.size()) {
        rig.transfer->on_frame(*rig.handset.answer(rig.port.frames[seen++]));
    }
    EXPECT_FALSE(rig.transfer);
    ASSERT_EQ(rig.ends.size(), 1u);
    EXPECT_TRUE(rig.ends[0].completed());
}

// The period grows as the line slows, but not in plain proportion: a quarter of 460800 gets four
// times 10000, while 9600, 48 times slower, gets 540000 and not 480000. Rates above 460800 do not
// go below 10000, and a rate of 0 must still give a positive period.
TEST(SegmentTransfer, WriteResponsePeriodFollowsTheLineRate) {
    EXPECT_EQ(SegmentTransfer::write_response_period(460800), 10000);
    EXPECT_EQ(SegmentTransfer::write_response_period(115200), 40000);
    EXPECT_EQ(SegmentTransfer::write_response_period(9600), 540000);
    EXPECT_EQ(SegmentTransfer::write_response_period(1000000), 10000);
    EXPECT_GT(SegmentTransfer::write_response_period(0), 0);

    TransferRig rig(pattern_image(100));
    rig.config.line_rate = 115200;
    rig.make().start();
    rig.transfer->on_frame(*rig.handset.answer(rig.port.frames[0]));
    // Comparing the whole map also proves that the setup timer is gone once the write timer runs.
    EXPECT_EQ(rig.timers.armed, (std::map<int, int>{{IDT_WRITE_RESPONSE, 40000}}));
}

// The finish records: the handset's own record and the package's stack text, ordered by the
// echoed mode; the handset's date is zero where it cannot be trusted.
TEST(SegmentTransfer, FinishRecordsFollowTheEchoedMode) {
    struct Case {
        int mode;
        bool bsp_valid;
        std::string text_b;
        bool handset_date_kept;
    };
    // In mode 1 the handset's date is kept only if its BSP is valid. In mode 0 the text decides:
    // the flag is set opposite to the expected result in both rows, so a transfer that looked at
    // it would fail.
    for (const Case& c : {Case{1, true, "KRX_TET", true}, Case{1, false, "KRX_TET", false},
                          Case{0, false, "KRX_TET", true}, Case{0, true, "TET_ONLY", false}}) {
        // Gives each row its own number in a failure message: 11, 10, 0 and 1.
        SCOPED_TRACE(c.mode * 10 + c.bsp_valid);
        TransferRig rig(pattern_image(100), c.mode);
        rig.config.handset_bsp_valid = c.bsp_valid;
        rig.handset.text_b = c.text_b;
        rig.run();
        const Bytes& b = rig.handset.finish_body;
        // Two records of 16 text bytes and 7 date bytes make 46; the checksum over them adds the
        // last four.
        ASSERT_EQ(b.size(), 50u);
        EXPECT_EQ(le32(&b[46]), zcrc(b.data(), 46));

        Bytes stack(16, 0);
        // The text fills all 16 bytes, so the record has no room for a terminating zero.
        std::memcpy(stack.data(), "QZ_SOC_TYPE_QVL_", 16);
        // The year is two bytes, low byte first: 0x07E0 is 2016, so this reads 2016-03-15
        // 10:11:12.
        const Bytes now{0xE0, 0x07, 3, 15, 10, 11, 12};
        Bytes handset_text(16, 0);
        Bytes handset_date(7, 0);
        if (c.mode == 1) {
            std::memcpy(handset_text.data(), "SDAA0000000 V1.0", 16);
            if (c.handset_date_kept) handset_date = {0xE4, 0x07, 1, 10, 9, 8, 7};
        } else {
            // A shorter text keeps its zero padding: "KRX_TET" fills 7 of the 16 bytes.
            std::memcpy(handset_text.data(), c.text_b.data(), c.text_b.size());
            if (c.handset_date_kept) handset_date = {0xE5, 0x07, 2, 11, 1, 2, 3};
        }
        Bytes expected;
        const auto add = [&](const Bytes& x) {
            expected.insert(expected.end(), x.begin(), x.end());
        };
        // Mode 1 puts the handset's record first, mode 0 the package's; within a record the text
        // precedes the date.
        if (c.mode == 1) {
            add(handset_text);
            add(handset_date);
            add(stack);
            add(now);
        } else {
            add(stack);
            add(now);
            add(handset_text);
            add(handset_date);
        }
        EXPECT_EQ(Bytes(b.begin(), b.begin() + 46), expected);
    }
}

// The segment is padded to four digits, 12 giving 0012. The raw name has a second underscore
// before the date, which makes up for "raw" being one letter shorter than "comp", so both names
// have the same length.
TEST(SegmentTransfer, DumpNamesCarrySegmentAndLocalTime) {
    const platform::LocalTime t{2016, 3, 15, 10, 11, 12, 0};
    EXPECT_EQ(SegmentTransfer::dump_name(".", 12, false, t),
              "./0012_comp_ReceivedData_20160315-101112");
    EXPECT_EQ(SegmentTransfer::dump_name(".", 12, true, t),
              "./0012_raw_ReceivedData__20160315-101112");
}

}  // namespace
}  // namespace tarvex::testing
