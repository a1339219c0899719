#include "engine/upgrade_worker.h"

namespace tarvex {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

CUpgradeWorker::CUpgradeWorker(platform::MessageLoop& loop, WorkerConfig config)
    : Window(loop), config_(std::move(config)) {
    m_pDlg = config_.dialog;
    if (!config_.log_file.empty()) {
        std::string error;
        if (!m_wndLog.set_log_file(config_.log_file, &error) && config_.hooks.message_box)
            config_.hooks.message_box(error);
    }
    m_nDevMode = 0;
    m_nForceBoot = 0;
    m_nForceStack = 0;
    ResetUpgradeState();
    m_bLogShown = 0;
    WriteLog("InitalizationInitalizationInitalizationInitalizationInitalizationInitalization.\r\n",
             colour::kRed, LOG_KIND_INFO);
}

CUpgradeWorker::~CUpgradeWorker() {
    // The window goes first: a port thread blocked in a send to us is released before the
    // members below wait for it.
    destroy_window();
}

void CUpgradeWorker::WriteLog(std::string_view text, std::uint32_t colour, int kind) {
    UINT msg;
    switch (kind) {
        case LOG_KIND_TX: msg = WM_USER_LOG_TX; break;
        case LOG_KIND_RX: msg = WM_USER_LOG_RX; break;
        case LOG_KIND_INFO: msg = WM_USER_LOG_INFO; break;
        default: return;
    }
    if (send(msg, reinterpret_cast<WPARAM>(&text), static_cast<LPARAM>(colour)) == 0 &&
        config_.hooks.message_box)
        config_.hooks.message_box("SendMessage fail");
}

void CUpgradeWorker::post_dialog(UINT msg, WPARAM w, LPARAM l) {
    platform::post_message(m_pDlg, msg, w, l);
}

LRESULT CUpgradeWorker::handle_message(UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_USER_LOG_INFO:
        case WM_USER_LOG_TX:
        case WM_USER_LOG_RX: {
            const auto* text = reinterpret_cast<const std::string_view*>(w);
            const int kind = msg == WM_USER_LOG_TX ? 1 : msg == WM_USER_LOG_RX ? 2 : 3;
            m_wndLog.add_line(*text, static_cast<std::uint32_t>(l), kind);
            return 1;
        }
        case WM_USER_LOG_CTRL: OnLogCtrl(static_cast<int>(l)); return 0;
        case WM_USER_DEV_MODE: OnDevMode(static_cast<int>(l)); return 0;
        case WM_USER_START_UPGRADE: OnStartUpgrade(static_cast<int>(l)); return 0;
        case WM_CLOSE:
            if (on_close_) on_close_();
            return 0;
        default: return 0;
    }
}

void CUpgradeWorker::OnLogCtrl(int code) {
    if (code == LOG_WND_TOGGLE) {
        if (m_bLogShown) {
            if (config_.hooks.show_log) config_.hooks.show_log(false);
            m_bLogShown = 0;
        } else if (m_nDevMode == 1) {
            if (config_.hooks.show_log) config_.hooks.show_log(true);
            m_bLogShown = 1;
        }
    } else if (code == DUMP_TOGGLE) {
        if (m_nDevMode) m_bDumpMode = !m_bDumpMode;
    }
}

void CUpgradeWorker::OnDevMode(int code) {
    if (code == DEV_MODE_ON) {
        m_nDevMode = 1;
    } else if (code == DEV_MODE_OFF) {
        m_nDevMode = 0;
        m_bPortSelected = 0;
    }
}

void CUpgradeWorker::OnStartUpgrade(int option_bits) {
    m_nForceBoot = (option_bits & START_FORCE_BOOT) ? 1 : 0;
    m_nForceStack = (option_bits & START_FORCE_STACK) ? 1 : 0;
    m_nDowngrade = (option_bits & START_DOWNGRADE) ? 1 : 0;
    post_dialog(WM_USER_BTN_CTRL, BTN_DISABLE, 0);
}

void CUpgradeWorker::ResetUpgradeState() {
    m_bLogShown = 0;
    m_bPortSelected = 0;
    m_bDumpMode = 0;
}

}  // namespace tarvex
