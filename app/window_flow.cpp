// The window's flow: start-up, the situation, closing, development mode and its keys, and how the
// window shows what the flow decides.
#include "app/window_flow.h"

#include <utility>

#include "app/app_settings.h"
#include "app/strings.h"
#include "core/messages.h"
#include "core/system_texts.h"
#include "platform/program_text.h"

namespace tarvex {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

std::string version_in_title() {
    return "(v" + std::string(platform::product_version()) + ")";
}

std::string normal_title() {
    return load_string(IDS_APP_NAME).value_or("") + " " + version_in_title();
}

std::string development_title() {
    return std::string(system_text::kDevelopmentTitle) + " " + version_in_title();
}

}  // namespace

WindowFlow::WindowFlow(platform::MessageLoop& loop, WindowView& view, Options options)
    : loop_(loop), view_(view), options_(std::move(options)) {
    window_ = std::make_unique<platform::FunctionWindow>(
        loop_, [this](UINT m, WPARAM w, LPARAM l) { return on_message(m, w, l); });
    if (options_.settings) {
        settings_ = options_.settings;
    } else {
        own_settings_ = std::make_unique<platform::Settings>(platform::Settings::default_path());
        settings_ = own_settings_.get();
    }
    vendor_address_ = vendor_address(*settings_);
}

WindowFlow::WorkerWait::WorkerWait(WindowFlow& flow)
    : flow_(flow), reply_(platform::reply_later()) {}

WindowFlow::WorkerWait::~WorkerWait() {
    reply_.reply(0);
    release();
}

void WindowFlow::WorkerWait::answer(LRESULT result) {
    reply_.reply(result);
    release();
}

void WindowFlow::WorkerWait::release() {
    if (std::exchange(given_, true)) return;
    if (--flow_.worker_waits_ > 0 || flow_.going_) return;
    std::vector<std::function<void()>> held = std::move(flow_.held_);
    flow_.held_.clear();
    for (auto& action : held) action();
}

std::shared_ptr<WindowFlow::WorkerWait> WindowFlow::worker_waits() {
    ++worker_waits_;
    return std::make_shared<WorkerWait>(*this);
}

void WindowFlow::when_worker_free(std::function<void()> action) {
    if (worker_waits_ == 0) {
        action();
        return;
    }
    held_.push_back(std::move(action));
}

WindowFlow::~WindowFlow() {
    // A worker or a modem job still waiting in a send to us is released at once (a reply kept
    // for later answers 0 as it goes), then the worker is told to close.
    going_ = true;
    held_.clear();
    // A posted box text held behind a question is ours to free.
    for (const Held& h : held_messages_)
        if (h.msg == WM_GUI_MESSAGE_BOX) delete reinterpret_cast<std::string*>(h.w);
    held_messages_.clear();
    questions_.clear();
    window_->destroy_window();
    modem_.reset();
    if (proc_) {
        (void)request_worker_close(proc_.get());
        proc_->join();
        proc_.reset();
    }
}

void WindowFlow::start() {
    // The upgrade thread; the worker reports WM_USER_WORKER_READY when it exists.
    CUpgradeProc::Options proc;
    proc.worker = options_.worker;
    proc.worker.dialog = window_->hwnd();
    proc.worker.registry = options_.registry;
    proc.worker.settings = settings_;
    proc.worker.log_inbox = modem_log_;
    proc.expect_sha256 = options_.expect_sha256;
    proc.record_file = options_.record_file;
    proc.attach_log = options_.attach_log;
    proc.windows_on_front_end = true;
    proc_ = std::make_unique<CUpgradeProc>(std::move(proc));

    dev_mode_ = settings_->get_int("DEVELOPMENT", "DEV", 0);
    if (dev_mode_ == 1) {
        view_.show(WindowControl::port_setup, true);
        view_.set_title(development_title());
    } else {
        view_.show(WindowControl::port_setup, false);
        view_.set_title(normal_title());
    }
    enable_six_controls(false);
    modem_count_ = 0;
    worker_devices_ = 1;
    upgrade_another_ = false;
    skip_confirm_ = false;
    enable_start_open(true);
}

void WindowFlow::shown() {
    ask({"", load_string(IDS_BATTERY_WARNING).value_or(""), BoxIcon::warning,
         BoxButtons::ok_cancel},
        [this](BoxAnswer a) { battery_answered(a); });
}

void WindowFlow::battery_answered(BoxAnswer answer) {
    if (answer != BoxAnswer::ok) {
        window_->post(WM_CLOSE);
        return;
    }
    if (options_.package.empty()) return;
    path_ = options_.package;
    update_path_field();
    if (situation_ == Situation::waiting_for_worker)
        situation_ = Situation::opening_when_ready;
    else if (situation_ != Situation::closing_when_ready)
        open_package();
}

LRESULT WindowFlow::on_message(UINT msg, WPARAM w, LPARAM l) {
    // Behind a modal question the window takes up what was posted only once it is answered. The
    // log window is no part of the main window: it shows and hides meanwhile (the completion
    // dialog waits for the main window's answer only, and Ctrl+D in the log window works).
    if (modal_open_ != 0 && msg != platform::WM_TIMER && msg != WM_GUI_SHOW_LOG &&
        !platform::handling_sent_message()) {
        held_messages_.push_back({msg, w, l});
        return 0;
    }
    // --record watches every notification beside the window.
    if (FrontEnd* watcher = proc_ ? proc_->observer() : nullptr)
        (void)decode_notification(*watcher, msg, w, l, /*owner=*/false);
    if (const std::optional<LRESULT> result = decode_notification(*this, msg, w, l)) return *result;
    if (modem_) {
        const auto answer = modem_->deliver(msg, w, l, [this](const ModemCall& call) -> LRESULT {
            on_modem_call(call);
            return 1;
        });
        if (answer) return *answer;
    }
    if (const std::optional<ModemJobEnd> done = modem_job_end_of(msg, w, l)) {
        on_modem_done(done->job, done->result);
        return 0;
    }
    switch (msg) {
        case platform::WM_TIMER:
            on_timer(static_cast<UINT>(w));
            return 0;
        case WM_CLOSE:
            close_path();
            return 0;
        case WM_APP_AFTER_DEVICE_COUNT:
            after_device_count();
            return 0;
        default:
            return 0;
    }
}

// --- the user's actions ---------------------------------------------------------------------

void WindowFlow::close_requested() {
    close_path();
}

void WindowFlow::told_to_end(bool hang_up) {
    // A hang-up (the terminal that started us went away) is ignored while an upgrade is under
    // way: cutting a flash would leave the handset without software.
    if (hang_up && upgrade_under_way()) return;
    end_without_question();
}

void WindowFlow::box_answered(int question, BoxAnswer answer) {
    modal_answered(question, QuestionAnswer{answer, {}, {}});
}

void WindowFlow::modal(int question, std::function<void()> show, std::function<void()> cancel) {
    if (modal_open_ != 0) {
        modal_waiting_.push_back({question, std::move(show), std::move(cancel)});
        return;
    }
    modal_open_ = question;
    show();
}

void WindowFlow::modal_answered(int question, const QuestionAnswer& answer) {
    if (question != modal_open_) {
        questions_.answer(question, answer);  // not a modal one (or answered already)
        return;
    }
    modal_open_ = 0;
    questions_.answer(question, answer);
    // The next question, then what was held behind, until a question is open again.
    while (modal_open_ == 0 && (!modal_waiting_.empty() || !held_messages_.empty())) {
        if (!modal_waiting_.empty()) {
            Waiting next = std::move(modal_waiting_.front());
            modal_waiting_.pop_front();
            if (shutting_down()) {
                next.cancel();
                continue;
            }
            modal_open_ = next.question;
            next.show();
            continue;
        }
        const Held h = held_messages_.front();
        held_messages_.pop_front();
        (void)on_message(h.msg, h.w, h.l);
    }
}

void WindowFlow::file_chosen(int question, const std::string& path) {
    modal_answered(question,
                   QuestionAnswer{path.empty() ? BoxAnswer::cancel : BoxAnswer::ok, path, {}});
}

void WindowFlow::port_setup_answered(int question, const std::optional<PortSetupChoice>& choice) {
    questions_.answer(question,
                      QuestionAnswer{choice ? BoxAnswer::ok : BoxAnswer::cancel, {}, choice});
}

void WindowFlow::on_timer(UINT id) {
    if (id == static_cast<UINT>(DevKeySequence::kTimerId)) {
        dev_keys_.expired();
        window_->kill_timer(id);
        return;
    }
    if (id != kRedetectTimer) return;
    window_->kill_timer(kRedetectTimer);
    become(Situation::redetecting);
    scan_modem_ports(ModemScan::redetection);
}

void WindowFlow::key(WindowKey k) {
    switch (k) {
        case WindowKey::ctrl_k:
            dev_key(1);
            return;
        case WindowKey::ctrl_w:
            dev_key(2);
            return;
        case WindowKey::ctrl_m:
            dev_key(3);
            return;
        case WindowKey::ctrl_y:
            dev_key(4);
            return;
        case WindowKey::ctrl_t:
            if (dev_mode_ != 0 && proc_) proc_->toggle_dump_mode();
            return;
        case WindowKey::ctrl_d:
            if (proc_) proc_->toggle_log_window();
            return;
    }
}

void WindowFlow::log_window_closed() {
    if (proc_) proc_->toggle_log_window();
}

void WindowFlow::log_cleaned() {
    // A long bench session frees its memory with Clean: the model lets its lines go too.
    when_worker_free([this] {
        if (proc_) proc_->clean_log();
    });
}

void WindowFlow::port_setup_clicked() {
    // One Port Setup at a time: a click while it is open, or while an earlier click waits for
    // the worker, does nothing. While the worker waits in a send for an answer the click waits
    // too, with everything else that would reach the worker, and goes on once it is free.
    if (port_setup_open_ || port_setup_held_) return;
    port_setup_held_ = true;
    when_worker_free([this] {
        port_setup_held_ = false;
        if (proc_) proc_->port_setup();
    });
}

void WindowFlow::dev_key(int step) {
    switch (dev_keys_.step(step)) {
        case DevKeySequence::Action::none:
            return;
        case DevKeySequence::Action::arm_timer:
            window_->kill_timer(DevKeySequence::kTimerId);
            window_->set_timer(DevKeySequence::kTimerId, DevKeySequence::kWindowMs);
            return;
        case DevKeySequence::Action::switch_mode:
            window_->kill_timer(DevKeySequence::kTimerId);
            switch_dev_mode();
            return;
    }
}

void WindowFlow::switch_dev_mode() {
    if (dev_mode_ == 1) {
        view_.show(WindowControl::port_setup, false);
        view_.show(WindowControl::force_boot, false);
        view_.show(WindowControl::downgrade, false);
        view_.enable(WindowControl::force_boot, false);
        view_.enable(WindowControl::downgrade, false);
        view_.check(WindowControl::force_boot, false);
        view_.check(WindowControl::downgrade, false);
        dev_mode_ = 0;
        view_.set_title(normal_title());
        if (proc_) proc_->set_dev_mode(false);
    } else {
        if (!started_) {
            view_.check(WindowControl::force_boot, false);
            view_.check(WindowControl::downgrade, false);
        }
        view_.enable(WindowControl::force_boot, true);
        view_.enable(WindowControl::downgrade, true);
        view_.show(WindowControl::port_setup, true);
        view_.show(WindowControl::force_boot, true);
        view_.show(WindowControl::downgrade, true);
        dev_mode_ = 1;
        view_.set_title(development_title());
        if (proc_) proc_->set_dev_mode(true);
    }
}

// --- closing ----------------------------------------------------------------------------------

void WindowFlow::close_path() {
    if (closing_or_ended() || end_after_modem()) return;
    if (busy_ || modem_busy()) {
        ask({std::string(kBoxCaption), load_string(IDS_EXIT_QUESTION).value_or(""), BoxIcon::none,
             BoxButtons::yes_no},
            [this](BoxAnswer a) {
                if (a != BoxAnswer::yes) return;
                if (closing_or_ended()) return;  // closed while the question was open
                end_without_question();
            });
        return;
    }
    end_without_question();
}

void WindowFlow::end_without_question() {
    if (closing_or_ended()) return;
    if (stop_modem_run()) {
        view_.cancel_questions();
        return;
    }
    if (!proc_) {
        end_flow();
        return;
    }
    // When the worker is not there yet, it is told when it reports ready.
    situation_ =
        request_worker_close(proc_.get()) ? Situation::closing : Situation::closing_when_ready;
    // A question open now (Port Setup or the version box the worker waits for, a box a worker
    // waiting in its sent device count stands behind) would hold the close until someone
    // answers it: each ends as its cancelling answer.
    view_.cancel_questions();
}

void WindowFlow::end_flow() {
    if (situation_ == Situation::ended) return;
    situation_ = Situation::ended;
    window_->kill_timer(DevKeySequence::kTimerId);
    window_->kill_timer(kRedetectTimer);
    view_.close_window();
}

bool WindowFlow::shutting_down() const {
    switch (situation_) {
        case Situation::closing_when_ready:
        case Situation::ending_modem_job:
        case Situation::closing:
        case Situation::ended:
            return true;
        default:
            return false;
    }
}

void WindowFlow::become(Situation s) {
    if (!shutting_down()) situation_ = s;
}

void WindowFlow::ask(const BoxText& box, std::function<void(BoxAnswer)> then) {
    // Nothing more is asked once the program is ending: the box's cancelling answer.
    if (shutting_down()) {
        if (then) then(cancelling_answer(box.buttons));
        return;
    }
    const int number = questions_.add([then = std::move(then)](const QuestionAnswer& a) {
        if (then) then(a.box);
    });
    modal(
        number, [this, number, box] { view_.ask(number, box); },
        [this, number, box] {
            questions_.answer(number, QuestionAnswer{cancelling_answer(box.buttons), {}, {}});
        });
}

void WindowFlow::warn(int string_number) {
    ask({load_string(IDS_APP_NAME).value_or(""),
         load_string(string_number, vendor_address_).value_or(""), BoxIcon::warning,
         BoxButtons::ok});
}

// --- what the window shows --------------------------------------------------------------------

void WindowFlow::enable_six_controls(bool enable) {
    for (WindowControl c :
         {WindowControl::port_setup, WindowControl::start, WindowControl::open, WindowControl::path,
          WindowControl::force_boot, WindowControl::downgrade})
        view_.enable(c, enable);
}

void WindowFlow::enable_start_open(bool enable) {
    view_.enable(WindowControl::start, enable);
    view_.enable(WindowControl::open, enable);
}

void WindowFlow::set_status(const std::string& text) {
    view_.set_status(text, kStatusText, kStatusBackground);
}

void WindowFlow::set_progress_range(int low, int high) {
    progress_high_ = high;
    view_.set_progress_range(low, high);
}

void WindowFlow::set_progress(int value) {
    view_.set_progress(value);
}

void WindowFlow::set_progress_colour(std::optional<std::uint32_t> colour) {
    view_.set_progress_colour(colour);
}

void WindowFlow::show_run_not_done() {
    set_status(std::string(kRunNotDoneStatus));
    set_progress_colour(std::nullopt);
    set_progress_range(0, 100);
    set_progress(0);
}

void WindowFlow::ready_for_another() {
    become(Situation::ready);
    set_status(std::string(kReadyStatus));
    set_progress_colour(std::nullopt);
    set_progress_range(0, 100);
    set_progress(0);
}

}  // namespace tarvex
