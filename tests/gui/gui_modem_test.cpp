// The main window's modem-port path under Qt's offscreen platform: the handset behind its modem
// port is the fake of the modem tests, in the dialog's virtual time, found through a registry
// text as tarvex-sim --modem writes it. The checks and the run go on the window's modem thread;
// the test answers the boxes as a user would.
#include <QLabel>
#include <QProgressBar>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>

#include "app/demo_handset.h"
#include "app/modem_session.h"
#include "app/strings.h"
#include "core/messages.h"
#include "platform/whole_file.h"
#include "tests/gui/gui_fixture.h"
#include "tests/modem/fake_modem.h"
#include "tests/package/image_builder.h"
#include "tests/traces/window_scenarios.h"

namespace tarvex::gui::testing {
namespace {

using D = CQORBIT_UPGRADERDlg;
using modem_test::FakeHandset;
using modem_test::Versions;

std::string text_of(int number) {
    return load_string(number).value_or("?");
}

class PaintCounter : public QObject {
  public:
    explicit PaintCounter(int* paints) : paints_(paints) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++*paints_;
        return false;
    }

  private:
    int* paints_;
};

class ModemDialogTest : public DialogTest {
  protected:
    void SetUp() override {
        DialogTest::SetUp();
        // A box that nobody answers would hold the test in its loop: after ten seconds it is
        // closed and the test fails instead.
        watchdog_.setInterval(100);
        QObject::connect(&watchdog_, &QTimer::timeout, [this] {
            QWidget* w = QApplication::activeModalWidget();
            ticks_ = w && w == watched_ && !answerer_.waiting() ? ticks_ + 1 : 0;
            watched_ = w;
            if (ticks_ < 100) return;
            ADD_FAILURE() << "a box nobody answered: " << w->windowTitle().toStdString();
            w->close();
        });
        watchdog_.start();
    }

    // The registry names the handset's modem port; the package is a modem-port image.
    D& modem_dialog(const Versions& image_versions = {}, std::size_t image_size = 0x18400,
                    const std::vector<std::string>& ports = {"Quorvel QZ USB Modem"}) {
        std::string error;
        EXPECT_TRUE(
            ParseRegText(trace::modem_registry_text(ports), "modem.reg", &registry_, &error))
            << error;
        image_ = modem_test::make_image(image_size, image_versions);
        package_ = dir_ / "QZ_MMI.bin";
        EXPECT_TRUE(platform::write_whole_file(package_.string(), image_, &error)) << error;
        modem_devices_ = [this] { return handset_.make_device(); };
        D& d = started_dialog(package_.string());
        EXPECT_TRUE(wait_until([&] { return status(d) == "Ready to Start"; }));
        return d;
    }
    static QString status(const D& d) {
        return static_cast<QLabel*>(d.control(D::IDC_STATUS))->text();
    }
    static bool enabled(const D& d, int id) { return d.control(id)->isEnabled(); }
    void click_start(D& d) { QTest::mouseClick(d.control(D::IDC_START), Qt::LeftButton); }
    // The modem thread has ended its last job, every answer was used and the window has taken
    // the last one (no box is open).
    bool settled(const D& d) {
        return wait_until(
            [&] {
                return !d.modem_busy() && !answerer_.waiting() &&
                       QApplication::activeModalWidget() == nullptr;
            },
            20000);
    }
    std::vector<std::string> seen_texts(std::size_t from = 1) const {
        std::vector<std::string> out;
        for (std::size_t i = from; i < answerer_.seen().size(); ++i)
            out.push_back(answerer_.seen()[i].text.toStdString());
        return out;
    }
    void reset_handset() {
        handset_.writes.clear();
        handset_.download_mode = false;
        handset_.flash.assign(handset_.flash.size(), 0xFF);
    }
    bool run_began() const {
        for (const auto& c : handset_.commands())
            if (c.starts_with("AT+MMI=")) return true;
        return !handset_.packets().empty();
    }

    QTimer watchdog_;
    QWidget* watched_ = nullptr;
    int ticks_ = 0;
    FakeHandset handset_ = [this] {
        FakeHandset h(clock_);
        h.versions.text = "QZ_2.14.0_MQV";  // older than the image: no warning before the run
        return h;
    }();
    std::vector<std::uint8_t> image_;
    std::filesystem::path package_;
};

TEST_F(ModemDialogTest, RedetectionCountsTheModemPortsOfTheRegistryFile) {
    struct Case {
        const char* name;
        std::vector<std::string> ports;
        bool answers;
        int count;
        std::vector<std::string> boxes;  // after "&Upgrade"
    };
    const Case cases[] = {
        {"a probed handset port",
         {"Quorvel QZ USB Modem"},
         true,
         1,
         {text_of(IDS_CONFIRM_UPGRADE)}},
        {"two ports of a description counted unprobed",
         {"VESPERAN USB Modem", "VESPERAN USB Modem"},
         false,
         2,
         {text_of(IDS_MULTIPLE_HANDSETS)}},
        {"a handset port that does not answer",
         {"Vorn RM_4470 USB Modem"},
         false,
         0,
         {text_of(IDS_NOT_CONNECTED)}},
        {"another maker's modem", {"Acme USB Modem"}, true, 0, {text_of(IDS_NOT_CONNECTED)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry_ = MemoryRegistry();
        answerer_.reset();
        handset_.answers = c.answers;
        D& d = modem_dialog({}, 0x18400, c.ports);
        answerer_.reset();
        answerer_.answer(Qt::Key_Return);  // the completion dialog: "&Upgrade"
        platform::post_message(d.hwnd(), WM_USER_END, 0, IDS_UPGRADE_COMPLETE_2);
        ASSERT_TRUE(wait_until([&] { return d.upgrade_another(); }));

        for (std::size_t i = 0; i < c.boxes.size(); ++i)
            answerer_.answer(i + 1 == c.boxes.size() && c.count == 1 ? Qt::Key_Escape
                                                                     : Qt::Key_Return);
        click_start(d);
        d.loop().advance(D::kRedetectDelayMs);
        ASSERT_TRUE(settled(d));
        EXPECT_EQ(d.modem_count(), c.count);
        EXPECT_EQ(seen_texts(), c.boxes);
        // Several handsets, or none: upgrade another stays pending for the next Start.
        EXPECT_EQ(d.upgrade_another(), c.count != 1);
        EXPECT_FALSE(run_began());
        dialog_.reset();
        reset_handset();
    }
}

TEST_F(ModemDialogTest, VersionChecksDecideWhetherStartAsksAndCancelStartsNothing) {
    struct Case {
        const char* name;
        std::string image_text;
        std::string handset_text;
        std::vector<std::string> boxes;
        bool start_after;  // Start enabled once the checks are over
    };
    const std::string confirm = text_of(IDS_CONFIRM_UPGRADE);
    const Case cases[] = {
        {"image newer", "QZ_2.15.0_MQV", "QZ_2.14.0_MQV", {confirm}, true},
        {"same version",
         "QZ_2.15.0_MQV",
         "QZ_2.15.0_MQV",
         {text_of(IDS_SW_ALREADY_INSTALLED), confirm},
         true},
        {"image lower",
         "QZ_2.15.0_MQV",
         "QZ_2.16.0_MQV",
         {text_of(IDS_MODEM_SW_LOWER_VERSION)},
         false},
        {"image lower in the major number",
         "QZ_2.15.0_MQV",
         "QZ_3.10.0_MQV",
         {text_of(IDS_MODEM_SW_LOWER_VERSION)},
         false},
        {"image newer in the tens, lower in the units",
         "QZ_2.15.0_MQV",
         "QZ_2.09.0_MQV",
         {confirm},
         true},
        {"handset of the other company's edition",
         "QZ_2.15.0_MQV",
         "QZ_2.14.0_MAT",
         {text_of(IDS_OTHER_COMPANY_SW)},
         false},
        {"handset of the brand's own edition, image of another",
         "QZ_2.15.0_MXY",
         "QZ_2.16.0_MQV",
         {confirm},
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry_ = MemoryRegistry();
        answerer_.reset();
        Versions image;
        image.text = c.image_text;
        handset_.versions.text = c.handset_text;
        D& d = modem_dialog(image);
        answerer_.reset();
        // Warnings are read (Enter); the question before the run is answered Cancel (Esc).
        for (const std::string& text : c.boxes)
            answerer_.answer(text == confirm ? Qt::Key_Escape : Qt::Key_Return);
        click_start(d);
        ASSERT_TRUE(settled(d));
        EXPECT_EQ(d.modem_count(), 1);
        EXPECT_EQ(seen_texts(0), c.boxes);
        EXPECT_FALSE(run_began());
        EXPECT_FALSE(handset_.open);
        EXPECT_EQ(enabled(d, D::IDC_START), c.start_after);
        EXPECT_TRUE(enabled(d, D::IDC_OPEN));
        EXPECT_EQ(d.situation(), D::Situation::ready);
        dialog_.reset();
        reset_handset();
    }
}

TEST_F(ModemDialogTest, RunEndsCompletedOrWithItsMessageAndTheControlsBack) {
    struct Case {
        const char* name;
        std::int64_t erase_ms;  // one sector to erase
        bool completed;
    };
    const Case cases[] = {
        {"the erase takes ten seconds", 10000, true},
        {"the erase takes nine seconds", 9000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        registry_ = MemoryRegistry();
        answerer_.reset();
        reset_handset();
        handset_.erase_ms = c.erase_ms;
        D& d = modem_dialog();
        answerer_.reset();
        answerer_.answer(Qt::Key_Return);  // the question before the run: OK
        answerer_.answer(Qt::Key_Return);  // completion: "&Upgrade", or the failure's message
        // What the window shows while the completion dialog is up.
        const auto* bar = static_cast<QProgressBar*>(d.control(D::IDC_PROGRESS));
        QString status_at_end;
        D::Situation situation_at_end = D::Situation::ready;
        int bar_at_end = -1;
        QColor colour_at_end;
        QTimer probe;
        QObject::connect(&probe, &QTimer::timeout, [&] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || w->windowTitle() != "  " || bar_at_end >= 0) return;
            status_at_end = status(d);
            situation_at_end = d.situation();
            bar_at_end = bar->value() == bar->maximum() ? 100 : bar->value();
            colour_at_end = bar->palette().color(QPalette::Highlight);
        });
        probe.start(1);
        click_start(d);
        ASSERT_TRUE(settled(d));
        const QColor done(0x32, 0x6A, 0xC5);  // 0x00C56A32
        EXPECT_FALSE(handset_.open);
        // OPEN and START only, completed or not: the path field, Port Setup and the options stay
        // as the run's start left them.
        for (const int id : {D::IDC_START, D::IDC_OPEN}) {
            EXPECT_TRUE(enabled(d, id)) << id;
            EXPECT_FALSE(d.control(id)->isHidden()) << id;
        }
        for (const int id : {D::IDC_PATH, D::IDC_PORT_SETUP, D::IDC_FORCE_BOOT, D::IDC_DOWNGRADE})
            EXPECT_FALSE(enabled(d, id)) << id;
        EXPECT_FALSE(d.started());  // set by the worker's start only
        EXPECT_EQ(d.situation(), D::Situation::ready);
        ASSERT_EQ(answerer_.seen().size(), 2u);
        if (c.completed) {
            EXPECT_EQ(answerer_.seen()[1].title, "  ");  // the completion dialog
            EXPECT_EQ(status_at_end, "Upgrade completed");
            EXPECT_EQ(situation_at_end, D::Situation::completed);
            EXPECT_EQ(bar_at_end, 100);
            EXPECT_EQ(colour_at_end, done);
            // "&Upgrade": ready for the next handset.
            EXPECT_EQ(status(d), "Ready to Start");
            EXPECT_EQ(bar->value(), 0);
            EXPECT_TRUE(d.upgrade_another());
            // The run's lines reach the worker's log, which the log window shows.
            const auto lines = log_.texts();
            EXPECT_NE(std::find(lines.begin(), lines.end(), "modem upgrade completed\n"),
                      lines.end());
            const std::vector<std::uint8_t> flash(handset_.flash.begin(),
                                                  handset_.flash.begin() + image_.size());
            EXPECT_EQ(flash, image_);
        } else {
            EXPECT_EQ(answerer_.seen()[1].text.toStdString(), kEraseTooShortText);
            EXPECT_EQ(status(d), "The upgrade was not done");
            EXPECT_EQ(bar->value(), 0);
            EXPECT_NE(bar->palette().color(QPalette::Highlight), done);
            EXPECT_FALSE(d.upgrade_another());
            for (const auto& p : handset_.packets()) EXPECT_NE(p.command, kModemWrite);
        }
        dialog_.reset();
    }
}

// Each Start with a modem-port package counts the handset's modem ports again, and the path is
// the one of the package now open (or dropped), never the one an earlier Start found.
TEST_F(ModemDialogTest, StartCountsTheModemPortsAgainAndFollowsThePackageNowChosen) {
    D& d = modem_dialog({}, 0x18400, {"Quorvel QZ USB Modem", "Quorvel QZ USB Modem"});
    answerer_.reset();
    answerer_.answer(Qt::Key_Return);
    click_start(d);
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(d.modem_count(), 2);
    EXPECT_EQ(seen_texts(0), std::vector<std::string>{text_of(IDS_MULTIPLE_HANDSETS)});

    // One unplugged: the next Start finds one and asks before the run.
    std::string error;
    ASSERT_TRUE(ParseRegText(trace::modem_registry_text({"Quorvel QZ USB Modem"}), "modem.reg",
                             &registry_, &error));
    answerer_.reset();
    answerer_.answer(Qt::Key_Escape);
    click_start(d);
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(d.modem_count(), 1);
    EXPECT_EQ(seen_texts(0), std::vector<std::string>{text_of(IDS_CONFIRM_UPGRADE)});

    // An ordinary package dropped next goes to the worker, which finds no handset on its ports.
    const auto ordinary = dir_ / "package.bin";
    ASSERT_TRUE(platform::write_whole_file(ordinary.string(), demo_image(DemoHandset::kDefaultSize),
                                           &error));
    d.OnDropFiles({QUrl::fromLocalFile(QString::fromStdString(ordinary.string()))});
    answerer_.reset();
    answerer_.answer(Qt::Key_Return);
    click_start(d);
    ASSERT_TRUE(wait_until([&] { return !answerer_.waiting() && enabled(d, D::IDC_START); }))
        << status(d).toStdString();
    EXPECT_EQ(seen_texts(0), std::vector<std::string>{text_of(IDS_NOT_CONNECTED)});

    // The modem package dropped again takes the modem path.
    d.OnDropFiles({QUrl::fromLocalFile(QString::fromStdString(package_.string()))});
    answerer_.reset();
    answerer_.answer(Qt::Key_Escape);
    click_start(d);
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(seen_texts(0), std::vector<std::string>{text_of(IDS_CONFIRM_UPGRADE)});
    EXPECT_FALSE(run_began());
}

// The count of the modem ports probes each port for about 1.5 s: it runs on the modem thread,
// and the window goes on handling its events and painting, under the wait cursor.
TEST_F(ModemDialogTest, TheWindowStaysLiveUnderTheWaitCursorWhileTheModemPortsAreCounted) {
    std::promise<void> release;
    const std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> probing{false};
    handset_.take = [&](const modem_test::Bytes& unit) {
        // The first probe of Start's count waits for the test.
        if (modem_test::text_of(unit) == "AT+CEXT=1\r" && !probing.exchange(true))
            (void)released.wait_for(std::chrono::seconds(30));
        return static_cast<int>(unit.size());
    };
    D& d = modem_dialog();
    answerer_.reset();
    answerer_.answer(Qt::Key_Escape);  // the question before the run: Cancel
    click_start(d);
    ASSERT_TRUE(wait_until([&] { return probing.load(); }));

    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    EXPECT_EQ(status(d).toStdString(), text_of(IDS_INIT_IN_PROGRESS_1_OF_2));
    EXPECT_FALSE(enabled(d, D::IDC_START));
    EXPECT_FALSE(enabled(d, D::IDC_OPEN));
    int paints = 0;
    PaintCounter counter(&paints);
    d.installEventFilter(&counter);
    d.update();
    EXPECT_TRUE(wait_until([&] { return paints > 0; }));
    d.removeEventFilter(&counter);

    release.set_value();
    ASSERT_TRUE(settled(d));
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(d.modem_count(), 1);
    EXPECT_EQ(seen_texts(0), std::vector<std::string>{text_of(IDS_CONFIRM_UPGRADE)});
    EXPECT_TRUE(enabled(d, D::IDC_START));
    EXPECT_TRUE(enabled(d, D::IDC_OPEN));
}

TEST_F(ModemDialogTest, APackageRefusedInUpgradeAnotherShowsItsBoxOnce) {
    D& d = modem_dialog();
    answerer_.reset();
    answerer_.answer(Qt::Key_Return);  // the completion dialog: "&Upgrade"
    platform::post_message(d.hwnd(), WM_USER_END, 0, IDS_UPGRADE_COMPLETE_2);
    ASSERT_TRUE(wait_until([&] { return d.upgrade_another(); }));
    // The package is now an archive whose modem-port image cannot be extracted (its CRC fails).
    test::ZipItem entry{"QZ_MMI.bin", image_, false};
    std::vector<std::uint8_t> zip = test::make_zip({entry});
    zip[30 + entry.name.size() + 100] ^= 0xFF;
    std::string error;
    ASSERT_TRUE(platform::write_whole_file(package_.string(), zip, &error)) << error;
    answerer_.reset();
    answerer_.answer(Qt::Key_Return);
    answerer_.answer(Qt::Key_Return);  // for a second box, which must not come
    click_start(d);
    d.loop().advance(D::kRedetectDelayMs);
    ASSERT_TRUE(wait_until([&] { return answerer_.seen().size() == 1; }));
    QTest::qWait(300);
    // Its text, then the package and the reason it was refused.
    ASSERT_EQ(answerer_.seen().size(), 1u);
    EXPECT_TRUE(seen_texts(0)[0].starts_with(text_of(IDS_PACKAGE_ENTRY_FAIL) + "\n\n"))
        << seen_texts(0)[0];
    EXPECT_FALSE(run_began());
    EXPECT_TRUE(enabled(d, D::IDC_START));
    EXPECT_TRUE(enabled(d, D::IDC_OPEN));
    answerer_.reset();
}

TEST_F(ModemDialogTest, ClosingDuringTheRunAsksThenEndsTheRunAndClosesThePort) {
    // The handset stops taking bytes at its first erase packet and never takes them again: only
    // interrupting the port's write ends it.
    std::atomic<bool> erasing{false};
    std::atomic<bool> interrupted{false};
    handset_.take = [&](const modem_test::Bytes& unit) {
        const auto packet = DecodeModemPacket(unit);
        if (packet && packet->command == kModemErase && !erasing.exchange(true)) {
            interrupted = handset_.hold_until_interrupted(std::chrono::seconds(60));
            return 0;
        }
        return static_cast<int>(unit.size());
    };
    D& d = modem_dialog();
    answerer_.reset();
    answerer_.answer(Qt::Key_Return);  // the question before the run: OK
    click_start(d);
    ASSERT_TRUE(wait_until([&] { return erasing.load(); }, 20000));
    EXPECT_EQ(d.situation(), D::Situation::modem_run);

    answerer_.answer(Qt::Key_Return);  // "Do you want to exit the program?": Yes
    platform::post_message(d.hwnd(), WM_CLOSE);
    ASSERT_TRUE(wait_until([&] { return finished_; }, 20000));
    EXPECT_TRUE(interrupted);
    ASSERT_EQ(answerer_.seen().size(), 2u);  // no failure message after the user chose to close
    EXPECT_EQ(answerer_.seen()[1].text.toStdString(), text_of(IDS_EXIT_QUESTION));
    EXPECT_FALSE(d.modem_busy());
    EXPECT_EQ(d.situation(), D::Situation::ended);
    EXPECT_FALSE(handset_.open);
    EXPECT_EQ(d.upgrade_proc(), nullptr);
    for (const auto& p : handset_.packets()) EXPECT_NE(p.command, kModemWrite);
}

}  // namespace
}  // namespace tarvex::gui::testing
