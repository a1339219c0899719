#pragma once
// CQORBIT_UPGRADERDlg: the program's main window. A skinned client area of a fixed 650 x 450 (the
// picture's size) with the package path, Open, Start and Exit, the status line and the progress
// bar. It is also a platform window on the Qt main thread (hosted by QtMessageHost), so the
// worker's notifications and sent questions reach it as numbered messages, and its timers (1:
// the development sequence, 100: re-detection) are the loop's timers.
//
// Places for the next pieces: the hooks the worker gets are set in configure_worker_hooks
// (worker_hooks.cpp); the modem-port path is ScanModemPorts, PrepareModemUpgrade and
// StartModemUpgrade (dialog_modem.cpp); messages of our own go to on_other_message.
#include <QDialog>
#include <QList>
#include <QRect>
#include <QString>
#include <QUrl>
#include <memory>
#include <string>

#include "app/dialog_logic.h"
#include "app/front_end.h"
#include "app/gui/message_boxes.h"
#include "app/modem_session.h"
#include "app/upgrade_proc.h"
#include "core/message_numbers.h"
#include "modem/modem_port.h"
#include "platform/message_loop.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "platform/signals.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace tarvex::gui {

class QtMessageHost;
class SkinButton;
class WorkerWindows;

struct DialogOptions {
    // A package named on the command line: taken as if chosen with Open, after the battery
    // warning.
    std::string package;
    // Where the worker looks for ports; not owned, outlives the dialog.
    const Registry* registry = nullptr;
    // The per-user settings (DEVELOPMENT/DEV, the vendor address, COMPORT); not owned.
    platform::Settings* settings = nullptr;
    // The dialog's own loop clock: real in the program, virtual in tests.
    platform::Clock* clock = nullptr;
    // The worker's configuration as a test or a later feature wants it; the dialog fills in the
    // dialog window, the registry, the settings and the hooks.
    WorkerConfig worker;
    // How the modem-port path opens the handset's modem port: the termios device when empty.
    ModemDeviceFactory make_modem_device;
    // --expect-sha256: the digest a package file must have (lower-case hex); empty: any.
    std::string expect_sha256;
    // --record FILE (or the RecordFile setting): a record line for each run; empty: none.
    std::string record_file;
};

class CQORBIT_UPGRADERDlg : public QDialog, private FrontEnd {
  public:
    enum ControlId : int {
        IDC_PATH = 1006,
        IDC_PROGRESS = 1007,
        IDC_LOGO = 1009,
        IDC_STATUS = 1010,
        IDC_START = 1011,
        IDC_OPEN = 1012,
        IDC_EXIT = 1013,
        IDC_PORT_SETUP = 1014,
        IDC_FORCE_BOOT = 1017,
        IDC_DOWNGRADE = 1020,
    };
    // What the window is doing: one value, from which every question of the kind "is a run under
    // way, is the program closing" is answered. A closing situation is never left for another.
    enum class Situation {
        waiting_for_worker,      // the upgrade thread has not reported its worker yet
        opening_when_ready,      // ... and the command line's package is opened once it has
        ready,                   // nothing under way
        redetecting,             // re-detection asked the worker for a count that has not come
        worker_run,              // a start request went to the worker and its run has not ended
        checking_modem_handset,  // a modem-port job checks the package against the handset
        checking_then_start,     // ... and Start follows those checks
        modem_run,               // a modem-port run is under way
        completed,               // the last run completed (on either path)
        closing_when_ready,      // closing before the worker exists: it is told once it does
        ending_modem_job,        // closing: the modem job is told to end; the window follows
        closing,                 // the worker was told to close
        ended,
    };
    // The dialog's timers.
    static constexpr platform::UINT kRedetectTimer = 100;
    static constexpr int kRedetectDelayMs = 500;

    explicit CQORBIT_UPGRADERDlg(DialogOptions options, QWidget* parent = nullptr);
    ~CQORBIT_UPGRADERDlg() override;

    // The start-up sequence: the upgrade thread, the controls, the development flag, the title,
    // the window shown, then the battery warning (from the event loop, once the window is up).
    // The dialog finishes (QDialog::finished) once the upgrade thread has ended.
    void start();

    platform::HWND hwnd() const;
    platform::MessageLoop& loop() { return loop_; }
    CUpgradeProc* upgrade_proc() { return m_pUpgradeProc.get(); }
    // The log window, Port Setup and the other windows the worker asks for.
    WorkerWindows* worker_windows() { return worker_windows_.get(); }
    QWidget* control(int id) const;
    const QRect& logo_rect() const { return logo_rect_; }
    bool busy() const { return m_bBusy; }
    bool started() const { return m_bStarted; }
    bool upgrade_another() const { return m_bUpgradeAnother != 0; }
    bool dev_mode() const { return m_nDevMode != 0; }
    const QString& path() const { return m_strPath; }
    int modem_count() const { return m_nModemCount; }
    // The modem-port path's port, checks and run (dialog_modem.cpp).
    ModemSession& modem();
    // A modem-port job (the checks before a run, or the run) is under way.
    bool modem_busy() const;

    // The close path (Exit, the window's close, Alt+F4): asks first while an upgrade is under
    // way, then tells the worker to close; the dialog ends when the upgrade thread has.
    void OnClose();
    // The same without the question (the program was told to end from outside). A box or dialog
    // that is open meanwhile is closed as its cancelling answer, so nothing waits for a user.
    void EndWithoutQuestion();
    // A signal that ends the program (SIGTERM, SIGINT, SIGHUP) arrived. A hang-up (the terminal
    // that started us went away) is ignored while an upgrade is under way: cutting a flash
    // would leave the handset without software.
    void OnEndSignal(platform::EndSignal signal);
    // A start request went to the worker and its run has not ended, or a modem-port job runs.
    bool upgrade_under_way() const { return worker_run() || modem_busy(); }
    Situation situation() const { return situation_; }
    void OnOpen() { OpenPackage(true); }
    void OnStart();
    void ShowAbout();
    // Files dropped on the window: the first of the list becomes the path; nothing is opened.
    void OnDropFiles(const QList<QUrl>& urls);

  protected:
    // One place for what the worker asks of this front end (called once, before the thread).
    virtual void configure_worker_hooks(FrontEndHooks& hooks);
    // Messages to the dialog window that the table above does not name.
    virtual platform::LRESULT on_other_message(platform::UINT msg, platform::WPARAM w,
                                               platform::LPARAM l);

    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}  // Esc never closes the main window
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

    // The modem-port path (dialog_modem.cpp).
    enum class ModemScan { start, redetection };
    // Counts the handset's modem ports off the window's thread; AfterModemScan follows.
    void ScanModemPorts(ModemScan purpose);
    void AfterModemScan(ModemScan purpose, int count);
    // False when the package was refused before any check began (its box is on its way).
    bool PrepareModemUpgrade();
    void StartModemUpgrade();
    platform::LRESULT OnModemCall(const ModemCall& call);
    void OnModemDone(ModemJob job, int result);
    // Start before any re-detection: true when the package carries a modem-port image, and the
    // handset's modem ports are counted to decide what Start does (or the package was refused).
    bool LookForModemHandset();
    // Closing during a modem-port job: the job is told to end and the window ends after it.
    // True while that is under way.
    bool StopModemRun();

    // A modal box over the window; once the program is ending, its cancelling answer at once.
    int box(const BoxRequest& request);
    // The program is closing (the worker was told, or is told once it exists, or a modem job is
    // being ended), or has ended.
    bool shutting_down() const;
    // The situation changes to s, unless the program is closing.
    void Become(Situation s);
    // The old flags, read from the situation.
    bool worker_run() const { return situation_ == Situation::worker_run; }
    bool redetecting() const { return situation_ == Situation::redetecting; }
    bool modem_start_pending() const { return situation_ == Situation::checking_then_start; }
    bool end_after_modem() const { return situation_ == Situation::ending_modem_job; }
    bool closing_or_ended() const {
        return situation_ == Situation::closing || situation_ == Situation::ended;
    }
    // Every modal box or dialog open over the window ends as its cancelling answer.
    void CloseOpenBoxes();
    void EnableSixControls(bool enable);
    void UpdateData(bool from_controls);
    // False when the package check refused the package (it has shown why) or nothing was opened.
    bool OpenPackage(bool with_file_dialog);
    // A run ended without completing: the status line says so and the bar empties.
    void ShowRunNotDone();
    // "&Upgrade" in the completion dialog: the next Start re-detects the handset.
    void ReadyForAnother();

  private:
    platform::LRESULT on_message(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
    void OnInitDialog();
    void BatteryWarning();
    // The worker's notifications, decoded by decode_notification (app/front_end.h).
    void worker_ready() override;
    void status(int string_number) override;
    void progress_setup(int count, int part) override;
    void progress_step(std::int64_t position) override;
    void controls(bool enable, int string_number) override;
    void end(int string_number) override;
    platform::LRESULT device_count(int count) override;
    bool ask_yes_no(int string_number) override;
    void port_selected(const std::string& port, int baud) override;
    void update_controls() override { UpdateData(false); }
    void thread_end() override;
    // What the last device count leads to, once the worker's send has returned.
    void AfterDeviceCount();
    void OnTimer(platform::UINT id);
    void OnDevKey(int step);
    void SwitchDevMode();
    void OnPortSetup();
    void StartWorker();
    void SetStatus(const QString& text);
    void OpenVendorAddress();
    void EndDialog();
    bool OnKey(QKeyEvent* key);
    // For the first box of a refusal of the package just handed to the worker: what is wrong
    // with the file itself (app/package_note.h), after a blank line; empty for any other box.
    QString PackageNote(int string_number);

    DialogOptions options_;
    platform::MessageLoop loop_;
    std::unique_ptr<platform::FunctionWindow> window_;
    std::unique_ptr<QtMessageHost> host_;
    std::unique_ptr<platform::Settings> own_settings_;
    platform::Settings* settings_ = nullptr;
    std::unique_ptr<WorkerWindows> worker_windows_;
    std::unique_ptr<CUpgradeProc> m_pUpgradeProc;
    std::string vendor_address_;

    QLineEdit* m_path = nullptr;
    QProgressBar* m_progress = nullptr;
    QLabel* m_status = nullptr;
    SkinButton* m_start = nullptr;
    SkinButton* m_open = nullptr;
    SkinButton* m_exit = nullptr;
    QPushButton* m_portSetup = nullptr;
    QCheckBox* m_forceBoot = nullptr;
    QCheckBox* m_downgrade = nullptr;
    QRect logo_rect_;
    QImage background_;

    QString m_strPath;
    bool m_bStarted = false;
    bool m_bBusy = false;
    int m_bUpgradeAnother = 0;
    int m_nModemCount = 0;
    int m_nWorkerDevices = 1;
    bool m_bLogoDown = false;
    QString m_strMessage;
    int m_bSkipConfirm = 0;
    QString m_strPort;
    int m_nBaud = 0;
    int m_nDevMode = 0;
    DevKeySequence dev_keys_;

    Situation situation_ = Situation::waiting_for_worker;
    // What the last package check found: Start takes its path from the package now open.
    QString opened_path_;
    bool opened_modem_image_ = false;
    // Re-detection has just counted the modem ports: the Start it presses uses that count.
    bool modem_count_fresh_ = false;
    bool package_note_due_ = false;       // the worker is examining the package just handed to it
    DeviceCountDecision count_decision_;  // the count answered, its consequences still to come

    // The modem-port path. Declared last so that it goes first: its job is ended and joined
    // while everything it reports to still exists.
    QString modem_prepared_path_;       // the package the last checks were made for
    bool modem_message_shown_ = false;  // the job under way showed a failure's message
    // What the count of the modem ports under way is for.
    ModemScan modem_scan_ = ModemScan::start;
    // The modem thread's log lines, which the worker takes on its thread.
    std::shared_ptr<LogInbox> modem_log_ = std::make_shared<LogInbox>();
    std::unique_ptr<ModemSession> modem_;
};

}  // namespace tarvex::gui
