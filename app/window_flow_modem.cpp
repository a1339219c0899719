// The second upgrade path, over the handset's USB modem port. The window counts the handset's
// modem ports itself (at re-detection, and at every other Start with a package that carries a
// modem-port image), then hands the checks and the run to its ModemSession's thread and shows
// what that thread reports. A package is checked against the handset before every run that did
// not check it already, so a package opened in between is never written unchecked.
#include <utility>

#include "app/strings.h"
#include "app/window_flow.h"
#include "core/messages.h"
#include "modem/modem_upgrade.h"

namespace tarvex {

namespace {

// The run's answer when it did not get past the checks at Start.
constexpr int kNotStarted = -1;

// The bar's colour once a modem-port run has completed, from the system's 0x00BBGGRR.
constexpr std::uint32_t rgb_of(std::uint32_t colorref) {
    return ((colorref & 0xFF) << 16) | (colorref & 0xFF00) | ((colorref >> 16) & 0xFF);
}

}  // namespace

ModemSession& WindowFlow::modem() {
    if (!modem_) {
        static const MemoryRegistry kNoPorts;
        modem_ = std::make_unique<ModemSession>(options_.registry ? *options_.registry : kNoPorts,
                                                options_.make_modem_device, loop_.clock(),
                                                window_->hwnd());
    }
    // The log window is the worker's: the lines go wherever the worker is now.
    modem_->set_log_window(proc_ ? proc_->main_window() : 0, modem_log_);
    return *modem_;
}

bool WindowFlow::modem_busy() const {
    return modem_ && modem_->running();
}

// Counts the handset's modem ports (about 1.5 s a port) on the modem thread, at re-detection and
// at every Start with a modem-port package; the window paints meanwhile, under the wait cursor,
// and after_modem_scan goes on with the count.
void WindowFlow::scan_modem_ports(ModemScan purpose) {
    ModemSession& s = modem();
    status(IDS_INIT_IN_PROGRESS_1_OF_2);
    set_progress_range(0, 100);
    set_progress(10);
    // Nothing may start another run while the count is under way.
    if (purpose == ModemScan::start) enable_start_open(false);
    modem_scan_ = purpose;
    const bool started = s.run(ModemJob::scan, [&p = s.port(), &r = s.report()] {
        (void)p.ScanModemPorts([&r](int i) { r.progress(i); });
        return p.m_nModemCount;
    });
    if (started) {
        view_.set_wait_cursor(true);
        return;
    }
    // Another job runs (Start and Open are off meanwhile) or the window is closing: the last
    // count stands.
    if (!shutting_down()) after_modem_scan(purpose, modem_count_);
}

void WindowFlow::after_modem_scan(ModemScan purpose, int count) {
    modem_count_ = count;
    set_progress(100);
    if (purpose == ModemScan::redetection) {
        if (modem_count_ > 1) {
            // As the worker's count would come: through the window, so --record sees it too.
            window_->send(WM_USER_DEVICE_COUNT, 2, 0);
        } else if (proc_) {
            proc_->check_handsets();
        }
        return;
    }
    // Start goes on as it would have without the count: the controls as Start found them.
    enable_start_open(true);
    if (modem_count_ == 0) {
        start_worker();  // the worker looks on the FTDI ports
        return;
    }
    if (modem_count_ == 1) {
        start_modem_upgrade();
        return;
    }
    show_run_not_done();
    warn(IDS_MULTIPLE_HANDSETS);
}

// The package is opened again for the modem path and its image checked against the handset on
// the modem thread; the job's end goes on from there.
bool WindowFlow::prepare_modem_upgrade() {
    ModemSession& s = modem();
    if (s.running()) return true;  // the checks are under way already
    if (!proc_) return false;
    // Through the upgrade thread's own Open: the digest logged, and --expect-sha256 checked
    // before the modem port is touched.
    const std::optional<PackageOpened> opened = proc_->open_package(path_);
    const bool usable = opened && opened->usable;
    const std::string image = usable && opened->modem_image ? opened->modem_image_path : "";
    modem_prepared_path_ = path_;
    opened_path_ = usable ? path_ : std::string();
    opened_modem_image_ = !image.empty();
    if (!usable) {
        // The package has told the user why (and given the controls back); no Start follows.
        if (modem_start_pending()) become(Situation::ready);
        modem_prepared_path_.clear();
        return false;
    }
    const bool then_start = modem_start_pending();
    if (s.run(ModemJob::prepare,
              [&u = s.upgrade(), image] { return static_cast<int>(u.PrepareModemUpgrade(image)); }))
        become(then_start ? Situation::checking_then_start : Situation::checking_modem_handset);
    return true;
}

// Start with a modem port counted.
void WindowFlow::start_modem_upgrade() {
    ModemSession& s = modem();
    if (s.running()) {
        // The checks are under way: Start follows them when they allow it.
        if (situation_ == Situation::checking_modem_handset) become(Situation::checking_then_start);
        return;
    }
    if (path_.empty()) {
        warn(IDS_SELECT_FILE);
        return;
    }
    if (modem_prepared_path_ != path_) {
        become(Situation::checking_then_start);
        enable_six_controls(false);
        prepare_modem_upgrade();
        return;
    }
    modem_message_shown_ = false;
    set_progress_colour(std::nullopt);
    set_progress_range(0, 100);
    const bool skip = std::exchange(skip_confirm_, false);
    enable_six_controls(false);
    const bool started = s.run(ModemJob::run, [&u = s.upgrade(), skip] {
        if (!u.Start(skip)) return kNotStarted;
        return u.RunModemUpgrade().completed() ? 0 : 1;
    });
    become(started ? Situation::modem_run : Situation::ready);
}

void WindowFlow::on_modem_call(const ModemCall& call) {
    const bool ending = end_after_modem();
    auto shown_text = [&] {
        if (call.number == 0) return call.text;
        return load_string(call.number, vendor_address_).value_or(call.text);
    };
    const std::string caption = load_string(IDS_APP_NAME).value_or("");
    switch (call.kind) {
        case ModemCall::Kind::status:
            set_status(call.text);
            return;
        case ModemCall::Kind::progress:
            set_progress(call.number);
            return;
        case ModemCall::Kind::message: {
            if (ending) return;  // the user asked to close: nothing more to read
            modem_message_shown_ = true;
            // The job waits for the OK.
            auto reply = std::make_shared<platform::LaterReply>(platform::reply_later());
            ask({caption, shown_text(), BoxIcon::warning, BoxButtons::ok},
                [reply](BoxAnswer) { reply->reply(1); });
            return;
        }
        case ModemCall::Kind::confirm: {
            auto reply = std::make_shared<platform::LaterReply>(platform::reply_later());
            if (ending) {
                reply->reply(0);
                return;
            }
            ask({caption, shown_text(), BoxIcon::warning, BoxButtons::ok_cancel},
                [this, reply](BoxAnswer a) {
                    reply->reply(a == BoxAnswer::ok && !end_after_modem() ? 1 : 0);
                });
            return;
        }
        case ModemCall::Kind::controls:
            // OPEN and START; the path field, Port Setup and the options stay as they are.
            if (!ending) {
                view_.enable(WindowControl::open, call.flag);
                view_.enable(WindowControl::start, call.flag);
            }
            return;
        case ModemCall::Kind::update_controls:
            // As WM_USER_UPDATE_CONTROLS, in its place among the job's calls.
            update_path_field();
            return;
        case ModemCall::Kind::start_enabled:
            // The checks before an automatic Start leave the button alone: Start follows them.
            if (!ending && !(call.flag && modem_start_pending()))
                view_.enable(WindowControl::start, call.flag);
            return;
        case ModemCall::Kind::finished:
            if (situation_ == Situation::modem_run || situation_ == Situation::completed)
                become(call.flag ? Situation::completed : Situation::modem_run);
            if (call.flag) {
                // The last block's progress step may fall short of the end: a completed run
                // shows a full bar.
                set_progress(progress_high_);
                set_progress_colour(rgb_of(kModemDoneColour));
            }
            return;
    }
}

void WindowFlow::on_modem_done(ModemJob job, int result) {
    if (!modem_) return;
    modem_->finish_job();
    if (job == ModemJob::scan) view_.set_wait_cursor(false);
    if (end_after_modem()) {
        situation_ = Situation::ready;  // the job has ended: the close goes on from here
        end_without_question();
        return;
    }
    if (job == ModemJob::scan) {
        after_modem_scan(modem_scan_, result);
        return;
    }
    if (job == ModemJob::prepare) {
        const auto prepared = static_cast<PrepareResult>(result);
        const bool allowed =
            prepared == PrepareResult::kReady || prepared == PrepareResult::kSameVersion;
        const bool then_start = modem_start_pending();
        become(Situation::ready);
        if (!then_start) return;
        if (allowed) {
            start_modem_upgrade();
            return;
        }
        // Refused (a lower version, another edition, no image, no answer): the user may choose
        // another package; Start stays as the checks left it.
        show_run_not_done();
        view_.enable(WindowControl::open, true);
        view_.enable(WindowControl::path, true);
        modem_prepared_path_.clear();
        return;
    }
    const bool completed = situation_ == Situation::completed;
    if (!completed) become(Situation::ready);
    if (result == 0 && completed) {
        // OPEN and START, enabled and shown; the path field, Port Setup and the options stay as
        // the run's start left them, as after a failed run.
        for (WindowControl c : {WindowControl::open, WindowControl::start}) {
            view_.enable(c, true);
            view_.show(c, true);
        }
        if (shutting_down()) return;
        const int number = questions_.add([this](const QuestionAnswer& a) {
            if (a.box == BoxAnswer::ok) {
                upgrade_another_ = true;
                ready_for_another();
            } else {
                window_->post(WM_CLOSE);
            }
        });
        modal(
            number, [this, number] { view_.ask_completion(number); },
            [this, number] {
                questions_.answer(number, QuestionAnswer{BoxAnswer::cancel, {}, {}});
            });
        return;
    }
    // Failed, or not started: its message has been shown; OPEN and START come back. A run the
    // user cancelled at the question is still ready to start.
    enable_start_open(true);
    if (result != kNotStarted || modem_message_shown_) show_run_not_done();
}

bool WindowFlow::look_for_modem_handset() {
    if (path_.empty()) return false;  // the worker start asks for a file
    // A dropped package has not been examined yet: it is now, as Open would, to learn which path
    // it takes. A refused one has shown why.
    if (path_ != opened_path_) {
        take_path_field();
        if (!open_package()) return true;
    }
    // Only a package with a modem-port image can take this path, and the ports are counted now:
    // a handset may have been plugged or unplugged since the last Start.
    if (!opened_modem_image_) {
        // No modem port takes this package: the worker's count of its own handsets is the whole
        // count, not one added to what an earlier Start found.
        modem_count_ = 0;
        return false;
    }
    scan_modem_ports(ModemScan::start);
    return true;
}

bool WindowFlow::stop_modem_run() {
    if (end_after_modem()) return true;
    if (!modem_busy()) return false;
    situation_ = Situation::ending_modem_job;
    modem_->cancel();
    enable_six_controls(false);
    set_status("Ending the modem-port upgrade...");
    // A box the job waits for is answered Cancel (end_without_question cancels every open
    // question), so the job can see that it is to end.
    return true;
}

}  // namespace tarvex
