#pragma once
// What is wrong with a package file, in the file's own terms: the system's refusals say only
// "Failed to open the file" or that the binary is not compatible; this names the file and the
// system's reason, or says that it is empty or a damaged ZIP archive. Both front ends show it
// below the first refusal a package brings.
#include <string>

namespace tarvex {

// Empty when the file itself shows nothing wrong (it opens, is not empty, and is no damaged
// archive): the refusal's reason is then in the image, which the messages already explain.
std::string package_note(const std::string& path);

// Whether a message is one a refused package brings (the one that carries the note).
bool is_package_refusal(int string_number);

}  // namespace tarvex
