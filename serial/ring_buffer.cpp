#include "serial/ring_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace tarvex {

namespace {

constexpr std::uint8_t kCR = 13;
constexpr std::uint8_t kLF = 10;
// The producer leaves two slots free of held bytes: the one its terminating 0 goes to, and the
// one just before the read position, which the frame sync still reads. So the consumer never
// reads a byte while the producer writes it.
constexpr int kRxCapacity = kRxRingSize - 2;
// A payload length no frame can have: such a frame could never be held whole.
constexpr std::int64_t kMaxFramePayload = kRxCapacity - kFrameOverhead;

std::uint32_t le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

}  // namespace

RxRing::RxRing() : m_pRxBuffer(std::make_unique<std::uint8_t[]>(kRxRingSize)) {}

std::uint8_t RxRing::At(int offset) const {
    int pos = (m_nRxReadPos + offset) % kRxRingSize;
    if (pos < 0) pos += kRxRingSize;
    return m_pRxBuffer[pos];
}

bool RxRing::SyncAt(int offset) const {
    return At(offset - 1) == kFrameSync[0] && At(offset) == kFrameSync[1] &&
           At(offset + 1) == kFrameSync[2];
}

void RxRing::CopyOut(std::uint8_t* dst, int length) const {
    const int first = std::min(length, kRxRingSize - m_nRxReadPos);
    std::memcpy(dst, &m_pRxBuffer[m_nRxReadPos], first);
    std::memcpy(dst + first, &m_pRxBuffer[0], length - first);
}

void RxRing::Consume(int length) {
    m_nRxReadPos = (m_nRxReadPos + length) % kRxRingSize;
    m_nRxCount.fetch_sub(length);
}

bool RxRing::EmptyOnOverflow() {
    const int held = m_nRxCount.load();
    if (held < kRxOverflow) return false;
    // Consuming what is held empties the ring without touching the producer's write position.
    Consume(held);
    return true;
}

int RxRing::Append(const std::uint8_t* data, int length) {
    if (length <= 0) return 0;
    const int room = kRxCapacity - m_nRxCount.load();
    const int n = std::clamp(length, 0, std::max(room, 0));
    if (n == 0) return 0;
    const int first = std::min(n, kRxRingSize - m_nRxWritePos);
    std::memcpy(&m_pRxBuffer[m_nRxWritePos], data, first);
    std::memcpy(&m_pRxBuffer[0], data + first, n - first);
    m_nRxWritePos = (m_nRxWritePos + n) % kRxRingSize;
    m_pRxBuffer[m_nRxWritePos] = 0;
    m_nRxCount.fetch_add(n);
    return n;
}

int RxRing::ReadLine(std::uint8_t* dst, std::uint8_t terminator) {
    const int held = m_nRxCount.load();
    if (held < 1) return 0;
    int end = 0;
    while (end < held && At(end) != kCR && At(end) != terminator) ++end;
    int result = -1;
    if (end < held) {
        int n = 0;
        for (int k = 0; k < end; ++k) {
            const std::uint8_t b = At(k);
            if (b != 0 && b != kCR && b != kLF) dst[n++] = b;
        }
        if (At(end) == kCR) {
            dst[n++] = kCR;
            dst[n++] = kLF;
        } else {
            dst[n++] = terminator;
        }
        dst[n] = 0;
        Consume(end + 1);
        result = n;
    }
    return EmptyOnOverflow() ? -1 : result;
}

int RxRing::ReadFrame(std::uint8_t* dst) {
    for (;;) {
        int held = m_nRxCount.load();
        // The sync's first 0x96 may be the byte just before the read position (already consumed).
        for (int i = 0; i < held - 1; ++i) {
            if (SyncAt(i)) {
                Consume(i);
                held -= i;
                break;
            }
        }
        if (held < m_nFrameLength + kFrameOverhead) return 0;
        CopyOut(dst, kFrameHeaderLength);
        const std::int64_t length = le32(dst + kFrameLengthOffset);
        if (length > kMaxFramePayload) {
            // Line noise in the length field. Waiting for that many bytes would stall reception
            // for good (and copying them would overrun dst): skip to the next sync instead.
            m_nFrameLength = 0;
            int next = 1;
            while (next < held - 1 && !SyncAt(next)) ++next;
            Consume(next);
            if (next >= held - 1) return 0;
            continue;
        }
        m_nFrameLength = static_cast<int>(length);
        const int total = m_nFrameLength + kFrameOverhead;
        if (held < total) return 0;
        CopyOut(dst, total);
        Consume(total);
        m_nFrameLength = 0;
        return EmptyOnOverflow() ? -1 : total;
    }
}

void RxRing::Reset() {
    m_nRxCount.store(0);
    m_nRxWritePos = 0;
    m_nRxReadPos = 0;
    m_nFrameLength = 0;
}

}  // namespace tarvex
