/*
 * Splits a target name into drive, folders and file, dropping empty and "." parts: "a//b\.\c.txt"
 * gives folders a and b and file c.txt.
 */
#include "platform/archive_target.h"

#include <string_view>

namespace platform {

namespace {

bool is_separator(char c) {
    return c == '/' || c == '\\';
}

}  // namespace

// Folders are appended and the drive is set only when present, so out must be fresh. After a
// refusal it may be partly filled.
bool parse_target(const std::string& target, bool all_folders, ParsedTarget& out) {
    std::string_view rest = target;
    if (target.size() >= 2 && target[1] == ':') {
        // Setting bit 0x20 folds ASCII capitals to small letters: 'C' (0x43) becomes 'c' (0x63).
        const char letter = static_cast<char>(target[0] | 0x20);
        if (letter < 'a' || letter > 'z' || target.size() < 3 || !is_separator(target[2]))
            return false;
        out.drive = target.substr(0, 2);
        rest.remove_prefix(2);
    }
    out.absolute = !rest.empty() && is_separator(rest[0]);
    std::vector<std::string> parts(1);
    for (char c : rest) {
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
