/*
 * Builds request frames byte by byte and takes reply frames apart, for tests that drive the
 * simulated handset. The body builders make a setup, write or finish body, and request() wraps it
 * in a header with its own CRC and a closing byte. Numbers go out low byte first through put(),
 * and parse_reply() reads them back the same way. Nothing here keeps state, so equal arguments
 * give equal bytes and a frame can be sent again as a true resend.
 */
#pragma once
// The tests' own view of the transfer frames, written from the frame layout and kept apart from
// the simulator's encoder, so that a fault in one shows in the other.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sim_test {

using Bytes = std::vector<std::uint8_t>;

// Low byte first: put(v, 65536, 4) appends 00 00 01 00. Bits above the n bytes are dropped.
inline void put(Bytes& v, std::uint64_t x, int n) {
    for (int i = 0; i < n; ++i) v.push_back(static_cast<std::uint8_t>(x >> (8 * i)));
}

inline std::uint32_t crc(const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(0, p, static_cast<uInt>(n)));
}

// Header offsets: 3 command, 4 code, 5 segment, 7 body length, 11 raw length, 15 CRC, 19 body.
// With the end byte, an empty body makes 20 bytes.
inline Bytes request(char cmd, std::uint16_t seg, const Bytes& body, std::uint32_t raw,
                     std::uint8_t code = 0xB0) {
    Bytes v{0x96, 0x96, 0x82, static_cast<std::uint8_t>(cmd), code};
    put(v, seg, 2);
    put(v, body.size(), 4);
    put(v, raw, 4);
    // Covers offsets 2 to 14, from 0x82 to the raw length. The two leading 0x96 and the body stay
    // outside it.
    put(v, crc(&v[2], 13), 4);
    v.insert(v.end(), body.begin(), body.end());
    v.push_back(0x83);
    return v;
}

inline Bytes setup_body(std::uint8_t mode, std::uint64_t total, std::uint32_t block = 65536) {
    Bytes b{mode};
    put(b, block, 4);
    put(b, total, 8);
    // 1 + 4 + 8 = 13 bytes are covered, so the whole body has 17.
    put(b, crc(b.data(), 13), 4);
    return b;
}

inline Bytes setup_request(std::uint8_t mode, std::uint64_t total) {
    const Bytes b = setup_body(mode, total);
    return request('S', 0, b, static_cast<std::uint32_t>(b.size()));
}

inline Bytes compressed(const std::uint8_t* p, std::size_t n) {
    uLongf len = compressBound(static_cast<uLong>(n));
    Bytes out(len);
    EXPECT_EQ(compress(out.data(), &len, p, static_cast<uLong>(n)), Z_OK);
    out.resize(len);
    return out;
}

inline Bytes write_request(std::uint16_t seg, const Bytes& image) {
    const std::size_t at = std::size_t{seg} * 65536;
    // The segment has to start inside the image, or the subtraction wraps. For 65636 bytes,
    // segment 1 starts at 65536 and holds the last 100.
    const std::size_t n = std::min<std::size_t>(65536, image.size() - at);
    return request('W', seg, compressed(&image[at], n), static_cast<std::uint32_t>(n));
}

inline void put_record(Bytes& b, const std::string& text, int y, int mo, int d, int h, int mi,
                       int s) {
    // Longer texts are cut at 16 characters and shorter ones filled with zeros. With 7 date bytes
    // a record has 23, so two make the 46 that the finish CRC covers.
    Bytes t(16, 0);
    std::copy_n(text.begin(), std::min<std::size_t>(16, text.size()), t.begin());
    b.insert(b.end(), t.begin(), t.end());
    put(b, static_cast<std::uint64_t>(y), 2);
    for (int x : {mo, d, h, mi, s}) b.push_back(static_cast<std::uint8_t>(x));
}

inline Bytes finish_body() {
    Bytes b;
    put_record(b, "QZ_SOC_TYPE_QVL_NORMAL", 2024, 3, 15, 10, 11, 12);
    put_record(b, "KRX_TET_V1.0.0", 2020, 1, 10, 10, 0, 0);
    put(b, crc(b.data(), 46), 4);
    return b;
}

inline Bytes finish_request() {
    return request('F', 0, finish_body(), 50);
}

// A pseudo-random image that does not compress away.
inline Bytes image_of(std::size_t n) {
    Bytes v(n);
    std::uint32_t x = 12345;
    for (auto& b : v) {
        // Wraps modulo 2^32 from a fixed start, so the image is the same in each run.
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return v;
}

struct Reply {
    char cmd = 0;
    // No byte can equal -1, so a reply that was never parsed fails a code check.
    int code = -1;
    int seg = -1;
    Bytes body;
    bool crc_ok = false;
    bool etx_ok = false;
};

// The whole output must be exactly one frame.
inline std::optional<Reply> parse_reply(const Bytes& v) {
    if (v.size() < 20 || v[0] != 0x96 || v[1] != 0x96 || v[2] != 0x82) return std::nullopt;
    const std::uint32_t body = v[7] | (v[8] << 8) | (v[9] << 16) | (std::uint32_t{v[10]} << 24);
    // 19 header bytes and the end byte around the body; a second frame or a stray byte behind it
    // is refused here.
    if (v.size() != body + 20) return std::nullopt;
    Reply r;
    r.cmd = static_cast<char>(v[3]);
    r.code = v[4];
    r.seg = v[5] | (v[6] << 8);
    r.body.assign(v.begin() + 19, v.begin() + 19 + body);
    const std::uint32_t c = v[15] | (v[16] << 8) | (v[17] << 16) | (std::uint32_t{v[18]} << 24);
    r.crc_ok = c == crc(&v[2], 13);
    r.etx_ok = v.back() == 0x83;
    return r;
}

}  // namespace sim_test
