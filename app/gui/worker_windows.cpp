#include "app/gui/worker_windows.h"

#include <QEventLoop>
#include <QMessageBox>
#include <deque>
#include <mutex>
#include <string>

#include "app/gui/log_feed.h"
#include "app/gui/log_window.h"
#include "app/gui/port_setup_dialog.h"
#include "core/messages.h"
#include "core/system_texts.h"

namespace tarvex::gui {

namespace {
// Messages of our own window (core/message_numbers.h).
constexpr platform::UINT kShowLog = WM_GUI_SHOW_LOG;
constexpr platform::UINT kCableLost = WM_GUI_CABLE_LOST;
constexpr platform::UINT kMessageBox = WM_GUI_MESSAGE_BOX;
constexpr platform::UINT kPortSetup = WM_GUI_PORT_SETUP;
constexpr platform::UINT kVersionBox = WM_GUI_VERSION_BOX;

const QString kCableLostText = QString::fromUtf8(
    system_text::kCableLostBox.data(), static_cast<qsizetype>(system_text::kCableLostBox.size()));

// Waits for a dialog shown without modality: the windows behind it stay usable, while the caller
// (a worker waiting in a send) gets its answer only when the dialog closes.
int wait_for(QDialog& dialog) {
    QEventLoop loop;
    QObject::connect(&dialog, &QDialog::finished, &loop, &QEventLoop::exit);
    dialog.show();
    dialog.raise();
    dialog.activateWindow();
    return loop.exec();
}
}  // namespace

// What the hooks hold: they run on the upgrade thread and may outlive this object.
struct WorkerWindows::Shared {
    platform::HWND window = 0;
    std::mutex mutex;
    std::deque<std::string> box_texts;
};

WorkerWindows::WorkerWindows(platform::MessageLoop& ui_loop, std::function<platform::HWND()> worker,
                             QWidget* owner)
    : owner_(owner),
      worker_(std::move(worker)),
      log_(std::make_unique<CATLog>()),
      feed_(std::make_unique<LogFeed>(*log_)),
      shared_(std::make_shared<Shared>()),
      window_(std::make_unique<platform::FunctionWindow>(
          ui_loop, [this](platform::UINT m, platform::WPARAM w, platform::LPARAM l) {
              return on_message(m, w, l);
          })) {
    shared_->window = window_->hwnd();
    log_->set_toggle_request([this] {
        if (const platform::HWND worker = worker_ ? worker_() : 0)
            platform::post_message(worker, WM_USER_LOG_CTRL, 0, LOG_WND_TOGGLE);
    });
}

WorkerWindows::~WorkerWindows() {
    // Nothing reaches a window that is going: later posts fail and sends return 0 (Cancel).
    window_.reset();
    close_waiting();
    for (auto& box : boxes_)
        if (box) delete box.data();
}

void WorkerWindows::configure(FrontEndHooks& hooks) {
    const platform::HWND ui = shared_->window;
    hooks.show_log = [ui](bool show) { platform::post_message(ui, kShowLog, show ? 1 : 0, 0); };
    hooks.cable_lost_warning = [ui] { platform::post_message(ui, kCableLost, 0, 0); };
    hooks.message_box = [shared = shared_](const std::string& text) {
        {
            std::lock_guard lock(shared->mutex);
            shared->box_texts.push_back(text);
        }
        platform::post_message(shared->window, kMessageBox, 0, 0);
    };
    hooks.port_setup = [ui](const PortSetupRequest& request) -> std::optional<PortSetupAnswer> {
        PortSetupAnswer answer;
        if (platform::send_message(ui, kPortSetup, reinterpret_cast<platform::WPARAM>(&request),
                                   reinterpret_cast<platform::LPARAM>(&answer)) != 1)
            return std::nullopt;
        return answer;
    };
    hooks.version_box = [ui](const std::string& text) {
        platform::send_message(ui, kVersionBox, reinterpret_cast<platform::WPARAM>(&text), 0);
    };
}

void WorkerWindows::attach(CUpgradeWorker& worker) {
    feed_->attach(worker.log());
}

void WorkerWindows::close_waiting() {
    if (port_setup_) port_setup_->reject();
    if (version_box_) version_box_->done(QMessageBox::Ok);
}

CAdmComSetup* WorkerWindows::port_setup_dialog() const {
    return port_setup_.data();
}

QMessageBox* WorkerWindows::version_box() const {
    return version_box_.data();
}

std::vector<QMessageBox*> WorkerWindows::open_boxes() const {
    std::vector<QMessageBox*> out;
    for (const auto& box : boxes_)
        if (box && box->isVisible()) out.push_back(box.data());
    return out;
}

platform::LRESULT WorkerWindows::on_message(platform::UINT msg, platform::WPARAM w,
                                            platform::LPARAM l) {
    switch (msg) {
        case kShowLog:
            // Lines queued before the request are in the window when it appears.
            feed_->deliver();
            if (w) {
                log_->show();
                log_->raise();
            } else {
                log_->hide();
            }
            return 0;
        case kCableLost:
            ShowBox(QStringLiteral("Warning"), kCableLostText);
            return 0;
        case kMessageBox: {
            std::string text;
            {
                std::lock_guard lock(shared_->mutex);
                if (shared_->box_texts.empty()) return 0;
                text = std::move(shared_->box_texts.front());
                shared_->box_texts.pop_front();
            }
            // The standard box: its title is the application name, which the program empties.
            ShowBox(QString(), QString::fromStdString(text));
            return 0;
        }
        case kPortSetup:
            return RunPortSetup(*reinterpret_cast<const PortSetupRequest*>(w),
                                reinterpret_cast<PortSetupAnswer*>(l))
                       ? 1
                       : 0;
        case kVersionBox:
            RunVersionBox(*reinterpret_cast<const std::string*>(w));
            return 1;
        default:
            return 0;
    }
}

bool WorkerWindows::RunPortSetup(const PortSetupRequest& request, PortSetupAnswer* answer) {
    // The worker asks once at a time (it waits here), so there is never a second dialog.
    CAdmComSetup dialog(request, owner_);
    port_setup_ = &dialog;
    const bool ok = wait_for(dialog) == QDialog::Accepted;
    port_setup_ = nullptr;
    if (ok) *answer = dialog.answer();
    return ok;
}

void WorkerWindows::RunVersionBox(const std::string& text) {
    QMessageBox box(QMessageBox::Information, QString(), QString::fromStdString(text),
                    QMessageBox::Ok, owner_);
    version_box_ = &box;
    wait_for(box);
    version_box_ = nullptr;
}

void WorkerWindows::ShowBox(const QString& title, const QString& text) {
    // No owner: each box stands on its own and several may be open at once.
    auto* box = new QMessageBox(QMessageBox::NoIcon, title, text, QMessageBox::Ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setModal(false);
    box->show();
    std::erase_if(boxes_, [](const QPointer<QMessageBox>& b) { return b.isNull(); });
    boxes_.emplace_back(box);
}

}  // namespace tarvex::gui
