/*
 * Converts command packets to and from their 16 wire bytes, byte by byte and so independent of the
 * host's byte order, and maps between flash sectors and image offsets.
 */
#include "modem/modem_packet.h"

#include <algorithm>

namespace tarvex {

std::array<std::uint8_t, kModemPacketSize> EncodeModemPacket(const ModemPacket& packet) {
    std::array<std::uint8_t, kModemPacketSize> out{};
    std::copy(kModemPacketMagic.begin(), kModemPacketMagic.end(), out.begin());
    out[8] = static_cast<std::uint8_t>(packet.command);
    out[9] = static_cast<std::uint8_t>(packet.command >> 8);
    out[10] = static_cast<std::uint8_t>(packet.parameter);
    out[11] = static_cast<std::uint8_t>(packet.parameter >> 8);
    // Lowest byte first: the argument 0x00200040 goes out as 40 00 20 00.
    for (int i = 0; i < 4; ++i) out[12 + i] = static_cast<std::uint8_t>(packet.argument >> (8 * i));
    return out;
}

std::optional<ModemPacket> DecodeModemPacket(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != kModemPacketSize ||
        !std::equal(kModemPacketMagic.begin(), kModemPacketMagic.end(), bytes.begin()))
        return std::nullopt;
    ModemPacket p;
    p.command = static_cast<std::uint16_t>(bytes[8] | bytes[9] << 8);
    p.parameter = static_cast<std::uint16_t>(bytes[10] | bytes[11] << 8);
    for (int i = 0; i < 4; ++i) p.argument |= static_cast<std::uint32_t>(bytes[12 + i]) << (8 * i);
    return p;
}

std::uint32_t SectorOffset(int sector) {
    if (sector <= 0) return 0;
    if (sector <= 4) return static_cast<std::uint32_t>(sector) * 0x8000;
    // Sector 5 starts at 0x20000 + 0x20000 = 0x40000. Negative numbers were already mapped to 0
    // above.
    return 0x20000 + static_cast<std::uint32_t>(sector - 4) * 0x20000;
}

int SectorIndex(std::uint64_t n) {
    if (n < 0x20000) return static_cast<int>(n / 0x8000);
    // For n = 0x50000 this is 4 + 0x30000 / 0x20000 = 5. The cap is applied in 64 bits, before the
    // narrowing to int.
    const std::uint64_t big = 4 + (n - 0x20000) / 0x20000;
    return static_cast<int>(std::min<std::uint64_t>(big, kModemSectorCount - 1));
}

}  // namespace tarvex
