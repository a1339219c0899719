#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/record_file.h"

namespace platform {

namespace {
class OpenFile {
  public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A file system that writes late (NFS, a full quota) reports here what the writes did not.
    int close() {
        const int rc = ::close(fd_);
        fd_ = -1;
        return rc;
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};

// The errors by which a sync or a close says that what was written is lost. Others (EINVAL from
// /dev/null, which has nothing to sync) say nothing about the record.
bool record_lost(int err) {
    return err == EIO || err == ENOSPC || err == EDQUOT;
}
}  // namespace

bool append_whole_line(const std::string& path, const std::string& line, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + " " + path + ": " + std::strerror(errno);
        return false;
    };
    OpenFile file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (file.get() < 0) return fail("cannot open");
    // The lock is the file's own: it goes with the process, and no other file is left behind.
    int rc;
    do {
        rc = ::flock(file.get(), LOCK_EX);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return fail("cannot lock");
    struct stat st {};
    if (::fstat(file.get(), &st) != 0) return fail("cannot look at");
    std::string text = line;
    if (st.st_size > 0) {
        const OpenFile reader(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        char last = '\n';
        if (reader.get() >= 0 && ::pread(reader.get(), &last, 1, st.st_size - 1) == 1 &&
            last != '\n')
            text.insert(text.begin(), '\n');
    }
    std::size_t done = 0;
    while (done < text.size()) {
        errno = 0;  // a write of nothing sets none
        const ssize_t n = ::write(file.get(), text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int saved = errno ? errno : ENOSPC;
            // Half a record is worse than none: take back what went out.
            if (::ftruncate(file.get(), st.st_size) != 0) errno = saved;
            errno = saved;
            return fail("cannot write to");
        }
        done += static_cast<std::size_t>(n);
    }
    // A record outlives a crash of the machine as well.
    if (::fdatasync(file.get()) != 0 && record_lost(errno)) {
        const int saved = errno;
        // Not reported as written, so not left to be found either: the lock is still ours.
        (void)::ftruncate(file.get(), st.st_size);
        errno = saved;
        return fail("cannot write to");
    }
    if (file.close() != 0 && record_lost(errno)) return fail("cannot write to");
    return true;
}

}  // namespace platform
