// The main window's behaviour under Qt's offscreen platform, with a real upgrade thread and
// worker behind it (no ports: an empty registry).
#include <QCheckBox>
#include <QDropEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <atomic>
#include <thread>

#include "app/demo_handset.h"
#include "app/gui/log_window.h"
#include "app/gui/skin.h"
#include "app/gui/small_dialogs.h"
#include "app/strings.h"
#include "core/messages.h"
#include "platform/program_text.h"
#include "platform/whole_file.h"
#include "tests/gui/gui_fixture.h"

namespace tarvex::gui::testing {
namespace {

using D = CQORBIT_UPGRADERDlg;

// A number with no string gives "?", so a missing resource shows up as a readable mismatch in the
// expectation instead of ending the test.
QString text_of(int number) {
    return QString::fromStdString(load_string(number).value_or("?"));
}

// isEnabled() also reads false when a parent of the control is disabled. A modal box blocks input
// to the window without disabling it, so the answer still means something while a box is up.
bool enabled(const D& d, int id) {
    return d.control(id)->isEnabled();
}

// The worker has handled everything posted to it so far, and its lines are in the log.
void flush_worker(D& d) {
    // The empty call is enough because it has to take its turn on the worker. upgrade_proc() is
    // null once the window has closed, so this belongs between start-up and closing. The ASSERT
    // leaves this helper alone; the calling test carries on after a failure.
    ASSERT_TRUE(d.upgrade_proc()->call_on_worker([](CUpgradeWorker&) {}));
}

// Builds the window with make_dialog() and starts it by hand, because the probe and the answer
// must both be in place before the battery warning appears. Escape means Cancel there, so one run
// covers start-up, the warning and the close path.
TEST_F(DialogTest, StartUpOrderControlsAndCancelOnTheBatteryWarning) {
    D& d = make_dialog();
    bool thread_before_box = false;
    // A modal box runs an event loop of its own, and a timer fires inside that loop too. That is
    // how the window can be examined before the box is answered.
    QTimer probe;
    // What the window looks like while the battery warning is up.
    QString title;
    std::map<int, bool> state;
    std::map<int, bool> visible;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // The title doubles as the "already recorded" mark: later ticks leave the first snapshot
        // alone.
        if (!QApplication::activeModalWidget() || !title.isEmpty()) return;
        thread_before_box = d.upgrade_proc() != nullptr;
        title = d.windowTitle();
        for (int id : {D::IDC_START, D::IDC_OPEN, D::IDC_EXIT, D::IDC_PATH, D::IDC_PORT_SETUP,
                       D::IDC_FORCE_BOOT, D::IDC_DOWNGRADE}) {
            state[id] = enabled(d, id);
            visible[id] = d.control(id)->isVisible();
        }
    });
    // The probe must catch the box before the queued Escape closes it, hence the short interval
    // and the start ahead of d.start().
    probe.start(1);
    answerer_.answer(Qt::Key_Escape);
    d.start();
    ASSERT_TRUE(wait_until([&] { return finished_; }));

    ASSERT_EQ(answerer_.seen().size(), 1u);
    const SeenBox& box = answerer_.seen()[0];
    EXPECT_EQ(box.text, text_of(IDS_BATTERY_WARNING));
    EXPECT_EQ(box.title, QString());
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    EXPECT_EQ(box.buttons, (QStringList{"OK", "Cancel"}));
    // The thread already exists when the question is asked, so Cancel has a running worker to shut
    // down. The null upgrade_proc() further down shows that it did.
    EXPECT_TRUE(thread_before_box);
    // The project's version, as --version prints it.
    EXPECT_EQ(title, QString::fromStdString("Quorvel Tarvex Upgrader (v" +
                                            std::string(platform::product_version()) + ")"));
    EXPECT_TRUE(state[D::IDC_START]);
    EXPECT_TRUE(state[D::IDC_OPEN]);
    EXPECT_TRUE(state[D::IDC_EXIT]);
    // operator[] yields false for an id that was not recorded, so these checks alone would pass
    // with an idle probe. The true values expected just above prove that it ran.
    for (int id : {D::IDC_PATH, D::IDC_PORT_SETUP, D::IDC_FORCE_BOOT, D::IDC_DOWNGRADE})
        EXPECT_FALSE(state[id]) << id;
    for (int id : {D::IDC_PORT_SETUP, D::IDC_FORCE_BOOT, D::IDC_DOWNGRADE})
        EXPECT_FALSE(visible[id]) << id;

    // Cancel ran the close path: the worker closed, the thread ended and was waited for.
    EXPECT_EQ(d.upgrade_proc(), nullptr);
    // The client area is the picture, no more; the frame has a minimise box, no maximise box.
    EXPECT_EQ(d.size(), QSize(kBackgroundWidth, kBackgroundHeight));
    // The line above compares with the constants; this one pins the constants themselves, since
    // the control positions below are absolute pixels that fit a picture of this size.
    EXPECT_EQ(d.size(), QSize(650, 450));
    EXPECT_TRUE(d.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    EXPECT_FALSE(d.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(d.windowType(), Qt::Window);
    const struct {
        // Rectangles are x, y, width, height in the window's own coordinates. They are compared
        // exactly: Start sits at x 549 while Open and Exit sit at 550. The window object outlives
        // its closing, so the geometry can still be read here.
        int id;
        QRect at;
    } places[] = {
        {D::IDC_OPEN, {550, 268, 79, 25}},    {D::IDC_START, {549, 365, 79, 25}},
        {D::IDC_EXIT, {550, 415, 79, 25}},    {D::IDC_PATH, {223, 270, 322, 21}},
        {D::IDC_STATUS, {297, 305, 260, 17}}, {D::IDC_PROGRESS, {297, 326, 270, 10}},
    };
    for (const auto& p : places) EXPECT_EQ(d.control(p.id)->geometry(), p.at) << p.id;
}

// Development mode's check boxes show their whole labels and lie on plain sky: every row of the
// picture under them is one colour (the sky's gradient runs from top to bottom).
TEST_F(DialogTest, CheckBoxesShowTheirWholeLabelsOverPlainSky) {
    D& d = started_dialog();
    // Drawn at the default ratio of 1, so a control's window coordinates index the picture's
    // pixels directly.
    const QImage picture = draw_background();
    for (int id : {D::IDC_FORCE_BOOT, D::IDC_DOWNGRADE}) {
        auto* box = static_cast<QCheckBox*>(d.control(id));
        // sizeHint() is the width that the label and its tick box need in the current font;
        // anything narrower would cut the text.
        EXPECT_GE(box->width(), box->sizeHint().width()) << id;
        const QRect at = box->geometry();
        // Must hold before the loop below, which reads pixels at these coordinates without
        // checking them again.
        ASSERT_TRUE(picture.rect().contains(at)) << id;
        // QRect's bottom() and right() are the last row and column inside the rectangle, hence <=.
        // A box at y 365 with height 25 ends at row 389. Each pixel is compared with the leftmost
        // one of its own row, so the vertical gradient does not count as artwork.
        for (int y = at.top(); y <= at.bottom(); ++y)
            for (int x = at.left(); x <= at.right(); ++x)
                ASSERT_EQ(picture.pixel(x, y), picture.pixel(at.left(), y))
                    << "check box " << id << " covers the artwork at " << x << ", " << y;
    }
}

// Proves that something did not happen by counting log lines. The worker is flushed before the
// first count, so that start-up lines are not mistaken for new ones, and again before the second,
// so that a stray request would have had time to log.
TEST_F(DialogTest, StartWithAnEmptyPathWarnsAndAsksNothingOfTheWorker) {
    D& d = started_dialog();
    flush_worker(d);
    const auto lines_before = log_.lines().size();
    // Answers are queued before the action that raises the box, because a click that opens a modal
    // box may not return until the box is closed.
    answerer_.answer(Qt::Key_Return);
    QTest::mouseClick(d.control(D::IDC_START), Qt::LeftButton);
    // Boxes are counted from start-up: number 0 is the battery warning that started_dialog() has
    // already answered, so the first box a test causes is number 1 and makes the total 2.
    ASSERT_TRUE(boxes_answered(2));
    ASSERT_EQ(answerer_.seen().size(), 2u);
    const SeenBox& box = answerer_.seen()[1];
    EXPECT_EQ(box.text, text_of(IDS_SELECT_FILE));
    EXPECT_EQ(box.title, "Quorvel Tarvex Upgrader");
    EXPECT_EQ(box.icon, QMessageBox::Warning);
    flush_worker(d);
    EXPECT_EQ(log_.lines().size(), lines_before);  // no start request reached the worker
    EXPECT_TRUE(enabled(d, D::IDC_START));
    EXPECT_TRUE(enabled(d, D::IDC_OPEN));
}

TEST_F(DialogTest, ThreeDroppedFilesLeaveTheFirstAndOpenNothing) {
    D& d = started_dialog();
    // The handler is called directly with the list of URLs, so no drag has to be simulated. The
    // first entry is kept and the other two are ignored.
    d.OnDropFiles({QUrl::fromLocalFile("/tmp/first.stf"), QUrl::fromLocalFile("/tmp/second.bin"),
                   QUrl::fromLocalFile("/tmp/third.bin")});
    EXPECT_EQ(static_cast<QLineEdit*>(d.control(D::IDC_PATH))->text(), "/tmp/first.stf");
    EXPECT_EQ(QString::fromStdString(d.flow().path()), "/tmp/first.stf");
    // Starts as "?" so that the empty path expected below has to come from the worker and cannot
    // be a leftover initial value.
    std::string worker_path = "?";
    on_worker([&](CUpgradeWorker& w) { worker_path = w.package_path(); });
    EXPECT_EQ(worker_path, "");  // examined only at Start
    // The one box is still the battery warning: the drop asked nothing and reported nothing.
    EXPECT_EQ(answerer_.seen().size(), 1u);
}

TEST_F(DialogTest, OpenThenCancelChangesNothing) {
    D& d = started_dialog();
    // The worker gets a path that the window does not have. If Cancel passed on an empty or
    // changed path, the last check would see this one replaced.
    on_worker([](CUpgradeWorker& w) { w.set_package_path("/tmp/earlier.bin"); });
    auto* status = static_cast<QLabel*>(d.control(D::IDC_STATUS));
    const QString status_before = status->text();
    // Chosen by the button's text, not by a key as in most of the other tests.
    answerer_.answer(QString("Cancel"));
    QTest::mouseClick(d.control(D::IDC_OPEN), Qt::LeftButton);
    ASSERT_TRUE(boxes_answered(2));
    ASSERT_EQ(answerer_.seen().size(), 2u);
    EXPECT_EQ(answerer_.seen()[1].kind, "file");
    EXPECT_EQ(QString::fromStdString(d.flow().path()), "");
    EXPECT_EQ(status->text(), status_before);
    std::string worker_path;
    on_worker([&](CUpgradeWorker& w) { worker_path = w.package_path(); });
    EXPECT_EQ(worker_path, "/tmp/earlier.bin");
}

// The Open dialog: both kinds of package first, then each kind; its file list in detail, every
// column at least as wide as its heading, and all of them within the list's width.
TEST_F(DialogTest, OpenOffersBothKindsFirstAndFitsItsColumns) {
    std::string error;
    // The long name makes the list's name column want a lot of room, which is the hard case for
    // fitting the columns. The file can be empty because it is listed here and not opened.
    const auto package = dir_ / "QZ_tarvex_upgrade_package_for_the_field_team_v1.0.1.bin";
    ASSERT_TRUE(platform::write_whole_file(package.string(), {}, &error));
    D& d = started_dialog();
    d.OnDropFiles({QUrl::fromLocalFile(QString::fromStdString(package.string()))});
    QStringList filters;
    // Collects a description of each column problem found; empty at the end means that the list
    // fits.
    QString columns;
    QTimer probe;
    // Measured while the dialog is open, then cancelled.
    QObject::connect(&probe, &QTimer::timeout, [&] {
        // qWait() below runs the event loop, so the dialog may be destroyed in the meantime.
        // QPointer then turns null, where a plain pointer would dangle.
        QPointer<QFileDialog> dialog =
            qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        // Filling filters also guards against re-entry. The wait below lets this same 5 ms timer
        // fire again in the middle of the measurement, and those nested calls must return here.
        if (!dialog || !dialog->isVisible() || !filters.isEmpty()) return;
        filters = dialog->nameFilters();
        // "treeView" is the object name of the detail list inside Qt's own file dialog. A native
        // dialog has no such child, and that is reported as a failure of its own.
        auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!view) {
            columns = "no detail view";
            dialog->reject();
            return;
        }
        dialog->setDirectory(QString::fromStdString(dir_.string()));
        QTest::qWait(100);  // the folder is read on a thread of the model's own
        if (!dialog) {
            columns = "the dialog closed while it was measured";
            return;
        }
        QHeaderView* header = view->header();
        for (int i = 0; i < header->count(); ++i)
            if (header->sectionSize(i) < header->sectionSizeHint(i))
                columns += QStringLiteral("column %1 cut; ").arg(i);
        // length() is the sum of the section widths. If it exceeds the viewport, the last columns
        // can be reached only by scrolling sideways.
        if (header->length() > view->viewport()->width())
            columns += QStringLiteral("%1 of columns in a list %2 wide")
                           .arg(header->length())
                           .arg(view->viewport()->width());
        dialog->reject();
    });
    probe.start(5);
    QTest::mouseClick(d.control(D::IDC_OPEN), Qt::LeftButton);
    // Waits for both, since filters is filled early in the probe while the dialog stays open until
    // reject().
    ASSERT_TRUE(wait_until(
        [&] { return !filters.isEmpty() && QApplication::activeModalWidget() == nullptr; }));
    EXPECT_EQ(filters, (QStringList{"Tarvex upgrade packages (*.stf *.bin)",
                                    "Quorvel Tarvex Software Binary (*.stf)",
                                    "Quorvel Tarvex Software Binary (*.bin)"}));
    EXPECT_EQ(columns, QString());
}

// At double scale the picture and the button faces are drawn for the screen's pixels: what the
// window shows is the picture drawn at ratio 2, not the one of ratio 1 blown up.
TEST_F(DialogTest, PicturesAreSharpAtTheScreensPixelRatio) {
    D& d = started_dialog();
    // The ratio is fixed when the application starts, so it cannot be switched on from inside the
    // test; at another ratio there is nothing to compare.
    if (d.devicePixelRatioF() != 2) GTEST_SKIP() << "run with QT_SCALE_FACTOR=2";
    const QImage shown = d.grab(QRect(360, 10, 270, 70)).toImage();  // the logo
    // grab() takes window coordinates but copy() takes image pixels, so the logo's rectangle (360,
    // 10, 270, 70) is doubled to (720, 20, 540, 140).
    QImage sharp = draw_background(2).copy(QRect(720, 20, 540, 140));
    ASSERT_EQ(shown.size(), sharp.size());
    // QImage's comparison also looks at the pixel format, so both sides are brought to the same
    // one; only the colours are left to differ.
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
              sharp.convertToFormat(QImage::Format_RGB32));
    auto* start = static_cast<SkinButton*>(d.control(D::IDC_START));
    const QImage face = start->grab().toImage();
    EXPECT_EQ(face.size(), QSize(2 * kButtonWidth, 2 * kButtonHeight));
    EXPECT_EQ(face.convertToFormat(QImage::Format_RGB32),
              draw_button_face("&START_", start->current_face(), 2)
                  .convertToFormat(QImage::Format_RGB32));
}

TEST_F(DialogTest, OpenedPackageIsCheckedAndReadyToStart) {
    const auto package = dir_ / "package.bin";
    std::string error;
    ASSERT_TRUE(platform::write_whole_file(package.string(), demo_image(DemoHandset::kDefaultSize),
                                           &error));
    // Named on the command line: taken as if chosen with Open, right after the battery warning.
    D& d = started_dialog(package.string());
    auto* status = static_cast<QLabel*>(d.control(D::IDC_STATUS));
    // The package is checked on the worker's thread, so the status text is polled. Once it reads
    // ready, the worker must hold the path, which is why the path is asked for after this wait.
    ASSERT_TRUE(wait_until([&] { return status->text() == "Ready to Start"; }));
    std::string worker_path;
    on_worker([&](CUpgradeWorker& w) { worker_path = w.package_path(); });
    EXPECT_EQ(worker_path, package.string());
    EXPECT_EQ(static_cast<QLineEdit*>(d.control(D::IDC_PATH))->text(),
              QString::fromStdString(package.string()));
}

// The path the window's flow holds decides what is upgraded, not the text in the field. Start puts
// that path back into the field, and the worker keeps it as well.
TEST_F(DialogTest, StartDiscardsAPathTypedIntoTheField) {
    const auto package = dir_ / "package.bin";
    std::string error;
    ASSERT_TRUE(platform::write_whole_file(package.string(), demo_image(DemoHandset::kDefaultSize),
                                           &error));
    D& d = started_dialog(package.string());
    auto* field = static_cast<QLineEdit*>(d.control(D::IDC_PATH));
    // The path from the command line is taken after the battery warning has been answered, so it
    // may not be there yet when started_dialog() returns.
    ASSERT_TRUE(wait_until([&] {
        return QString::fromStdString(d.flow().path()) == QString::fromStdString(package.string());
    }));
    // The path field is disabled after start-up, and a disabled field ignores key presses.
    // BTN_ENABLE opens it; the 0 means that no message box goes with the change.
    platform::send_message(d.hwnd(), WM_USER_BTN_CTRL, BTN_ENABLE, 0);
    QTest::keyClicks(field, ".typed");
    // Without this check the test could pass although no typed text ever reached the field.
    ASSERT_EQ(field->text().toStdString(), package.string() + ".typed");
    answerer_.answer(Qt::Key_Return);  // no handset here: "not connected"
    QTest::mouseClick(d.control(D::IDC_START), Qt::LeftButton);
    ASSERT_TRUE(wait_until([&] { return answerer_.seen().size() == 2; }));
    EXPECT_EQ(answerer_.seen()[1].text, text_of(IDS_NOT_CONNECTED));
    EXPECT_EQ(field->text().toStdString(), package.string());
    EXPECT_EQ(d.flow().path(), package.string());
    std::string worker_path;
    on_worker([&](CUpgradeWorker& w) { worker_path = w.package_path(); });
    EXPECT_EQ(worker_path, package.string());
}

// A package the worker refuses for what the file itself is: the refusal's own message stays, and
// below it the box names the file and what is wrong with it (once per attempt).
TEST_F(DialogTest, UnusablePackageIsNamedWithWhatIsWrong) {
    std::string error;
    const auto folder = dir_ / "folder.bin";
    // A directory whose name ends in .bin passes for a package by name, so the refusal has to come
    // from looking at what it is.
    std::filesystem::create_directories(folder);
    const auto empty = dir_ / "empty.bin";
    ASSERT_TRUE(platform::write_whole_file(empty.string(), {}, &error));
    const auto broken = dir_ / "broken.bin";
    // The first four bytes are the signature that opens a ZIP entry. The rest is filler, so the
    // file is recognised as an archive and then fails to be read as one.
    std::vector<std::uint8_t> zip = {'P', 'K', 3, 4};
    zip.resize(300, 0x55);
    ASSERT_TRUE(platform::write_whole_file(broken.string(), zip, &error));
    const struct {
        std::filesystem::path path;
        // The text expected right after the path. The last case stops at the opening bracket
        // because what follows it is detail this test does not fix.
        const char* says;
    } cases[] = {
        {folder, ": Is a directory"},
        {empty, ": the file is empty"},
        {broken, ": a damaged ZIP archive ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        answerer_.reset();
        D& d = started_dialog(c.path.string());
        // The number of boxes differs between cases, so more answers are queued than may be
        // needed; the reset at the start of the next case drops the rest.
        for (int i = 0; i < 6; ++i) answerer_.answer(Qt::Key_Return);
        // Gives the path named at start-up time to be taken before Start is clicked.
        QTest::qWait(50);
        QTest::mouseClick(d.control(D::IDC_START), Qt::LeftButton);
        // The second box alone is not the end: the controls must be back and no box open, or the
        // texts would be collected in the middle of an attempt.
        ASSERT_TRUE(wait_until([&] {
            return answerer_.seen().size() >= 2 && enabled(d, D::IDC_START) &&
                   QApplication::activeModalWidget() == nullptr;
        }));
        QTest::qWait(50);
        // For the folder case this is a blank line, the folder's full path and ": Is a directory".
        // The blank line separates it from the message above, so a box that starts with the note
        // has lost that message.
        const QString note = "\n\n" + QString::fromStdString(c.path.string()) + c.says;
        int noted = 0;
        for (const SeenBox& box : answerer_.seen()) {
            if (!box.text.contains(note)) continue;
            ++noted;
            EXPECT_EQ(box.text.count(note), 1);
            EXPECT_FALSE(box.text.startsWith(note)) << "the refusal's own message is gone";
        }
        // At least one rather than exactly one: opening at start-up and the click on Start are
        // separate attempts, and each may raise its own box.
        EXPECT_GE(noted, 1) << answerer_.seen().back().text.toStdString();
        dialog_.reset();
    }
}

TEST_F(DialogTest, CleanInTheLogWindowFreesTheLogsLines) {
    D& d = started_dialog();
    // Both counters start at a value that their check rejects, 0 here and 1 for the second, so a
    // call that never reached the worker cannot pass.
    std::size_t before = 0;
    on_worker([&](CUpgradeWorker& w) { before = w.log().lines().size(); });
    ASSERT_GT(before, 0u);
    d.log_window().action(CATLog::ID_MENU_CLEAN)->trigger();
    std::size_t after = 1;
    on_worker([&](CUpgradeWorker& w) { after = w.log().lines().size(); });
    EXPECT_EQ(after, 0u);
}

TEST_F(DialogTest, EnterAndEscAreSwallowedAndAltF4Closes) {
    // answers is queued just before Alt+F4; closes says whether the window must be gone
    // afterwards.
    struct Case {
        const char* name;
        bool busy;
        std::vector<Answer> answers;
        bool closes;
    };
    const Case cases[] = {
        {"idle: no question", false, {}, true},
        {"busy, No: stays", true, {Qt::Key_Escape}, false},
        {"busy, Yes: closes", true, {Qt::Key_Return}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D& d = started_dialog();
        QTest::keyClick(&d, Qt::Key_Return);
        QTest::keyClick(d.control(D::IDC_START), Qt::Key_Return);
        QTest::keyClick(&d, Qt::Key_Escape);
        QTest::qWait(20);
        // No package is chosen, so a press of Start would have raised the "select a file" warning.
        // An unchanged count therefore shows that the key did nothing.
        EXPECT_EQ(answerer_.seen().size(), 1u);  // Enter on Start pressed nothing
        EXPECT_TRUE(d.isVisible());
        // The first case left this flag true, so it must have been cleared again by the time the
        // next window is up.
        EXPECT_FALSE(finished_);
        // Announcing the upgrade part is what makes the window busy, and being busy is what makes
        // closing ask first.
        if (c.busy) platform::send_message(d.hwnd(), WM_USER_PROG_SETUP, 10, UPGRADE_PART);
        for (const Answer& a : c.answers) answerer_.answer(a);
        QTest::keyClick(&d, Qt::Key_F4, Qt::AltModifier);
        if (c.closes) {
            EXPECT_TRUE(wait_until([&] { return finished_; }));
        } else {
            // Nothing signals that the window stayed open, so a wrong close is given some time to
            // happen before the check.
            QTest::qWait(50);
            EXPECT_FALSE(finished_);
        }
        if (c.busy) {
            ASSERT_EQ(answerer_.seen().size(), 2u);
            EXPECT_EQ(answerer_.seen()[1].text, text_of(IDS_EXIT_QUESTION));
            // The accelerator mark may or may not be part of a button's text, so it is removed:
            // "&Yes,&No" and "Yes,No" compare alike.
            EXPECT_EQ(answerer_.seen()[1].buttons.join(",").remove('&'), "Yes,No");
        } else {
            EXPECT_EQ(answerer_.seen().size(), 1u);
        }
        dialog_.reset();
        answerer_.reset();
    }
}

// Whatever the count, Start and Open are usable afterwards: a count that stops shows its box, says
// the run was not done and empties the bar.
TEST_F(DialogTest, DeviceCountCases) {
    struct Case {
        const char* name;
        bool upgrade_another;
        int count;
        // What the sender gets back: 1 when the count lets the run go on, 0 when it stops it.
        int result;
        int message;  // 0: no box
        bool upgrade_another_after;
    };
    const Case cases[] = {
        {"one handset", false, 1, 1, 0, false},
        {"none", false, 0, 0, IDS_NOT_CONNECTED, false},
        {"several", false, 2, 0, IDS_MULTIPLE_HANDSETS, false},
        {"upgrade another, several", true, 2, 0, IDS_MULTIPLE_HANDSETS, true},
        {"upgrade another, none", true, 0, 0, IDS_NOT_CONNECTED, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        D& d = started_dialog();
        if (c.upgrade_another) {
            // A completed upgrade, then "&Upgrade" (the default: Enter).
            answerer_.answer(Qt::Key_Return);
            // Posted, not sent, so this call returns at once and the completion box opens from the
            // event loop, where the queued Enter can answer it.
            platform::post_message(d.hwnd(), WM_USER_END, 0, IDS_UPGRADE_COMPLETE_2);
            ASSERT_TRUE(wait_until([&] { return d.upgrade_another(); }));
        }
        // Sets up the state of a running attempt: buttons off and the bar part filled. Otherwise
        // the checks for enabled buttons and an empty bar would hold without the window doing
        // anything.
        d.control(D::IDC_START)->setEnabled(false);
        d.control(D::IDC_OPEN)->setEnabled(false);
        auto* bar = static_cast<QProgressBar*>(d.control(D::IDC_PROGRESS));
        bar->setValue(60);
        const std::size_t boxes = answerer_.seen().size();
        // Queued only when a box is due. An unused answer would keep waiting() true and the wait
        // below would time out.
        if (c.message) answerer_.answer(Qt::Key_Return);
        const auto result = platform::send_message(d.hwnd(), WM_USER_DEVICE_COUNT, c.count, 0);
        EXPECT_EQ(result, c.result);
        // The count is answered before anything it leads to: the box follows the send.
        EXPECT_EQ(answerer_.seen().size(), boxes);
        ASSERT_TRUE(wait_until(
            [&] { return !answerer_.waiting() && QApplication::activeModalWidget() == nullptr; }));
        // Leaves time for a box too many to appear before the boxes are counted.
        QTest::qWait(20);
        if (c.message) {
            ASSERT_EQ(answerer_.seen().size(), boxes + 1);
            EXPECT_EQ(answerer_.seen().back().text, text_of(c.message));
            EXPECT_EQ(answerer_.seen().back().title, "Quorvel Tarvex Upgrader");
            EXPECT_EQ(answerer_.seen().back().icon, QMessageBox::Warning);
        } else {
            EXPECT_EQ(answerer_.seen().size(), boxes);
        }
        EXPECT_TRUE(enabled(d, D::IDC_START));
        EXPECT_TRUE(enabled(d, D::IDC_OPEN));
        if (c.message) {
            EXPECT_EQ(static_cast<QLabel*>(d.control(D::IDC_STATUS))->text(),
                      "The upgrade was not done");
            EXPECT_EQ(bar->value(), 0);
        }
        // A count that stops the run leaves the flag as it was, so after "upgrade another" the
        // next Start searches again.
        EXPECT_EQ(d.upgrade_another(), c.upgrade_another_after);
        dialog_.reset();
        answerer_.reset();
    }
}

TEST_F(DialogTest, UpgradeAnotherRedetectsOpensThePackageAgainAndStarts) {
    const auto package = dir_ / "package.bin";
    std::string error;
    ASSERT_TRUE(platform::write_whole_file(package.string(), demo_image(DemoHandset::kDefaultSize),
                                           &error));
    D& d = started_dialog(package.string());
    answerer_.answer(Qt::Key_Return);  // "&Upgrade"
    platform::post_message(d.hwnd(), WM_USER_END, 0, IDS_UPGRADE_COMPLETE_2);
    ASSERT_TRUE(wait_until([&] { return d.upgrade_another(); }));
    // Emptied so that the path found at the end can only have come from opening the package a
    // second time.
    on_worker([](CUpgradeWorker& w) { w.set_package_path({}); });
    // Start re-detects: the timer, then the worker's count, which is none here (no ports).
    answerer_.answer(Qt::Key_Return);
    QTest::mouseClick(d.control(D::IDC_START), Qt::LeftButton);
    EXPECT_FALSE(enabled(d, D::IDC_START));
    EXPECT_FALSE(enabled(d, D::IDC_OPEN));
    // Moves the window's own timers forward without waiting in real time. The buttons were checked
    // before this, while the delay was still running.
    d.loop().advance(D::kRedetectDelayMs);
    // Three by now: the battery warning, the completion box and this search's "not connected".
    ASSERT_TRUE(boxes_answered(3));
    EXPECT_EQ(answerer_.seen()[2].text, text_of(IDS_NOT_CONNECTED));
    // Nothing found: the run was not done, and Start (which re-detects again) is usable.
    EXPECT_EQ(static_cast<QLabel*>(d.control(D::IDC_STATUS))->text(), "The upgrade was not done");
    EXPECT_TRUE(d.upgrade_another());
    EXPECT_TRUE(enabled(d, D::IDC_START));
    EXPECT_TRUE(enabled(d, D::IDC_OPEN));

    // One handset: the package is opened again without a file dialog and the upgrade starts
    // without a further click. The worker's own search then finds none here.
    answerer_.answer(Qt::Key_Return);
    // Stands in for a worker that found one handset; the registry here has no ports, so a real
    // search could not report it.
    const auto result = platform::send_message(d.hwnd(), WM_USER_DEVICE_COUNT, 1, 0);
    EXPECT_EQ(result, 1);
    // Answered at once, with Start and Open off; the package is opened again and the run started
    // once the send has returned.
    EXPECT_TRUE(d.upgrade_another());
    EXPECT_FALSE(enabled(d, D::IDC_START));
    EXPECT_FALSE(enabled(d, D::IDC_OPEN));
    // The flag falls when the new run starts, so this is the sign that the work put off during the
    // send has been done.
    ASSERT_TRUE(wait_until([&] { return !d.upgrade_another(); }));
    EXPECT_FALSE(enabled(d, D::IDC_PATH));  // the start request took the controls
    ASSERT_TRUE(wait_until([&] { return answerer_.seen().size() == 4; }));
    EXPECT_EQ(answerer_.seen()[3].text, text_of(IDS_NOT_CONNECTED));
    std::string worker_path;
    on_worker([&](CUpgradeWorker& w) { worker_path = w.package_path(); });
    EXPECT_EQ(worker_path, package.string());
}

// Two boxes follow each other here, and the queued answers are used in order: Escape leaves the
// completion box by Exit, then Enter says Yes to the exit question.
TEST_F(DialogTest, CompletionThenExitAsksBeforeClosing) {
    D& d = started_dialog();
    platform::send_message(d.hwnd(), WM_USER_PROG_SETUP, 20, UPGRADE_PART);
    answerer_.answer(Qt::Key_Escape);  // Exit
    answerer_.answer(Qt::Key_Return);  // Yes to 169
    platform::post_message(d.hwnd(), WM_USER_END, 0, IDS_UPGRADE_COMPLETE_2);
    ASSERT_TRUE(wait_until([&] { return finished_; }));
    ASSERT_EQ(answerer_.seen().size(), 3u);
    EXPECT_EQ(answerer_.seen()[1].title, "  ");
    EXPECT_EQ(answerer_.seen()[2].text, text_of(IDS_EXIT_QUESTION));
    EXPECT_EQ(answerer_.seen()[2].title, "Quorvel Tarvex Upgrader");
    EXPECT_EQ(answerer_.seen()[2].icon, QMessageBox::NoIcon);
    // Still readable after closing, because the fixture keeps the window object; only the worker
    // thread is gone.
    EXPECT_EQ(static_cast<QLabel*>(d.control(D::IDC_STATUS))->text(),
              text_of(IDS_UPGRADE_COMPLETE));
    EXPECT_EQ(d.upgrade_proc(), nullptr);
}

// Plays the worker's part by sending its messages straight to the window, one kind after another.
// The steps share one window, so the box numbers run on: 0 battery warning, 1 upgrade failed, 2
// and 3 the two questions.
TEST_F(DialogTest, WorkerNotificationsReachTheControlsAndBoxes) {
    D& d = started_dialog();
    auto* progress = static_cast<QProgressBar*>(d.control(D::IDC_PROGRESS));
    // For the port check the bar's maximum is not the number sent: 3 gives 17. The window also
    // does not count as busy, unlike in the upgrade part below, where the number sent is the
    // maximum.
    platform::send_message(d.hwnd(), WM_USER_PROG_SETUP, 3, CHECK_COM_PORT_PART);
    EXPECT_EQ(progress->maximum(), 17);
    EXPECT_FALSE(d.busy());
    // 40000 is above 32767, so a range squeezed into a signed 16-bit number would show here.
    platform::send_message(d.hwnd(), WM_USER_PROG_SETUP, 40000, UPGRADE_PART);
    EXPECT_EQ(progress->maximum(), 40000);
    EXPECT_TRUE(d.busy());
    // The position travels in the last argument; the one before it is 0 here.
    platform::send_message(d.hwnd(), WM_USER_PROG_PROC, 0, 123);
    EXPECT_EQ(progress->value(), 123);

    platform::send_message(d.hwnd(), WM_USER_BTN_CTRL, BTN_DISABLE, 0);
    for (int id : {D::IDC_START, D::IDC_OPEN, D::IDC_PATH, D::IDC_PORT_SETUP})
        EXPECT_FALSE(enabled(d, id)) << id;
    // BTN_DISABLE came with 0 as its string number, so no box was raised. The BTN_ENABLE below
    // carries a string and does raise one.
    EXPECT_EQ(answerer_.seen().size(), 1u);
    answerer_.answer(Qt::Key_Return);
    platform::send_message(d.hwnd(), WM_USER_BTN_CTRL, BTN_ENABLE, IDS_UPGRADE_FAILED);
    EXPECT_TRUE(enabled(d, D::IDC_START));
    ASSERT_TRUE(boxes_answered(2));
    ASSERT_EQ(answerer_.seen().size(), 2u);
    EXPECT_EQ(answerer_.seen()[1].icon, QMessageBox::Critical);
    EXPECT_EQ(answerer_.seen()[1].title, "Quorvel Tarvex Upgrader");

    // The worker's question: it waits in its send, on its own thread, for the user's answer.
    auto asked = [&] {
        // -1 stands for "not answered yet" and differs from both IDYES and IDNO. It is atomic
        // because the helper thread writes it while this thread polls it.
        std::atomic<platform::LRESULT> result{-1};
        std::thread worker([&] {
            result = platform::send_message(d.hwnd(), WM_USER_ASK_YESNO, 0, IDS_SAME_VERSION_ASK);
        });
        // This thread has to keep handling events while the other one is blocked in its send, or
        // the question could never be shown. Joining first would leave both waiting for each
        // other.
        EXPECT_TRUE(wait_until([&] { return result != -1; }));
        worker.join();
        return result.load();
    };
    answerer_.answer(Qt::Key_Escape);
    EXPECT_EQ(asked(), IDNO);
    answerer_.answer(Qt::Key_Return);
    EXPECT_EQ(asked(), IDYES);
    EXPECT_EQ(answerer_.seen()[2].icon, QMessageBox::Question);

    std::string port = "COM5";
    int baud = 115200;
    // The message carries the addresses of two local variables. That works because a send returns
    // only after the window has handled it; a posted message could be read after they are gone.
    platform::send_message(d.hwnd(), WM_USER_PORT_SELECTED,
                           reinterpret_cast<platform::WPARAM>(&port),
                           reinterpret_cast<platform::LPARAM>(&baud));
    EXPECT_EQ(d.windowTitle(), "COM5 ( 115200bps ) - v" + version_text());

    auto* status = static_cast<QLabel*>(d.control(D::IDC_STATUS));
    platform::send_message(d.hwnd(), WM_USER_STATIC_LOG_CTRL, 0, IDS_UPGRADE_IN_PROGRESS);
    EXPECT_EQ(status->text(), text_of(IDS_UPGRADE_IN_PROGRESS));
    // An unknown string number leaves the previous text in place instead of clearing the line.
    platform::send_message(d.hwnd(), WM_USER_STATIC_LOG_CTRL, 0, 9999);  // no such string
    EXPECT_EQ(status->text(), text_of(IDS_UPGRADE_IN_PROGRESS));
}

TEST_F(DialogTest, DevelopmentSequenceNeedsEachKeyWithinHalfASecond) {
    D& d = started_dialog();
    // Types Ctrl+K, W, M, Y and lets pause_ms pass on the window's clock after each key, so the
    // pause between two keys is exact and does not depend on the machine's speed.
    auto keys = [&](int pause_ms) {
        for (Qt::Key k : {Qt::Key_K, Qt::Key_W, Qt::Key_M, Qt::Key_Y}) {
            QTest::keyClick(&d, k, Qt::ControlModifier);
            d.loop().advance(pause_ms);
        }
    };
    // The limit is tried from both sides. With 501 ms the W already comes too late after the K and
    // the mode stays off; with 499 ms each key is in time. The failed try must not spoil the
    // second one.
    keys(501);
    EXPECT_FALSE(d.dev_mode());
    EXPECT_EQ(d.windowTitle(), "Quorvel Tarvex Upgrader " + version_text());
    keys(499);
    EXPECT_TRUE(d.dev_mode());
    EXPECT_EQ(d.windowTitle(), "DEVELPEMENT mode enable - v " + version_text());
    for (int id : {D::IDC_PORT_SETUP, D::IDC_FORCE_BOOT, D::IDC_DOWNGRADE})
        EXPECT_TRUE(d.control(id)->isVisible()) << id;
    EXPECT_TRUE(enabled(d, D::IDC_FORCE_BOOT));
    EXPECT_FALSE(enabled(d, D::IDC_PORT_SETUP));  // until the worker enables the six controls
    // The window switches first and the worker is told separately, so its side is polled. mode
    // stays -1 if the call does not run, which merely leads to another try.
    EXPECT_TRUE(wait_until([&] {
        int mode = -1;
        d.upgrade_proc()->call_on_worker([&](CUpgradeWorker& w) { mode = w.dev_mode() ? 1 : 0; });
        return mode == 1;
    }));
}

TEST_F(DialogTest, DevelopmentFlagAtStartThenTheSequenceSwitchesOff) {
    // Written before the window is made, because the flag is taken up during start-up.
    ASSERT_TRUE(settings_->write_int("DEVELOPMENT", "DEV", 1));
    D& d = started_dialog();
    EXPECT_TRUE(d.dev_mode());
    EXPECT_EQ(d.windowTitle(), "DEVELPEMENT mode enable - v " + version_text());
    EXPECT_TRUE(d.control(D::IDC_PORT_SETUP)->isVisible());
    // The setting alone shows the port button but not this box, whereas the key sequence shows all
    // three controls.
    EXPECT_FALSE(d.control(D::IDC_FORCE_BOOT)->isVisible());
    // The doubled K is deliberate input: a repeated first key must still count as the start of the
    // sequence. 100 ms keeps every key within the limit, and completing the sequence while the
    // mode is on turns it off.
    for (Qt::Key k : {Qt::Key_K, Qt::Key_K, Qt::Key_W, Qt::Key_M, Qt::Key_Y}) {
        QTest::keyClick(&d, k, Qt::ControlModifier);
        d.loop().advance(100);
    }
    EXPECT_FALSE(d.dev_mode());
    EXPECT_EQ(d.windowTitle(), "Quorvel Tarvex Upgrader " + version_text());
    EXPECT_FALSE(d.control(D::IDC_PORT_SETUP)->isVisible());
}

TEST_F(DialogTest, AboutBoxFromF1) {
    D& d = started_dialog();
    answerer_.answer(Qt::Key_Return);
    QTest::keyClick(&d, Qt::Key_F1);
    ASSERT_TRUE(boxes_answered(2));
    ASSERT_EQ(answerer_.seen().size(), 2u);
    EXPECT_EQ(answerer_.seen()[1].title, "About Quorvel Tarvex Upgrader ");
    // Looks for parts of the text, not the whole, so other lines in the box may change without
    // breaking this test.
    EXPECT_TRUE(answerer_.seen()[1].text.contains("Quorvel Tarvex Upgrader Version " +
                                                  version_text() + " \n"))
        << answerer_.seen()[1].text.toStdString();
    EXPECT_TRUE(answerer_.seen()[1].text.contains(text_of(IDS_RIGHTS_NOTICE)));
    EXPECT_TRUE(d.isVisible());
}

TEST_F(DialogTest, ButtonFacesFollowTheButtonsState) {
    D& d = started_dialog();
    auto* start = static_cast<SkinButton*>(d.control(D::IDC_START));
    // Compares what the button really paints with the stored picture of one face, both in the same
    // pixel format so that only colours count.
    auto shows = [&](ButtonFace face) {
        return start->grab().toImage().convertToFormat(QImage::Format_RGB32) ==
               start->face_image(face).convertToFormat(QImage::Format_RGB32);
    };
    platform::send_message(d.hwnd(), WM_USER_BTN_CTRL, BTN_DISABLE, 0);
    EXPECT_EQ(start->current_face(), ButtonFace::disabled);
    EXPECT_TRUE(shows(ButtonFace::disabled));
    // The name is the button's base name plus a suffix for the state: "&START_" becomes "&START_X"
    // when disabled.
    EXPECT_EQ(face_name("&START_", start->current_face()), "&START_X");
    platform::send_message(d.hwnd(), WM_USER_BTN_CTRL, BTN_ENABLE, 0);
    // setDown() changes how the button looks without emitting a click, so no upgrade is started.
    start->setDown(true);
    EXPECT_TRUE(shows(ButtonFace::down));
    start->setDown(false);
    EXPECT_TRUE(shows(ButtonFace::up));
    // Shows that the up and disabled faces differ; if they were alike, the comparisons above could
    // not tell one state from the other.
    EXPECT_FALSE(shows(ButtonFace::disabled));
}

TEST_F(DialogTest, StatusLineIsLightOnGreyAndTheOthersKeepTheirColours) {
    D& d = started_dialog();
    platform::send_message(d.hwnd(), WM_USER_STATIC_LOG_CTRL, 0, IDS_UPGRADE_IN_PROGRESS);
    const QImage line = d.control(D::IDC_STATUS)->grab().toImage();
    // Two pixels in from the right edge at half height is taken as a spot past the end of the
    // text, so it shows the line's background.
    EXPECT_EQ(QColor(line.pixel(line.width() - 2, line.height() / 2)), QColor(97, 97, 97));
    int light = 0;
    // Only pixels of exactly the text colour count. Smoothed edges blend with the grey and are
    // left out, so the threshold is low.
    for (int y = 0; y < line.height(); ++y)
        for (int x = 0; x < line.width(); ++x)
            if (QColor(line.pixel(x, y)) == QColor(230, 230, 230)) ++light;
    EXPECT_GT(light, 10);  // the text's strokes
    const QImage path = d.control(D::IDC_PATH)->grab().toImage();
    // The path field must not pick up the status line's grey.
    EXPECT_NE(QColor(path.pixel(path.width() / 2, path.height() / 2)), QColor(97, 97, 97));
}

TEST_F(DialogTest, BackgroundIsDrawnUnscaledAtTheTopLeft) {
    D& d = started_dialog();
    const QImage background = draw_background();
    ASSERT_EQ(background.size(), QSize(650, 450));
    // Comparing the same coordinates in both images relies on a pixel ratio of 1; at 2 the grab
    // would have twice as many pixels each way.
    const QImage window = d.grab().toImage();
    // A point of the picture that no control covers, and the strip beyond the picture.
    EXPECT_EQ(window.pixel(100, 100), background.pixel(100, 100));
    EXPECT_EQ(window.pixel(20, 440), background.pixel(20, 440));
    EXPECT_NE(QColor(window.pixel(20, 470)), QColor(background.pixel(20, 440)));
    EXPECT_EQ(draw_button_face("&OPEN_", ButtonFace::up).size(), QSize(79, 25));
}

}  // namespace
}  // namespace tarvex::gui::testing
