// Per-user folders on Windows: %TEMP% as GetTempPathW gives it (per user, in the profile), and
// removals that never follow a reparse point (a link or a junction is removed as itself).
#include <windows.h>

#include <random>

#include "platform/folders.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

// The code is passed in rather than read here, because building the text could replace the
// thread's last error.
std::string os_error(const std::string& what, const std::filesystem::path& p, DWORD err) {
    return what + " " + p.string() + ": " + win32::error_text(err);
}

// Removes a single entry, which must be empty if it is a real folder. A folder link or junction
// also carries the directory attribute, so it goes through RemoveDirectoryW, which removes the
// link and not its target.
bool remove_one(const std::wstring& path, DWORD attributes, std::string* error) {
    const bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    // Windows refuses to delete a read-only file, so the attribute is taken off first. If that
    // fails, the removal below fails and reports it.
    if (attributes & FILE_ATTRIBUTE_READONLY)
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (folder ? RemoveDirectoryW(path.c_str()) : DeleteFileW(path.c_str())) return true;
    if (error)
        *error = os_error(folder ? "cannot remove folder" : "cannot remove", path, GetLastError());
    return false;
}

// Removes everything inside `folder` (not a reparse point itself).
bool clear_dir(const std::wstring& folder, std::string* error) {
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) {
        const DWORD err = GetLastError();
        // No match at all means there is nothing to remove.
        if (err == ERROR_FILE_NOT_FOUND) return true;
        if (error) *error = os_error("cannot read folder", folder, err);
        return false;
    }
    bool ok = true;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        // The attributes come with the search result, so no second look-up is needed.
        const DWORD a = found.dwFileAttributes;
        // Only a real folder is entered. Attributes 0x10 (directory) are cleared first and then
        // removed; 0x410 (directory and reparse point) skips the descent and goes straight to
        // remove_one.
        if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT) &&
            !clear_dir(path, error)) {
            ok = false;
            break;
        }
        if (!remove_one(path, a, error)) {
            ok = false;
            break;
        }
    } while (FindNextFileW(find, &found));
    // Closed before the caller removes this folder, since an open search can keep it from going
    // away.
    FindClose(find);
    return ok;
}

}  // namespace

bool remove_tree(const std::filesystem::path& folder, std::string* error) {
    const std::wstring path = folder.wstring();
    const DWORD a = GetFileAttributesW(path.c_str());
    if (a == INVALID_FILE_ATTRIBUTES) {
        const DWORD err = GetLastError();
        // Either the last name or a folder on the way to it is missing; both count as already
        // removed.
        if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return true;
        if (error) *error = os_error("cannot examine", folder, err);
        return false;
    }
    if ((a & FILE_ATTRIBUTE_DIRECTORY) && !(a & FILE_ATTRIBUTE_REPARSE_POINT) &&
        !clear_dir(path, error))
        return false;
    // Reached by files, links and emptied folders alike; remove_one picks the call from the
    // attributes.
    return remove_one(path, a, error);
}

// The mode is ignored: with no security attributes given, the new folder inherits its access
// rights from its parent.
bool make_folder(const std::filesystem::path& folder, unsigned, std::string* error) {
    std::error_code ec;
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
        if (error) *error = os_error("cannot create folder", folder, GetLastError());
        return false;
    }
    // ERROR_ALREADY_EXISTS is also given for a file or a link of that name, so what stands there
    // is examined; only a real folder passes.
    const DWORD a = GetFileAttributesW(folder.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY) ||
        (a & FILE_ATTRIBUTE_REPARSE_POINT)) {
        if (error) *error = "not a folder: " + folder.string();
        return false;
    }
    return true;
}

bool clear_folder_tree(const std::string& folder) {
    if (folder.empty()) return false;
    // Trailing separators are cut, but three characters are kept so that a drive root stays whole:
    // "C:\work\" becomes "C:\work", while "C:\" is unchanged.
    std::string path = folder;
    while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    const std::wstring wide = win32::widen(path);
    const DWORD a = GetFileAttributesW(wide.c_str());
    // Unlike remove_tree, a folder that is not there gives false.
    if (a == INVALID_FILE_ATTRIBUTES) return false;
    std::string error;
    if (a & FILE_ATTRIBUTE_REPARSE_POINT) return remove_tree(wide, &error);
    if (!(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    // Each child on its own, so one that cannot go keeps no other.
    WIN32_FIND_DATAW found{};
    // A search that cannot start is not reported here; the final remove_tree meets the same folder
    // and decides the result.
    HANDLE find = FindFirstFileW((wide + L"\\*").c_str(), &found);
    if (find != INVALID_HANDLE_VALUE) {
        do {
            const std::wstring name = found.cFileName;
            if (name != L"." && name != L"..") (void)remove_tree(wide + L"\\" + name, &error);
        } while (FindNextFileW(find, &found));
        FindClose(find);
    }
    // Tries whatever the loop left behind once more and then the folder itself, so true means that
    // nothing stayed.
    return remove_tree(wide, &error);
}

std::optional<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                        const std::string& prefix,
                                                        std::string* error) {
    // sizeof counts the closing zero: 37 - 1 = 36 characters, so the remainder below is an index
    // from 0 to 35.
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device random;
    DWORD err = ERROR_SUCCESS;
    // Only a name already in use is worth another try; any other error would repeat and ends the
    // loop. After 100 collisions err still holds ERROR_ALREADY_EXISTS for the message.
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i) name.push_back(kLetters[random() % (sizeof kLetters - 1)]);
        const std::filesystem::path folder = parent / name;
        // Creating the folder is itself the test for a free name, so two processes cannot both get
        // the same one.
        if (CreateDirectoryW(folder.c_str(), nullptr)) return folder;
        err = GetLastError();
        if (err != ERROR_ALREADY_EXISTS) break;
    }
    if (error) *error = os_error("cannot make a folder in", parent, err);
    return std::nullopt;
}

std::optional<std::filesystem::path> user_temp_folder(std::string* error) {
    wchar_t buffer[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buffer);
    // A length that fits excludes the closing zero, so it is at most MAX_PATH + 1 in this buffer;
    // a larger value is the size needed, and the buffer holds no usable path.
    if (n == 0 || n > MAX_PATH + 1) {
        if (error)
            *error = "cannot find the temporary folder: " + win32::error_text(GetLastError());
        return std::nullopt;
    }
    // For "C:\Temp\" n is 8, and the loop below shortens it to "C:\Temp"; a bare drive root keeps
    // its separator.
    std::wstring folder(buffer, n);
    while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    const DWORD a = GetFileAttributesW(folder.c_str());
    if (a == INVALID_FILE_ATTRIBUTES && !CreateDirectoryW(folder.c_str(), nullptr)) {
        if (error) *error = os_error("cannot create the temporary folder", folder, GetLastError());
        return std::nullopt;
    }
    // The variable a still holds the look-up made before creation, so a folder just created skips
    // this check.
    if (a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY)) {
        if (error) *error = "the temporary folder " + win32::narrow(folder) + " is not a folder";
        return std::nullopt;
    }
    return std::filesystem::path(folder);
}

}  // namespace platform
