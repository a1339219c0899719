#pragma once
// What is wrong with a package file, in the file's own terms: the boxes of the refusal say only
// "Failed to open the file" or that the binary is not compatible; this names the file and the
// system's reason, or says that it is empty or a damaged ZIP archive.
#include <string>

namespace tarvex::gui {

// Empty when the file itself shows nothing wrong (it opens, is not empty, and is no damaged
// archive): the refusal's reason is then in the image, which the boxes already explain.
std::string package_note(const std::string& path);

}  // namespace tarvex::gui
