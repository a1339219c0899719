// Windows: the adapter behind a COM port is not known. Windows names it only through SetupAPI (the
// Ports class's devices, their PortName, then the USB parent's instance ID and location path),
// and wine shows no USB adapter behind a COM port, so none of it could be tried here; a record
// written on Windows leaves the adapter's serial number and bus path out, as for a port not on USB.
#include "platform/usb_identity.h"

namespace platform {

std::optional<UsbIdentity> usb_identity(const std::string&, const std::string&) {
    return std::nullopt;
}

}  // namespace platform
