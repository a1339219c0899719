#pragma once
// Appending whole lines to a file that several processes share (a bench with four cables, each
// with its own `tarvex upgrade --record` on the same file): each line goes out in one write under
// a lock on the file, after a line end of its own when the file's last line was left unfinished
// (a machine that lost power mid-write), so a line is never mixed with another, and a write that
// fails half-way is taken back.
#include <string>

namespace platform {

// `line` must end in '\n'. False with a message when the line could not be added whole.
[[nodiscard]] bool append_whole_line(const std::string& path, const std::string& line,
                                     std::string* error);

}  // namespace platform
