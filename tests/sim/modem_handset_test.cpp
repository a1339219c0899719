// The simulated modem port, driven by hand in its own time: what it answers and when it holds
// the upgrader's writes back.
#include "sim/modem_handset.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Packets are written out by hand here: the simulator shares no code with the upgrader.
Bytes packet(std::uint16_t command, std::uint16_t parameter, std::uint32_t argument) {
    Bytes b = {'d', 'e', 'f', 'g', 'h', 'i', 'p', 'q'};
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(command >> (8 * i)));
    for (int i = 0; i < 2; ++i) b.push_back(static_cast<std::uint8_t>(parameter >> (8 * i)));
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(argument >> (8 * i)));
    return b;
}

class ModemSim : public ::testing::Test {
  protected:
    std::string send(const Bytes& b) {
        h.receive(b.data(), b.size(), now);
        const Bytes out = h.take_output();
        return std::string(out.begin(), out.end());
    }
    std::string send(std::string_view s) { return send(Bytes(s.begin(), s.end())); }
    void probe() {
        EXPECT_NE(send("AT+CEXT=1\r").find("OK"), std::string::npos);
        EXPECT_NE(send("AT+GGMM\r").find("OK"), std::string::npos);
    }
    // The upgrader's query sequence: info twice, then (after a reopen) info and version.
    std::string queries() {
        send(packet(0xD200, 0x40, 0x00200000));
        send(packet(0xD200, 0x40, 0x00200000));
        send(packet(0xD200, 0x40, 0x00200000));
        return send(packet(0xD200, 0x40, 0x00200040));
    }

    ModemHandsetConfig config() {
        ModemHandsetConfig c;
        c.download_mode = true;
        c.erase_ms_per_sector = 1000;
        return c;
    }
    std::int64_t now = 0;
    ModemHandset h{config()};
};

TEST_F(ModemSim, NormalSoftwareAnswersTheModemPathAndSwitchesToDownloadMode) {
    ModemHandset normal{ModemHandsetConfig{}};
    auto ask = [&](std::string_view s) {
        normal.receive(reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), 0);
        const Bytes out = normal.take_output();
        return std::string(out.begin(), out.end());
    };
    const std::string sysver = ask("AT+SYSVer\r");
    ASSERT_GE(sysver.size(), 55u);
    EXPECT_EQ(sysver.substr(2, 13), "QZ_2.14.0_MQV");
    EXPECT_EQ(sysver.substr(16, 11), "Jan 10 2020");
    EXPECT_EQ(sysver.substr(28, 8), "10:00:00");
    EXPECT_EQ(sysver.substr(45, 10), "BOOT_V1.00");
    EXPECT_NE(ask("AT+MMI=\"AT\"\r").find("EK"), std::string::npos);
    EXPECT_NE(ask("AT+MMI=\"NV_VER_CHECK\"\r").find("N1.00_0001"), std::string::npos);
    ask("AT+MMI=\"USB_DOWNLOAD\"\r");
    EXPECT_TRUE(normal.port_present(299));
    EXPECT_FALSE(normal.port_present(300));
    EXPECT_TRUE(normal.port_present(5300));
    EXPECT_TRUE(normal.download_mode());
}

TEST_F(ModemSim, LineIsHeldAfterTheProbeThatFollowsTheBootAreaQueryNotTheModeCheck) {
    // The mode check (announced by AT+MMI="AT") arms nothing.
    send("AT+MMI=\"AT\"\r");
    EXPECT_NE(queries().find("DW_VER"), std::string::npos);
    probe();
    EXPECT_FALSE(h.line_held(now));

    // The boot-area check does: the line is held from the next probe on.
    EXPECT_EQ(queries().substr(0, 10), "BOOT_V1.00");
    EXPECT_FALSE(h.line_held(now));
    probe();
    EXPECT_TRUE(h.line_held(now));
    EXPECT_TRUE(h.line_held(now + 999));
    EXPECT_FALSE(h.line_held(now + 1000));

    // The first sector's time was taken before its packet; two more packets that came together
    // hold the line for both.
    now += 1000;
    send(packet(0xE100, 3, 0));
    EXPECT_FALSE(h.line_held(now));
    Bytes two = packet(0xE100, 4, 0);
    const Bytes five = packet(0xE100, 5, 0);
    two.insert(two.end(), five.begin(), five.end());
    send(two);
    EXPECT_TRUE(h.line_held(now + 1999));
    EXPECT_FALSE(h.line_held(now + 2000));
    EXPECT_EQ(h.stats().erased_sectors, 3);
    EXPECT_EQ(h.stats().hold_ms, 3000);
}

TEST_F(ModemSim, HeadAndBlocksGoIntoFlashAtTheLoadAddress) {
    Bytes head(64, 0x5A);
    send(packet(0xE100, 0, 0));
    send(head);
    Bytes block = packet(0xD100, 4, 0x00800800);
    for (std::uint8_t b : {1, 2, 3, 4}) block.push_back(b);
    send(block);
    EXPECT_EQ(h.head(), head);
    EXPECT_EQ(Bytes(h.flash().begin() + 0x800, h.flash().begin() + 0x804), (Bytes{1, 2, 3, 4}));
    EXPECT_EQ(h.stats().flash_end, 0x804u);
    EXPECT_NE(send("AT+MMI=\"USB_DIR_ERASE\"\r").find("EK"), std::string::npos);
    send("AT+SYSReset\r\n");
    EXPECT_FALSE(h.port_present(now + 300));
    EXPECT_TRUE(h.port_present(now + 5300));
    EXPECT_FALSE(h.download_mode());
}

}  // namespace
}  // namespace tarvex::sim
