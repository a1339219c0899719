#pragma once
// Per-user folders and a folder removal that never follows links.
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

// The user's own temporary folder: $XDG_RUNTIME_DIR when set, else a folder under $TMPDIR
// (default /tmp) named for the user ("tarvex-<user>"), created with mode 0700. A folder that is
// a link, or that another user owns, or that others can write, is refused: a shared /tmp must not
// let someone else choose where our files go.
[[nodiscard]] std::optional<std::filesystem::path> user_temp_folder(std::string* error);

// Removes a folder and everything below it without following any link: a link inside is removed
// as a link; a link given as the folder itself is removed, not its target. A folder that does not
// exist is not an error. Returns false and a message naming the first failure.
[[nodiscard]] bool remove_tree(const std::filesystem::path& folder, std::string* error);

// Clears a folder tree as the work folder is cleared: no link is followed (a link in the folder's
// place is removed as a link), each child goes on its own so one that cannot go keeps no other,
// then the folder itself. False when the folder is not there or something of it stayed.
[[nodiscard]] bool clear_folder_tree(const std::string& folder);

// Makes a new folder, mode 0700, named `prefix` and six random characters inside `parent`.
[[nodiscard]] std::optional<std::filesystem::path> make_unique_folder(
    const std::filesystem::path& parent, const std::string& prefix, std::string* error);

// Creates a folder (and its parents) with the given mode for the last one; true when it exists.
[[nodiscard]] bool make_folder(const std::filesystem::path& folder, unsigned mode,
                               std::string* error);

}  // namespace platform
