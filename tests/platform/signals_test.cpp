// Signals turned into something a thread or a message loop picks up.
#include "platform/signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <future>

using namespace std::chrono_literals;

namespace {

bool readable(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN) != 0;
}

void (*handler_of(int signal))(int) {
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    return now.sa_handler;
}

// Puts back this thread's signal mask, so that SIGINT is not left blocked for the other tests.
struct InterruptTest : ::testing::Test {
    sigset_t mask;
    void SetUp() override { pthread_sigmask(SIG_SETMASK, nullptr, &mask); }
    void TearDown() override {
        while (platform::take_interrupt(0ms)) {
        }
        pthread_sigmask(SIG_SETMASK, &mask, nullptr);
    }
};

TEST_F(InterruptTest, ABlockedInterruptWaitsUntilTakenOnce) {
    platform::block_interrupt();
    EXPECT_FALSE(platform::take_interrupt(0ms));
    ASSERT_EQ(::raise(SIGINT), 0);  // would end the test program were it not blocked
    EXPECT_TRUE(platform::take_interrupt(0ms));
    EXPECT_FALSE(platform::take_interrupt(0ms));
}

TEST_F(InterruptTest, AThreadStartedAfterTheBlockTakesTheProcesssInterrupt) {
    platform::block_interrupt();
    auto taken = std::async(std::launch::async, [] { return platform::take_interrupt(60s); });
    ASSERT_EQ(::kill(::getpid(), SIGINT), 0);
    EXPECT_TRUE(taken.get());
}

TEST(EndSignalsTest, EachSignalWakesTheLoopAndTheOldHandlersComeBack) {
    const auto before = handler_of(SIGTERM);
    {
        platform::EndSignals signals;
        EXPECT_EQ(signals.wake_fd(), -1);
        ASSERT_TRUE(signals.start());
        platform::EndSignals second;
        EXPECT_FALSE(second.start()) << "one at a time: the handler writes to one socket";
        EXPECT_FALSE(readable(signals.wake_fd()));
        const struct {
            int number;
            platform::EndSignal kind;
        } arrivals[] = {{SIGTERM, platform::EndSignal::terminate},
                        {SIGINT, platform::EndSignal::interrupt},
                        {SIGHUP, platform::EndSignal::hang_up}};
        for (const auto& a : arrivals) {
            SCOPED_TRACE(a.number);
            ASSERT_EQ(::raise(a.number), 0);  // ends the test program unless caught
            EXPECT_TRUE(readable(signals.wake_fd()));
            EXPECT_EQ(signals.take(), a.kind);
            EXPECT_FALSE(readable(signals.wake_fd()));
        }
        // Two at once are taken one by one, in order.
        ASSERT_EQ(::raise(SIGHUP), 0);
        ASSERT_EQ(::raise(SIGTERM), 0);
        EXPECT_EQ(signals.take(), platform::EndSignal::hang_up);
        EXPECT_EQ(signals.take(), platform::EndSignal::terminate);
        EXPECT_EQ(signals.take(), platform::EndSignal::none);  // nothing there: returns at once
    }
    EXPECT_EQ(handler_of(SIGTERM), before);
    platform::EndSignals after;
    EXPECT_TRUE(after.start()) << "the first one's end frees the place";
}

}  // namespace
