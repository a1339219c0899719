// The serial device over termios and poll.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "platform/serial_baud_linux.h"
#include "platform/serial_device.h"

namespace platform {

namespace {

// How often the modem lines are read while a wait has nothing else to report: Linux has no DSR
// event a closing thread could interrupt (a thread in TIOCMIWAIT stays there), so we poll.
constexpr int kModemPollMs = 50;
// Without an eventfd a wait cannot be woken, so it looks at its flags this often instead.
constexpr int kFallbackTickMs = 50;
// cfgetospeed's value for a rate set through termios2 (the kernel's BOTHER).
constexpr speed_t kOtherSpeed = 0010000;

struct StandardRate {
    int baud;
    speed_t speed;
};
constexpr StandardRate kRates[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

const StandardRate* find_rate(int baud) {
    for (const auto& r : kRates)
        if (r.baud == baud) return &r;
    return nullptr;
}

int baud_of(speed_t speed) {
    for (const auto& r : kRates)
        if (r.speed == speed) return r.baud;
    return 0;
}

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
    const std::string path = !name.empty() && name[0] == '/' ? name : "/dev/" + name;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return errno;
    if (!isatty(fd)) {
        ::close(fd);
        return ENOTTY;
    }
    // Exclusive like a Windows COM port. The kernel lets a process with CAP_SYS_ADMIN through
    // regardless; everyone else gets EBUSY.
    if (ioctl(fd, TIOCEXCL) != 0) {
        const int err = errno;
        ::close(fd);
        return err;
    }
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
    termios t{};
    if (tcgetattr(u.fd(), &t) != 0) return errno;
    const speed_t speed = cfgetospeed(&t);
    if (speed == kOtherSpeed) {
        if (const int err = detail::get_other_baud(u.fd(), out.baud)) return err;
    } else {
        out.baud = baud_of(speed);
    }
    switch (t.c_cflag & CSIZE) {
        case CS5:
            out.data_bits = 5;
            break;
        case CS6:
            out.data_bits = 6;
            break;
        case CS7:
            out.data_bits = 7;
            break;
        default:
            out.data_bits = 8;
            break;
    }
    if (!(t.c_cflag & PARENB))
        out.parity = SerialParity::kNone;
    else if (t.c_cflag & CMSPAR)
        out.parity = (t.c_cflag & PARODD) ? SerialParity::kMark : SerialParity::kSpace;
    else
        out.parity = (t.c_cflag & PARODD) ? SerialParity::kOdd : SerialParity::kEven;
    out.parity_check = (t.c_iflag & INPCK) != 0;
    out.stop_bits = (t.c_cflag & CSTOPB) ? 2 : 1;
    out.rts_cts = (t.c_cflag & CRTSCTS) != 0;
    out.xon_xoff_out = (t.c_iflag & IXON) != 0;
    out.xon_xoff_in = (t.c_iflag & IXOFF) != 0;
    out.xon_char = t.c_cc[VSTART];
    out.xoff_char = t.c_cc[VSTOP];
    return 0;
}

int TermiosDevice::apply_settings(const SerialLineSettings& s) {
    if (s.data_bits < 5 || s.data_bits > 8 || (s.stop_bits != 1 && s.stop_bits != 2)) return EINVAL;
    Use u(*this);
    if (!u) return EBADF;
    termios t{};
    if (tcgetattr(u.fd(), &t) != 0) return errno;

    // Binary: no line editing, echo, signals or translation of any byte.
    t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXANY);
    t.c_oflag &= ~OPOST;
    t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    // The handset's adapter has no carrier line: without CLOCAL a read would wait for one.
    t.c_cflag |= CREAD | CLOCAL;
    // VMIN 1 rather than 0: with O_NONBLOCK an empty queue then reads as EAGAIN, so a read of
    // 0 bytes can only mean the line was hung up.
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;

    t.c_cflag &= ~CSIZE;
    switch (s.data_bits) {
        case 5:
            t.c_cflag |= CS5;
            break;
        case 6:
            t.c_cflag |= CS6;
            break;
        case 7:
            t.c_cflag |= CS7;
            break;
        case 8:
            t.c_cflag |= CS8;
            break;
    }
    t.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (s.parity) {
        case SerialParity::kNone:
            break;
        case SerialParity::kOdd:
            t.c_cflag |= PARENB | PARODD;
            break;
        case SerialParity::kEven:
            t.c_cflag |= PARENB;
            break;
        case SerialParity::kMark:
            t.c_cflag |= PARENB | CMSPAR | PARODD;
            break;
        case SerialParity::kSpace:
            t.c_cflag |= PARENB | CMSPAR;
            break;
    }
    if (s.parity_check)
        t.c_iflag |= INPCK;
    else
        t.c_iflag &= ~INPCK;
    if (s.stop_bits == 2)
        t.c_cflag |= CSTOPB;
    else
        t.c_cflag &= ~CSTOPB;
    if (s.rts_cts)
        t.c_cflag |= CRTSCTS;
    else
        t.c_cflag &= ~CRTSCTS;
    if (s.xon_xoff_out)
        t.c_iflag |= IXON;
    else
        t.c_iflag &= ~IXON;
    if (s.xon_xoff_in)
        t.c_iflag |= IXOFF;
    else
        t.c_iflag &= ~IXOFF;
    t.c_cc[VSTART] = s.xon_char;
    t.c_cc[VSTOP] = s.xoff_char;

    const StandardRate* rate = find_rate(s.baud);
    if (rate) {
        cfsetispeed(&t, rate->speed);
        cfsetospeed(&t, rate->speed);
    } else if (s.baud <= 0) {
        return EINVAL;
    }
    if (tcsetattr(u.fd(), TCSANOW, &t) != 0) return errno;
    if (!rate) {
        if (const int err = detail::set_other_baud(u.fd(), s.baud)) return err;
    }

    // tcsetattr succeeds when any part of the request was taken; the rate must really be set.
    termios check{};
    if (tcgetattr(u.fd(), &check) != 0) return errno;
    if (rate) return cfgetospeed(&check) == rate->speed ? 0 : EINVAL;
    int actual = 0;
    if (const int err = detail::get_other_baud(u.fd(), actual)) return err;
    // A driver rounds an arbitrary rate to its divisor; more than 2% off is not the rate asked.
    return std::abs(actual - s.baud) * 50 <= s.baud ? 0 : EINVAL;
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
