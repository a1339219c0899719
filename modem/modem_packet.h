#pragma once
// The 16-byte command packets of the handset's download mode and its flash sector map.
//
// A packet on the wire, little-endian: "defghipq", command, parameter, argument. For example the
// erase of sector 3:
//   64 65 66 67 68 69 70 71  00 E1  03 00  00 00 00 00
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace tarvex {

inline constexpr std::array<std::uint8_t, 8> kModemPacketMagic = {'d', 'e', 'f', 'g',
                                                                  'h', 'i', 'p', 'q'};
inline constexpr std::size_t kModemPacketSize = 16;

inline constexpr std::uint16_t kModemQuery = 0xD200;  // parameter 0x0040, argument below
inline constexpr std::uint16_t kModemErase = 0xE100;  // parameter: sector index
inline constexpr std::uint16_t kModemWrite = 0xD100;  // parameter: length, argument: address
inline constexpr std::uint16_t kModemQueryLength = 0x0040;
inline constexpr std::uint32_t kModemQueryInfo = 0x00200000;
inline constexpr std::uint32_t kModemQueryVersion = 0x00200040;  // download mode: "DW_VER"

// The image goes to flash from this address, in blocks of 2048 bytes after a 64-byte head.
inline constexpr std::uint32_t kModemLoadAddress = 0x00800000;
inline constexpr int kModemBlockSize = 2048;
inline constexpr int kModemHeadSize = 64;

struct ModemPacket {
    std::uint16_t command = 0;
    std::uint16_t parameter = 0;
    std::uint32_t argument = 0;
    bool operator==(const ModemPacket&) const = default;
};

std::array<std::uint8_t, kModemPacketSize> EncodeModemPacket(const ModemPacket& packet);
// nullopt unless the bytes are exactly one packet with its magic.
std::optional<ModemPacket> DecodeModemPacket(std::span<const std::uint8_t> bytes);

// Sectors 0 to 3 are 32 KiB, 4 to 258 are 128 KiB: 32 MiB in all.
inline constexpr int kModemSectorCount = 259;
// Offset of a sector from the image start.
std::uint32_t SectorOffset(int sector);
// The last sector whose start offset is at most n (258 for anything past the map).
int SectorIndex(std::uint64_t n);

}  // namespace tarvex
