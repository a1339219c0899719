// The log window as a technician reads it: Ctrl+D hides it from the window itself, Page Up, Page
// Down, Home and End scroll it wherever its focus is, and all of it still works while the
// completion dialog waits for the main window's answer. Keys go in through the window system, as
// typed ones do, so a window blocked by a modal dialog does not get them.
#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <string>
#include <vector>

#include "app/gui/log_window.h"
#include "app/gui/small_dialogs.h"
#include "tests/gui/gui_fixture.h"

namespace tarvex::gui {
namespace {

class LogWindowKeys : public ::testing::Test {
  protected:
    void SetUp() override {
        log_.set_toggle_request([this] { ++toggles_; });
        std::vector<LogLine> lines;
        for (int i = 0; i < 400; ++i) lines.push_back({"line " + std::to_string(i) + "\n", 0});
        log_.append_lines(lines);
        log_.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&log_));
        ASSERT_GT(bar()->maximum(), 0) << "the lines must not all fit";
    }
    QScrollBar* bar() { return log_.view()->verticalScrollBar(); }
    void key(Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier) {
        QTest::keyClick(log_.windowHandle(), k, mods);
    }
    // Home, Page Down, End and Page Up, each where it should leave the text: a page is about
    // the lines in view (the text keeps whole lines at the top).
    void expect_scrolling(const char* where) {
        const int page = bar()->pageStep();
        key(Qt::Key_Home);
        EXPECT_EQ(bar()->value(), 0) << where;
        key(Qt::Key_PageDown);
        EXPECT_NEAR(bar()->value(), page, 1) << where;
        key(Qt::Key_End);
        EXPECT_EQ(bar()->value(), bar()->maximum()) << where;
        key(Qt::Key_PageUp);
        EXPECT_NEAR(bar()->value(), bar()->maximum() - page, 1) << where;
    }

    QApplication& app_ = testing::application();  // before any window
    CATLog log_;
    int toggles_ = 0;
};

TEST_F(LogWindowKeys, ScrollWhereverTheFocusIs) {
    log_.view()->setFocus();
    expect_scrolling("focus in the text");
    log_.view()->clearFocus();
    log_.setFocus();
    expect_scrolling("focus on the window");
    EXPECT_EQ(toggles_, 0);
}

TEST_F(LogWindowKeys, CtrlDAsksTheWorkerAsTheMainWindowDoes) {
    log_.view()->setFocus();
    key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(toggles_, 1);
    log_.view()->clearFocus();
    key(Qt::Key_D, Qt::ControlModifier);
    EXPECT_EQ(toggles_, 2);
    // A plain d is no command.
    key(Qt::Key_D);
    EXPECT_EQ(toggles_, 2);
}

// The completion dialog is modal to the main window only: meanwhile the log window scrolls and
// takes Ctrl+D.
TEST_F(LogWindowKeys, UsableWhileTheCompletionDialogWaits) {
    QWidget main;
    main.resize(650, 450);
    main.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&main));
    CViewDialog completion(&main);
    bool checked = false;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(completion.isVisible());
        log_.view()->setFocus();
        expect_scrolling("beside the completion dialog");
        key(Qt::Key_D, Qt::ControlModifier);
        EXPECT_EQ(toggles_, 1);
        checked = true;
        completion.accept();
    });
    EXPECT_EQ(completion.exec(), QDialog::Accepted);
    EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace tarvex::gui
