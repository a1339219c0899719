#pragma once
// The dialog's side of an upgrade, played on a terminal: it starts the upgrade thread, hands the
// worker the package and the options, shows the status, the progress and the system's messages,
// and answers the worker's questions from its options or by asking on the terminal.
//
// With --repeat it is the desktop program's "upgrade another" for a service bench: it re-detects
// (the worker's device check), upgrades the one handset found, prints a summary line per handset
// and goes on until interrupted; the final tally comes last.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/cli/interrupt_watch.h"
#include "app/cli/json_events.h"
#include "app/front_end.h"
#include "app/upgrade_proc.h"
#include "app/wire_tally.h"
#include "platform/message_loop.h"
#include "platform/registry.h"
#include "platform/serial_device.h"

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
    bool repeat = false;        // one handset after another until interrupted
    bool modem = false;         // the handset's USB modem port instead of the serial upgrade
    std::string expect_sha256;  // --expect-sha256: 64 lower-case hex digits, or empty
    bool json = false;          // --json: events on `out`, the human output on `err`
    std::string record_file;    // --record FILE: a line for each handset's run
    // The port object's devices; the system's own when empty (the in-process demo hands in its
    // simulated handset's).
    std::function<std::unique_ptr<platform::SerialDevice>()> serial_devices;
};

// The registry a bench cable is searched through: SERIALCOMM and the handset's FTDI service
// naming `port` and nothing else, so a device check looks at that cable only.
std::unique_ptr<MemoryRegistry> one_port_registry(const std::string& port);

class TerminalDialog : private FrontEnd {
  public:
    TerminalDialog(UpgradeOptions options, std::FILE* out, std::FILE* err);
    // Runs one upgrade to its end (with --repeat, handsets until interrupted); returns the exit
    // status (0 completed, 1 refused or failed).
    int run();

  private:
    // Where the dialog is.
    enum class Situation {
        kStarting,           // the upgrade thread is starting; nothing asked of the worker yet
        kWaitingForHandset,  // --repeat: device checks until one handset answers
        kWaitingForRemoval,  // --repeat: device checks until the last handset has gone
        kRunning,            // a handset's run, from the start request on
        kTransferring,       // its transfer is under way: the handset is half-written until the end
        kRunOver,            // the worker gave the controls back: the run's end is being taken
        kClosing,            // the worker is asked to close; the loop ends with the thread
    };
    // What one handset's run has come to: set as it goes, cleared at each start.
    struct Run {
        bool started = false;        // the worker has the request
        bool over = false;           // the worker gave the controls back
        bool completed = false;      // "Upgrade has been completed!"
        bool failed = false;         // an error message was shown, or the start was refused
        bool interrupted = false;    // the user ended it before its end
        bool concluded = false;      // its end event and record line are out
        bool recorded = false;       // --repeat: its summary line is out
        bool package_noted = false;  // what is wrong with the package file was said
        std::string message;         // the first line of the message that ended it
        int message_number = 0;
        std::int64_t segments_done = 0;  // of the transfer: acknowledged, and the total
        std::int64_t segment_total = 0;
        std::chrono::steady_clock::time_point start{};
        std::chrono::system_clock::time_point start_wall{};
        bool transfer_began = false;           // the upgrader's "+START" came
        bool cable_lost = false;               // the worker warned of it during the run
        std::optional<VersionsRead> versions;  // the handset's, once read
    };
    // How one handset's run ended.
    enum class Outcome { kCompleted, kFailed, kNotUpgraded, kInterrupted };

    platform::LRESULT on_message(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
    // The worker's notifications (FrontEnd), decoded once by decode_notification.
    void worker_ready() override;
    void status(int string_number) override;
    void progress_setup(int count, int part) override;
    void progress_step(std::int64_t position) override;
    void controls(bool enable, int string_number) override;
    void end(int string_number) override;
    platform::LRESULT device_count(int count) override;
    bool ask_yes_no(int string_number) override;
    void port_selected(const std::string&, int) override {}
    void update_controls() override {}
    void thread_end() override;
    void cable_lost() override;
    void message_box(const std::string& text) override;
    void versions_read(const VersionsRead& versions) override;
    // Where the worker's notifications go: the JSON stream in front of us, or we ourselves.
    FrontEnd& front_end();
    void start_upgrade();
    // A start refused before the worker had the request: the bench ends with an error status.
    void stop_without_run();
    // No further handset: the worker is asked to close (once).
    void close();
    void become(Situation s);
    // The situation that counts for the run: the one closing began in, while closing.
    Situation run_situation() const;
    bool in_run() const;
    void finish_run();
    void run_over();
    void detect();
    platform::LRESULT on_device_count(int count);
    void on_interrupt();
    // cut_short: the transfer was under way when the run ended.
    void record_run(Outcome outcome, bool cut_short = false);
    // The end of one handset's run in every mode: the JSON end event and the record line.
    void conclude_run(Outcome outcome, bool record = true);
    void write_record(const RunEnd& e);
    void print_tally();
    bool package_acceptable();
    void show_status(int string_number);
    void show_progress(std::int64_t position);
    void print_message(int string_number);
    void show_waiting(const std::string& text);
    void end_progress_line();
    void explain_ports(std::FILE* to);
    // A transfer that began and did not complete leaves the handset in its upgrader, which
    // answers no AT command until the handset is switched off and on: the settings keep a note
    // of it, so that the next run that finds no handset says so.
    void note_cut_transfer(Outcome outcome);
    bool transfer_was_cut() const;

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
    WireTally tally_;  // counted on the upgrade thread, read here
    std::unique_ptr<JsonEvents> json_;
    std::string digest_;   // the package file's SHA-256 at the run's start
    PackageView package_;  // as the last run left it: the record's image texts

    Situation situation_ = Situation::kStarting;
    Situation closed_in_ = Situation::kStarting;  // where kClosing began
    Run run_;

    unsigned interrupts_handled_ = 0;
    bool progress_line_open_ = false;
    int progress_part_ = 0;
    std::string last_status_;
    std::int64_t progress_high_ = 0;
    std::int64_t last_plain_percent_ = -1;
    std::chrono::steady_clock::time_point transfer_start_{};

    // --repeat
    std::string waiting_shown_;
    int handsets_ = 0;
    int upgraded_ = 0;
    int failed_runs_ = 0;
    int not_upgraded_ = 0;
};

}  // namespace tarvex::cli
