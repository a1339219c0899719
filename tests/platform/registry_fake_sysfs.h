#pragma once
// A throw-away sysfs tree laid out as the kernel lays it out: real folders under sys/devices,
// class links and device/driver/subsystem links, all relative, so the view under test resolves
// them exactly as it would on a machine.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarvex::testing {

class FakeSysfs {
  public:
    FakeSysfs() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "fake-sysfs-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        root_ = pattern;
        std::filesystem::create_directories(root_ / "sys/class/tty");
    }
    ~FakeSysfs() {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    FakeSysfs(const FakeSysfs&) = delete;
    FakeSysfs& operator=(const FakeSysfs&) = delete;

    const std::filesystem::path& root() const { return root_; }

    // A USB device 1-<port> with ids and product string; returns its folder.
    std::filesystem::path AddUsbDevice(int port, const std::string& vid, const std::string& pid,
                                       const std::string& product) {
        auto dev = Devices() / "pci0000:00/0000:00:14.0/usb1" / ("1-" + std::to_string(port));
        Write(dev / "idVendor", vid + "\n");
        Write(dev / "idProduct", pid + "\n");
        if (!product.empty()) Write(dev / "product", product + "\n");
        return dev;
    }

    // Interface <n> of a USB device, bound to a USB driver; interface_string may be empty.
    std::filesystem::path AddInterface(const std::filesystem::path& usb_device, int number,
                                       const std::string& usb_driver,
                                       const std::string& interface_string) {
        auto intf = usb_device / (usb_device.filename().string() + ":1." + std::to_string(number));
        Write(intf / "bInterfaceNumber", "0" + std::to_string(number) + "\n");
        if (!interface_string.empty()) Write(intf / "interface", interface_string + "\n");
        Link(intf / "driver", Bus("usb") / "drivers" / usb_driver);
        return intf;
    }

    // A usb-serial port (ttyUSB*) below an interface, as ftdi_sio and its kin create them.
    void AddUsbSerialPort(const std::filesystem::path& intf, const std::string& tty,
                          const std::string& driver) {
        auto port = intf / tty;
        Link(port / "driver", Bus("usb-serial") / "drivers" / driver);
        AddTty(port, tty);
    }

    // A CDC-ACM tty: the interface itself is its device.
    void AddAcmPort(const std::filesystem::path& intf, const std::string& tty) {
        AddTty(intf, tty);
    }

    // An 8250 UART as Linux 6.5+ shows it: the tty's device is a serial-base port whose
    // controller sits below the device that has the real driver.
    void AddUart(const std::filesystem::path& owner, const std::string& owner_driver,
                 const std::string& tty, const std::string& uart_type) {
        Link(owner / "driver", Bus("platform") / "drivers" / owner_driver);
        auto ctrl = owner / (owner.filename().string() + ":0");
        auto port = ctrl / (ctrl.filename().string() + ".0");
        Link(ctrl / "subsystem", Bus("serial-base"));
        Link(port / "subsystem", Bus("serial-base"));
        Link(port / "driver", Bus("serial-base") / "drivers/port");
        AddTty(port, tty);
        Write(port / "tty" / tty / "type", uart_type + "\n");
    }
    std::filesystem::path Platform(const std::string& name) {
        return Devices() / "platform" / name;
    }

    // A virtual console: in the class folder, with no device.
    void AddVirtualTty(const std::string& tty) {
        auto dir = Devices() / "virtual/tty" / tty;
        std::filesystem::create_directories(dir);
        Link(root_ / "sys/class/tty" / tty, dir);
    }

    void Remove(const std::string& tty) { std::filesystem::remove(root_ / "sys/class/tty" / tty); }

  private:
    std::filesystem::path Devices() const { return root_ / "sys/devices"; }
    std::filesystem::path Bus(const std::string& bus) const { return root_ / "sys/bus" / bus; }

    void AddTty(const std::filesystem::path& device, const std::string& tty) {
        auto dir = device / "tty" / tty;
        std::filesystem::create_directories(dir);
        Link(dir / "device", device);
        Link(root_ / "sys/class/tty" / tty, dir);
    }
    static void Write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }
    // Driver links point into sys/bus/<bus>/drivers/<name>, which need not exist for a link.
    static void Link(const std::filesystem::path& link, const std::filesystem::path& target) {
        std::filesystem::create_directories(link.parent_path());
        std::filesystem::create_directory_symlink(
            std::filesystem::relative(target, link.parent_path()), link);
    }

    std::filesystem::path root_;
};

}  // namespace tarvex::testing
