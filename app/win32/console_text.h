#pragma once
// Text for a program that has no console of its own (-mwindows): --help and --version go to the
// standard output a parent gave (a pipe, a file, wine's terminal), else to the console of the
// command prompt that started it, else into a box.
#include <string>

namespace tarvex::win32 {

// to_error: standard error and an error box instead of standard output and a plain one.
void tell(const std::string& utf8, bool to_error);

}  // namespace tarvex::win32
