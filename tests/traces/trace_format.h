#pragma once
// One recorded run as text: every event on its own line, in the order it happened, stamped with
// the virtual time since the run began. Bytes that are not printable are escaped; UTF-8 (the
// Korean log lines) is kept as it is, so a reviewer reads the trace as the log window shows it.
//
// Left out, because they are real-time figures and not what the upgrader decides: the compressed
// bytes of a write request (the deflate level steps down when a build takes longer than its
// frame's wire time on the real clock), with the frame's length and header crc in its log line,
// the "Compress level" line that reports such a step, and the dates of the finish's two records
// (the record of the stack carries the wall-clock date, first or second by the setup's mode). The
// write request's segment is recorded by the crc of what it inflates to.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_sink.h"
#include "engine/frame.h"
#include "platform/clock.h"

namespace tarvex::trace {

inline std::string hex(std::uint64_t v, int width = 0) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*llX", width, static_cast<unsigned long long>(v));
    return buf;
}

inline std::string escape(std::string_view s) {
    std::string out = "\"";
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7F)
                    out += "\\x" + hex(c, 2);
                else
                    out += ch;
        }
    }
    return out + "\"";
}

inline std::string kind_name(int kind) {
    switch (kind) {
        case LOG_KIND_TX:
            return "tx";
        case LOG_KIND_RX:
            return "rx";
        case LOG_KIND_INFO:
            return "info";
        default:
            return "kind" + std::to_string(kind);
    }
}

inline bool looks_like_text(std::string_view bytes) {
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c >= 0x80 || (c < 0x20 && c != '\r' && c != '\n')) return false;
    }
    return true;
}

// A request frame of the upgrader as the wire carries it, with the real-time parts left out.
inline std::string describe_request(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    const std::span<const std::uint8_t> frame(data, bytes.size());
    const auto h = decode_request_header(frame);
    if (!h) return "bytes " + std::to_string(bytes.size()) + " unreadable";
    std::string out = "frame '" + std::string(1, static_cast<char>(h->cmd)) +
                      "' code=" + hex(h->code, 2) + " seg=" + std::to_string(h->seg) +
                      " r_body=" + std::to_string(h->r_body);
    const std::size_t body_at = kRequestHeaderSize;
    const bool whole = bytes.size() == body_at + h->body + 1;
    if (!whole) return out + " length=" + std::to_string(bytes.size()) + " (not one frame)";
    const auto body = frame.subspan(body_at, h->body);
    out += std::string(" etx=") + (data[bytes.size() - 1] == FRAME_ETX ? "ok" : "bad");
    if (h->cmd == 'W') {
        std::vector<std::uint8_t> raw(h->r_body + 16);
        uLongf raw_len = static_cast<uLongf>(raw.size());
        const int rc =
            uncompress(raw.data(), &raw_len, body.data(), static_cast<uLong>(body.size()));
        if (rc != Z_OK) return out + " body does not inflate (" + std::to_string(rc) + ")";
        return out + " inflates to " + std::to_string(raw_len) +
               " bytes crc32=" + hex(crc32(0, raw.data(), static_cast<uInt>(raw_len)), 8);
    }
    if (h->cmd == 'F' && body.size() == kFinishBodySize) {
        auto text = [&](std::size_t at) {
            return escape(std::string_view(reinterpret_cast<const char*>(&body[at]), 16));
        };
        return out + " first " + text(0) + " second " + text(23) + " (dates left out)";
    }
    out += " body";
    for (const auto b : body) out += " " + hex(b, 2);
    return out;
}

inline std::string describe_write(std::string_view bytes) {
    if (bytes.size() >= 3 && static_cast<unsigned char>(bytes[0]) == FRAME_SYN &&
        static_cast<unsigned char>(bytes[1]) == FRAME_SYN &&
        static_cast<unsigned char>(bytes[2]) == FRAME_STX)
        return describe_request(bytes);
    if (looks_like_text(bytes)) return escape(bytes);
    if (bytes.size() <= 64) {
        std::string out = "bytes";
        for (const char c : bytes) out += " " + hex(static_cast<unsigned char>(c), 2);
        return out;
    }
    return "bytes " + std::to_string(bytes.size()) + " crc32=" +
           hex(crc32(0, reinterpret_cast<const Bytef*>(bytes.data()),
                     static_cast<uInt>(bytes.size())),
               8);
}

// A log line with its real-time parts left out; empty to leave the whole line out.
inline std::string log_text(std::string_view text) {
    if (text.starts_with("Compress level ")) return {};
    static const std::regex write_header(R"(^cmd\['W'/'b0\],Seg=(\d+),Body=\d+,)");
    static const std::regex header_crc(R"(,crc\[0x[0-9A-Fa-f]+\])");
    std::string s(text);
    if (std::regex_search(s, write_header)) {
        s = std::regex_replace(s, write_header, "cmd['W'/'b0],Seg=$1,Body=(left out),");
        s = std::regex_replace(s, header_crc, ",crc[(left out)]");
    }
    return s;
}

// The events of one run, each stamped with the virtual time since the run began.
class Recorder {
  public:
    explicit Recorder(const platform::Clock& clock) : clock_(clock), start_(clock.now_ms()) {}

    void add(const std::string& event) {
        lines_.push_back("+" + std::to_string(clock_.now_ms() - start_) + " " + event);
    }
    // Replaces every occurrence of a run-specific text (a temporary path) by a fixed name.
    // `from` as the lines hold it: escaped, without escape()'s quotes (a Windows path's
    // backslashes are doubled there).
    void rename(std::string from, std::string to) {
        const std::string held = escape(from);
        renames_.emplace_back(held.substr(1, held.size() - 2), to);
    }

    std::string text() const {
        std::string out;
        for (std::string line : lines_) {
            for (const auto& [from, to] : renames_) {
                for (std::size_t at = line.find(from); at != std::string::npos;
                     at = line.find(from, at + to.size()))
                    line.replace(at, from.size(), to);
            }
            out += line + "\n";
        }
        return out;
    }

  private:
    const platform::Clock& clock_;
    std::int64_t start_;
    std::vector<std::string> lines_;
    std::vector<std::pair<std::string, std::string>> renames_;
};

// Every log line, as the worker's tap or the modem path's sink gets it.
class TraceLog : public LogSink {
  public:
    explicit TraceLog(Recorder& r) : r_(r) {}
    void WriteLog(std::string_view text, std::uint32_t colour, int kind) override {
        const std::string kept = log_text(text);
        if (kept.empty() && !text.empty()) return;
        r_.add("log " + kind_name(kind) + " " + hex(colour, 6) + " " + escape(kept));
    }

  private:
    Recorder& r_;
};

// Where the stored traces are, and whether this run rewrites them (scripts/update-traces.sh).
inline std::filesystem::path trace_folder() {
    const char* data = std::getenv("TARVEX_TEST_DATA");
    return std::filesystem::path(data ? data : "tests/traces");
}
inline bool updating() {
    const char* u = std::getenv("TARVEX_UPDATE_TRACES");
    return u && *u && std::string_view(u) != "0";
}

}  // namespace tarvex::trace
