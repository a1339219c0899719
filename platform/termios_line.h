#pragma once
// What the serial device and the modem device share over termios, so that both open a port and
// set its line the same way.
#include <string>

#include "platform/serial_device.h"

namespace platform::detail {

// Opens the tty `name` (under /dev/ unless it starts with '/') non-blocking and exclusive; errno
// on failure (ENOTTY for a file that is not a terminal, EBUSY for a port held by another).
[[nodiscard]] int open_exclusive_tty(const std::string& name, int& fd);
// The line as the driver has it now; errno on failure.
[[nodiscard]] int read_line_settings(int fd, SerialLineSettings& out);
// Raw binary mode with `s`, checked afterwards: errno on failure, EINVAL for settings the line
// does not take (a rate the driver does not really run at).
[[nodiscard]] int write_line_settings(int fd, const SerialLineSettings& s);

}  // namespace platform::detail
