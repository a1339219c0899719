#pragma once
// Windows, message loops, posted and sent messages and window timers.
//
// The rules the upgrader relies on:
// - post: queued first in, first out per window; the poster goes on.
// - send: the receiver's handler runs on the receiver's thread while the sender waits; a thread
//   that waits in a send still handles messages *sent* to it, so two threads that send to each
//   other never deadlock (the dialog logs through the worker while the worker waits for it).
// - timers per window and id: periodic until killed, a re-arm replaces, a kill also drops an
//   expiry that is due but not yet delivered. Expiries arrive as WM_TIMER on the owner's thread,
//   after the messages already queued.
// - every loop reads one Clock: real in the programs, virtual in tests, where the test thread
//   pumps the loop by hand (run_until_idle, advance) and never sleeps.
// - a loop may be hosted by a foreign event loop (Qt's): the host gives a waker, which is
//   called from any thread when the loop has work, and calls process_pending() on its thread.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/clock.h"

namespace platform {

using UINT = unsigned int;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
// A window handle: a number that outlives its window, so a post to a window that is gone fails
// instead of touching freed memory.
using HWND = std::uint64_t;

inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_TIMER = 0x0113;
inline constexpr UINT WM_USER = 0x0400;

class Window;
class Event;
struct SentMessage;

// From any thread. post fails (false) when the window does not exist.
bool post_message(HWND hwnd, UINT msg, WPARAM w = 0, LPARAM l = 0);
// From any thread. Returns the handler's result, or 0 when the window does not exist or is
// destroyed before it handled the message.
LRESULT send_message(HWND hwnd, UINT msg, WPARAM w = 0, LPARAM l = 0);
// Whether a window with this handle exists now.
bool is_window(HWND hwnd);

// The answer to a message sent from another thread, given after its handler has returned: the
// sender goes on waiting (handling what is sent to it, as in any send) until reply() is called.
// A window whose answer is a user's (a box) returns to its loop meanwhile instead of nesting one.
// Given once; destroyed without a reply, it replies 0 so that no sender waits for ever.
class LaterReply {
  public:
    LaterReply() = default;
    ~LaterReply();
    LaterReply(LaterReply&& other) noexcept;
    LaterReply& operator=(LaterReply&& other) noexcept;
    LaterReply(const LaterReply&) = delete;
    LaterReply& operator=(const LaterReply&) = delete;
    // False when there was nothing to take (the message was posted, or sent on this thread).
    explicit operator bool() const { return static_cast<bool>(sent_); }
    void reply(LRESULT result);

  private:
    friend LaterReply reply_later();
    explicit LaterReply(std::shared_ptr<SentMessage> sent) : sent_(std::move(sent)) {}
    std::shared_ptr<SentMessage> sent_;
};
// In the handler of a message sent from another thread: its reply is taken out of the handler's
// return value and given later through the result. Empty for any other message.
LaterReply reply_later();
// Whether the handler running now on this thread was called for a message sent from another
// thread (its sender waits), rather than a posted one or a timer.
bool handling_sent_message();

class MessageLoop {
  public:
    // The loop belongs to the thread that constructs it.
    explicit MessageLoop(Clock& clock);
    ~MessageLoop();
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    // The loop of the calling thread, or nullptr.
    static MessageLoop* current();

    Clock& clock() { return clock_; }

    // Runs until post_quit; returns its code. Real time: waits for messages and timers.
    int run();
    void post_quit(int code);
    bool quit_requested() const;

    // Pumping by hand (tests, foreign hosts). Handles every queued message and every timer due
    // at the clock's present time, repeatedly, until nothing is left. Returns the number handled.
    int run_until_idle();
    // Virtual time: moves the clock forward step by step to each timer expiry up to now + ms,
    // handling everything due at each step. Requires a VirtualClock.
    void advance(std::int64_t ms);
    // The expiry time of the next timer, if any (for a foreign host to arm its own timer).
    std::optional<std::int64_t> next_timer_due() const;

    // Foreign hosting: called (from any thread) whenever the loop has new work.
    void set_waker(std::function<void()> waker);
    // Same as run_until_idle, named for hosts.
    void process_pending() { run_until_idle(); }

    // Wakes a wait of this loop's thread (run, a send's wait, Event::wait) to look again.
    void notify();

    // Owner thread: whether the thread waits for another thread's answer to its send, handling
    // only what is sent to it meanwhile (a handler that runs now was called into that wait).
    bool waiting_for_reply() const { return reply_waits_ > 0; }

  private:
    friend class Window;
    friend class Event;
    friend class LaterReply;
    friend LRESULT send_message(HWND, UINT, WPARAM, LPARAM);
    friend bool post_message(HWND, UINT, WPARAM, LPARAM);

    struct Posted {
        HWND hwnd;
        UINT msg;
        WPARAM w;
        LPARAM l;
    };
    struct Timer {
        std::int64_t period;
        std::int64_t due;
        std::uint64_t order;  // arming order breaks ties between timers due at the same time
    };

    void enqueue_post(const Posted& p);
    void enqueue_sent(const std::shared_ptr<SentMessage>& s);
    void wake(std::unique_lock<std::mutex>& lock);
    bool handle_one_sent(std::unique_lock<std::mutex>& lock);
    bool handle_one(std::unique_lock<std::mutex>& lock);
    LRESULT dispatch(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
    void wait_for_reply(const std::shared_ptr<SentMessage>& s);

    void attach(Window* w);
    void detach(Window* w);
    void set_timer(HWND hwnd, UINT id, std::int64_t ms);
    bool kill_timer(HWND hwnd, UINT id);

    Clock& clock_;
    std::thread::id owner_;
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Posted> posted_;
    std::deque<std::shared_ptr<SentMessage>> sent_;
    std::map<std::pair<HWND, UINT>, Timer> timers_;
    std::uint64_t timer_order_ = 0;
    std::map<HWND, Window*> windows_;  // touched on the owner thread only
    std::function<void()> waker_;
    bool quit_ = false;
    int quit_code_ = 0;
    int reply_waits_ = 0;  // owner thread only
};

// A window: an object with a handler that lives on one loop's thread. Construct and destroy it on
// that thread. Destruction drops its queued messages and timers; sends to it then return 0.
class Window {
  public:
    explicit Window(MessageLoop& loop);
    virtual ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    HWND hwnd() const { return hwnd_; }
    MessageLoop& loop() { return loop_; }

    bool post(UINT msg, WPARAM w = 0, LPARAM l = 0) { return post_message(hwnd_, msg, w, l); }
    LRESULT send(UINT msg, WPARAM w = 0, LPARAM l = 0) { return send_message(hwnd_, msg, w, l); }

    // Unregisters the window at once (owner thread): later posts fail and sends return 0. The
    // destructor does it too; a window that owns threads calls it first, so a thread blocked in
    // a send to it is released before the window waits for that thread.
    void destroy_window();

    // Owner thread only.
    void set_timer(UINT id, std::int64_t ms) { loop_.set_timer(hwnd_, id, ms); }
    bool kill_timer(UINT id) { return loop_.kill_timer(hwnd_, id); }

  protected:
    friend class MessageLoop;
    virtual LRESULT handle_message(UINT msg, WPARAM w, LPARAM l) = 0;

  private:
    friend LRESULT send_message(HWND, UINT, WPARAM, LPARAM);
    friend bool post_message(HWND, UINT, WPARAM, LPARAM);
    MessageLoop& loop_;
    HWND hwnd_;
    bool destroyed_ = false;
};

// A window whose handler is a function: small windows of the front ends and tests.
// The clock of the calling thread's loop; the real clock on a thread without one. Bounds that a
// loop thread keeps (a close, a pause) are measured on it.
Clock& clock_of_this_thread();

class FunctionWindow : public Window {
  public:
    using Handler = std::function<LRESULT(UINT, WPARAM, LPARAM)>;
    FunctionWindow(MessageLoop& loop, Handler h) : Window(loop), handler_(std::move(h)) {}

  protected:
    LRESULT handle_message(UINT msg, WPARAM w, LPARAM l) override { return handler_(msg, w, l); }

  private:
    Handler handler_;
};

// A manual-reset event. A thread with a message loop that waits on it still handles messages
// sent to it, so waiting for another thread never deadlocks against that thread's log lines.
// One loop thread at a time may wait on an event (any number of threads without a loop).
class Event {
  public:
    void set();
    void reset();
    bool is_set() const;
    // timeout_ms < 0 waits for ever. The bound runs on the clock of the waiting thread's loop
    // (virtual in tests), in real time on a thread without a loop. Returns whether the event was
    // set.
    bool wait(std::int64_t timeout_ms = -1);

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::atomic<bool> set_{false};
    MessageLoop* waiting_loop_ = nullptr;
};

}  // namespace platform
