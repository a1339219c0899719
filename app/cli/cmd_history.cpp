// tarvex history FILE: the records that --record appended, as a table or as they are.
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/cli/commands.h"
#include "platform/file_check.h"
#include "platform/file_open.h"
#include "platform/program_text.h"

namespace tarvex::cli {

namespace {
using Json = nlohmann::json;

std::string text(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_string()) return "";
    return it->get<std::string>();
}

// A record written by another hand may carry a number of the wrong kind: it shows as 0.
double number(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number()) return 0;
    return it->get<double>();
}
long long whole_number(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return 0;
    return it->get<long long>();
}

std::string field(const Json& j, const char* object, const char* key) {
    const auto it = j.find(object);
    if (it == j.end() || !it->is_object()) return "";
    return text(*it, key);
}

// A day given as YYYY-MM-DD matches every time of that day: records' times begin with it.
bool in_range(const std::string& start, const HistoryOptions& o) {
    if (!o.since.empty() && start.compare(0, o.since.size(), o.since) < 0) return false;
    if (!o.until.empty() && start.compare(0, o.until.size(), o.until) > 0) return false;
    return true;
}

std::string shortened(const std::string& s, std::size_t width) {
    if (s.size() <= width) return s;
    return "..." + s.substr(s.size() - (width - 3));
}

}  // namespace

int run_history(const HistoryOptions& options) {
    // A folder opens as an empty stream, and a pipe would be read once: neither is a record file.
    std::string reason = platform::unreadable_reason(platform::check_readable(options.file));
    std::ifstream in;
    if (reason.empty()) {
        in.open(platform::path_of(options.file), std::ios::binary);
        if (!in) reason = platform::unreadable_reason(platform::check_readable(options.file));
        if (!in && reason.empty()) reason = "it cannot be opened";
    }
    if (!reason.empty()) {
        std::fprintf(stderr, "%s\n",
                     platform::paint(stderr, platform::Paint::error,
                                     "tarvex history: cannot read " + options.file + ": " + reason)
                         .c_str());
        return 1;
    }
    std::vector<std::pair<std::string, Json>> shown;  // the line as written, and parsed
    int damaged = 0;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        // The last line without its line end was cut short (a crash, a full disk).
        const bool whole = !in.eof();
        if (line.empty() && whole) continue;
        Json j = Json::parse(line, nullptr, false);
        if (!whole || j.is_discarded() || !j.is_object() || !j.contains("result")) {
            ++damaged;
            std::fprintf(stderr, "%s\n",
                         platform::paint(stderr, platform::Paint::warning,
                                         "tarvex history: " + options.file + " line " +
                                             std::to_string(number) +
                                             (whole ? " is not a record; it is left out"
                                                    : " is cut short; it is left out"))
                             .c_str());
            continue;
        }
        if (!options.result.empty() && text(j, "result") != options.result) continue;
        if (!in_range(text(j, "start"), options)) continue;
        shown.emplace_back(line, std::move(j));
    }
    if (options.json) {
        for (const auto& [raw, j] : shown) std::printf("%s\n", raw.c_str());
    } else {
        std::printf("%-20s  %-3s  %-18s  %-12s  %-9s  %-9s  %7s  %s\n", "start", "#", "port",
                    "result", "before", "after", "seconds", "package / message");
        for (const auto& [raw, j] : shown) {
            const double seconds = number(j, "duration");
            std::string after = text(j, "after");
            std::string tail = shortened(text(j, "package"), 40);
            if (!text(j, "message").empty()) tail += "  " + text(j, "message");
            std::printf("%-20s  %-3s  %-18s  %-12s  %-9s  %-9s  %7.1f  %s\n",
                        text(j, "start").c_str(),
                        std::to_string(whole_number(j, "handset")).c_str(),
                        shortened(text(j, "port"), 18).c_str(), text(j, "result").c_str(),
                        field(j, "before", "system").c_str(), after.empty() ? "-" : after.c_str(),
                        seconds, tail.c_str());
        }
        std::printf("%zu record%s\n", shown.size(), shown.size() == 1 ? "" : "s");
    }
    return damaged == 0 ? 0 : 1;
}

}  // namespace tarvex::cli
