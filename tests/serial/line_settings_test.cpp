// The serial device and the modem device open a port and set its line the same way: each over a
// real pseudo-terminal of its own, the driver's settings compared afterwards.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/modem_device.h"
#include "platform/serial_device.h"
#include "tests/serial/pty.h"

using namespace platform;
using tarvex::test::Pty;

namespace {

// Matches only the fields listed here, so a field added to SerialLineSettings goes unchecked until
// it is added too. The operator lives in this unnamed namespace, not in platform, where
// argument-dependent lookup from inside EXPECT_EQ would search; hence the tests write
// EXPECT_TRUE(x == y).
bool operator==(const SerialLineSettings& a, const SerialLineSettings& b) {
    return a.baud == b.baud && a.data_bits == b.data_bits && a.parity == b.parity &&
           a.parity_check == b.parity_check && a.stop_bits == b.stop_bits &&
           a.rts_cts == b.rts_cts && a.xon_xoff_out == b.xon_xoff_out &&
           a.xon_xoff_in == b.xon_xoff_in && a.xon_char == b.xon_char && a.xoff_char == b.xoff_char;
}

TEST(LineSettings, BothDevicesLeaveTheSameLineAndReadItBackAlike) {
    struct Case {
        int baud, data_bits;
        SerialParity parity;
        int stop_bits;
        bool rts_cts, xon_xoff;
    };
    const Case cases[] = {
        {115200, 8, SerialParity::kNone, 1, false, false},
        {460800, 7, SerialParity::kEven, 2, true, false},
        {9600, 8, SerialParity::kOdd, 1, false, true},
        {921600, 5, SerialParity::kMark, 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.baud);
        // A fresh pair for each case, so no setting left by the case before can hide one that a
        // device fails to write.
        Pty serial_pty, modem_pty;
        ASSERT_TRUE(serial_pty.ok() && modem_pty.ok());
        auto serial = make_serial_device();
        auto modem = make_modem_device();
        ASSERT_EQ(serial->open(serial_pty.slave()), 0);
        ASSERT_EQ(modem->open(modem_pty.slave()), 0);

        // Starting from what the serial device reports gives the fields no case sets, such as
        // parity_check and xon_char, the same values for both devices.
        SerialLineSettings s;
        ASSERT_EQ(serial->get_settings(s), 0);
        s.baud = c.baud;
        s.data_bits = c.data_bits;
        s.parity = c.parity;
        s.stop_bits = c.stop_bits;
        s.rts_cts = c.rts_cts;
        s.xon_xoff_in = s.xon_xoff_out = c.xon_xoff;
        ASSERT_EQ(serial->apply_settings(s), 0);
        ASSERT_EQ(modem->apply_settings(s, true, true), 0);

        // The raw termios shows differences that the SerialLineSettings read back further down has
        // no field for.
        const termios a = serial_pty.slave_settings();
        const termios b = modem_pty.slave_settings();
        EXPECT_EQ(a.c_iflag, b.c_iflag);
        EXPECT_EQ(a.c_oflag, b.c_oflag);
        EXPECT_EQ(a.c_cflag, b.c_cflag);
        EXPECT_EQ(a.c_lflag, b.c_lflag);
        EXPECT_EQ(std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc), 0);
        // Checking b is enough: the c_lflag comparison above already ties a to it.
        EXPECT_FALSE(b.c_lflag & (ICANON | ECHO | ISIG)) << "raw, as a binary line must be";

        SerialLineSettings from_serial, from_modem;
        ASSERT_EQ(serial->get_settings(from_serial), 0);
        ASSERT_EQ(modem->get_settings(from_modem), 0);
        // With the two equal, the checks below on from_modem hold for from_serial as well.
        EXPECT_TRUE(from_serial == from_modem);
        // A pty keeps its own character size and parity; the rest is as asked.
        EXPECT_EQ(from_modem.baud, c.baud);
        EXPECT_EQ(from_modem.stop_bits, c.stop_bits);
        EXPECT_EQ(from_modem.rts_cts, c.rts_cts);
        EXPECT_EQ(from_modem.xon_xoff_in, c.xon_xoff);
        EXPECT_EQ(from_modem.xon_xoff_out, c.xon_xoff);
    }
}

TEST(LineSettings, BothDevicesRefuseTheSameBadSettingsAndNames) {
    Pty serial_pty, modem_pty;
    ASSERT_TRUE(serial_pty.ok() && modem_pty.ok());
    auto serial = make_serial_device();
    auto modem = make_modem_device();
    // A name without '/' is under /dev/.
    ASSERT_EQ(serial->open(serial_pty.slave().substr(5)), 0);
    // Five is the length of "/dev/", so a slave at /dev/pts/3 is opened as "pts/3".
    ASSERT_EQ(modem->open(modem_pty.slave().substr(5)), 0);
    SerialLineSettings s;
    ASSERT_EQ(modem->get_settings(s), 0);
    // Pairs of data bits and stop bits: 9 and 4 data bits fall either side of the accepted range,
    // and 8 with 0 fails on the stop bits alone.
    for (auto bad : {std::pair{9, 1}, std::pair{8, 0}, std::pair{4, 2}}) {
        SerialLineSettings b = s;
        b.data_bits = bad.first;
        b.stop_bits = bad.second;
        EXPECT_EQ(serial->apply_settings(b), EINVAL);
        EXPECT_EQ(modem->apply_settings(b, true, true), EINVAL);
    }
    for (const char* name : {"tarvex-no-such-port", "/dev/null"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(make_serial_device()->open(name), make_modem_device()->open(name));
    }
    // The loop above would also pass if both opens returned 0; this pins the shared result for a
    // device that is not a terminal.
    EXPECT_EQ(make_modem_device()->open("/dev/null"), ENOTTY);
}

}  // namespace
