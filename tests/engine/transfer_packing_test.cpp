// How write requests are compressed and built ahead: zlib streams that zlib inflates, smaller
// than zlib's own default, every request carrying its own segment's data after any jump, frame
// buffers that are never rebuilt while the port may still be sending them, and the level stepping
// down when building takes longer than the wire gives.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <random>

#include "tests/engine/transfer_fakes.h"

namespace tarvex::testing {
namespace {

Bytes inflate_all(const std::uint8_t* data, std::size_t length, std::size_t raw_length) {
    Bytes raw(raw_length);
    uLongf n = static_cast<uLongf>(raw_length);
    if (uncompress(raw.data(), &n, data, static_cast<uLong>(length)) != Z_OK) return {0xDE, 0xAD};
    raw.resize(n);
    return raw;
}

std::size_t zlib_default_size(const Bytes& raw) {
    Bytes out(compressBound(static_cast<uLong>(raw.size())));
    uLongf n = static_cast<uLongf>(out.size());
    EXPECT_EQ(compress(out.data(), &n, raw.data(), static_cast<uLong>(raw.size())), Z_OK);
    return n;
}

TEST(SegmentCompressor, EveryLevelGivesAZlibStreamOfTheSegment) {
    std::mt19937 random(7);
    Bytes noise(65536);
    for (auto& b : noise) b = static_cast<std::uint8_t>(random());
    const std::vector<std::pair<const char*, Bytes>> inputs{
        {"one byte", Bytes{0x42}},
        {"zeros", Bytes(65536, 0)},
        {"patterned", pattern_image(65536)},
        // Incompressible data still fits the body area of a frame.
        {"noise", noise},
    };
    SegmentCompressor compressor;
    Bytes out(kMaxFrameBody);
    for (const auto& [name, raw] : inputs) {
        for (int level = kFastestLevel; level <= kStrongestLevel; ++level) {
            SCOPED_TRACE(std::string(name) + " level " + std::to_string(level));
            const std::size_t n = compressor.compress(level, raw, out);
            ASSERT_GT(n, 0u);
            EXPECT_EQ(out[0], 0x78);  // deflate with a 32 KiB window
            EXPECT_EQ(inflate_all(out.data(), n, raw.size()), raw);
        }
    }
    // A body that does not fit is refused, never cut short.
    EXPECT_EQ(compressor.compress(kStrongestLevel, noise, std::span(out).first(1000)), 0u);
}

TEST(SegmentTransferPacking, BodiesAreSmallerThanZlibsDefaultAndInflateToTheirSegment) {
    TransferRig rig(pattern_image(3 * 65536 + 999));
    rig.run();
    ASSERT_EQ(tokens(rig.port.frames), "S W0 W1 W2 W3 F");
    std::size_t ours = 0, zlibs = 0;
    for (int seg = 0; seg < 4; ++seg) {
        SCOPED_TRACE(seg);
        const Request w = decode_by_hand(rig.port.frames[static_cast<std::size_t>(seg) + 1]);
        const auto from = rig.image.begin() + seg * 65536;
        const Bytes raw(from, from + w.r_body);
        EXPECT_EQ(inflate_all(w.body.data(), w.body.size(), w.r_body), raw);
        EXPECT_LE(w.body.size(), zlib_default_size(raw));
        ours += w.body.size();
        zlibs += zlib_default_size(raw);
    }
    // libdeflate's strongest level beats zlib's default; zlib's own strongest (the build without
    // libdeflate) may only tie with it on a pattern this regular.
    if (segment_compressor_name().starts_with("libdeflate")) {
        EXPECT_LT(ours, zlibs);
    }
    EXPECT_EQ(rig.transfer->compression_level(), kStrongestLevel);
}

// A port that keeps the pointers it is handed, as the serial port's writer does.
struct PointerPort : ScriptedPort {
    std::vector<const std::uint8_t*> data;
    void WritePort(const std::uint8_t* p, int length) override {
        data.push_back(p);
        ScriptedPort::WritePort(p, length);
    }
};

struct JumpCase {
    const char* name;
    std::map<int, Scripted> script;  // by request number, 1 being the setup
    std::string writes;
    bool whole_image;  // false: the handset skipped segments on purpose
};

// The request built ahead is for the segment after the one on the wire; a jump elsewhere must
// drop it, a jump onto it may use it, and resends in between must leave both alone.
TEST(SegmentTransferPacking, EveryRequestCarriesItsOwnSegmentAndNoBusyBufferIsReused) {
    const Scripted silence{Reply::kSilence, 0};
    const std::vector<JumpCase> cases{
        {"jump back while the next is built",
         {{5, {Reply::kSegError, 1}}},
         "S W0 W1 W2 W3 W1 W2 W3 W4 W5 F",
         true},
        {"jump onto the one built", {{3, {Reply::kSegError, 2}}}, "S W0 W1 W2 W3 W4 W5 F", true},
        {"jump past the one built", {{3, {Reply::kSegError, 4}}}, "S W0 W1 W4 W5 F", false},
        {"jump to the same segment",
         {{4, {Reply::kSegError, 2}}},
         "S W0 W1 W2 W2 W3 W4 W5 F",
         true},
        {"jump answering the setup", {{1, {Reply::kSegError, 3}}}, "S W3 W4 W5 F", false},
        {"resends before the answer",
         {{3, silence}, {4, silence}},
         "S W0 W1 W1 W1 W2 W3 W4 W5 F",
         true},
        {"jump after a resend",
         {{3, silence}, {4, {Reply::kSegError, 0}}},
         "S W0 W1 W1 W0 W1 W2 W3 W4 W5 F",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TransferRig rig(pattern_image(6 * 65536 - 5));
        PointerPort port;
        rig.transfer =
            std::make_unique<SegmentTransfer>(port, rig.timers, rig.log, rig.dialog, rig.config,
                                              [&rig](TransferEnd e) { rig.ends.push_back(e); });
        rig.handset.script = c.script;
        rig.transfer->start();
        std::size_t seen = 0;
        for (int step = 0; step < 1000 && rig.ends.empty(); ++step) {
            if (seen < port.frames.size()) {
                if (auto reply = rig.handset.answer(port.frames[seen++])) {
                    rig.transfer->on_frame(*reply);
                }
            } else if (!rig.timers.armed.empty()) {
                rig.transfer->on_timer(rig.timers.armed.begin()->first);
            }
        }
        ASSERT_EQ(rig.ends.size(), 1u);
        EXPECT_TRUE(rig.ends[0].completed());
        EXPECT_EQ(tokens(port.frames), c.writes);
        for (std::size_t i = 0; i < port.frames.size(); ++i) {
            const Request r = decode_by_hand(port.frames[i]);
            if (r.cmd != 'W') continue;
            const auto from = rig.image.begin() + r.seg * 65536;
            EXPECT_EQ(inflate_all(r.body.data(), r.body.size(), r.r_body),
                      Bytes(from, from + r.r_body))
                << "write " << i;
        }
        if (c.whole_image) {
            EXPECT_EQ(rig.handset.flash, rig.image);
        }

        // A frame written again from the same buffer is a resend, byte for byte. A buffer newly
        // written is neither of the two written before it: the port may still be sending both.
        std::vector<const std::uint8_t*> buffers;
        for (std::size_t i = 0; i < port.data.size(); ++i) {
            if (!buffers.empty() && port.data[i] == buffers.back()) {
                EXPECT_EQ(port.frames[i], port.frames[i - 1]) << "write " << i;
                continue;
            }
            const std::size_t n = buffers.size();
            if (n >= 2) {
                EXPECT_NE(port.data[i], buffers[n - 2]) << "write " << i;
            }
            buffers.push_back(port.data[i]);
        }
        EXPECT_GE(buffers.size(), 3u);
    }
}

// Tells when a build starts (it reads the time first) and counts the readings made once the
// transfer's end was heard (a build reads the time again as it ends).
class WatchingClock : public platform::Clock {
  public:
    std::int64_t now_ms() const override {
        std::call_once(first_, [this] { started_.set_value(); });
        if (ended) ++read_after_end;
        return 0;
    }
    bool is_virtual() const override { return true; }
    void wait_for_a_build() { started_.get_future().wait(); }
    std::atomic<bool> ended{false};
    mutable std::atomic<int> read_after_end{0};

  private:
    mutable std::once_flag first_;
    mutable std::promise<void> started_;
};

// The worker lets the image go as soon as it hears the end. A wrong mode in the setup's answer
// ends the run while segment 0, started when the setup went out, is still being built.
TEST(SegmentTransferPacking, NoBuildOutlivesTheEnd) {
    TransferRig rig(pattern_image(3 * 65536));
    rig.handset.script = {{1, {Reply::kWrongMode, 0}}};
    WatchingClock clock;
    rig.config.clock = &clock;
    auto image = std::make_unique<Bytes>(rig.image);
    rig.config.image = *image;
    rig.transfer = std::make_unique<SegmentTransfer>(rig.port, rig.timers, rig.log, rig.dialog,
                                                     rig.config, [&](TransferEnd e) {
                                                         rig.ends.push_back(e);
                                                         clock.ended = true;
                                                         image.reset();
                                                     });
    rig.transfer->start();
    clock.wait_for_a_build();
    rig.transfer->on_frame(*rig.handset.answer(rig.port.frames.at(0)));
    rig.transfer.reset();
    ASSERT_EQ(rig.ends.size(), 1u);
    EXPECT_FALSE(rig.ends[0].completed());
    EXPECT_EQ(tokens(rig.port.frames), "S");
    EXPECT_EQ(clock.read_after_end, 0);
}

// Every reading of the time moves it on by `step`: each build then takes exactly that long.
class SteppingClock : public platform::Clock {
  public:
    explicit SteppingClock(std::int64_t step) : step_(step) {}
    std::int64_t now_ms() const override { return step_ * readings_.fetch_add(1); }
    bool is_virtual() const override { return true; }

  private:
    std::int64_t step_;
    mutable std::atomic<std::int64_t> readings_{0};
};

struct LevelCase {
    int line_rate;
    std::int64_t build_ms;
    int segments;
    int final_level;
    int step_downs;
};

TEST(SegmentTransferPacking, LevelStepsDownWhileBuildingTakesLongerThanTheWire) {
    // The patterned image compresses to about 49000 bytes a segment: about 1070 ms on the wire
    // at 460800 baud, about 4270 ms at 115200. Segment 0 is built while the handset erases and
    // is never judged; each later one is judged against the request before it.
    const std::vector<LevelCase> cases{
        {460800, 0, 4, kStrongestLevel, 0},
        {460800, 500, 4, kStrongestLevel, 0},
        {460800, 2000, 4, kStrongestLevel - 3, 3},
        {115200, 2000, 4, kStrongestLevel, 0},
        // Never below the fastest level that still compresses.
        {460800, 2000, 14, kFastestLevel, kStrongestLevel - kFastestLevel},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.line_rate) + " baud, " + std::to_string(c.build_ms) +
                     " ms a build, " + std::to_string(c.segments) + " segments");
        SteppingClock clock(c.build_ms);
        TransferRig rig(pattern_image(static_cast<std::size_t>(c.segments) * 65536));
        rig.config.clock = &clock;
        rig.config.line_rate = c.line_rate;
        rig.run();
        ASSERT_EQ(rig.ends.size(), 1u);
        EXPECT_TRUE(rig.ends[0].completed());
        EXPECT_EQ(rig.handset.flash, rig.image);
        EXPECT_EQ(rig.transfer->compression_level(), c.final_level);
        int step_downs = 0;
        for (const auto& t : rig.texts()) step_downs += t.rfind("Compress level ", 0) == 0;
        EXPECT_EQ(step_downs, c.step_downs);
    }
}

TEST(SegmentTransferPacking, StepDownLogNamesLevelTimesAndSegment) {
    SteppingClock clock(2000);
    TransferRig rig(pattern_image(3 * 65536));
    rig.config.clock = &clock;
    rig.run();
    const Request w1 = decode_by_hand(rig.port.frames[1]);  // on the wire while 1 was built
    const long long wire_ms = (w1.body.size() + 20) * 10 * 1000 / 460800;
    EXPECT_TRUE(rig.logged("Compress level 12 took 2000 ms against " + std::to_string(wire_ms) +
                           " ms on the wire: level 11 from segment 2\n"));
}

}  // namespace
}  // namespace tarvex::testing
