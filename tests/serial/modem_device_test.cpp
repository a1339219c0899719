// The termios modem device against a handset that stops: a pty whose other end never reads (so a
// write blocks once the pty's buffer is full) and never answers (so a read waits). The port's own
// time-outs would hold either for hours; interrupt() from another thread ends the call at once.
#include "platform/modem_device.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/serial/pty.h"

namespace tarvex::test {
namespace {

using platform::ModemDevice;
using platform::SerialIoResult;

// Whether thread tid of this process sleeps in the kernel (state S): the device's descriptor is
// non-blocking, so a call of it sleeps only in its poll.
bool asleep(pid_t tid) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close_paren = text.rfind(')');
    return close_paren != std::string::npos && close_paren + 2 < text.size() &&
           text[close_paren + 2] == 'S';
}

// Time-outs that would hold a 64 KiB write for days and a read for an hour.
constexpr platform::ModemTimeouts kPatient{.read_interval_ms = 16,
                                           .read_total_per_byte_ms = 1000,
                                           .read_total_ms = 3600000,
                                           .write_total_per_byte_ms = 5000,
                                           .write_total_ms = 5000};

TEST(ModemDeviceInterrupt, EndsACallTheHandsetNeverCompletesAndEveryLaterOne) {
    struct Case {
        const char* name;
        std::function<SerialIoResult(ModemDevice&)> call;
    };
    const std::vector<std::uint8_t> block(65536, 0x5A);
    const Case cases[] = {
        {"a write the handset never takes",
         [&](ModemDevice& d) { return d.write(block.data(), static_cast<int>(block.size())); }},
        {"a read the handset never answers",
         [](ModemDevice& d) {
             std::uint8_t buffer[64];
             return d.read(buffer, sizeof buffer);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Pty pty;
        ASSERT_TRUE(pty.ok());
        auto device = platform::make_modem_device();
        ASSERT_EQ(device->open(pty.slave()), 0);
        platform::SerialLineSettings s;
        ASSERT_EQ(device->get_settings(s), 0);
        ASSERT_EQ(device->apply_settings(s, true, true), 0);
        // Without time-outs the write gives up at once, with the pty's buffer filled.
        ASSERT_EQ(device->set_timeouts({}), 0);
        ASSERT_EQ(device->write(block.data(), static_cast<int>(block.size())).error, ETIMEDOUT);
        ASSERT_EQ(device->set_timeouts(kPatient), 0);

        std::atomic<pid_t> tid{0};
        std::atomic<bool> returned{false};
        SerialIoResult result{-1, -1};
        std::thread caller([&] {
            tid = static_cast<pid_t>(syscall(SYS_gettid));
            result = c.call(*device);
            returned = true;
        });
        // Interrupted while it waits, not before it began; a call that never waits is a failure
        // here, not a test that spins for ever.
        while (!returned && (tid == 0 || !asleep(tid))) std::this_thread::yield();
        const bool waited = !returned;
        device->interrupt();
        caller.join();
        ASSERT_TRUE(waited) << "the call ended before the handset held it: " << result.error;
        // A write keeps the count the pty took before it filled again.
        EXPECT_EQ(result.error, ECANCELED);
        EXPECT_LT(result.bytes, static_cast<int>(block.size()));

        // Every later call ends at once; the close still goes through and lets the port go.
        std::uint8_t byte = 0;
        EXPECT_EQ(device->write(&byte, 1).error, ECANCELED);
        EXPECT_EQ(device->read(&byte, 1).error, ECANCELED);
        EXPECT_EQ(device->drain(), ECANCELED);
        EXPECT_EQ(device->close(), 0);
        EXPECT_FALSE(device->is_open());
        EXPECT_EQ(platform::make_modem_device()->open(pty.slave()), 0);
    }
}

}  // namespace
}  // namespace tarvex::test
