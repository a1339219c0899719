#pragma once
// Signals for front ends that run threads of their own. A handler may do almost nothing safely,
// so a signal here only ever becomes something a thread or a message loop picks up: Ctrl-C is
// taken by a thread that waits for it, and the signals that end a program become a byte on a
// socket that the window's loop watches. Either way the program ends through its own close path.
#include <chrono>

namespace platform {

// A reader that goes away (`| head -1`) makes a write fail with EPIPE instead of ending the
// program in the middle of a transfer. No such signal on Windows.
void ignore_broken_pipe();

// Blocks SIGINT in the calling thread, and so in every thread it starts afterwards. Call it
// before any other thread is started, so that none of them is killed by Ctrl-C.
void block_interrupt();

// Takes a SIGINT that arrived while blocked (sent to this thread or to the process), waiting up
// to `within` for one; true when one was taken.
[[nodiscard]] bool take_interrupt(std::chrono::milliseconds within);

// Which of the signals that end a program arrived: SIGTERM, SIGINT or SIGHUP.
enum class EndSignal { none, terminate, interrupt, hang_up };

// SIGTERM, SIGINT and SIGHUP, while an object of this class is started, each put one byte on a
// socket, naming the signal: wake_fd() turns readable. One object at a time in a process; the
// destructor puts back the handlers it found.
class EndSignals {
  public:
    EndSignals() = default;
    ~EndSignals();
    EndSignals(const EndSignals&) = delete;
    EndSignals& operator=(const EndSignals&) = delete;

    // False, with nothing changed, when the socket cannot be made or another object is started.
    [[nodiscard]] bool start();
    // Readable once a signal arrived; -1 before start().
    int wake_fd() const { return fds_[0]; }
    // Takes one arrival off wake_fd(); returns at once, with none, when nothing is there.
    EndSignal take();

  private:
    int fds_[2] = {-1, -1};
};

}  // namespace platform
