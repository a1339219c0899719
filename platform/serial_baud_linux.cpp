/*
 * Sets or reads a tty's rate as a plain number, starting from the driver's current settings so the
 * others carry over.
 */
#include "platform/serial_baud_linux.h"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace platform::detail {

int set_other_baud(int fd, int baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;
    // Old rate bits left beside BOTHER could select a fixed Bnnn rate, so both directions' fields
    // are cleared first.
    t.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    t.c_ispeed = static_cast<speed_t>(baud);
    t.c_ospeed = static_cast<speed_t>(baud);
    return ioctl(fd, TCSETS2, &t) == 0 ? 0 : errno;
}

int get_other_baud(int fd, int& baud) {
    struct termios2 t {};
    if (ioctl(fd, TCGETS2, &t) != 0) return errno;
    baud = static_cast<int>(t.c_ospeed);
    return 0;
}

}  // namespace platform::detail
