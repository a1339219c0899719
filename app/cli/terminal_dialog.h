#pragma once
// The dialog's side of an upgrade, played on a terminal: it starts the upgrade thread, hands the
// worker the package and the options, shows the status, the progress and the system's messages,
// and answers the worker's questions from its options or by asking on the terminal.
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>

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
};

class TerminalDialog {
  public:
    TerminalDialog(UpgradeOptions options, std::FILE* out, std::FILE* err);
    // Runs one upgrade to its end; returns the exit status (0 completed, 1 refused or failed).
    int run();

  private:
    platform::LRESULT on_message(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
    void start_upgrade();
    void finish_run();
    int ask_yes_no(int string_number);
    void show_status(int string_number);
    void show_progress(std::int64_t position);
    void print_message(int string_number);
    void end_progress_line();

    UpgradeOptions options_;
    std::FILE* out_;
    std::FILE* err_;
    bool tty_;
    platform::MessageLoop loop_;
    platform::FunctionWindow window_;
    std::unique_ptr<Registry> registry_;  // outlives proc_: declared first
    std::unique_ptr<CUpgradeProc> proc_;
    std::string vendor_address_;

    bool completed_ = false;
    bool failed_ = false;
    bool run_over_ = false;
    bool closing_ = false;
    bool progress_line_open_ = false;
    int progress_part_ = 0;
    std::string last_status_;
    std::int64_t progress_high_ = 0;
    std::int64_t last_plain_percent_ = -1;
    std::chrono::steady_clock::time_point transfer_start_{};
};

}  // namespace tarvex::cli
