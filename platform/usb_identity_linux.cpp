#include <filesystem>
#include <fstream>
#include <system_error>

#include "platform/usb_identity.h"

namespace platform {

namespace fs = std::filesystem;

std::optional<UsbIdentity> usb_identity(const std::string& port, const std::string& sysfs) {
    std::error_code ec;
    fs::path device = !port.empty() && port[0] == '/' ? fs::path(port) : fs::path("/dev") / port;
    // /dev/serial/by-path/... and a simulator's link name the device through a link.
    const fs::path resolved = fs::canonical(device, ec);
    if (!ec) device = resolved;
    const fs::path tty = fs::path(sysfs) / "class" / "tty" / device.filename() / "device";
    fs::path dir = fs::canonical(tty, ec);
    if (ec) return std::nullopt;
    // Up from the interface to the USB device itself: the first folder with the device's ids.
    for (int depth = 0; depth < 8 && !dir.empty() && dir != dir.root_path(); ++depth) {
        if (fs::exists(dir / "idVendor", ec)) {
            UsbIdentity id;
            std::ifstream serial(dir / "serial");
            std::getline(serial, id.serial);
            id.bus_path = dir.filename().string();
            return id;
        }
        dir = dir.parent_path();
    }
    return std::nullopt;
}

}  // namespace platform
