// What the main window shows, recorded as a technician would see it, through the scenarios that
// matter (tests/traces/window/*.trace): the real Qt window offscreen, the real upgrade thread and
// worker in real time over the engine tests' port double with in-process simulated handsets, and
// the modem tests' fake handset behind the modem port. Every change of a control, the status
// line, the bar, the title, the log window and the cursor is caught as Qt makes it (its own
// events, the progress bar's signal, the accessibility events of the status line), and each box
// is answered only once the worker has handed the window all it posted, so a run gives the same
// trace every time.
#include "tests/traces/window_trace.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include "app/gui/log_window.h"
#include "app/gui/port_setup_dialog.h"
#include "app/gui/small_dialogs.h"
#include "core/messages.h"
#include "platform/whole_file.h"
#include "tests/engine/worker_harness.h"
#include "tests/gui/gui_fixture.h"
#include "tests/modem/fake_modem.h"
#include "tests/traces/window_scenarios.h"

namespace tarvex::gui::testing {
namespace {

using D = CQORBIT_UPGRADERDlg;
using trace::WindowControl;
using trace::WindowShot;

std::uint32_t rgb_of(const QColor& c) {
    return static_cast<std::uint32_t>(c.rgb()) & 0xFFFFFF;
}

std::string icon_name(QMessageBox::Icon icon) {
    switch (icon) {
        case QMessageBox::Information:
            return "information";
        case QMessageBox::Warning:
            return "warning";
        case QMessageBox::Critical:
            return "error";
        case QMessageBox::Question:
            return "question";
        default:
            return "none";
    }
}

// A user's answer: a key for the box's focus widget, a click on the button of this text, or a
// file chosen in the Open dialog (empty: Cancel).
struct ChooseFile {
    std::string path;
};
using Reply = std::variant<Qt::Key, QString, ChooseFile>;

// Records the window d and answers its boxes in order.
//
// The window is looked at whenever Qt reports one of its changes as it is made: a control
// enabled or shown, the title, the bar's value or colour, an option ticked, the path field, the
// log window shown or hidden, a box shown, and at each step of the scenario. What Qt does not
// report (the status line's text, the bar's range alone, the wait cursor) is written with the
// next change it does report, in the trace's field order, so a trace does not depend on how the
// window's messages happened to be batched.
class WindowRecorder : public QObject {
  public:
    WindowRecorder(D& d, const std::filesystem::path& dir) : d_(d) {
        trace_.rename(dir.string(), "$DIR");
        qApp->installEventFilter(this);
        QObject::connect(progress(), &QProgressBar::valueChanged, this, [this] { look(); });
        QObject::connect(static_cast<QLineEdit*>(d_.control(D::IDC_PATH)), &QLineEdit::textChanged,
                         this, [this] { look(); });
        for (int id : {D::IDC_FORCE_BOOT, D::IDC_DOWNGRADE})
            QObject::connect(static_cast<QCheckBox*>(d_.control(id)), &QAbstractButton::toggled,
                             this, [this] { look(); });
        watchdog_.setInterval(100);
        QObject::connect(&watchdog_, &QTimer::timeout, this, [this] { watch(); });
        watchdog_.start();
        look();
    }
    ~WindowRecorder() override { qApp->removeEventFilter(this); }

    void answer(Reply r) { replies_.push_back(std::move(r)); }
    // Every box from now on answered with Enter, however many come.
    void enter_to_all() { enter_to_all_ = true; }
    bool waiting() const { return !replies_.empty() || answering_; }
    void note(const std::string& line) {
        look();
        trace_.event(line);
    }
    std::string text() {
        look();
        return trace_.str();
    }
    // The worker, when there is one, has handled all that was posted to it, and the window all
    // that the worker posted.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            if (CUpgradeProc* p = d_.upgrade_proc(); p && p->main_window() != 0)
                (void)p->call_on_worker([](CUpgradeWorker&) {});
            QTest::qWait(20);
        }
    }

    void look() {
        if (looking_) return;
        looking_ = true;
        trace_.shot(shot());
        looking_ = false;
    }

  protected:
    bool eventFilter(QObject* o, QEvent* e) override {
        if (reported(o, e->type())) look();
        if (e->type() == QEvent::Show && o->isWidgetType()) {
            auto* w = static_cast<QWidget*>(o);
            if (w->isWindow() && w != &d_ && w != log_window()) {
                look();
                shown(w);
            }
        }
        return false;
    }

  private:
    // A change of the window that Qt reports as it is made.
    bool reported(QObject* o, QEvent::Type type) const {
        switch (type) {
            case QEvent::EnabledChange:
            case QEvent::ShowToParent:
            case QEvent::HideToParent:
                return o->parent() == &d_ && o->isWidgetType() &&
                       d_.control(o->objectName().toInt()) == o;
            case QEvent::WindowTitleChange:
                return o == &d_;
            case QEvent::PaletteChange:
                return o == progress();
            case QEvent::Show:
            case QEvent::Hide:
                return o == log_window();
            default:
                return false;
        }
    }
    QProgressBar* progress() const {
        return static_cast<QProgressBar*>(d_.control(D::IDC_PROGRESS));
    }
    QWidget* log_window() const { return &d_.log_window(); }

    WindowShot shot() const {
        WindowShot s;
        s.title = d_.windowTitle().toStdString();
        const std::pair<WindowControl, int> ids[] = {{WindowControl::start, D::IDC_START},
                                                     {WindowControl::open, D::IDC_OPEN},
                                                     {WindowControl::exit, D::IDC_EXIT},
                                                     {WindowControl::path, D::IDC_PATH},
                                                     {WindowControl::port_setup, D::IDC_PORT_SETUP},
                                                     {WindowControl::force_boot, D::IDC_FORCE_BOOT},
                                                     {WindowControl::downgrade, D::IDC_DOWNGRADE}};
        for (const auto& [c, id] : ids) {
            QWidget* w = d_.control(id);
            s[c].enabled = w->isEnabled();
            s[c].shown = !w->isHidden();
            if (auto* box = qobject_cast<QCheckBox*>(w)) s[c].checked = box->isChecked();
        }
        s.path = static_cast<QLineEdit*>(d_.control(D::IDC_PATH))->text().toStdString();
        const auto* status = static_cast<QLabel*>(d_.control(D::IDC_STATUS));
        s.status = status->text().toStdString();
        s.status_text = rgb_of(status->palette().color(QPalette::WindowText));
        s.status_background = rgb_of(status->palette().color(QPalette::Window));
        const QProgressBar* bar = progress();
        s.progress_low = bar->minimum();
        s.progress_high = bar->maximum();
        s.progress_value = bar->value();
        const QColor highlight = bar->palette().color(QPalette::Highlight);
        if (highlight != QApplication::palette(bar).color(QPalette::Highlight))
            s.progress_colour = rgb_of(highlight);
        s.log_shown = log_window() && log_window()->isVisible();
        s.wait_cursor = QApplication::overrideCursor() != nullptr;
        return s;
    }

    void shown(QWidget* w) {
        const bool modal = w->isModal() || w->windowModality() != Qt::NonModal;
        if (auto* box = qobject_cast<QMessageBox*>(w)) {
            QStringList buttons;
            for (QAbstractButton* b : box->buttons()) buttons << b->text();
            trace_.event("box " + trace_.text(box->windowTitle().toStdString()) + " " +
                         trace_.text(box->text().toStdString()) + " " + icon_name(box->icon()) +
                         " [" + buttons.join('|').toStdString() + "]" + (modal ? "" : " modeless"));
        } else if (qobject_cast<QFileDialog*>(w)) {
            trace_.event("file dialog");
        } else if (auto* setup = dynamic_cast<CAdmComSetup*>(w)) {
            QStringList ports;
            for (int i = 0; i < setup->port_list()->count(); ++i)
                ports << setup->port_list()->itemText(i);
            trace_.event("port setup [" + ports.join('|').toStdString() + "]");
        } else if (dynamic_cast<CViewDialog*>(w)) {
            trace_.event("completion dialog");
        } else if (dynamic_cast<CAboutDlg*>(w)) {
            trace_.event("about box");
        } else if (qobject_cast<QDialog*>(w)) {
            trace_.event("dialog " + trace_.text(w->windowTitle().toStdString()));
        } else {
            return;  // a menu, a list's popup
        }
        if (!modal && !dynamic_cast<CAdmComSetup*>(w) && !qobject_cast<QMessageBox*>(w)) return;
        if (qobject_cast<QMessageBox*>(w) && !modal) return;  // stands on its own: not answered
        if (replies_.empty() && !enter_to_all_) return;       // the watchdog fails the test
        Reply r = Qt::Key_Return;
        if (!replies_.empty()) {
            r = replies_.front();
            replies_.pop_front();
        }
        answering_ = true;
        QPointer<QWidget> target(w);
        QTimer::singleShot(0, this, [this, target, r] {
            settle();
            answering_ = false;
            if (!target) return;
            reply(target, r);
        });
    }

    void reply(QWidget* w, const Reply& r) {
        if (const auto* key = std::get_if<Qt::Key>(&r)) {
            note(std::string("answer ") + (*key == Qt::Key_Escape ? "Esc" : "Enter"));
            QWidget* focus = w->focusWidget() ? w->focusWidget() : w;
            QTest::keyClick(focus, *key);
        } else if (const auto* button = std::get_if<QString>(&r)) {
            note("answer " + trace_.text(button->toStdString()));
            for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
                if (b->text() == *button) {
                    b->click();
                    return;
                }
            ADD_FAILURE() << "no button " << button->toStdString();
        } else {
            auto* dialog = qobject_cast<QFileDialog*>(w);
            ASSERT_NE(dialog, nullptr);
            const std::string& path = std::get<ChooseFile>(r).path;
            if (path.empty()) {
                note("file cancelled");
                dialog->reject();
                return;
            }
            note("file chosen " + trace_.text(path));
            // Typed into the name field, as a user would, and taken.
            auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(QString::fromStdString(path));
            static_cast<QDialog*>(dialog)->accept();
            EXPECT_FALSE(dialog->isVisible()) << "the Open dialog did not take " << path;
        }
    }

    // A modal box nobody answers would hold the test: it is closed and the test fails.
    void watch() {
        QWidget* w = QApplication::activeModalWidget();
        ticks_ = w && w == watched_ && !waiting() ? ticks_ + 1 : 0;
        watched_ = w;
        if (ticks_ < 100) return;
        ADD_FAILURE() << "a box nobody answered: " << w->windowTitle().toStdString() << "\n"
                      << trace_.str();
        w->close();
    }

    D& d_;
    trace::WindowTrace trace_;
    std::deque<Reply> replies_;
    bool answering_ = false;
    bool enter_to_all_ = false;
    bool looking_ = false;
    QTimer watchdog_;
    QWidget* watched_ = nullptr;
    int ticks_ = 0;
};

using trace::quick_handset;

sim::Fault fault(const char* spec) {
    std::string error;
    const sim::Fault f = trace::fault(spec, &error);
    EXPECT_TRUE(error.empty()) << error;
    return f;
}

class WindowTraceTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        adjust_options_ = [this](DialogOptions& o) {
            o.worker.make_com_port = [this](platform::MessageLoop& loop,
                                            LogSink&) -> std::unique_ptr<ComPort> {
                auto com = std::make_unique<test::FakeCom>(loop);
                for (auto& [port, handset] : handsets_) com->attach(port, *handset);
                return com;
            };
        };
        package_ = (dir_ / "package.bin").string();
        std::string error;
        ASSERT_TRUE(platform::write_whole_file(package_, test::accepted_image(), &error)) << error;
    }

    // The handset driver's ports, a handset on each.
    void handsets(const std::vector<std::string>& names,
                  sim::HandsetConfig config = quick_handset()) {
        registry_ = std::move(*test::make_registry(names, names));
        for (const auto& n : names)
            handsets_.emplace_back(n, std::make_unique<sim::Handset>(config));
    }
    sim::Handset& handset(std::size_t i = 0) { return *handsets_.at(i).second; }
    template <typename F>
    auto on_handset(F f) {
        decltype(f()) out{};
        on_worker([&](CUpgradeWorker&) { out = f(); });
        return out;
    }

    // Started and recorded from before the battery warning, which is answered with OK.
    D& recorded_dialog(std::string package = {}, Reply battery = Qt::Key_Return) {
        D& d = make_dialog(std::move(package));
        rec_ = std::make_unique<WindowRecorder>(d, dir_);
        rec_->answer(battery);
        d.start();
        EXPECT_TRUE(wait_until([&] {
            return finished_ || (!rec_->waiting() && QApplication::activeModalWidget() == nullptr &&
                                 d.upgrade_proc() && d.upgrade_proc()->main_window() != 0);
        }));
        rec_->settle();
        return d;
    }
    void click(D& d, int id) {
        rec_->note("click " + std::string(trace::kWindowControlNames[index_of(id)]));
        QTest::mouseClick(d.control(id), Qt::LeftButton);
    }
    static std::size_t index_of(int id) {
        switch (id) {
            case D::IDC_START:
                return 0;
            case D::IDC_OPEN:
                return 1;
            case D::IDC_EXIT:
                return 2;
            case D::IDC_PORT_SETUP:
                return 4;
            default:
                return 3;
        }
    }
    void key(D& d, Qt::Key k, const char* name) {
        rec_->note(std::string("key ") + name);
        QTest::keyClick(&d, k, Qt::ControlModifier);
        rec_->settle();
    }
    // Nothing under way, no box open, every answer used.
    void quiet(D& d, int ms = 20000) {
        ASSERT_TRUE(wait_until(
            [&] {
                return finished_ || (!rec_->waiting() && !d.upgrade_under_way() &&
                                     QApplication::activeModalWidget() == nullptr);
            },
            ms))
            << rec_->text();
        rec_->settle();
    }
    void ended() {
        ASSERT_TRUE(wait_until([&] { return finished_; }, 20000)) << rec_->text();
        rec_->note("ended");
    }
    void compare(const std::string& name, const std::string& about) {
        const char* data = std::getenv("TARVEX_TEST_DATA");
        const std::filesystem::path folder =
            std::filesystem::path(data ? data : "tests/gui") / ".." / "traces" / "window";
        const std::string wrong = trace::compare_window_trace(folder, name, about, rec_->text());
        EXPECT_TRUE(wrong.empty()) << wrong;
    }
    // Start against a handset that stops answering at its third segment: the run waits there.
    D& stalled_run() {
        handsets({"ttyUSB0"}, quick_handset({fault("no-answer@seg2*all")}));
        D& d = recorded_dialog(package_);
        click(d, D::IDC_START);
        EXPECT_TRUE(wait_until(
            [&] { return on_handset([&] { return handset().stats().segments_written >= 2; }); }));
        rec_->settle();
        return d;
    }
    void TearDown() override {
        rec_.reset();
        DialogTest::TearDown();
    }

    std::vector<std::pair<std::string, std::unique_ptr<sim::Handset>>> handsets_;
    std::string package_;
    std::unique_ptr<WindowRecorder> rec_;
};

TEST_F(WindowTraceTest, CancelAtTheBatteryWarning) {
    recorded_dialog({}, Qt::Key_Escape);
    ended();
    compare("battery_cancel", "Cancel at the battery warning ends the program");
}

TEST_F(WindowTraceTest, WholeUpgradeThenUpgradeAnother) {
    handsets({"ttyUSB0"});
    D& d = recorded_dialog();
    rec_->answer(ChooseFile{package_});
    click(d, D::IDC_OPEN);
    quiet(d);
    const std::uint32_t before = on_handset(
        [&] { return handset().port_generation(platform::RealClock::instance().now_ms()); });
    rec_->answer(QString("&Upgrade"));
    click(d, D::IDC_START);
    quiet(d);
    // The handset restarts into its normal software, as a technician waits for it to.
    ASSERT_TRUE(wait_until([&] {
        return on_handset([&] {
            const std::int64_t now = platform::RealClock::instance().now_ms();
            return handset().port_generation(now) > before + 1 && handset().port_present(now);
        });
    }));
    rec_->answer(QString("Exit"));
    rec_->answer(Qt::Key_Return);  // "Do you want to exit?": Yes
    click(d, D::IDC_START);
    d.loop().advance(D::kRedetectDelayMs);
    ended();
    compare("upgrade_then_another", "a whole upgrade, \"&Upgrade\", a second one, then Exit");
}

TEST_F(WindowTraceTest, NoHandset) {
    D& d = recorded_dialog(package_);
    rec_->answer(Qt::Key_Return);
    click(d, D::IDC_START);
    // The search ends at once and the worker sends its count while its posts before it may still
    // be queued here: the window takes them only once the worker waits in that send, so the send
    // comes first every time.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    quiet(d);
    click(d, D::IDC_EXIT);
    ended();
    compare("no_handset", "Start with no handset connected, then Exit");
}

TEST_F(WindowTraceTest, TwoHandsets) {
    handsets({"ttyUSB0", "ttyUSB1"});
    D& d = recorded_dialog(package_);
    rec_->answer(Qt::Key_Return);
    click(d, D::IDC_START);
    quiet(d);
    click(d, D::IDC_EXIT);
    ended();
    compare("two_handsets", "Start with two handsets connected, then Exit");
}

TEST_F(WindowTraceTest, CablePulledDuringTheTransfer) {
    handsets({"ttyUSB0"}, quick_handset({fault("hangup=never@seg2")}));
    D& d = recorded_dialog(package_);
    click(d, D::IDC_START);
    quiet(d);
    rec_->answer(Qt::Key_Return);  // a run has begun: "Do you want to exit?", Yes
    click(d, D::IDC_EXIT);
    ended();
    compare("cable_pulled", "the cable pulled in the middle of the transfer, then Exit, Yes");
}

TEST_F(WindowTraceTest, ExitDuringTheTransfer) {
    D& d = stalled_run();
    rec_->answer(Qt::Key_Return);  // "Do you want to exit?": Yes
    click(d, D::IDC_EXIT);
    ended();
    compare("exit_during_transfer", "Exit while the handset is being written, answered Yes");
}

TEST_F(WindowTraceTest, DropDuringARun) {
    D& d = stalled_run();
    rec_->note("drop \"$DIR/other.bin\"");
    d.OnDropFiles({QUrl::fromLocalFile(QString::fromStdString((dir_ / "other.bin").string()))});
    rec_->settle();
    rec_->answer(Qt::Key_Escape);  // "Do you want to exit?": No
    click(d, D::IDC_EXIT);
    rec_->settle();
    rec_->answer(Qt::Key_Return);  // Yes
    click(d, D::IDC_EXIT);
    ended();
    compare("drop_during_run", "a file dropped while a run is under way, then Exit, No, Exit, Yes");
}

TEST_F(WindowTraceTest, RefusedPackage) {
    // A damaged ZIP archive.
    const std::string bad = (dir_ / "broken.bin").string();
    std::vector<std::uint8_t> zip = {'P', 'K', 3, 4};
    zip.resize(300, 0x55);
    std::string error;
    ASSERT_TRUE(platform::write_whole_file(bad, zip, &error)) << error;
    D& d = recorded_dialog();
    rec_->answer(ChooseFile{bad});
    rec_->enter_to_all();
    click(d, D::IDC_OPEN);
    quiet(d);
    click(d, D::IDC_START);
    quiet(d);
    click(d, D::IDC_EXIT);
    ended();
    compare("refused_package",
            "Open and Start with a damaged ZIP archive, every box answered with Enter, then Exit");
}

TEST_F(WindowTraceTest, DevelopmentSequenceWithPortSetup) {
    handsets({"ttyUSB1", "ttyUSB0"});
    D& d = recorded_dialog(package_);
    for (auto [k, name] : {std::pair{Qt::Key_K, "Ctrl+K"},
                           {Qt::Key_W, "Ctrl+W"},
                           {Qt::Key_M, "Ctrl+M"},
                           {Qt::Key_Y, "Ctrl+Y"}})
        key(d, k, name);
    // Port Setup takes clicks once a run has given the controls back: two handsets, no run.
    rec_->answer(Qt::Key_Return);  // the package's version box (development mode)
    rec_->answer(Qt::Key_Return);  // "Multiple Quorvel Tarvexs are found."
    click(d, D::IDC_START);
    // The worker sends the package's version box while its posts before it may still be queued
    // here: the window takes them only once the worker waits in that send, so the box comes first
    // every time.
    std::this_thread::sleep_for(std::chrono::seconds(1));
    quiet(d);
    rec_->answer(Qt::Key_Return);
    click(d, D::IDC_PORT_SETUP);
    quiet(d);
    for (auto [k, name] : {std::pair{Qt::Key_K, "Ctrl+K"},
                           {Qt::Key_W, "Ctrl+W"},
                           {Qt::Key_M, "Ctrl+M"},
                           {Qt::Key_Y, "Ctrl+Y"}})
        key(d, k, name);
    click(d, D::IDC_EXIT);
    ended();
    compare("development_port_setup",
            "development mode on, Start with two handsets, Port Setup chosen with OK, "
            "development mode off, Exit");
}

TEST_F(WindowTraceTest, LogAndDumpKeys) {
    D& d = recorded_dialog();
    key(d, Qt::Key_D, "Ctrl+D");
    key(d, Qt::Key_T, "Ctrl+T");
    for (auto [k, name] : {std::pair{Qt::Key_K, "Ctrl+K"},
                           {Qt::Key_W, "Ctrl+W"},
                           {Qt::Key_M, "Ctrl+M"},
                           {Qt::Key_Y, "Ctrl+Y"}})
        key(d, k, name);
    key(d, Qt::Key_D, "Ctrl+D");
    key(d, Qt::Key_T, "Ctrl+T");
    key(d, Qt::Key_D, "Ctrl+D");
    click(d, D::IDC_EXIT);
    ended();
    compare("log_and_dump_keys",
            "Ctrl+D and Ctrl+T outside and inside development mode, then Exit");
}

// The modem path: the fake handset behind the handset's modem port, in the window's virtual time.
class ModemWindowTraceTest : public WindowTraceTest {
  protected:
    D& modem_dialog() {
        std::string error;
        EXPECT_TRUE(ParseRegText(trace::modem_registry_text({"Quorvel QZ USB Modem"}), "modem.reg",
                                 &registry_, &error))
            << error;
        const auto image = modem_test::make_image(0x18400, {});
        package_ = (dir_ / "QZ_MMI.bin").string();
        EXPECT_TRUE(platform::write_whole_file(package_, image, &error)) << error;
        modem_devices_ = [this] { return handset_.make_device(); };
        D& d = recorded_dialog(package_);
        return d;
    }
    modem_test::FakeHandset handset_ = [this] {
        modem_test::FakeHandset h(clock_);
        h.versions.text = "QZ_2.14.0_MQV";
        h.erase_ms = 10000;
        return h;
    }();
};

TEST_F(ModemWindowTraceTest, StartWithAModemImage) {
    D& d = modem_dialog();
    rec_->answer(Qt::Key_Return);  // the question before the run: OK
    rec_->answer(QString("&Upgrade"));
    click(d, D::IDC_START);
    quiet(d);
    click(d, D::IDC_EXIT);
    ended();
    compare("modem_image_start",
            "Start with a modem-port image, the run completed, \"&Upgrade\", Exit");
}

TEST_F(ModemWindowTraceTest, ExitDuringAModemJob) {
    std::atomic<bool> erasing{false};
    handset_.take = [&](const modem_test::Bytes& unit) {
        const auto packet = DecodeModemPacket(unit);
        if (packet && packet->command == kModemErase && !erasing.exchange(true)) {
            (void)handset_.hold_until_interrupted(std::chrono::seconds(60));
            return 0;
        }
        return static_cast<int>(unit.size());
    };
    D& d = modem_dialog();
    rec_->answer(Qt::Key_Return);  // the question before the run: OK
    click(d, D::IDC_START);
    ASSERT_TRUE(wait_until([&] { return erasing.load(); }, 20000));
    rec_->settle();
    rec_->answer(Qt::Key_Return);  // "Do you want to exit?": Yes
    click(d, D::IDC_EXIT);
    ended();
    compare("exit_during_modem_job", "Exit while the modem-port run erases, answered Yes");
}

}  // namespace
}  // namespace tarvex::gui::testing
