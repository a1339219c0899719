#pragma once
// A wait on the platform clock for code that runs on a thread of its own and must pause between
// steps (the modem-port upgrade). With a virtual clock the wait moves the clock instead, so a
// test runs hours of pauses at once; with the real clock it sleeps, and cancel() ends the sleep.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/clock.h"

namespace platform {

class Pause {
  public:
    explicit Pause(Clock& clock) : clock_(clock) {}

    Clock& clock() { return clock_; }
    std::int64_t now_ms() const { return clock_.now_ms(); }

    // Waits ms milliseconds; false when cancel() was called before or during the wait.
    bool wait_ms(std::int64_t ms);
    // Wakes every wait and makes later ones return at once; safe from any thread.
    void cancel();
    bool cancelled() const;

  private:
    Clock& clock_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bool cancelled_ = false;
};

}  // namespace platform
