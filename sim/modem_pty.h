#pragma once
// Runs the simulated modem port on a pseudo-terminal behind a stable link path, as PtyHandset
// does for the FTDI side: a restart closes the pty (the upgrader sees a hang-up) and the link
// comes back pointing at a new one.
//
// The erase hold-back (see modem_handset.h): the driver keeps a descriptor of the slave open and
// stops the slave's output with tcflow(TCOOFF) while the handset holds the line, so the
// upgrader's write waits as it would on a USB device that is erasing, and starts it again with
// TCOON. Output stopped this way survives the upgrader's reopen and its raw-mode settings (which
// would clear IXON). While the erase is under way the line is stopped before any input is read,
// so that as few packets as possible slip through before the next hold.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/modem_handset.h"

namespace tarvex::sim {

class PtyModemHandset {
  public:
    PtyModemHandset(ModemHandsetConfig config, std::filesystem::path link);
    ~PtyModemHandset();
    PtyModemHandset(const PtyModemHandset&) = delete;
    PtyModemHandset& operator=(const PtyModemHandset&) = delete;

    [[nodiscard]] bool start(std::string* error);
    void stop();

    std::string slave_path() const;
    std::int64_t now_ms() const;
    ModemStats stats() const;
    std::vector<std::uint8_t> flash() const;
    std::optional<std::string> failure() const;

  private:
    void run();
    bool open_pty(std::string* error);  // with mutex_ held
    void close_pty();                   // with mutex_ held
    void set_held(bool held);           // with mutex_ held

    const std::filesystem::path link_;
    mutable std::mutex mutex_;
    ModemHandset handset_;
    int master_ = -1;
    int slave_ = -1;  // ours, for tcflow
    bool stopped_ = false;
    std::string slave_path_;
    std::optional<std::string> failure_;
    int wake_read_ = -1;
    int wake_write_ = -1;
    std::atomic<bool> stopping_{false};
    std::chrono::steady_clock::time_point start_;
    std::thread thread_;
};

// tarvex-sim --modem: runs until a signal or its time-out; returns the exit status.
int run_modem_sim(int argc, char** argv);
// The .reg text naming port as the handset's modem class instance 0000.
std::string modem_registry_text(const std::string& port);

}  // namespace tarvex::sim
