// CCom's bounded waits over a scripted device: the baud change's retry pause and the close that
// is given up after 2 seconds. The owner's loop runs on a virtual clock, which a helper thread
// moves once the port is waiting, so no real time passes.
#include <gtest/gtest.h>

#include <thread>

#include "serial/ccom.h"
#include "tests/serial/fake_serial_device.h"
#include "tests/serial/owner_thread.h"

using namespace tarvex;
using namespace tarvex::test;

namespace {

// Moves the clock on by ms once the owner is in a bounded wait (within 10 s of real time).
class AdvanceInWait {
  public:
    AdvanceInWait(platform::VirtualClock& clock, std::int64_t ms)
        : thread_([&clock, ms] {
              if (clock.wait_for_waiter()) clock.advance(ms);
          }) {}
    ~AdvanceInWait() { thread_.join(); }

  private:
    std::thread thread_;
};

class CComBoundsTest : public testing::Test {
  protected:
    CComBoundsTest() {
        owner.call([&] {
            com = std::make_unique<CCom>(
                owner, [d = device] { return std::make_unique<FakeSerialDevice>(d); });
            com->SetOwner(owner.hwnd());
        });
    }
    ~CComBoundsTest() override {
        owner.call([&] { com.reset(); });
    }
    void open() {
        owner.call([&] { EXPECT_TRUE(com->OpenPort("COM7", 460800, 8, "NONE", 1)); });
        ASSERT_TRUE(owner.wait_for([&] { return !owner.notices_locked().empty(); }));
        ASSERT_EQ(owner.notices()[0], (Notice{WM_PORT_OPEN_CONTROL, 0}));
    }

    std::shared_ptr<FakeDeviceState> device = std::make_shared<FakeDeviceState>();
    platform::VirtualClock clock{1'000'000};
    OwnerThread owner{clock};
    std::unique_ptr<CCom> com;
};

TEST_F(CComBoundsTest, BaudChangeIsRetriedOnce) {
    open();
    {
        std::lock_guard lock(device->mutex);
        device->apply_errors = {EIO};
    }
    const std::int64_t before = clock.now_ms();
    {
        AdvanceInWait pause(clock, kBaudRetryPauseMs);
        owner.call([&] { EXPECT_TRUE(com->PortModifyBaudrate(115200)); });
    }
    EXPECT_EQ(clock.now_ms() - before, kBaudRetryPauseMs);
    std::lock_guard lock(device->mutex);
    ASSERT_EQ(device->applied.size(), 2u);
    EXPECT_EQ(device->applied[1].baud, 115200);
    EXPECT_FALSE(device->close_called);
}

TEST_F(CComBoundsTest, BaudChangeFailingTwiceClosesThePort) {
    open();
    {
        std::lock_guard lock(device->mutex);
        device->apply_errors = {EIO, EIO};
    }
    {
        AdvanceInWait pause(clock, kBaudRetryPauseMs);
        owner.call([&] {
            EXPECT_FALSE(com->PortModifyBaudrate(115200));
            EXPECT_FALSE(com->IsOpen());
        });
    }
    EXPECT_TRUE(device->close_returned);
    EXPECT_EQ(owner.logs(),
              (std::vector<std::string>{"[115200] PortModifyBaudrate fail - SetCommState fail "
                                        "GetLastError[5] "}));
}

// The closer's failure reaches the log while the owner waits for it.
TEST_F(CComBoundsTest, FailedCloseIsLogged) {
    device->close_error = EIO;
    open();
    owner.call([&] { EXPECT_TRUE(com->ClosePort()); });
    EXPECT_EQ(owner.logs(), (std::vector<std::string>{"[CCom] 오버랩 I/O 이벤트 닫기 실패"}));
}

// A driver that hangs in close: ClosePort gives it up at the bound and leaves a clean, closed
// object; the object can go while the closer still hangs, and the closer, once released,
// touches nothing of it nor of the log it was handed, even when the close then fails (the
// sanitizers would see it).
TEST_F(CComBoundsTest, CloseThatHangsIsGivenUpAtTheBound) {
    device->hold_close = true;
    device->close_error = EIO;
    open();
    std::int64_t waited = 0;
    {
        AdvanceInWait bound(clock, kCloseWaitMs);
        owner.call([&] {
            com->SetRxMode(1);
            const std::int64_t start = clock.now_ms();
            EXPECT_TRUE(com->ClosePort());
            waited = clock.now_ms() - start;
            EXPECT_FALSE(com->IsOpen());
            EXPECT_EQ(com->GetRxMode(), 0);
        });
    }
    EXPECT_EQ(waited, kCloseWaitMs);
    EXPECT_EQ(owner.logs(), (std::vector<std::string>{
                                "COM7 close did not finish within 2000 ms; the port is left to its "
                                "closer\n"}));
    // The bound may run out before the closer thread has reached the device.
    EXPECT_TRUE(device->wait_for([&] { return device->close_called; }));
    EXPECT_FALSE(device->close_returned);

    owner.call([&] { com.reset(); });
    device->release_close.set();
    EXPECT_TRUE(device->wait_for([&] { return device->close_returned; }));
    owner.sync();
    EXPECT_EQ(owner.logs().size(), 1u);
}

}  // namespace
