#pragma once
// The log's lines as the log window shows them: "[2016/03/07 14:05:09.042]" + kind prefix + text,
// one "\n" added when the text has no line break of its own, each line in its colour. The model
// lives on the upgrade thread; front ends read a copy of it.
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace tarvex {

struct LogLine {
    std::string text;  // time stamp, prefix, text and the added line feed, as inserted
    std::uint32_t colour;
};

// "[%04d/%02d/%02d %02d:%02d:%02d.%03ld]"
std::string format_time_stamp(const platform::LocalTime& t);
// The whole insertion for one line; empty for a kind other than 1, 2 or 3.
std::string format_log_line(const platform::LocalTime& t, std::string_view text, int kind);

class LogModel {
  public:
    using TimeSource = std::function<platform::LocalTime()>;
    explicit LogModel(TimeSource now = platform::local_time_now);
    ~LogModel();

    // AddLine: kinds other than 1, 2 and 3 are dropped.
    void add_line(std::string_view text, std::uint32_t colour, int kind);
    // Clean: nothing is kept.
    void clean();
    std::vector<LogLine> lines() const;
    // All text as one string, as the window shows it.
    std::string text() const;

    // Headless runs: every line is also appended to this file (nullptr path closes it).
    [[nodiscard]] bool set_log_file(const std::string& path, std::string* error);
    // A front end that shows the log is told of every new line (on the upgrade thread).
    void set_listener(std::function<void(const LogLine&)> listener);

  private:
    TimeSource now_;
    mutable std::mutex mutex_;
    std::vector<LogLine> lines_;
    std::FILE* file_ = nullptr;
    std::function<void(const LogLine&)> listener_;
};

}  // namespace tarvex
