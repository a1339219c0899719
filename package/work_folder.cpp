#include "package/work_folder.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/folders.h"

namespace tarvex {

namespace fs = std::filesystem;

namespace {
constexpr const char* kRootLockName = ".lock";
constexpr const char* kLockSuffix = ".lock";
constexpr const char* kOwnPrefix = "run-";

bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}
}  // namespace

std::optional<std::string> WorkFolder::own_folder(const std::string& root, std::string* error) {
    const std::string base = ends_with(root, "/") ? root.substr(0, root.size() - 1) : root;
    if (lock_ && base == root_) {
        // Our folder may have been cleared by hand meanwhile: it is ours, so make it again.
        (void)platform::make_folder(folder_, 0700, nullptr);
        return folder_ + "/";
    }
    // A link or a file in the root's place is taken away, never followed.
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(base, ec);
    if (fs::exists(st) && !fs::is_directory(st)) fs::remove(base, ec);
    if (!platform::make_folder(base, 0700, error)) return std::nullopt;
    const std::optional<platform::FileLock> root_lock =
        platform::FileLock::acquire(base + "/" + kRootLockName, error);
    if (!root_lock) return std::nullopt;
    clear_abandoned(base);
    const std::optional<fs::path> folder = platform::make_unique_folder(base, kOwnPrefix, error);
    if (!folder) return std::nullopt;
    bool held = false;
    std::optional<platform::FileLock> own =
        platform::FileLock::try_acquire(folder->string() + kLockSuffix, true, &held);
    if (!own) {
        if (error) *error = "cannot lock the work folder " + folder->string();
        (void)platform::clear_folder_tree(folder->string());
        return std::nullopt;
    }
    lock_ = std::move(own);
    root_ = base;
    folder_ = folder->string();
    return folder_ + "/";
}

void WorkFolder::clear_abandoned(const std::string& root) {
    std::vector<fs::path> entries;
    std::error_code ec;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        entries.push_back(it->path());
    for (const fs::path& p : entries) {
        const std::string name = p.filename().string();
        if (name == kRootLockName) continue;
        if (ends_with(name, kLockSuffix)) {
            // A lock whose folder went already: drop it once nobody holds it.
            const fs::path folder = p.parent_path() / name.substr(0, name.size() - 5);
            if (fs::exists(fs::symlink_status(folder, ec))) continue;
            if (platform::FileLock::try_acquire(p.string(), false, nullptr)) fs::remove(p, ec);
            continue;
        }
        const fs::path lock_path = p.string() + kLockSuffix;
        bool held = false;
        std::optional<platform::FileLock> owner_gone =
            platform::FileLock::try_acquire(lock_path.string(), false, &held);
        if (held) continue;  // its process still runs
        // Its owner has gone, or it never had one (a folder of an older version, a stray file).
        if (fs::is_directory(fs::symlink_status(p, ec)))
            (void)platform::clear_folder_tree(p.string());
        else
            fs::remove(p, ec);
        if (owner_gone) fs::remove(lock_path, ec);
    }
}

}  // namespace tarvex
