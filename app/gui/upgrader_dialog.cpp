/*
 * Runs the upgrader's main window: it lays the controls over the drawn picture, turns keys, clicks
 * and drops into calls on the WindowFlow, and carries out what is asked through the WindowView
 * methods. A question arrives with a number, open_question() shows its dialog without blocking,
 * and the dialog's end sends the answer to the flow under the same number. questions_ holds the
 * dialogs still waiting, boxes_ the notices that need no answer. The constructor builds everything
 * but shows nothing; start() starts the flow and then shows the window. The destructor ends the
 * flow before the objects its callbacks use.
 */
#include "app/gui/upgrader_dialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopServices>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <utility>

#include "app/app_settings.h"
#include "app/gui/log_feed.h"
#include "app/gui/log_window.h"
#include "app/gui/message_boxes.h"
#include "app/gui/port_setup_dialog.h"
#include "app/gui/qt_message_host.h"
#include "app/gui/skin.h"
#include "app/gui/small_dialogs.h"
#include "app/gui/window_titles.h"
#include "app/strings.h"
#include "core/system_texts.h"

namespace tarvex::gui {

namespace {

// The value is laid out as 0xRRGGBB, red in the high byte; fromRgb() ignores the top eight bits
// and gives an opaque colour. 0x616161 becomes (97, 97, 97), the same grey as kStatusBackground.
QColor rgb(std::uint32_t colour) {
    return QColor::fromRgb(static_cast<QRgb>(colour));
}

}  // namespace

// The flow is made last because it receives this window as its view and may use any control, the
// log window or the feed. The cast in the loop_ initialiser gives both arms of the conditional the
// type Clock&, so a clock from the options can replace the real one.
CQORBIT_UPGRADERDlg::CQORBIT_UPGRADERDlg(DialogOptions options, QWidget* parent)
    : QDialog(parent),
      options_(std::move(options)),
      loop_(options_.clock ? *options_.clock
                           : static_cast<platform::Clock&>(platform::RealClock::instance())) {
    host_ = std::make_unique<QtMessageHost>(loop_, this);
    // settings_ is a plain pointer to either the caller's settings or own_settings_. The caller's
    // object is not owned here and has to outlive the window, which still reads its path in
    // OpenVendorAddress().
    if (options_.settings) {
        settings_ = options_.settings;
    } else {
        own_settings_ = std::make_unique<platform::Settings>(platform::Settings::default_path());
        settings_ = own_settings_.get();
    }
    vendor_address_ = vendor_address(*settings_);

    // A main window with a minimise box, not a dialog's frame: no maximise, a fixed size.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    // The controls, at their pixel places in the client area (the hidden ones at their places
    // in dialog units).
    background_ = draw_background();
    m_path = new QLineEdit(this);
    m_path->setGeometry(223, 270, 322, 21);
    m_path->setAcceptDrops(false);  // a dropped file goes to the dialog, as a path
    m_status = new QLabel(this);
    m_status->setGeometry(297, 305, 260, 17);
    // A label paints no background of its own by default, so without this the skin would show
    // through and the Window colour set below would have no effect.
    m_status->setAutoFillBackground(true);
    QPalette status = m_status->palette();
    status.setColor(QPalette::Window, kStatusBackground);
    status.setColor(QPalette::WindowText, kStatusText);
    m_status->setPalette(status);
    m_progress = new QProgressBar(this);
    m_progress->setGeometry(297, 326, 270, 10);
    m_progress->setTextVisible(false);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_open = new SkinButton(QStringLiteral("&OPEN_"), this);
    m_open->move(550, 268);
    m_start = new SkinButton(QStringLiteral("&START_"), this);
    m_start->move(549, 365);
    m_exit = new SkinButton(QStringLiteral("&EXIT_"), this);
    m_exit->move(550, 415);
    // In pixels this is x 373 (249 * 6 / 4), y 17, 244 wide and 58 high, which covers the logo
    // that draw_background() draws from x 373. If the logo moves in the picture, this must move
    // with it.
    logo_rect_ =
        QRect(dialog_units_x(249), dialog_units_y(11), dialog_units_x(163), dialog_units_y(36));
    m_portSetup = new QPushButton(QStringLiteral("Port Setup"), this);
    m_portSetup->setGeometry(dialog_units_x(155), dialog_units_y(20), dialog_units_x(54),
                             dialog_units_y(20));
    // A push button in a QDialog is auto-default unless told otherwise, which would make it a
    // candidate for the Enter key.
    m_portSetup->setAutoDefault(false);
    m_forceBoot = new QCheckBox(QStringLiteral("Forced Bootloader upgrade enable"), this);
    m_forceBoot->setGeometry(dialog_units_x(10), dialog_units_y(79), dialog_units_x(139),
                             dialog_units_y(16));
    // Its place works out as y 152 (94 * 13 / 8) and height 26, so it ends at 178, above the y 185
    // down to which the picture is kept plain for these boxes.
    m_downgrade = new QCheckBox(QStringLiteral("Downgrade enable"), this);
    m_downgrade->setGeometry(dialog_units_x(10), dialog_units_y(94), dialog_units_x(76),
                             dialog_units_y(16));
    for (QCheckBox* box : {m_forceBoot, m_downgrade}) {
        QPalette p = box->palette();
        p.setColor(QPalette::WindowText, Qt::white);
        box->setPalette(p);
        // The whole label in the desktop's font, which may be wider than the template's.
        box->resize(std::max(box->width(), box->sizeHint().width()), box->height());
    }
    // These three stay out of sight until show() is called for them; the two check boxes also need
    // enable() before they can be clicked.
    m_portSetup->hide();
    m_forceBoot->hide();
    m_downgrade->hide();
    m_forceBoot->setEnabled(false);
    m_downgrade->setEnabled(false);
    // The object name is the control's number in decimal, which is how control() finds it again. A
    // control added without an entry here can't be looked up by number.
    for (auto [w, id] : {std::pair<QWidget*, int>{m_path, IDC_PATH},
                         {m_progress, IDC_PROGRESS},
                         {m_status, IDC_STATUS},
                         {m_start, IDC_START},
                         {m_open, IDC_OPEN},
                         {m_exit, IDC_EXIT},
                         {m_portSetup, IDC_PORT_SETUP},
                         {m_forceBoot, IDC_FORCE_BOOT},
                         {m_downgrade, IDC_DOWNGRADE}})
        w->setObjectName(QString::number(id));

    connect(m_open, &QAbstractButton::clicked, this, [this] { OnOpen(); });
    connect(m_start, &QAbstractButton::clicked, this, [this] { OnStart(); });
    connect(m_exit, &QAbstractButton::clicked, this, [this] { OnClose(); });
    connect(m_portSetup, &QPushButton::clicked, this, [this] { flow_->port_setup_clicked(); });

    // The log window: its Exit, Esc and Ctrl+D ask the worker to hide it; Clean lets the log's
    // lines go.
    log_ = std::make_unique<CATLog>();
    feed_ = std::make_unique<LogFeed>(*log_);
    // flow_ is tested because the log window exists before the flow is made and still exists after
    // the destructor has reset it.
    log_->set_toggle_request([this] {
        if (flow_) flow_->log_window_closed();
    });
    log_->set_clean_request([this] {
        if (flow_) flow_->log_cleaned();
    });

    WindowFlow::Options flow;
    flow.package = options_.package;
    flow.registry = options_.registry;
    flow.settings = settings_;
    flow.worker = options_.worker;
    flow.make_modem_device = options_.make_modem_device;
    flow.expect_sha256 = options_.expect_sha256;
    flow.record_file = options_.record_file;
    // On the upgrade thread: the log window gets the lines logged so far and every later one.
    flow.attach_log = [feed = feed_.get()](LogModel& log) { feed->attach(log); };
    flow_ = std::make_unique<WindowFlow>(loop_, static_cast<WindowView&>(*this), std::move(flow));

    // The keys of the main window are seen before any of its controls gets them.
    qApp->installEventFilter(this);
    keep_empty_titles_empty();
}

CQORBIT_UPGRADERDlg::~CQORBIT_UPGRADERDlg() {
    // The filter goes first, so that no key press reaches OnKey() once flow_ is gone.
    qApp->removeEventFilter(this);
    // The flow ends the worker and the modem job; the log window's feed outlives the thread.
    flow_.reset();
    // These boxes were made without an owner, so Qt would not delete them along with the window. A
    // box that has already gone reads as null and is skipped.
    for (auto& box : boxes_)
        if (box) delete box.data();
    for (auto& [number, dialog] : questions_)
        if (dialog) delete dialog.data();
    // The override cursor belongs to the whole application, so one still set here would outlast
    // the window.
    if (wait_cursor_) QApplication::restoreOverrideCursor();
    host_.reset();
}

QWidget* CQORBIT_UPGRADERDlg::control(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

// At most one dialog is returned, the first found among the waiting questions. An entry whose
// dialog has gone holds null, which dynamic_cast passes on as null, so it is skipped.
CAdmComSetup* CQORBIT_UPGRADERDlg::port_setup_dialog() const {
    for (const auto& [number, dialog] : questions_)
        if (auto* setup = dynamic_cast<CAdmComSetup*>(dialog.data())) return setup;
    return nullptr;
}

// Covers only the boxes from notify(); those from ask() are kept in questions_.
std::vector<QMessageBox*> CQORBIT_UPGRADERDlg::open_boxes() const {
    std::vector<QMessageBox*> out;
    for (const auto& box : boxes_)
        if (box && box->isVisible()) out.push_back(box.data());
    return out;
}

void CQORBIT_UPGRADERDlg::start() {
    setWindowIcon(program_icon());
    flow_->start();
    setAcceptDrops(true);
    // The picture's size is the client area's.
    setFixedSize(kBackgroundWidth, kBackgroundHeight);
    // Named with its class because show() in this class also means the method that shows or hides
    // one control.
    QDialog::show();
    // A zero timer runs from the event loop, so the flow hears that the window is shown only after
    // start() has returned to its caller. With this as the context, the call is dropped if the
    // window is destroyed first.
    QTimer::singleShot(0, this, [this] { flow_->shown(); });
}

// --- WindowView -------------------------------------------------------------------------------

QWidget* CQORBIT_UPGRADERDlg::widget_of(WindowControl c) const {
    switch (c) {
        case WindowControl::start:
            return m_start;
        case WindowControl::open:
            return m_open;
        case WindowControl::exit:
            return m_exit;
        case WindowControl::path:
            return m_path;
        case WindowControl::port_setup:
            return m_portSetup;
        case WindowControl::force_boot:
            return m_forceBoot;
        // Leaves the switch for the return below it, so that the function gives a widget on every
        // path and callers need no null test.
        case WindowControl::downgrade:
            break;
    }
    return m_downgrade;
}

void CQORBIT_UPGRADERDlg::enable(WindowControl c, bool enabled) {
    widget_of(c)->setEnabled(enabled);
}

void CQORBIT_UPGRADERDlg::show(WindowControl c, bool shown) {
    widget_of(c)->setVisible(shown);
}

// For a control that is not a check box the cast gives null and nothing happens; checked() answers
// false in the same case.
void CQORBIT_UPGRADERDlg::check(WindowControl c, bool on) {
    if (auto* box = qobject_cast<QCheckBox*>(widget_of(c))) box->setChecked(on);
}

bool CQORBIT_UPGRADERDlg::checked(WindowControl c) const {
    const auto* box = qobject_cast<QCheckBox*>(widget_of(c));
    return box && box->isChecked();
}

void CQORBIT_UPGRADERDlg::set_path(const std::string& path) {
    m_path->setText(QString::fromStdString(path));
}

std::string CQORBIT_UPGRADERDlg::path() const {
    return m_path->text().toStdString();
}

void CQORBIT_UPGRADERDlg::set_status(const std::string& text, std::uint32_t text_colour,
                                     std::uint32_t background) {
    m_status->setText(QString::fromStdString(text));
    // The palette is set again only when a colour differs, so a run of texts in the same colours
    // changes just the text.
    QPalette p = m_status->palette();
    if (p.color(QPalette::WindowText) != rgb(text_colour) ||
        p.color(QPalette::Window) != rgb(background)) {
        p.setColor(QPalette::WindowText, rgb(text_colour));
        p.setColor(QPalette::Window, rgb(background));
        m_status->setPalette(p);
    }
}

void CQORBIT_UPGRADERDlg::set_progress_range(int low, int high) {
    m_progress->setRange(low, high);
}

// QProgressBar ignores a value outside its range, so a new range has to be set before the values
// that need it.
void CQORBIT_UPGRADERDlg::set_progress(int value) {
    m_progress->setValue(value);
}

void CQORBIT_UPGRADERDlg::set_progress_colour(std::optional<std::uint32_t> colour) {
    // No colour means back to normal: an empty QPalette drops the bar's own colours and lets it
    // inherit the usual ones again.
    if (!colour) {
        m_progress->setPalette(QPalette());
        return;
    }
    QPalette p = m_progress->palette();
    p.setColor(QPalette::Highlight, rgb(*colour));
    m_progress->setPalette(p);
}

void CQORBIT_UPGRADERDlg::set_title(const std::string& title) {
    setWindowTitle(QString::fromStdString(title));
}

void CQORBIT_UPGRADERDlg::set_wait_cursor(bool waiting) {
    // Override cursors form a stack in Qt, so each set needs exactly one restore. Calls that
    // repeat the current state are ignored: true, true, false sets one cursor and removes one.
    if (waiting == wait_cursor_) return;
    wait_cursor_ = waiting;
    if (waiting)
        QApplication::setOverrideCursor(Qt::WaitCursor);
    else
        QApplication::restoreOverrideCursor();
}

// Runs the answer at once, except while cancel_questions() is closing dialogs. Then it is put off
// to the event loop, so that the flow is not called from inside whatever asked for the cancelling.
// By that time the flow may have ended, hence the second test of flow_.
void CQORBIT_UPGRADERDlg::hand_over(std::function<void()> answer) {
    if (!cancelling_) {
        if (flow_) answer();
        return;
    }
    QTimer::singleShot(0, this, [this, answer = std::move(answer)] {
        if (flow_) answer();
    });
}

// Shared by all the questions. The dialog is recorded under its number before it is shown, and the
// call returns at once; finished() later delivers the answer. The map keeps one dialog per number,
// so a number must not be used again while its dialog is open.
void CQORBIT_UPGRADERDlg::open_question(int question, QDialog* dialog, bool modal,
                                        std::function<void()> answer) {
    questions_[question] = dialog;
    connect(dialog, &QDialog::finished, this, [this, question, answer = std::move(answer)] {
        // Erasing the entry first makes sure a question is answered once, and lets the answer open
        // a new question without finding this one still listed.
        if (questions_.erase(question) == 0) return;  // answered already
        hand_over(answer);
    });
    // Modal as exec() would make it, unless the dialog chose its own (the completion dialog is
    // modal to the main window only, so the log window stays usable); Port Setup leaves the
    // window usable beside it.
    if (!modal)
        dialog->setWindowModality(Qt::NonModal);
    else if (dialog->windowModality() == Qt::NonModal)
        dialog->setWindowModality(Qt::ApplicationModal);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void CQORBIT_UPGRADERDlg::ask(int question, const BoxText& text) {
    QMessageBox* box = make_box(this, text);
    // Copied because text is only a reference and may be gone when the answer runs. A put-off
    // answer may also find the box deleted; the buttons then decide the cancelling answer: ok for
    // a lone OK, no for Yes/No, and cancel otherwise.
    const BoxButtons buttons = text.buttons;
    open_question(question, box, true, [this, question, box = QPointer<QMessageBox>(box), buttons] {
        const BoxAnswer answer =
            box ? answer_of(*box, buttons)
                : (buttons == BoxButtons::ok
                       ? BoxAnswer::ok
                       : (buttons == BoxButtons::yes_no ? BoxAnswer::no : BoxAnswer::cancel));
        flow_->box_answered(question, answer);
    });
}

void CQORBIT_UPGRADERDlg::ask_completion(int question) {
    auto* view = new CViewDialog(this);
    view->setAttribute(Qt::WA_DeleteOnClose);
    // Deletion on close waits for the event loop, so the dialog still exists when finished() runs
    // the answer directly. In a put-off answer it may be gone, and that counts as Exit, reported
    // as cancel.
    open_question(question, view, true, [this, question, view = QPointer<CViewDialog>(view)] {
        const bool upgrade = view && view->result() == QDialog::Accepted;
        flow_->box_answered(question, upgrade ? BoxAnswer::ok : BoxAnswer::cancel);
    });
}

void CQORBIT_UPGRADERDlg::choose_file(int question, const std::string& folder) {
    auto* dialog = new QFileDialog(this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own dialog: the same on every desktop, and driven by the tests.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    // A name typed without a suffix gets this one: "package" is taken as "package.bin".
    dialog->setDefaultSuffix(QStringLiteral("bin"));
    prepare_package_dialog(*dialog);
    if (!folder.empty()) dialog->setDirectory(QString::fromStdString(folder));
    open_question(question, dialog, true, [this, question, dialog = QPointer<QFileDialog>(dialog)] {
        // Stays empty when the dialog was cancelled, has gone or has no file selected; the flow is
        // told in every case, so the question never stays open.
        std::string path;
        if (dialog && dialog->result() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            path = dialog->selectedFiles().front().toStdString();
        flow_->file_chosen(question, path);
    });
}

void CQORBIT_UPGRADERDlg::ask_port_setup(int question, const std::vector<std::string>& ports,
                                         const std::string& port_text,
                                         const std::string& baud_text) {
    auto* setup = new CAdmComSetup(PortSetupRequest{ports, port_text, baud_text}, this);
    setup->setAttribute(Qt::WA_DeleteOnClose);
    // Passing false keeps the main window usable beside this dialog, so other actions can reach
    // the flow before the answer does. The choice is left without a value unless the dialog was
    // accepted.
    open_question(question, setup, false, [this, question, setup = QPointer<CAdmComSetup>(setup)] {
        std::optional<PortSetupChoice> choice;
        if (setup && setup->result() == QDialog::Accepted)
            choice = PortSetupChoice{setup->answer().port_text, setup->answer().baud_text};
        flow_->port_setup_answered(question, choice);
    });
}

void CQORBIT_UPGRADERDlg::cancel_questions() {
    // Each ends as its cancelling answer (Cancel, No, OK alone, Exit); the flow hears of it from
    // the event loop.
    cancelling_ = true;
    // reject() sends finished(), which erases the entry from questions_, so the loop that closes
    // the dialogs walks a copy. The pointers in the copy turn null if closing one dialog destroys
    // another.
    std::vector<QPointer<QDialog>> open;
    for (auto& [number, dialog] : questions_) open.push_back(dialog);
    for (auto& dialog : open)
        if (dialog) dialog->reject();
    // finished() is sent inside reject(), so by now each answer has already been put off and the
    // flag can be cleared.
    cancelling_ = false;
}

void CQORBIT_UPGRADERDlg::notify(const BoxText& text) {
    // No owner: each box stands on its own and several may be open at once.
    QMessageBox* box = make_box(nullptr, text);
    // Done before show(), since changing the flags of a visible window hides it in Qt.
    box->setWindowFlag(Qt::WindowStaysOnTopHint, false);
    box->setModal(false);
    box->show();
    // Boxes closed and deleted since the last notice have left null pointers; dropping them here
    // keeps the list from growing with each notice.
    std::erase_if(boxes_, [](const QPointer<QMessageBox>& b) { return b.isNull(); });
    boxes_.emplace_back(box);
}

void CQORBIT_UPGRADERDlg::show_log(bool shown) {
    // Lines queued before the request are in the window when it appears.
    feed_->deliver();
    if (shown) {
        log_->show();
        log_->raise();
    } else {
        log_->hide();
    }
}

void CQORBIT_UPGRADERDlg::close_window() {
    // done() ends the dialog without going through closeEvent(), so the test there does not hold
    // it back. Zero is QDialog::Rejected.
    done(0);
}

// --- the user's actions -----------------------------------------------------------------------

void CQORBIT_UPGRADERDlg::OnEndSignal(platform::EndSignal signal) {
    if (signal == platform::EndSignal::none) return;
    flow_->told_to_end(signal == platform::EndSignal::hang_up);
}

// True means the key is used up and its control never sees it; false lets it go on, so typing and
// the Alt mnemonics still work. The keypad flag is removed before comparing. Ctrl has to be the
// only modifier: Ctrl+K is taken, Ctrl+Shift+K is not. A Ctrl key outside the table goes on to the
// switch, so Ctrl+Enter is swallowed as well.
bool CQORBIT_UPGRADERDlg::OnKey(QKeyEvent* key) {
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    if (mods == Qt::ControlModifier) {
        static constexpr std::pair<int, WindowKey> kKeys[] = {
            {Qt::Key_K, WindowKey::ctrl_k}, {Qt::Key_W, WindowKey::ctrl_w},
            {Qt::Key_M, WindowKey::ctrl_m}, {Qt::Key_Y, WindowKey::ctrl_y},
            {Qt::Key_D, WindowKey::ctrl_d}, {Qt::Key_T, WindowKey::ctrl_t}};
        for (const auto& [qt_key, window_key] : kKeys)
            if (key->key() == qt_key) {
                flow_->key(window_key);
                return true;
            }
    }
    switch (key->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            return true;  // never closes the window nor presses a button
        case Qt::Key_F4:
            if (mods == Qt::AltModifier) {
                OnClose();
                return true;
            }
            return false;
        case Qt::Key_F1:
            ShowAbout();
            return true;
        default:
            return false;
    }
}

bool CQORBIT_UPGRADERDlg::eventFilter(QObject* watched, QEvent* event) {
    // The filter sits on the application and sees the events of all its objects. The test of
    // window() leaves the keys of the log window and of open dialogs to them, as each is a window
    // of its own. isWidgetType() has to come before the cast, because not every object is a
    // widget.
    if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
        static_cast<QWidget*>(watched)->window() == this)
        return OnKey(static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}

// Qt composes every paint of a widget in the window's back buffer and puts it on the screen in
// one copy, so the picture never flickers while the status line and the progress bar change.
void CQORBIT_UPGRADERDlg::paintEvent(QPaintEvent*) {
    // One pixel of the picture for each pixel of the screen the window is on now.
    if (background_.devicePixelRatio() != devicePixelRatioF())
        background_ = draw_background(devicePixelRatioF());
    QPainter p(this);
    // Unscaled at the top left; a larger client area keeps its plain background beyond it.
    p.drawImage(0, 0, background_);
}

void CQORBIT_UPGRADERDlg::closeEvent(QCloseEvent* event) {
    // Until the flow has ended, a close from the title bar is refused and treated like a click on
    // the Exit button.
    if (flow_->ended()) {
        event->accept();
        return;
    }
    event->ignore();
    OnClose();
}

void CQORBIT_UPGRADERDlg::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && logo_rect_.contains(event->position().toPoint()))
        m_bLogoDown = true;
    QDialog::mousePressEvent(event);
}

// The logo acts like a button: the left button must go down and come up inside it. A press at
// (400, 40) released at (100, 40) does nothing, and the flag is cleared wherever the release
// happens, so that press can't count towards a later one.
void CQORBIT_UPGRADERDlg::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        const bool inside = logo_rect_.contains(event->position().toPoint());
        const bool was_down = m_bLogoDown;
        m_bLogoDown = false;
        if (inside && was_down) OpenVendorAddress();
    }
    QDialog::mouseReleaseEvent(event);
}

void CQORBIT_UPGRADERDlg::OpenVendorAddress() {
    // Handed to the desktop as a web address, never to a shell as text: the setting cannot make
    // it run anything.
    const QUrl url(QString::fromStdString(vendor_address_), QUrl::StrictMode);
    // QUrl turns the scheme into lower case, so "HTTPS" passes too. An address written without a
    // scheme has an empty one and gets the warning.
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        QMessageBox* box =
            make_box(this, {std::string(kBoxCaption),
                            "The vendor address \"" + vendor_address_ + "\" in " +
                                settings_->path().string() + " is not a web address.",
                            BoxIcon::warning, BoxButtons::ok});
        // open() returns at once and blocks only this window; exec() would run a second event loop
        // inside the mouse event.
        box->open();
        return;
    }
    QDesktopServices::openUrl(url);
}

void CQORBIT_UPGRADERDlg::contextMenuEvent(QContextMenuEvent* event) {
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->addAction(
        QStringLiteral("About ") + QString::fromStdString(load_string(IDS_APP_NAME).value_or("")),
        this, [this] { ShowAbout(); });
    // popup() does not wait for a choice, so the menu must live on after this method and deletes
    // itself when it closes.
    menu->popup(event->globalPos());
}

// Reached from F1 and from the context menu. Each call makes a new dialog that deletes itself on
// closing, so no pointer is kept.
void CQORBIT_UPGRADERDlg::ShowAbout() {
    auto* about = new CAboutDlg(this);
    about->setAttribute(Qt::WA_DeleteOnClose);
    about->open();
}

void CQORBIT_UPGRADERDlg::dragEnterEvent(QDragEnterEvent* event) {
    // Without this acceptance Qt sends no drop event. Any URLs are let in here; OnDropFiles()
    // picks out the local files.
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CQORBIT_UPGRADERDlg::dropEvent(QDropEvent* event) {
    OnDropFiles(event->mimeData()->urls());
    event->acceptProposedAction();
}

void CQORBIT_UPGRADERDlg::OnDropFiles(const QList<QUrl>& urls) {
    std::vector<std::string> paths;
    for (const QUrl& url : urls)
        if (url.isLocalFile())
            paths.push_back(QFileInfo(url.toLocalFile()).absoluteFilePath().toStdString());
    flow_->files_dropped(paths);
}

}  // namespace tarvex::gui
