#pragma once
// The receive ring and the extraction of text lines and binary frames from it. CCom fills it from
// its reader thread; the engine's test double fills it from the simulated handset. Both hand the
// owner the same items, so the worker cannot tell them apart.
//
// One producer and one consumer: the producer alone moves the write position, the consumer alone
// the read position, and the count of held bytes is the one variable both change (atomically).
#include <atomic>
#include <cstdint>
#include <memory>

#include "serial/com_port.h"

namespace tarvex {

inline constexpr int kRxRingSize = kRxBufferSize;  // 300000
// The most a single read from the driver may bring.
inline constexpr int kRxMaxRead = 299900;
// Holding this many bytes after an extraction means the owner fell a whole ring behind.
inline constexpr int kRxOverflow = 299900;
// A frame begins 0x96 0x96 0x82; the delivered frame starts at the second 0x96.
inline constexpr std::uint8_t kFrameSync[3] = {0x96, 0x96, 0x82};
// Delivered frame = payload length + this.
inline constexpr int kFrameOverhead = 19;
// Bytes read to learn the payload length, which is the 32-bit little-endian value at offset 6.
inline constexpr int kFrameHeaderLength = 14;
inline constexpr int kFrameLengthOffset = 6;

class RxRing {
  public:
    RxRing();

    // Producer. Copies the bytes in after the held ones and returns how many it stored. When the
    // owner has fallen so far behind that they do not fit, the rest is dropped: the held count
    // then stands at the overflow mark, so the next extraction empties the ring and reports -1.
    int Append(const std::uint8_t* data, int length);

    // Consumer. One text line into dst (kRxRingSize bytes): its length; 0 when nothing is held;
    // -1 when no line end (CR or terminator) is held, or on overflow. Zero, CR and LF bytes
    // inside the line are dropped; the line keeps "\r\n" when it ended with a CR, or the
    // terminator. "OK\r\n" thus comes out as "OK\r\n" and then "\n".
    int ReadLine(std::uint8_t* dst, std::uint8_t terminator);
    // Consumer. One binary frame into dst (kRxRingSize bytes): its length; 0 when no complete
    // frame is held; -1 on overflow. Bytes before the sync sequence are discarded.
    int ReadFrame(std::uint8_t* dst);

    // Both sides idle: nothing held, positions and the pending frame length back to 0.
    void Reset();

    int Held() const { return m_nRxCount.load(); }

  protected:
    std::unique_ptr<std::uint8_t[]> m_pRxBuffer;
    std::atomic<int> m_nRxCount{0};
    int m_nRxWritePos = 0;
    int m_nRxReadPos = 0;
    // Payload length of a frame whose header was read but which is not complete yet.
    int m_nFrameLength = 0;

  private:
    std::uint8_t At(int offset) const;  // offset from the read position, wrapping
    // Whether a frame's delivered bytes start at this offset (its first 0x96 one before).
    bool SyncAt(int offset) const;
    void CopyOut(std::uint8_t* dst, int length) const;
    void Consume(int length);
    // Applies the overflow rule; returns whether it fired.
    bool EmptyOnOverflow();
};

}  // namespace tarvex
