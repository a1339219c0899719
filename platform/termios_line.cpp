// The termios side that the serial device and the modem device share: the exclusive open and
// the line settings, read from and written to the tty.
#include "platform/termios_line.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/serial_baud_linux.h"

namespace platform::detail {

namespace {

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

}  // namespace

int open_exclusive_tty(const std::string& name, int& fd) {
    const std::string path = !name.empty() && name[0] == '/' ? name : "/dev/" + name;
    const int opened = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (opened < 0) return errno;
    if (!isatty(opened)) {
        ::close(opened);
        return ENOTTY;
    }
    // Exclusive like a Windows COM port. The kernel lets a process with CAP_SYS_ADMIN through
    // regardless; everyone else gets EBUSY.
    if (ioctl(opened, TIOCEXCL) != 0) {
        const int err = errno;
        ::close(opened);
        return err;
    }
    fd = opened;
    return 0;
}

int read_line_settings(int fd, SerialLineSettings& out) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return errno;
    const speed_t speed = cfgetospeed(&t);
    if (speed == kOtherSpeed) {
        if (const int err = detail::get_other_baud(fd, out.baud)) return err;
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

int write_line_settings(int fd, const SerialLineSettings& s) {
    if (s.data_bits < 5 || s.data_bits > 8 || (s.stop_bits != 1 && s.stop_bits != 2)) return EINVAL;
    termios t{};
    if (tcgetattr(fd, &t) != 0) return errno;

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
    if (tcsetattr(fd, TCSANOW, &t) != 0) return errno;
    if (!rate) {
        if (const int err = detail::set_other_baud(fd, s.baud)) return err;
    }

    // tcsetattr succeeds when any part of the request was taken; the rate must really be set.
    termios check{};
    if (tcgetattr(fd, &check) != 0) return errno;
    if (rate) return cfgetospeed(&check) == rate->speed ? 0 : EINVAL;
    int actual = 0;
    if (const int err = detail::get_other_baud(fd, actual)) return err;
    // A driver rounds an arbitrary rate to its divisor; more than 2% off is not the rate asked.
    return std::abs(actual - s.baud) * 50 <= s.baud ? 0 : EINVAL;
}

}  // namespace platform::detail
