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
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <utility>

#include "app/app_settings.h"
#include "app/front_end.h"
#include "app/gui/qt_message_host.h"
#include "app/gui/skin.h"
#include "app/gui/small_dialogs.h"
#include "app/gui/window_titles.h"
#include "app/gui/worker_windows.h"
#include "app/modem_session.h"
#include "app/strings.h"
#include "core/messages.h"
#include "core/system_texts.h"

namespace tarvex::gui {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

QString table_text(int number, std::string_view vendor = kDefaultVendorAddress) {
    return QString::fromStdString(load_string(number, vendor).value_or(""));
}

QString qt_text(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QString normal_title() {
    return table_text(IDS_APP_NAME) + QStringLiteral(" ") + version_text();
}

QString development_title() {
    return qt_text(system_text::kDevelopmentTitle) + QStringLiteral(" ") + version_text();
}

QMessageBox::Icon qt_icon(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::information:
            return QMessageBox::Information;
        case BoxIcon::question:
            return QMessageBox::Question;
        case BoxIcon::warning:
            return QMessageBox::Warning;
        case BoxIcon::none:
            return QMessageBox::NoIcon;
        case BoxIcon::error:
            break;
    }
    return QMessageBox::Critical;
}

}  // namespace

CQORBIT_UPGRADERDlg::CQORBIT_UPGRADERDlg(DialogOptions options, QWidget* parent)
    : QDialog(parent),
      options_(std::move(options)),
      loop_(options_.clock ? *options_.clock
                           : static_cast<platform::Clock&>(platform::RealClock::instance())) {
    window_ = std::make_unique<platform::FunctionWindow>(
        loop_, [this](UINT m, WPARAM w, LPARAM l) { return on_message(m, w, l); });
    host_ = std::make_unique<QtMessageHost>(loop_, this);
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
    logo_rect_ =
        QRect(dialog_units_x(249), dialog_units_y(11), dialog_units_x(163), dialog_units_y(36));
    m_portSetup = new QPushButton(QStringLiteral("Port Setup"), this);
    m_portSetup->setGeometry(dialog_units_x(155), dialog_units_y(20), dialog_units_x(54),
                             dialog_units_y(20));
    m_portSetup->setAutoDefault(false);
    m_forceBoot = new QCheckBox(QStringLiteral("Forced Bootloader upgrade enable"), this);
    m_forceBoot->setGeometry(dialog_units_x(10), dialog_units_y(79), dialog_units_x(139),
                             dialog_units_y(16));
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
    m_portSetup->hide();
    m_forceBoot->hide();
    m_downgrade->hide();
    m_forceBoot->setEnabled(false);
    m_downgrade->setEnabled(false);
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
    connect(m_portSetup, &QPushButton::clicked, this, [this] { OnPortSetup(); });

    // The keys of the main window are seen before any of its controls gets them.
    qApp->installEventFilter(this);
    keep_empty_titles_empty();
}

CQORBIT_UPGRADERDlg::~CQORBIT_UPGRADERDlg() {
    qApp->removeEventFilter(this);
    // A worker still waiting in a send to us is released at once, then told to close.
    window_->destroy_window();
    // So is one waiting for Port Setup or the version box: their window goes first.
    worker_windows_.reset();
    if (m_pUpgradeProc) {
        (void)request_worker_close(m_pUpgradeProc.get());
        m_pUpgradeProc->join();
        m_pUpgradeProc.reset();
    }
    host_.reset();
}

platform::HWND CQORBIT_UPGRADERDlg::hwnd() const {
    return window_->hwnd();
}

QWidget* CQORBIT_UPGRADERDlg::control(int id) const {
    return findChild<QWidget*>(QString::number(id), Qt::FindDirectChildrenOnly);
}

void CQORBIT_UPGRADERDlg::start() {
    OnInitDialog();
    show();
    QTimer::singleShot(0, this, [this] { BatteryWarning(); });
}

void CQORBIT_UPGRADERDlg::OnInitDialog() {
    setWindowIcon(program_icon());

    // The upgrade thread; the worker reports WM_USER_WORKER_READY when it exists.
    CUpgradeProc::Options proc;
    proc.worker = options_.worker;
    proc.worker.dialog = hwnd();
    proc.worker.registry = options_.registry;
    proc.worker.settings = settings_;
    proc.expect_sha256 = options_.expect_sha256;
    proc.record_file = options_.record_file;
    configure_worker_hooks(proc.worker.hooks);
    proc.worker.log_inbox = modem_log_;
    m_pUpgradeProc = std::make_unique<CUpgradeProc>(std::move(proc));

    setAcceptDrops(true);
    m_nDevMode = settings_->get_int("DEVELOPMENT", "DEV", 0);
    if (m_nDevMode == 1) {
        m_portSetup->show();
        setWindowTitle(development_title());
    } else {
        m_portSetup->hide();
        setWindowTitle(normal_title());
    }
    EnableSixControls(false);
    // The picture's size is the client area's: 655 x 480 was the whole window with its frame.
    setFixedSize(kBackgroundWidth, kBackgroundHeight);
    m_nModemCount = 0;
    m_nWorkerDevices = 1;
    m_bUpgradeAnother = 0;
    m_bSkipConfirm = 0;
    m_start->setEnabled(true);
    m_open->setEnabled(true);
}

void CQORBIT_UPGRADERDlg::BatteryWarning() {
    m_strMessage = table_text(IDS_BATTERY_WARNING);
    const int answer = box({m_strMessage, QString(), QMessageBox::Warning, BoxButtons::ok_cancel});
    if (answer != IDOK) {
        window_->post(WM_CLOSE);
        return;
    }
    if (!options_.package.empty()) {
        m_strPath = QString::fromStdString(options_.package);
        UpdateData(false);
        if (situation_ == Situation::waiting_for_worker)
            situation_ = Situation::opening_when_ready;
        else if (situation_ != Situation::closing_when_ready)
            OpenPackage(false);
    }
}

LRESULT CQORBIT_UPGRADERDlg::on_message(UINT msg, WPARAM w, LPARAM l) {
    // --record watches every notification beside the dialog.
    if (FrontEnd* watcher = m_pUpgradeProc ? m_pUpgradeProc->observer() : nullptr)
        (void)decode_notification(*watcher, msg, w, l);
    if (const std::optional<LRESULT> result = decode_notification(*this, msg, w, l)) return *result;
    switch (msg) {
        case platform::WM_TIMER:
            OnTimer(static_cast<UINT>(w));
            return 0;
        case WM_CLOSE:
            OnClose();
            return 0;
        case WM_APP_AFTER_DEVICE_COUNT:
            AfterDeviceCount();
            return 0;
        default:
            return on_other_message(msg, w, l);
    }
}

void CQORBIT_UPGRADERDlg::worker_ready() {
    const Situation was = situation_;
    if (was == Situation::waiting_for_worker || was == Situation::opening_when_ready)
        situation_ = Situation::ready;
    // The log window gets the lines logged so far and, from the worker's thread, every later one.
    m_pUpgradeProc->call_on_worker([this](CUpgradeWorker& w) { worker_windows_->attach(w); });
    if (was == Situation::closing_when_ready) {
        situation_ =
            request_worker_close(m_pUpgradeProc.get()) ? Situation::closing : Situation::ready;
        return;
    }
    if (was == Situation::opening_when_ready) OpenPackage(false);
}

void CQORBIT_UPGRADERDlg::progress_setup(int count, int part) {
    const ProgressRange r = progress_range(count, part);
    if (r.busy) m_bBusy = true;
    m_progress->setRange(static_cast<int>(r.low), static_cast<int>(r.high));
    m_progress->setValue(0);
}

void CQORBIT_UPGRADERDlg::progress_step(std::int64_t position) {
    m_progress->setValue(static_cast<int>(position));
}

void CQORBIT_UPGRADERDlg::status(int string_number) {
    // A number without a string leaves the line as it is.
    if (auto text = load_string(string_number, vendor_address_))
        SetStatus(QString::fromStdString(*text));
}

void CQORBIT_UPGRADERDlg::SetStatus(const QString& text) {
    m_status->setText(text);
}

void CQORBIT_UPGRADERDlg::EnableSixControls(bool enable) {
    for (QWidget* w : {static_cast<QWidget*>(m_portSetup), static_cast<QWidget*>(m_start),
                       static_cast<QWidget*>(m_open), static_cast<QWidget*>(m_path),
                       static_cast<QWidget*>(m_forceBoot), static_cast<QWidget*>(m_downgrade)})
        w->setEnabled(enable);
}

void CQORBIT_UPGRADERDlg::UpdateData(bool from_controls) {
    if (from_controls)
        m_strPath = m_path->text();
    else
        m_path->setText(m_strPath);
}

void CQORBIT_UPGRADERDlg::controls(bool enable, int string_number) {
    // The worker gives the controls back only when its run is over; a completed run has told us
    // first (WM_USER_END).
    const bool run_ended = enable && (worker_run() || redetecting());
    // A re-detection's search may end without a count (the handset vanished).
    if (run_ended) Become(Situation::ready);
    EnableSixControls(enable);
    const Box b = button_control_box(string_number, vendor_address_);
    const bool refused = string_number != 0 && b.icon == BoxIcon::error;
    if (run_ended || (enable && refused)) ShowRunNotDone();
    if (string_number == 0) return;
    box({QString::fromStdString(b.text) + PackageNote(string_number), qt_text(kBoxCaption),
         qt_icon(b.icon), BoxButtons::ok});
}

void CQORBIT_UPGRADERDlg::ShowRunNotDone() {
    SetStatus(qt_text(kRunNotDoneStatus));
    m_progress->setPalette(QPalette());
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
}

void CQORBIT_UPGRADERDlg::ReadyForAnother() {
    Become(Situation::ready);
    SetStatus(qt_text(kReadyStatus));
    m_progress->setPalette(QPalette());
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
}

void CQORBIT_UPGRADERDlg::end(int) {
    Become(Situation::completed);
    EnableSixControls(true);
    SetStatus(table_text(IDS_UPGRADE_COMPLETE));
    if (shutting_down()) return;
    CViewDialog view(this);
    if (view.exec() == QDialog::Accepted) {
        m_bUpgradeAnother = 1;
        m_bBusy = false;
        ReadyForAnother();
    } else {
        // The close path follows, and asks first: the busy flag is still set.
        window_->post(WM_CLOSE);
    }
}

LRESULT CQORBIT_UPGRADERDlg::device_count(int count) {
    // The worker waits in this send: it gets its answer at once, and whatever the count leads to
    // (the package opened again and Start pressed, or a box) follows once it has returned, so
    // nothing calls into a worker that is waiting nor holds it behind a modal box.
    if (redetecting()) Become(Situation::ready);
    const DeviceCountDecision d = decide_device_count(m_nModemCount, count, m_bUpgradeAnother);
    m_nWorkerDevices = count;
    if (d.continue_upgrade_another || d.message != 0) {
        if (d.continue_upgrade_another) {
            // Nothing may start another run before the one this count leads to.
            m_start->setEnabled(false);
            m_open->setEnabled(false);
        }
        count_decision_ = d;
        window_->post(WM_APP_AFTER_DEVICE_COUNT);
    } else if (d.enable_start_open) {
        // The port search of a running upgrade reports its one handset here too; the controls
        // stay off until that upgrade ends, so a second start cannot disturb it.
        if (!worker_run()) {
            m_start->setEnabled(true);
            m_open->setEnabled(true);
        }
    }
    return d.result;
}

void CQORBIT_UPGRADERDlg::AfterDeviceCount() {
    const DeviceCountDecision d = std::exchange(count_decision_, DeviceCountDecision{});
    if (d.continue_upgrade_another) {
        if (shutting_down()) return;  // the close came first: no run starts now
        bool opened = true;
        if (m_nModemCount != 0)
            opened = PrepareModemUpgrade();
        else if (m_nWorkerDevices != 0)
            opened = OpenPackage(false);
        m_bUpgradeAnother = 0;
        if (!opened) {
            // A refusal's box is on its way. Start is not pressed: it would only refuse the same
            // package again, with the same box.
            m_start->setEnabled(true);
            m_open->setEnabled(true);
            return;
        }
        // The Start below takes the path the re-detection's count gives, without counting again.
        modem_count_fresh_ = true;
        OnStart();
    } else if (d.message != 0) {
        // The search's last status and progress were posted before it counted and have been
        // shown: the line says now that the run was not done.
        ShowRunNotDone();
        box({table_text(d.message, vendor_address_), table_text(IDS_APP_NAME), QMessageBox::Warning,
             BoxButtons::ok});
        // Re-detection took Start and Open: they come back, so that the user can try again once
        // the handset is connected (the next Start re-detects) or choose another package.
        if (!worker_run()) {
            m_start->setEnabled(true);
            m_open->setEnabled(true);
        }
    }
}

bool CQORBIT_UPGRADERDlg::ask_yes_no(int string_number) {
    const Box b = yes_no_box(string_number, vendor_address_);
    const int answer = box({QString::fromStdString(b.text),
                            QString::fromUtf8(kBoxCaption.data(), kBoxCaption.size()),
                            QMessageBox::Question, BoxButtons::yes_no});
    return answer == IDYES;
}

void CQORBIT_UPGRADERDlg::port_selected(const std::string& port, int baud) {
    // Both live in the sender's frame: copied here, never kept.
    m_strPort = QString::fromStdString(port);
    m_nBaud = baud;
    setWindowTitle(
        QStringLiteral("%1 ( %2bps ) - v%3").arg(m_strPort).arg(m_nBaud).arg(version_text()));
    m_start->setEnabled(true);
}

void CQORBIT_UPGRADERDlg::thread_end() {
    if (m_pUpgradeProc) {
        m_pUpgradeProc->join();
        m_pUpgradeProc.reset();
    }
    EndDialog();
}

void CQORBIT_UPGRADERDlg::EndDialog() {
    if (situation_ == Situation::ended) return;
    situation_ = Situation::ended;
    window_->kill_timer(DevKeySequence::kTimerId);
    window_->kill_timer(kRedetectTimer);
    done(0);
}

void CQORBIT_UPGRADERDlg::OnClose() {
    if (closing_or_ended() || end_after_modem()) return;
    if (m_bBusy || modem_busy()) {
        const int answer =
            box({table_text(IDS_EXIT_QUESTION), QStringLiteral("Quorvel Tarvex Upgrader"),
                 QMessageBox::NoIcon, BoxButtons::yes_no});
        if (answer != IDYES) return;
        if (closing_or_ended()) return;  // closed while the question was open
    }
    EndWithoutQuestion();
}

void CQORBIT_UPGRADERDlg::EndWithoutQuestion() {
    if (closing_or_ended()) return;
    if (StopModemRun()) {
        CloseOpenBoxes();
        return;
    }
    if (!m_pUpgradeProc) {
        EndDialog();
        return;
    }
    // A dialog the worker waits for ends as Cancel, or the worker would never see the close.
    if (worker_windows_) worker_windows_->close_waiting();
    // When the worker is not there yet, it is told when it reports ready.
    situation_ = request_worker_close(m_pUpgradeProc.get()) ? Situation::closing
                                                            : Situation::closing_when_ready;
    // A box open now (a worker waiting in its sent device count behind it, say) would hold the
    // close until someone answers it.
    CloseOpenBoxes();
}

bool CQORBIT_UPGRADERDlg::shutting_down() const {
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

void CQORBIT_UPGRADERDlg::Become(Situation s) {
    if (!shutting_down()) situation_ = s;
}

void CQORBIT_UPGRADERDlg::CloseOpenBoxes() {
    // Each box ends as its cancelling answer (Cancel, No, OK alone, Exit) once its own loop
    // runs again; the one below it is the next modal widget. Bounded against a box that will
    // not close.
    QWidget* last = nullptr;
    for (int i = 0; i < 16; ++i) {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || w == this || w == last) return;
        last = w;
        w->close();
    }
}

void CQORBIT_UPGRADERDlg::OnEndSignal(platform::EndSignal signal) {
    if (signal == platform::EndSignal::none) return;
    if (signal == platform::EndSignal::hang_up && upgrade_under_way()) return;
    EndWithoutQuestion();
}

int CQORBIT_UPGRADERDlg::box(const BoxRequest& request) {
    // Nothing more is asked once the program is ending: the box's cancelling answer.
    if (shutting_down()) {
        switch (request.buttons) {
            case BoxButtons::ok:
                return IDOK;
            case BoxButtons::ok_cancel:
                return IDCANCEL;
            case BoxButtons::yes_no:
                return IDNO;
        }
    }
    return show_box(this, request);
}

bool CQORBIT_UPGRADERDlg::OpenPackage(bool with_file_dialog) {
    UpdateData(true);
    if (with_file_dialog) {
        QFileDialog dialog(this);
        // Qt's own dialog: the same on every desktop, and driven by the tests.
        dialog.setOption(QFileDialog::DontUseNativeDialog, true);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setDefaultSuffix(QStringLiteral("bin"));
        prepare_package_dialog(dialog);
        if (!m_strPath.isEmpty()) {
            const QFileInfo at(m_strPath);
            dialog.setDirectory(at.isDir() ? at.absoluteFilePath() : at.absolutePath());
        }
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
        m_strPath = dialog.selectedFiles().front();
    }
    const std::string path = m_strPath.toStdString();
    if (!m_pUpgradeProc ||
        !m_pUpgradeProc->call_on_worker([&](CUpgradeWorker& w) { w.set_package_path(path); }))
        return false;
    UpdateData(false);
    m_start->setEnabled(true);
    package_note_due_ = true;
    bool usable = false;
    bool modem_image = false;
    // Through the upgrade thread, which logs the package's digest and checks it first.
    usable = m_pUpgradeProc->open_package();
    m_pUpgradeProc->call_on_worker(
        [&](CUpgradeWorker& w) { modem_image = usable && w.package().m_old_binary_ready; });
    opened_path_ = usable ? m_strPath : QString();
    opened_modem_image_ = modem_image;
    if (usable) {
        SetStatus(qt_text(kReadyStatus));
        m_progress->setValue(0);
        UpdateData(false);
    }
    return usable;
}

void CQORBIT_UPGRADERDlg::OnStart() {
    if (m_bUpgradeAnother) {
        m_start->setEnabled(false);
        m_open->setEnabled(false);
        window_->set_timer(kRedetectTimer, kRedetectDelayMs);
        return;
    }
    // Text typed into the path field since the last Open or drop is discarded: Start takes the
    // package that was chosen.
    UpdateData(false);
    if (std::exchange(modem_count_fresh_, false)) {
        if (m_nModemCount != 0)
            StartModemUpgrade();
        else
            StartWorker();
        return;
    }
    if (modem_busy()) {
        StartModemUpgrade();  // the checks under way: Start follows them
        return;
    }
    if (LookForModemHandset()) return;
    StartWorker();
}

void CQORBIT_UPGRADERDlg::StartWorker() {
    UpdateData(false);
    if (m_strPath.isEmpty()) {
        box({table_text(IDS_SELECT_FILE), table_text(IDS_APP_NAME), QMessageBox::Warning,
             BoxButtons::ok});
        return;
    }
    m_progress->setValue(0);
    m_bStarted = true;
    UpdateData(true);
    // The worker's development mode and Port Setup choice are its own (WM_USER_DEV_MODE,
    // WM_USER_PORT_SETUP): the request leaves them as they are.
    UpgradeRequest request;
    request.package_path = m_strPath.toStdString();
    request.option_bits = start_option_bits(m_forceBoot->isChecked(), m_downgrade->isChecked());
    package_note_due_ = true;
    if (!m_pUpgradeProc || !m_pUpgradeProc->start_upgrade(request)) return;
    EnableSixControls(false);
    Become(Situation::worker_run);
}

void CQORBIT_UPGRADERDlg::OnTimer(UINT id) {
    if (id == static_cast<UINT>(DevKeySequence::kTimerId)) {
        dev_keys_.expired();
        window_->kill_timer(id);
        return;
    }
    if (id != kRedetectTimer) return;
    window_->kill_timer(kRedetectTimer);
    Become(Situation::redetecting);
    ScanModemPorts(ModemScan::redetection);
}

void CQORBIT_UPGRADERDlg::OnDevKey(int step) {
    switch (dev_keys_.step(step)) {
        case DevKeySequence::Action::none:
            return;
        case DevKeySequence::Action::arm_timer:
            window_->kill_timer(DevKeySequence::kTimerId);
            window_->set_timer(DevKeySequence::kTimerId, DevKeySequence::kWindowMs);
            return;
        case DevKeySequence::Action::switch_mode:
            window_->kill_timer(DevKeySequence::kTimerId);
            SwitchDevMode();
            return;
    }
}

void CQORBIT_UPGRADERDlg::SwitchDevMode() {
    const platform::HWND worker = m_pUpgradeProc ? m_pUpgradeProc->main_window() : 0;
    if (m_nDevMode == 1) {
        m_portSetup->hide();
        m_forceBoot->hide();
        m_downgrade->hide();
        m_forceBoot->setEnabled(false);
        m_downgrade->setEnabled(false);
        m_forceBoot->setChecked(false);
        m_downgrade->setChecked(false);
        m_nDevMode = 0;
        setWindowTitle(normal_title());
        platform::post_message(worker, WM_USER_DEV_MODE, 0, DEV_MODE_OFF);
    } else {
        if (!m_bStarted) {
            m_forceBoot->setChecked(false);
            m_downgrade->setChecked(false);
        }
        m_forceBoot->setEnabled(true);
        m_downgrade->setEnabled(true);
        m_portSetup->show();
        m_forceBoot->show();
        m_downgrade->show();
        m_nDevMode = 1;
        setWindowTitle(development_title());
        platform::post_message(worker, WM_USER_DEV_MODE, 0, DEV_MODE_ON);
    }
}

void CQORBIT_UPGRADERDlg::OnPortSetup() {
    if (m_pUpgradeProc)
        platform::post_message(m_pUpgradeProc->main_window(), WM_USER_PORT_SETUP, 0, 0);
}

bool CQORBIT_UPGRADERDlg::OnKey(QKeyEvent* key) {
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    const platform::HWND worker = m_pUpgradeProc ? m_pUpgradeProc->main_window() : 0;
    if (mods == Qt::ControlModifier) {
        switch (key->key()) {
            case Qt::Key_K:
                OnDevKey(1);
                return true;
            case Qt::Key_W:
                OnDevKey(2);
                return true;
            case Qt::Key_M:
                OnDevKey(3);
                return true;
            case Qt::Key_Y:
                OnDevKey(4);
                return true;
            case Qt::Key_T:
                if (m_nDevMode != 0)
                    platform::post_message(worker, WM_USER_LOG_CTRL, 0, DUMP_TOGGLE);
                return true;
            case Qt::Key_D:
                platform::post_message(worker, WM_USER_LOG_CTRL, 0, LOG_WND_TOGGLE);
                return true;
            default:
                break;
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
    if (situation_ == Situation::ended) {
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
    if (!url.isValid() ||
        (url.scheme() != QLatin1String("https") && url.scheme() != QLatin1String("http"))) {
        box({QStringLiteral("The vendor address \"%1\" in %2 is not a web address.")
                 .arg(QString::fromStdString(vendor_address_),
                      QString::fromStdString(settings_->path().string())),
             QString::fromUtf8(kBoxCaption.data(), kBoxCaption.size()), QMessageBox::Warning,
             BoxButtons::ok});
        return;
    }
    QDesktopServices::openUrl(url);
}

void CQORBIT_UPGRADERDlg::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("About ") + table_text(IDS_APP_NAME), this,
                   [this] { ShowAbout(); });
    menu.exec(event->globalPos());
}

void CQORBIT_UPGRADERDlg::ShowAbout() {
    CAboutDlg about(this);
    about.exec();
}

void CQORBIT_UPGRADERDlg::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData()->hasUrls()) event->acceptProposedAction();
}

void CQORBIT_UPGRADERDlg::dropEvent(QDropEvent* event) {
    OnDropFiles(event->mimeData()->urls());
    event->acceptProposedAction();
}

void CQORBIT_UPGRADERDlg::OnDropFiles(const QList<QUrl>& urls) {
    // From the last to the first: the first of the list is what remains.
    for (auto it = urls.crbegin(); it != urls.crend(); ++it) {
        if (!it->isLocalFile()) continue;
        m_strPath = QFileInfo(it->toLocalFile()).absoluteFilePath();
        UpdateData(false);
    }
}

}  // namespace tarvex::gui
