// The window's flow behind a recording view, with no toolkit: the scenarios of the Qt window's
// recorded traces (tests/traces/window/*.trace), driven the same way, must give the same traces
// byte for byte. The real upgrade thread and worker run in real time over the engine tests' port
// double with in-process simulated handsets; the modem path's fake handset runs in the flow's
// virtual time. Each box is answered only once the worker has handed the flow all it posted.
#include "app/window_flow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <thread>
#include <variant>

#include "core/messages.h"
#include "platform/whole_file.h"
#include "tests/engine/worker_harness.h"
#include "tests/modem/fake_modem.h"
#include "tests/test_system.h"
#include "tests/traces/window_scenarios.h"
#include "tests/traces/window_trace.h"

namespace tarvex::test {
namespace {

using trace::WindowShot;
using TraceControl = trace::WindowControl;

// A user's answer: Enter (the first button), Esc (the cancelling one), a button by its text, or
// a file chosen in the Open dialog.
enum class Key { enter, esc };
struct Button {
    std::string text;
};
struct ChooseFile {
    std::string path;
};
using Reply = std::variant<Key, Button, ChooseFile>;

std::string icon_name(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::information:
            return "information";
        case BoxIcon::warning:
            return "warning";
        case BoxIcon::error:
            return "error";
        case BoxIcon::question:
            return "question";
        case BoxIcon::none:
            break;
    }
    return "none";
}

std::string buttons_of(BoxButtons b) {
    switch (b) {
        case BoxButtons::ok:
            return "[OK]";
        case BoxButtons::ok_cancel:
            return "[OK|Cancel]";
        case BoxButtons::yes_no:
            break;
    }
    return "[&Yes|&No]";
}

// The window as the Qt dialog draws it, written down the way the Qt window's recorder sees it: a
// change Qt reports as it is made (a control enabled, shown or ticked, the path, the title, the
// bar's value or colour, the log window) is looked at at once; the status line, the bar's range
// and the wait cursor, which Qt does not report, come with the next reported change. As a
// QProgressBar, a value outside the range is not taken, and a range that leaves the value
// outside resets it below the range.
class RecordingView final : public WindowView {
  public:
    explicit RecordingView(const std::string& dir) {
        trace_.rename(dir, "$DIR");
        for (auto& c : shot_.controls) {
            c.enabled = true;
            c.shown = true;
        }
        for (TraceControl c :
             {TraceControl::port_setup, TraceControl::force_boot, TraceControl::downgrade})
            shot_[c].shown = false;
        for (TraceControl c : {TraceControl::force_boot, TraceControl::downgrade})
            shot_[c].enabled = false;
        shot_.status_text = WindowFlow::kStatusText;
        shot_.status_background = WindowFlow::kStatusBackground;
        look();
    }

    struct Asked {
        enum class Kind { box, completion, file, port_setup } kind;
        int question;
        BoxButtons buttons = BoxButtons::ok;
        std::vector<std::string> ports;
        std::string port_text;
        std::string baud_text;
    };

    void answer(Reply r) { replies_.push_back(std::move(r)); }
    // Every box from now on answered with Enter, however many come.
    void enter_to_all() { enter_to_all_ = true; }
    bool waiting() const { return !replies_.empty() || !due_.empty(); }
    void note(const std::string& line) {
        look();
        trace_.event(line);
    }
    std::string text() {
        look();
        return trace_.str();
    }
    bool closed() const { return closed_; }
    bool usable(WindowControl c) const {
        const auto& at = shot_[static_cast<TraceControl>(c)];
        return at.enabled && at.shown;
    }
    // Questions to answer now, and the cancelled ones to hand back, in order.
    std::deque<std::pair<Asked, Reply>>& due() { return due_; }
    std::deque<Asked>& cancelled() { return cancelled_; }
    // Questions asked with no answer queued for them, still open.
    const std::vector<Asked>& open_questions() const { return open_; }

    // --- WindowView --------------------------------------------------------------------------
    void enable(WindowControl c, bool on) override { change(at(c).enabled, on); }
    void show(WindowControl c, bool on) override { change(at(c).shown, on); }
    void check(WindowControl c, bool on) override { change(at(c).checked, on); }
    bool checked(WindowControl c) const override {
        return shot_[static_cast<TraceControl>(c)].checked;
    }
    void set_path(const std::string& path) override { change(shot_.path, path); }
    std::string path() const override { return shot_.path; }
    void set_status(const std::string& text, std::uint32_t fg, std::uint32_t bg) override {
        shot_.status = text;
        shot_.status_text = fg;
        shot_.status_background = bg;
    }
    void set_progress_range(int low, int high) override {
        // As QProgressBar::setRange: no signal of its own, but a value left outside the new
        // range is reset below it and the bar repainted at once.
        shot_.progress_low = low;
        shot_.progress_high = std::max(low, high);
        if (shot_.progress_value < low - 1 || shot_.progress_value > shot_.progress_high)
            shot_.progress_value = low - 1;
    }
    void set_progress(int value) override {
        // As QProgressBar::setValue: a value outside the range is not taken.
        if (value > shot_.progress_high || value < shot_.progress_low) {
            if (shot_.progress_high != 0 || shot_.progress_low != 0) return;
        }
        change(shot_.progress_value, value);
    }
    void set_progress_colour(std::optional<std::uint32_t> colour) override {
        change(shot_.progress_colour, colour);
    }
    void set_title(const std::string& title) override { change(shot_.title, title); }
    void set_wait_cursor(bool waiting) override { shot_.wait_cursor = waiting; }
    void ask(int question, const BoxText& box) override {
        note("box " + trace_.text(box.caption) + " " + trace_.text(box.text) + " " +
             icon_name(box.icon) + " " + buttons_of(box.buttons));
        asked({Asked::Kind::box, question, box.buttons, {}, {}, {}});
    }
    void ask_completion(int question) override {
        note("completion dialog");
        asked({Asked::Kind::completion, question, BoxButtons::ok_cancel, {}, {}, {}});
    }
    void choose_file(int question, const std::string&) override {
        note("file dialog");
        asked({Asked::Kind::file, question, BoxButtons::ok_cancel, {}, {}, {}});
    }
    void ask_port_setup(int question, const std::vector<std::string>& ports,
                        const std::string& port_text, const std::string& baud_text) override {
        std::string list;
        for (const auto& p : ports) list += (list.empty() ? "" : "|") + p;
        note("port setup [" + list + "]");
        asked({Asked::Kind::port_setup, question, BoxButtons::ok_cancel, ports, port_text,
               baud_text});
    }
    void cancel_questions() override {
        for (auto& o : open_) cancelled_.push_back(o);
        open_.clear();
        for (auto& [a, r] : due_) cancelled_.push_back(a);
        due_.clear();
    }
    void notify(const BoxText& box) override {
        note("box " + trace_.text(box.caption) + " " + trace_.text(box.text) + " " +
             icon_name(box.icon) + " " + buttons_of(box.buttons) + " modeless");
    }
    void show_log(bool shown) override { change(shot_.log_shown, shown); }
    void close_window() override { closed_ = true; }

    void answered(int question) {
        std::erase_if(open_, [&](const Asked& a) { return a.question == question; });
    }

  private:
    WindowShot::Control& at(WindowControl c) { return shot_[static_cast<TraceControl>(c)]; }
    // A reported change: looked at only when it changes something, as Qt reports it.
    template <typename T, typename V>
    void change(T& field, const V& value) {
        if (field == value) return;
        field = value;
        look();
    }
    void look() { trace_.shot(shot_); }
    void asked(const Asked& a) {
        if (replies_.empty()) {
            if (enter_to_all_)
                due_.emplace_back(a, Key::enter);
            else
                open_.push_back(a);
            return;
        }
        due_.emplace_back(a, replies_.front());
        replies_.pop_front();
    }

    WindowShot shot_;
    trace::WindowTrace trace_;
    std::deque<Reply> replies_;
    std::deque<std::pair<Asked, Reply>> due_;
    std::vector<Asked> open_;
    std::deque<Asked> cancelled_;
    bool closed_ = false;
    bool enter_to_all_ = false;
};

// Port Setup as the Qt dialog preselects: the entry equal to the text (the last one), else the
// first.
std::string preselected(const std::vector<std::string>& entries, std::string text) {
    if (!text.empty() && text.front() == '\\') text.erase(0, 4);
    std::string chosen = entries.empty() ? std::string() : entries.front();
    for (const auto& e : entries)
        if (e == text) chosen = e;
    return chosen;
}

using trace::quick_handset;

sim::Fault fault(const char* spec) {
    std::string error;
    const sim::Fault f = trace::fault(spec, &error);
    EXPECT_TRUE(error.empty()) << error;
    return f;
}

class WindowFlowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        dir_ = make_scratch_folder("window-flow");
        ASSERT_FALSE(dir_.empty());
        settings_ = std::make_unique<platform::Settings>(dir_ / "tarvex.ini");
        package_ = (dir_ / "package.bin").generic_string();
        std::string error;
        ASSERT_TRUE(platform::write_whole_file(package_, accepted_image(), &error)) << error;
    }
    void TearDown() override {
        flow_.reset();
        view_.reset();
        std::filesystem::remove_all(dir_);
    }

    void handsets(const std::vector<std::string>& names,
                  sim::HandsetConfig config = quick_handset()) {
        registry_ = std::move(*make_registry(names, names));
        for (const auto& n : names)
            handsets_.emplace_back(n, std::make_unique<sim::Handset>(config));
    }
    sim::Handset& handset(std::size_t i = 0) { return *handsets_.at(i).second; }
    template <typename F>
    auto on_worker(F f) {
        decltype(f()) out{};
        EXPECT_TRUE(flow_->upgrade_proc() &&
                    flow_->upgrade_proc()->call_on_worker([&](CUpgradeWorker&) { out = f(); }));
        return out;
    }

    // Lets the flow's loop and the view's answers run until cond holds (real time: the worker's).
    bool wait_until(const std::function<bool()>& cond, int ms = 20000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            service();
            if (cond()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return cond();
    }
    void pump_for(int ms, bool answering) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            if (answering)
                service();
            else
                loop_.run_until_idle();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    // As the Qt harness: the worker has handled all posted to it, the flow all the worker posted
    // (and, as Qt's event loop does meanwhile, the boxes due are answered).
    void settle(bool answering = true) {
        for (int i = 0; i < 3; ++i) {
            if (flow_ && flow_->upgrade_proc() && flow_->upgrade_proc()->main_window() != 0)
                (void)flow_->upgrade_proc()->call_on_worker([](CUpgradeWorker&) {});
            pump_for(20, answering);
        }
    }
    // Answers what is due, and hands back what was cancelled, one at a time, from the loop.
    void service() {
        loop_.run_until_idle();
        if (!view_ || !flow_) return;
        if (!view_->cancelled().empty()) {
            const auto a = view_->cancelled().front();
            view_->cancelled().pop_front();
            cancel(a);
            return;
        }
        if (view_->due().empty()) return;
        auto [asked, reply] = view_->due().front();
        view_->due().pop_front();
        settle(false);
        give(asked, reply);
    }
    void cancel(const RecordingView::Asked& a) {
        using K = RecordingView::Asked::Kind;
        switch (a.kind) {
            case K::file:
                flow_->file_chosen(a.question, {});
                return;
            case K::port_setup:
                flow_->port_setup_answered(a.question, std::nullopt);
                return;
            case K::completion:
                flow_->box_answered(a.question, BoxAnswer::cancel);
                return;
            case K::box:
                flow_->box_answered(a.question, a.buttons == BoxButtons::ok ? BoxAnswer::ok
                                                : a.buttons == BoxButtons::yes_no
                                                    ? BoxAnswer::no
                                                    : BoxAnswer::cancel);
                return;
        }
    }
    void give(const RecordingView::Asked& a, const Reply& r) {
        using K = RecordingView::Asked::Kind;
        view_->answered(a.question);
        if (const auto* file = std::get_if<ChooseFile>(&r)) {
            view_->note(file->path.empty() ? "file cancelled"
                                           : "file chosen " + quoted(file->path));
            flow_->file_chosen(a.question, file->path);
            return;
        }
        bool first = true;
        if (const auto* key = std::get_if<Key>(&r)) {
            view_->note(std::string("answer ") + (*key == Key::esc ? "Esc" : "Enter"));
            first = *key == Key::enter;
        } else {
            const std::string& text = std::get<Button>(r).text;
            view_->note("answer " + quoted(text));
            first = text != "Exit" && text != "Cancel" && text != "&No";
        }
        switch (a.kind) {
            case K::port_setup:
                if (first)
                    flow_->port_setup_answered(
                        a.question,
                        PortSetupChoice{preselected(a.ports, a.port_text),
                                        preselected({"115200", "460800"}, a.baud_text)});
                else
                    flow_->port_setup_answered(a.question, std::nullopt);
                return;
            case K::completion:
                flow_->box_answered(a.question, first ? BoxAnswer::ok : BoxAnswer::cancel);
                return;
            case K::file:
                return;
            case K::box:
                switch (a.buttons) {
                    case BoxButtons::ok:
                        flow_->box_answered(a.question, BoxAnswer::ok);
                        return;
                    case BoxButtons::ok_cancel:
                        flow_->box_answered(a.question, first ? BoxAnswer::ok : BoxAnswer::cancel);
                        return;
                    case BoxButtons::yes_no:
                        flow_->box_answered(a.question, first ? BoxAnswer::yes : BoxAnswer::no);
                        return;
                }
        }
    }
    std::string quoted(const std::string& s) {
        trace::WindowTrace t;
        t.rename(dir_.generic_string(), "$DIR");
        return t.text(s);
    }

    WindowFlow& recorded_flow(std::string package = {}, Reply battery = Key::enter) {
        view_ = std::make_unique<RecordingView>(dir_.generic_string());
        WindowFlow::Options o;
        o.package = std::move(package);
        o.registry = &registry_;
        o.settings = settings_.get();
        o.make_modem_device = modem_devices_;
        o.worker.make_com_port = [this](platform::MessageLoop& loop,
                                        LogSink&) -> std::unique_ptr<ComPort> {
            auto com = std::make_unique<FakeCom>(loop);
            for (auto& [port, h] : handsets_) com->attach(port, *h);
            return com;
        };
        flow_ = std::make_unique<WindowFlow>(loop_, *view_, std::move(o));
        view_->answer(battery);
        flow_->start();
        flow_->shown();
        EXPECT_TRUE(wait_until([&] {
            return view_->closed() ||
                   (!view_->waiting() && !flow_->asking() && flow_->upgrade_proc() &&
                    flow_->upgrade_proc()->main_window() != 0);
        }));
        settle();
        return *flow_;
    }
    // A click reaches the flow only on a control that is enabled and shown, as on the screen.
    void click(const char* name, void (WindowFlow::*action)(), WindowControl control) {
        view_->note(std::string("click ") + name);
        if (view_->usable(control)) (flow_.get()->*action)();
    }
    void key(WindowKey k, const char* name) {
        view_->note(std::string("key ") + name);
        flow_->key(k);
        settle();
    }
    void dev_sequence() {
        for (auto [k, name] : {std::pair{WindowKey::ctrl_k, "Ctrl+K"},
                               {WindowKey::ctrl_w, "Ctrl+W"},
                               {WindowKey::ctrl_m, "Ctrl+M"},
                               {WindowKey::ctrl_y, "Ctrl+Y"}})
            key(k, name);
    }
    // Start against a handset that stops answering at its third segment: the run waits there.
    void stalled_run() {
        handsets({"ttyUSB0"}, quick_handset({fault("no-answer@seg2*all")}));
        recorded_flow(package_);
        click("START", &WindowFlow::start_clicked, WindowControl::start);
        EXPECT_TRUE(wait_until(
            [&] { return on_worker([&] { return handset().stats().segments_written >= 2; }); }));
        settle();
    }
    void quiet(int ms = 20000) {
        ASSERT_TRUE(wait_until(
            [&] {
                return view_->closed() ||
                       (!view_->waiting() && !flow_->upgrade_under_way() && !flow_->asking());
            },
            ms))
            << view_->text();
        settle();
    }
    void ended() {
        ASSERT_TRUE(wait_until([&] { return view_->closed(); })) << view_->text();
        view_->note("ended");
    }
    void compare(const std::string& name, const std::string& about) {
        const char* data = std::getenv("TARVEX_TEST_DATA");
        const std::filesystem::path folder =
            std::filesystem::path(data ? data : "tests/app") / ".." / "traces" / "window";
        const std::string wrong =
            trace::compare_window_trace(folder, name, about, view_->text(), /*store=*/false);
        EXPECT_TRUE(wrong.empty()) << wrong;
    }

    // The worker's package path, read on its thread.
    std::string worker_path() {
        std::string path;
        EXPECT_TRUE(flow_->upgrade_proc()->call_on_worker(
            [&](CUpgradeWorker& w) { path = w.package_path(); }));
        return path;
    }

    std::filesystem::path dir_;
    std::unique_ptr<platform::Settings> settings_;
    MemoryRegistry registry_;
    platform::VirtualClock clock_{1000};
    platform::MessageLoop loop_{clock_};
    ModemDeviceFactory modem_devices_;
    std::vector<std::pair<std::string, std::unique_ptr<sim::Handset>>> handsets_;
    std::string package_;
    std::unique_ptr<RecordingView> view_;
    std::unique_ptr<WindowFlow> flow_;
};

TEST_F(WindowFlowTest, CancelAtTheBatteryWarning) {
    recorded_flow({}, Key::esc);
    ended();
    compare("battery_cancel", "Cancel at the battery warning ends the program");
}

TEST_F(WindowFlowTest, WholeUpgradeThenUpgradeAnother) {
    handsets({"ttyUSB0"});
    recorded_flow();
    view_->answer(ChooseFile{package_});
    click("OPEN", &WindowFlow::open_clicked, WindowControl::open);
    quiet();
    const std::uint32_t before = on_worker(
        [&] { return handset().port_generation(platform::RealClock::instance().now_ms()); });
    view_->answer(Button{"&Upgrade"});
    click("START", &WindowFlow::start_clicked, WindowControl::start);
    quiet();
    // The handset restarts into its normal software, as a technician waits for it to.
    ASSERT_TRUE(wait_until([&] {
        return on_worker([&] {
            const std::int64_t now = platform::RealClock::instance().now_ms();
            return handset().port_generation(now) > before + 1 && handset().port_present(now);
        });
    }));
    view_->answer(Button{"Exit"});
    view_->answer(Key::enter);
    click("START", &WindowFlow::start_clicked, WindowControl::start);
    loop_.advance(WindowFlow::kRedetectDelayMs);
    ended();
    compare("upgrade_then_another", "a whole upgrade, \"&Upgrade\", a second one, then Exit");
}

TEST_F(WindowFlowTest, NoHandset) {
    recorded_flow(package_);
    view_->answer(Key::enter);
    click("START", &WindowFlow::start_clicked, WindowControl::start);
    // As the Qt window's scenario: the worker's sent count is taken before its posts.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    quiet();
    click("EXIT", &WindowFlow::close_requested, WindowControl::exit);
    ended();
    compare("no_handset", "Start with no handset connected, then Exit");
}

TEST_F(WindowFlowTest, TwoHandsets) {
    handsets({"ttyUSB0", "ttyUSB1"});
    recorded_flow(package_);
    view_->answer(Key::enter);
    click("START", &WindowFlow::start_clicked, WindowControl::start);
    quiet();
    click("EXIT", &WindowFlow::close_requested, WindowControl::exit);
    ended();
    compare("two_handsets", "Start with two handsets connected, then Exit");
}

TEST_F(WindowFlowTest, CablePulledDuringTheTransfer) {
    handsets({"ttyUSB0"}, quick_handset({fault("hangup=never@seg2")}));
    recorded_flow(package_);
    click("START", &WindowFlow::start_clicked, WindowControl::start);
    quiet();
    view_->answer(Key::enter);
    click("EXIT", &WindowFlow::close_requested, WindowControl::exit);
    ended();
    compare("cable_pulled", "the cable pulled in the middle of the transfer, then Exit, Yes");
}

TEST_F(WindowFlowTest, ExitDuringTheTransfer) {
    stalled_run();
    view_->answer(Key::enter);
    click("EXIT", &WindowFlow::close_requested, WindowControl::exit);
    ended();
    compare("exit_during_transfer", "Exit while the handset is being written, answered Yes");
}

TEST_F(WindowFlowTest, DropDuringARun) {
    stalled_run();
    view_->note("drop \"$DIR/other.bin\"");
    flow_->files_dropped({(dir_ / "other.bin").generic_string()});
    settle();
    view_->answer(Key::esc);
    click("EXIT", &WindowFlow::close_requested, WindowControl::exit);
    settle();
    view_->answer(Key::enter);
    click("EXIT", &WindowFlow::close_requested, WindowControl::exit);
    ended();
    compare("drop_during_run", "a file dropped while a run is under way, then Exit, No, Exit, Yes");
}

TEST_F(WindowFlowTest, RefusedPackage) {
    // A damaged ZIP archive.
    const std::string bad = (dir_ / "broken.bin").generic_string();
    std::vector<std::uint8_t> zip = {'P', 'K', 3, 4};
    zip.resize(300, 0x55);
    std::string error;
    ASSERT_TRUE(platform::write_whole_file(bad, zip, &error)) << error;
    recorded_flow();
    view_->answer(ChooseFile{bad});
    view_->enter_to_all();
    click("OPEN", &WindowFlow::open_clicked, WindowControl::open);
    quiet();
    click("START", &WindowFlow::start_clicked, WindowControl::start);
    quiet();
    click("EXIT", &WindowFlow::close_requested, WindowControl::exit);
    ended();
    compare("refused_package",
            "Open and Start with a damaged ZIP archive, every box answered with Enter, then Exit");
}

TEST_F(WindowFlowTest, DevelopmentSequenceWithPortSetup) {
    handsets({"ttyUSB1", "ttyUSB0"});
    recorded_flow(package_);
    dev_sequence();
    view_->answer(Key::enter);  // the package's version box (development mode)
    view_->answer(Key::enter);  // "Multiple Quorvel Tarvexs are found."
    click("START", &WindowFlow::start_clicked, WindowControl::start);
    // As the Qt window's scenario: the worker's sent version box is taken before its posts.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    quiet();
    view_->answer(Key::enter);
    click("PORT_SETUP", &WindowFlow::port_setup_clicked, WindowControl::port_setup);
    quiet();
    dev_sequence();
    click("EXIT", &WindowFlow::close_requested, WindowControl::exit);
    ended();
    compare("development_port_setup",
            "development mode on, Start with two handsets, Port Setup chosen with OK, "
            "development mode off, Exit");
}

// While the worker waits in its send for Port Setup, the window stays usable, and nothing the user
// does there reaches the worker inside that wait: a package chosen with Open is handed to it once
// Port Setup is answered, and a second Port Setup click is refused.
TEST_F(WindowFlowTest, PortSetupOpenHoldsWhatWouldReachTheWorker) {
    handsets({"ttyUSB0"});
    recorded_flow();
    dev_sequence();
    flow_->port_setup_clicked();
    ASSERT_TRUE(wait_until([&] { return view_->open_questions().size() == 1; })) << view_->text();
    const RecordingView::Asked setup = view_->open_questions().front();
    ASSERT_EQ(setup.kind, RecordingView::Asked::Kind::port_setup);

    flow_->port_setup_clicked();  // refused: it is open
    view_->answer(ChooseFile{package_});
    flow_->open_clicked();
    settle();
    EXPECT_EQ(view_->open_questions().size(), 1u) << view_->text();
    EXPECT_EQ(worker_path(), "") << "the package reached the worker inside its wait";
    EXPECT_NE(view_->text().find("file chosen"), std::string::npos) << view_->text();

    view_->answered(setup.question);
    flow_->port_setup_answered(setup.question, PortSetupChoice{"ttyUSB0", "115200"});
    ASSERT_TRUE(wait_until([&] { return worker_path() == package_; })) << view_->text();
    settle();
    const std::string text = view_->text();
    EXPECT_EQ(text.find("port setup ["), text.rfind("port setup [")) << text;
    EXPECT_TRUE(view_->open_questions().empty()) << text;
    EXPECT_NE(text.find("status \"Ready to Start\""), std::string::npos) << text;
    EXPECT_NE(text.find("title \"ttyUSB0 ( 115200bps )"), std::string::npos) << text;
}

TEST_F(WindowFlowTest, LogAndDumpKeys) {
    recorded_flow();
    key(WindowKey::ctrl_d, "Ctrl+D");
    key(WindowKey::ctrl_t, "Ctrl+T");
    dev_sequence();
    key(WindowKey::ctrl_d, "Ctrl+D");
    key(WindowKey::ctrl_t, "Ctrl+T");
    key(WindowKey::ctrl_d, "Ctrl+D");
    click("EXIT", &WindowFlow::close_requested, WindowControl::exit);
    ended();
    compare("log_and_dump_keys",
            "Ctrl+D and Ctrl+T outside and inside development mode, then Exit");
}

class ModemWindowFlowTest : public WindowFlowTest {
  protected:
    void modem_flow() {
        std::string error;
        EXPECT_TRUE(ParseRegText(trace::modem_registry_text({"Quorvel QZ USB Modem"}), "modem.reg",
                                 &registry_, &error))
            << error;
        const auto image = modem_test::make_image(0x18400, {});
        package_ = (dir_ / "QZ_MMI.bin").generic_string();
        EXPECT_TRUE(platform::write_whole_file(package_, image, &error)) << error;
        modem_devices_ = [this] { return handset_.make_device(); };
        recorded_flow(package_);
    }
    modem_test::FakeHandset handset_ = [this] {
        modem_test::FakeHandset h(clock_);
        h.versions.text = "QZ_2.14.0_MQV";
        h.erase_ms = 10000;
        return h;
    }();
};

TEST_F(ModemWindowFlowTest, StartWithAModemImage) {
    modem_flow();
    view_->answer(Key::enter);
    view_->answer(Button{"&Upgrade"});
    click("START", &WindowFlow::start_clicked, WindowControl::start);
    quiet();
    click("EXIT", &WindowFlow::close_requested, WindowControl::exit);
    ended();
    compare("modem_image_start",
            "Start with a modem-port image, the run completed, \"&Upgrade\", Exit");
}

TEST_F(ModemWindowFlowTest, ExitDuringAModemJob) {
    std::atomic<bool> erasing{false};
    handset_.take = [&](const modem_test::Bytes& unit) {
        const auto packet = DecodeModemPacket(unit);
        if (packet && packet->command == kModemErase && !erasing.exchange(true)) {
            (void)handset_.hold_until_interrupted(std::chrono::seconds(60));
            return 0;
        }
        return static_cast<int>(unit.size());
    };
    modem_flow();
    view_->answer(Key::enter);
    click("START", &WindowFlow::start_clicked, WindowControl::start);
    ASSERT_TRUE(wait_until([&] { return erasing.load(); }));
    settle();
    view_->answer(Key::enter);
    click("EXIT", &WindowFlow::close_requested, WindowControl::exit);
    ended();
    compare("exit_during_modem_job", "Exit while the modem-port run erases, answered Yes");
}

}  // namespace
}  // namespace tarvex::test
