#pragma once
// Ctrl-C for a front end with threads of its own: SIGINT is blocked in the calling thread (and so
// in every thread it starts afterwards) and taken by one watcher thread, which reports it through
// a callback that may post to a window. The process is then never killed half-way through a
// transfer; the front end decides, as its close path does.
#include <atomic>
#include <functional>
#include <thread>

namespace tarvex::cli {

class InterruptWatch {
  public:
    // Call before any other thread is started. `on_interrupt` runs on the watcher thread.
    explicit InterruptWatch(std::function<void()> on_interrupt);
    ~InterruptWatch();
    InterruptWatch(const InterruptWatch&) = delete;
    InterruptWatch& operator=(const InterruptWatch&) = delete;

    // How many interrupts have arrived so far.
    unsigned count() const { return count_.load(); }

  private:
    std::function<void()> on_interrupt_;
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned> count_{0};
    std::thread thread_;
};

}  // namespace tarvex::cli
