#pragma once
// Test doubles around SegmentTransfer: the phases' port, timers and dialog (phase_fakes.h), and a
// hand-written handset that decodes requests on its own (no code shared with
// the encoder under test), rebuilds the flash and answers from a script keyed by request number.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/segment_transfer.h"
#include "tests/engine/phase_fakes.h"

namespace tarvex::testing {

using Bytes = std::vector<std::uint8_t>;

inline std::uint32_t zcrc(const std::uint8_t* p, std::size_t n) {
    return static_cast<std::uint32_t>(crc32(0L, p, static_cast<uInt>(n)));
}
inline std::uint32_t le32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
           std::uint32_t{p[3]} << 24;
}
inline void put32(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

using test::ManualTimers;
using test::RecordingDialog;
using test::ScriptedPort;

// What the hand-written handset does with request number n (counting from 1, resends included).
enum class Reply { kOk, kSilence, kBadCrc, kBadEtx, kCode, kSegError, kWrongMode, kSegNumber };
struct Scripted {
    Reply reply = Reply::kOk;
    int value = 0;  // the code, or the segment named
};

// A request decoded by hand.
struct Request {
    std::uint8_t cmd = 0;
    std::uint16_t seg = 0;
    std::uint32_t r_body = 0;
    Bytes body;
};

inline Request decode_by_hand(const Bytes& f) {
    EXPECT_GE(f.size(), 20u);
    EXPECT_EQ(f[0], 0x96);
    EXPECT_EQ(f[1], 0x96);
    EXPECT_EQ(f[2], 0x82);
    EXPECT_EQ(f[4], 0xB0);
    Request r;
    r.cmd = f[3];
    r.seg = static_cast<std::uint16_t>(f[5] | f[6] << 8);
    const std::uint32_t body = le32(&f[7]);
    r.r_body = le32(&f[11]);
    EXPECT_EQ(le32(&f[15]), zcrc(&f[2], 13));
    EXPECT_EQ(f.size(), body + 20u);
    EXPECT_EQ(f.back(), 0x83);
    r.body.assign(f.begin() + 19, f.end() - 1);
    return r;
}

// "S", "W3", "F": the requests in the order written, for whole-sequence comparisons.
inline std::string tokens(const std::vector<Bytes>& writes) {
    std::string out;
    for (const auto& w : writes) {
        const Request r = decode_by_hand(w);
        if (!out.empty()) out += ' ';
        out += static_cast<char>(r.cmd);
        if (r.cmd == 'W') out += std::to_string(r.seg);
    }
    return out;
}

inline Bytes pack_date(std::uint64_t y, std::uint64_t mo, std::uint64_t d, std::uint64_t h,
                       std::uint64_t mi, std::uint64_t s) {
    const std::uint64_t v = y | mo << 14 | d << 18 | h << 23 | mi << 28 | s << 34;
    Bytes b;
    for (int i = 0; i < 5; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return b;
}

class HandDecodingHandset {
  public:
    std::map<int, Scripted> script;  // by request number
    Bytes flash;
    int requests = 0;
    std::uint8_t mode_seen = 0;
    std::uint64_t total_seen = 0;
    Bytes finish_body;
    std::string text_a = "SDAA0000000 V1.0.0";
    std::string text_b = "KRX_TET_V1.0.0";

    // The answer as the frame reader hands it out (from the second SYN), or none.
    std::optional<Bytes> answer(const Bytes& frame) {
        ++requests;
        const Request r = decode_by_hand(frame);
        const auto it = script.find(requests);
        const Scripted s = it == script.end() ? Scripted{} : it->second;
        if (s.reply == Reply::kSilence) return std::nullopt;
        const std::uint8_t letter = static_cast<std::uint8_t>(r.cmd + ('a' - 'A'));
        std::uint8_t code = 0xC0;
        std::uint16_t seg = r.seg;
        Bytes body;
        if (s.reply == Reply::kCode) code = static_cast<std::uint8_t>(s.value);
        if (s.reply == Reply::kSegError) {
            code = 0xCB;
            seg = static_cast<std::uint16_t>(s.value);
        }
        if (s.reply == Reply::kSegNumber) seg = static_cast<std::uint16_t>(s.value);
        // Applied whatever the answer says, so a scripted refusal never leaves a hole the
        // resend would have to fill.
        apply(r, s, body);
        if (code != 0xC0) body.clear();
        Bytes out{0x96,
                  0x82,
                  letter,
                  code,
                  static_cast<std::uint8_t>(seg),
                  static_cast<std::uint8_t>(seg >> 8)};
        put32(out, static_cast<std::uint32_t>(body.size()));
        put32(out, static_cast<std::uint32_t>(body.size()));
        put32(out, zcrc(&out[1], 13) ^ (s.reply == Reply::kBadCrc ? 1u : 0u));
        out.insert(out.end(), body.begin(), body.end());
        out.push_back(s.reply == Reply::kBadEtx ? 0x00 : 0x83);
        return out;
    }

  private:
    void apply(const Request& r, const Scripted& s, Bytes& body) {
        if (r.cmd == 'S') {
            EXPECT_EQ(r.body.size(), 17u);
            EXPECT_EQ(le32(&r.body[13]), zcrc(r.body.data(), 13));
            mode_seen = r.body[0];
            total_seen = 0;
            for (int i = 12; i >= 5; --i)
                total_seen = total_seen << 8 | r.body[static_cast<std::size_t>(i)];
            flash.assign(total_seen, 0);
            body.push_back(s.reply == Reply::kWrongMode ? mode_seen ^ 1 : mode_seen);
            append_text(body, text_a, 64);
            const Bytes da = pack_date(2020, 1, 10, 9, 8, 7);
            body.insert(body.end(), da.begin(), da.end());
            append_text(body, text_b, 16);
            const Bytes db = pack_date(2021, 2, 11, 1, 2, 3);
            body.insert(body.end(), db.begin(), db.end());
            append_text(body, "TEXT_C", 16);
            put32(body, zcrc(body.data(), 107));
        } else if (r.cmd == 'W') {
            Bytes raw(r.r_body);
            uLongf n = r.r_body;
            EXPECT_EQ(uncompress(raw.data(), &n, r.body.data(), static_cast<uLong>(r.body.size())),
                      Z_OK);
            EXPECT_EQ(n, r.r_body);
            const std::size_t at = std::size_t{r.seg} * 65536;
            if (at + n <= flash.size())
                std::memcpy(&flash[at], raw.data(), n);
            else
                ADD_FAILURE() << "segment " << r.seg << " beyond the announced size";
        } else if (r.cmd == 'F') {
            finish_body = r.body;
        }
    }
    static void append_text(Bytes& b, const std::string& text, std::size_t n) {
        std::string t = text;
        t.resize(n, '\0');
        b.insert(b.end(), t.begin(), t.end());
    }
};

// A transfer wired to the fakes. run() plays the wire: every write goes to the handset, every
// answer back to the transfer; when the wire is quiet the armed response timer expires.
struct TransferRig {
    ScriptedPort port;
    ManualTimers timers;
    RecordingLog log;
    RecordingDialog dialog;
    HandDecodingHandset handset;
    std::vector<TransferEnd> ends;
    int timer_expiries = 0;
    Bytes image;
    TransferConfig config;
    std::unique_ptr<SegmentTransfer> transfer;

    explicit TransferRig(Bytes image_bytes, int setup_mode = 0) : image(std::move(image_bytes)) {
        port.rx_mode = 1;  // the restart switched the port to frames
        config.image = image;
        config.setup_mode = setup_mode;
        config.stack_text = "QZ_SOC_TYPE_QVL_NORMAL_V1.02.003";
        config.local_time = [] { return platform::LocalTime{2016, 3, 15, 10, 11, 12, 0}; };
    }

    SegmentTransfer& make() {
        transfer = std::make_unique<SegmentTransfer>(port, timers, log, dialog, config,
                                                     [this](TransferEnd e) { ends.push_back(e); });
        return *transfer;
    }

    void run(int max_steps = 100000) {
        if (!transfer) make();
        transfer->start();
        std::size_t seen = 0;
        for (int step = 0; step < max_steps && ends.empty(); ++step) {
            if (seen < port.frames.size()) {
                if (auto reply = handset.answer(port.frames[seen++])) transfer->on_frame(*reply);
            } else if (!timers.armed.empty()) {
                ++timer_expiries;
                transfer->on_timer(timers.armed.begin()->first);
            } else {
                break;
            }
        }
    }

    std::vector<std::string> texts() const { return log.texts(); }
    bool logged(const std::string& line) const { return log.contains(line); }
};

inline Bytes pattern_image(std::size_t n) {
    Bytes b(n);
    std::uint32_t x = 12345;
    for (auto& v : b) {
        x = x * 1103515245u + 12345u;
        v = static_cast<std::uint8_t>((x >> 16) & 0x3F);  // compressible, not trivially so
    }
    return b;
}

}  // namespace tarvex::testing
