#include "app/cli/terminal_dialog.h"

#include <cstring>
#include <iostream>

#include "app/app_settings.h"
#include "app/cli/commands.h"
#include "app/dialog_logic.h"
#include "app/strings.h"
#include "core/messages.h"
#include "platform/command_line.h"
#include "platform/settings.h"
#include "platform/this_process.h"

namespace tarvex::cli {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {
// Status texts are padded with spaces for the dialog's fixed-width line.
std::string trimmed(std::string s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}
// Our own message: the dialog's loop ends.
constexpr UINT WM_APP_QUIT = platform::WM_USER + 3001;
}  // namespace

TerminalDialog::TerminalDialog(UpgradeOptions options, std::FILE* out, std::FILE* err)
    : options_(std::move(options)),
      out_(out),
      err_(err),
      tty_(platform::is_terminal(out)),
      loop_(platform::RealClock::instance()),
      window_(loop_, [this](UINT m, WPARAM w, LPARAM l) { return on_message(m, w, l); }) {
    platform::Settings settings(platform::Settings::default_path());
    vendor_address_ = vendor_address(settings);
}

int TerminalDialog::run() {
    // Opened here, before any port is touched: a registry file that cannot be read is a wrong
    // start. The worker reads the same store; it lives until the upgrade thread has ended.
    {
        platform::Settings settings(platform::Settings::default_path());
        std::string error;
        registry_ = open_configured_registry(options_.registry, settings, &error);
        if (!registry_) {
            std::fprintf(err_, "tarvex: %s\n", error.c_str());
            return 1;
        }
    }
    CUpgradeProc::Options o;
    o.worker.dialog = window_.hwnd();
    o.worker.log_file = options_.log_file;
    o.worker.registry = registry_.get();
    o.worker.hooks.cable_lost_warning = [err = err_] {
        std::fprintf(err,
                     "\nWarning: Cable connection lost!\n Turn off and on modem and Retry again\n");
    };
    o.worker.hooks.message_box = [err = err_](const std::string& text) {
        std::fprintf(err, "%s\n", text.c_str());
    };
    proc_ = std::make_unique<CUpgradeProc>(std::move(o));
    loop_.run();
    proc_->join();
    // Messages shown on the way (a forced downgrade's "lower version", a type change that goes
    // on) do not undo a completed upgrade.
    if (completed_) return 0;
    if (!failed_) std::fprintf(err_, "The upgrade was not done.\n");
    return 1;
}

void TerminalDialog::start_upgrade() {
    UpgradeRequest request;
    request.package_path = options_.package;
    request.port = options_.port;
    request.baud = options_.baud;
    request.option_bits = start_option_bits(options_.force_boot, options_.downgrade);
    request.dev_mode = options_.dev;
    const bool ok = proc_->start_upgrade(request);
    if (!ok) {
        std::fprintf(err_, "the upgrade thread did not start\n");
        failed_ = true;
        finish_run();
        return;
    }
}

// The worker enabled the controls again: this run is over. Let the worker finish the handler it
// is in (it may still post the completion or a second message), take everything it posted, and
// close.
void TerminalDialog::finish_run() {
    if (run_over_) return;
    run_over_ = true;
    if (proc_) proc_->call_on_worker([](CUpgradeWorker&) {});
    window_.post(WM_APP_QUIT);
}

LRESULT TerminalDialog::on_message(UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_USER_WORKER_READY:
            start_upgrade();
            return 0;
        case WM_USER_STATIC_LOG_CTRL:
            show_status(static_cast<int>(l));
            return 0;
        case WM_USER_PROG_SETUP: {
            const auto range = progress_range(static_cast<int>(w), static_cast<int>(l));
            progress_part_ = static_cast<int>(l);
            progress_high_ = range.high;
            last_plain_percent_ = -1;
            if (progress_part_ == UPGRADE_PART) transfer_start_ = std::chrono::steady_clock::now();
            return 0;
        }
        case WM_USER_PROG_PROC:
            if (progress_part_ == UPGRADE_PART) show_progress(l);
            return 0;
        case WM_USER_BTN_CTRL:
            if (l != 0) print_message(static_cast<int>(l));
            if (w == BTN_ENABLE) finish_run();
            return 0;
        case WM_USER_END:
            end_progress_line();
            completed_ = true;
            if (!options_.quiet) {
                std::fprintf(out_, "%s\n",
                             trimmed(load_string(IDS_UPGRADE_COMPLETE).value_or("")).c_str());
            }
            finish_run();
            return 0;
        case WM_USER_DEVICE_COUNT: {
            const auto d = decide_device_count(0, static_cast<int>(w), false);
            if (d.message) {
                print_message(d.message);
                finish_run();
            }
            return d.result;
        }
        case WM_USER_ASK_YESNO:
            return ask_yes_no(static_cast<int>(l));
        case WM_APP_QUIT:
            if (!closing_) {
                closing_ = true;
                if (!request_worker_close(proc_.get())) loop_.post_quit(0);
            }
            return 0;
        case WM_USER_THREAD_END:
            loop_.post_quit(0);
            return 0;
        default:
            return 0;
    }
}

void TerminalDialog::show_status(int string_number) {
    auto text = load_string(string_number, vendor_address_);
    if (!text || options_.quiet) return;
    // The search posts the same status at every attempt; a terminal shows it once.
    const std::string shown = trimmed(*text);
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
    if (box.icon == BoxIcon::error) failed_ = true;
    std::FILE* to = box.icon == BoxIcon::error ? err_ : out_;
    const std::string text = trimmed(box.text);
    std::fprintf(to, "%s\n",
                 box.icon == BoxIcon::error
                     ? platform::paint(to, platform::Paint::error, text).c_str()
                     : text.c_str());
    if (string_number == IDS_FILE_OPEN_FAIL) explain_unreadable_package(options_.package, to);
    std::fflush(to);
}

int TerminalDialog::ask_yes_no(int string_number) {
    end_progress_line();
    const Box box = yes_no_box(string_number, vendor_address_);
    if (options_.answer) {
        if (!options_.quiet)
            std::fprintf(out_, "%s %s\n", box.text.c_str(), *options_.answer ? "yes" : "no");
        return *options_.answer ? IDYES : IDNO;
    }
    if (!platform::is_terminal(stdin)) {
        std::fprintf(err_, "%s\nNo terminal to answer on; give --yes or --no. Answering no.\n",
                     box.text.c_str());
        return IDNO;
    }
    std::fprintf(out_, "%s [y/N] ", box.text.c_str());
    std::fflush(out_);
    std::string line;
    if (!std::getline(std::cin, line)) return IDNO;
    return (!line.empty() && (line[0] == 'y' || line[0] == 'Y')) ? IDYES : IDNO;
}

}  // namespace tarvex::cli
