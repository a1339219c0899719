// The FTDI candidate search over Linux's sysfs view of a fake tree: the handset's FTDI port is
// found, another adapter is not.
#include <gtest/gtest.h>

#include "serial/port_search.h"
#include "tests/platform/registry_fake_sysfs.h"

namespace tarvex {
namespace {

TEST(SearchPorts, FindsTheHandsetThroughTheSysfsView) {
    testing::FakeSysfs fs;
    auto handset = fs.AddUsbDevice(1, "0403", "6015", "Tarvex");
    fs.AddUsbSerialPort(fs.AddInterface(handset, 0, "ftdi_sio", ""), "ttyUSB3", "ftdi_sio");
    auto other = fs.AddUsbDevice(2, "067b", "2303", "USB-Serial Controller");
    fs.AddUsbSerialPort(fs.AddInterface(other, 0, "pl2303", ""), "ttyUSB0", "pl2303");
    SysfsRegistry reg({fs.root(), DefaultHandsetUsbIds()});
    RecordingLog log;
    PortSearch search(reg, log);
    EXPECT_EQ(search.SearchPorts(), 1);
    EXPECT_EQ(search.m_portInfoList, (std::vector<port_info_s>{{0, "ttyUSB3", 0}}));
}

}  // namespace
}  // namespace tarvex
