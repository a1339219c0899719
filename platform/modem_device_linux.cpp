// The blocking-mode modem port over termios: the descriptor stays non-blocking and every wait is
// a poll bounded by the port's time-outs, so no call can hang past them.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/modem_device.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

speed_t speed_of(int baud) {
    switch (baud) {
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        case 460800:
            return B460800;
        case 921600:
            return B921600;
        default:
            return B0;
    }
}

int baud_of(speed_t speed) {
    for (int baud : {9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600})
        if (speed_of(baud) == speed) return baud;
    return 0;
}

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
        const std::string path = !name.empty() && name[0] == '/' ? name : "/dev/" + name;
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        if (!isatty(fd)) {
            ::close(fd);
            return ENOTTY;
        }
        if (ioctl(fd, TIOCEXCL) != 0) {
            const int err = errno;
            ::close(fd);
            return err;
        }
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
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return errno;
        out.baud = baud_of(cfgetospeed(&t));
        out.data_bits = (t.c_cflag & CSIZE) == CS7 ? 7 : (t.c_cflag & CSIZE) == CS6 ? 6 : 8;
        out.parity = !(t.c_cflag & PARENB)  ? SerialParity::kNone
                     : (t.c_cflag & PARODD) ? SerialParity::kOdd
                                            : SerialParity::kEven;
        out.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
        out.rts_cts = (t.c_cflag & CRTSCTS) != 0;
        out.xon_xoff_out = (t.c_iflag & IXON) != 0;
        out.xon_xoff_in = (t.c_iflag & IXOFF) != 0;
        return 0;
    }

    int apply_settings(const SerialLineSettings& s, bool dtr, bool rts) override {
        if (fd_ < 0) return EBADF;
        const speed_t speed = speed_of(s.baud);
        if (speed == B0 || s.data_bits < 5 || s.data_bits > 8) return EINVAL;
        termios t{};
        if (tcgetattr(fd_, &t) != 0) return errno;
        cfmakeraw(&t);
        t.c_cflag |= CREAD | CLOCAL;
        t.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
        t.c_cflag |= s.data_bits == 5 ? CS5 : s.data_bits == 6 ? CS6 : s.data_bits == 7 ? CS7 : CS8;
        if (s.parity == SerialParity::kOdd) t.c_cflag |= PARENB | PARODD;
        if (s.parity == SerialParity::kEven) t.c_cflag |= PARENB;
        if (s.stop_bits == 2) t.c_cflag |= CSTOPB;
        if (s.rts_cts) t.c_cflag |= CRTSCTS;
        t.c_iflag &= ~(IXON | IXOFF);
        if (s.xon_xoff_out) t.c_iflag |= IXON;
        if (s.xon_xoff_in) t.c_iflag |= IXOFF;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        cfsetispeed(&t, speed);
        cfsetospeed(&t, speed);
        if (tcsetattr(fd_, TCSANOW, &t) != 0) return errno;
        termios check{};
        if (tcgetattr(fd_, &check) != 0) return errno;
        if (cfgetospeed(&check) != speed) return EINVAL;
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
