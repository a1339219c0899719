#pragma once
// A yes/no question on the terminal, answered on standard input ("[y/N]": anything but y is no).
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>

namespace tarvex::cli {

// With no terminal on standard input, `no_terminal` is the answer, and err says so (and, for a
// question the options answer, that --yes or --no would).
bool ask_on_terminal(const std::string& text, bool no_terminal, std::FILE* out, std::FILE* err);

// The same question about something that goes on meanwhile: nothing (the question withdrawn, its
// line ended) once `over` is true before a line was typed, so the program never waits for an
// answer that no longer matters.
std::optional<bool> ask_on_terminal_while(const std::string& text, bool no_terminal, std::FILE* out,
                                          std::FILE* err, const std::function<bool()>& over);

// Whether standard input has something to read (or has ended), waiting up to `within`.
[[nodiscard]] bool input_ready(std::chrono::milliseconds within);

}  // namespace tarvex::cli
