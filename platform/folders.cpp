/*
 * Makes and removes folders through POSIX calls that look at a link itself rather than its target.
 * Removal examines the top entry, empties a real folder by recursing through open descriptors,
 * then removes the emptied folder by path. Creation tries mkdir first and examines what stands
 * there afterwards, so an existing entry is accepted only if it passes the same checks as a new
 * one.
 */
#include "platform/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

namespace {

// Reads errno, so it has to be called before anything else that could change it.
std::string os_error(const std::string& what, const std::filesystem::path& p) {
    return what + " " + p.string() + ": " + std::strerror(errno);
}

// Removes everything inside the open directory fd; the fd is closed.
bool clear_dir(int dirfd, const std::filesystem::path& shown, std::string* error) {
    // On success the stream owns dirfd and closedir closes it; dirfd stays usable for the calls
    // below until then.
    DIR* dir = fdopendir(dirfd);
    if (!dir) {
        // The message is built before close, which could overwrite errno.
        if (error) *error = os_error("cannot read folder", shown);
        ::close(dirfd);
        return false;
    }
    bool ok = true;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // An entry that cannot be examined is passed over. If it is still there, removing the
        // folder that holds it fails later and reports that.
        if (fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            // O_NOFOLLOW makes the open fail if the entry was swapped for a link after fstatat.
            // Opening relative to dirfd keeps the descent in this folder even if a parent is
            // renamed.
            const int sub =
                openat(dirfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub < 0 || !clear_dir(sub, shown / name, error)) {
                // Written only when the open failed; a failed recursion has already stored the
                // message for the deeper entry.
                if (sub < 0 && error) *error = os_error("cannot open folder", shown / name);
                ok = false;
                break;
            }
            if (unlinkat(dirfd, name.c_str(), AT_REMOVEDIR) != 0) {
                if (error) *error = os_error("cannot remove folder", shown / name);
                ok = false;
                break;
            }
        } else if (unlinkat(dirfd, name.c_str(), 0) != 0) {
            if (error) *error = os_error("cannot remove", shown / name);
            ok = false;
            break;
        }
    }
    // Failures leave the loop by break, so the stream and its descriptor are closed on those paths
    // too.
    closedir(dir);
    return ok;
}

}  // namespace

bool remove_tree(const std::filesystem::path& folder, std::string* error) {
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        // A missing folder already is the wanted result, so it counts as success.
        if (errno == ENOENT) return true;
        if (error) *error = os_error("cannot examine", folder);
        return false;
    }
    // lstat reports a link as a link, so a link to a folder lands here and is unlinked, its target
    // untouched.
    if (!S_ISDIR(st.st_mode)) {
        if (unlink(folder.c_str()) != 0) {
            if (error) *error = os_error("cannot remove", folder);
            return false;
        }
        return true;
    }
    const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = os_error("cannot open folder", folder);
        return false;
    }
    // clear_dir closes fd whether or not it succeeds, so nothing is left to close here.
    if (!clear_dir(fd, folder, error)) return false;
    if (rmdir(folder.c_str()) != 0) {
        if (error) *error = os_error("cannot remove folder", folder);
        return false;
    }
    return true;
}

bool make_folder(const std::filesystem::path& folder, unsigned mode, std::string* error) {
    std::error_code ec;
    // An error in ec is not examined: if the parents are missing, the mkdir below fails and gives
    // the message.
    if (folder.has_parent_path()) std::filesystem::create_directories(folder.parent_path(), ec);
    if (mkdir(folder.c_str(), mode) != 0 && errno != EEXIST) {
        if (error) *error = os_error("cannot create folder", folder);
        return false;
    }
    struct stat st {};
    // After EEXIST the entry may be a file or a link; both are refused. An existing folder is
    // accepted with the mode it already has.
    if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        if (error) *error = "not a folder: " + folder.string();
        return false;
    }
    return true;
}

bool clear_folder_tree(const std::string& folder) {
    namespace fs = std::filesystem;
    if (folder.empty()) return false;
    // A trailing separator would make the look-up below follow a link standing in the folder's
    // place.
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (ec || !fs::exists(st)) return false;
    std::string error;
    if (fs::is_symlink(st)) return remove_tree(path, &error);
    if (!fs::is_directory(st)) return false;
    // Results are ignored so that the loop goes on. With children a, b and c where b cannot go, a
    // and c are still removed; the last remove_tree then meets b again and returns false.
    for (fs::directory_iterator it(path, ec), end; !ec && it != end; it.increment(ec))
        (void)remove_tree(it->path(), &error);
    return remove_tree(path, &error);
}

std::optional<std::filesystem::path> make_unique_folder(const std::filesystem::path& parent,
                                                        const std::string& prefix,
                                                        std::string* error) {
    // mkdtemp replaces the six X's in place, so the string must be writable and afterwards holds
    // the real name: "job-XXXXXX" becomes "job-" and six chosen characters.
    std::string name = (parent / (prefix + "XXXXXX")).string();
    if (!mkdtemp(name.data())) {
        if (error) *error = os_error("cannot make a folder in", parent);
        return std::nullopt;
    }
    return std::filesystem::path(name);
}

std::optional<std::filesystem::path> user_temp_folder(std::string* error) {
    std::filesystem::path folder;
    bool ours_to_make = false;
    // A relative or empty value is ignored, since it would depend on the current directory.
    if (const char* r = std::getenv("XDG_RUNTIME_DIR"); r && *r == '/') {
        folder = r;
    } else {
        const char* t = std::getenv("TMPDIR");
        std::filesystem::path base = (t && *t == '/') ? t : "/tmp";
        std::string user;
        if (passwd* pw = getpwuid(geteuid()); pw && pw->pw_name) user = pw->pw_name;
        // Without an account name the number serves: user id 1000 gives a folder name ending in
        // "-1000".
        if (user.empty()) user = std::to_string(geteuid());
        folder = base / ("tarvex-" + user);
        ours_to_make = true;
    }
    // An existing entry is no failure yet; the checks below decide whether it can be used. A
    // folder taken from XDG_RUNTIME_DIR is checked too, but not created.
    if (ours_to_make && mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        if (error) *error = os_error("cannot create the temporary folder", folder);
        return std::nullopt;
    }
    struct stat st {};
    if (lstat(folder.c_str(), &st) != 0) {
        if (error) *error = os_error("cannot examine the temporary folder", folder);
        return std::nullopt;
    }
    // Any permission bit for group or others refuses the folder, reading included: 0755 & 0077
    // leaves 0055, while 0700 leaves 0.
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 0077) != 0) {
        if (error)
            *error = "the temporary folder " + folder.string() +
                     " is not a private folder of this user (a link, another owner, or open to "
                     "others); remove it or set TMPDIR";
        return std::nullopt;
    }
    return folder;
}

}  // namespace platform
