#include "serial/ring_buffer.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

using namespace tarvex;

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

void append(RxRing& ring, const Bytes& b) {
    ASSERT_EQ(ring.Append(b.data(), static_cast<int>(b.size())), static_cast<int>(b.size()));
}

// Moves both positions to `pos` with filler lines, so a case can start right before the end of
// the ring.
void move_to(RxRing& ring, int pos) {
    std::vector<std::uint8_t> dst(kRxRingSize);
    int at = 0;
    while (at != pos) {
        const int step = std::min((pos - at + kRxRingSize) % kRxRingSize, 200000);
        Bytes filler(step, 'x');
        filler.back() = '\n';
        append(ring, filler);
        ASSERT_EQ(ring.ReadLine(dst.data(), '\n'), step);
        at = (at + step) % kRxRingSize;
    }
    ASSERT_EQ(ring.Held(), 0);
}

// A frame as the transfer sends it: 0x96 0x82, then header bytes, the payload length at offset
// 6, the payload and the trailer; the whole is payload + 19 bytes.
Bytes frame(int payload, std::uint8_t fill = 0xA5) {
    Bytes f(payload + kFrameOverhead, fill);
    f[0] = 0x96;
    f[1] = 0x82;
    f[6] = static_cast<std::uint8_t>(payload);
    f[7] = static_cast<std::uint8_t>(payload >> 8);
    f[8] = f[9] = 0;
    return f;
}

Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// What one ReadLine call gives: the line, or the result code 0 / -1.
struct Item {
    int result;
    std::string text;
    bool operator==(const Item&) const = default;
};
Item line(std::string_view s) {
    return {static_cast<int>(s.size()), std::string(s)};
}
constexpr Item kNothing{0, ""};
constexpr Item kIncomplete{-1, ""};

struct LineCase {
    const char* name;
    std::string held;
    std::vector<Item> calls;
    int held_after;
};

class ReadLineTest : public testing::TestWithParam<LineCase> {};

TEST_P(ReadLineTest, AtStartAndAcrossTheEndOfTheRing) {
    const LineCase& c = GetParam();
    for (const int start : {0, kRxRingSize - 2}) {
        SCOPED_TRACE(start);
        RxRing ring;
        move_to(ring, start);
        append(ring, bytes(c.held));
        std::vector<std::uint8_t> dst(kRxRingSize);
        std::vector<Item> got;
        for (size_t i = 0; i < c.calls.size(); ++i) {
            const int r = ring.ReadLine(dst.data(), '\n');
            got.push_back({r, r > 0 ? std::string(dst.begin(), dst.begin() + r) : ""});
            if (r > 0) {
                EXPECT_EQ(dst[r], 0) << "line is 0-terminated";
            }
        }
        EXPECT_EQ(got, c.calls);
        EXPECT_EQ(ring.Held(), c.held_after);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLineTest,
    testing::Values(
        LineCase{"NothingHeld", "", {kNothing}, 0},
        LineCase{"NoLineEndConsumesNothing", "AT", {kIncomplete, kIncomplete}, 2},
        LineCase{"CrLfGivesTheLineThenTheLf", "OK\r\n", {line("OK\r\n"), line("\n"), kNothing}, 0},
        LineCase{"ZeroBytesDropped", std::string("O\0K\0\n", 5), {line("OK\n"), kNothing}, 0},
        LineCase{"ConsecutiveReplies",
                 "\r\n+HWVER: D\r\n\r\nOK\r\n",
                 {line("\r\n"), line("\n"), line("+HWVER: D\r\n"), line("\n"), line("\r\n"),
                  line("\n"), line("OK\r\n"), line("\n"), kNothing},
                 0},
        LineCase{"PartialLineAfterAComplete", "OK\nERR", {line("OK\n"), kIncomplete}, 3}),
    [](const auto& info) { return std::string(info.param.name); });

struct FrameCase {
    const char* name;
    int start;
    std::vector<Bytes> chunks;               // appended one after the other
    std::vector<std::vector<Bytes>> frames;  // what draining gives after each chunk
    int held_after;
};

class ReadFrameTest : public testing::TestWithParam<FrameCase> {};

TEST_P(ReadFrameTest, Extracts) {
    const FrameCase& c = GetParam();
    RxRing ring;
    move_to(ring, c.start);
    std::vector<std::uint8_t> dst(kRxRingSize);
    for (size_t i = 0; i < c.chunks.size(); ++i) {
        SCOPED_TRACE(i);
        append(ring, c.chunks[i]);
        std::vector<Bytes> got;
        for (int r; (r = ring.ReadFrame(dst.data())) > 0;)
            got.emplace_back(dst.begin(), dst.begin() + r);
        EXPECT_EQ(got, c.frames[i]);
    }
    EXPECT_EQ(ring.Held(), c.held_after);
}

const Bytes kFrame24 = frame(5);
const Bytes kNoise{0x55, 0x96};

INSTANTIATE_TEST_SUITE_P(
    Frames, ReadFrameTest,
    testing::Values(
        // 0x55 and the first 0x96 go; nothing until all 24 bytes are there.
        FrameCase{"NoiseThenAFrameInPieces",
                  0,
                  {kNoise, Bytes(kFrame24.begin(), kFrame24.begin() + 10),
                   Bytes(kFrame24.begin() + 10, kFrame24.end() - 1), Bytes{kFrame24.back()}},
                  {{}, {}, {}, {kFrame24}},
                  0},
        // 0x96 at the last index, 0x96 0x82 at indexes 0 and 1.
        FrameCase{"SyncAcrossTheEndOfTheRing",
                  kRxRingSize - 1,
                  {cat({Bytes{0x96}, kFrame24})},
                  {{kFrame24}},
                  0},
        FrameCase{"TwoFramesBackToBack",
                  kRxRingSize - 30,
                  {cat({Bytes{0x96}, kFrame24, Bytes{0x96}, frame(40, 0x11)})},
                  {{kFrame24, frame(40, 0x11)}},
                  0},
        // Without a sync the bytes are delivered as they are; the frame handler rejects them.
        FrameCase{"NoSyncDeliversAsIs", 0, {Bytes(19, 0)}, {{Bytes(19, 0)}}, 0},
        // A length no frame can have must not stall reception: skip to the next sync.
        FrameCase{"ImpossibleLengthSkipsToTheNextFrame",
                  0,
                  {cat({Bytes{0x96, 0x96, 0x82, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, Bytes(20, 0),
                        Bytes{0x96}, kFrame24})},
                  {{kFrame24}},
                  0}),
    [](const auto& info) { return std::string(info.param.name); });

struct OverflowCase {
    const char* name;
    bool frames;
    Bytes head;  // appended before the filler
    int filler;  // bytes of filler after it (no line end, no sync)
    int result;  // of the one extraction
    int held_after;
};

class OverflowTest : public testing::TestWithParam<OverflowCase> {};

TEST_P(OverflowTest, EmptiesTheRingAtTheMark) {
    const OverflowCase& c = GetParam();
    RxRing ring;
    append(ring, c.head);
    Bytes filler(c.filler, 'x');
    ring.Append(filler.data(), c.filler);
    std::vector<std::uint8_t> dst(kRxRingSize);
    EXPECT_EQ(c.frames ? ring.ReadFrame(dst.data()) : ring.ReadLine(dst.data(), '\n'), c.result);
    EXPECT_EQ(ring.Held(), c.held_after);

    // The ring goes on working after an overflow.
    append(ring, bytes("OK\r\n"));
    if (c.held_after == 0) {
        ASSERT_EQ(ring.ReadLine(dst.data(), '\n'), 4);
        EXPECT_EQ(std::string(dst.begin(), dst.begin() + 4), "OK\r\n");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Overflow, OverflowTest,
    testing::Values(OverflowCase{"LineLeavesTheMarkHeld", false, bytes("A\n"), kRxOverflow, -1, 0},
                    OverflowCase{"LineLeavesJustBelow", false, bytes("A\n"), kRxOverflow - 1, 2,
                                 kRxOverflow - 1},
                    OverflowCase{"NoLineEndAtTheMark", false, {}, kRxOverflow, -1, 0},
                    OverflowCase{"FrameLeavesTheMarkHeld", true, frame(5), kRxOverflow, -1, 0},
                    // More than the ring holds: the rest is dropped and the ring emptied.
                    OverflowCase{"MoreThanTheRingHolds", false, {}, 400000, -1, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// One thread appends numbered lines in uneven chunks while another reads them: every line
// arrives once, whole and in order, across many wraps of the ring.
TEST(RxRingThreads, ProducerAndConsumerShareTheRing) {
    RxRing ring;
    constexpr int kLines = 60000;
    std::string stream;
    for (int i = 0; i < kLines; ++i) stream += "line " + std::to_string(i) + "\r";
    std::thread producer([&] {
        size_t at = 0;
        size_t chunk = 1;
        while (at < stream.size()) {
            const int n = static_cast<int>(std::min(chunk, stream.size() - at));
            // Stay below the overflow mark, as a reader whose owner keeps up does.
            if (ring.Held() + n >= kRxOverflow) {
                std::this_thread::yield();
                continue;
            }
            at += ring.Append(reinterpret_cast<const std::uint8_t*>(stream.data() + at), n);
            chunk = chunk * 7 % 9001 + 1;
        }
    });
    std::vector<std::uint8_t> dst(kRxRingSize);
    for (int next = 0; next < kLines;) {
        const int r = ring.ReadLine(dst.data(), '\n');
        if (r <= 0) {
            std::this_thread::yield();
            continue;
        }
        ASSERT_EQ(std::string(dst.begin(), dst.begin() + r),
                  "line " + std::to_string(next) + "\r\n");
        ++next;
    }
    producer.join();
}

}  // namespace
