// The Linux view: sysfs laid out as the registry keys the port searches read.
//
// Real layouts this reads (all links relative, as the kernel makes them):
//   sys/class/tty/ttyUSB0 ->
//   ../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0
//     device -> ../../../ttyUSB0           (the usb-serial port; driver -> .../ftdi_sio)
//     1-1:1.0/                             (the USB interface: bInterfaceNumber, interface)
//     1-1/                                 (the USB device: idVendor, idProduct, product)
//   sys/class/tty/ttyACM0 -> ../../devices/.../1-2/1-2:1.0/tty/ttyACM0
//     device -> ../../../1-2:1.0           (the interface itself; driver -> .../cdc_acm)
//   sys/class/tty/ttyS0 -> ../../devices/pnp0/00:00/00:00:0/00:00:0.0/tty/ttyS0
//     device -> ../../../00:00:0.0         (since Linux 6.5 a serial-base port device, whose
//                                           controller's parent carries the real driver)
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <system_error>

#include "platform/registry.h"

namespace tarvex {

namespace fs = std::filesystem;

namespace {

std::string LinkTargetName(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::read_symlink(link, ec);
    return ec ? std::string() : target.filename().string();
}

// The first line of a sysfs attribute, without its newline; empty when unreadable.
std::string ReadAttribute(const fs::path& file) {
    std::ifstream in(file);
    std::string line;
    if (!in || !std::getline(in, line)) return {};
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
        line.pop_back();
    return line;
}

bool Exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

// The nearest folder at or above `dir` (inside `root`) that holds `marker`: the USB interface
// holds bInterfaceNumber, the USB device idVendor.
fs::path FindAncestorWith(fs::path dir, const fs::path& root, const char* marker) {
    while (!dir.empty() && dir != root && dir != dir.root_path()) {
        if (Exists(dir / marker)) return dir;
        dir = dir.parent_path();
    }
    return {};
}

struct Tty {
    std::string name;
    fs::path device;     // resolved device folder
    std::string driver;  // driver of the device itself (ftdi_sio, cdc_acm, serial, ...)
};

// Name order with a trailing number compared as a number: ttyS2 < ttyS10 < ttyUSB0.
bool NaturalLess(const std::string& a, const std::string& b) {
    auto split = [](const std::string& s) {
        std::size_t i = s.size();
        while (i > 0 && s[i - 1] >= '0' && s[i - 1] <= '9') --i;
        std::string digits = s.substr(i);
        digits.erase(0, std::min(digits.find_first_not_of('0'), digits.size()));
        return std::make_pair(s.substr(0, i), digits);
    };
    auto [pa, na] = split(a);
    auto [pb, nb] = split(b);
    if (pa != pb) return pa < pb;
    if (na.size() != nb.size()) return na.size() < nb.size();
    if (na != nb) return na < nb;
    return a < b;
}

// A tty counts as a serial device when a driver is bound to its hardware. The 8250 driver
// registers placeholder ports (ttyS1..ttyS31) at legacy addresses whether a UART is there or
// not; those report UART type 0 and are left out, as are virtual consoles and ptys, which have
// no device at all.
bool SerialDevicePresent(const fs::path& class_dir, Tty* tty) {
    std::error_code ec;
    fs::path device = fs::canonical(class_dir / "device", ec);
    if (ec) return false;
    tty->device = device;
    tty->driver = LinkTargetName(device / "driver");
    fs::path owner = device;
    // Linux 6.5+ puts serial-base port and controller devices between the UART and its tty.
    while (LinkTargetName(owner / "subsystem") == "serial-base" && owner.has_parent_path())
        owner = owner.parent_path();
    std::string owner_driver = LinkTargetName(owner / "driver");
    if (owner_driver.empty()) return false;
    if (owner_driver == "serial8250") {
        std::string type = ReadAttribute(class_dir / "type");
        if (type.empty() || type == "0") return false;
    }
    return true;
}

std::vector<Tty> ListSerialDevices(const fs::path& root, bool* readable) {
    std::vector<Tty> ttys;
    fs::path class_tty = root / "sys" / "class" / "tty";
    std::error_code ec;
    fs::directory_iterator it(class_tty, ec);
    *readable = !ec;
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        Tty tty;
        tty.name = it->path().filename().string();
        if (SerialDevicePresent(it->path(), &tty)) ttys.push_back(std::move(tty));
    }
    std::sort(ttys.begin(), ttys.end(),
              [](const Tty& a, const Tty& b) { return NaturalLess(a.name, b.name); });
    return ttys;
}

bool IsHandset(const std::vector<UsbId>& ids, UsbId id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

std::string HexId(std::uint16_t v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(v));
    return buf;
}

// The sysfs view is built by this program from names the kernel gives, so a failing Set is a
// fault here, not in the input: it is dropped rather than half-building a key.
void Set(MemoryRegistry* reg, const std::string& path, std::string_view name, RegValue value) {
    (void)reg->SetValue(path, name, std::move(value));
}

}  // namespace

SysfsRegistry::SysfsRegistry(SysfsOptions options) : options_(std::move(options)) {}

std::unique_ptr<MemoryRegistry> SysfsRegistry::Snapshot() const {
    auto reg = std::make_unique<MemoryRegistry>();
    const fs::path& root = options_.root;
    bool readable = false;
    std::vector<Tty> ttys = ListSerialDevices(root, &readable);
    if (!readable) return reg;

    const std::string serialcomm(regkey::kSerialComm);
    (void)reg->CreateKey(serialcomm);
    std::uint32_t ftdi_count = 0;
    std::uint32_t modem_count = 0;
    const std::string service_enum = std::string(regkey::kFtdiService) + "\\Enum";
    for (const Tty& tty : ttys) {
        Set(reg.get(), serialcomm, tty.name, RegValue::String(tty.name));

        fs::path usb_device = FindAncestorWith(tty.device, root, "idVendor");
        fs::path interface = FindAncestorWith(tty.device, root, "bInterfaceNumber");
        if (usb_device.empty() || interface.empty()) continue;

        if (tty.driver == "ftdi_sio") {
            std::vector<UsbId> ids;
            std::string unused;
            if (!ParseUsbIdList(ReadAttribute(usb_device / "idVendor") + ":" +
                                    ReadAttribute(usb_device / "idProduct"),
                                &ids, &unused) ||
                ids.size() != 1 || !IsHandset(options_.handset_ids, ids[0]))
                continue;
            const UsbId id = ids[0];
            // As the FTDI bus driver names its instances, with the USB interface (unique while
            // plugged) where it puts the serial number.
            std::string instance = "FTDIBUS\\VID_" + HexId(id.vendor) + "+PID_" +
                                   HexId(id.product) + "+" + interface.filename().string() +
                                   "\\0000";
            Set(reg.get(), service_enum, std::to_string(ftdi_count++), RegValue::String(instance));
            Set(reg.get(), std::string(regkey::kEnumPrefix) + instance + "\\Device Parameters",
                "PortName", RegValue::String(tty.name));
        } else if (tty.driver == "cdc_acm") {
            std::string description = ReadAttribute(interface / "interface");
            if (description.empty()) description = ReadAttribute(usb_device / "product");
            char instance[16];
            std::snprintf(instance, sizeof instance, "%04u", static_cast<unsigned>(modem_count++));
            std::string key = std::string(regkey::kModemClass) + "\\" + instance;
            Set(reg.get(), key, "DriverDesc", RegValue::String(description));
            Set(reg.get(), key, "AttachedTo", RegValue::String(tty.name));
        }
    }
    if (ftdi_count > 0) {
        Set(reg.get(), service_enum, "Count", RegValue::Dword(ftdi_count));
        Set(reg.get(), service_enum, "NextInstance", RegValue::Dword(ftdi_count));
    }
    return reg;
}

RegResult SysfsRegistry::OpenKey(std::string_view path, RegKey* out) const {
    // The key keeps its snapshot alive after the MemoryRegistry object is gone.
    return Snapshot()->OpenKey(path, out);
}

std::unique_ptr<Registry> open_system_registry(const SysfsOptions& sysfs) {
    return std::make_unique<SysfsRegistry>(sysfs);
}

}  // namespace tarvex
