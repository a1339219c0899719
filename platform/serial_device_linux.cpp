// The serial device over termios and poll.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "platform/serial_device.h"
#include "platform/termios_line.h"

namespace platform {

namespace {

// How often the modem lines are read while a wait has nothing else to report: Linux has no DSR
// event a closing thread could interrupt (a thread in TIOCMIWAIT stays there), so we poll.
constexpr int kModemPollMs = 50;
// Without an eventfd a wait cannot be woken, so it looks at its flags this often instead.
constexpr int kFallbackTickMs = 50;
// A device without modem lines: a pseudo-terminal answers ENOTTY, some USB adapters EINVAL.
bool no_modem_lines(int err) {
    return err == ENOTTY || err == EINVAL;
}
// What a vanished USB device answers.
bool device_gone(int err) {
    return err == EIO || err == ENXIO || err == ENODEV;
}

class TermiosDevice final : public SerialDevice {
  public:
    ~TermiosDevice() override { close(); }

    int io_events_error() const override { return wake_.error(); }

    int open(const std::string& name) override;
    bool is_open() const override {
        std::lock_guard lock(mutex_);
        return fd_ >= 0 && !closing_;
    }
    int purge() override;
    int get_settings(SerialLineSettings& out) override;
    int apply_settings(const SerialLineSettings& s) override;
    int set_dtr(bool on) override;
    int watch_events() override;
    SerialWaitResult wait_event() override;
    int modem_lines(SerialModemLines& out) override;
    SerialIoResult read(std::uint8_t* buffer, int max) override;
    SerialIoResult write(const std::uint8_t* data, int length, const WakeEvent* cancel) override;
    SerialIoResult write_now(const std::uint8_t* data, int length) override;
    int close() override;

  private:
    // Holds the descriptor open for one call: close() waits until every Use has ended.
    class Use {
      public:
        explicit Use(TermiosDevice& d) : d_(d) {
            std::lock_guard lock(d_.mutex_);
            if (d_.closing_ || d_.fd_ < 0) return;
            ++d_.users_;
            fd_ = d_.fd_;
        }
        ~Use() {
            if (fd_ < 0) return;
            std::lock_guard lock(d_.mutex_);
            if (--d_.users_ == 0) d_.idle_.notify_all();
        }
        Use(const Use&) = delete;
        Use& operator=(const Use&) = delete;
        explicit operator bool() const { return fd_ >= 0; }
        int fd() const { return fd_; }

      private:
        TermiosDevice& d_;
        int fd_ = -1;
    };

    bool closing() const {
        std::lock_guard lock(mutex_);
        return closing_;
    }
    // Reads DSR when it is due; marks a vanished device. Waiting thread only.
    void check_modem_lines(int fd, SerialWaitResult& result, bool force);

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    int fd_ = -1;
    int users_ = 0;
    bool closing_ = false;
    WakeEvent wake_;

    std::atomic<bool> hung_up_{false};
    // Modem-line state, touched by the waiting thread (watch_events, wait_event, modem_lines).
    bool has_modem_lines_ = false;
    bool last_dsr_ = true;
    std::chrono::steady_clock::time_point next_modem_check_{};
};

int TermiosDevice::open(const std::string& name) {
    {
        std::lock_guard lock(mutex_);
        if (closing_) return ECANCELED;
        if (fd_ >= 0) return EBUSY;
    }
    int fd = -1;
    if (const int err = detail::open_exclusive_tty(name, fd)) return err;
    std::unique_lock lock(mutex_);
    if (closing_) {
        lock.unlock();
        ioctl(fd, TIOCNXCL);
        ::close(fd);
        return ECANCELED;
    }
    fd_ = fd;
    return 0;
}

int TermiosDevice::purge() {
    Use u(*this);
    if (!u) return EBADF;
    return tcflush(u.fd(), TCIOFLUSH) == 0 ? 0 : errno;
}

int TermiosDevice::get_settings(SerialLineSettings& out) {
    Use u(*this);
    if (!u) return EBADF;
    return detail::read_line_settings(u.fd(), out);
}

int TermiosDevice::apply_settings(const SerialLineSettings& s) {
    Use u(*this);
    if (!u) return EBADF;
    return detail::write_line_settings(u.fd(), s);
}

int TermiosDevice::set_dtr(bool on) {
    Use u(*this);
    if (!u) return EBADF;
    int bits = TIOCM_DTR;
    if (ioctl(u.fd(), on ? TIOCMBIS : TIOCMBIC, &bits) == 0) return 0;
    return no_modem_lines(errno) ? 0 : errno;
}

int TermiosDevice::watch_events() {
    Use u(*this);
    if (!u) return EBADF;
    int bits = 0;
    if (ioctl(u.fd(), TIOCMGET, &bits) == 0) {
        has_modem_lines_ = true;
        last_dsr_ = (bits & TIOCM_DSR) != 0;
        return 0;
    }
    const int err = errno;
    if (device_gone(err)) {
        // Gone since the open (the handset restarting as the port opened): a hang-up like one a
        // moment later, so the waits report it (EIO, DSR going off) instead of the watch failing
        // and the reader ending without a word to its owner.
        hung_up_ = true;
        last_dsr_ = true;
        return 0;
    }
    if (!no_modem_lines(err)) return err;
    has_modem_lines_ = false;
    last_dsr_ = true;
    return 0;
}

void TermiosDevice::check_modem_lines(int fd, SerialWaitResult& result, bool force) {
    if (!has_modem_lines_ || hung_up_) return;
    const auto now = std::chrono::steady_clock::now();
    if (!force && now < next_modem_check_) return;
    next_modem_check_ = now + std::chrono::milliseconds(kModemPollMs);
    int bits = 0;
    if (ioctl(fd, TIOCMGET, &bits) != 0) {
        if (device_gone(errno)) hung_up_ = true;
        return;
    }
    const bool dsr = (bits & TIOCM_DSR) != 0;
    if (dsr != last_dsr_) {
        last_dsr_ = dsr;
        result.dsr_changed = true;
    }
}

SerialWaitResult TermiosDevice::wait_event() {
    Use u(*this);
    if (!u) return {.closed = true};
    for (;;) {
        if (hung_up_) {
            // A vanished device has no line up, modem lines or not: report DSR going off once.
            SerialWaitResult r{.error = EIO};
            if (last_dsr_) {
                last_dsr_ = false;
                r.dsr_changed = true;
            }
            return r;
        }
        SerialWaitResult r;
        check_modem_lines(u.fd(), r, false);
        if (r.dsr_changed) return r;
        if (hung_up_) continue;

        pollfd fds[2] = {{u.fd(), POLLIN, 0}, {wake_.fd(), POLLIN, 0}};
        const nfds_t count = wake_.fd() >= 0 ? 2 : 1;
        const int timeout = has_modem_lines_ ? kModemPollMs : count == 2 ? -1 : kFallbackTickMs;
        const int n = poll(fds, count, timeout);
        if (closing()) return {.closed = true};
        if (n < 0) {
            if (errno == EINTR) continue;
            return {.error = errno};
        }
        if (fds[0].revents & POLLIN) {
            // On a hang-up a pty shows POLLIN|POLLHUP and reads 0: the read step marks it.
            r.data = true;
            check_modem_lines(u.fd(), r, true);
            return r;
        }
        if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) hung_up_ = true;
    }
}

int TermiosDevice::modem_lines(SerialModemLines& out) {
    out = {};
    if (hung_up_) return 0;
    Use u(*this);
    if (!u) return EBADF;
    if (!has_modem_lines_) {
        out.dsr = out.cts = true;
        return 0;
    }
    int bits = 0;
    if (ioctl(u.fd(), TIOCMGET, &bits) != 0) {
        const int err = errno;
        if (device_gone(err)) {
            hung_up_ = true;
            return 0;
        }
        return err;
    }
    out.dsr = (bits & TIOCM_DSR) != 0;
    out.cts = (bits & TIOCM_CTS) != 0;
    out.dcd = (bits & TIOCM_CD) != 0;
    out.ri = (bits & TIOCM_RI) != 0;
    return 0;
}

SerialIoResult TermiosDevice::read(std::uint8_t* buffer, int max) {
    Use u(*this);
    if (!u) return {0, EBADF};
    for (;;) {
        const ssize_t n = ::read(u.fd(), buffer, static_cast<size_t>(max));
        if (n > 0) return {static_cast<int>(n), 0};
        if (n == 0) {
            hung_up_ = true;
            return {0, EIO};
        }
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return {0, 0};
        const int err = errno;
        if (device_gone(err)) hung_up_ = true;
        return {0, err};
    }
}

SerialIoResult TermiosDevice::write(const std::uint8_t* data, int length, const WakeEvent* cancel) {
    Use u(*this);
    if (!u) return {0, EBADF};
    int done = 0;
    while (done < length) {
        if ((cancel && cancel->is_set()) || closing()) return {done, ECANCELED};
        const ssize_t n = ::write(u.fd(), data + done, static_cast<size_t>(length - done));
        if (n > 0) {
            done += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) {
            const int err = errno;
            if (device_gone(err)) hung_up_ = true;
            return {done, err};
        }
        // The output queue is full (the peer is not taking bytes, or flow control holds us).
        pollfd fds[3] = {{u.fd(), POLLOUT, 0}, {-1, POLLIN, 0}, {-1, POLLIN, 0}};
        nfds_t count = 1;
        bool ticking = false;
        if (wake_.fd() >= 0)
            fds[count++].fd = wake_.fd();
        else
            ticking = true;
        if (cancel) {
            if (cancel->fd() >= 0)
                fds[count++].fd = cancel->fd();
            else
                ticking = true;
        }
        if (poll(fds, count, ticking ? kFallbackTickMs : -1) < 0 && errno != EINTR)
            return {done, errno};
        if ((fds[0].revents & (POLLHUP | POLLERR)) && !(fds[0].revents & POLLOUT)) {
            hung_up_ = true;
            return {done, EIO};
        }
    }
    return {done, 0};
}

SerialIoResult TermiosDevice::write_now(const std::uint8_t* data, int length) {
    Use u(*this);
    if (!u) return {0, EBADF};
    for (;;) {
        // The descriptor is non-blocking: a full queue answers EAGAIN at once.
        const ssize_t n = ::write(u.fd(), data, static_cast<size_t>(length));
        if (n >= 0) return {static_cast<int>(n), 0};
        if (errno == EINTR) continue;
        if (errno == EAGAIN) return {0, 0};
        const int err = errno;
        if (device_gone(err)) hung_up_ = true;
        return {0, err};
    }
}

int TermiosDevice::close() {
    int fd;
    {
        std::unique_lock lock(mutex_);
        if (closing_) return 0;
        closing_ = true;
        wake_.set();
        idle_.wait(lock, [&] { return users_ == 0; });
        fd = std::exchange(fd_, -1);
    }
    if (fd < 0) return 0;
    // Unsent output (a write the peer never took) would otherwise hold close() for the driver's
    // drain time, up to 30 s on a real UART.
    tcflush(fd, TCIOFLUSH);
    ioctl(fd, TIOCNXCL);
    return ::close(fd) == 0 ? 0 : errno;
}

}  // namespace

WakeEvent::WakeEvent() {
    fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd_ < 0) error_ = errno;
}

WakeEvent::~WakeEvent() {
    if (fd_ >= 0) ::close(fd_);
}

void WakeEvent::set() {
    std::lock_guard lock(mutex_);
    if (set_.exchange(true) || fd_ < 0) return;
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
}

void WakeEvent::reset() {
    std::lock_guard lock(mutex_);
    if (!set_.exchange(false) || fd_ < 0) return;
    std::uint64_t value;
    [[maybe_unused]] const ssize_t n = ::read(fd_, &value, sizeof value);
}

std::unique_ptr<SerialDevice> make_serial_device() {
    return std::make_unique<TermiosDevice>();
}

}  // namespace platform
