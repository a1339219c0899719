#include "platform/signals.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <iterator>

namespace platform {
namespace {

sigset_t interrupt_set() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    return set;
}

constexpr int kEndSignals[] = {SIGTERM, SIGINT, SIGHUP};
// The writing end of the started EndSignals' socket, for the handler.
std::atomic<int> g_end_fd{-1};
struct sigaction g_previous[std::size(kEndSignals)];

void on_end_signal(int signal) {
    const int saved = errno;
    // Every signal number here fits in one byte.
    const char c = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_end_fd.load(), &c, 1);
    errno = saved;
}

}  // namespace

void ignore_broken_pipe() {
    ::signal(SIGPIPE, SIG_IGN);
}

void block_interrupt() {
    const sigset_t set = interrupt_set();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

bool take_interrupt(std::chrono::milliseconds within) {
    const sigset_t set = interrupt_set();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(within).count();
    const timespec wait{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    return ::sigtimedwait(&set, nullptr, &wait) == SIGINT;
}

bool EndSignals::start() {
    if (fds_[0] >= 0 || g_end_fd.load() >= 0) return false;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds_) != 0) {
        fds_[0] = fds_[1] = -1;
        return false;
    }
    // Neither end ever blocks: a handler that cannot write (thousands of signals unread) has
    // already woken the loop, and take() with nothing there returns at once.
    g_end_fd.store(fds_[1]);
    struct sigaction sa {};
    sa.sa_handler = on_end_signal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
        sigaction(kEndSignals[i], &sa, &g_previous[i]);
    return true;
}

EndSignal EndSignals::take() {
    char c = 0;
    if (::read(fds_[0], &c, 1) != 1) return EndSignal::none;
    switch (c) {
        case SIGTERM:
            return EndSignal::terminate;
        case SIGINT:
            return EndSignal::interrupt;
        case SIGHUP:
            return EndSignal::hang_up;
        default:
            return EndSignal::none;
    }
}

EndSignals::~EndSignals() {
    if (fds_[0] < 0) return;
    for (std::size_t i = 0; i < std::size(kEndSignals); ++i)
        sigaction(kEndSignals[i], &g_previous[i], nullptr);
    g_end_fd.store(-1);
    ::close(fds_[0]);
    ::close(fds_[1]);
}

}  // namespace platform
