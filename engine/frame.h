#pragma once
// The frames of the handset's upgrader, encoder and decoder side by side.
//
// On the wire (little-endian):
//   96 96 82 | cmd | code | seg:2 | body:4 | r_body:4 | crc:4 | body... | 83
// crc is zlib's crc32 over the 13 bytes from 82 up to r_body. Requests carry the upper-case letter
// and code B0; responses the lower-case letter and a result code. The frame reader cuts a
// response from the second 96 on, so a response here is "96 82 cmd code ..." (body + 19 bytes).
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tarvex {

inline constexpr std::uint8_t FRAME_SYN = 0x96;
inline constexpr std::uint8_t FRAME_STX = 0x82;
inline constexpr std::uint8_t FRAME_ETX = 0x83;

inline constexpr int kRequestHeaderSize = 19;   // SYN SYN STX .. crc
inline constexpr int kResponseHeaderSize = 18;  // the same without the first SYN (Rx_header)
inline constexpr int kSegmentSize = 65536;
// A segment is compressed into twice its size, so no frame is larger than this.
inline constexpr int kMaxFrameBody = 2 * kSegmentSize;
inline constexpr int kMaxFrameSize = kMaxFrameBody + kRequestHeaderSize + 1;

// Result codes (the code byte of a response, and our own verdict on one).
inline constexpr std::uint8_t PACKET_CMD_REQ = 0xB0;
inline constexpr std::uint8_t RC_OK = 0xC0;
inline constexpr std::uint8_t kParseError = 0xC1;
inline constexpr std::uint8_t kHeaderCrcError = 0xC2;
inline constexpr std::uint8_t kUncompressError = 0xC3;
inline constexpr std::uint8_t kSynStxError = 0xC4;
inline constexpr std::uint8_t kEtxError = 0xC5;
inline constexpr std::uint8_t kCommandError = 0xC6;
inline constexpr std::uint8_t kUndefinedError = 0xC7;
inline constexpr std::uint8_t RC_SIZE_ERROR = 0xC8;
inline constexpr std::uint8_t RC_FLASH_ERASE_ERROR = 0xC9;
inline constexpr std::uint8_t RC_FLASH_WRITE_ERROR = 0xCA;
inline constexpr std::uint8_t RC_SEG_ERROR = 0xCB;
inline constexpr std::uint8_t RC_TOTAL_SIZE_ERROR = 0xCD;
inline constexpr std::uint8_t RC_BLOCK_SIZE_ERROR = 0xCE;
inline constexpr std::uint8_t RC_SETUP_MODE_ERROR = 0xCF;

struct FrameHeader {
    std::uint8_t cmd = 0;
    std::uint8_t code = 0;
    std::uint16_t seg = 0;
    std::uint32_t body = 0;
    std::uint32_t r_body = 0;
    std::uint32_t crc = 0;
};

// zlib's crc32 started from 0.
[[nodiscard]] std::uint32_t frame_crc(std::span<const std::uint8_t> bytes);

// Writes a whole frame (both SYNs, header with its crc, body, ETX) into out and returns its
// length, body.size() + 20; 0 when out is too small. The body may already sit at out + 19 (the
// write request compresses straight into its frame), then it is not copied.
[[nodiscard]] std::size_t encode_frame(std::span<std::uint8_t> out, std::uint8_t cmd,
                                       std::uint8_t code, std::uint16_t seg, std::uint32_t r_body,
                                       std::span<const std::uint8_t> body);

// The header of a whole frame as written (19 bytes from the first SYN); nullopt when shorter.
[[nodiscard]] std::optional<FrameHeader> decode_request_header(std::span<const std::uint8_t> frame);
// The header of a response as the frame reader hands it out (18 bytes from the second SYN).
[[nodiscard]] std::optional<FrameHeader> decode_response_header(
    std::span<const std::uint8_t> frame);

// The verdict on a response as the frame reader hands it out: RC_OK when the SYN/STX, the
// command letter with its code, the header crc and the ETX all hold, else the first failing
// check's code. A lower-case "s"/"w" that carries the handset's own error gives that code (C7
// for 0) once its header crc and ETX hold; with a broken header the broken header wins, so a
// corrupted seg never redirects the transfer.
[[nodiscard]] std::uint8_t check_response(std::span<const std::uint8_t> frame);

// "cmd['s'/'c0],Seg=0,Body=111,R_Body=111,crc[0x1A2B3C4D]\n", the log form of a header.
[[nodiscard]] std::string format_header(const FrameHeader& header);
// "RC_SEG_ERROR received !!!" and so on; the text logged after "Reason = ".
[[nodiscard]] std::string_view reason_text(std::uint8_t code);

// --- bodies ---------------------------------------------------------------------------------

inline constexpr int kSetupBodySize = 17;
inline constexpr int kFinishBodySize = 50;
inline constexpr int kSetupResponseSize = 111;

// mode, block size 65536, total size (64 bits), crc of the 13 bytes before it.
[[nodiscard]] std::array<std::uint8_t, kSetupBodySize> encode_setup_body(std::uint8_t setup_mode,
                                                                         std::uint64_t total_size);

// The 7-byte date of a finish record: year:2 (low 14 bits), month, day, hour, minute, second.
struct RecordDate {
    unsigned year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};
struct FinishRecord {
    std::array<std::uint8_t, 16> text{};
    RecordDate date;
};
[[nodiscard]] std::array<std::uint8_t, kFinishBodySize> encode_finish_body(
    const FinishRecord& first, const FinishRecord& second);

// The handset's 40-bit packed date: year bits 0-13, month 14-17, day 18-22, hour 23-27,
// minute 28-33, second 34-39.
[[nodiscard]] RecordDate unpack_date(std::span<const std::uint8_t, 5> packed);

struct SetupResponse {
    std::uint8_t mode = 0;
    std::array<std::uint8_t, 64> text_a{};  // the handset's boot-loader text
    RecordDate date_a;
    std::array<std::uint8_t, 16> text_b{};  // begins "KRX" when the handset knows it
    RecordDate date_b;
    std::array<std::uint8_t, 16> text_c{};
};
// The first 111 body bytes of a setup response; nullopt when fewer are there or their crc fails.
[[nodiscard]] std::optional<SetupResponse> parse_setup_response(std::span<const std::uint8_t> body);

}  // namespace tarvex
