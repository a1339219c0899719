/*
 * Sleeps on a condition variable that cancel() signals, or moves a virtual clock forward without
 * sleeping.
 */
#include "platform/pause.h"

#include <chrono>

namespace platform {

bool Pause::wait_ms(std::int64_t ms) {
    std::unique_lock lock(mutex_);
    if (cancelled_) return false;
    if (ms <= 0) return true;
    if (clock_.is_virtual()) {
        static_cast<VirtualClock&>(clock_).advance(ms);
        return true;
    }
    // wait_for returns the predicate's value, true meaning cancelled, hence the negation; a
    // spurious wake-up goes on waiting.
    return !wake_.wait_for(lock, std::chrono::milliseconds(ms), [&] { return cancelled_; });
}

void Pause::cancel() {
    std::lock_guard lock(mutex_);
    cancelled_ = true;
    wake_.notify_all();
}

bool Pause::cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

}  // namespace platform
