// The simulated handset behind the in-memory serial device, as the port object sees it: opens by
// its name only and one at a time, answers at the line rate set, and its restart into the
// upgrader is a hang-up of the open device, a port that is not there, then a new device.
#include "sim/memory_handset.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

namespace tarvex::sim {
namespace {

// Reads from `device` until `text` has come (the waits end at the handset's answer, a hang-up
// or the close); the text read, or what came before a hang-up.
std::string read_until(platform::SerialDevice& device, const std::string& text,
                       platform::SerialWaitResult* last = nullptr) {
    std::string got;
    while (got.find(text) == std::string::npos) {
        const platform::SerialWaitResult r = device.wait_event();
        if (last) *last = r;
        if (r.closed || r.error) break;
        std::uint8_t buffer[256];
        const platform::SerialIoResult n = device.read(buffer, sizeof buffer);
        got.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n.bytes));
    }
    return got;
}

int send(platform::SerialDevice& device, const std::string& line) {
    return device
        .write(reinterpret_cast<const std::uint8_t*>(line.data()), static_cast<int>(line.size()),
               nullptr)
        .error;
}

int set_rate(platform::SerialDevice& device, int baud) {
    platform::SerialLineSettings s;
    if (const int e = device.get_settings(s)) return e;
    s.baud = baud;
    return device.apply_settings(s);
}

HandsetConfig quick_restart() {
    HandsetConfig c;
    c.drop_delay_ms = 10;
    c.restart_delay_ms = 150;
    return c;
}

TEST(MemoryHandset, OpensByItsNameOnlyAndOneAtATime) {
    MemoryHandset handset(quick_restart());
    auto first = handset.make_device();
    auto second = handset.make_device();
    EXPECT_EQ(first->open("COM3"), 2);
    EXPECT_FALSE(first->is_open());
    ASSERT_EQ(first->open(std::string(kMemoryPort)), 0);
    EXPECT_NE(second->open(std::string(kMemoryPort)), 0);
    EXPECT_EQ(first->close(), 0);
    EXPECT_EQ(second->open(std::string(kMemoryPort)), 0);
}

TEST(MemoryHandset, AnswersTheDialogueAndRestartsIntoItsUpgrader) {
    MemoryHandset handset(quick_restart());
    auto device = handset.make_device();
    ASSERT_EQ(device->open(std::string(kMemoryPort)), 0);
    ASSERT_EQ(set_rate(*device, 115200), 0);
    ASSERT_EQ(device->watch_events(), 0);
    ASSERT_EQ(send(*device, "AT\r"), 0);
    EXPECT_NE(read_until(*device, "OK\r\n").find("OK\r\n"), std::string::npos);

    // The download command: its OK, then the port vanishes under the open device.
    ASSERT_EQ(send(*device, "AT+MMI=\"USB_DOWNLOAD\"\r"), 0);
    EXPECT_NE(read_until(*device, "OK\r\n").find("OK"), std::string::npos);
    platform::SerialWaitResult last;
    (void)read_until(*device, "never sent", &last);
    EXPECT_EQ(last.error, 5);
    EXPECT_TRUE(last.dsr_changed);
    platform::SerialModemLines lines;
    ASSERT_EQ(device->modem_lines(lines), 0);
    EXPECT_FALSE(lines.dsr);
    device->close();

    // Away for the restart, then a new device reaches the upgrader at its rate.
    auto reopened = handset.make_device();
    int opened = reopened->open(std::string(kMemoryPort));
    EXPECT_EQ(opened, 2);
    for (int i = 0; i < 100 && opened != 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        opened = reopened->open(std::string(kMemoryPort));
    }
    ASSERT_EQ(opened, 0);
    ASSERT_EQ(set_rate(*reopened, 460800), 0);
    ASSERT_EQ(send(*reopened, "AT+UPAPP\r"), 0);
    EXPECT_NE(read_until(*reopened, "+UPAPP").find("+UPAPP"), std::string::npos);
}

TEST(MemoryHandset, CloseWakesAWaitAndLaterCallsFail) {
    MemoryHandset handset(quick_restart());
    auto device = handset.make_device();
    ASSERT_EQ(device->open(std::string(kMemoryPort)), 0);
    std::thread closer([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        device->close();
    });
    EXPECT_TRUE(device->wait_event().closed);
    closer.join();
    EXPECT_FALSE(device->is_open());
    EXPECT_NE(send(*device, "AT\r"), 0);
}

}  // namespace
}  // namespace tarvex::sim
