#pragma once
// CQORBIT_UPGRADERDlg: the program's main window, drawn by Qt for the window's flow
// (app/window_flow.h). A skinned client area of a fixed 650 x 450 (the picture's size) with the
// package path, Open, Start and Exit, the status line and the progress bar, and the windows the
// flow asks for: its boxes, the completion dialog, the Open dialog, Port Setup, the log window.
//
// It decides nothing: it draws what the flow tells it (WindowView) and hands the user's clicks,
// keys, drops and answers to the flow (WindowEvents). Its own are the skin, the about box, the
// context menu and the logo's web address. The flow's loop (the window thread's
// platform::MessageLoop, where the worker's notifications arrive) is pumped by Qt's event loop
// through a QtMessageHost.
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QUrl>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/window_flow.h"
#include "app/window_view.h"
#include "platform/message_loop.h"
#include "platform/signals.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QProgressBar;
class QPushButton;

namespace tarvex::gui {

class CAdmComSetup;
class CATLog;
class LogFeed;
class QtMessageHost;
class SkinButton;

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
    // The worker's configuration as a test or a later feature wants it; the flow fills in its
    // window, the registry and the settings.
    WorkerConfig worker;
    // How the modem-port path opens the handset's modem port: the termios device when empty.
    ModemDeviceFactory make_modem_device;
    // --expect-sha256: the digest a package file must have (lower-case hex); empty: any.
    std::string expect_sha256;
    // --record FILE (or the RecordFile setting): a record line for each run; empty: none.
    std::string record_file;
};

class CQORBIT_UPGRADERDlg : public QDialog, private WindowView {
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
    using Situation = WindowFlow::Situation;
    static constexpr int kRedetectDelayMs = WindowFlow::kRedetectDelayMs;

    explicit CQORBIT_UPGRADERDlg(DialogOptions options, QWidget* parent = nullptr);
    ~CQORBIT_UPGRADERDlg() override;

    // The window shown and the flow started; the battery warning follows from the event loop.
    // The dialog finishes (QDialog::finished) once the flow is done.
    void start();

    // --- what the flow decided, for the tests -------------------------------------------------
    WindowFlow& flow() { return *flow_; }
    platform::HWND hwnd() const { return flow_->hwnd(); }
    platform::MessageLoop& loop() { return loop_; }
    CUpgradeProc* upgrade_proc() { return flow_->upgrade_proc(); }
    Situation situation() const { return flow_->situation(); }
    bool busy() const { return flow_->busy(); }
    bool started() const { return flow_->started(); }
    bool upgrade_another() const { return flow_->upgrade_another(); }
    bool dev_mode() const { return flow_->dev_mode(); }
    int modem_count() const { return flow_->modem_count(); }
    ModemSession& modem() { return flow_->modem(); }
    bool modem_busy() const { return flow_->modem_busy(); }
    bool upgrade_under_way() const { return flow_->upgrade_under_way(); }

    // --- the widgets ---------------------------------------------------------------------------
    QWidget* control(int id) const;
    const QRect& logo_rect() const { return logo_rect_; }
    CATLog& log_window() { return *log_; }
    LogFeed& log_feed() { return *feed_; }
    // Port Setup while it is open.
    CAdmComSetup* port_setup_dialog() const;
    // The boxes nobody waits for (the cable-lost warning, "SendMessage fail") still open.
    std::vector<QMessageBox*> open_boxes() const;

    // --- the user's actions, as the widgets hand them on ---------------------------------------
    void OnOpen() { flow_->open_clicked(); }
    void OnStart() { flow_->start_clicked(); }
    // Exit, the window's close box, Alt+F4.
    void OnClose() { flow_->close_requested(); }
    // The program was told to end from outside: the close path without the question.
    void EndWithoutQuestion() { flow_->told_to_end(false); }
    // A signal that ends the program (SIGTERM, SIGINT, SIGHUP) arrived.
    void OnEndSignal(platform::EndSignal signal);
    void OnDropFiles(const QList<QUrl>& urls);
    void ShowAbout();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override {}  // Esc never closes the main window
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    // --- WindowView: drawing only -----------------------------------------------------------
    void enable(WindowControl control, bool enabled) override;
    void show(WindowControl control, bool shown) override;
    void check(WindowControl control, bool checked) override;
    bool checked(WindowControl control) const override;
    void set_path(const std::string& path) override;
    std::string path() const override;
    void set_status(const std::string& text, std::uint32_t text_colour,
                    std::uint32_t background) override;
    void set_progress_range(int low, int high) override;
    void set_progress(int value) override;
    void set_progress_colour(std::optional<std::uint32_t> colour) override;
    void set_title(const std::string& title) override;
    void set_wait_cursor(bool waiting) override;
    void ask(int question, const BoxText& box) override;
    void ask_completion(int question) override;
    void choose_file(int question, const std::string& folder) override;
    void ask_port_setup(int question, const std::vector<std::string>& ports,
                        const std::string& port_text, const std::string& baud_text) override;
    void cancel_questions() override;
    void notify(const BoxText& box) override;
    void show_log(bool shown) override;
    void close_window() override;

    QWidget* widget_of(WindowControl control) const;
    // A question's window, shown modally over the main window (or, for Port Setup, beside it);
    // `answer` hands its answer to the flow once it has closed.
    void open_question(int question, QDialog* dialog, bool modal, std::function<void()> answer);
    // Hands an answer to the flow: at once from the user's action, from the event loop when the
    // view itself closed the question (the flow is never called from inside a view call).
    void hand_over(std::function<void()> answer);
    bool OnKey(QKeyEvent* key);
    void OpenVendorAddress();

    DialogOptions options_;
    platform::MessageLoop loop_;
    std::unique_ptr<QtMessageHost> host_;
    std::unique_ptr<platform::Settings> own_settings_;
    platform::Settings* settings_ = nullptr;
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
    bool m_bLogoDown = false;
    bool wait_cursor_ = false;
    bool cancelling_ = false;  // the view closes its questions itself (cancel_questions)

    std::map<int, QPointer<QDialog>> questions_;  // the open questions' windows, by number
    std::vector<QPointer<QMessageBox>> boxes_;    // boxes nobody waits for
    std::unique_ptr<CATLog> log_;
    std::unique_ptr<LogFeed> feed_;
    // Last: it goes first, ending the upgrade thread that feeds the log window.
    std::unique_ptr<WindowFlow> flow_;
};

}  // namespace tarvex::gui
