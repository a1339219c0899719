#pragma once
// Monotonic milliseconds for timers and time-outs. Programs use RealClock; tests use VirtualClock
// and move it by hand, so nothing in a test waits for real time to pass.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace platform {

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::int64_t now_ms() const = 0;
    virtual bool is_virtual() const = 0;
};

class RealClock final : public Clock {
  public:
    std::int64_t now_ms() const override {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    bool is_virtual() const override { return false; }
    // One clock is enough for a process.
    static RealClock& instance() {
        static RealClock clock;
        return clock;
    }
};

class VirtualClock final : public Clock {
  public:
    explicit VirtualClock(std::int64_t start_ms = 0) : now_(start_ms) {}
    std::int64_t now_ms() const override { return now_.load(std::memory_order_acquire); }
    bool is_virtual() const override { return true; }
    void set(std::int64_t ms) { now_.store(ms, std::memory_order_release); }
    void advance(std::int64_t ms) { now_.fetch_add(ms, std::memory_order_acq_rel); }

    // Bounded waits on this clock (Event::wait on a loop thread) announce themselves, so that a
    // test on another thread moves time on only once the wait has begun.
    void begin_wait() {
        std::lock_guard lock(mutex_);
        ++waits_;
        cv_.notify_all();
    }
    void end_wait() {
        std::lock_guard lock(mutex_);
        --waits_;
    }
    // Waits (in real time, at most `limit`) until a bounded wait is under way.
    bool wait_for_waiter(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, limit, [&] { return waits_ > 0; });
    }

  private:
    std::atomic<std::int64_t> now_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int waits_ = 0;
};

// Local wall-clock time with milliseconds, for log time stamps.
struct LocalTime {
    int year, month, day, hour, minute, second;
    long millisecond;
};
LocalTime local_time_now();

}  // namespace platform
