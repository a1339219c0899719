// The blocking-mode modem port over termios: the descriptor stays non-blocking and every wait is
// a poll bounded by the port's time-outs, so no call can hang past them.
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/modem_device.h"
#include "platform/termios_line.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

int remaining_ms(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

class TermiosModemDevice final : public ModemDevice {
  public:
    ~TermiosModemDevice() override { close(); }

    int open(const std::string& name) override {
        if (fd_ >= 0) return EBUSY;
        int fd = -1;
        if (const int err = detail::open_exclusive_tty(name, fd)) return err;
        fd_ = fd;
        return 0;
    }

    bool is_open() const override { return fd_ >= 0; }

    int set_timeouts(const ModemTimeouts& timeouts) override {
        if (fd_ < 0) return EBADF;
        timeouts_ = timeouts;
        return 0;
    }

    int get_settings(SerialLineSettings& out) override {
        if (fd_ < 0) return EBADF;
        return detail::read_line_settings(fd_, out);
    }

    int apply_settings(const SerialLineSettings& s, bool dtr, bool rts) override {
        if (fd_ < 0) return EBADF;
        if (const int err = detail::write_line_settings(fd_, s)) return err;
        if (const int err = set_line(TIOCM_DTR, dtr)) return err;
        return set_line(TIOCM_RTS, rts);
    }

    int set_dtr(bool on) override {
        if (fd_ < 0) return EBADF;
        return set_line(TIOCM_DTR, on);
    }

    int purge_input() override {
        if (fd_ < 0) return EBADF;
        return tcflush(fd_, TCIFLUSH) == 0 ? 0 : errno;
    }

    int bytes_waiting(int* count) override {
        *count = 0;
        if (fd_ < 0) return EBADF;
        return ioctl(fd_, FIONREAD, count) == 0 ? 0 : errno;
    }

    SerialIoResult read(std::uint8_t* buffer, int max) override {
        if (fd_ < 0) return {0, EBADF};
        if (max <= 0) return {0, 0};
        const auto deadline =
            SteadyClock::now() +
            std::chrono::milliseconds(static_cast<std::int64_t>(timeouts_.read_total_per_byte_ms) *
                                          max +
                                      timeouts_.read_total_ms);
        int done = 0;
        while (done < max) {
            const ssize_t n = ::read(fd_, buffer + done, static_cast<size_t>(max - done));
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n == 0) return {done, EIO};  // hung up
            if (errno == EINTR) continue;
            if (errno != EAGAIN) return {done, errno};
            int wait = remaining_ms(deadline);
            if (done > 0 && timeouts_.read_interval_ms > 0)
                wait = std::min(wait, timeouts_.read_interval_ms);
            if (wait == 0) break;
            pollfd p{fd_, POLLIN, 0};
            const int r = poll(&p, 1, wait);
            if (r < 0 && errno != EINTR) return {done, errno};
            if (r == 0) break;
            if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLIN)) return {done, EIO};
        }
        return {done, 0};
    }

    SerialIoResult write(const std::uint8_t* data, int length) override {
        if (fd_ < 0) return {0, EBADF};
        const auto deadline =
            SteadyClock::now() +
            std::chrono::milliseconds(static_cast<std::int64_t>(timeouts_.write_total_per_byte_ms) *
                                          length +
                                      timeouts_.write_total_ms);
        int done = 0;
        while (done < length) {
            const ssize_t n = ::write(fd_, data + done, static_cast<size_t>(length - done));
            if (n > 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && errno != EAGAIN) return {done, errno};
            // The device holds our bytes back (a handset busy erasing, or flow control).
            const int wait = remaining_ms(deadline);
            if (wait == 0) return {done, ETIMEDOUT};
            pollfd p{fd_, POLLOUT, 0};
            const int r = poll(&p, 1, wait);
            if (r < 0 && errno != EINTR) return {done, errno};
            if ((p.revents & (POLLHUP | POLLERR)) && !(p.revents & POLLOUT)) return {done, EIO};
        }
        return {done, 0};
    }

    int drain() override {
        if (fd_ < 0) return EBADF;
        while (tcdrain(fd_) != 0) {
            if (errno != EINTR) return errno;
        }
        return 0;
    }

    int close() override {
        const int fd = std::exchange(fd_, -1);
        if (fd < 0) return 0;
        tcflush(fd, TCIFLUSH);
        ioctl(fd, TIOCNXCL);
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    int set_line(int bit, bool on) {
        if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return 0;
        // A pty has no modem lines.
        return errno == ENOTTY || errno == EINVAL ? 0 : errno;
    }

    int fd_ = -1;
    ModemTimeouts timeouts_;
};

}  // namespace

std::unique_ptr<ModemDevice> make_modem_device() {
    return std::make_unique<TermiosModemDevice>();
}

}  // namespace platform
