// The termios device over a real pseudo-terminal.
#include "platform/serial_device.h"

#include <gtest/gtest.h>

#include <thread>

#include "tests/serial/pty.h"

using namespace platform;
using tarvex::test::open_without_capabilities;
using tarvex::test::Pty;

namespace {

class SerialDeviceTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        ASSERT_EQ(device->open(pty.slave()), 0);
    }
    // The settings an open applies, at a rate.
    int configure(int baud) {
        SerialLineSettings s;
        if (const int err = device->get_settings(s)) return err;
        s.baud = baud;
        s.data_bits = 8;
        s.parity = SerialParity::kNone;
        s.stop_bits = 2;
        s.rts_cts = true;
        s.xon_xoff_in = s.xon_xoff_out = false;
        return device->apply_settings(s);
    }

    Pty pty;
    std::unique_ptr<SerialDevice> device = make_serial_device();
};

TEST_F(SerialDeviceTest, RatesAreReallyApplied) {
    for (const auto& [baud, speed] : {std::pair{115200, B115200}, std::pair{460800, B460800}}) {
        SCOPED_TRACE(baud);
        ASSERT_EQ(configure(baud), 0);
        const termios t = pty.slave_settings();
        EXPECT_EQ(cfgetospeed(&t), speed);
        EXPECT_EQ(cfgetispeed(&t), speed);
        SerialLineSettings back;
        ASSERT_EQ(device->get_settings(back), 0);
        EXPECT_EQ(back.baud, baud);
    }
    // A rate without a Bnnn constant goes through termios2: taken, or refused, never reported
    // as set while the driver runs at another.
    const int err = configure(250000);
    if (err == 0) {
        SerialLineSettings back;
        ASSERT_EQ(device->get_settings(back), 0);
        EXPECT_NEAR(back.baud, 250000, 5000);
    } else {
        EXPECT_EQ(err, EINVAL);
    }
}

TEST_F(SerialDeviceTest, RawModeAndLineSettings) {
    ASSERT_EQ(configure(460800), 0);
    const termios t = pty.slave_settings();
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(t.c_oflag & OPOST);
    EXPECT_FALSE(t.c_iflag & (ICRNL | IXON | IXOFF));
    EXPECT_EQ(t.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_TRUE(t.c_cflag & CSTOPB);
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_TRUE(t.c_cflag & CLOCAL);
    // Bytes the line discipline would otherwise turn round arrive as they were sent.
    ASSERT_TRUE(pty.write_all({'\r', '\n', 0x03, 0x11, 0x96}));
    ASSERT_TRUE(device->wait_event().data);
    std::uint8_t buf[16];
    const SerialIoResult r = device->read(buf, sizeof buf);
    EXPECT_EQ(std::vector<std::uint8_t>(buf, buf + r.bytes),
              (std::vector<std::uint8_t>{'\r', '\n', 0x03, 0x11, 0x96}));
}

TEST_F(SerialDeviceTest, BadSettingsAreRefused) {
    SerialLineSettings s;
    ASSERT_EQ(device->get_settings(s), 0);
    s.data_bits = 9;
    EXPECT_EQ(device->apply_settings(s), EINVAL);
    s.data_bits = 8;
    s.stop_bits = 0;
    EXPECT_EQ(device->apply_settings(s), EINVAL);
}

TEST_F(SerialDeviceTest, ReadGivesWhatIsThereAndNeverBlocks) {
    ASSERT_EQ(configure(115200), 0);
    std::uint8_t buf[16];
    SerialIoResult r = device->read(buf, sizeof buf);
    EXPECT_EQ(r.bytes, 0);
    EXPECT_EQ(r.error, 0) << "an empty queue is not a hang-up";
    ASSERT_TRUE(pty.write_all({'O', 'K'}));
    ASSERT_TRUE(device->wait_event().data);
    r = device->read(buf, sizeof buf);
    EXPECT_EQ(std::string(buf, buf + r.bytes), "OK");
}

TEST_F(SerialDeviceTest, SecondOpenerIsRefused) {
    EXPECT_EQ(open_without_capabilities(pty.slave()), EBUSY);
    device->close();
    EXPECT_EQ(open_without_capabilities(pty.slave()), 0);
}

// A pseudo-terminal has no modem lines: DSR reads on while the peer is there, and off once it
// has gone, when every wait fails with EIO.
TEST_F(SerialDeviceTest, HangUpIsAFailedWaitWithCode5AndDsrOff) {
    ASSERT_EQ(configure(115200), 0);
    ASSERT_EQ(device->watch_events(), 0);
    SerialModemLines lines;
    ASSERT_EQ(device->modem_lines(lines), 0);
    EXPECT_TRUE(lines.dsr);

    pty.hang_up();
    SerialWaitResult w = device->wait_event();
    if (w.data) {  // the hang-up may first show as readable; the read finds it
        std::uint8_t buf[16];
        EXPECT_EQ(device->read(buf, sizeof buf).bytes, 0);
        w = device->wait_event();
    }
    EXPECT_EQ(w.error, EIO);
    EXPECT_TRUE(w.dsr_changed);
    ASSERT_EQ(device->modem_lines(lines), 0);
    EXPECT_FALSE(lines.dsr);
    w = device->wait_event();
    EXPECT_EQ(w.error, EIO);
    EXPECT_FALSE(w.dsr_changed) << "DSR went off once";
}

// The device may vanish between the open and the start of the event watch (the handset
// restarting just as the port opens): that is a hang-up like any other, not a watch that failed,
// so the owner still hears of it from the wait.
TEST_F(SerialDeviceTest, HangUpBeforeTheWatchStartsIsReportedByTheWait) {
    ASSERT_EQ(configure(115200), 0);
    pty.hang_up();
    ASSERT_EQ(device->watch_events(), 0);
    const SerialWaitResult w = device->wait_event();
    EXPECT_EQ(w.error, EIO);
    EXPECT_TRUE(w.dsr_changed);
    SerialModemLines lines;
    ASSERT_EQ(device->modem_lines(lines), 0);
    EXPECT_FALSE(lines.dsr);
}

// close() from another thread ends a wait for input and a write the peer never takes, and the
// device is really closed when it returns.
TEST_F(SerialDeviceTest, CloseWakesAWaitAndAStuckWrite) {
    ASSERT_EQ(configure(115200), 0);
    SerialWaitResult waited;
    SerialIoResult written;
    const std::vector<std::uint8_t> big(1 << 20, 'x');
    std::thread reader([&] { waited = device->wait_event(); });
    std::thread writer(
        [&] { written = device->write(big.data(), static_cast<int>(big.size()), nullptr); });
    while (pty.pending_output() <= 0) std::this_thread::yield();
    EXPECT_EQ(device->close(), 0);
    reader.join();
    writer.join();
    EXPECT_TRUE(waited.closed);
    EXPECT_EQ(written.error, ECANCELED);
    EXPECT_LT(written.bytes, static_cast<int>(big.size()));
    EXPECT_TRUE(pty.slave_closed());
    EXPECT_FALSE(device->is_open());
}

TEST_F(SerialDeviceTest, CancelEndsAStuckWrite) {
    ASSERT_EQ(configure(115200), 0);
    WakeEvent cancel;
    const std::vector<std::uint8_t> big(1 << 20, 'x');
    SerialIoResult written;
    std::thread writer(
        [&] { written = device->write(big.data(), static_cast<int>(big.size()), &cancel); });
    while (pty.pending_output() <= 0) std::this_thread::yield();
    cancel.set();
    writer.join();
    EXPECT_EQ(written.error, ECANCELED);
    EXPECT_GT(written.bytes, 0);
    EXPECT_TRUE(device->is_open());
}

// The write without a wait takes what the queue has room for and no more: with nobody reading,
// the queue fills and further calls take nothing, without an error; what was taken reaches the
// other end in order.
TEST_F(SerialDeviceTest, WriteNowTakesWhatFitsWithoutWaiting) {
    ASSERT_EQ(configure(460800), 0);
    std::vector<std::uint8_t> big(1 << 20);
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<std::uint8_t>(i * 7);
    int taken = 0;
    SerialIoResult r;
    // The pty may move a few kilobytes on between calls; it never takes a megabyte.
    do {
        r = device->write_now(big.data() + taken, static_cast<int>(big.size()) - taken);
        ASSERT_EQ(r.error, 0);
        taken += r.bytes;
    } while (r.bytes > 0);
    ASSERT_GT(taken, 0);
    ASSERT_LT(taken, static_cast<int>(big.size()));
    const auto got = pty.read(static_cast<std::size_t>(taken));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(taken));
    EXPECT_TRUE(std::equal(got.begin(), got.end(), big.begin()));
}

TEST(SerialDeviceOpen, NamesAndFailures) {
    Pty pty;
    ASSERT_TRUE(pty.ok());
    // A name without '/' is under /dev/, as COM5 is under \\.\ on Windows.
    auto device = make_serial_device();
    EXPECT_EQ(device->open(pty.slave().substr(5)), 0);
    EXPECT_TRUE(device->is_open());
    EXPECT_EQ(make_serial_device()->open("tarvex-no-such-port"), ENOENT);
    EXPECT_EQ(make_serial_device()->open("/dev/null"), ENOTTY);
}

}  // namespace
