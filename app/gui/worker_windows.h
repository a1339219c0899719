#pragma once
// The windows the worker asks for, shown by the Qt main thread: the log window, Port Setup, the
// version box of development mode, the cable-lost warning and the "SendMessage fail" box.
//
// The worker's hooks run on the upgrade thread and reach this side through a window of the main
// thread's message loop. Boxes the worker does not wait for are posted. Port Setup and the version
// box are sent: the worker waits for the answer as it waits for the yes/no question, handling
// only what is sent to it meanwhile. Both are shown without blocking the main window, which stays
// usable while they are open.
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "engine/upgrade_worker.h"
#include "platform/message_loop.h"

class QMessageBox;
class QWidget;

namespace tarvex::gui {

class CATLog;
class CAdmComSetup;
class LogFeed;

class WorkerWindows : public QObject {
  public:
    // ui_loop: the Qt main thread's loop, hosted by Qt. worker: the worker window now (0 when
    // there is none), where the log window's Exit and Esc go. owner: the main window, over which
    // Port Setup and the version box open.
    WorkerWindows(platform::MessageLoop& ui_loop, std::function<platform::HWND()> worker,
                  QWidget* owner = nullptr);
    ~WorkerWindows() override;

    // Fills the hooks for the log window, Port Setup, the version box and the two boxes.
    void configure(FrontEndHooks& hooks);
    // On the upgrade thread, once the worker exists: the window gets the lines logged so far and
    // every later one.
    void attach(CUpgradeWorker& worker);
    // The program is closing: a dialog the worker waits for ends as Cancel, so the worker can go.
    void close_waiting();

    CATLog& log_window() { return *log_; }
    LogFeed& log_feed() { return *feed_; }
    // The dialogs the worker is waiting for, while they are open.
    CAdmComSetup* port_setup_dialog() const;
    QMessageBox* version_box() const;
    // Cable-lost warnings and plain boxes still open.
    std::vector<QMessageBox*> open_boxes() const;

  private:
    struct Shared;
    platform::LRESULT on_message(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
    bool RunPortSetup(const PortSetupRequest& request, PortSetupAnswer* answer);
    void RunVersionBox(const std::string& text);
    void ShowBox(const QString& title, const QString& text);

    QWidget* owner_;
    std::function<platform::HWND()> worker_;
    std::unique_ptr<CATLog> log_;
    std::unique_ptr<LogFeed> feed_;
    std::shared_ptr<Shared> shared_;
    QPointer<CAdmComSetup> port_setup_;
    QPointer<QMessageBox> version_box_;
    std::vector<QPointer<QMessageBox>> boxes_;
    std::unique_ptr<platform::FunctionWindow> window_;
};

}  // namespace tarvex::gui
