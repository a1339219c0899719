// CCom over a scripted device, with its owner on a thread of its own as the worker is.
#include "serial/ccom.h"

#include <gtest/gtest.h>

#include "tests/serial/fake_serial_device.h"
#include "tests/serial/owner_thread.h"
#include "tests/test_system.h"

using namespace tarvex;
using namespace tarvex::test;
using platform::SerialParity;

namespace {

constexpr std::uint8_t kAt[] = "AT\r";
constexpr std::uint8_t kAti[] = "ATI\r";
constexpr std::uint8_t kAtz[] = "ATZ\r";

class CComTest : public testing::Test {
  protected:
    CComTest() {
        device->reported = {.baud = 9600,
                            .data_bits = 7,
                            .parity = SerialParity::kMark,
                            .parity_check = true,
                            .stop_bits = 2,
                            .rts_cts = false,
                            .xon_xoff_out = true,
                            .xon_xoff_in = true,
                            .xon_char = 1,
                            .xoff_char = 2};
        owner.call([&] {
            com = std::make_unique<CCom>(
                owner, [d = device] { return std::make_unique<FakeSerialDevice>(d); });
            com->SetOwner(owner.hwnd());
        });
        owner.drain(com.get());
    }
    ~CComTest() override {
        owner.drain(nullptr);
        owner.call([&] { com.reset(); });
    }

    void open(const std::string& parity = "NONE", int stop_bits = 1, int byte_size = 8) {
        owner.call(
            [&] { EXPECT_TRUE(com->OpenPort("COM7", 460800, byte_size, parity, stop_bits)); });
    }
    bool opened() {
        return owner.wait_for([&] {
            for (const auto& n : owner.notices_locked())
                if (n.code == WM_PORT_OPEN_CONTROL) return true;
            return false;
        });
    }
    void write(const std::uint8_t* text, int length) {
        owner.call([&] { com->WritePort(text, length); });
    }

    std::shared_ptr<FakeDeviceState> device = std::make_shared<FakeDeviceState>();
    OwnerThread owner;
    std::unique_ptr<CCom> com;
};

struct SettingsCase {
    const char* name;
    const char* parity;
    int stop_bits;
    SerialParity want_parity;
    bool want_check;
    int want_stop_bits;
};

class CComSettingsTest : public CComTest, public testing::WithParamInterface<SettingsCase> {};

// The rate, data bits, parity and stop bits asked; RTS/CTS on, XON/XOFF off; a parity text or
// stop-bit count it does not know leaves the driver's (MARK, 2 stop bits here).
TEST_P(CComSettingsTest, OpenAppliesTheLineSettings) {
    const SettingsCase& c = GetParam();
    open(c.parity, c.stop_bits);
    ASSERT_TRUE(opened());
    EXPECT_EQ(owner.notices(), (std::vector<Notice>{{WM_PORT_OPEN_CONTROL, 0}}));
    std::lock_guard lock(device->mutex);
    EXPECT_EQ(device->opened, "COM7");
    EXPECT_EQ(device->purges, 1);
    EXPECT_TRUE(device->dtr);
    ASSERT_EQ(device->applied.size(), 1u);
    const auto& s = device->applied[0];
    EXPECT_EQ(s.baud, 460800);
    EXPECT_EQ(s.data_bits, 8);
    EXPECT_EQ(s.parity, c.want_parity);
    EXPECT_EQ(s.parity_check, c.want_check);
    EXPECT_EQ(s.stop_bits, c.want_stop_bits);
    EXPECT_TRUE(s.rts_cts);
    EXPECT_FALSE(s.xon_xoff_out);
    EXPECT_FALSE(s.xon_xoff_in);
    EXPECT_EQ(s.xon_char, 0x11);
    EXPECT_EQ(s.xoff_char, 0x13);
}

INSTANTIATE_TEST_SUITE_P(
    Settings, CComSettingsTest,
    testing::Values(SettingsCase{"None1", "NONE", 1, SerialParity::kNone, false, 1},
                    SettingsCase{"Even2", "EVEN", 2, SerialParity::kEven, true, 2},
                    SettingsCase{"Odd1", "ODD", 1, SerialParity::kOdd, true, 1},
                    SettingsCase{"MarkAndZeroStopBitsKept", "MARK", 0, SerialParity::kMark, true,
                                 2},
                    SettingsCase{"TextComparedExactly", "none", 3, SerialParity::kMark, true, 2}),
    [](const auto& info) { return std::string(info.param.name); });

struct OpenFailureCase {
    const char* name;
    int io_events_error, open_error, apply_error, watch_error;
    std::vector<Notice> notices;
    std::vector<std::string> logs;
    bool left_open;  // the device stays open until ClosePort
};

// The open's own line with the system's code, then the cure.
std::vector<std::string> refused_open_logs() {
    return {"COM7 Port open fail - CreateFile fail GetLastError[" +
                std::to_string(kRefusedOpen.error) + "]\n",
            "COM7" + std::string(kRefusedOpen.hint)};
}

class CComOpenFailureTest : public CComTest, public testing::WithParamInterface<OpenFailureCase> {};

TEST_P(CComOpenFailureTest, ReportsTheErrorAndItsLogLine) {
    const OpenFailureCase& c = GetParam();
    device->io_events_error = c.io_events_error;
    device->open_error = c.open_error;
    if (c.apply_error) device->apply_errors = {c.apply_error};
    device->watch_error = c.watch_error;
    open();
    ASSERT_TRUE(owner.wait_for([&] { return owner.logs_locked().size() >= c.logs.size(); }));
    ASSERT_TRUE(opened());
    EXPECT_EQ(owner.notices(), c.notices);
    EXPECT_EQ(owner.logs(), c.logs);
    bool is_open = false;
    owner.call([&] { is_open = com->IsOpen(); });
    EXPECT_EQ(is_open, c.left_open);
    owner.call([&] { EXPECT_TRUE(com->ClosePort()); });
    EXPECT_EQ(device->close_called, true);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CComOpenFailureTest,
    testing::Values(OpenFailureCase{"Missing",
                                    0,
                                    ENOENT,
                                    0,
                                    0,
                                    {{WM_PORT_OPEN_CONTROL, ENOENT}},
                                    {"COM7 Port open fail - CreateFile fail GetLastError[2]\n"},
                                    false},
                    OpenFailureCase{"RefusedNamesItsCure",
                                    0,
                                    kRefusedOpen.error,
                                    0,
                                    0,
                                    {{WM_PORT_OPEN_CONTROL, kRefusedOpen.error}},
                                    refused_open_logs(),
                                    false},
                    OpenFailureCase{
                        "SettingsRefused",
                        0,
                        0,
                        EINVAL,
                        0,
                        {{WM_PORT_OPEN_CONTROL, EINVAL}},
                        {"COM7 Serial setup Fail - SetCommState fail GetLastError[22] "},
                        true},
                    // Reported open, and then silent.
                    OpenFailureCase{"EventWatchRefused",
                                    0,
                                    0,
                                    0,
                                    EIO,
                                    {{WM_PORT_OPEN_CONTROL, 0}},
                                    {"[CCom] Failed to SetCommMask for thread GetLastError[5]"},
                                    true},
                    // Carries on regardless.
                    OpenFailureCase{"NoWakeChannel",
                                    EMFILE,
                                    0,
                                    0,
                                    0,
                                    {{WM_PORT_OPEN_CONTROL, 0}},
                                    {"[CCom] 오버랩 I/O 이벤트 생성 실패"},
                                    true}),
    [](const auto& info) { return std::string(info.param.name); });

// Bytes are in the ring and notified at once, but while the owner has not taken a notification
// no second one is posted; the owner's read takes it, and later bytes bring a new one.
TEST_F(CComTest, OneNotificationWaitsAtATime) {
    open();
    ASSERT_TRUE(opened());
    {
        auto release = owner.hold();
        for (int i = 0; i < 20; ++i) {
            device->push("L" + std::to_string(i) + "\n");
            ASSERT_TRUE(device->wait_for([&] { return device->incoming.empty(); }));
        }
        release.set_value();
    }
    ASSERT_TRUE(owner.wait_for([&] { return owner.items_locked().size() == 20; }));
    owner.sync();
    // One per burst (one more when the last chunk landed after the owner began to read, and the
    // 100 ms fallback on a very slow machine), never one per chunk.
    const int after_burst = owner.count(WM_COMM_RXCHAR);
    EXPECT_LE(after_burst, 4);
    EXPECT_EQ(owner.items()[19], (OwnerThread::Bytes{'L', '1', '9', '\n'}));

    // The owner's reads took the notification: new bytes bring a new one.
    device->push("OK\n");
    ASSERT_TRUE(owner.wait_for([&] { return owner.items_locked().size() == 21; }));
    EXPECT_GT(owner.count(WM_COMM_RXCHAR), after_burst);
}

// A vanished device: the wait fails with code 5 and DSR goes off, so the owner can tell a
// restarting handset (code 5) from a pulled cable (DSR off) by its own state.
TEST_F(CComTest, HangUpGivesTheFailedWaitAndDsrOff) {
    open();
    ASSERT_TRUE(opened());
    device->hang_up();
    ASSERT_TRUE(owner.wait_for([&] { return owner.notices_locked().size() >= 3; }));
    const auto n = owner.notices();
    EXPECT_EQ(n[1], (Notice{WM_COMM_ERROR, 5}));
    EXPECT_EQ(n[2], (Notice{WM_COMM_DSR, 0}));
}

TEST_F(CComTest, WritesGoOutInOrderOneAtATime) {
    device->hold_writes = true;
    open();
    ASSERT_TRUE(opened());
    write(kAt, 3);
    write(kAti, 4);
    write(kAtz, 4);
    ASSERT_TRUE(device->wait_for([&] { return device->writes_started.size() == 1; }));
    device->release_writes.set();
    ASSERT_TRUE(device->wait_for([&] { return device->writes_done.size() == 3; }));
    EXPECT_EQ(device->writes_done, (std::vector<std::string>{"AT\r", "ATI\r", "ATZ\r"}));
    EXPECT_EQ(device->most_in_flight, 1);
    owner.call([&] { EXPECT_EQ(com->BytesWritten(), 4); });
}

// The writer thread outlives an idle spell and takes the next write: starting a thread per
// write cost milliseconds of every request under wine.
TEST_F(CComTest, OneWriterThreadTakesWriteAfterWrite) {
    open();
    ASSERT_TRUE(opened());
    write(kAt, 3);
    ASSERT_TRUE(device->wait_for([&] { return device->writes_done.size() == 1; }));
    owner.call([&] { com->CancelWrite(); });  // the writer is idle again
    write(kAti, 4);
    ASSERT_TRUE(device->wait_for([&] { return device->writes_done.size() == 2; }));
    std::lock_guard lock(device->mutex);
    EXPECT_EQ(device->wire, "AT\rATI\r");
    ASSERT_EQ(device->write_threads.size(), 2u);
    EXPECT_EQ(device->write_threads[0], device->write_threads[1]);
}

// A write with nothing ahead of it is handed to the driver before WritePort returns, as far as
// the driver's queue takes it; the writer thread sends the rest, and a write made meanwhile
// waits behind it.
TEST_F(CComTest, WriteGoesToTheDriverAtOnceAndTheWriterSendsTheRest) {
    device->take_now = 2;
    device->hold_writes = true;
    open();
    ASSERT_TRUE(opened());
    owner.call([&] {
        com->WritePort(kAti, 4);
        std::lock_guard lock(device->mutex);
        EXPECT_EQ(device->wire, "AT");
    });
    ASSERT_TRUE(device->wait_for([&] { return device->writes_started.size() == 1; }));
    EXPECT_EQ(device->writes_started[0], "I\r");
    write(kAtz, 4);
    device->release_writes.set();
    ASSERT_TRUE(device->wait_for([&] { return device->writes_done.size() == 2; }));
    EXPECT_EQ(device->wire, "ATI\rATZ\r");
    EXPECT_EQ(device->most_in_flight, 1);
    // The writer lets go of the queue only after its last write is done; a write made before
    // that would rightly queue behind it. A cancel with nothing outstanding just waits it out.
    owner.call([&] { com->CancelWrite(); });

    // Room for all of it: no writer at all.
    {
        std::lock_guard lock(device->mutex);
        device->take_now = 100;
    }
    owner.call([&] {
        com->WritePort(kAt, 3);
        EXPECT_EQ(com->BytesWritten(), 3);
    });
    EXPECT_EQ(device->wire, "ATI\rATZ\rAT\r");
    EXPECT_EQ(device->writes_started.size(), 2u);
}

// A cancel ends the stuck write and abandons the ones queued behind it.
TEST_F(CComTest, CancelWriteAbandonsWhatIsOutstanding) {
    owner.call([&] { com->CancelWrite(); });  // nothing outstanding: returns at once
    device->hold_writes = true;
    open();
    ASSERT_TRUE(opened());
    write(kAt, 3);
    write(kAti, 4);
    ASSERT_TRUE(device->wait_for([&] { return device->writes_started.size() == 1; }));
    owner.call([&] { com->CancelWrite(); });
    EXPECT_EQ(device->writes_started, (std::vector<std::string>{"AT\r"}));
    EXPECT_TRUE(device->writes_done.empty());

    // The next write goes out again.
    device->release_writes.set();
    write(kAtz, 4);
    ASSERT_TRUE(device->wait_for([&] { return device->writes_done.size() == 1; }));
    EXPECT_EQ(device->writes_done[0], "ATZ\r");
}

TEST_F(CComTest, BaudChangeKeepsTheOtherSettings) {
    open("EVEN", 2);
    ASSERT_TRUE(opened());
    owner.call([&] {
        EXPECT_TRUE(com->PortModifyBaudrate(115200));
        EXPECT_EQ(com->BaudRate(), 115200);
    });
    std::lock_guard lock(device->mutex);
    ASSERT_EQ(device->applied.size(), 2u);
    auto expected = device->applied[0];
    expected.baud = 115200;
    const auto& got = device->applied[1];
    EXPECT_EQ(got.baud, 115200);
    EXPECT_EQ(got.parity, expected.parity);
    EXPECT_EQ(got.stop_bits, expected.stop_bits);
    EXPECT_EQ(got.rts_cts, expected.rts_cts);
}

// Dropping an open port without closing it would hold the device until the program ends.
TEST_F(CComTest, ResetPortClosesAnOpenPortAndClearsTheRing) {
    open();
    ASSERT_TRUE(opened());
    owner.call([&] { com->SetRxMode(1); });
    owner.drain(nullptr);
    device->push("unread\n");
    ASSERT_TRUE(owner.wait_for([&] { return owner.count_locked(WM_COMM_RXCHAR) == 1; }));
    owner.call([&] {
        com->ResetPort();
        EXPECT_FALSE(com->IsOpen());
        EXPECT_EQ(com->GetRxMode(), 0);
        std::vector<std::uint8_t> dst(kRxBufferSize);
        EXPECT_EQ(com->ReadLine(dst.data()), 0);
    });
    EXPECT_TRUE(device->close_returned);
}

// Destruction with a write stuck and the reader waiting ends every thread (a thread left
// joinable would abort the program; the sanitizers check the rest).
TEST_F(CComTest, DestructionStopsEveryThread) {
    device->hold_writes = true;
    open();
    ASSERT_TRUE(opened());
    write(kAt, 3);
    ASSERT_TRUE(device->wait_for([&] { return device->writes_started.size() == 1; }));
    owner.drain(nullptr);
    owner.call([&] { com.reset(); });
    EXPECT_TRUE(device->close_returned);
    EXPECT_TRUE(device->writes_done.empty());
}

}  // namespace
