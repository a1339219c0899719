// The blocking-mode modem port over termios: the descriptor stays non-blocking and every wait is
// a poll bounded by the port's time-outs, so no call can hang past them. Each poll also watches an
// eventfd that interrupt() signals, so a thread told to end leaves a wait at once.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

#include "platform/modem_device.h"
#include "platform/system_error.h"
#include "platform/termios_line.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

// The driver tells no one when its output queue empties: a drain looks at it this often.
constexpr int kDrainLookMs = 10;
// Without an eventfd (the system refused one) an interrupt is seen at the next look.
constexpr int kNoWakeLookMs = 50;

int remaining_ms(SteadyClock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

class TermiosModemDevice final : public ModemDevice {
  public:
    TermiosModemDevice() : wake_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
    ~TermiosModemDevice() override {
        close();
        if (wake_fd_ >= 0) ::close(wake_fd_);
    }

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
        if (interrupted_) return {0, ECANCELED};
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
            short revents = 0;
            if (const int err = wait_for(POLLIN, wait, revents)) return {done, err};
            if (revents == 0) break;
            if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLIN)) return {done, EIO};
        }
        return {done, 0};
    }

    SerialIoResult write(const std::uint8_t* data, int length) override {
        if (fd_ < 0) return {0, EBADF};
        if (interrupted_) return {0, ECANCELED};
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
            short revents = 0;
            if (const int err = wait_for(POLLOUT, wait, revents)) return {done, err};
            if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLOUT)) return {done, EIO};
        }
        return {done, 0};
    }

    // tcdrain would wait as long as the device holds the bytes back, and no signal ends it: the
    // output queue is looked at instead, within the write time-outs for what it holds.
    int drain() override {
        if (fd_ < 0) return EBADF;
        if (interrupted_) return ECANCELED;
        int queued = 0;
        if (const int err = output_queued(queued)) return err;
        const auto deadline =
            SteadyClock::now() +
            std::chrono::milliseconds(static_cast<std::int64_t>(timeouts_.write_total_per_byte_ms) *
                                          queued +
                                      timeouts_.write_total_ms);
        while (queued > 0) {
            const int left = remaining_ms(deadline);
            if (left == 0) return ETIMEDOUT;
            short revents = 0;
            if (const int err = wait_for(0, std::min(left, kDrainLookMs), revents)) return err;
            if (revents & (POLLHUP | POLLERR)) return EIO;
            if (const int err = output_queued(queued)) return err;
        }
        return 0;
    }

    void interrupt() override {
        interrupted_ = true;
        if (wake_fd_ >= 0) (void)eventfd_write(wake_fd_, 1);
    }

    int close() override {
        const int fd = std::exchange(fd_, -1);
        if (fd < 0) return 0;
        // A USB serial port's close waits up to 30 s for the output the device has not taken:
        // once interrupted, that output is given up.
        tcflush(fd, interrupted_ ? TCIOFLUSH : TCIFLUSH);
        ioctl(fd, TIOCNXCL);
        return ::close(fd) == 0 ? 0 : errno;
    }

  private:
    // Waits up to wait_ms for events on the device (none: for the time, a hang-up or an
    // interrupt). revents stays 0 when the time ran out; ECANCELED once interrupted.
    int wait_for(short events, int wait_ms, short& revents) {
        revents = 0;
        const auto end = SteadyClock::now() + std::chrono::milliseconds(wait_ms);
        pollfd p[2] = {{fd_, events, 0}, {wake_fd_, POLLIN, 0}};
        const nfds_t count = wake_fd_ >= 0 ? 2 : 1;
        for (;;) {
            int look = remaining_ms(end);
            if (wake_fd_ < 0) look = std::min(look, kNoWakeLookMs);
            const int r = poll(p, count, look);
            if (interrupted_) return ECANCELED;
            if (r < 0 && errno != EINTR) return errno;
            if (r > 0 && p[0].revents != 0) {
                revents = p[0].revents;
                return 0;
            }
            if (remaining_ms(end) == 0) return 0;
        }
    }

    int output_queued(int& queued) {
        queued = 0;
        if (ioctl(fd_, TIOCOUTQ, &queued) == 0) return 0;
        // A device that cannot tell has nothing held for us to wait for.
        return errno == ENOTTY || errno == EINVAL ? 0 : errno;
    }

    int set_line(int bit, bool on) {
        if (ioctl(fd_, on ? TIOCMBIS : TIOCMBIC, &bit) == 0) return 0;
        // A pty has no modem lines.
        return errno == ENOTTY || errno == EINVAL ? 0 : errno;
    }

    const int wake_fd_;
    int fd_ = -1;
    ModemTimeouts timeouts_;
    std::atomic<bool> interrupted_{false};
};

}  // namespace

std::unique_ptr<ModemDevice> make_modem_device() {
    return std::make_unique<TermiosModemDevice>();
}

int modem_cancelled_error() {
    return ECANCELED;
}

std::string modem_error_text(int error) {
    return system_error_text(error);
}

}  // namespace platform
