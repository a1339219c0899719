// The USB adapter a run record names on Windows: its serial number read from the FTDI port's
// device-instance ID, and that ID found from the port's name as the port search finds it.
#include "platform/usb_identity.h"

#include <gtest/gtest.h>

namespace {

TEST(FtdiInstanceSerial, TakesTheSerialNumberOutOfTheDeviceInstanceId) {
    struct Case {
        const char* id;
        const char* serial;  // "" for none
    };
    const Case cases[] = {
        // An FT232R cable: its serial number, then the interface letter the driver appends.
        {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "A50285BI"},
        {"FTDIBUS\\VID_0403+PID_6001+A1B2C3D4A\\0000", "A1B2C3D4"},
        {"FTDIBUS\\VID_0403+PID_6001+TARVEXSIMA\\0000", "TARVEXSIM"},
        // The second port of a two-port chip, and the fourth of a four-port one.
        {"FTDIBUS\\VID_0403+PID_6010+FT4ZR9ZHB\\0000", "FT4ZR9ZH"},
        {"FTDIBUS\\VID_0403+PID_6011+FT2BXKQ7D\\0000", "FT2BXKQ7"},
        // The registry's case as Windows may write it, and a handset's own USB ids.
        {"ftdibus\\vid_0403+pid_6015+DN01ABCDA\\0000", "DN01ABCD"},
        {"FTDIBUS\\VID_1A2B+PID_3C4D+Q1234567A\\0000", "Q1234567"},
        // No instance number after it.
        {"FTDIBUS\\VID_0403+PID_6001+A1B2C3D4A", "A1B2C3D4"},
        // An adapter without a serial number (or set to ignore it): the system made the ID up.
        {"FTDIBUS\\VID_0403+PID_6001+5&2C3B4F31&0&2\\0000", ""},
        // Not an FTDI port, or an ID cut short.
        {"USB\\VID_0403&PID_6001\\A50285BI", ""},
        {"ACPI\\PNP0501\\1", ""},
        {"FTDIBUS\\VID_0403+PID_6001+\\0000", ""},
        {"FTDIBUS\\VID_0403+PID_6001+A\\0000", ""},
        {"FTDIBUS\\VID_0403+PID_6001\\0000", ""},
        {"FTDIBUS\\VID_0403\\0000", ""},
        {"FTDIBUS\\", ""},
        {"", ""},
        // No interface letter where the driver always puts one.
        {"FTDIBUS\\VID_0403+PID_6001+A50285B9\\0000", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(platform::ftdi_instance_serial(c.id), c.serial) << c.id;
    }
}

TEST(FtdiInstanceOfPort, FindsTheInstanceWhosePortNameIsThePort) {
    const std::string service = std::string(tarvex::regkey::kFtdiService) + "\\Enum";
    const std::string a = "FTDIBUS\\VID_0403+PID_6001+A1B2C3D4A\\0000";
    const std::string b = "FTDIBUS\\VID_0403+PID_6001+B7C8D9E0A\\0000";
    tarvex::MemoryRegistry reg;
    ASSERT_EQ(reg.SetString(service, "0", a), tarvex::RegResult::kOk);
    ASSERT_EQ(reg.SetString(service, "1", b), tarvex::RegResult::kOk);
    ASSERT_EQ(reg.SetDword(service, "Count", 2), tarvex::RegResult::kOk);
    auto port_of = [&reg](const std::string& instance, const std::string& port) {
        ASSERT_EQ(reg.SetString(
                      std::string(tarvex::regkey::kEnumPrefix) + instance + "\\Device Parameters",
                      "PortName", port),
                  tarvex::RegResult::kOk);
    };
    port_of(a, "COM5");
    port_of(b, "COM12");
    EXPECT_EQ(platform::ftdi_instance_of_port(reg, "COM5"), a);
    EXPECT_EQ(platform::ftdi_instance_of_port(reg, "com12"), b);
    EXPECT_EQ(platform::ftdi_instance_of_port(reg, "COM1"), "");
    EXPECT_EQ(platform::ftdi_instance_of_port(tarvex::MemoryRegistry(), "COM5"), "");
}

}  // namespace
