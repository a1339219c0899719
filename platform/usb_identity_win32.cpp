// Windows: the adapter behind a COM port, through the FTDI service's device instances that the
// port search reads (its serial number is part of the instance ID) and the configuration
// manager's location information of that device or, where it has none, of its USB parent. A
// port of another kind (a motherboard port, the handset's modem port) gives nothing, as a port
// not on USB does on Linux.
#include <windows.h>
// After windows.h, which it needs.
#include <cfgmgr32.h>

#include <iterator>
#include <memory>

#include "platform/usb_identity.h"
#include "platform/win32_text.h"

namespace platform {

namespace {

std::string location_information(DEVINST node) {
    wchar_t text[256] = {};
    ULONG size = sizeof text;
    ULONG type = 0;
    if (CM_Get_DevNode_Registry_PropertyW(node, CM_DRP_LOCATION_INFORMATION, &type, text, &size,
                                          0) != CR_SUCCESS ||
        type != REG_SZ)
        return {};
    text[std::size(text) - 1] = L'\0';
    return win32::narrow(text);
}

std::string location_of(const std::string& instance) {
    std::wstring id = win32::widen(instance);
    DEVINST node = 0;
    if (CM_Locate_DevNodeW(&node, id.data(), CM_LOCATE_DEVNODE_NORMAL) != CR_SUCCESS) return {};
    std::string location = location_information(node);
    DEVINST parent = 0;
    if (location.empty() && CM_Get_Parent(&parent, node, 0) == CR_SUCCESS)
        location = location_information(parent);
    return location;
}

}  // namespace

std::optional<UsbIdentity> usb_identity(const std::string& port, const std::string&) {
    const std::unique_ptr<tarvex::Registry> registry = tarvex::open_system_registry({});
    if (!registry) return std::nullopt;
    const std::string instance = ftdi_instance_of_port(*registry, port);
    if (instance.empty()) return std::nullopt;
    return UsbIdentity{ftdi_instance_serial(instance), location_of(instance)};
}

}  // namespace platform
