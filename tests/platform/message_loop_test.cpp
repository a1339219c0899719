#include "platform/message_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

using namespace platform;

namespace {

constexpr UINT kMsg = WM_USER + 1;
constexpr UINT kPing = WM_USER + 2;
constexpr UINT kPong = WM_USER + 3;

// A thread with its own loop, running until stopped; make_window builds a window on it.
class LoopThread {
  public:
    explicit LoopThread(std::function<LRESULT(UINT, WPARAM, LPARAM)> handler) {
        std::atomic<bool> ready = false;
        thread_ = std::thread([&, handler] {
            MessageLoop loop(RealClock::instance());
            FunctionWindow window(loop, handler);
            loop_ = &loop;
            hwnd_ = window.hwnd();
            ready = true;
            loop.run();
        });
        while (!ready) std::this_thread::yield();
    }
    ~LoopThread() {
        loop_->post_quit(0);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }

  private:
    std::thread thread_;
    MessageLoop* loop_ = nullptr;
    HWND hwnd_ = 0;
};

TEST(MessageLoop, PostsArriveInOrderAfterSentOnes) {
    VirtualClock clock;
    MessageLoop loop(clock);
    std::vector<WPARAM> seen;
    FunctionWindow w(loop, [&](UINT msg, WPARAM wp, LPARAM) {
        if (msg == kMsg) seen.push_back(wp);
        return 0;
    });
    for (WPARAM i = 0; i < 5; ++i) EXPECT_TRUE(w.post(kMsg, i));
    EXPECT_EQ(loop.run_until_idle(), 5);
    EXPECT_EQ(seen, (std::vector<WPARAM>{0, 1, 2, 3, 4}));
}

TEST(MessageLoop, PostAndSendToAGoneWindowFail) {
    VirtualClock clock;
    MessageLoop loop(clock);
    HWND gone;
    {
        FunctionWindow w(loop, [](UINT, WPARAM, LPARAM) { return 7; });
        gone = w.hwnd();
        EXPECT_EQ(w.send(kMsg), 7);
        EXPECT_TRUE(w.post(kMsg));
    }
    EXPECT_FALSE(is_window(gone));
    EXPECT_FALSE(post_message(gone, kMsg));
    EXPECT_EQ(send_message(gone, kMsg), 0);
    EXPECT_EQ(loop.run_until_idle(), 0);  // the queued post went with its window
}

// The upgrade thread waits in a send to the dialog whose handler sends back to the upgrade
// thread (a log line), and the other way round. Neither may deadlock.
TEST(MessageLoop, SendWhileTheOtherSideWaitsInASendToUs) {
    MessageLoop loop(RealClock::instance());
    std::atomic<int> logged = 0;
    std::atomic<int> answered_in_a_wait = 0;
    FunctionWindow main_window(loop, [&](UINT msg, WPARAM wp, LPARAM) -> LRESULT {
        if (msg == kPong) {
            logged += static_cast<int>(wp);
            if (loop.waiting_for_reply()) ++answered_in_a_wait;
            return 1;
        }
        return 0;
    });
    const HWND main_hwnd = main_window.hwnd();
    LoopThread other([&](UINT msg, WPARAM wp, LPARAM) -> LRESULT {
        if (msg == kPing) {
            // Sent back to the thread that is waiting for us.
            return send_message(main_hwnd, kPong, wp) + 41;
        }
        return 0;
    });

    // Main thread sends; the other thread's handler sends back while main waits.
    EXPECT_FALSE(loop.waiting_for_reply());
    EXPECT_EQ(send_message(other.hwnd(), kPing, 5), 42);
    EXPECT_EQ(logged, 5);
    EXPECT_EQ(answered_in_a_wait, 1);
    EXPECT_FALSE(loop.waiting_for_reply());

    // Other direction: a thread without a loop asks the other window, which sends to main;
    // main is waiting in its own send to the other window meanwhile.
    std::thread t([&] { EXPECT_EQ(send_message(other.hwnd(), kPing, 3), 42); });
    EXPECT_EQ(send_message(other.hwnd(), kPing, 2), 42);
    // Main may have returned before the helper thread's reply was handled: pump until it is.
    while (logged < 10) loop.run_until_idle();
    t.join();
    EXPECT_EQ(logged, 10);
}

TEST(MessageLoop, DestroyingAWindowReleasesASenderQueuedForIt) {
    VirtualClock clock;
    MessageLoop loop(clock);
    auto w = std::make_unique<FunctionWindow>(loop, [](UINT, WPARAM, LPARAM) { return 9; });
    std::atomic<LRESULT> result = -1;
    std::thread sender([&, h = w->hwnd()] { result = send_message(h, kMsg); });
    // Whether the sender is already queued or comes late, it must get 0 without this thread
    // ever handling its message: the owner may be about to wait for that sender's thread.
    w->destroy_window();
    sender.join();
    EXPECT_EQ(result, 0);
}

// A reply taken out of a sent message's handler: the sender waits, still handling what is sent to
// it, until the reply is given after the handler has returned and the receiver's loop has gone on;
// a reply never given is 0 once it goes, and a posted message has nothing to take.
TEST(MessageLoop, AReplyGivenLaterAfterTheHandlerHasReturned) {
    VirtualClock clock;
    MessageLoop loop(clock);
    std::vector<LaterReply> kept;
    std::vector<bool> from_a_send;
    FunctionWindow w(loop, [&](UINT, WPARAM, LPARAM) -> LRESULT {
        from_a_send.push_back(handling_sent_message());
        LaterReply r = reply_later();
        if (r) kept.push_back(std::move(r));
        return 5;  // not the answer once the reply was taken
    });
    std::atomic<LRESULT> first = -1;
    std::atomic<LRESULT> second = -1;
    std::thread sender([&, h = w.hwnd()] {
        first = send_message(h, kMsg);
        second = send_message(h, kMsg);
    });
    while (kept.empty()) loop.run_until_idle();
    ASSERT_TRUE(post_message(w.hwnd(), kPing));
    loop.run_until_idle();  // the loop goes on; the sender still waits
    EXPECT_EQ(first, -1);
    kept.front().reply(42);
    kept.front().reply(7);  // given once
    while (kept.size() < 2) loop.run_until_idle();
    kept.pop_back();  // never given
    sender.join();
    EXPECT_EQ(first, 42);
    EXPECT_EQ(second, 0);
    EXPECT_EQ(from_a_send, (std::vector<bool>{true, false, true}));
}

struct TimerFixture : ::testing::Test {
    VirtualClock clock{1000};
    MessageLoop loop{clock};
    std::vector<std::pair<std::int64_t, WPARAM>> fired;  // (time, id)
    FunctionWindow w{loop, [this](UINT msg, WPARAM wp, LPARAM) {
                         if (msg == WM_TIMER) fired.push_back({clock.now_ms(), wp});
                         return 0;
                     }};
};

TEST_F(TimerFixture, PeriodicUntilKilled) {
    w.set_timer(1, 300);
    loop.advance(1000);
    EXPECT_EQ(fired, (decltype(fired){{1300, 1}, {1600, 1}, {1900, 1}}));
    EXPECT_TRUE(w.kill_timer(1));
    loop.advance(1000);
    EXPECT_EQ(fired.size(), 3u);
    EXPECT_FALSE(w.kill_timer(1));
}

TEST_F(TimerFixture, RearmReplacesTheRunningTimer) {
    w.set_timer(4, 500);
    loop.advance(400);
    w.set_timer(4, 500);  // restarts from now: 1400 + 500
    loop.advance(499);
    EXPECT_TRUE(fired.empty());
    loop.advance(1);
    EXPECT_EQ(fired, (decltype(fired){{1900, 4}}));
}

TEST_F(TimerFixture, AZeroPeriodIsRaisedSoPumpingEnds) {
    w.set_timer(3, 0);
    loop.advance(25);
    EXPECT_EQ(fired, (decltype(fired){{1010, 3}, {1020, 3}}));
}

TEST_F(TimerFixture, KillDropsAnExpiryThatIsDueButNotHandled) {
    w.set_timer(2, 100);
    clock.advance(250);  // due, not yet delivered
    EXPECT_TRUE(w.kill_timer(2));
    EXPECT_EQ(loop.run_until_idle(), 0);
    EXPECT_TRUE(fired.empty());
}

TEST_F(TimerFixture, ExpiriesComeAfterQueuedMessagesAndInDueOrder) {
    std::vector<std::string> order;
    FunctionWindow other(loop, [&](UINT msg, WPARAM wp, LPARAM) {
        order.push_back(msg == WM_TIMER ? "timer" + std::to_string(wp) : "post");
        return 0;
    });
    other.set_timer(2, 50);
    other.set_timer(1, 20);
    clock.advance(60);
    other.post(kMsg);
    loop.run_until_idle();
    EXPECT_EQ(order, (std::vector<std::string>{"post", "timer1", "timer2"}));
}

// A stand-in for Qt's event loop: it runs tasks on its own thread and knows nothing of ours.
class ForeignLoop {
  public:
    void post_task(std::function<void()> f) {
        {
            std::lock_guard lock(m_);
            tasks_.push_back(std::move(f));
        }
        cv_.notify_all();
    }
    void run_until(const std::atomic<bool>& stop) {
        while (!stop) {
            std::function<void()> f;
            {
                std::unique_lock lock(m_);
                cv_.wait_for(lock, std::chrono::milliseconds(50), [&] { return !tasks_.empty(); });
                if (tasks_.empty()) continue;
                f = std::move(tasks_.front());
                tasks_.pop_front();
            }
            f();
        }
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> tasks_;
};

TEST(MessageLoop, AForeignLoopHostsAWindow) {
    std::atomic<bool> stop = false;
    std::atomic<HWND> hosted = 0;
    std::atomic<int> posts = 0;
    LoopThread worker([](UINT msg, WPARAM wp, LPARAM) -> LRESULT {
        return msg == kPing ? static_cast<LRESULT>(wp) * 2 : 0;
    });
    std::atomic<LRESULT> from_host_send = 0;
    std::thread host_thread([&] {
        ForeignLoop host;
        MessageLoop loop(RealClock::instance());
        loop.set_waker([&] { host.post_task([&] { loop.process_pending(); }); });
        FunctionWindow dialog(loop, [&](UINT msg, WPARAM wp, LPARAM) -> LRESULT {
            if (msg == kMsg) ++posts;
            if (msg == kPong) {
                // While the worker waits for us, we send to it: it must answer.
                from_host_send = send_message(worker.hwnd(), kPing, wp);
                return 1;
            }
            return 0;
        });
        hosted = dialog.hwnd();
        host.run_until(stop);
    });
    while (!hosted) std::this_thread::yield();
    EXPECT_TRUE(post_message(hosted, kMsg));
    EXPECT_TRUE(post_message(hosted, kMsg));
    // A thread without a loop sends into the hosted window, which sends on to the worker.
    EXPECT_EQ(send_message(hosted, kPong, 21), 1);
    EXPECT_EQ(from_host_send, 42);
    while (posts < 2) std::this_thread::yield();
    stop = true;
    host_thread.join();
}

TEST(Event, WaitHandlesMessagesSentToTheWaitingThread) {
    MessageLoop loop(RealClock::instance());
    std::atomic<int> handled = 0;
    FunctionWindow w(loop, [&](UINT, WPARAM, LPARAM) -> LRESULT { return ++handled; });
    Event done;
    std::thread t([&, h = w.hwnd()] {
        EXPECT_EQ(send_message(h, kMsg), 1);  // blocks until the waiting thread handles it
        done.set();
    });
    EXPECT_TRUE(done.wait(-1));
    t.join();
    EXPECT_EQ(handled, 1);
    Event never;
    EXPECT_FALSE(never.wait(10));
}

// On a loop thread the bound runs on the loop's clock: a virtual one ends it when moved past it,
// and not before.
TEST(Event, BoundedWaitRunsOnTheLoopsClock) {
    VirtualClock clock(5'000);
    MessageLoop loop(clock);
    std::thread mover([&] {
        if (!clock.wait_for_waiter()) return;
        clock.advance(249);
        clock.advance(1);
    });
    Event never;
    EXPECT_FALSE(never.wait(250));
    EXPECT_EQ(clock.now_ms(), 5'250);
    mover.join();
}

}  // namespace
