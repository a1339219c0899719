#pragma once
// A yes/no question on the terminal, answered on standard input ("[y/N]": anything but y is no).
#include <cstdio>
#include <string>

namespace tarvex::cli {

// With no terminal on standard input, `no_terminal` is the answer, and err says so (and, for a
// question the options answer, that --yes or --no would).
bool ask_on_terminal(const std::string& text, bool no_terminal, std::FILE* out, std::FILE* err);

}  // namespace tarvex::cli
