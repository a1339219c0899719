#pragma once
// How an archive-made name becomes folders and a file below the extraction folder, shared by
// every system's archive_files: the same names are refused everywhere.
#include <string>
#include <vector>

namespace platform {

struct ParsedTarget {
    bool absolute = false;
    std::vector<std::string> folders;
    std::string file;
};

// Archive-made names use either separator. ".." is refused outright, so no target climbs above
// the folder it starts from; "X:" names a drive elsewhere and has no meaning here. With
// all_folders the whole name is folders; otherwise its last part is the file. False: refused.
[[nodiscard]] bool parse_target(const std::string& target, bool all_folders, ParsedTarget& out);

}  // namespace platform
