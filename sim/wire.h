#pragma once
// The handset's side of the segment transfer frames. Written for the simulated handset only: the
// upgrader has its own encoder, so a fault in one is caught by the other.
//
// A frame on the wire (both directions; integers little-endian):
//   96 96 82 | cmd | code | seg:2 | body:4 | r_body:4 | crc:4 | body... | 83
// crc is zlib's crc32 (from 0) over the 13 bytes from 82 up to r_body.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarvex::sim {

inline constexpr std::uint8_t kSyn = 0x96;
inline constexpr std::uint8_t kStx = 0x82;
inline constexpr std::uint8_t kEtx = 0x83;
inline constexpr std::size_t kHeaderSize = 19;     // SYN SYN STX .. crc
inline constexpr std::size_t kFrameOverhead = 20;  // header + ETX
inline constexpr std::uint32_t kBlockSize = 65536;
// The upgrader compresses each 64 KiB segment into a buffer twice that size.
inline constexpr std::uint32_t kMaxBody = 2 * kBlockSize;
inline constexpr std::size_t kSetupRequestBody = 17;
inline constexpr std::size_t kFinishRequestBody = 50;
inline constexpr std::size_t kSetupResponseBody = 111;

// Result codes carried in the code byte.
inline constexpr std::uint8_t PACKET_CMD_REQ = 0xB0;
inline constexpr std::uint8_t RC_OK = 0xC0;
inline constexpr std::uint8_t kRcParseError = 0xC1;
inline constexpr std::uint8_t kRcHeaderCrcError = 0xC2;
inline constexpr std::uint8_t kRcUncompressError = 0xC3;
inline constexpr std::uint8_t kRcSynStxError = 0xC4;
inline constexpr std::uint8_t kRcEtxError = 0xC5;
inline constexpr std::uint8_t kRcCommandError = 0xC6;
inline constexpr std::uint8_t kRcUndefinedError = 0xC7;
inline constexpr std::uint8_t RC_SIZE_ERROR = 0xC8;
inline constexpr std::uint8_t RC_FLASH_ERASE_ERROR = 0xC9;
inline constexpr std::uint8_t RC_FLASH_WRITE_ERROR = 0xCA;
inline constexpr std::uint8_t RC_SEG_ERROR = 0xCB;
inline constexpr std::uint8_t RC_TOTAL_SIZE_ERROR = 0xCD;
inline constexpr std::uint8_t RC_BLOCK_SIZE_ERROR = 0xCE;
inline constexpr std::uint8_t RC_SETUP_MODE_ERROR = 0xCF;

std::uint32_t crc32_of(std::span<const std::uint8_t> bytes);

std::uint16_t get_le16(const std::uint8_t* p);
std::uint32_t get_le32(const std::uint8_t* p);
std::uint64_t get_le64(const std::uint8_t* p);
void put_le16(std::uint8_t* p, std::uint16_t v);
void put_le32(std::uint8_t* p, std::uint32_t v);

struct FrameHeader {
    std::uint8_t cmd = 0;
    std::uint8_t code = 0;
    std::uint16_t seg = 0;
    std::uint32_t body = 0;
    std::uint32_t raw = 0;
    std::uint32_t crc = 0;
};

// p points at the first SYN of kHeaderSize bytes.
FrameHeader read_header(const std::uint8_t* p);
bool header_crc_matches(const std::uint8_t* p);

// A whole response frame, SYN to ETX.
std::vector<std::uint8_t> encode_frame(std::uint8_t cmd, std::uint8_t code, std::uint16_t seg,
                                       std::span<const std::uint8_t> body);

struct SimDate {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    bool operator==(const SimDate&) const = default;
};
// "YYYY-MM-DD hh:mm:ss"; nullopt when the text is not such a date.
std::optional<SimDate> parse_date(const std::string& text);
std::string format_date(const SimDate& date);

// The setup response's 5-byte date: one 40-bit number, year in bits 0-13, month 14-17, day 18-22,
// hour 23-27, minute 28-33, second 34-39.
void pack_date5(const SimDate& date, std::uint8_t* out);
// A finish record's 7-byte date: year:2 (low 14 bits), month, day, hour, minute, second.
SimDate read_date7(const std::uint8_t* p);

struct SetupRequest {
    std::uint8_t mode = 0;
    std::uint32_t block_size = 0;
    std::uint64_t total_size = 0;
};
// nullopt when the body has the wrong length or its CRC does not match.
std::optional<SetupRequest> parse_setup_body(std::span<const std::uint8_t> body);

struct FinishRecord {
    std::string text;  // up to 16 bytes, cut at the first zero
    SimDate date;
    bool operator==(const FinishRecord&) const = default;
};
std::optional<std::vector<FinishRecord>> parse_finish_body(std::span<const std::uint8_t> body);

struct SetupTexts {
    std::string text_a;  // 64 bytes on the wire
    SimDate date_a;
    std::string text_b;  // 16 bytes
    SimDate date_b;
    std::string text_c;  // 16 bytes
};
std::vector<std::uint8_t> encode_setup_body(std::uint8_t mode, const SetupTexts& texts);

}  // namespace tarvex::sim
