#pragma once
// Which USB adapter a serial port sits on, as the system knows it: the adapter's serial number
// (an FTDI cable has one) and its place on the bus ("1-3.2": bus 1, port 3, then port 2 of a hub),
// which stays the same for a cable left plugged into the same socket. A bench record names the
// cable with them.
#include <optional>
#include <string>
#include <string_view>

#include "platform/registry.h"

namespace platform {

struct UsbIdentity {
    std::string serial;    // empty when the adapter has none
    std::string bus_path;  // Linux: the USB device's name in sysfs; Windows: the device's location
                           // information ("Port_#0002.Hub_#0004"), empty where the system has none
};

// `port` as the searches name it ("ttyUSB0", or a full path, links followed; "COM5" on Windows).
// Nothing for a port that is not on USB (a pty, a built-in serial port) or that is gone. `sysfs`
// is a parameter so a test can give a tree of its own; Windows reads its registry instead.
[[nodiscard]] std::optional<UsbIdentity> usb_identity(const std::string& port,
                                                      const std::string& sysfs = "/sys");

// The adapter's serial number in the device-instance ID that Windows gives an FTDI port,
// "FTDIBUS\VID_0403+PID_6001+A1B2C3D4A\0000": the FTDI driver appends the chip's interface
// letter (A, or A to D on a chip of several ports) to the serial number, so this is "A1B2C3D4".
// Empty when the ID holds none: not an FTDI ID, or an ID the system made up for an adapter
// without a serial number (it has '&' in it: "5&2C3B4F31&0&2").
[[nodiscard]] std::string ftdi_instance_serial(std::string_view instance_id);

// The device-instance ID of the handset's FTDI port named `port` ("COM5"), as the port search
// finds it: an instance that the FTDI service lists whose Device Parameters\PortName is the port.
// Empty when the service lists none.
[[nodiscard]] std::string ftdi_instance_of_port(const tarvex::Registry& registry,
                                                std::string_view port);

}  // namespace platform
