// The windows the worker asks for, as the Qt window shows them for the window's flow, driven by
// a real worker on its own thread: the log window and its show/hide rules, its menu and keys,
// the feed from the upgrade thread, Port Setup, the version box and the boxes the worker never
// waits for. Qt runs offscreen.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QComboBox>
#include <QGlyphRun>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QTextLayout>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/gui/log_feed.h"
#include "app/gui/log_window.h"
#include "app/gui/port_setup_dialog.h"
#include "core/messages.h"
#include "platform/registry.h"
#include "tests/gui/gui_fixture.h"
#include "tests/package/image_builder.h"

namespace tarvex::gui::testing {
namespace {

constexpr const char* kFirstLine =
    "InitalizationInitalizationInitalizationInitalizationInitalizationInitalization.\n";

class WorkerWindowsTest : public DialogTest {
  public:
    CQORBIT_UPGRADERDlg& make(const std::vector<std::string>& serial_comm = {}) {
        const std::string key(regkey::kSerialComm);
        EXPECT_EQ(registry_.CreateKey(key), RegResult::kOk);
        for (std::size_t i = 0; i < serial_comm.size(); ++i)
            EXPECT_EQ(registry_.SetString(key, "\\Device\\VCP" + std::to_string(i), serial_comm[i]),
                      RegResult::kOk);
        CQORBIT_UPGRADERDlg& d = started_dialog();
        EXPECT_TRUE(wait_until([&] { return log().line_count() > 0; }));
        return d;
    }
    void TearDown() override {
        if (dialog_ && !finished_) {
            dialog_->EndWithoutQuestion();
            EXPECT_TRUE(wait_until([&] { return finished_; }));
        }
        DialogTest::TearDown();
    }
    // The worker has handled all that was posted to it, and the window all that it posted.
    void settle() {
        for (int i = 0; i < 3; ++i) {
            if (dialog_->upgrade_proc() && dialog_->upgrade_proc()->main_window() != 0)
                (void)dialog_->upgrade_proc()->call_on_worker([](CUpgradeWorker&) {});
            QTest::qWait(10);
        }
    }
    CUpgradeProc& proc() { return *dialog_->upgrade_proc(); }
    void toggle() {
        ASSERT_TRUE(proc().toggle_log_window());
        settle();
    }
    void dev_mode(bool on) {
        ASSERT_TRUE(proc().set_dev_mode(on));
        settle();
    }
    // A device check without any port: the window's "not connected" box answered with Enter.
    void check_handsets() {
        answerer_.answer(Qt::Key_Return);
        ASSERT_TRUE(proc().check_handsets());
        ASSERT_TRUE(wait_until([&] { return !answerer_.waiting(); }));
        settle();
    }
    CATLog& log() { return dialog_->log_window(); }
    bool shown() { return log().isVisible(); }
    int flag() {
        bool shown = false;
        on_worker([&](CUpgradeWorker& w) { shown = w.log_shown(); });
        return shown ? 1 : 0;
    }
    // Asks the worker for Port Setup and runs `act` on it once it is open.
    void port_setup(const std::function<void(CAdmComSetup&)>& act) {
        ASSERT_TRUE(proc().port_setup());
        ASSERT_TRUE(wait_until([&] { return dialog_->port_setup_dialog() != nullptr; }));
        act(*dialog_->port_setup_dialog());
        ASSERT_TRUE(wait_until([&] { return dialog_->port_setup_dialog() == nullptr; }));
        settle();
    }
    LinkTarget link_target() {
        LinkTarget t;
        on_worker([&](CUpgradeWorker& w) { t = w.link_target(); });
        return t;
    }
};

TEST_F(WorkerWindowsTest, LogWindowShowsTheWorkersLinesInTheirColours) {
    make();
    EXPECT_EQ(log().windowTitle(), "Dialog");
    EXPECT_EQ(log().geometry(), QRect(0, 200, 400, 700));
    EXPECT_TRUE(log().windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(shown());

    std::string text;
    on_worker([&](CUpgradeWorker& w) {
        w.log().clean();
        w.WriteLog(kFirstLine, colour::kRed, LOG_KIND_INFO);
        w.WriteLog("AT+HWVER\r", colour::kTx, LOG_KIND_TX);
        w.WriteLog("OK\r\n", colour::kRx, LOG_KIND_RX);
        w.WriteLog("two\nparts", colour::kRed, LOG_KIND_INFO);
        w.WriteLog("dropped", colour::kRed, 4);
        text = w.log().text();
    });
    log().clean();
    settle();

    // What the window holds is what the model holds, line breaks as the window counts them.
    QString expected = QString::fromStdString(text);
    expected.replace("\r\n", "\n").replace('\r', '\n');
    ASSERT_TRUE(wait_until([&] { return log().text() == expected; })) << log().text().toStdString();
    const QStringList lines = log().text().split('\n');
    ASSERT_GE(lines.size(), 5);
    EXPECT_TRUE(lines[0].endsWith(QString(" ") + QString(kFirstLine).trimmed()));
    EXPECT_TRUE(lines[1].endsWith("]T: AT+HWVER"));  // its own CR is its line break
    EXPECT_TRUE(lines[2].endsWith("]R: OK"));
    EXPECT_TRUE(lines[3].endsWith("] two"));
    EXPECT_EQ(lines[4], "parts");  // no line break added after a text that has one
    EXPECT_EQ(log().line_colour(0), colour::kRed);
    EXPECT_EQ(log().line_colour(1), colour::kTx);
    EXPECT_EQ(log().line_colour(2), colour::kRx);
    EXPECT_EQ(log().line_colour(3), colour::kRed);
}

// The show/hide rules: the worker's flag m_bLogShown against what the window does.
TEST_F(WorkerWindowsTest, ShowAndHideFollowTheWorkersFlag) {
    make();
    struct Step {
        const char* what;
        std::function<void(WorkerWindowsTest&)> act;
        bool shown;
        int flag;
    };
    auto toggle = [](WorkerWindowsTest& t) { t.toggle(); };
    const std::vector<Step> steps = {
        {"toggle, development mode off", toggle, false, 0},
        {"development mode on", [](auto& t) { t.dev_mode(true); }, false, 0},
        {"toggle shows", toggle, true, 1},
        {"toggle hides", toggle, false, 0},
        {"toggle shows again", toggle, true, 1},
        {"close box hides, flag kept", [](auto& t) { t.log().close(); }, false, 1},
        {"first toggle only clears the flag", toggle, false, 0},
        {"second toggle shows", toggle, true, 1},
        {"development mode off: still shown", [](auto& t) { t.dev_mode(false); }, true, 1},
        {"toggle with development mode off hides", toggle, false, 0},
        {"toggle with development mode off shows nothing", toggle, false, 0},
        {"development mode on, toggle shows",
         [](auto& t) {
             t.dev_mode(true);
             t.toggle();
         },
         true, 1},
        // A device check without ports ends in the disconnection, whose reset clears the flag;
        // the window says no handset is connected.
        {"reset while shown", [](auto& t) { t.check_handsets(); }, true, 0},
        {"toggle after the reset leaves it shown", toggle, true, 1},
        {"second toggle hides", toggle, false, 0},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.what);
        s.act(*this);
        EXPECT_EQ(shown(), s.shown);
        EXPECT_EQ(flag(), s.flag);
    }
}

// The handset's Korean lines are drawn with real glyphs, not the empty box of a font without
// them: every glyph the log's font (with the fallbacks fontconfig adds) lays out for them exists.
TEST(LogWindowFont, CoversTheHandsetsKoreanLines) {
    CATLog log;
    for (const QString& text :
         {QStringLiteral("NV version 같음."), QStringLiteral("Stack 영역만 전송합니다 [20]")}) {
        SCOPED_TRACE(text.toStdString());
        QTextLayout layout(text, log.view()->font());
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        int hangul = 0;
        for (const QGlyphRun& run : layout.glyphRuns()) {
            for (quint32 glyph : run.glyphIndexes())
                EXPECT_NE(glyph, 0u)
                    << "a missing glyph in " << run.rawFont().familyName().toStdString();
            for (QChar c : text)
                if (c.script() == QChar::Script_Hangul && run.rawFont().supportsCharacter(c))
                    ++hangul;
        }
        EXPECT_GT(hangul, 0) << "no font of the log covers Hangul";
    }
}

// The log window keeps its 400 x 700 at 0, 200 where the screen has room, and fits any smaller
// screen whole, frame included (double scale makes a 1600-pixel-high laptop 800 high).
TEST(LogWindowPlace, FitsTheAvailableArea) {
    const struct {
        QRect available;
        QMargins frame;
        QRect expected;
    } cases[] = {
        {{0, 0, 1280, 1024}, {}, {0, 200, 400, 700}},
        {{0, 0, 1280, 1024}, {1, 24, 1, 1}, {1, 200, 400, 700}},
        {{0, 0, 1280, 800}, {0, 24, 0, 0}, {0, 100, 400, 700}},
        {{0, 0, 800, 600}, {}, {0, 0, 400, 600}},
        {{0, 0, 960, 540}, {2, 24, 2, 2}, {2, 24, 400, 514}},
        {{0, 30, 300, 400}, {}, {0, 30, 300, 400}},  // a panel at the top, a narrow screen
        {{1280, 0, 1280, 1024}, {}, {1280, 200, 400, 700}},
    };
    for (const auto& c : cases) {
        const QRect got = CATLog::fitted(c.available, c.frame);
        EXPECT_EQ(got, c.expected) << c.available.height() << " high";
        EXPECT_TRUE(c.available.contains(got.marginsAdded(c.frame)));
    }
}

TEST_F(WorkerWindowsTest, ShownLogWindowIsWhollyOnItsScreen) {
    make();
    dev_mode(true);
    toggle();
    ASSERT_TRUE(shown());
    // Qt's offscreen screen is 800 x 600: the window is moved up and cut to its height.
    const QRect available = log().screen()->availableGeometry();
    EXPECT_TRUE(available.contains(log().frameGeometry())) << available.height();
    EXPECT_EQ(log().width(), 400);
}

TEST_F(WorkerWindowsTest, EscAndExitAskTheWorkerToHide) {
    make();
    dev_mode(true);
    toggle();
    ASSERT_TRUE(shown());

    // Esc: hidden at once, and the worker's flag follows once it has the request.
    QTest::keyClick(&log(), Qt::Key_Escape);
    EXPECT_FALSE(shown());
    settle();
    EXPECT_EQ(flag(), 0);
    EXPECT_FALSE(shown());

    toggle();
    ASSERT_TRUE(shown());
    log().action(CATLog::ID_MENU_EXIT)->trigger();
    settle();
    EXPECT_FALSE(shown());
    EXPECT_EQ(flag(), 0);
    toggle();
    EXPECT_TRUE(shown());
}

// The completion dialog waits for the main window's answer only: the log window stays usable
// beside it, and takes Ctrl+D.
TEST_F(WorkerWindowsTest, LogWindowUsableWhileTheCompletionDialogWaits) {
    CQORBIT_UPGRADERDlg& d = make();
    dev_mode(true);
    toggle();
    ASSERT_TRUE(shown());
    ASSERT_TRUE(platform::post_message(d.hwnd(), WM_USER_END, 0, IDS_UPGRADE_COMPLETE_2));
    ASSERT_TRUE(wait_until([&] {
        QWidget* w = QApplication::activeModalWidget();
        return w && w->windowTitle() == "  ";
    }));
    QWidget* completion = QApplication::activeModalWidget();
    EXPECT_EQ(completion->windowModality(), Qt::WindowModal);
    EXPECT_EQ(completion->parentWidget(), &d);
    QTest::keyClick(log().view(), Qt::Key_D, Qt::ControlModifier);
    settle();
    EXPECT_FALSE(shown());
    EXPECT_EQ(flag(), 0);
    EXPECT_TRUE(completion->isVisible());
    answerer_.answer(Qt::Key_Return);  // "&Upgrade"
    ASSERT_TRUE(boxes_answered(2));
    EXPECT_TRUE(d.upgrade_another());
}

TEST_F(WorkerWindowsTest, CleanFromTheMenuBarAndTheContextMenu) {
    make();
    dev_mode(true);
    toggle();
    ASSERT_GT(log().line_count(), 0);

    // The menu bar's and the context menu's items are one menu.
    EXPECT_EQ(log().menu()->title(), "Menu");
    ASSERT_EQ(log().menu()->actions().size(), 2);
    EXPECT_EQ(log().menu()->actions()[0]->text(), "&Clean");
    EXPECT_EQ(log().menu()->actions()[1]->text(), "&Exit");

    // Right button released over the text opens it at the cursor.
    QWidget* viewport = log().view()->viewport();
    QTest::mouseClick(viewport, Qt::RightButton, {}, QPoint(20, 20));
    EXPECT_TRUE(log().menu()->isVisible());
    log().menu()->actions()[0]->trigger();
    log().menu()->hide();
    EXPECT_EQ(log().text(), "");
    EXPECT_EQ(log().line_count(), 0);
    // The worker's log let its lines go too.
    std::size_t kept = 1;
    on_worker([&](CUpgradeWorker& w) { kept = w.log().lines().size(); });
    EXPECT_EQ(kept, 0u);

    // Clean on an empty log changes nothing; lines after it start at the top.
    log().action(CATLog::ID_MENU_CLEAN)->trigger();
    on_worker([](CUpgradeWorker& w) { w.WriteLog("after", colour::kBlack, LOG_KIND_INFO); });
    ASSERT_TRUE(wait_until([&] { return log().line_count() == 1; }));
    EXPECT_TRUE(log().text().startsWith('['));
    EXPECT_TRUE(log().text().endsWith("] after\n"));
    EXPECT_TRUE(shown());
}

// Lines added on another thread are queued without waiting for the main thread, which inserts
// them all, in order, when it next runs its events.
TEST(LogFeed, TheWritingThreadNeverWaitsForTheWindow) {
    CATLog window;
    LogFeed feed(window);
    LogModel model;
    model.add_line("before", colour::kBlack, LOG_KIND_INFO);
    std::atomic<bool> done{false};
    std::thread writer([&] {
        feed.attach(model);
        for (int i = 0; i < 2000; ++i)
            model.add_line("line " + std::to_string(i), colour::kTimer, LOG_KIND_INFO);
        done = true;
    });
    // The main thread runs no events until the writer is through.
    writer.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(window.line_count(), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(window.line_count(), 2001);
    EXPECT_EQ(window.text(), QString::fromStdString(model.text()));
    EXPECT_EQ(window.line_colour(2000), colour::kTimer);
}

TEST_F(WorkerWindowsTest, PortSetupListsThePortsInOrderAndReportsTheChoice) {
    CQORBIT_UPGRADERDlg& d = make({"ttyUSB10", "ttyUSB3", "ttyUSB9"});
    // The port in use, in its device form.
    on_worker([](CUpgradeWorker& w) { w.link_target().m_strCurPort = "\\\\.\\ttyUSB9"; });
    const QString title = d.windowTitle();
    QStringList listed;
    port_setup([&](CAdmComSetup& setup) {
        for (int i = 0; i < setup.port_list()->count(); ++i)
            listed << setup.port_list()->itemText(i);
        EXPECT_EQ(setup.port_list()->currentText(), "ttyUSB9");
        EXPECT_FALSE(setup.baud_list()->isVisibleTo(&setup));
        EXPECT_EQ(setup.ok_button()->text(), QString::fromUtf8("확인"));
        EXPECT_EQ(setup.cancel_button()->text(), QString::fromUtf8("취소"));
        // The main window stays usable beside it.
        EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
        setup.port_list()->setCurrentIndex(2);
        QTest::keyClick(&setup, Qt::Key_Return);  // OK is the default button
    });

    EXPECT_EQ(listed, (QStringList{"ttyUSB3", "ttyUSB9", "ttyUSB10"}));
    const LinkTarget t = link_target();
    EXPECT_EQ(t.m_strCurPort, "ttyUSB10");
    EXPECT_EQ(t.m_nCurBaud, 115200);
    EXPECT_NE(d.windowTitle(), title);
    EXPECT_TRUE(d.windowTitle().startsWith("ttyUSB10 ( 115200bps ) - v"))
        << d.windowTitle().toStdString();
}

TEST_F(WorkerWindowsTest, PortSetupCancelThenAgain) {
    CQORBIT_UPGRADERDlg& d = make({"ttyUSB0"});
    const QString title = d.windowTitle();
    port_setup([](CAdmComSetup& setup) { setup.cancel_button()->click(); });
    EXPECT_EQ(link_target().m_bPortSelected, 0);
    EXPECT_EQ(d.windowTitle(), title);

    port_setup([](CAdmComSetup& setup) { setup.ok_button()->click(); });
    EXPECT_NE(link_target().m_bPortSelected, 0);
    EXPECT_TRUE(d.windowTitle().startsWith("ttyUSB0 ( 115200bps ) - v"));

    // The program closing while the dialog is open ends it as Cancel, so the worker can go.
    dev_mode(false);
    const QString before = d.windowTitle();
    ASSERT_TRUE(proc().port_setup());
    ASSERT_TRUE(wait_until([&] { return d.port_setup_dialog() != nullptr; }));
    d.EndWithoutQuestion();
    ASSERT_TRUE(wait_until([&] { return finished_; }));
    EXPECT_EQ(d.port_setup_dialog(), nullptr);
    EXPECT_EQ(d.windowTitle(), before);
}

// Nothing registered: the list is empty and OK gives an empty port, which the worker takes as
// it is.
TEST_F(WorkerWindowsTest, PortSetupWithoutPorts) {
    CQORBIT_UPGRADERDlg& d = make();
    int count = -1;
    port_setup([&](CAdmComSetup& setup) {
        count = setup.port_list()->count();
        setup.ok_button()->click();
    });
    EXPECT_EQ(count, 0);
    EXPECT_NE(link_target().m_bPortSelected, 0);
    EXPECT_TRUE(d.windowTitle().startsWith(" ( 115200bps ) - v")) << d.windowTitle().toStdString();
}

TEST_F(WorkerWindowsTest, VersionBoxOfAnAcceptedPackageInDevelopmentMode) {
    const auto path = dir_ / "package.bin";
    test::write_file(path, test::good_image(0x50000).bytes());
    CQORBIT_UPGRADERDlg& d = make();
    dev_mode(true);
    // The version box, then the box of the search that finds no handset.
    answerer_.answer(Qt::Key_Return);
    answerer_.answer(Qt::Key_Return);
    d.flow().files_dropped({path.string()});
    d.OnStart();
    ASSERT_TRUE(wait_until([&] { return !answerer_.waiting(); }, 20000));
    settle();
    ASSERT_GE(answerer_.seen().size(), 3u);
    const SeenBox& box = answerer_.seen()[1];
    EXPECT_EQ(box.kind, "box");
    EXPECT_TRUE(
        box.text.startsWith(" <<< Binary Version Information >>>\n\n MMI Ver: KOVA_v3.10.2"))
        << box.text.toStdString();
    EXPECT_EQ(box.icon, QMessageBox::Information);
    EXPECT_EQ(box.buttons, QStringList{"OK"});
}

TEST_F(WorkerWindowsTest, BoxesTheWorkerDoesNotWaitFor) {
    CQORBIT_UPGRADERDlg& d = make();
    ASSERT_TRUE(platform::post_message(d.hwnd(), WM_GUI_CABLE_LOST, 0, 0));
    ASSERT_TRUE(platform::post_message(d.hwnd(), WM_GUI_CABLE_LOST, 0, 0));
    auto text = std::make_unique<std::string>("SendMessage fail");
    ASSERT_TRUE(platform::post_message(d.hwnd(), WM_GUI_MESSAGE_BOX,
                                       reinterpret_cast<platform::WPARAM>(text.release()), 0));
    EXPECT_TRUE(d.open_boxes().empty());  // nothing shown before the window's loop runs
    ASSERT_TRUE(wait_until([&] { return d.open_boxes().size() == 3u; }));
    const auto boxes = d.open_boxes();
    for (int i : {0, 1}) {
        EXPECT_EQ(boxes[i]->windowTitle(), "Warning");
        EXPECT_EQ(boxes[i]->text(),
                  "Cable connection lost!\n Turn off and on modem and Retry again");
        EXPECT_EQ(boxes[i]->icon(), QMessageBox::NoIcon);
        EXPECT_FALSE(boxes[i]->isModal());
    }
    EXPECT_EQ(boxes[2]->windowTitle(), "");
    EXPECT_EQ(boxes[2]->text(), "SendMessage fail");
    // The window stays usable meanwhile.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    boxes[0]->button(QMessageBox::Ok)->click();
    ASSERT_TRUE(wait_until([&] { return d.open_boxes().size() == 2u; }));
}

}  // namespace
}  // namespace tarvex::gui::testing

int main(int argc, char** argv) {
    tarvex::gui::testing::application();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
