// How every run of the worker path ends, seen in the window: the real upgrade thread and worker,
// in real time, over the engine tests' port double with in-process simulated handsets (their
// restart shortened). Whatever the ending, Open and Start come back, the status line says how the
// run ended and the bar empties unless it completed; "&Upgrade" leaves "Ready to Start".
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "app/dialog_logic.h"
#include "app/gui/log_window.h"
#include "app/strings.h"
#include "core/messages.h"
#include "platform/message_loop.h"
#include "platform/whole_file.h"
#include "tests/engine/worker_harness.h"
#include "tests/gui/gui_fixture.h"

namespace tarvex::gui::testing {
namespace {

using D = CQORBIT_UPGRADERDlg;

QString text_of(int number) {
    return QString::fromStdString(load_string(number).value_or("?"));
}
const QString kNotDone = QString::fromUtf8(kRunNotDoneStatus.data(), kRunNotDoneStatus.size());
const QString kReady = QStringLiteral("Ready to Start");
const QString kCompletion = QStringLiteral("completion dialog");

// A handset that restarts quickly, and back into its normal software after a finished upgrade.
sim::HandsetConfig quick_handset() {
    sim::HandsetConfig c = test::handset_config();
    c.drop_delay_ms = 50;
    c.restart_delay_ms = 150;
    c.reboot_after_finish = true;
    return c;
}

// The worker's log, noting each line written while the upgrade thread waited for the dialog's
// answer to a send: such a line comes from a call into a worker that is not free to take it.
class WaitWatchLog : public LogSink {
  public:
    explicit WaitWatchLog(LogSink& next) : next_(next) {}
    void WriteLog(std::string_view text, std::uint32_t colour, int kind) override {
        const platform::MessageLoop* loop = platform::MessageLoop::current();
        if (loop && loop->waiting_for_reply()) {
            std::lock_guard lock(mutex_);
            in_a_wait_.emplace_back(text);
        }
        next_.WriteLog(text, colour, kind);
    }
    std::vector<std::string> in_a_wait() const {
        std::lock_guard lock(mutex_);
        return in_a_wait_;
    }

  private:
    LogSink& next_;
    mutable std::mutex mutex_;
    std::vector<std::string> in_a_wait_;
};

// Calls back with each message box as it shows, before anyone can answer it.
class BoxShowWatch : public QObject {
  public:
    explicit BoxShowWatch(std::function<void(QMessageBox&)> on_show)
        : on_show_(std::move(on_show)) {
        qApp->installEventFilter(this);
    }
    ~BoxShowWatch() override { qApp->removeEventFilter(this); }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* box = qobject_cast<QMessageBox*>(watched)) on_show_(*box);
        return false;
    }

  private:
    std::function<void(QMessageBox&)> on_show_;
};

// Public: the table's set-up functions take the fixture.
class EndingsTest : public DialogTest {
  public:
    void SetUp() override {
        DialogTest::SetUp();
        adjust_options_ = [this](DialogOptions& o) {
            o.worker.log_tap = &tap_;
            o.worker.make_com_port = [this](platform::MessageLoop& loop,
                                            LogSink&) -> std::unique_ptr<ComPort> {
                auto com = std::make_unique<test::FakeCom>(loop);
                for (auto& [port, handset] : handsets_) com->attach(port, *handset);
                com_ = com.get();
                return com;
            };
        };
        package_ = dir_ / "package.bin";
        write_package(test::accepted_image());
        // A box that nobody answers would hold the test in its loop: after five seconds it is
        // closed and the test fails instead.
        watchdog_.setInterval(100);
        QObject::connect(&watchdog_, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            ticks_ = w && w == watched_ && !answerer_.waiting() ? ticks_ + 1 : 0;
            watched_ = w;
            if (ticks_ < 50) return;
            auto* box = qobject_cast<QMessageBox*>(w);
            ADD_FAILURE() << "a box nobody answered: "
                          << (box ? box->text() : w->windowTitle()).toStdString() << "\nlog:\n"
                          << last_lines(30);
            w->close();
        });
        watchdog_.start();
        // A box shown while the worker waits for the dialog's answer holds the worker with it:
        // only a question the worker asked may.
        box_watch_ = std::make_unique<BoxShowWatch>([this](QMessageBox& box) {
            if (!dialog_ || !dialog_->upgrade_proc()) return;
            bool waiting = false;
            if (dialog_->upgrade_proc()->call_on_worker([&](CUpgradeWorker&) {
                    waiting = platform::MessageLoop::current()->waiting_for_reply();
                }) &&
                waiting)
                held_boxes_.push_back(
                    box.text().section(QStringLiteral("\n\n"), 0, 0).toStdString());
        });
    }
    void TearDown() override {
        box_watch_.reset();
        DialogTest::TearDown();
    }

    void write_package(const std::vector<std::uint8_t>& image) {
        image_ = image;
        std::string error;
        ASSERT_TRUE(platform::write_whole_file(package_.string(), image_, &error)) << error;
    }
    // The handset driver's ports; a handset is attached to each name given.
    void ports(const std::vector<std::string>& names) {
        registry_ = std::move(*test::make_registry(names, names));
    }
    sim::Handset& handset(const std::string& port, sim::HandsetConfig config = quick_handset()) {
        handsets_.emplace_back(port, std::make_unique<sim::Handset>(std::move(config)));
        return *handsets_.back().second;
    }
    // A handset plugged in while the program runs, in place of whatever was on that port.
    void plug(const std::string& port, sim::HandsetConfig config = quick_handset()) {
        sim::Handset& h = handset(port, std::move(config));
        on_worker([&](CUpgradeWorker&) { com_->attach(port, h); });
    }
    int finishes(const sim::Handset& h) {
        std::uint64_t n = 0;
        on_worker([&](CUpgradeWorker&) { n = h.stats().finishes; });
        return static_cast<int>(n);
    }
    // The handset has restarted after its finished upgrade, as a technician waits for it to.
    bool restarted(const sim::Handset& h, std::uint32_t generation_before) {
        return wait_until([&] {
            bool back = false;
            on_worker([&](CUpgradeWorker&) {
                const std::int64_t now = platform::RealClock::instance().now_ms();
                back = h.port_generation(now) > generation_before && h.port_present(now);
            });
            return back;
        });
    }
    std::uint32_t generation(const sim::Handset& h) {
        std::uint32_t g = 0;
        on_worker([&](CUpgradeWorker&) {
            g = h.port_generation(platform::RealClock::instance().now_ms());
        });
        return g;
    }
    bool flash_holds_package(const sim::Handset& h) {
        bool same = false;
        on_worker([&](CUpgradeWorker&) {
            const auto& f = h.flash();
            const std::size_t from = 0x40000;
            same = f.size() >= image_.size() &&
                   std::equal(image_.begin() + from, image_.end(), f.begin() + from);
        });
        return same;
    }

    QString status(const D& d) const {
        return static_cast<QLabel*>(d.control(D::IDC_STATUS))->text();
    }
    const QProgressBar& bar(const D& d) const {
        return *static_cast<QProgressBar*>(d.control(D::IDC_PROGRESS));
    }
    // What the user saw: each modal box's text (without a refused package's note below it), the
    // completion dialog by name.
    std::vector<QString> seen(std::size_t from) const {
        std::vector<QString> out;
        for (std::size_t i = from; i < answerer_.seen().size(); ++i) {
            const SeenBox& b = answerer_.seen()[i];
            out.push_back(b.kind == "box" ? b.text.section(QStringLiteral("\n\n"), 0, 0)
                                          : kCompletion);
        }
        return out;
    }

    std::string last_lines(std::size_t n) const {
        const auto lines = log_.texts();
        std::string out;
        for (std::size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i)
            out += lines[i] + (lines[i].ends_with('\n') ? "" : "\n");
        return out;
    }

    // Start as a user presses it, then the boxes answered in order, until the run has ended and
    // everything it posted is shown. A Start that re-detects first waits for its timer.
    void start_and_answer(D& d, const std::vector<Answer>& answers) {
        for (const Answer& a : answers) answerer_.answer(a);
        const bool redetects = d.upgrade_another();
        QTest::mouseClick(d.control(D::IDC_START), Qt::LeftButton);
        if (redetects) d.loop().advance(D::kRedetectDelayMs);
        ASSERT_TRUE(wait_until(
            [&] {
                return !answerer_.waiting() && !d.upgrade_under_way() &&
                       QApplication::activeModalWidget() == nullptr;
            },
            15000))
            << "status: " << status(d).toStdString() << "\nlog:\n"
            << last_lines(40);
        // The worker's last posts (the controls after the completion) are handled.
        on_worker([](CUpgradeWorker&) {});
        QTest::qWait(20);
    }

    WaitWatchLog tap_{log_};
    std::unique_ptr<BoxShowWatch> box_watch_;
    std::vector<std::string> held_boxes_;  // boxes shown while the worker waited behind them
    std::vector<std::pair<std::string, std::unique_ptr<sim::Handset>>> handsets_;
    std::function<void()> start_hook_;  // just before Start
    QTimer watchdog_;
    QWidget* watched_ = nullptr;
    int ticks_ = 0;
    test::FakeCom* com_ = nullptr;  // the worker's port, used on the upgrade thread only
    std::filesystem::path package_;
    std::vector<std::uint8_t> image_;
};

// Each way a first Start can fail; the completed run and "&Upgrade" are the next test's.
TEST_F(EndingsTest, EveryFailingEndLeavesOpenAndStartUsableAndSaysTheRunWasNotDone) {
    struct Ending {
        const char* name;
        std::function<void(EndingsTest&)> arrange;
        std::vector<Answer> answers;
        std::vector<QString> boxes;
    };
    const auto one = [](EndingsTest& t) {
        t.ports({"ttyUSB0"});
        t.handset("ttyUSB0");
    };
    const Ending endings[] = {
        {"no handset on the port",
         [](EndingsTest& t) { t.ports({"ttyUSB0"}); },
         {Qt::Key_Return},
         {text_of(IDS_NOT_CONNECTED)}},
        {"two handsets",
         [](EndingsTest& t) {
             t.ports({"ttyUSB0", "ttyUSB1"});
             t.handset("ttyUSB0");
             t.handset("ttyUSB1");
         },
         {Qt::Key_Return},
         {text_of(IDS_MULTIPLE_HANDSETS)}},
        {"package refused: the handset's software is newer",
         [](EndingsTest& t) {
             t.ports({"ttyUSB0"});
             sim::HandsetConfig c = quick_handset();
             c.sysver = "KOVA_v4.0.0_ML_QV";
             t.handset("ttyUSB0", c);
         },
         {Qt::Key_Return},
         {text_of(IDS_SW_LOWER_VERSION)}},
        {"same version, \"No\" to upgrading it again",
         [](EndingsTest& t) {
             t.ports({"ttyUSB0"});
             sim::HandsetConfig c = quick_handset();
             c.sysver = "KOVA_v3.10.2_ML_QV";
             t.handset("ttyUSB0", c);
         },
         {Qt::Key_Escape},
         {text_of(IDS_SAME_VERSION_ASK)}},
        {"package gone since it was opened",
         [one](EndingsTest& t) {
             one(t);
             t.start_hook_ = [&t] { std::filesystem::remove(t.package_); };
         },
         // The package's own message, then the one every refused package ends with.
         {Qt::Key_Return, Qt::Key_Return},
         {text_of(IDS_FILE_OPEN_FAIL), text_of(IDS_INCOMPATIBLE_BINARY)}},
        {"every write refused: the transfer fails",
         [](EndingsTest& t) {
             t.ports({"ttyUSB0"});
             sim::HandsetConfig c = quick_handset();
             c.faults.push_back({sim::FaultKind::kErrorCode, sim::Request::kWrite, -1, -1, 0xC9});
             t.handset("ttyUSB0", c);
         },
         {Qt::Key_Return},
         {text_of(IDS_UPGRADE_FAILED)}},
        {"cable pulled during the transfer",
         [](EndingsTest& t) {
             t.ports({"ttyUSB0"});
             sim::HandsetConfig c = quick_handset();
             c.faults.push_back({sim::FaultKind::kHangUp, sim::Request::kWrite, 2, 1, -1});
             t.handset("ttyUSB0", c);
         },
         {},
         {}},
    };
    for (const Ending& e : endings) {
        SCOPED_TRACE(e.name);
        handsets_.clear();
        start_hook_ = nullptr;
        write_package(test::accepted_image());
        e.arrange(*this);
        D& d = started_dialog(package_.string());
        ASSERT_TRUE(wait_until([&] { return status(d) == kReady; }));
        if (start_hook_) start_hook_();
        const std::size_t before = answerer_.seen().size();
        held_boxes_.clear();
        start_and_answer(d, e.answers);
        EXPECT_EQ(seen(before), e.boxes);
        // The counts' boxes come after the worker's send has returned; the question is the
        // worker's own and holds it until answered.
        std::vector<std::string> questions;
        for (const QString& b : e.boxes)
            if (b == text_of(IDS_SAME_VERSION_ASK)) questions.push_back(b.toStdString());
        EXPECT_EQ(held_boxes_, questions);
        EXPECT_TRUE(d.control(D::IDC_START)->isEnabled());
        EXPECT_TRUE(d.control(D::IDC_OPEN)->isEnabled());
        EXPECT_EQ(status(d), kNotDone);
        EXPECT_EQ(bar(d).value(), bar(d).minimum());
        EXPECT_FALSE(d.upgrade_another());
        EXPECT_EQ(d.situation(), D::Situation::ready);
        if (std::string_view(e.name).starts_with("cable")) {
            ASSERT_EQ(d.open_boxes().size(), 1u);
            EXPECT_TRUE(d.open_boxes()[0]->text().startsWith("Cable connection lost!"));
            // Plugged in again, the handset is upgraded by the next Start.
            plug("ttyUSB0");
            start_and_answer(d, {Qt::Key_Return});
            EXPECT_EQ(seen(before), (std::vector<QString>{kCompletion}));
            EXPECT_EQ(finishes(*handsets_.back().second), 1);
        }
        dialog_.reset();
        answerer_.reset();
    }
}

TEST_F(EndingsTest, UpgradeAnotherTwiceThenAHandsetStuckInItsUpgraderThenBackAgain) {
    ports({"ttyUSB0"});
    handset("ttyUSB0");
    D& d = started_dialog(package_.string());
    ASSERT_TRUE(wait_until([&] { return status(d) == kReady; }));
    // The third upgrade goes to a handset that stays in its upgrader after finishing.
    sim::HandsetConfig stays = quick_handset();
    stays.reboot_after_finish = false;
    for (int run = 1; run <= 3; ++run) {
        SCOPED_TRACE(run);
        if (run == 3) plug("ttyUSB0", stays);
        sim::Handset& h = *handsets_.back().second;
        const std::size_t before = answerer_.seen().size();
        const std::uint32_t before_restart = generation(h);
        start_and_answer(d, {Qt::Key_Return});  // the completion dialog: "&Upgrade"
        EXPECT_EQ(seen(before), (std::vector<QString>{kCompletion}));
        EXPECT_EQ(finishes(h), run == 3 ? 1 : run);
        EXPECT_TRUE(flash_holds_package(h));
        EXPECT_TRUE(d.upgrade_another());
        EXPECT_EQ(d.situation(), D::Situation::ready);
        EXPECT_EQ(status(d), kReady);
        EXPECT_EQ(bar(d).value(), 0);
        if (run < 3) {
            ASSERT_TRUE(restarted(h, before_restart + 1));
        }
    }

    // The handset stuck in its upgrader answers no search: "not connected", and Open and Start
    // stay usable.
    std::size_t before = answerer_.seen().size();
    start_and_answer(d, {Qt::Key_Return});
    EXPECT_EQ(seen(before), (std::vector<QString>{text_of(IDS_NOT_CONNECTED)}));
    EXPECT_TRUE(d.control(D::IDC_START)->isEnabled());
    EXPECT_TRUE(d.control(D::IDC_OPEN)->isEnabled());
    EXPECT_EQ(status(d), kNotDone);
    EXPECT_EQ(bar(d).value(), bar(d).minimum());
    EXPECT_TRUE(d.upgrade_another());  // the next Start re-detects again

    // Restarted by hand, it is found and upgraded by the next Start.
    plug("ttyUSB0");
    before = answerer_.seen().size();
    start_and_answer(d, {Qt::Key_Return});
    EXPECT_EQ(seen(before), (std::vector<QString>{kCompletion}));
    EXPECT_EQ(finishes(*handsets_.back().second), 1);

    // Each re-detection's count was answered at once: the package was opened again and the run
    // started after the worker's send had returned, and "not connected" held nobody.
    EXPECT_EQ(tap_.in_a_wait(), std::vector<std::string>{});
    EXPECT_EQ(held_boxes_, std::vector<std::string>{});
    // The package was opened at the start and again by each of the three re-detections that found
    // the handset, and loaded by the four runs.
    EXPECT_EQ(log_.count("Open Btn press\n"), 1 + 3 + 4);
}

TEST_F(EndingsTest, AHangUpWaitsForTheRunAndEndSignalsCloseEvenOverABox) {
    // Idle: a hang-up ends the program like SIGTERM.
    ports({"ttyUSB0"});
    D& idle = started_dialog(package_.string());
    idle.OnEndSignal(platform::EndSignal::hang_up);
    EXPECT_TRUE(wait_until([&] { return finished_; }));
    dialog_.reset();
    answerer_.reset();

    // During a run (the handset restarting into its upgrader): the hang-up is ignored, and
    // SIGTERM ends the program without the question.
    sim::HandsetConfig slow = quick_handset();
    slow.restart_delay_ms = 3000;
    handset("ttyUSB0", slow);
    D& d = started_dialog(package_.string());
    ASSERT_TRUE(wait_until([&] { return status(d) == kReady; }));
    QTest::mouseClick(d.control(D::IDC_START), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] {
        for (const std::string& line : log_.texts())
            if (line.find("USB_DOWNLOAD") != std::string::npos) return true;
        return false;
    }));
    d.OnEndSignal(platform::EndSignal::hang_up);
    QTest::qWait(200);
    EXPECT_FALSE(finished_);
    EXPECT_TRUE(d.upgrade_under_way());
    EXPECT_EQ(d.situation(), D::Situation::worker_run);
    d.OnEndSignal(platform::EndSignal::terminate);
    EXPECT_EQ(d.situation(), D::Situation::closing);
    EXPECT_TRUE(wait_until([&] { return finished_; }));
    EXPECT_EQ(d.situation(), D::Situation::ended);
    EXPECT_EQ(answerer_.seen().size(), 1u);  // the battery warning only
    dialog_.reset();
    answerer_.reset();

    // "Not connected" shown after the worker's count: SIGTERM closes the box and the program ends
    // without anyone pressing OK.
    handsets_.clear();
    D& boxed = started_dialog(package_.string());
    ASSERT_TRUE(wait_until([&] { return status(boxed) == kReady; }));
    // The box runs its own loop: the signal arrives from that loop.
    bool signalled = false;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (signalled || !box || box->text() != text_of(IDS_NOT_CONNECTED)) return;
        signalled = true;
        boxed.OnEndSignal(platform::EndSignal::interrupt);
    });
    probe.start(10);
    QTest::mouseClick(boxed.control(D::IDC_START), Qt::LeftButton);
    EXPECT_TRUE(wait_until([&] { return finished_; }, 30000));
    EXPECT_TRUE(signalled);
}

}  // namespace
}  // namespace tarvex::gui::testing
