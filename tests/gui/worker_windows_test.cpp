// The worker's windows on the Qt side, driven by a real worker: the log window and its show/hide
// rules, its menu and keys, the feed from the upgrade thread, Port Setup, the version box and the
// boxes the worker never waits for. Qt runs offscreen; the worker and the windows share one loop
// in virtual time, pumped by the test.
#include "app/gui/worker_windows.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QGlyphRun>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRawFont>
#include <QScreen>
#include <QTest>
#include <QTextLayout>
#include <QTimer>
#include <atomic>
#include <filesystem>
#include <thread>

#include "app/gui/log_feed.h"
#include "app/gui/log_window.h"
#include "app/gui/port_setup_dialog.h"
#include "core/messages.h"
#include "platform/registry.h"
#include "tests/package/image_builder.h"

namespace tarvex::gui {
namespace {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

constexpr const char* kFirstLine =
    "InitalizationInitalizationInitalizationInitalizationInitalizationInitalization.\n";

class WorkerWindowsTest : public ::testing::Test {
  public:
    void make(const std::vector<std::string>& serial_comm = {}) {
        registry_ = std::make_unique<MemoryRegistry>();
        const std::string key(regkey::kSerialComm);
        EXPECT_EQ(registry_->CreateKey(key), RegResult::kOk);
        for (std::size_t i = 0; i < serial_comm.size(); ++i)
            EXPECT_EQ(
                registry_->SetString(key, "\\Device\\VCP" + std::to_string(i), serial_comm[i]),
                RegResult::kOk);
        windows_ = std::make_unique<WorkerWindows>(
            loop_, [this] { return worker_ ? worker_->hwnd() : platform::HWND{0}; });
        WorkerConfig config;
        config.dialog = dialog_.hwnd();
        config.registry = registry_.get();
        windows_->configure(config.hooks);
        worker_ = std::make_unique<CUpgradeWorker>(loop_, config);
        windows_->attach(*worker_);
        pump();
    }
    void pump() {
        for (int i = 0; i < 4; ++i) {
            loop_.run_until_idle();
            QCoreApplication::processEvents();
        }
    }
    void post(UINT msg, LPARAM l = 0) {
        worker_->post(msg, 0, l);
        pump();
    }
    void toggle() { post(WM_USER_LOG_CTRL, LOG_WND_TOGGLE); }
    CATLog& log() { return windows_->log_window(); }
    bool shown() { return log().isVisible(); }
    int flag() const { return worker_->log_shown() ? 1 : 0; }

    // Runs `act` on the dialog the worker opens next, from inside its wait.
    template <class Act>
    void when_open(Act act) {
        QTimer::singleShot(0, [this, act] {
            if (auto* d = windows_->port_setup_dialog())
                act(*d);
            else if (auto* box = windows_->version_box())
                act(*box);
            else
                ADD_FAILURE() << "nothing opened";
        });
    }

    ~WorkerWindowsTest() override {
        worker_.reset();
        windows_.reset();
    }

    platform::VirtualClock clock_{1'000'000};
    platform::MessageLoop loop_{clock_};
    std::vector<std::pair<std::string, int>> selections_;
    platform::FunctionWindow dialog_{loop_, [this](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
                                         if (msg == WM_USER_PORT_SELECTED)
                                             selections_.emplace_back(
                                                 *reinterpret_cast<const std::string*>(w),
                                                 *reinterpret_cast<const int*>(l));
                                         return 0;
                                     }};
    std::unique_ptr<MemoryRegistry> registry_;
    std::unique_ptr<WorkerWindows> windows_;
    std::unique_ptr<CUpgradeWorker> worker_;
};

TEST_F(WorkerWindowsTest, LogWindowShowsTheWorkersLinesInTheirColours) {
    make();
    EXPECT_EQ(log().windowTitle(), "Dialog");
    EXPECT_EQ(log().geometry(), QRect(0, 200, 400, 700));
    EXPECT_TRUE(log().windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_FALSE(shown());

    worker_->WriteLog("AT+HWVER\r", colour::kTx, LOG_KIND_TX);
    worker_->WriteLog("OK\r\n", colour::kRx, LOG_KIND_RX);
    worker_->WriteLog("two\nparts", colour::kRed, LOG_KIND_INFO);
    worker_->WriteLog("dropped", colour::kRed, 4);
    pump();

    // What the window holds is what the model holds, line breaks as the window counts them.
    QString expected = QString::fromStdString(worker_->log().text());
    expected.replace("\r\n", "\n").replace('\r', '\n');
    EXPECT_EQ(log().text(), expected);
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
        {"development mode on", [](auto& t) { t.post(WM_USER_DEV_MODE, DEV_MODE_ON); }, false, 0},
        {"toggle shows", toggle, true, 1},
        {"toggle hides", toggle, false, 0},
        {"toggle shows again", toggle, true, 1},
        {"close box hides, flag kept", [](auto& t) { t.log().close(); }, false, 1},
        {"first toggle only clears the flag", toggle, false, 0},
        {"second toggle shows", toggle, true, 1},
        {"development mode off: still shown",
         [](auto& t) { t.post(WM_USER_DEV_MODE, DEV_MODE_OFF); }, true, 1},
        {"toggle with development mode off hides", toggle, false, 0},
        {"toggle with development mode off shows nothing", toggle, false, 0},
        {"development mode on, toggle shows",
         [](auto& t) {
             t.post(WM_USER_DEV_MODE, DEV_MODE_ON);
             t.toggle();
         },
         true, 1},
        // A device check without ports ends in the disconnection, whose reset clears the flag.
        {"reset while shown", [](auto& t) { t.post(WM_USER_DEVICE_CHECK); }, true, 0},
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
TEST_F(WorkerWindowsTest, LogFontCoversTheHandsetsKoreanLines) {
    make();
    for (const QString& text :
         {QStringLiteral("NV version 같음."), QStringLiteral("Stack 영역만 전송합니다 [20]")}) {
        SCOPED_TRACE(text.toStdString());
        QTextLayout layout(text, log().view()->font());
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
    post(WM_USER_DEV_MODE, DEV_MODE_ON);
    toggle();
    ASSERT_TRUE(shown());
    // Qt's offscreen screen is 800 x 600: the window is moved up and cut to its height.
    const QRect available = log().screen()->availableGeometry();
    EXPECT_TRUE(available.contains(log().frameGeometry())) << available.height();
    EXPECT_EQ(log().width(), 400);
}

TEST_F(WorkerWindowsTest, EscAndExitAskTheWorkerToHide) {
    make();
    post(WM_USER_DEV_MODE, DEV_MODE_ON);
    toggle();
    ASSERT_TRUE(shown());

    // Esc: hidden at once, and the worker's flag follows once it has the request.
    QTest::keyClick(&log(), Qt::Key_Escape);
    EXPECT_FALSE(shown());
    pump();
    EXPECT_EQ(flag(), 0);
    EXPECT_FALSE(shown());

    toggle();
    ASSERT_TRUE(shown());
    log().action(CATLog::ID_MENU_EXIT)->trigger();
    pump();
    EXPECT_FALSE(shown());
    EXPECT_EQ(flag(), 0);
    toggle();
    EXPECT_TRUE(shown());
}

TEST_F(WorkerWindowsTest, CleanFromTheMenuBarAndTheContextMenu) {
    make();
    post(WM_USER_DEV_MODE, DEV_MODE_ON);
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

    // Clean on an empty log changes nothing; lines after it start at the top.
    log().action(CATLog::ID_MENU_CLEAN)->trigger();
    worker_->WriteLog("after", colour::kBlack, LOG_KIND_INFO);
    pump();
    EXPECT_TRUE(log().text().startsWith('['));
    EXPECT_TRUE(log().text().endsWith("] after\n"));
    EXPECT_EQ(log().line_count(), 1);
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
    make({"ttyUSB10", "ttyUSB3", "ttyUSB9"});
    worker_->link_target().m_strCurPort = "\\\\.\\ttyUSB9";  // the port in use, in its device form
    QStringList listed;
    bool baud_hidden = false;
    QString ok_text, cancel_text;
    when_open([&](QWidget& w) {
        auto& d = static_cast<CAdmComSetup&>(w);
        for (int i = 0; i < d.port_list()->count(); ++i) listed << d.port_list()->itemText(i);
        EXPECT_EQ(d.port_list()->currentText(), "ttyUSB9");
        baud_hidden = !d.baud_list()->isVisibleTo(&d);
        ok_text = d.ok_button()->text();
        cancel_text = d.cancel_button()->text();
        d.port_list()->setCurrentIndex(2);
        QTest::keyClick(&d, Qt::Key_Return);  // OK is the default button
    });
    post(WM_USER_PORT_SETUP);

    EXPECT_EQ(listed, (QStringList{"ttyUSB3", "ttyUSB9", "ttyUSB10"}));
    EXPECT_TRUE(baud_hidden);
    EXPECT_EQ(ok_text, QString::fromUtf8("확인"));
    EXPECT_EQ(cancel_text, QString::fromUtf8("취소"));
    EXPECT_EQ(worker_->link_target().m_strCurPort, "ttyUSB10");
    EXPECT_EQ(worker_->link_target().m_nCurBaud, 115200);
    EXPECT_EQ(selections_, (std::vector<std::pair<std::string, int>>{{"ttyUSB10", 115200}}));
    EXPECT_EQ(windows_->port_setup_dialog(), nullptr);
}

TEST_F(WorkerWindowsTest, PortSetupCancelThenAgain) {
    make({"ttyUSB0"});
    when_open([](QWidget& w) { static_cast<CAdmComSetup&>(w).cancel_button()->click(); });
    post(WM_USER_PORT_SETUP);
    EXPECT_EQ(worker_->link_target().m_bPortSelected, 0);
    EXPECT_TRUE(selections_.empty());

    when_open([](QWidget& w) { static_cast<CAdmComSetup&>(w).ok_button()->click(); });
    post(WM_USER_PORT_SETUP);
    EXPECT_EQ(selections_, (std::vector<std::pair<std::string, int>>{{"ttyUSB0", 115200}}));

    // The program closing while the dialog is open ends it as Cancel.
    post(WM_USER_DEV_MODE, DEV_MODE_OFF);
    when_open([this](QWidget&) { windows_->close_waiting(); });
    post(WM_USER_PORT_SETUP);
    EXPECT_EQ(worker_->link_target().m_bPortSelected, 0);
    EXPECT_EQ(selections_.size(), 1u);
}

// Nothing registered: the list is empty and OK gives an empty port, which the worker takes as
// it is.
TEST_F(WorkerWindowsTest, PortSetupWithoutPorts) {
    make();
    int count = -1;
    when_open([&](QWidget& w) {
        auto& d = static_cast<CAdmComSetup&>(w);
        count = d.port_list()->count();
        d.ok_button()->click();
    });
    post(WM_USER_PORT_SETUP);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(selections_, (std::vector<std::pair<std::string, int>>{{"", 115200}}));
}

TEST_F(WorkerWindowsTest, VersionBoxOfAnAcceptedPackageInDevelopmentMode) {
    make();
    const auto path = std::filesystem::path(::testing::TempDir()) /
                      ("gui_pkg_" + std::to_string(::getpid()) + ".bin");
    test::write_file(path, test::good_image(0x50000).bytes());
    post(WM_USER_DEV_MODE, DEV_MODE_ON);
    worker_->set_package_path(path.string());
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    when_open([&](QWidget& w) {
        auto& box = static_cast<QMessageBox&>(w);
        text = box.text();
        icon = box.icon();
        box.button(QMessageBox::Ok)->click();
    });
    post(WM_USER_START_UPGRADE);  // the package is loaded first
    std::filesystem::remove(path);
    EXPECT_TRUE(text.startsWith(" <<< Binary Version Information >>>\n\n MMI Ver: KOVA_v3.10.2"))
        << text.toStdString();
    EXPECT_EQ(icon, QMessageBox::Information);
}

TEST_F(WorkerWindowsTest, BoxesTheWorkerDoesNotWaitFor) {
    make();
    FrontEndHooks hooks;
    windows_->configure(hooks);
    hooks.cable_lost_warning();
    hooks.cable_lost_warning();
    hooks.message_box("SendMessage fail");
    EXPECT_TRUE(windows_->open_boxes().empty());  // nothing shown before the main thread runs
    pump();
    const auto boxes = windows_->open_boxes();
    ASSERT_EQ(boxes.size(), 3u);
    for (int i : {0, 1}) {
        EXPECT_EQ(boxes[i]->windowTitle(), "Warning");
        EXPECT_EQ(boxes[i]->text(),
                  "Cable connection lost!\n Turn off and on modem and Retry again");
        EXPECT_EQ(boxes[i]->icon(), QMessageBox::NoIcon);
    }
    EXPECT_EQ(boxes[2]->windowTitle(), "");
    EXPECT_EQ(boxes[2]->text(), "SendMessage fail");
    boxes[0]->button(QMessageBox::Ok)->click();
    pump();
    EXPECT_EQ(windows_->open_boxes().size(), 2u);
}

}  // namespace
}  // namespace tarvex::gui

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
