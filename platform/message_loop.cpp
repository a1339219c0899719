#include "platform/message_loop.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <chrono>
#include <unordered_map>
#include <utility>

namespace platform {

struct SentMessage {
    HWND hwnd;
    UINT msg;
    WPARAM w;
    LPARAM l;
    MessageLoop* sender_loop;  // null when the sender has no loop
    LRESULT result = 0;
    bool done = false;
    bool later = false;  // the handler took its reply (reply_later)
    // Used only when the sender has no loop of its own.
    std::mutex mutex;
    std::condition_variable cv;
};

namespace {

thread_local MessageLoop* t_current = nullptr;
// The sent message whose handler runs now on this thread.
thread_local std::shared_ptr<SentMessage>* t_handling = nullptr;

// Which loop each live window belongs to. Posts and sends look the window up here under the
// lock, so a window that is gone can never receive anything.
struct Registry {
    std::mutex mutex;
    std::unordered_map<HWND, MessageLoop*> windows;
    HWND next = 0;
};
Registry& registry() {
    static Registry r;
    return r;
}

void complete(const std::shared_ptr<SentMessage>& s, LRESULT result, std::mutex* loop_mutex,
              std::condition_variable* loop_cv) {
    // Notify under the lock: the sender may return, end its thread and destroy its loop as soon
    // as it sees the reply.
    if (loop_mutex) {
        std::lock_guard lock(*loop_mutex);
        s->result = result;
        s->done = true;
        loop_cv->notify_all();
    } else {
        std::lock_guard lock(s->mutex);
        s->result = result;
        s->done = true;
        s->cv.notify_all();
    }
}

}  // namespace

MessageLoop::MessageLoop(Clock& clock) : clock_(clock), owner_(std::this_thread::get_id()) {
    assert(t_current == nullptr && "one message loop per thread");
    t_current = this;
}

MessageLoop::~MessageLoop() {
    // A sender still waiting for a window of this loop gets 0 rather than waiting for ever.
    std::deque<std::shared_ptr<SentMessage>> pending;
    {
        std::lock_guard lock(mutex_);
        pending.swap(sent_);
        waker_ = nullptr;
    }
    for (auto& s : pending) {
        if (s->sender_loop)
            complete(s, 0, &s->sender_loop->mutex_, &s->sender_loop->cv_);
        else
            complete(s, 0, nullptr, nullptr);
    }
    if (t_current == this) t_current = nullptr;
}

MessageLoop* MessageLoop::current() {
    return t_current;
}

void MessageLoop::set_waker(std::function<void()> waker) {
    std::lock_guard lock(mutex_);
    waker_ = std::move(waker);
}

void MessageLoop::notify() {
    std::function<void()> waker;
    {
        std::lock_guard lock(mutex_);
        waker = waker_;
        cv_.notify_all();
    }
    if (waker) waker();
}

// Notifies while still holding the lock: once it is released the loop's thread may see what we
// queued, return from run() and destroy the loop, condition variable and all.
void MessageLoop::wake(std::unique_lock<std::mutex>& lock) {
    auto waker = waker_;
    cv_.notify_all();
    lock.unlock();
    if (waker) waker();
}

void MessageLoop::enqueue_post(const Posted& p) {
    std::unique_lock lock(mutex_);
    posted_.push_back(p);
    wake(lock);
}

void MessageLoop::enqueue_sent(const std::shared_ptr<SentMessage>& s) {
    std::unique_lock lock(mutex_);
    sent_.push_back(s);
    wake(lock);
}

void MessageLoop::post_quit(int code) {
    std::unique_lock lock(mutex_);
    quit_ = true;
    quit_code_ = code;
    wake(lock);
}

bool MessageLoop::quit_requested() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

LRESULT MessageLoop::dispatch(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    auto it = windows_.find(hwnd);
    if (it == windows_.end()) return 0;
    return it->second->handle_message(msg, w, l);
}

bool MessageLoop::handle_one_sent(std::unique_lock<std::mutex>& lock) {
    if (sent_.empty()) return false;
    auto s = sent_.front();
    sent_.pop_front();
    lock.unlock();
    std::shared_ptr<SentMessage>* outer = std::exchange(t_handling, &s);
    LRESULT r = dispatch(s->hwnd, s->msg, s->w, s->l);
    t_handling = outer;
    if (s->later) {
        lock.lock();
        return true;
    }
    if (s->sender_loop)
        complete(s, r, &s->sender_loop->mutex_, &s->sender_loop->cv_);
    else
        complete(s, r, nullptr, nullptr);
    lock.lock();
    return true;
}

// Sent messages first, then posted ones in order, then timers that are due: an expiry is made
// only when it is handled, so a kill before that point leaves nothing behind.
bool MessageLoop::handle_one(std::unique_lock<std::mutex>& lock) {
    if (handle_one_sent(lock)) return true;
    if (!posted_.empty()) {
        Posted p = posted_.front();
        posted_.pop_front();
        lock.unlock();
        dispatch(p.hwnd, p.msg, p.w, p.l);
        lock.lock();
        return true;
    }
    const std::int64_t now = clock_.now_ms();
    auto best = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.due > now) continue;
        if (best == timers_.end() || it->second.due < best->second.due ||
            (it->second.due == best->second.due && it->second.order < best->second.order))
            best = it;
    }
    if (best == timers_.end()) return false;
    const auto [hwnd, id] = best->first;
    best->second.due = now + best->second.period;
    best->second.order = ++timer_order_;
    lock.unlock();
    dispatch(hwnd, WM_TIMER, id, 0);
    lock.lock();
    return true;
}

int MessageLoop::run() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (handle_one(lock)) continue;
        if (quit_) break;
        std::optional<std::int64_t> due;
        for (const auto& [key, t] : timers_)
            if (!due || t.due < *due) due = t.due;
        if (due && !clock_.is_virtual()) {
            const auto wait = std::max<std::int64_t>(0, *due - clock_.now_ms());
            cv_.wait_for(lock, std::chrono::milliseconds(wait));
        } else {
            cv_.wait(lock);
        }
    }
    return quit_code_;
}

int MessageLoop::run_until_idle() {
    std::unique_lock lock(mutex_);
    int n = 0;
    while (handle_one(lock)) ++n;
    return n;
}

std::optional<std::int64_t> MessageLoop::next_timer_due() const {
    std::lock_guard lock(mutex_);
    std::optional<std::int64_t> due;
    for (const auto& [key, t] : timers_)
        if (!due || t.due < *due) due = t.due;
    return due;
}

void MessageLoop::advance(std::int64_t ms) {
    auto* vclock = dynamic_cast<VirtualClock*>(&clock_);
    assert(vclock && "advance needs a virtual clock");
    const std::int64_t target = vclock->now_ms() + ms;
    run_until_idle();
    for (;;) {
        auto due = next_timer_due();
        if (!due || *due > target) break;
        if (*due > vclock->now_ms()) vclock->set(*due);
        run_until_idle();
    }
    vclock->set(target);
    run_until_idle();
}

void MessageLoop::attach(Window* w) {
    assert(std::this_thread::get_id() == owner_);
    windows_[w->hwnd()] = w;
}

void MessageLoop::detach(Window* w) {
    assert(std::this_thread::get_id() == owner_);
    windows_.erase(w->hwnd());
    std::deque<std::shared_ptr<SentMessage>> orphans;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(posted_, [&](const Posted& p) { return p.hwnd == w->hwnd(); });
        std::erase_if(timers_, [&](const auto& kv) { return kv.first.first == w->hwnd(); });
        for (auto it = sent_.begin(); it != sent_.end();) {
            if ((*it)->hwnd == w->hwnd()) {
                orphans.push_back(*it);
                it = sent_.erase(it);
            } else {
                ++it;
            }
        }
    }
    // Release their senders now: this thread may be about to wait for one of them.
    for (auto& s : orphans) {
        if (s->sender_loop)
            complete(s, 0, &s->sender_loop->mutex_, &s->sender_loop->cv_);
        else
            complete(s, 0, nullptr, nullptr);
    }
}

void MessageLoop::set_timer(HWND hwnd, UINT id, std::int64_t ms) {
    // A period of 0 would expire at every turn and keep run_until_idle from ever finishing; like
    // the window timers this layer stands for, a too-short period is raised to 10 ms.
    constexpr std::int64_t kMinimumPeriod = 10;
    ms = std::max(ms, kMinimumPeriod);
    std::unique_lock lock(mutex_);
    timers_[{hwnd, id}] = Timer{ms, clock_.now_ms() + ms, ++timer_order_};
    wake(lock);
}

bool MessageLoop::kill_timer(HWND hwnd, UINT id) {
    std::lock_guard lock(mutex_);
    return timers_.erase({hwnd, id}) > 0;
}

void MessageLoop::wait_for_reply(const std::shared_ptr<SentMessage>& s) {
    ++reply_waits_;
    std::unique_lock lock(mutex_);
    while (!s->done) {
        if (handle_one_sent(lock)) continue;
        cv_.wait(lock);
    }
    --reply_waits_;
}

LaterReply reply_later() {
    if (!t_handling || (*t_handling)->later) return LaterReply();
    (*t_handling)->later = true;
    return LaterReply(*t_handling);
}

bool handling_sent_message() {
    return t_handling != nullptr;
}

LaterReply::~LaterReply() {
    reply(0);
}

LaterReply::LaterReply(LaterReply&& other) noexcept : sent_(std::move(other.sent_)) {}

LaterReply& LaterReply::operator=(LaterReply&& other) noexcept {
    if (this != &other) {
        reply(0);
        sent_ = std::move(other.sent_);
    }
    return *this;
}

void LaterReply::reply(LRESULT result) {
    const std::shared_ptr<SentMessage> s = std::exchange(sent_, nullptr);
    if (!s) return;
    // The sender waits until it sees the reply, so its loop is still there.
    if (s->sender_loop)
        complete(s, result, &s->sender_loop->mutex_, &s->sender_loop->cv_);
    else
        complete(s, result, nullptr, nullptr);
}

Window::Window(MessageLoop& loop) : loop_(loop) {
    auto& r = registry();
    {
        std::lock_guard lock(r.mutex);
        hwnd_ = ++r.next;
        r.windows[hwnd_] = &loop;
    }
    loop_.attach(this);
}

Window::~Window() {
    destroy_window();
}

void Window::destroy_window() {
    if (destroyed_) return;
    destroyed_ = true;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        r.windows.erase(hwnd_);
    }
    loop_.detach(this);
}

bool is_window(HWND hwnd) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    return r.windows.count(hwnd) > 0;
}

bool post_message(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto it = r.windows.find(hwnd);
    if (it == r.windows.end()) return false;
    it->second->enqueue_post({hwnd, msg, w, l});
    return true;
}

LRESULT send_message(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    MessageLoop* target = nullptr;
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        auto it = r.windows.find(hwnd);
        if (it == r.windows.end()) return 0;
        target = it->second;
    }
    MessageLoop* self = MessageLoop::current();
    if (target == self) return target->dispatch(hwnd, msg, w, l);

    auto s = std::make_shared<SentMessage>();
    s->hwnd = hwnd;
    s->msg = msg;
    s->w = w;
    s->l = l;
    s->sender_loop = self;
    {
        // Enqueue under the registry lock so the target loop cannot be destroyed in between.
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        if (!r.windows.count(hwnd)) return 0;
        target->enqueue_sent(s);
    }
    if (self) {
        self->wait_for_reply(s);
    } else {
        std::unique_lock lock(s->mutex);
        s->cv.wait(lock, [&] { return s->done; });
    }
    return s->result;
}

void Event::set() {
    // The loop is notified while the event's lock is held, so a waiter cannot finish its wait
    // (which takes this lock to clear waiting_loop_) and destroy its loop in between.
    std::lock_guard lock(mutex_);
    set_ = true;
    cv_.notify_all();
    if (waiting_loop_) waiting_loop_->notify();
}

void Event::reset() {
    std::lock_guard lock(mutex_);
    set_ = false;
}

bool Event::is_set() const {
    return set_.load();
}

bool Event::wait(std::int64_t timeout_ms) {
    using namespace std::chrono;
    MessageLoop* loop = MessageLoop::current();
    if (!loop) {
        const auto deadline = steady_clock::now() + milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
        std::unique_lock lock(mutex_);
        if (timeout_ms < 0) {
            cv_.wait(lock, [&] { return set_.load(); });
            return true;
        }
        return cv_.wait_until(lock, deadline, [&] { return set_.load(); });
    }
    // The bound is kept on the loop's clock, so a test that moves a virtual clock decides when
    // a bounded wait gives up.
    Clock& clock = loop->clock();
    const std::int64_t deadline = clock.now_ms() + (timeout_ms < 0 ? 0 : timeout_ms);
    {
        std::lock_guard lock(mutex_);
        waiting_loop_ = loop;
    }
    auto* virtual_clock = dynamic_cast<VirtualClock*>(&clock);
    if (virtual_clock && timeout_ms >= 0) virtual_clock->begin_wait();
    bool result;
    {
        // Only the loop's lock is held here (the flag is atomic), never both: set() takes the
        // event's lock and then the loop's.
        std::unique_lock lock(loop->mutex_);
        for (;;) {
            if (set_.load()) {
                result = true;
                break;
            }
            if (loop->handle_one_sent(lock)) continue;
            if (timeout_ms < 0) {
                loop->cv_.wait(lock);
                continue;
            }
            const std::int64_t left = deadline - clock.now_ms();
            if (left <= 0) {
                result = set_.load();
                break;
            }
            // A virtual clock is moved without telling its waiters: look at it again shortly.
            constexpr std::int64_t kVirtualClockLookMs = 1;
            loop->cv_.wait_for(
                lock,
                milliseconds(clock.is_virtual() ? std::min(left, kVirtualClockLookMs) : left));
        }
    }
    if (virtual_clock && timeout_ms >= 0) virtual_clock->end_wait();
    std::lock_guard lock(mutex_);
    waiting_loop_ = nullptr;
    return result;
}

Clock& clock_of_this_thread() {
    MessageLoop* loop = MessageLoop::current();
    return loop ? loop->clock() : static_cast<Clock&>(RealClock::instance());
}

}  // namespace platform
