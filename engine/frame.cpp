/*
 * Turns requests into wire frames and judges and unpacks the handset's responses. Setup and finish
 * bodies are built as fixed-size arrays that can be handed to encode_frame, which adds header, crc
 * and ETX. In the other direction check_response decodes the header and gives a verdict, and
 * parse_setup_response reads the body of a setup answer. Numbers are moved byte by byte, low byte
 * first, so the result does not depend on the host's byte order or alignment. The functions share
 * no state.
 */
#include "engine/frame.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace tarvex {
namespace {

// Low byte first: 0x1234 is stored as 34 12. These helpers check no bounds, so the caller must
// have the room.
void put16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void put32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void put64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
// Each byte is widened to 32 bits unsigned before its shift; as a plain int, a top byte of 0x80 or
// more would be shifted into the sign bit.
std::uint32_t get32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}

// Header fields from STX on: the same in both directions.
FrameHeader decode_from_stx(const std::uint8_t* stx) {
    // Reads up to stx[16], so 17 bytes must be there. Both callers make sure of it: 19 bytes less
    // two SYNs, or 18 less one.
    FrameHeader h;
    h.cmd = stx[1];
    h.code = stx[2];
    h.seg = get16(stx + 3);
    h.body = get32(stx + 5);
    h.r_body = get32(stx + 9);
    h.crc = get32(stx + 13);
    return h;
}

// Writes 7 bytes, one per field after the two of the year. The masks cut each value to its field
// width and do not validate it: a month of 17 would be stored as 1.
void put_date(std::uint8_t* p, const RecordDate& d) {
    put16(p, static_cast<std::uint16_t>(d.year & 0x3FFF));
    p[2] = static_cast<std::uint8_t>(d.month & 0x0F);
    p[3] = static_cast<std::uint8_t>(d.day & 0x1F);
    p[4] = static_cast<std::uint8_t>(d.hour & 0x1F);
    p[5] = static_cast<std::uint8_t>(d.minute & 0x3F);
    p[6] = static_cast<std::uint8_t>(d.second & 0x3F);
}

}  // namespace

// The length is narrowed to zlib's uInt, which is ample for the 13, 46 and 107 bytes summed in
// this code. An empty span gives 0.
std::uint32_t frame_crc(std::span<const std::uint8_t> bytes) {
    return static_cast<std::uint32_t>(crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::size_t encode_frame(std::span<std::uint8_t> out, std::uint8_t cmd, std::uint8_t code,
                         std::uint16_t seg, std::uint32_t r_body,
                         std::span<const std::uint8_t> body) {
    const std::size_t length = body.size() + kRequestHeaderSize + 1;
    // The size field on the wire has 32 bits, so a longer body is turned down as well. A 17-byte
    // setup body needs 17 + 19 + 1 = 37 bytes of room.
    if (out.size() < length || body.size() > UINT32_MAX) return 0;
    std::uint8_t* p = out.data();
    p[0] = FRAME_SYN;
    p[1] = FRAME_SYN;
    p[2] = FRAME_STX;
    p[3] = cmd;
    p[4] = code;
    put16(p + 5, seg);
    put32(p + 7, static_cast<std::uint32_t>(body.size()));
    put32(p + 11, r_body);
    // Covers STX up to r_body, so these fields must be written before it. The body is not part of
    // this crc.
    put32(p + 15, frame_crc({p + 2, 13}));
    // memmove allows a body that lies elsewhere in out and overlaps its final place. The header is
    // already written by now, so the body must not start within the first 19 bytes.
    if (!body.empty() && body.data() != p + kRequestHeaderSize) {
        std::memmove(p + kRequestHeaderSize, body.data(), body.size());
    }
    // Written after the move, since until then this position could still hold a byte of a body
    // lying further along in out.
    p[kRequestHeaderSize + body.size()] = FRAME_ETX;
    return length;
}

std::optional<FrameHeader> decode_request_header(std::span<const std::uint8_t> frame) {
    // Only the length is checked here; SYN and STX are left to the caller.
    if (frame.size() < static_cast<std::size_t>(kRequestHeaderSize)) return std::nullopt;
    return decode_from_stx(frame.data() + 2);
}

std::optional<FrameHeader> decode_response_header(std::span<const std::uint8_t> frame) {
    if (frame.size() < static_cast<std::size_t>(kResponseHeaderSize)) return std::nullopt;
    return decode_from_stx(frame.data() + 1);
}

std::uint8_t check_response(std::span<const std::uint8_t> frame) {
    const auto h = decode_response_header(frame);
    // A response too short to hold a header has nothing in it to trust.
    if (!h || frame[0] != FRAME_SYN || frame[1] != FRAME_STX) return kSynStxError;

    // An error code sent by the handset is held here and not returned at once, so that it counts
    // only after the header crc and ETX have passed.
    std::uint8_t verdict = RC_OK;
    // Upper-case 'S' and 'W' are request letters and so are refused as responses, while 'D' passes
    // with the request code. A wrong code on 'D', 'd' or 'f' returns before the crc is looked at.
    switch (h->cmd) {
        case 'D':
            if (h->code != PACKET_CMD_REQ) return kCommandError;
            break;
        case 'd':
        case 'f':
            if (h->code != RC_OK) return kCommandError;
            break;
        case 'S':
        case 'W':
            return kCommandError;
        case 's':
        case 'w':
            if (h->code != RC_OK) verdict = h->code != 0 ? h->code : kUndefinedError;
            break;
        default:
            return kUndefinedError;
    }
    // Starts at index 1 because the crc begins at STX and frame[0] is the SYN.
    if (frame_crc(frame.subspan(1, 13)) != h->crc) return kHeaderCrcError;
    // The body length comes from the wire, so the index is tested against the frame before it is
    // read. A body of 111 puts ETX at 129 and needs 130 bytes; bytes after ETX are not examined.
    const std::size_t etx = kResponseHeaderSize + std::size_t{h->body};
    if (etx >= frame.size() || frame[etx] != FRAME_ETX) return kEtxError;
    return verdict;
}

std::string format_header(const FrameHeader& h) {
    char text[128];
    // %d of the 32-bit fields as the log has always shown them.
    std::snprintf(text, sizeof text, "cmd['%c'/'%x],Seg=%d,Body=%d,R_Body=%d,crc[0x%X]\n",
                  static_cast<char>(h.cmd), unsigned{h.code}, int{h.seg},
                  static_cast<std::int32_t>(h.body), static_cast<std::int32_t>(h.r_body),
                  unsigned{h.crc});
    return text;
}

// The views point at string literals, so they stay valid for the whole run. Codes without a case,
// RC_OK among them, get the default text.
std::string_view reason_text(std::uint8_t code) {
    switch (code) {
        case PACKET_CMD_REQ:
            return "PACKET_CMD_REQ received !!!";
        case kParseError:
            return "received data parsing error !!!";
        case kHeaderCrcError:
            return "received header crc error !!!";
        case kUncompressError:
            return "scp_uncompress error !!!";
        case kSynStxError:
            return "SYN/STX header error !!!";
        case kEtxError:
            return "ETX header error !!!";
        case kCommandError:
            return "command header error !!!";
        case kUndefinedError:
            return "undefined error !!!";
        case RC_SIZE_ERROR:
            return "RC_SIZE_ERROR received !!!";
        case RC_FLASH_ERASE_ERROR:
            return "RC_FLASH_ERASE_ERROR received !!!";
        case RC_FLASH_WRITE_ERROR:
            return "RC_FLASH_WRITE_ERROR received !!!";
        case RC_SEG_ERROR:
            return "RC_SEG_ERROR received !!!";
        case RC_TOTAL_SIZE_ERROR:
            return "RC_TOTAL_SIZE_ERROR received !!!";
        case RC_BLOCK_SIZE_ERROR:
            return "RC_BLOCK_SIZE_ERROR received !!!";
        case RC_SETUP_MODE_ERROR:
            return "RC_SETUP_MODE_ERROR received !!!";
        default:
            return "이상한 에러, 확인요망 !!!";
    }
}

std::array<std::uint8_t, kSetupBodySize> encode_setup_body(std::uint8_t setup_mode,
                                                           std::uint64_t total_size) {
    std::array<std::uint8_t, kSetupBodySize> b{};
    b[0] = setup_mode;
    put32(&b[1], static_cast<std::uint32_t>(kSegmentSize));
    put64(&b[5], total_size);
    // Comes last because it sums the 1 + 4 + 8 bytes written above.
    put32(&b[13], frame_crc({b.data(), 13}));
    return b;
}

std::array<std::uint8_t, kFinishBodySize> encode_finish_body(const FinishRecord& first,
                                                             const FinishRecord& second) {
    // Two records of 23 bytes, 16 of text and 7 of date, fill bytes 0 to 45; the crc over them
    // takes 46 to 49. The texts are copied whole, without adding a terminator.
    std::array<std::uint8_t, kFinishBodySize> b{};
    std::memcpy(&b[0], first.text.data(), 16);
    put_date(&b[16], first.date);
    std::memcpy(&b[23], second.text.data(), 16);
    put_date(&b[39], second.date);
    put32(&b[46], frame_crc({b.data(), 46}));
    return b;
}

RecordDate unpack_date(std::span<const std::uint8_t, 5> p) {
    std::uint64_t v = 0;
    // Loads from the last byte down, so p[0] ends up lowest. Seconds are then the top six bits of
    // p[4]: 0x78 there gives 30. Fields are not range-checked, so a month can come out as 0 or 15.
    for (int i = 4; i >= 0; --i) v = v << 8 | p[static_cast<std::size_t>(i)];
    RecordDate d;
    d.year = static_cast<unsigned>(v & 0x3FFF);
    d.month = static_cast<unsigned>(v >> 14 & 0x0F);
    d.day = static_cast<unsigned>(v >> 18 & 0x1F);
    d.hour = static_cast<unsigned>(v >> 23 & 0x1F);
    d.minute = static_cast<unsigned>(v >> 28 & 0x3F);
    d.second = static_cast<unsigned>(v >> 34 & 0x3F);
    return d;
}

std::optional<SetupResponse> parse_setup_response(std::span<const std::uint8_t> body) {
    if (body.size() < static_cast<std::size_t>(kSetupResponseSize)) return std::nullopt;
    // The crc is checked before any field is read. It sits at 107 to 110, right after the 1 + 64 +
    // 5 + 16 + 5 + 16 bytes it covers; anything beyond 111 is ignored.
    if (frame_crc(body.first(107)) != get32(&body[107])) return std::nullopt;
    SetupResponse r;
    r.mode = body[0];
    // The texts are raw bytes that fill their arrays completely, so do not count on a terminating
    // zero.
    std::memcpy(r.text_a.data(), &body[1], 64);
    r.date_a = unpack_date(body.subspan<65, 5>());
    std::memcpy(r.text_b.data(), &body[70], 16);
    r.date_b = unpack_date(body.subspan<86, 5>());
    std::memcpy(r.text_c.data(), &body[91], 16);
    return r;
}

}  // namespace tarvex
