/*
 * Reads an archive at given positions and writes entries on POSIX systems so that an entry takes
 * its target name only at the final rename. Target paths are parsed first, then walked folder by
 * folder through open descriptors. TargetFile goes from create() through write() calls to commit()
 * and keeps the target's folder open meanwhile, so the temporary file, the rename and the cleanup
 * refer to the same folder even if its path changes. A non-empty temp_name_ marks a temporary file
 * that still has to be removed.
 */
#include "platform/archive_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>
#include <vector>

#include "platform/archive_target.h"

namespace platform {

Fd& Fd::operator=(Fd&& other) noexcept {
    if (this != &other) {
        reset();
        fd_ = other.release();
    }
    return *this;
}

void Fd::reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// The checks run on a local descriptor, so a failed open leaves an earlier file and its size in
// place.
bool ArchiveFile::open(const std::string& path) {
    // O_NONBLOCK keeps a FIFO from holding the open; regular files ignore it.
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    fd_ = std::move(fd);
    size_ = static_cast<std::uint64_t>(st.st_size);
    return true;
}

// pread may return fewer bytes than asked, so the loop goes on until out is full. End of file
// gives 0 and fails the call; an empty out succeeds without a read.
bool ArchiveFile::read_at(std::uint64_t pos, std::span<std::uint8_t> out) const {
    std::size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::pread(fd_.get(), out.data() + done, out.size() - done,
                                  static_cast<off_t>(pos + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string current_folder() {
    std::vector<char> buf(4096);
    // A buffer that is too small gives ERANGE and is doubled from 4096; the last size tried is 2
    // MiB.
    while (::getcwd(buf.data(), buf.size()) == nullptr) {
        if (errno != ERANGE || buf.size() > (1u << 20)) return {};
        buf.resize(buf.size() * 2);
    }
    std::string folder(buf.data());
    if (folder.back() != '/') folder.push_back('/');
    return folder;
}

namespace {

// Opens the target's folder, making missing folders on the way. Below the base folder of a
// relative target no link is followed, so the walk cannot leave it.
Fd open_folders(const std::string& base_folder, const ParsedTarget& target) {
    Fd folder;
    if (!target.drive.empty()) return {};  // drive letters mean nothing here
    if (target.absolute) {
        folder = Fd(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else {
        if (base_folder.empty()) return {};
        ::mkdir(base_folder.c_str(), 0777);
        folder = Fd(::open(base_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
    // The base folder itself may be a link; O_NOFOLLOW starts with the first name below it.
    const int follow = target.absolute ? 0 : O_NOFOLLOW;
    for (const auto& name : target.folders) {
        if (!folder.valid()) return {};
        ::mkdirat(folder.get(), name.c_str(), 0777);  // it may exist; the open below decides
        // openat runs before the assignment closes the parent descriptor it works from.
        folder =
            Fd(::openat(folder.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | follow));
    }
    return folder;
}

timespec to_timespec(std::int64_t file_time) {
    constexpr std::int64_t kTicks = 10000000;
    std::int64_t seconds = file_time / kTicks;
    std::int64_t rest = file_time % kTicks;
    // Division rounds toward zero, so a negative time borrows a second to keep tv_nsec in range:
    // -1 gives rest 9999999 and seconds -1.
    if (rest < 0) rest += kTicks, --seconds;
    timespec ts{};
    // 11644473600 seconds lie between 1601 and 1970: 116444736000000005 becomes tv_sec 0 and
    // tv_nsec 500.
    ts.tv_sec = static_cast<time_t>(seconds - 11644473600);
    ts.tv_nsec = static_cast<long>(rest * 100);
    return ts;
}

}  // namespace

bool make_target_folder(const std::string& base_folder, const std::string& target) {
    ParsedTarget parsed;
    if (!parse_target(target, true, parsed)) return false;
    return open_folders(base_folder, parsed).valid();
}

TargetFile::~TargetFile() {
    discard();
}

void TargetFile::discard() {
    file_.reset();
    if (!temp_name_.empty() && folder_.valid()) ::unlinkat(folder_.get(), temp_name_.c_str(), 0);
    temp_name_.clear();
}

bool TargetFile::create(const std::string& base_folder, const std::string& target) {
    // Must come before folder_ is replaced, as the unlink of an earlier temporary file goes
    // through it.
    discard();
    ParsedTarget parsed;
    if (!parse_target(target, false, parsed)) return false;
    folder_ = open_folders(base_folder, parsed);
    if (!folder_.valid()) return false;
    name_ = parsed.file;
    struct stat st {};
    if (::fstatat(folder_.get(), name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISDIR(st.st_mode)) {
        return false;
    }
    std::random_device random;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char temp[64];
        std::snprintf(temp, sizeof temp, ".tarvex-%08x%08x.part", random(), random());
        file_ = Fd(::openat(folder_.get(), temp,
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (file_.valid()) {
            temp_name_ = temp;
            return true;
        }
        // Only a name clash is worth another random name. errno is still openat's, since file_ was
        // empty and assigning to it closed nothing.
        if (errno != EEXIST) break;
    }
    return false;
}

bool TargetFile::write(std::span<const std::uint8_t> data) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(file_.get(), data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// Mode and times are set before the rename, so the file has them when it appears, and after the
// last write, which would move the write time again.
CommitResult TargetFile::commit(bool read_only, std::int64_t atime, std::int64_t mtime) {
    struct stat st {};
    if (read_only && ::fstat(file_.get(), &st) == 0) {
        ::fchmod(file_.get(), st.st_mode & 07555);
    }
    // Times are kept where the file system can hold them; the data matter more than the times,
    // so a refusal is not a failure. Linux keeps no settable creation time.
    timespec times[2] = {atime ? to_timespec(atime) : timespec{0, UTIME_OMIT},
                         mtime ? to_timespec(mtime) : timespec{0, UTIME_OMIT}};
    ::futimens(file_.get(), times);
    // release() gives up the descriptor first, so discard() cannot close it twice. close can still
    // report a delayed write error, hence the check before the rename.
    if (::close(file_.release()) != 0) {
        discard();
        return CommitResult::kWriteFailed;
    }
    if (::renameat(folder_.get(), temp_name_.c_str(), folder_.get(), name_.c_str()) != 0) {
        discard();
        return CommitResult::kRenameFailed;
    }
    temp_name_.clear();
    return CommitResult::kOk;
}

}  // namespace platform
