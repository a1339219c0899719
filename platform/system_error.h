#pragma once
// The system's own wording of an error it gave: the C library's text of an errno on Linux, the
// system's message table (FormatMessage) for a GetLastError code on Windows. A Windows code put
// through strerror reads as nonsense (3, "The system cannot find the path specified", becomes
// "No such process"), so every message that carries a system error takes its text from here.
#include <string>
#include <system_error>

namespace platform {

// Without a line end or a closing full stop, so that it ends a sentence of ours.
[[nodiscard]] std::string system_error_text(int error);

// An error_code's text: the system's own for the system's category (on Windows the standard
// library's text of it is the C library's), its own message for any other.
[[nodiscard]] inline std::string error_code_text(const std::error_code& error) {
    return error.category() == std::system_category() ? system_error_text(error.value())
                                                      : error.message();
}

}  // namespace platform
