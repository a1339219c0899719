#pragma once
// The dialog's side of an upgrade, played on a terminal: it starts the upgrade thread, hands the
// worker the package and the options, shows the status, the progress and the system's messages,
// and answers the worker's questions from its options or by asking on the terminal.
//
// With --repeat it is the desktop program's "upgrade another" for a service bench: it re-detects
// (the worker's device check), upgrades the one handset found, prints a summary line per handset
// and goes on until interrupted; the final tally comes last.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/cli/interrupt_watch.h"
#include "app/upgrade_proc.h"
#include "platform/message_loop.h"
#include "platform/registry.h"

namespace tarvex::cli {

struct UpgradeOptions {
    std::string package;
    std::string port;      // skip the search: this port ...
    int baud = 0;          // ... at this rate (0: alternate as Port Setup does)
    std::string registry;  // --registry FILE
    bool force_boot = false;
    bool downgrade = false;
    bool dev = false;
    std::optional<bool> answer;  // --yes / --no
    std::string log_file;
    bool quiet = false;
    bool repeat = false;  // one handset after another until interrupted
    bool modem = false;   // the handset's USB modem port instead of the serial upgrade
};

// The registry a bench cable is searched through: SERIALCOMM and the handset's FTDI service
// naming `port` and nothing else, so a device check looks at that cable only.
std::unique_ptr<MemoryRegistry> one_port_registry(const std::string& port);

class TerminalDialog {
  public:
    TerminalDialog(UpgradeOptions options, std::FILE* out, std::FILE* err);
    // Runs one upgrade to its end (with --repeat, handsets until interrupted); returns the exit
    // status (0 completed, 1 refused or failed).
    int run();

  private:
    enum class Phase { kStarting, kDetecting, kUpgrading };
    // How one handset's run ended.
    enum class Outcome { kCompleted, kFailed, kNotUpgraded, kInterrupted };

    platform::LRESULT on_message(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
    void start_upgrade();
    void finish_run();
    void run_over();
    void detect();
    platform::LRESULT on_device_count(int count);
    void on_interrupt();
    void record_run(Outcome outcome);
    void print_tally();
    bool package_acceptable();
    int ask_yes_no(int string_number);
    // The question on the terminal; `no_terminal` is the answer when there is none to ask on.
    bool ask_on_terminal(const std::string& text, bool no_terminal);
    void show_status(int string_number);
    void show_progress(std::int64_t position);
    void print_message(int string_number);
    void show_waiting(const std::string& text);
    void end_progress_line();
    void explain_ports(std::FILE* to);

    UpgradeOptions options_;
    std::FILE* out_;
    std::FILE* err_;
    bool tty_;
    platform::MessageLoop loop_;
    platform::FunctionWindow window_;
    std::unique_ptr<Registry> registry_;  // outlives proc_: declared first
    std::unique_ptr<InterruptWatch> interrupts_;
    std::unique_ptr<CUpgradeProc> proc_;
    std::string vendor_address_;

    Phase phase_ = Phase::kStarting;
    std::atomic<bool> detecting_{false};  // read by the upgrade thread
    bool completed_ = false;
    bool failed_ = false;
    bool run_over_ = false;
    bool run_recorded_ = false;  // --repeat: the run's summary line is out
    bool closing_ = false;
    bool stop_requested_ = false;
    bool busy_ = false;  // a transfer is under way: an interrupt asks first
    unsigned interrupts_handled_ = 0;
    bool progress_line_open_ = false;
    int progress_part_ = 0;
    std::string last_status_;
    std::int64_t progress_high_ = 0;
    std::int64_t last_plain_percent_ = -1;
    std::chrono::steady_clock::time_point transfer_start_{};

    // --repeat
    bool wait_for_removal_ = false;  // the last handset must go before the next is taken
    std::string waiting_shown_;
    std::chrono::steady_clock::time_point run_start_{};
    std::string run_message_;  // the first line of the message that ended the run
    std::mutex versions_mutex_;
    std::optional<VersionsRead> versions_;  // written on the upgrade thread
    int handsets_ = 0;
    int upgraded_ = 0;
    int failed_runs_ = 0;
    int not_upgraded_ = 0;
};

}  // namespace tarvex::cli
