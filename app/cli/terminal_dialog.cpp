#include "app/cli/terminal_dialog.h"

#include <cstring>

#include "app/app_settings.h"
#include "app/cli/battery_warning.h"
#include "app/cli/commands.h"
#include "app/cli/terminal_question.h"
#include "app/dialog_logic.h"
#include "app/package_note.h"
#include "app/run_record.h"
#include "app/strings.h"
#include "core/log_sink.h"
#include "core/messages.h"
#include "core/system_texts.h"
#include "package/firmware_package.h"
#include "platform/port_access.h"
#include "platform/program_text.h"
#include "platform/settings.h"
#include "platform/this_process.h"
#include "platform/usb_identity.h"
#include "serial/ccom.h"
#include "serial/port_search.h"

namespace tarvex::cli {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {
std::string first_line(const std::string& s) {
    return without_padding(s.substr(0, s.find_first_of("\r\n")));
}
// Our own messages (WM_APP_QUIT, WM_APP_RUN_OVER, WM_APP_START, WM_APP_INTERRUPT) are numbered
// in core/message_numbers.h.
// The pause between two device checks while a bench waits for a handset.
constexpr UINT kDetectTimer = 1;
constexpr int kDetectPauseMs = 1000;
// After a run whose transfer began and did not complete, when no handset answers.
constexpr const char* kRestartTheHandset =
    "The last upgrade stopped during its transfer: the handset is still in its upgrader and "
    "answers nothing else. Switch the handset off and on, then start the upgrade again.";

std::string version_text(const sw_version_s& v) {
    return std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build);
}
}  // namespace

std::unique_ptr<MemoryRegistry> one_port_registry(const std::string& port) {
    auto r = std::make_unique<MemoryRegistry>();
    const std::string instance = "FTDIBUS\\BENCH+CABLE\\0000";
    const std::string service = std::string(regkey::kFtdiService) + "\\Enum";
    const std::string device = std::string(regkey::kEnumPrefix) + instance + "\\Device Parameters";
    if (r->SetString(regkey::kSerialComm, "\\Device\\VCP0", port) != RegResult::kOk ||
        r->SetString(service, "0", instance) != RegResult::kOk ||
        r->SetDword(service, "Count", 1) != RegResult::kOk ||
        r->SetString(device, "PortName", port) != RegResult::kOk)
        return nullptr;
    return r;
}

TerminalDialog::TerminalDialog(UpgradeOptions options, std::FILE* out, std::FILE* err)
    : options_(std::move(options)),
      out_(out),
      err_(err),
      tty_(platform::is_terminal(out)),
      loop_(platform::RealClock::instance()),
      window_(loop_, [this](UINT m, WPARAM w, LPARAM l) { return on_message(m, w, l); }) {
    platform::Settings settings(platform::Settings::default_path());
    vendor_address_ = vendor_address(settings);
    if (options_.json) {
        // The events own standard output; what a person reads goes to the error stream.
        json_ = std::make_unique<JsonEvents>(static_cast<FrontEnd&>(*this), out, tally_,
                                             vendor_address_);
        out_ = err;
        tty_ = platform::is_terminal(err);
    }
}

FrontEnd& TerminalDialog::front_end() {
    if (json_) return *json_;
    return *this;
}

int TerminalDialog::run() {
    // Opened here, before any port is touched: a registry file that cannot be read is a wrong
    // start. The worker reads the same store; it lives until the upgrade thread has ended. A bench
    // cable given by --port is searched alone.
    if (options_.repeat && !options_.port.empty()) {
        registry_ = one_port_registry(options_.port);
        if (!registry_) {
            std::fprintf(err_, "tarvex: cannot describe the port %s\n", options_.port.c_str());
            return 1;
        }
    } else {
        platform::Settings settings(platform::Settings::default_path());
        std::string error;
        registry_ = open_configured_registry(options_.registry, settings, &error);
        if (!registry_) {
            std::fprintf(err_, "tarvex: %s\n", error.c_str());
            return 1;
        }
    }
    // A bench learns of a refused package before it waits for the first handset.
    if (options_.repeat && !package_acceptable()) return 1;
    // The window's first question, once before the first run.
    if (!battery_confirmed(options_, out_, err_, json_.get())) {
        std::fprintf(err_, "The upgrade was not done.\n");
        if (json_) json_->exit(1, 0, 0, 0, 0);
        return 1;
    }

    // Before the upgrade thread starts, so that it and the port's threads leave Ctrl-C to us.
    interrupts_ = std::make_unique<InterruptWatch>([this] { window_.post(WM_APP_INTERRUPT); });

    CUpgradeProc::Options o;
    o.worker.dialog = window_.hwnd();
    o.worker.log_file = options_.log_file;
    o.worker.registry = registry_.get();
    // The cable-lost warning, the boxes and the versions read come as FrontEnd calls on this
    // thread, in their place among the worker's notifications.
    o.windows_on_front_end = true;
    // Bytes on the wire and resends, for the JSON events and the record.
    o.worker.make_com_port = [this](platform::MessageLoop&,
                                    LogSink& log) -> std::unique_ptr<ComPort> {
        std::unique_ptr<CCom> port = options_.serial_devices
                                         ? std::make_unique<CCom>(log, options_.serial_devices)
                                         : std::make_unique<CCom>(log);
        return std::make_unique<WireTallyPort>(std::move(port), tally_);
    };
    o.expect_sha256 = options_.expect_sha256;
    proc_ = std::make_unique<CUpgradeProc>(std::move(o));
    loop_.run();
    proc_->join();
    interrupts_.reset();
    int status;
    if (options_.repeat) {
        print_tally();
        status = failed_runs_ == 0 && !run_.failed ? 0 : 1;
    } else {
        // Messages shown on the way (a forced downgrade's "lower version", a type change that
        // goes on) do not undo a completed upgrade.
        if (!run_.completed && !run_.failed) std::fprintf(err_, "The upgrade was not done.\n");
        if (run_.started)
            conclude_run(run_.completed     ? Outcome::kCompleted
                         : run_.interrupted ? Outcome::kInterrupted
                         : run_.failed      ? Outcome::kFailed
                                            : Outcome::kNotUpgraded);
        status = run_.completed ? 0 : 1;
    }
    if (json_) {
        if (options_.repeat) {
            json_->exit(status, handsets_, upgraded_, failed_runs_, not_upgraded_);
        } else {
            const bool run_failed = !run_.completed && (run_.failed || run_.interrupted);
            json_->exit(status, run_.started ? 1 : 0, run_.completed ? 1 : 0, run_failed ? 1 : 0,
                        run_.started && !run_.completed && !run_failed ? 1 : 0);
        }
    }
    return status;
}

// The package as a start would load it, without the worker: its messages, and whether it passes.
bool TerminalDialog::package_acceptable() {
    RecordingLog log;
    std::vector<int> messages;
    PackageHooks hooks;
    hooks.disconnect = [&](int number) {
        if (number > 0) messages.push_back(number);
    };
    FunctionReport report([&](int number) {
        if (number > 0) messages.push_back(number);
    });
    FirmwarePackage package(log, report, hooks);
    package.m_file_path = options_.package;
    if (package.load_package(LoadOptions{})) return true;
    for (int m : messages) print_message(m);
    run_.failed = true;
    return false;
}

void TerminalDialog::start_upgrade() {
    become(Situation::kRunning);
    run_ = Run{};  // started: not until the worker has the request
    run_.start_wall = std::chrono::system_clock::now();
    run_.start = std::chrono::steady_clock::now();
    tally_.reset();
    waiting_shown_.clear();
    UpgradeRequest request;
    request.package_path = options_.package;
    request.port = options_.port;
    request.baud = options_.baud;
    request.option_bits = start_option_bits(options_.force_boot, options_.downgrade);
    if (options_.dev) request.dev_mode = true;
    // The upgrade thread hashes the package once for the start, logs the digest and checks it
    // against --expect-sha256. A bench runs for hours: the file may have been replaced since the
    // last handset (or since the check at the program's start), and then the bench stops rather
    // than refuse handset after handset. No handset was touched: the run that never began has no
    // record, no events and no place in the tally.
    CUpgradeProc::StartResult started;
    if (!proc_->start_upgrade(request, &started)) {
        std::fprintf(err_, "the upgrade thread did not start\n");
        stop_without_run();
        return;
    }
    digest_ = started.digest;
    if (!started.started) {
        stop_without_run();
        return;
    }
    // The worker's first notification is taken on this thread, after this.
    run_.started = true;
    if (json_) {
        json_->set_handset(handsets_ + 1);
        json_->run_start({options_.package, digest_, options_.port});
    }
}

void TerminalDialog::stop_without_run() {
    run_.failed = true;
    close();
}

void TerminalDialog::close() {
    if (situation_ == Situation::kClosing) return;
    closed_in_ = situation_;
    situation_ = Situation::kClosing;
    window_.kill_timer(kDetectTimer);
    if (!request_worker_close(proc_.get())) loop_.post_quit(0);
}

void TerminalDialog::become(Situation s) {
    // A closing dialog is never taken back by a late notification.
    if (situation_ == Situation::kClosing) return;
    situation_ = s;
}

TerminalDialog::Situation TerminalDialog::run_situation() const {
    return situation_ == Situation::kClosing ? closed_in_ : situation_;
}

bool TerminalDialog::in_run() const {
    const Situation s = run_situation();
    return s == Situation::kRunning || s == Situation::kTransferring || s == Situation::kRunOver;
}

// The worker enabled the controls again: this run is over. Let the worker finish the handler it
// is in (it may still post the completion or a second message), take everything it posted, and
// then close or go on.
void TerminalDialog::finish_run() {
    if (run_.over) return;
    run_.over = true;
    become(Situation::kRunOver);
    // The image's texts stay after the run, for the record.
    if (std::optional<PackageView> p = proc_ ? proc_->package_view() : std::nullopt)
        package_ = std::move(*p);
    window_.post(WM_APP_RUN_OVER);
}

void TerminalDialog::run_over() {
    if (!options_.repeat) {
        window_.post(WM_APP_QUIT);
        return;
    }
    const bool reached = run_.versions.has_value();
    // A run that met no handset (it went before the upgrade's own search) is nobody's line.
    if (!run_.recorded && (reached || run_.completed || run_.failed))
        record_run(run_.completed ? Outcome::kCompleted
                   : run_.failed  ? Outcome::kFailed
                                  : Outcome::kNotUpgraded);
    else if (!run_.recorded)
        // Its events still end, so that every start has its end; it is no handset's record.
        conclude_run(Outcome::kNotUpgraded, false);
    // The terminal shows no log window, and the log file (--log) has every line already: a bench
    // that runs for days must not keep them all in memory as well.
    if (proc_) proc_->clean_log();
    // An upgraded handset comes back with the new version; any other stays as it was and is
    // taken again only after it has gone.
    become(run_.completed ? Situation::kWaitingForHandset : Situation::kWaitingForRemoval);
    detect();
}

void TerminalDialog::detect() {
    if (situation_ == Situation::kClosing) return;
    if (!proc_ || !proc_->check_handsets()) {
        std::fprintf(err_, "the upgrade thread is gone\n");
        run_.failed = true;
        window_.post(WM_APP_QUIT);
    }
}

LRESULT TerminalDialog::on_device_count(int count) {
    const Situation now = run_situation();
    if (now != Situation::kWaitingForHandset && now != Situation::kWaitingForRemoval) {
        const auto d = decide_device_count(0, count, false);
        if (d.message) {
            print_message(d.message);
            finish_run();
        }
        return d.result;
    }
    // A bench that is closing takes no further handset.
    if (situation_ == Situation::kClosing) return 0;
    if (count == 1 && now == Situation::kWaitingForHandset) {
        // The worker's check returns first; the start request follows it.
        become(Situation::kRunning);
        window_.post(WM_APP_START);
        return 1;
    }
    if (count == 0) {
        become(Situation::kWaitingForHandset);
        show_waiting("Waiting for a handset ...");
    } else if (count > 1) {
        show_waiting(without_padding(load_string(IDS_MULTIPLE_HANDSETS).value_or("")) +
                     "\nWaiting until one handset is connected ...");
    } else {
        show_waiting("Waiting for the handset to be disconnected ...");
    }
    window_.set_timer(kDetectTimer, kDetectPauseMs);
    return 0;
}

void TerminalDialog::show_waiting(const std::string& text) {
    if (text == waiting_shown_) return;
    waiting_shown_ = text;
    end_progress_line();
    if (!options_.quiet) {
        std::fprintf(out_, "%s\n", text.c_str());
        std::fflush(out_);
    }
}

// Ctrl-C: between handsets it ends at once; during a transfer it asks first, as the desktop
// program's close path does.
void TerminalDialog::on_interrupt() {
    const unsigned count = interrupts_ ? interrupts_->count() : 0;
    if (situation_ == Situation::kClosing || count <= interrupts_handled_) return;
    interrupts_handled_ = count;
    if (situation_ == Situation::kTransferring) {
        end_progress_line();
        const bool stop = ask_on_terminal(
            without_padding(
                load_string(IDS_EXIT_QUESTION).value_or("Do you want to exit the program?")),
            true, out_, err_);
        // A Ctrl-C pressed while the question was open was part of it.
        interrupts_handled_ = interrupts_->count();
        if (!stop) return;
    }
    close();
}

void TerminalDialog::conclude_run(Outcome outcome, bool record) {
    if (run_.concluded) return;
    run_.concluded = true;
    const bool cable_lost = run_.cable_lost;
    if (outcome == Outcome::kNotUpgraded && run_broke_off(cable_lost, run_.segment_total))
        outcome = Outcome::kFailed;
    note_cut_transfer(outcome);
    RunEnd e;
    switch (outcome) {
        case Outcome::kCompleted:
            e.result = "completed";
            break;
        case Outcome::kFailed:
            e.result = "failed";
            break;
        case Outcome::kNotUpgraded:
            e.result = "not upgraded";
            break;
        case Outcome::kInterrupted:
            e.result = "interrupted";
            break;
    }
    e.string_number = run_.message_number;
    e.text = run_.message;
    if (e.text.empty() && cable_lost) e.text = kCableLostText;
    e.exit_status = outcome == Outcome::kCompleted ? 0 : 1;
    e.duration =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run_.start).count();
    e.bytes = tally_.bytes.load();
    e.resends = tally_.resends.load();
    e.segments = run_.segments_done;
    e.segment_total = run_.segment_total;
    if (json_) json_->run_end(e);
    if (record && !options_.record_file.empty()) write_record(e);
}

void TerminalDialog::note_cut_transfer(Outcome outcome) {
    int cut = -1;
    if (outcome == Outcome::kCompleted)
        cut = 0;
    else if (run_.transfer_began)
        cut = 1;
    else if (run_.versions)
        cut = 0;
    if (cut < 0) return;
    platform::Settings settings(platform::Settings::default_path());
    if (settings.get_int(kSettingsSection, kTransferCutKey, 0) != cut)
        (void)settings.write_int(kSettingsSection, kTransferCutKey, cut);
}

bool TerminalDialog::transfer_was_cut() const {
    platform::Settings settings(platform::Settings::default_path());
    return settings.get_int(kSettingsSection, kTransferCutKey, 0) == 1;
}

void TerminalDialog::write_record(const RunEnd& e) {
    const std::optional<VersionsRead>& v = run_.versions;
    RunRecord r;
    r.start = utc_time_text(std::chrono::system_clock::to_time_t(run_.start_wall));
    r.end = utc_time_text(std::chrono::system_clock::to_time_t(std::chrono::system_clock::now()));
    r.program = "tarvex";
    r.version = std::string(platform::product_version());
    r.handset = handsets_ + 1;
    r.port = options_.port;
    if (v) take_versions(r, *v, e.result == "completed");
    if (!r.port.empty()) {
        if (const auto usb = platform::usb_identity(r.port)) {
            r.usb_serial = usb->serial;
            r.usb_path = usb->bus_path;
        }
    }
    r.package = options_.package;
    r.sha256 = digest_;
    take_package_texts(r, package_);
    r.bytes = e.bytes;
    r.resends = e.resends;
    r.segments = e.segments;
    r.segment_total = e.segment_total;
    r.duration = e.duration;
    r.result = e.result;
    r.string_number = e.string_number;
    r.message = e.text;
    std::string error;
    if (!append_record(options_.record_file, r, &error))
        std::fprintf(err_, "%s\n",
                     platform::paint(err_, platform::Paint::error,
                                     "tarvex: the run was not recorded: " + error)
                         .c_str());
}

void TerminalDialog::record_run(Outcome outcome, bool cut_short) {
    conclude_run(outcome);
    run_.recorded = true;
    ++handsets_;
    switch (outcome) {
        case Outcome::kCompleted:
            ++upgraded_;
            break;
        case Outcome::kNotUpgraded:
            ++not_upgraded_;
            break;
        case Outcome::kFailed:
        case Outcome::kInterrupted:
            ++failed_runs_;
            break;
    }
    const std::optional<VersionsRead>& v = run_.versions;
    std::string port = v ? v->port : options_.port;
    if (port.empty()) port = "-";
    std::string before = "?";
    if (v) before = v->handset_software.emergency ? "emergency" : version_text(v->handset_system);
    std::string after;
    switch (outcome) {
        case Outcome::kCompleted:
            after = v ? version_text(v->package_mmi) : "?";
            break;
        case Outcome::kNotUpgraded:
            after = "unchanged";
            break;
        default:
            after = cut_short ? "incomplete" : "unchanged";
            break;
    }
    std::string result;
    switch (outcome) {
        case Outcome::kCompleted:
            result = "completed";
            break;
        case Outcome::kFailed:
            result = "failed: " + run_.message;
            break;
        case Outcome::kNotUpgraded:
            result = "not upgraded";
            break;
        case Outcome::kInterrupted:
            result = "interrupted";
            break;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - run_.start).count();
    end_progress_line();
    std::fprintf(out_, "handset %d: %s  MMI %s -> %s  %.1f s  %s\n", handsets_, port.c_str(),
                 before.c_str(), after.c_str(), seconds, result.c_str());
    std::fflush(out_);
}

void TerminalDialog::print_tally() {
    end_progress_line();
    std::fprintf(out_, "%d handset%s: %d upgraded, %d failed, %d not upgraded\n", handsets_,
                 handsets_ == 1 ? "" : "s", upgraded_, failed_runs_, not_upgraded_);
    std::fflush(out_);
}

LRESULT TerminalDialog::on_message(UINT msg, WPARAM w, LPARAM l) {
    if (const std::optional<LRESULT> result = decode_notification(front_end(), msg, w, l))
        return *result;
    switch (msg) {
        case WM_APP_START:
            if (situation_ == Situation::kClosing) return 0;
            start_upgrade();
            return 0;
        case WM_TIMER:
            if (w == kDetectTimer) {
                window_.kill_timer(kDetectTimer);
                detect();
            }
            return 0;
        case WM_APP_RUN_OVER:
            run_over();
            return 0;
        case WM_APP_INTERRUPT:
            on_interrupt();
            return 0;
        case WM_APP_QUIT:
            close();
            return 0;
        default:
            return 0;
    }
}

void TerminalDialog::worker_ready() {
    if (!options_.repeat) {
        start_upgrade();
        return;
    }
    become(Situation::kWaitingForHandset);
    detect();
}

void TerminalDialog::status(int string_number) {
    // Shown at the upgrader's "+START": from here on the handset answers frames only.
    if (string_number == IDS_UPGRADE_IN_PROGRESS) run_.transfer_began = true;
    show_status(string_number);
}

void TerminalDialog::progress_setup(int count, int part) {
    const auto range = progress_range(count, part);
    progress_part_ = part;
    progress_high_ = range.high;
    last_plain_percent_ = -1;
    if (situation_ == Situation::kRunning && range.busy) become(Situation::kTransferring);
    if (progress_part_ == UPGRADE_PART) {
        transfer_start_ = std::chrono::steady_clock::now();
        run_.segment_total = count;
        run_.segments_done = 0;
    }
}

void TerminalDialog::progress_step(std::int64_t position) {
    if (progress_part_ != UPGRADE_PART) return;
    run_.segments_done = position;
    show_progress(position);
}

void TerminalDialog::controls(bool enable, int string_number) {
    if (string_number != 0) print_message(string_number);
    if (!enable) return;
    const Situation now = situation_;
    // A start refused by its digest gives the controls back though no run began.
    if (in_run() && run_.started) {
        finish_run();
    } else if (now == Situation::kWaitingForHandset || now == Situation::kWaitingForRemoval) {
        // A device check cut short (the handset dropped off while it was probed) gives no
        // count: look again.
        window_.set_timer(kDetectTimer, kDetectPauseMs);
    }
}

void TerminalDialog::end(int) {
    end_progress_line();
    run_.completed = true;
    // The final message, --quiet or not: it is what the completion dialog says.
    std::fprintf(out_, "%s\n",
                 without_padding(load_string(IDS_UPGRADE_COMPLETE).value_or("")).c_str());
    std::fflush(out_);
    finish_run();
}

LRESULT TerminalDialog::device_count(int count) {
    return on_device_count(count);
}

void TerminalDialog::cable_lost() {
    // Between handsets one comes and goes as it pleases.
    if (situation_ == Situation::kWaitingForHandset || situation_ == Situation::kWaitingForRemoval)
        return;
    run_.cable_lost = true;
    std::fprintf(err_, "\nWarning: %.*s\n", static_cast<int>(system_text::kCableLostBox.size()),
                 system_text::kCableLostBox.data());
}

void TerminalDialog::message_box(const std::string& text) {
    std::fprintf(err_, "%s\n", text.c_str());
}

void TerminalDialog::versions_read(const VersionsRead& versions) {
    run_.versions = versions;
}

void TerminalDialog::thread_end() {
    // A run cut short by the user: the handset may hold part of the image. A run that ended as
    // the user stopped may not have been counted yet either. A start refused before the worker
    // had the request touched no handset: nothing to report.
    const bool upgrading = run_.started && in_run();
    const bool cut_short = run_situation() == Situation::kTransferring;
    if (upgrading && !run_.over && !run_.completed) {
        if (options_.repeat) {
            record_run(Outcome::kInterrupted, cut_short);
        } else {
            end_progress_line();
            std::fprintf(err_, "Interrupted.\n");
            run_.interrupted = true;
        }
        run_.failed = true;
    } else if (options_.repeat && upgrading && !run_.recorded && (run_.completed || run_.over)) {
        record_run(run_.completed ? Outcome::kCompleted
                   : run_.failed  ? Outcome::kFailed
                                  : Outcome::kNotUpgraded,
                   cut_short);
    }
    loop_.post_quit(0);
}

void TerminalDialog::show_status(int string_number) {
    auto text = load_string(string_number, vendor_address_);
    if (!text || options_.quiet) return;
    // The search posts the same status at every attempt; a terminal shows it once.
    const std::string shown = without_padding(*text);
    if (shown == last_status_) return;
    last_status_ = shown;
    end_progress_line();
    std::fprintf(out_, "%s\n", shown.c_str());
    std::fflush(out_);
}

void TerminalDialog::show_progress(std::int64_t position) {
    if (options_.quiet || progress_high_ <= 0) return;
    const double fraction = std::min(1.0, static_cast<double>(position) / progress_high_);
    if (!tty_) {
        // Plain lines for logs and pipes: one per tenth.
        const auto tenth = static_cast<std::int64_t>(fraction * 10);
        if (tenth != last_plain_percent_) {
            last_plain_percent_ = tenth;
            std::fprintf(out_, "segment %lld/%lld\n", static_cast<long long>(position),
                         static_cast<long long>(progress_high_));
            std::fflush(out_);
        }
        return;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - transfer_start_).count();
    const double rate = seconds > 0 ? position * 65536.0 / seconds : 0;  // bytes per second
    const double left = position > 0 ? seconds * (progress_high_ - position) / position : 0;
    constexpr int kWidth = 30;
    const int filled = static_cast<int>(fraction * kWidth);
    std::string bar(filled, '#');
    bar.append(kWidth - filled, '.');
    std::fprintf(out_, "\r[%s] %lld/%lld segments  %6.1f KiB/s  %d:%02d left ", bar.c_str(),
                 static_cast<long long>(position), static_cast<long long>(progress_high_),
                 rate / 1024, static_cast<int>(left) / 60, static_cast<int>(left) % 60);
    std::fflush(out_);
    progress_line_open_ = true;
}

void TerminalDialog::end_progress_line() {
    if (progress_line_open_) {
        std::fputc('\n', out_);
        progress_line_open_ = false;
    }
}

void TerminalDialog::print_message(int string_number) {
    end_progress_line();
    const Box box = button_control_box(string_number, vendor_address_);
    if (box.icon == BoxIcon::error) {
        run_.failed = true;
        if (run_.message.empty()) {
            run_.message = first_line(box.text);
            run_.message_number = string_number;
        }
    }
    std::FILE* to = box.icon == BoxIcon::error ? err_ : out_;
    const std::string text = without_padding(box.text);
    std::fprintf(to, "%s\n",
                 box.icon == BoxIcon::error
                     ? platform::paint(to, platform::Paint::error, text).c_str()
                     : text.c_str());
    // The first refusal a package brings names what is wrong with the file itself.
    if (is_package_refusal(string_number) && !run_.package_noted) {
        run_.package_noted = true;
        explain_package(options_.package, to);
    }
    if (string_number == IDS_CONNECTION_FAILED || string_number == IDS_NOT_CONNECTED) {
        if (transfer_was_cut())
            std::fprintf(to, "%s\n",
                         platform::paint(to, platform::Paint::warning, kRestartTheHandset).c_str());
        explain_ports(to);
    }
    std::fflush(to);
}

// A handset that did not answer may be behind a port this user may not open or another program
// holds: say so, with the cure, as `tarvex ports` does.
void TerminalDialog::explain_ports(std::FILE* to) {
    std::vector<std::string> ports;
    if (!options_.port.empty()) {
        ports.push_back(options_.port);
    } else if (registry_) {
        struct Quiet : LogSink {
            void WriteLog(std::string_view, std::uint32_t, int) override {}
        } quiet;
        PortSearch search(*registry_, quiet);
        search.SearchPorts();
        for (const auto& p : search.m_portInfoList) ports.push_back(p.port_name);
    }
    const bool rule_installed = platform::udev_rule_installed();
    if (ports.empty()) {
        for (const std::string& line : platform::no_port_hints(rule_installed))
            std::fprintf(to, "%s\n", platform::paint(to, platform::Paint::warning, line).c_str());
    }
    for (const std::string& port : ports) {
        for (const std::string& line :
             platform::port_problems(platform::check_port(port), rule_installed))
            std::fprintf(to, "%s\n", platform::paint(to, platform::Paint::warning, line).c_str());
    }
}

bool TerminalDialog::ask_yes_no(int string_number) {
    end_progress_line();
    const Box box = yes_no_box(string_number, vendor_address_);
    if (options_.answer) {
        if (!options_.quiet)
            std::fprintf(out_, "%s %s\n", box.text.c_str(), *options_.answer ? "yes" : "no");
        return *options_.answer;
    }
    return ask_on_terminal(box.text, false, out_, err_);
}

}  // namespace tarvex::cli
