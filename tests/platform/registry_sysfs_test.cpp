// The Linux sysfs view, over fake trees laid out as the kernel lays them out.
#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/platform/registry_fake_sysfs.h"

namespace tarvex {
namespace {

using testing::FakeSysfs;
using V = std::vector<std::pair<std::string, RegValue>>;

// Reads values by index from 0 until EnumValue answers anything but kOk. A key that cannot be
// opened gives an empty list, so a missing key and an empty one look alike here; a test that must
// tell them apart calls OpenKey itself.
V Values(const Registry& reg, std::string_view path) {
    V out;
    RegKey key;
    if (reg.OpenKey(path, &key) != RegResult::kOk) return out;
    std::string name;
    RegValue value;
    for (std::uint32_t i = 0; key.EnumValue(i, &name, &value) == RegResult::kOk; ++i)
        out.emplace_back(name, value);
    return out;
}

std::vector<std::string> Subkeys(const Registry& reg, std::string_view path) {
    std::vector<std::string> out;
    RegKey key;
    if (reg.OpenKey(path, &key) != RegResult::kOk) return out;
    std::string name;
    for (std::uint32_t i = 0; key.EnumKey(i, &name) == RegResult::kOk; ++i) out.push_back(name);
    return out;
}

// The first path lists the handset's instances as numbered values; the second has one subkey for
// each of those devices. The tests expect the two to agree.
const std::string kServiceEnum = std::string(regkey::kFtdiService) + "\\Enum";
const std::string kDeviceEnum = "SYSTEM\\CurrentControlSet\\Enum\\FTDIBUS";

// A handset (listed FTDI ids), an FTDI cable with ids the handset never uses, a CDC-ACM modem
// with an interface string, and the ttys that are not serial devices.
class SysfsView : public ::testing::Test {
  protected:
    // The cable gets ttyUSB0 and the handset ttyUSB1, so a search that simply takes the first FTDI
    // port finds the wrong device. Both use the ftdi_sio driver; only the ids tell them apart.
    void SetUp() override {
        auto handset = fs.AddUsbDevice(1, "0403", "6001", "Tarvex");
        fs.AddUsbSerialPort(fs.AddInterface(handset, 0, "ftdi_sio", ""), "ttyUSB1", "ftdi_sio");
        auto cable = fs.AddUsbDevice(2, "0403", "6666", "FT232R USB UART");
        fs.AddUsbSerialPort(fs.AddInterface(cable, 0, "ftdi_sio", ""), "ttyUSB0", "ftdi_sio");
        auto modem = fs.AddUsbDevice(3, "1519", "0020", "Quorvel Tarvex");
        fs.AddAcmPort(fs.AddInterface(modem, 0, "cdc_acm", "Quorvel QZ USB Modem"), "ttyACM0");
        fs.AddVirtualTty("tty0");
        fs.AddVirtualTty("console");
    }
    // Builds a new view on each call, over the same tree in fs, with the default list of handset
    // ids.
    SysfsRegistry View() const { return SysfsRegistry({fs.root(), DefaultHandsetUsbIds()}); }

    FakeSysfs fs;
};

TEST_F(SysfsView, ListsEachPartAsTheSearchesExpect) {
    SysfsRegistry reg = View();
    // This list takes in the cable and the modem too, since it does not depend on the handset ids.
    // tty0 and console have no device link and stay out.
    EXPECT_EQ(Values(reg, regkey::kSerialComm), (V{{"ttyACM0", RegValue::String("ttyACM0")},
                                                   {"ttyUSB0", RegValue::String("ttyUSB0")},
                                                   {"ttyUSB1", RegValue::String("ttyUSB1")}}));

    // The instance name is put together from the ids 0403 and 6001, the interface folder 1-1:1.0
    // (USB port 1, interface 0) and a fixed 0000.
    const std::string instance = "FTDIBUS\\VID_0403+PID_6001+1-1:1.0\\0000";
    EXPECT_EQ(Values(reg, kServiceEnum), (V{{"0", RegValue::String(instance)},
                                            {"Count", RegValue::Dword(1)},
                                            {"NextInstance", RegValue::Dword(1)}}));
    // The text of value "0" is itself part of a key path. Following it under the enum prefix leads
    // from the handset to its port name, so both places must spell the instance the same way.
    EXPECT_EQ(Values(reg, std::string(regkey::kEnumPrefix) + instance + "\\Device Parameters"),
              (V{{"PortName", RegValue::String("ttyUSB1")}}));
    EXPECT_EQ(Subkeys(reg, kDeviceEnum), (std::vector<std::string>{"VID_0403+PID_6001+1-1:1.0"}));

    EXPECT_EQ(Subkeys(reg, regkey::kModemClass), (std::vector<std::string>{"0000"}));
    // DriverDesc takes the interface's own string, not the device's product string "Quorvel
    // Tarvex".
    EXPECT_EQ(Values(reg, std::string(regkey::kModemClass) + "\\0000"),
              (V{{"DriverDesc", RegValue::String("Quorvel QZ USB Modem")},
                 {"AttachedTo", RegValue::String("ttyACM0")}}));
}

TEST_F(SysfsView, TheHandsetListIsASetting) {
    SysfsRegistry reg({fs.root(), {{0x0403, 0x6666}}});
    // With 0403:6666 as the only listed id, the cable on port 2 takes the place of the handset,
    // and 6001 is no longer reported.
    EXPECT_EQ(Values(reg, kServiceEnum)[0].second,
              RegValue::String("FTDIBUS\\VID_0403+PID_6666+1-2:1.0\\0000"));

    SysfsRegistry none({fs.root(), {}});
    RegKey key;
    // With no ids listed the service key is absent rather than empty, while all three ports remain
    // in the serial list.
    EXPECT_EQ(none.OpenKey(regkey::kFtdiService, &key), RegResult::kNotFound);
    EXPECT_EQ(Values(none, regkey::kSerialComm).size(), 3u);
}

TEST_F(SysfsView, EachOpenSeesTheDevicesPresentNow) {
    SysfsRegistry reg = View();
    RegKey before;
    ASSERT_EQ(reg.OpenKey(regkey::kSerialComm, &before), RegResult::kOk);

    // Only the class link goes; the handset's folder under sys/devices stays. The service list
    // below must still drop it, so a port counts by its class link.
    fs.Remove("ttyUSB1");
    auto second = fs.AddUsbDevice(4, "0403", "6015", "");
    // The tty numbers run against the interface numbers: interface 0 gets ttyUSB10 and interface 1
    // gets ttyUSB2.
    fs.AddUsbSerialPort(fs.AddInterface(second, 0, "ftdi_sio", ""), "ttyUSB10", "ftdi_sio");
    fs.AddUsbSerialPort(fs.AddInterface(second, 1, "ftdi_sio", ""), "ttyUSB2", "ftdi_sio");

    // Numbers in port names are compared as numbers, so ttyUSB2 comes before ttyUSB10; plain text
    // order would swap them.
    EXPECT_EQ(Values(reg, regkey::kSerialComm), (V{{"ttyACM0", RegValue::String("ttyACM0")},
                                                   {"ttyUSB0", RegValue::String("ttyUSB0")},
                                                   {"ttyUSB2", RegValue::String("ttyUSB2")},
                                                   {"ttyUSB10", RegValue::String("ttyUSB10")}}));
    // Instances follow the order of their ports, so interface 1 with ttyUSB2 is number 0 and
    // interface 0 with ttyUSB10 is number 1.
    EXPECT_EQ(Values(reg, kServiceEnum),
              (V{{"0", RegValue::String("FTDIBUS\\VID_0403+PID_6015+1-4:1.1\\0000")},
                 {"1", RegValue::String("FTDIBUS\\VID_0403+PID_6015+1-4:1.0\\0000")},
                 {"Count", RegValue::Dword(2)},
                 {"NextInstance", RegValue::Dword(2)}}));
    // A key opened earlier keeps showing what was there when it was opened.
    RegKeyInfo info;
    ASSERT_EQ(before.QueryInfo(&info), RegResult::kOk);
    EXPECT_EQ(info.value_count, 3u);
}

TEST(SysfsViewModems, DescriptionFallsBackToTheProductString) {
    FakeSysfs fs;
    auto plain = fs.AddUsbDevice(1, "1519", "0020", "Vorn Mobile USB Modem");
    fs.AddAcmPort(fs.AddInterface(plain, 0, "cdc_acm", ""), "ttyACM0");
    auto bare = fs.AddUsbDevice(2, "1519", "0021", "");
    fs.AddAcmPort(fs.AddInterface(bare, 2, "cdc_acm", ""), "ttyACM1");
    SysfsRegistry reg({fs.root(), DefaultHandsetUsbIds()});
    EXPECT_EQ(Values(reg, std::string(regkey::kModemClass) + "\\0000"),
              (V{{"DriverDesc", RegValue::String("Vorn Mobile USB Modem")},
                 {"AttachedTo", RegValue::String("ttyACM0")}}));
    // With neither string present the modem is still listed, and DriverDesc is there with empty
    // text.
    EXPECT_EQ(
        Values(reg, std::string(regkey::kModemClass) + "\\0001"),
        (V{{"DriverDesc", RegValue::String("")}, {"AttachedTo", RegValue::String("ttyACM1")}}));
}

TEST(SysfsViewUarts, LegacyPlaceholdersAreLeftOut) {
    FakeSysfs fs;
    // ttyS1 and ttyS2 share the serial8250 driver, so the driver's name cannot decide which is
    // left out. The type file does: 0 drops ttyS1, 4 keeps ttyS2.
    fs.AddUart(fs.Platform("serial8250"), "serial8250", "ttyS1", "0");    // nothing there
    fs.AddUart(fs.Platform("serial8250.1"), "serial8250", "ttyS2", "4");  // probed 16550A
    fs.AddUart(fs.Platform("00:00"), "serial", "ttyS0", "4");             // PNP port
    SysfsRegistry reg({fs.root(), DefaultHandsetUsbIds()});
    EXPECT_EQ(Values(reg, regkey::kSerialComm),
              (V{{"ttyS0", RegValue::String("ttyS0")}, {"ttyS2", RegValue::String("ttyS2")}}));
}

TEST(SysfsViewRoot, IsTheStoreWhenNoFileIsNamed) {
    std::string error;
    auto reg = open_registry("", nullptr, {}, &error);
    ASSERT_TRUE(reg) << error;
    // Only the kind of store is checked, because its contents depend on the machine that runs the
    // test.
    EXPECT_NE(dynamic_cast<SysfsRegistry*>(reg.get()), nullptr);
}

TEST(SysfsViewRoot, MissingTreeHasNoSerialComm) {
    SysfsRegistry reg({"/nonexistent-sysfs-root", DefaultHandsetUsbIds()});
    RegKey key;
    // Building a view on a missing root is no error; it shows up when the key is opened.
    EXPECT_EQ(reg.OpenKey(regkey::kSerialComm, &key), RegResult::kNotFound);
}

}  // namespace
}  // namespace tarvex
