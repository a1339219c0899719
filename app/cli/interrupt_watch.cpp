#include "app/cli/interrupt_watch.h"

#include "platform/signals.h"

namespace tarvex::cli {

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : on_interrupt_(std::move(on_interrupt)) {
    platform::block_interrupt();
    thread_ = std::thread([this] {
        using namespace std::chrono_literals;
        // A short wait, so that the destructor is never kept waiting for a signal.
        while (!stopping_.load()) {
            if (platform::take_interrupt(100ms)) {
                count_.fetch_add(1);
                if (on_interrupt_) on_interrupt_();
            }
        }
    });
}

InterruptWatch::~InterruptWatch() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
}

}  // namespace tarvex::cli
