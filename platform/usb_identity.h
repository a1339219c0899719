#pragma once
// Which USB adapter a serial port sits on, as the system knows it: the adapter's serial number
// (an FTDI cable has one) and its place on the bus ("1-3.2": bus 1, port 3, then port 2 of a hub),
// which stays the same for a cable left plugged into the same socket. A bench record names the
// cable with them.
#include <optional>
#include <string>

namespace platform {

struct UsbIdentity {
    std::string serial;    // empty when the adapter has none
    std::string bus_path;  // the USB device's name in sysfs
};

// `port` as the searches name it ("ttyUSB0", or a full path, links followed). Nothing for a port
// that is not on USB (a pty, a built-in serial port) or that is gone. `sysfs` is a parameter so a
// test can give a tree of its own.
[[nodiscard]] std::optional<UsbIdentity> usb_identity(const std::string& port,
                                                      const std::string& sysfs = "/sys");

}  // namespace platform
