#include "app/cli/interrupt_watch.h"

#include <signal.h>

#include <ctime>

namespace tarvex::cli {

InterruptWatch::InterruptWatch(std::function<void()> on_interrupt)
    : on_interrupt_(std::move(on_interrupt)) {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    thread_ = std::thread([this, set] {
        // A short wait, so that the destructor is never kept waiting for a signal.
        const timespec tick{0, 100 * 1000 * 1000};
        while (!stopping_.load()) {
            if (::sigtimedwait(&set, nullptr, &tick) == SIGINT) {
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
