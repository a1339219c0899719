#pragma once
// The one operation every layer logs through. The worker implements it (its lines go to the log
// model on the upgrade thread); tests use RecordingLog.
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

enum LogKind : int { LOG_KIND_TX = 1, LOG_KIND_RX = 2, LOG_KIND_INFO = 3 };

// Colours are 0x00BBGGRR, red in the low byte.
namespace colour {
inline constexpr std::uint32_t kRed = 255;
inline constexpr std::uint32_t kBlack = 0;
inline constexpr std::uint32_t kTimer = 0x99CC;
inline constexpr std::uint32_t kTx = 0x3399;
inline constexpr std::uint32_t kRx = 0xFF0000;
}  // namespace colour

class LogSink {
  public:
    virtual ~LogSink() = default;
    // kind: 1 transmitted, 2 received, 3 plain; any other kind is dropped.
    virtual void WriteLog(std::string_view text, std::uint32_t colour, int kind) = 0;
};

struct RecordedLine {
    std::string text;
    std::uint32_t colour;
    int kind;
};

// Keeps every line it is given; thread-safe so a test can log from several threads.
class RecordingLog : public LogSink {
  public:
    void WriteLog(std::string_view text, std::uint32_t colour, int kind) override {
        std::lock_guard lock(mutex_);
        lines_.push_back({std::string(text), colour, kind});
    }
    std::vector<RecordedLine> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    std::vector<std::string> texts() const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& l : lines_) out.push_back(l.text);
        return out;
    }
    // How many lines read exactly text.
    int count(std::string_view text) const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& l : lines_) n += l.text == text ? 1 : 0;
        return n;
    }
    bool contains(std::string_view text) const { return count(text) > 0; }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

  private:
    mutable std::mutex mutex_;
    std::vector<RecordedLine> lines_;
};

}  // namespace tarvex
