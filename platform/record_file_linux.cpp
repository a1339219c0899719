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
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return fd_; }

  private:
    int fd_;
};
}  // namespace

bool append_whole_line(const std::string& path, const std::string& line, std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what + " " + path + ": " + std::strerror(errno);
        return false;
    };
    const OpenFile file(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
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
    (void)::fdatasync(file.get());
    return true;
}

}  // namespace platform
