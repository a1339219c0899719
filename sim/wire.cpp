/*
 * Converts between the handset protocol's bytes and plain structs. An incoming frame is split by
 * read_header and checked by header_crc_matches, and its body then goes to a body parser, which
 * checks length and CRC before it reads a field. In the other direction encode_setup_body makes a
 * body that encode_frame can wrap. The helpers that take a bare pointer cannot check its length,
 * so the caller must supply enough bytes.
 */
#include "sim/wire.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace tarvex::sim {

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
    // zlib takes the length as uInt; frames and bodies are far below that limit.
    return static_cast<std::uint32_t>(::crc32(0L, bytes.data(), static_cast<uInt>(bytes.size())));
}

std::uint16_t get_le16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

// Each byte is widened to unsigned before its shift; as a promoted int, a top byte of 0x80 or more
// would be shifted into the sign bit.
std::uint32_t get_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

std::uint64_t get_le64(const std::uint8_t* p) {
    return static_cast<std::uint64_t>(get_le32(p)) |
           (static_cast<std::uint64_t>(get_le32(p + 4)) << 32);
}

void put_le16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

void put_le32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

FrameHeader read_header(const std::uint8_t* p) {
    FrameHeader h;
    h.cmd = p[3];
    h.code = p[4];
    h.seg = get_le16(p + 5);
    h.body = get_le32(p + 7);
    h.raw = get_le32(p + 11);
    h.crc = get_le32(p + 15);
    return h;
}

// The two SYN bytes stay outside the sum: it covers offsets 2 to 14, and the stored CRC follows at
// 15.
bool header_crc_matches(const std::uint8_t* p) {
    return crc32_of({p + 2, 13}) == get_le32(p + 15);
}

std::vector<std::uint8_t> encode_frame(std::uint8_t cmd, std::uint8_t code, std::uint16_t seg,
                                       std::span<const std::uint8_t> body) {
    std::vector<std::uint8_t> f(kFrameOverhead + body.size());
    f[0] = kSyn;
    f[1] = kSyn;
    f[2] = kStx;
    f[3] = cmd;
    f[4] = code;
    put_le16(&f[5], seg);
    put_le32(&f[7], static_cast<std::uint32_t>(body.size()));
    // The body is sent uncompressed, so the raw length equals the body length.
    put_le32(&f[11], static_cast<std::uint32_t>(body.size()));
    // Must follow the header fields above, since it sums them. The body is not covered.
    put_le32(&f[15], crc32_of({&f[2], 13}));
    std::copy(body.begin(), body.end(), f.begin() + kHeaderSize);
    f.back() = kEtx;
    return f;
}

std::optional<SimDate> parse_date(const std::string& text) {
    SimDate d;
    // Catches trailing text: a full date converts six fields and leaves this unset, while
    // "2024-03-05 10:20:30x" converts seven and is refused, as is a date cut short.
    char tail = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", &d.year, &d.month, &d.day, &d.hour,
                    &d.minute, &d.second, &tail) != 6) {
        return std::nullopt;
    }
    if (d.year < 0 || d.year > 9999 || d.month < 1 || d.month > 12 || d.day < 1 || d.day > 31 ||
        d.hour < 0 || d.hour > 23 || d.minute < 0 || d.minute > 59 || d.second < 0 ||
        d.second > 59) {
        return std::nullopt;
    }
    return d;
}

std::string format_date(const SimDate& d) {
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", d.year, d.month, d.day, d.hour,
                  d.minute, d.second);
    return buf;
}

// Fields are masked to their widths so that an oversized one cannot spill into its neighbour. Year
// 2024 and month 3 give 0x7E8 + 0xC000 = 0xC7E8, so the first two bytes out are E8 C7.
void pack_date5(const SimDate& d, std::uint8_t* out) {
    const std::uint64_t v = (static_cast<std::uint64_t>(d.year) & 0x3FFF) |
                            ((static_cast<std::uint64_t>(d.month) & 0xF) << 14) |
                            ((static_cast<std::uint64_t>(d.day) & 0x1F) << 18) |
                            ((static_cast<std::uint64_t>(d.hour) & 0x1F) << 23) |
                            ((static_cast<std::uint64_t>(d.minute) & 0x3F) << 28) |
                            ((static_cast<std::uint64_t>(d.second) & 0x3F) << 34);
    for (int i = 0; i < 5; ++i) out[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// The masks limit each field's width but do not check the date: a month byte of 0x0F reads as 15.
SimDate read_date7(const std::uint8_t* p) {
    SimDate d;
    d.year = get_le16(p) & 0x3FFF;
    d.month = p[2] & 0x0F;
    d.day = p[3] & 0x1F;
    d.hour = p[4] & 0x1F;
    d.minute = p[5] & 0x3F;
    d.second = p[6] & 0x3F;
    return d;
}

std::optional<SetupRequest> parse_setup_body(std::span<const std::uint8_t> body) {
    if (body.size() != kSetupRequestBody) return std::nullopt;
    // Mode, block size and total size take 1 + 4 + 8 = 13 bytes, with the CRC after them. The
    // length check above keeps these offsets inside the body.
    if (crc32_of(body.first(13)) != get_le32(&body[13])) return std::nullopt;
    SetupRequest r;
    r.mode = body[0];
    r.block_size = get_le32(&body[1]);
    r.total_size = get_le64(&body[5]);
    return r;
}

namespace {

// With no zero among the n bytes, find returns the end and the whole field is taken, so a full
// field needs no terminator.
std::string fixed_text(const std::uint8_t* p, std::size_t n) {
    const auto* end = std::find(p, p + n, std::uint8_t{0});
    return std::string(p, end);
}

// Clears the field first, so short text is padded with zeros. Longer text is cut at n bytes and
// then has no terminator.
void put_fixed_text(std::uint8_t* p, std::size_t n, const std::string& text) {
    std::memset(p, 0, n);
    std::memcpy(p, text.data(), std::min(n, text.size()));
}

}  // namespace

std::optional<std::vector<FinishRecord>> parse_finish_body(std::span<const std::uint8_t> body) {
    if (body.size() != kFinishRequestBody) return std::nullopt;
    // Two records of 23 bytes, 16 of text and 7 of date, make the 46 bytes summed here.
    if (crc32_of(body.first(46)) != get_le32(&body[46])) return std::nullopt;
    std::vector<FinishRecord> records(2);
    for (int i = 0; i < 2; ++i) {
        const std::uint8_t* p = &body[static_cast<std::size_t>(23 * i)];
        records[i].text = fixed_text(p, 16);
        records[i].date = read_date7(p + 16);
    }
    return records;
}

std::vector<std::uint8_t> encode_setup_body(std::uint8_t mode, const SetupTexts& t) {
    std::vector<std::uint8_t> b(kSetupResponseBody, 0);
    b[0] = mode;
    put_fixed_text(&b[1], 64, t.text_a);
    pack_date5(t.date_a, &b[65]);
    put_fixed_text(&b[70], 16, t.text_b);
    pack_date5(t.date_b, &b[86]);
    put_fixed_text(&b[91], 16, t.text_c);
    // Comes last because it sums everything before it: 1 + 64 + 5 + 16 + 5 + 16 = 107 bytes, and
    // the 4 CRC bytes bring the body to 111.
    put_le32(&b[107], crc32_of({b.data(), 107}));
    return b;
}

}  // namespace tarvex::sim
