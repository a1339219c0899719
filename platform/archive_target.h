#pragma once
// How an archive-made name becomes folders and a file below the extraction folder, shared by
// every system's archive_files: the same names are refused everywhere.
#include <string>
#include <vector>

namespace platform {

struct ParsedTarget {
    bool absolute = false;
    std::string drive;  // "C:" of a whole Windows path ("C:\Users\..."); empty otherwise
    std::vector<std::string> folders;
    std::string file;
};

// Archive-made names use either separator. ".." is refused outright, so no target climbs above
// the folder it starts from. A whole path from a drive's root ("C:\...", which a Windows
// caller's own work folder is) is absolute on that drive; a drive's current folder ("C:x") has no
// meaning here. With all_folders the whole name is folders; otherwise its last part is the file.
// False: refused.
[[nodiscard]] bool parse_target(const std::string& target, bool all_folders, ParsedTarget& out);

}  // namespace platform
