// CCom over a real pseudo-terminal; the test plays the handset on the master side.
#include <gtest/gtest.h>

#include "serial/ccom.h"
#include "tests/serial/owner_thread.h"
#include "tests/serial/pty.h"

using namespace tarvex;
using namespace tarvex::test;

namespace {

class CComPtyTest : public testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pty.ok());
        owner.call([&] {
            com = std::make_unique<CCom>(owner);
            com->SetOwner(owner.hwnd());
        });
        owner.drain(com.get());
    }
    void TearDown() override {
        owner.drain(nullptr);
        owner.call([&] { com.reset(); });
    }

    void open(const std::string& name, int baud = 460800) {
        owner.call([&] { EXPECT_TRUE(com->OpenPort(name, baud, 8, "NONE", 1)); });
    }
    // The outcome of the last OpenPort.
    platform::LPARAM open_result() {
        const size_t before = opens_seen_;
        EXPECT_TRUE(owner.wait_for([&] {
            size_t n = 0;
            for (const auto& x : owner.notices_locked()) n += x.code == WM_PORT_OPEN_CONTROL;
            return n > before;
        }));
        platform::LPARAM last = -1;
        size_t n = 0;
        for (const auto& x : owner.notices())
            if (x.code == WM_PORT_OPEN_CONTROL) {
                last = x.value;
                ++n;
            }
        opens_seen_ = n;
        return last;
    }
    bool received(size_t bytes) {
        return owner.wait_for([&] { return owner.bytes_received_locked() >= bytes; });
    }

    Pty pty;
    OwnerThread owner;
    std::unique_ptr<CCom> com;
    size_t opens_seen_ = 0;
};

using Bytes = std::vector<std::uint8_t>;
Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

Bytes pattern(size_t n, std::uint8_t base) {
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(base + i % 26);
    return b;
}

// Opened by a name relative to /dev/, set up as asked, and the handset's reply comes out line
// by line; a baud change on the open port is really made.
TEST_F(CComPtyTest, OpensAppliesTheSettingsAndReceivesLines) {
    open(pty.slave().substr(5));  // "pts/N"
    ASSERT_EQ(open_result(), 0);
    termios t = pty.slave_settings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B460800));
    EXPECT_TRUE(t.c_cflag & CRTSCTS);
    EXPECT_FALSE(t.c_cflag & (PARENB | CSTOPB));
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO));

    ASSERT_TRUE(pty.write_all(bytes("\r\nOK\r\n")));
    ASSERT_TRUE(received(8));
    EXPECT_EQ(owner.items(),
              (std::vector<Bytes>{bytes("\r\n"), bytes("\n"), bytes("OK\r\n"), bytes("\n")}));

    owner.call([&] { EXPECT_TRUE(com->PortModifyBaudrate(115200)); });
    t = pty.slave_settings();
    EXPECT_EQ(cfgetospeed(&t), static_cast<speed_t>(B115200));
    EXPECT_TRUE(t.c_cflag & CRTSCTS) << "nothing else changes";
}

TEST_F(CComPtyTest, SecondOpenerIsRefusedUntilTheClose) {
    open(pty.slave());
    ASSERT_EQ(open_result(), 0);
    EXPECT_EQ(open_without_capabilities(pty.slave()), EBUSY);
    owner.call([&] { EXPECT_TRUE(com->ClosePort()); });
    EXPECT_EQ(open_without_capabilities(pty.slave()), 0);
}

// Two writes queued back to back, each larger than the pty's buffer, so the second is queued
// while the first is still going out: they arrive whole and in order.
TEST_F(CComPtyTest, QueuedWritesArriveInOrder) {
    open(pty.slave());
    ASSERT_EQ(open_result(), 0);
    const Bytes first = pattern(40000, 'a');
    const Bytes second = pattern(40000, 'A');
    owner.call([&] {
        com->WritePort(first.data(), static_cast<int>(first.size()));
        com->WritePort(second.data(), static_cast<int>(second.size()));
    });
    Bytes expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(pty.read(expected.size()), expected);
    owner.call([&] { com->CancelWrite(); });  // waits for the writer, which has finished
    owner.call([&] { EXPECT_EQ(com->BytesWritten(), 40000); });
}

// The peer takes nothing, the write is stuck in the driver: the close still finishes (the port is
// really closed when it returns, not given up) and the port opens again.
TEST_F(CComPtyTest, CloseWhileAWriteIsStuck) {
    open(pty.slave());
    ASSERT_EQ(open_result(), 0);
    const Bytes big = pattern(1 << 20, 'a');
    owner.call([&] { com->WritePort(big.data(), static_cast<int>(big.size())); });
    while (pty.pending_output() <= 0) std::this_thread::yield();
    owner.call([&] {
        EXPECT_TRUE(com->ClosePort());
        EXPECT_FALSE(com->IsOpen());
    });
    EXPECT_TRUE(pty.slave_closed());
    for (const auto& line : owner.logs()) EXPECT_EQ(line.find("did not finish"), std::string::npos);

    open(pty.slave());
    EXPECT_EQ(open_result(), 0);
}

// The handset vanishes (here: the master closes): the wait fails with code 5 and DSR goes off;
// the failed wait repeats, paced, until the owner closes the port.
TEST_F(CComPtyTest, PeerClosingGivesTheFailedWaitWithCode5) {
    open(pty.slave());
    ASSERT_EQ(open_result(), 0);
    pty.hang_up();
    ASSERT_TRUE(owner.wait_for([&] {
        int errors = 0;
        for (const auto& n : owner.notices_locked()) errors += n == Notice{WM_COMM_ERROR, 5};
        return errors >= 2;
    }));
    EXPECT_TRUE(owner.has({WM_COMM_DSR, 0}));
    owner.call([&] { EXPECT_TRUE(com->ClosePort()); });
}

TEST_F(CComPtyTest, MissingDeviceReportsTheErrorAndTheLogLine) {
    open("tarvex-no-such-port");
    EXPECT_EQ(open_result(), ENOENT);
    ASSERT_TRUE(owner.wait_for([&] { return !owner.logs_locked().empty(); }));
    EXPECT_EQ(owner.logs(),
              (std::vector<std::string>{"tarvex-no-such-port Port open fail - CreateFile fail "
                                        "GetLastError[2]\n"}));
    owner.call([&] { EXPECT_FALSE(com->IsOpen()); });
}

// A whole 64 KiB segment response arrives in many driver reads and comes out as one frame.
TEST_F(CComPtyTest, LargeFrameComesOutWhole) {
    open(pty.slave());
    ASSERT_EQ(open_result(), 0);
    owner.call([&] { com->SetRxMode(1); });
    constexpr int kPayload = 65536;
    Bytes frame = pattern(kPayload + kFrameOverhead, 'a');
    frame[0] = 0x96;
    frame[1] = 0x82;
    frame[6] = kPayload & 0xFF;
    frame[7] = (kPayload >> 8) & 0xFF;
    frame[8] = (kPayload >> 16) & 0xFF;
    frame[9] = 0;
    Bytes wire{0x96};
    wire.insert(wire.end(), frame.begin(), frame.end());
    ASSERT_TRUE(pty.write_all(wire));
    ASSERT_TRUE(received(frame.size()));
    EXPECT_EQ(owner.items(), std::vector<Bytes>{frame});
}

}  // namespace
