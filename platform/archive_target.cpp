#include "platform/archive_target.h"

namespace platform {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

bool parse_target(const std::string& target, bool all_folders, ParsedTarget& out) {
    if (target.size() >= 2 && target[1] == ':') return false;
    out.absolute = !target.empty() && is_separator(target[0]);
    std::vector<std::string> parts(1);
    for (char c : target) {
        if (is_separator(c)) {
            parts.emplace_back();
        } else {
            parts.back().push_back(c);
        }
    }
    if (!all_folders) {
        out.file = parts.back();
        parts.pop_back();
        if (out.file.empty() || out.file == "." || out.file == "..") return false;
    }
    for (auto& part : parts) {
        if (part.empty() || part == ".") continue;
        if (part == "..") return false;
        out.folders.push_back(std::move(part));
    }
    return true;
}

}  // namespace platform
