/*
 * Formats each log line once, then hands the same text to the log file if one is open, to the kept
 * lines and to the listener, in that order. One mutex guards the file, the lines and the listener,
 * and readers get copies made under it. The clock and the listener are called outside it.
 */
#include "engine/log_model.h"

#include <cstring>

#include "platform/file_open.h"

namespace tarvex {

std::string format_time_stamp(const platform::LocalTime& t) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "[%04d/%02d/%02d %02d:%02d:%02d.%03ld]", t.year, t.month, t.day,
                  t.hour, t.minute, t.second, t.millisecond);
    return buf;
}

std::string format_log_line(const platform::LocalTime& t, std::string_view text, int kind) {
    const char* prefix = nullptr;
    switch (kind) {
        case 1:
            prefix = "T: ";
            break;
        case 2:
            prefix = "R: ";
            break;
        case 3:
            prefix = " ";
            break;
        default:
            return {};
    }
    std::string line = format_time_stamp(t);
    line += prefix;
    line += text;
    // A break anywhere counts, not just at the end: "OK" gains a line feed, while "AT\r" and
    // "a\nb" stay as they are.
    if (text.find_first_of("\r\n") == std::string_view::npos) line += '\n';
    return line;
}

LogModel::LogModel(TimeSource now) : now_(std::move(now)) {}

LogModel::~LogModel() {
    if (file_) std::fclose(file_);
}

void LogModel::add_line(std::string_view text, std::uint32_t colour, int kind) {
    std::string line = format_log_line(now_(), text, kind);
    // Only an unknown kind gives an empty line, since a known one has at least its stamp and
    // prefix; so back() below has a character to read.
    if (line.empty()) return;
    std::function<void(const LogLine&)> listener;
    LogLine entry{std::move(line), colour};
    {
        std::lock_guard lock(mutex_);
        if (file_) {
            std::fwrite(entry.text.data(), 1, entry.text.size(), file_);
            // A command is logged as sent, ending in a bare CR: in a file read later that would
            // run the next entry into it.
            if (entry.text.back() == '\r') std::fputc('\n', file_);
            std::fflush(file_);
        }
        lines_.push_back(entry);
        // Copied so that it can be called after the unlock: a listener that calls lines() or
        // text() would otherwise lock the same mutex twice.
        listener = listener_;
    }
    if (listener) listener(entry);
}

void LogModel::clean() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

std::vector<LogLine> LogModel::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

std::string LogModel::text() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& l : lines_) all += l.text;
    return all;
}

bool LogModel::set_log_file(const std::string& path, std::string* error) {
    std::lock_guard lock(mutex_);
    // The old file is closed before the new one is tried, so a failed open leaves no log file at
    // all.
    if (file_) {
        std::fclose(file_);
        file_ = nullptr;
    }
    if (path.empty()) return true;
    std::string reason;
    file_ = platform::open_for_append(path, &reason);
    if (!file_) {
        if (error) *error = "cannot open the log file " + path + ": " + reason;
        return false;
    }
    return true;
}

void LogModel::set_listener(std::function<void(const LogLine&)> listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

}  // namespace tarvex
