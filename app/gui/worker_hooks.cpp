// What the worker asks of this front end. The hooks run on the upgrade thread and must not touch
// widgets: the windows they ask for (the log window, Port Setup, the version box, the cable-lost
// warning, the plain boxes) are shown by the Qt main thread, see worker_windows.h.
#include "app/gui/log_window.h"
#include "app/gui/upgrader_dialog.h"
#include "app/gui/worker_windows.h"

namespace tarvex::gui {

void CQORBIT_UPGRADERDlg::configure_worker_hooks(FrontEndHooks& hooks) {
    worker_windows_ = std::make_unique<WorkerWindows>(
        loop_,
        [this] { return m_pUpgradeProc ? m_pUpgradeProc->main_window() : platform::HWND{0}; },
        this);
    worker_windows_->configure(hooks);
    // A long bench session frees its memory with Clean: the model lets its lines go too.
    worker_windows_->log_window().set_clean_request([this] {
        if (m_pUpgradeProc)
            m_pUpgradeProc->call_on_worker([](CUpgradeWorker& w) { w.log().clean(); });
    });
}

}  // namespace tarvex::gui
