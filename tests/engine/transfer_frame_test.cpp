// The upgrader's frames: encoder and decoder side by side, checked against bytes written out by
// hand and against every way a response can be broken.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine/frame.h"

namespace tarvex {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Expected checksums come straight from zlib's crc32, not from the engine's own code, so a wrong
// polynomial, start value or range in the encoder shows up as a mismatch instead of cancelling
// out.
std::uint32_t zcrc(const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
}
// Low byte first whatever the host's byte order, because the value is shifted, not copied from
// memory: 17 is appended as 11 00 00 00 in hex.
void append32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

TEST(FrameEncoding, SetupRequestForAMillionByteStackAreaMatchesTheWireBytes) {
    // 1000000 is 0x0F4240, so the size shows up as 40 42 0F followed by five zero bytes, filling
    // offsets 5 to 12. The checksum covers those first 13 bytes and brings the body to 17.
    const auto body = encode_setup_body(0, 1000000);
    Bytes expected_body{0x00, 0x00, 0x00, 0x01, 0x00, 0x40, 0x42,
                        0x0F, 0x00, 0x00, 0x00, 0x00, 0x00};
    append32(expected_body, zcrc(expected_body.data(), 13));
    EXPECT_EQ(Bytes(body.begin(), body.end()), expected_body);

    Bytes frame(64);
    // 37 is 19 bytes ahead of the body, 17 of body and the closing 0x83. The buffer is larger on
    // purpose: the returned length, not the buffer's size, says where the frame ends, and the
    // resize cuts off the rest.
    ASSERT_EQ(encode_frame(frame, 'S', PACKET_CMD_REQ, 0, 17, body), 37u);
    frame.resize(37);
    Bytes expected{0x96, 0x96, 0x82, 'S', 0xB0, 0x00, 0x00, 17, 0, 0, 0, 17, 0, 0, 0};
    // The header checksum starts at the 0x82, leaving out both 0x96 bytes. Its 13 bytes are the
    // 0x82, command, code, two of segment and two lengths of four.
    append32(expected, zcrc(expected.data() + 2, 13));
    expected.insert(expected.end(), expected_body.begin(), expected_body.end());
    expected.push_back(0x83);
    EXPECT_EQ(frame, expected);
}

TEST(FrameEncoding, BodyAlreadyInPlaceIsKeptAndTooSmallBufferGivesZero) {
    Bytes frame(40, 0);
    // Offset 19 is where the body belongs in a finished frame, so the span passed below points
    // into the output buffer itself. The encoder has to put the header and the ETX around those
    // bytes without disturbing them.
    for (int i = 0; i < 5; ++i) frame[19 + i] = static_cast<std::uint8_t>(0x10 + i);
    // Segment 0x1234 has two different bytes, so swapping them would be noticed, and 70000 does
    // not fit in 16 bits, so a shortened raw length would be too. The result is 19 + 5 + 1 = 25.
    ASSERT_EQ(encode_frame(frame, 'W', PACKET_CMD_REQ, 0x1234, 70000, {frame.data() + 19, 5}), 25u);
    EXPECT_EQ(Bytes(frame.begin() + 19, frame.begin() + 25),
              (Bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x83}));
    const auto h = decode_request_header(frame);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->seg, 0x1234);
    EXPECT_EQ(h->body, 5u);
    EXPECT_EQ(h->r_body, 70000u);

    // One byte less than the 25 that a five-byte body needs, so this pins the exact limit.
    Bytes small(24);
    EXPECT_EQ(encode_frame(small, 'W', PACKET_CMD_REQ, 0, 5, Bytes(5, 1)), 0u);
}

// A response as the frame reader hands it out: the frame from its second SYN.
Bytes response(std::uint8_t cmd, std::uint8_t code, std::uint16_t seg = 0, Bytes body = {}) {
    // The 20 extra bytes are the 19 before the body and the ETX. The buffer fits exactly, so a
    // zero from the encoder would mean that it counts the overhead differently.
    Bytes frame(body.size() + 20);
    EXPECT_NE(encode_frame(frame, cmd, code, seg, static_cast<std::uint32_t>(body.size()), body),
              0u);
    // Without the first SYN each offset is one lower than in the written frame: STX at 1, command
    // at 2, code at 3, segment at 4 and 5, header checksum from 14 to 17, body from 18. The byte
    // positions changed in the verdict table rely on this.
    return Bytes(frame.begin() + 1, frame.end());
}

TEST(FrameDecoding, RoundTripKeepsEveryHeaderField) {
    const Bytes r = response('w', RC_SEG_ERROR, 7, Bytes(3, 0xAA));
    const auto h = decode_response_header(r);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->cmd, 'w');
    EXPECT_EQ(h->code, RC_SEG_ERROR);
    EXPECT_EQ(h->seg, 7);
    EXPECT_EQ(h->body, 3u);
    EXPECT_EQ(h->r_body, 3u);
    // The checksum range starts at index 1 here, where it started at 2 in a full frame, because
    // the STX has moved down by one.
    EXPECT_EQ(h->crc, zcrc(r.data() + 1, 13));
    EXPECT_EQ(r.size(), 3u + 19u);
}

struct VerdictCase {
    const char* name;
    Bytes frame;
    std::uint8_t verdict;
};

// Takes its own copy, so one good frame can serve many broken variants. The at() call throws on an
// offset past the end instead of writing outside the frame.
Bytes with(Bytes b, std::size_t at, std::uint8_t value) {
    b.at(at) = value;
    return b;
}

TEST(FrameDecoding, VerdictTable) {
    // The whole response is 4 + 19 = 23 bytes, with the ETX last. Cutting it to 10 bytes ends it
    // inside the header, while dropping just the final byte leaves the header complete, and the
    // two get different verdicts.
    const Bytes ok_w = response('w', RC_OK, 3, Bytes(4, 1));
    // Used both intact and with the high byte of its segment changed. The damaged copy must give
    // the header checksum error, not RC_SEG_ERROR, or the transfer could jump to a segment number
    // that was garbled on the line.
    const Bytes seg_error = response('w', RC_SEG_ERROR, 7);
    // The letter decides how a code is judged: 's' and 'w' pass the handset's own error code
    // through, 'f' turns an error into kCommandError, and 'D' is accepted with the request code
    // but 'd' with RC_OK. Code 0 on a 'w' becomes kUndefinedError, so it cannot be taken for a
    // result.
    const VerdictCase cases[] = {
        {"w ok", ok_w, RC_OK},
        {"s ok", response('s', RC_OK), RC_OK},
        {"f ok", response('f', RC_OK), RC_OK},
        {"D with request code", response('D', PACKET_CMD_REQ), RC_OK},
        {"d ok", response('d', RC_OK), RC_OK},
        {"D with result code", response('D', RC_OK), kCommandError},
        {"d with request code", response('d', PACKET_CMD_REQ), kCommandError},
        {"f with error", response('f', kParseError), kCommandError},
        {"upper-case S", response('S', RC_OK), kCommandError},
        {"upper-case W", response('W', PACKET_CMD_REQ), kCommandError},
        {"unknown letter", response('x', RC_OK), kUndefinedError},
        {"w carries handset code", response('w', RC_FLASH_WRITE_ERROR), RC_FLASH_WRITE_ERROR},
        {"s carries handset code", response('s', RC_SETUP_MODE_ERROR), RC_SETUP_MODE_ERROR},
        {"w with code 0", response('w', 0), kUndefinedError},
        {"w with request code", response('w', PACKET_CMD_REQ), PACKET_CMD_REQ},
        {"seg error", seg_error, RC_SEG_ERROR},
        {"seg error, broken header", with(seg_error, 5, 8), kHeaderCrcError},
        {"bad SYN", with(ok_w, 0, 0x95), kSynStxError},
        {"bad STX", with(ok_w, 1, 0x81), kSynStxError},
        {"seg changed", with(ok_w, 4, 9), kHeaderCrcError},
        {"crc changed", with(ok_w, 14, 0), kHeaderCrcError},
        {"bad ETX", with(ok_w, ok_w.size() - 1, 0), kEtxError},
        {"ETX missing", Bytes(ok_w.begin(), ok_w.end() - 1), kEtxError},
        {"header cut short", Bytes(ok_w.begin(), ok_w.begin() + 10), kSynStxError},
        {"empty", Bytes{}, kSynStxError},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check_response(c.frame), c.verdict) << c.name;
    }
}

TEST(FrameDecoding, HeaderLogLineAndReasons) {
    FrameHeader h;
    h.cmd = 'w';
    h.code = 0xCB;
    h.seg = 7;
    h.body = 0;
    h.r_body = 65536;
    h.crc = 0x1A2B3C4D;
    // The text is compared exactly, including the single quote before cb, the lower-case code, the
    // upper-case checksum and the newline at the end.
    EXPECT_EQ(format_header(h), "cmd['w'/'cb],Seg=7,Body=0,R_Body=65536,crc[0x1A2B3C4D]\n");
    EXPECT_EQ(reason_text(0xCB), "RC_SEG_ERROR received !!!");
    EXPECT_EQ(reason_text(0xC2), "received header crc error !!!");
    EXPECT_EQ(reason_text(0xB0), "PACKET_CMD_REQ received !!!");
    // 0xCC and 0x00 have no text of their own and share this fallback line.
    EXPECT_EQ(reason_text(0xCC), "이상한 에러, 확인요망 !!!");
    EXPECT_EQ(reason_text(0x00), "이상한 에러, 확인요망 !!!");
}

// The handset's 40-bit date, packed by hand.
Bytes pack(std::uint64_t year, std::uint64_t month, std::uint64_t day, std::uint64_t hour,
           std::uint64_t minute, std::uint64_t second) {
    // Widths from the low end are 14, 4, 5, 5, 6 and 6 bits, 40 in total. Values are not masked,
    // so they must fit: a month of 16 would set the lowest bit of the day.
    const std::uint64_t v =
        year | month << 14 | day << 18 | hour << 23 | minute << 28 | second << 34;
    Bytes b;
    for (int i = 0; i < 5; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

TEST(FrameBodies, PackedDateUnpacksFieldByField) {
    const Bytes p = pack(2016, 3, 15, 10, 11, 12);
    const RecordDate d = unpack_date(std::span<const std::uint8_t, 5>(p.data(), 5));
    EXPECT_EQ(d.year, 2016u);
    EXPECT_EQ(d.month, 3u);
    EXPECT_EQ(d.day, 15u);
    EXPECT_EQ(d.hour, 10u);
    EXPECT_EQ(d.minute, 11u);
    EXPECT_EQ(d.second, 12u);
    // The largest value of each field gives five 0xFF bytes. With ones on both sides, a field read
    // one bit too wide comes out too large, for example 0x7FFF for the year.
    const Bytes top = pack(0x3FFF, 15, 31, 31, 63, 63);
    const RecordDate m = unpack_date(std::span<const std::uint8_t, 5>(top.data(), 5));
    EXPECT_EQ(m.year, 0x3FFFu);
    EXPECT_EQ(m.second, 63u);
}

Bytes setup_response_body(std::uint8_t mode) {
    Bytes b{mode};
    // Zero padding to 64 bytes also ends the text, which lets the parsing test read text_a as a C
    // string.
    std::string a = "SDAA0000000 V1.0.0";
    a.resize(64, '\0');
    b.insert(b.end(), a.begin(), a.end());
    const Bytes da = pack(2020, 1, 10, 9, 8, 7);
    b.insert(b.end(), da.begin(), da.end());
    std::string tb = "KRX_TET_V1.0.0";
    tb.resize(16, '\0');
    b.insert(b.end(), tb.begin(), tb.end());
    const Bytes db = pack(2021, 2, 11, 1, 2, 3);
    b.insert(b.end(), db.begin(), db.end());
    // Filled to its last byte with no terminator, so the check of text_c[15] proves that the field
    // is taken in full.
    b.insert(b.end(), 16, 'C');
    // 1 + 64 + 5 + 16 + 5 + 16 makes the 107 bytes covered; with the checksum the body is 111
    // long.
    append32(b, zcrc(b.data(), 107));
    return b;
}

TEST(FrameBodies, SetupResponseParsesAndRefusesABadCrcOrAShortBody) {
    const Bytes body = setup_response_body(1);
    const auto r = parse_setup_response(body);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->mode, 1);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->text_a.data())), "SDAA0000000 V1.0.0");
    EXPECT_EQ(r->date_a.year, 2020u);
    EXPECT_EQ(r->date_a.second, 7u);
    EXPECT_EQ(std::string(r->text_b.begin(), r->text_b.begin() + 3), "KRX");
    EXPECT_EQ(r->date_b.month, 2u);
    EXPECT_EQ(r->text_c[15], 'C');

    // Offset 50 falls in the zero padding of text_a. No visible text changes, so the refusal has
    // to come from the checksum.
    EXPECT_FALSE(parse_setup_response(with(body, 50, 'x')));
    // 110 bytes is one short of a full body.
    EXPECT_FALSE(parse_setup_response(Bytes(body.begin(), body.begin() + 110)));
}

TEST(FrameBodies, FinishBodyLaysOutBothRecordsAndItsCrc) {
    FinishRecord a;
    a.text.fill('a');
    a.date = {2016, 3, 15, 10, 11, 12};
    FinishRecord b;
    b.text.fill('b');
    // Masking gives 0x3FFF, 0x0F, 0x1F, 0x1F, 0x3F and 0x3F, the same field widths as the packed
    // date, although here each field after the year has a byte to itself.
    b.date = {0x7FFF, 0x1F, 0x3F, 0x3F, 0x7F, 0x7F};  // high bits beyond each field drop
    const auto body = encode_finish_body(a, b);
    Bytes expected(16, 'a');
    // The year goes low byte first: 2016 is 0x07E0, hence E0 07.
    for (std::uint8_t x : {0xE0, 0x07, 3, 15, 10, 11, 12}) expected.push_back(x);
    expected.insert(expected.end(), 16, 'b');
    for (std::uint8_t x : {0xFF, 0x3F, 0x0F, 0x1F, 0x1F, 0x3F, 0x3F}) expected.push_back(x);
    // Two records of 16 text bytes and 7 date bytes make 46, and the checksum brings the body to
    // 50.
    append32(expected, zcrc(expected.data(), 46));
    EXPECT_EQ(Bytes(body.begin(), body.end()), expected);
}

}  // namespace
}  // namespace tarvex
