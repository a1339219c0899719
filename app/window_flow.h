#pragma once
// WindowFlow: what the main window does after each button, key, drop, timer, notification and
// answer, with no toolkit. A view (app/window_view.h) draws what the flow tells it and hands it
// the user's actions; the flow talks to the upgrade thread (CUpgradeProc) and to the modem-port
// path (ModemSession) and hears both through its own window on the window thread's loop.
//
// Read it in this order:
//   window_flow.cpp          start-up, the situation, closing, development mode and its keys
//   window_flow_package.cpp  a package from Open, a drop or the command line
//   window_flow_run.cpp      Start on the worker path, its notifications, the device count, the
//                            completion dialog and "&Upgrade"
//   window_flow_modem.cpp    Start on the modem path: the count of the modem ports, the checks,
//                            the run
//   window_questions.h       boxes as questions answered later
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/dialog_logic.h"
#include "app/front_end.h"
#include "app/modem_session.h"
#include "app/upgrade_proc.h"
#include "app/window_questions.h"
#include "app/window_view.h"
#include "modem/modem_port.h"
#include "platform/message_loop.h"
#include "platform/registry.h"
#include "platform/settings.h"

namespace tarvex {

class WindowFlow final : public WindowEvents, private FrontEnd {
  public:
    struct Options {
        // A package named on the command line: taken as if chosen with Open, after the battery
        // warning.
        std::string package;
        // Where the worker and the modem path look for ports; not owned, outlives the flow.
        const Registry* registry = nullptr;
        // The per-user settings (DEVELOPMENT/DEV, the vendor address, COMPORT); not owned.
        platform::Settings* settings = nullptr;
        // The worker's configuration as a test or a later feature wants it; the flow fills in its
        // window, the registry and the settings.
        WorkerConfig worker;
        // How the modem-port path opens the handset's modem port: the system's device when empty.
        ModemDeviceFactory make_modem_device;
        // --expect-sha256: the digest a package file must have (lower-case hex); empty: any.
        std::string expect_sha256;
        // --record FILE (or the RecordFile setting): a record line for each run; empty: none.
        std::string record_file;
        // Run on the upgrade thread once the worker exists: the view's log window takes the
        // lines logged so far and every later one from the model.
        std::function<void(LogModel&)> attach_log;
    };

    // What the window is doing: one value, from which every question of the kind "is a run under
    // way, is the program closing" is answered. A closing situation is never left for another.
    enum class Situation {
        waiting_for_worker,      // the upgrade thread has not reported its worker yet
        opening_when_ready,      // ... and the command line's package is opened once it has
        ready,                   // nothing under way
        redetecting,             // re-detection asked the worker for a count that has not come
        worker_run,              // a start request went to the worker and its run has not ended
        checking_modem_handset,  // a modem-port job checks the package against the handset
        checking_then_start,     // ... and Start follows those checks
        modem_run,               // a modem-port run is under way
        completed,               // the last run completed (on either path)
        closing_when_ready,      // closing before the worker exists: it is told once it does
        ending_modem_job,        // closing: the modem job is told to end; the window follows
        closing,                 // the worker was told to close
        ended,
    };
    // The flow's timers, on its own window.
    static constexpr platform::UINT kRedetectTimer = 100;
    static constexpr int kRedetectDelayMs = 500;
    // The status line's colours, and the bar's once a modem-port run has completed (0xRRGGBB).
    static constexpr std::uint32_t kStatusText = 0xE6E6E6;
    static constexpr std::uint32_t kStatusBackground = 0x616161;

    // loop: the window thread's loop, which the toolkit pumps. view: draws the window; outlives
    // the flow.
    WindowFlow(platform::MessageLoop& loop, WindowView& view, Options options);
    ~WindowFlow() override;
    WindowFlow(const WindowFlow&) = delete;
    WindowFlow& operator=(const WindowFlow&) = delete;

    // The start-up: the upgrade thread, the controls, the development flag, the title. The view
    // shows the window after it and then calls shown(), from its loop.
    void start();
    // The window is up: the battery warning.
    void shown();

    // --- WindowEvents: the view hands the user's actions here ----------------------------------
    void open_clicked() override;
    void start_clicked() override;
    void port_setup_clicked() override;
    void close_requested() override;
    void key(WindowKey key) override;
    void files_dropped(const std::vector<std::string>& paths) override;
    void box_answered(int question, BoxAnswer answer) override;
    void file_chosen(int question, const std::string& path) override;
    void port_setup_answered(int question, const std::optional<PortSetupChoice>& choice) override;
    void told_to_end(bool hang_up) override;
    void log_window_closed() override;
    void log_cleaned() override;

    // --- what the window is doing, for the view and the tests ---------------------------------
    Situation situation() const { return situation_; }
    platform::HWND hwnd() const { return window_->hwnd(); }
    platform::MessageLoop& loop() { return loop_; }
    CUpgradeProc* upgrade_proc() { return proc_.get(); }
    bool busy() const { return busy_; }
    bool started() const { return started_; }
    bool upgrade_another() const { return upgrade_another_; }
    bool dev_mode() const { return dev_mode_ != 0; }
    const std::string& path() const { return path_; }
    int modem_count() const { return modem_count_; }
    // A modem-port job (the count, the checks before a run, or the run) is under way.
    bool modem_busy() const;
    // A box, dialog or question is open and not yet answered.
    bool asking() const { return questions_.any_open(); }
    // A start request went to the worker and its run has not ended, or a modem-port job runs.
    bool upgrade_under_way() const { return worker_run() || modem_busy(); }
    // The flow is done and the window is to close.
    bool ended() const { return situation_ == Situation::ended; }
    ModemSession& modem();

  private:
    // --- window_flow.cpp -------------------------------------------------------------------------
    platform::LRESULT on_message(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
    void battery_answered(BoxAnswer answer);
    void on_timer(platform::UINT id);
    // The close path: asks first while an upgrade is under way, then tells the worker to close.
    void close_path();
    // The same without the question. Every open question ends as its cancelling answer.
    void end_without_question();
    void end_flow();
    bool shutting_down() const;
    // The situation changes to s, unless the program is closing.
    void become(Situation s);
    bool worker_run() const { return situation_ == Situation::worker_run; }
    bool redetecting() const { return situation_ == Situation::redetecting; }
    bool modem_start_pending() const { return situation_ == Situation::checking_then_start; }
    bool end_after_modem() const { return situation_ == Situation::ending_modem_job; }
    bool closing_or_ended() const {
        return situation_ == Situation::closing || situation_ == Situation::ended;
    }
    // The worker waits in a send for the user's answer (its question, Port Setup, the version
    // box): the reply is given once answered. Meanwhile nothing calls into the worker, which would
    // run inside its wait; such an action is held and runs once the worker is free again.
    class WorkerWait {
      public:
        explicit WorkerWait(WindowFlow& flow);
        // Unanswered (the flow is closing): the worker gets 0 before anything held runs.
        ~WorkerWait();
        WorkerWait(const WorkerWait&) = delete;
        WorkerWait& operator=(const WorkerWait&) = delete;
        void answer(platform::LRESULT result);

      private:
        void release();
        WindowFlow& flow_;
        platform::LaterReply reply_;
        bool given_ = false;
    };
    std::shared_ptr<WorkerWait> worker_waits();
    void when_worker_free(std::function<void()> action);
    void dev_key(int step);
    void switch_dev_mode();
    // A box over the window; `then` gets its answer, at once (the cancelling one) once the
    // program is ending.
    void ask(const BoxText& box, std::function<void(BoxAnswer)> then = {});
    // One modal question at a time, as the window always showed them: a box, the completion
    // dialog or the Open dialog asked while another is open waits for its answer, and what the
    // worker and the modem job post meanwhile is held and handled, in order, once it is answered.
    // `show` asks the view; `cancel` answers the question as cancelled when the program ends
    // before it is shown.
    void modal(int question, std::function<void()> show, std::function<void()> cancel);
    void modal_answered(int question, const QuestionAnswer& answer);
    void warn(int string_number);

    // --- what the window shows
    // --------------------------------------------------------------------
    void enable_six_controls(bool enable);
    void enable_start_open(bool enable);
    void set_status(const std::string& text);
    void set_progress_range(int low, int high);
    void set_progress(int value);
    void set_progress_colour(std::optional<std::uint32_t> colour);
    // A run ended without completing: the status line says so and the bar empties.
    void show_run_not_done();
    // "&Upgrade" in the completion dialog: the next Start re-detects the handset.
    void ready_for_another();
    void update_path_field() { view_.set_path(path_); }
    void take_path_field() { path_ = view_.path(); }

    // --- window_flow_package.cpp
    // ------------------------------------------------------------------ The package in path_
    // handed to the worker and checked; false when refused (it has shown why) or there is no
    // worker.
    bool open_package();
    // For the first box of a refusal of the package just handed to the worker: what is wrong
    // with the file itself, after a blank line; empty for any other box.
    std::string package_note_for(int string_number);

    // --- window_flow_run.cpp
    // ---------------------------------------------------------------------- Start, once the worker
    // is free to take it.
    void start_pressed();
    void start_worker();
    void after_device_count();
    void completion_answered(BoxAnswer answer);
    // FrontEnd: the worker's notifications, decoded by decode_notification.
    void worker_ready() override;
    void status(int string_number) override;
    void progress_setup(int count, int part) override;
    void progress_step(std::int64_t position) override;
    void controls(bool enable, int string_number) override;
    void end(int string_number) override;
    platform::LRESULT device_count(int count) override;
    bool ask_yes_no(int string_number) override;
    void port_selected(const std::string& port, int baud) override;
    void update_controls() override { update_path_field(); }
    void thread_end() override;
    void cable_lost() override;
    void message_box(const std::string& text) override;
    void show_log(bool shown) override;
    void version_box(const std::string& text) override;
    platform::LRESULT port_setup(const PortSetupRequest& request, PortSetupAnswer& answer) override;

    // --- window_flow_modem.cpp
    // --------------------------------------------------------------------
    enum class ModemScan { start, redetection };
    void scan_modem_ports(ModemScan purpose);
    void after_modem_scan(ModemScan purpose, int count);
    // False when the package was refused before any check began (its box is on its way).
    bool prepare_modem_upgrade();
    void start_modem_upgrade();
    // A call of the modem job; a sent one (a box, a question) is answered later.
    void on_modem_call(const ModemCall& call);
    void on_modem_done(ModemJob job, int result);
    void modem_completion_answered(BoxAnswer answer);
    // Start before any re-detection: true when the package carries a modem-port image, and the
    // handset's modem ports are counted to decide what Start does (or the package was refused).
    bool look_for_modem_handset();
    // Closing during a modem-port job: the job is told to end and the window ends after it.
    bool stop_modem_run();

    platform::MessageLoop& loop_;
    WindowView& view_;
    Options options_;
    std::unique_ptr<platform::FunctionWindow> window_;
    std::unique_ptr<platform::Settings> own_settings_;
    platform::Settings* settings_ = nullptr;
    std::string vendor_address_;
    std::unique_ptr<CUpgradeProc> proc_;
    Questions questions_;

    std::string path_;  // m_strPath: the path field's text as the flow last took or set it
    bool started_ = false;
    bool busy_ = false;
    bool upgrade_another_ = false;
    int modem_count_ = 0;
    int worker_devices_ = 1;
    bool skip_confirm_ = false;
    int dev_mode_ = 0;
    DevKeySequence dev_keys_;
    int progress_high_ = 100;
    struct Held {
        platform::UINT msg;
        platform::WPARAM w;
        platform::LPARAM l;
    };
    struct Waiting {
        int question;
        std::function<void()> show;
        std::function<void()> cancel;
    };
    int modal_open_ = 0;                       // the modal question shown now, 0 for none
    std::deque<Waiting> modal_waiting_;        // modal questions asked while one was open
    std::deque<Held> held_messages_;           // posted while a modal question was open
    int worker_waits_ = 0;                     // replies the worker waits for
    std::vector<std::function<void()>> held_;  // actions held until it is free
    bool port_setup_open_ = false;             // the worker's Port Setup is asked now
    bool port_setup_held_ = false;             // a Port Setup click waits for the worker
    bool going_ = false;                       // the flow is being destroyed

    Situation situation_ = Situation::waiting_for_worker;
    // What the last package check found: Start takes its path from the package now open.
    std::string opened_path_;
    bool opened_modem_image_ = false;
    // Re-detection has just counted the modem ports: the Start it presses uses that count.
    bool modem_count_fresh_ = false;
    bool package_note_due_ = false;       // the worker is examining the package just handed to it
    DeviceCountDecision count_decision_;  // the count answered, its consequences still to come

    // The modem-port path. Declared last so that it goes first: its job is ended and joined
    // while everything it reports to still exists.
    std::string modem_prepared_path_;   // the package the last checks were made for
    bool modem_message_shown_ = false;  // the job under way showed a failure's message
    ModemScan modem_scan_ = ModemScan::start;
    std::shared_ptr<LogInbox> modem_log_ = std::make_shared<LogInbox>();
    std::unique_ptr<ModemSession> modem_;
};

}  // namespace tarvex
