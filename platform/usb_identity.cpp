/*
 * Finds the device instance behind a port name in the registry, and separately cuts the serial
 * number out of such an instance ID. The first function's result is the kind of string the second
 * one parses. Both return an empty string for anything that does not fit, so a caller tests for
 * empty rather than for an error.
 */
#include "platform/usb_identity.h"

#include <cctype>
#include <cstdint>

namespace platform {

namespace {

// Only text is raised to upper case, so head must be given in upper case already.
bool starts_with_ignoring_case(std::string_view text, std::string_view head) {
    if (text.size() < head.size()) return false;
    for (std::size_t i = 0; i < head.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(text[i])) != head[i]) return false;
    return true;
}

}  // namespace

std::string ftdi_instance_of_port(const tarvex::Registry& registry, std::string_view port) {
    using tarvex::RegResult;
    tarvex::RegKey service;
    if (registry.OpenKey(std::string(tarvex::regkey::kFtdiService) + "\\Enum", &service) !=
        RegResult::kOk)
        return {};
    tarvex::RegKeyInfo info;
    if (service.QueryInfo(&info) != RegResult::kOk) return {};
    for (std::uint32_t i = 0; i < info.value_count; ++i) {
        std::string name;
        tarvex::RegValue instance;
        // A value that cannot be read, is not a string or is empty names no instance; it is
        // skipped so that the rest of the list is still searched.
        if (service.EnumValue(i, &name, &instance) != RegResult::kOk ||
            instance.type != tarvex::RegType::kString || instance.text.empty())
            continue;
        tarvex::RegKey parameters;
        tarvex::RegValue port_name;
        if (registry.OpenKey(
                std::string(tarvex::regkey::kEnumPrefix) + instance.text + "\\Device Parameters",
                &parameters) == RegResult::kOk &&
            parameters.QueryValue("PortName", &port_name) == RegResult::kOk &&
            port_name.type == tarvex::RegType::kString &&
            tarvex::EqualsIgnoreCase(port_name.text, port))
            return instance.text;
    }
    return {};
}

std::string ftdi_instance_serial(std::string_view instance_id) {
    constexpr std::string_view kBus = "FTDIBUS\\";
    if (!starts_with_ignoring_case(instance_id, kBus)) return {};
    std::string_view device = instance_id.substr(kBus.size());
    // Without a second backslash find gives npos, and substr then keeps the whole rest.
    device = device.substr(0, device.find('\\'));
    // VID_vvvv+PID_pppp+<serial><interface letter>
    const std::size_t vid_end = device.find('+');
    if (vid_end == std::string_view::npos || !starts_with_ignoring_case(device, "VID_")) return {};
    const std::size_t pid_end = device.find('+', vid_end + 1);
    if (pid_end == std::string_view::npos ||
        !starts_with_ignoring_case(device.substr(vid_end + 1), "PID_"))
        return {};
    std::string_view serial = device.substr(pid_end + 1);
    // At least two characters: one of serial number and the interface letter. "A1B2C3D4A" passes
    // and loses its last A below; a lone "A" would leave an empty serial number.
    if (serial.size() < 2 || serial.find_first_of("&+") != std::string_view::npos) return {};
    const char port_letter = serial.back();
    if (port_letter < 'A' || port_letter > 'D') return {};
    serial.remove_suffix(1);
    for (char c : serial)
        if (!std::isalnum(static_cast<unsigned char>(c))) return {};
    return std::string(serial);
}

}  // namespace platform
