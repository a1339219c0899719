#include "app/cli/modem_dialog.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "app/app_settings.h"
#include "app/cli/battery_warning.h"
#include "app/cli/commands.h"
#include "app/cli/interrupt_watch.h"
#include "app/cli/terminal_question.h"
#include "app/strings.h"
#include "core/messages.h"
#include "engine/log_model.h"
#include "modem/modem_cancel.h"
#include "modem/modem_upgrade.h"
#include "package/firmware_package.h"
#include "platform/pause.h"
#include "platform/settings.h"
#include "platform/this_process.h"

namespace tarvex::cli {

namespace {

using SteadyClock = std::chrono::steady_clock;

class ModelLog final : public LogSink {
  public:
    void WriteLog(std::string_view text, std::uint32_t colour, int kind) override {
        model.add_line(text, colour, kind);
    }
    LogModel model;
};

class TerminalModemReport final : public ModemReport {
  public:
    TerminalModemReport(const UpgradeOptions& options, std::string vendor, std::FILE* out,
                        std::FILE* err)
        : options_(options),
          vendor_(std::move(vendor)),
          out_(out),
          err_(err),
          tty_(platform::is_terminal(out)) {}

    void status(const std::string& text) override {
        show([this, text] { status_now(text); });
    }
    void progress(int position) override {
        show([this, position] { progress_now(position); });
    }
    void message(const ModemMessage& m) override {
        show([this, m] { message_now(m); });
    }

    bool confirm(int string_number) override {
        end_line();
        const std::string text = load_string(string_number, vendor_).value_or("");
        if (options_.answer) {
            if (!options_.quiet)
                std::fprintf(out_, "%s %s\n", text.c_str(), *options_.answer ? "yes" : "no");
            return *options_.answer;
        }
        return ask_on_terminal(text, false, out_, err_);
    }

    void controls(bool) override {}
    void start_enabled(bool enabled) override { start_ = enabled; }
    void update_controls() override {}
    void finished(bool completed) override {
        completed_ = completed;
        show([this, completed] { finished_now(completed); });
    }

    // Ctrl-C arrived and its question opens: what the run shows meanwhile waits for the answer,
    // so that nothing is written over the question, and comes in its order after it.
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
        end_line();
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        for (const auto& f : waiting_) f();
        waiting_.clear();
    }
    bool start_offered() const { return start_; }
    bool completed() const { return completed_; }

  private:
    void show(std::function<void()> f) {
        std::lock_guard lock(mutex_);
        if (held_)
            waiting_.push_back(std::move(f));
        else
            f();
    }

    void status_now(const std::string& text) {
        const std::string shown = without_padding(text);
        // "Upgrading MMI...    (2/2) ( 40%)": the phase goes on the progress line, which shows
        // the percentage itself.
        for (std::string_view mark : {"(1/2)", "(2/2)"}) {
            const std::size_t at = shown.find(mark);
            if (at == std::string::npos) continue;
            phase_ = shown.substr(0, at + mark.size());
            if (shown.size() > at + mark.size()) return;
        }
        if (options_.quiet || shown == last_status_) return;
        last_status_ = shown;
        end_line();
        std::fprintf(out_, "%s\n", shown.c_str());
        std::fflush(out_);
    }

    void progress_now(int position) {
        if (options_.quiet) return;
        if (phase_ != bar_phase_) {
            bar_phase_ = phase_;
            phase_start_ = SteadyClock::now();
            last_plain_ = -1;
        }
        if (position <= 0) return;
        const double elapsed =
            std::chrono::duration<double>(SteadyClock::now() - phase_start_).count();
        const double left = elapsed * (100.0 - position) / position;
        if (!tty_) {
            if (position / 10 == last_plain_ / 10 && position != 100) return;
            last_plain_ = position;
            std::fprintf(out_, "%s %3d%% (%.0f s left)\n", bar_phase_.c_str(), position, left);
            std::fflush(out_);
            return;
        }
        constexpr int kWidth = 30;
        const int filled = position * kWidth / 100;
        std::fprintf(out_, "\r%s [%.*s%*s] %3d%%, %.0f s left  ", bar_phase_.c_str(), filled,
                     "##############################", kWidth - filled, "", position, left);
        std::fflush(out_);
        line_open_ = true;
    }

    void message_now(const ModemMessage& m) {
        end_line();
        std::string text = m.text;
        if (m.string_number) text = load_string(m.string_number, vendor_).value_or(text);
        std::fprintf(err_, "%s\n", without_padding(text).c_str());
        std::fflush(err_);
    }

    void finished_now(bool completed) {
        end_line();
        // The final message, which --quiet keeps: the status line said it otherwise.
        if (completed && options_.quiet) {
            std::fprintf(out_, "%s\n", std::string(kModemCompletedText).c_str());
            std::fflush(out_);
        }
    }

    void end_line() {
        if (line_open_.exchange(false)) std::fputc('\n', out_);
    }

    const UpgradeOptions& options_;
    std::string vendor_;
    std::FILE* out_;
    std::FILE* err_;
    bool tty_;
    std::atomic<bool> line_open_{false};
    bool start_ = false;
    bool completed_ = false;
    std::string last_status_;
    std::string phase_;
    std::string bar_phase_;
    SteadyClock::time_point phase_start_ = SteadyClock::now();
    int last_plain_ = -1;
    std::mutex mutex_;  // the run's thread and the interrupt's
    bool held_ = false;
    std::vector<std::function<void()>> waiting_;
};

}  // namespace

int run_modem_upgrade(const UpgradeOptions& options, std::FILE* out, std::FILE* err) {
    platform::Settings settings(platform::Settings::default_path());
    std::string error;
    const std::unique_ptr<Registry> registry =
        open_configured_registry(options.registry, settings, &error);
    if (!registry) {
        std::fprintf(err, "tarvex: %s\n", error.c_str());
        return 1;
    }
    ModelLog log;
    if (!options.log_file.empty() && !log.model.set_log_file(options.log_file, &error)) {
        std::fprintf(err, "tarvex: %s\n", error.c_str());
        return 1;
    }
    TerminalModemReport report(options, vendor_address(settings), out, err);
    if (!battery_confirmed(options, out, err, nullptr)) {
        std::fprintf(err, "The upgrade was not done.\n");
        return 1;
    }

    // The package opener prepares the modem-port image (a "QZ_" file, or the archive's "QZ_"
    // entry written into the work folder).
    int refused = 0;
    FunctionReport refusal([&](int number) { refused = number; });
    FirmwarePackage package(log, refusal);
    package.m_file_path = options.package;
    if (!package.open_package(false)) {
        report.message({refused ? refused : IDS_FILE_NOT_EXIST, {}});
        explain_package(options.package, err);
        return 1;
    }
    const std::string image = package.m_old_binary_ready ? package.m_old_binary_path : "";

    platform::Pause pause(platform::RealClock::instance());
    ModemCancel cancel(pause);
    ModemPort port(*registry, cancel.devices({}), pause, log);
    if (!port.ScanModemPorts()) {
        report.message(port.m_strMessage);
        return 1;
    }
    ModemUpgrade upgrade(port, report, log);
    const PrepareResult prepared = upgrade.PrepareModemUpgrade(image);
    if (prepared != PrepareResult::kReady && prepared != PrepareResult::kSameVersion) return 1;
    if (!report.start_offered()) return 1;
    if (!upgrade.Start()) return 1;

    // Ctrl-C during the run: the handset is being erased and written, so it asks first, as the
    // window's close does (with no terminal to answer on, it stops); then the run ends at once,
    // the call under way interrupted and the port closed, whatever the handset does. The run goes
    // on while the question is open; a run that ends first withdraws the question. Until here
    // the system's default ends the program at once: nothing of the handset is changed yet.
    std::atomic<bool> run_over{false};
    ModemRunEnd end;
    {
        InterruptWatch interrupts([&] {
            if (cancel.cancelled() || run_over.load()) return;
            report.hold();
            const std::optional<bool> stop = ask_on_terminal_while(
                without_padding(
                    load_string(IDS_EXIT_QUESTION).value_or("Do you want to exit the program?")),
                true, out, err, [&] { return run_over.load(); });
            if (stop.value_or(false)) cancel.cancel();
            report.release();
        });
        end = upgrade.RunModemUpgrade();
        run_over = true;
    }  // the question, if one is open, is withdrawn, and what the run showed meanwhile written
    switch (end.outcome) {
        case ModemRunEnd::Outcome::kCompleted:
            return 0;
        case ModemRunEnd::Outcome::kCancelled:
            std::fprintf(err, "Interrupted.\n");
            return 1;
        case ModemRunEnd::Outcome::kFailed:
            return 1;
    }
    return 1;
}

}  // namespace tarvex::cli
