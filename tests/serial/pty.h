#pragma once
// A pseudo-terminal pair: the port opens the slave, the test plays the handset on the master.
#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::test {

class Pty {
  public:
    using Bytes = std::vector<std::uint8_t>;

    Pty() {
        master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) return;
        char name[128];
        if (ptsname_r(master_, name, sizeof name) == 0) slave_ = name;
    }
    ~Pty() { hang_up(); }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    bool ok() const { return master_ >= 0 && !slave_.empty(); }
    int master() const { return master_; }
    // "/dev/pts/N"
    const std::string& slave() const { return slave_; }

    // The handset goes: the slave side sees a hang-up.
    void hang_up() {
        if (master_ >= 0) ::close(master_);
        master_ = -1;
    }

    bool write_all(const Bytes& b, int timeout_ms = 5000) {
        size_t at = 0;
        const auto deadline = now() + std::chrono::milliseconds(timeout_ms);
        while (at < b.size()) {
            const ssize_t n = ::write(master_, b.data() + at, b.size() - at);
            if (n > 0) {
                at += static_cast<size_t>(n);
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
            if (!wait(POLLOUT, deadline)) return false;
        }
        return true;
    }

    // Reads until n bytes are in or the time is up.
    Bytes read(size_t n, int timeout_ms = 5000) {
        Bytes out;
        std::uint8_t buf[65536];
        const auto deadline = now() + std::chrono::milliseconds(timeout_ms);
        while (out.size() < n) {
            const ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
            if (got > 0) {
                out.insert(out.end(), buf, buf + got);
                continue;
            }
            if (got < 0 && errno != EAGAIN && errno != EINTR) break;
            if (!wait(POLLIN, deadline)) break;
        }
        return out;
    }

    // Bytes the slave has written that the master has not read.
    int pending_output() const {
        int n = 0;
        return ioctl(master_, FIONREAD, &n) == 0 ? n : -1;
    }

    // Whether no one has the slave open now (the master then polls as hung up).
    bool slave_closed() const {
        pollfd p{master_, POLLIN, 0};
        return poll(&p, 1, 0) >= 0 && (p.revents & POLLHUP);
    }

    // The slave's settings as the port left them (on a pty the master reads the slave's).
    termios slave_settings() const {
        termios t{};
        tcgetattr(master_, &t);
        return t;
    }

  private:
    using Clock = std::chrono::steady_clock;
    static Clock::time_point now() { return Clock::now(); }
    bool wait(short events, Clock::time_point deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now()).count();
        if (left <= 0) return false;
        pollfd p{master_, events, 0};
        return poll(&p, 1, static_cast<int>(left)) > 0;
    }

    int master_ = -1;
    std::string slave_;
};

// Tries to open path as a process without capabilities (CAP_SYS_ADMIN passes TIOCEXCL, and the
// tests may run as root). Returns 0 or the errno of the open. The child makes system calls only,
// as a fork of a threaded program must.
inline int open_without_capabilities(const std::string& path) {
    const pid_t pid = fork();
    if (pid < 0) return errno;
    if (pid == 0) {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2] = {};
        if (syscall(SYS_capset, &header, data) != 0) _exit(200);
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        _exit(fd < 0 ? errno : 0);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace tarvex::test
