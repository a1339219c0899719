#pragma once
// Runs the simulated handset on a real pseudo-terminal, so that the upgrader opens it as it opens
// a USB serial port.
//
// The upgrader opens a stable path, a symbolic link that this driver points at the current pty's
// slave. When the handset drops off (the restart into its upgrader, a hang-up fault) the driver
// closes the master, which the upgrader sees as a hang-up (poll: POLLHUP|POLLERR; read: 0;
// write: EIO), and removes the link; when the handset is back it opens a new pty and points the
// link at it again.
//
// The line rate is read from the slave's settings (tcgetattr on the master gives the slave's on
// Linux) each time bytes arrive, so the handset answers only at the rates it accepts. Wire
// pacing and delays are the handset's own (HandsetConfig): the driver writes each byte when the
// handset says it has left.
//
// One thread owns the pty; the handset behind it is shared with the caller under a lock.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/handset.h"

namespace tarvex::sim {

class PtyHandset {
  public:
    PtyHandset(HandsetConfig config, std::filesystem::path link);
    ~PtyHandset();
    PtyHandset(const PtyHandset&) = delete;
    PtyHandset& operator=(const PtyHandset&) = delete;

    // Opens the first pty, points the link at it and starts the thread. Refuses a link path
    // that exists and is not a symbolic link.
    [[nodiscard]] bool start(std::string* error);
    // Stops the thread, closes the pty and removes the link. Safe to call twice.
    void stop();

    const std::filesystem::path& link() const { return link_; }
    // The current slave ("/dev/pts/N"), empty while the handset is away.
    std::string slave_path() const;
    // Milliseconds since start() on the driver's clock.
    std::int64_t now_ms() const;
    std::int64_t now_us() const;

    HandsetStats stats() const;
    TransferState transfer() const;
    std::vector<std::uint8_t> flash() const;
    Phase phase() const;
    // Set when the thread stopped on an error (a new pty could not be made).
    std::optional<std::string> failure() const;
    // Why a pacing driver's thread runs without real-time scheduling (an errno, EPERM without
    // the privilege); 0 when it has it or does not pace. Its answers may then come late on a
    // loaded machine, never early.
    int realtime_error() const { return realtime_error_; }
    // True once the finish answer has been written to the pty; waits at most `limit`.
    bool wait_finish_delivered(std::chrono::milliseconds limit);

    // The flash as each finish answer left it, oldest first, taken since the last call. Kept only
    // when keep_each_finish(true) was called before start().
    struct FinishedFlash {
        std::uint64_t number = 0;  // 1 for the first finish
        std::vector<std::uint8_t> flash;
        TransferState transfer;
    };
    void keep_each_finish(bool keep) { keep_each_finish_ = keep; }
    std::vector<FinishedFlash> take_finished_flashes();

  private:
    void run();
    bool open_pty(std::string* error);  // with mutex_ held
    void close_pty();                   // with mutex_ held
    int read_line_rate() const;         // with mutex_ held

    const std::filesystem::path link_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    Handset handset_;
    int master_ = -1;
    std::string slave_;
    std::optional<std::string> failure_;
    bool finish_delivered_ = false;
    bool keep_each_finish_ = false;
    std::uint64_t finishes_delivered_ = 0;
    std::vector<FinishedFlash> finished_flashes_;

    int realtime_error_ = 0;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::time_point start_;
    std::thread thread_;
};

// termios speed code to baud (0 when unknown).
int baud_of_speed(unsigned speed);

}  // namespace tarvex::sim
