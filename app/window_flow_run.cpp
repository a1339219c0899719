// Start on the worker path and what the worker tells the window: status, progress, the controls
// given back, the completion dialog and "&Upgrade", the device count of a re-detection, the
// questions it waits for (answered later: its send is replied to once the user has answered).
#include <utility>

#include "app/strings.h"
#include "app/window_flow.h"
#include "core/messages.h"
#include "core/system_texts.h"
#include "platform/program_text.h"

namespace tarvex {

void WindowFlow::start_clicked() {
    when_worker_free([this] { start_pressed(); });
}

void WindowFlow::start_pressed() {
    if (upgrade_another_) {
        enable_start_open(false);
        window_->set_timer(kRedetectTimer, kRedetectDelayMs);
        return;
    }
    // Text typed into the path field since the last Open or drop is discarded: Start takes the
    // package that was chosen.
    update_path_field();
    if (std::exchange(modem_count_fresh_, false)) {
        if (modem_count_ != 0)
            start_modem_upgrade();
        else
            start_worker();
        return;
    }
    if (modem_busy()) {
        start_modem_upgrade();  // the checks under way: Start follows them
        return;
    }
    if (look_for_modem_handset()) return;
    start_worker();
}

void WindowFlow::start_worker() {
    update_path_field();
    if (path_.empty()) {
        warn(IDS_SELECT_FILE);
        return;
    }
    set_progress(0);
    started_ = true;
    take_path_field();
    // The worker's development mode and Port Setup choice are its own (WM_USER_DEV_MODE,
    // WM_USER_PORT_SETUP): the request leaves them as they are.
    UpgradeRequest request;
    request.package_path = path_;
    request.option_bits = start_option_bits(view_.checked(WindowControl::force_boot),
                                            view_.checked(WindowControl::downgrade));
    package_note_due_ = true;
    if (!proc_ || !proc_->start_upgrade(request)) return;
    enable_six_controls(false);
    become(Situation::worker_run);
}

// --- the worker's notifications ---------------------------------------------------------------

void WindowFlow::worker_ready() {
    const Situation was = situation_;
    if (was == Situation::waiting_for_worker || was == Situation::opening_when_ready)
        situation_ = Situation::ready;
    if (was == Situation::closing_when_ready) {
        situation_ = request_worker_close(proc_.get()) ? Situation::closing : Situation::ready;
        return;
    }
    if (was == Situation::opening_when_ready) {
        take_path_field();
        open_package();
    }
}

void WindowFlow::status(int string_number) {
    // A number without a string leaves the line as it is.
    if (auto text = load_string(string_number, vendor_address_)) set_status(*text);
}

void WindowFlow::progress_setup(int count, int part) {
    const ProgressRange r = progress_range(count, part);
    if (r.busy) busy_ = true;
    set_progress_range(static_cast<int>(r.low), static_cast<int>(r.high));
    set_progress(0);
}

void WindowFlow::progress_step(std::int64_t position) {
    set_progress(static_cast<int>(position));
}

void WindowFlow::controls(bool enable, int string_number) {
    // The worker gives the controls back only when its run is over; a completed run has told us
    // first (WM_USER_END).
    const bool run_ended = enable && (worker_run() || redetecting());
    // A re-detection's search may end without a count (the handset vanished).
    if (run_ended) become(Situation::ready);
    enable_six_controls(enable);
    const Box b = button_control_box(string_number, vendor_address_);
    const bool refused = string_number != 0 && b.icon == BoxIcon::error;
    if (run_ended || (enable && refused)) show_run_not_done();
    if (string_number == 0) return;
    ask({std::string(kBoxCaption), b.text + package_note_for(string_number), b.icon,
         BoxButtons::ok});
}

void WindowFlow::end(int) {
    become(Situation::completed);
    enable_six_controls(true);
    set_status(load_string(IDS_UPGRADE_COMPLETE).value_or(""));
    if (shutting_down()) return;
    const int number =
        questions_.add([this](const QuestionAnswer& a) { completion_answered(a.box); });
    modal(
        number, [this, number] { view_.ask_completion(number); },
        [this, number] {
            questions_.answer(number, QuestionAnswer{BoxAnswer::cancel, {}, {}});
        });
}

void WindowFlow::completion_answered(BoxAnswer answer) {
    if (answer == BoxAnswer::ok) {
        upgrade_another_ = true;
        busy_ = false;
        ready_for_another();
    } else {
        // The close path follows, and asks first: the busy flag is still set.
        window_->post(WM_CLOSE);
    }
}

platform::LRESULT WindowFlow::device_count(int count) {
    // The worker waits in this send: it gets its answer at once, and whatever the count leads to
    // (the package opened again and Start pressed, or a box) follows once it has returned, so
    // nothing calls into a worker that is waiting nor holds it behind a box.
    if (redetecting()) become(Situation::ready);
    const DeviceCountDecision d = decide_device_count(modem_count_, count, upgrade_another_);
    worker_devices_ = count;
    if (d.continue_upgrade_another || d.message != 0) {
        // Nothing may start another run before the one this count leads to.
        if (d.continue_upgrade_another) enable_start_open(false);
        count_decision_ = d;
        window_->post(WM_APP_AFTER_DEVICE_COUNT);
    } else if (d.enable_start_open) {
        // The port search of a running upgrade reports its one handset here too; the controls
        // stay off until that upgrade ends, so a second start cannot disturb it.
        if (!worker_run()) enable_start_open(true);
    }
    return d.result;
}

void WindowFlow::after_device_count() {
    const DeviceCountDecision d = std::exchange(count_decision_, DeviceCountDecision{});
    if (d.continue_upgrade_another) {
        if (shutting_down()) return;  // the close came first: no run starts now
        bool opened = true;
        if (modem_count_ != 0) {
            opened = prepare_modem_upgrade();
        } else if (worker_devices_ != 0) {
            take_path_field();
            opened = open_package();
        }
        upgrade_another_ = false;
        if (!opened) {
            // A refusal's box is on its way. Start is not pressed: it would only refuse the same
            // package again, with the same box.
            enable_start_open(true);
            return;
        }
        // The Start below takes the path the re-detection's count gives, without counting again.
        modem_count_fresh_ = true;
        start_pressed();
    } else if (d.message != 0) {
        // The search's last status and progress were posted before it counted and have been
        // shown: the line says now that the run was not done.
        show_run_not_done();
        ask({load_string(IDS_APP_NAME).value_or(""),
             load_string(d.message, vendor_address_).value_or(""), BoxIcon::warning,
             BoxButtons::ok},
            [this](BoxAnswer) {
                // Re-detection took Start and Open: they come back, so that the user can try
                // again once the handset is connected (the next Start re-detects) or choose
                // another package.
                if (!worker_run()) enable_start_open(true);
            });
    }
}

bool WindowFlow::ask_yes_no(int string_number) {
    // The worker waits in its send until the user has answered; the window goes on meanwhile.
    const Box b = yes_no_box(string_number, vendor_address_);
    auto wait = worker_waits();
    ask({std::string(kBoxCaption), b.text, BoxIcon::question, BoxButtons::yes_no},
        [wait](BoxAnswer a) { wait->answer(a == BoxAnswer::yes ? IDYES : IDNO); });
    return false;  // the reply is given above, once answered
}

void WindowFlow::port_selected(const std::string& port, int baud) {
    view_.set_title(port + " ( " + std::to_string(baud) + "bps ) - v(v" +
                    std::string(platform::product_version()) + ")");
    view_.enable(WindowControl::start, true);
}

void WindowFlow::thread_end() {
    if (proc_) {
        proc_->join();
        proc_.reset();
    }
    end_flow();
}

// --- the windows the worker asks for ----------------------------------------------------------

void WindowFlow::cable_lost() {
    view_.notify(
        {"Warning", std::string(system_text::kCableLostBox), BoxIcon::none, BoxButtons::ok});
}

void WindowFlow::message_box(const std::string& text) {
    // The standard box: its caption is the application name, which the program empties.
    view_.notify({"", text, BoxIcon::none, BoxButtons::ok});
}

void WindowFlow::show_log(bool shown) {
    view_.show_log(shown);
}

void WindowFlow::version_box(const std::string& text) {
    // The worker waits for its OK; the window stays usable meanwhile.
    auto wait = worker_waits();
    const BoxText box{"", text, BoxIcon::information, BoxButtons::ok};
    if (shutting_down()) return;
    const int number = questions_.add([wait](const QuestionAnswer&) { wait->answer(1); });
    modal(
        number, [this, number, box] { view_.ask(number, box); },
        [this, number] {
            questions_.answer(number, QuestionAnswer{BoxAnswer::ok, {}, {}});
        });
}

platform::LRESULT WindowFlow::port_setup(const PortSetupRequest& request, PortSetupAnswer& answer) {
    // The worker waits for the choice, its request and answer in its frame until we reply; the
    // window stays usable meanwhile.
    auto wait = worker_waits();
    if (shutting_down()) return 0;
    port_setup_open_ = true;
    const int number = questions_.add([this, wait, out = &answer](const QuestionAnswer& a) {
        port_setup_open_ = false;
        if (a.choice) {
            out->port_text = a.choice->port_text;
            out->baud_text = a.choice->baud_text;
        }
        wait->answer(a.choice ? 1 : 0);
    });
    view_.ask_port_setup(number, request.ports, request.port_text, request.baud_text);
    return 0;
}

}  // namespace tarvex
