#include "engine/upgrade_worker.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "core/string_ids.h"
#include "core/system_texts.h"

namespace tarvex {

using platform::LPARAM;
using platform::LRESULT;
using platform::UINT;
using platform::WPARAM;

namespace {

// Stands in when no port was given: every open fails, so a run ends through its own limits.
class NoPort final : public ComPort {
  public:
    void ResetPort() override { open_ = false; }
    void SetOwner(platform::HWND owner) override { owner_ = owner; }
    bool OpenPort(const std::string& name, int baud, int, const std::string&, int) override {
        name_ = name;
        baud_ = baud;
        constexpr int kFileNotFound = 2;
        return platform::post_message(owner_, WM_COMM_NOTIFY, WM_PORT_OPEN_CONTROL, kFileNotFound);
    }
    bool ClosePort() override { return true; }
    void WritePort(const std::uint8_t*, int) override {}
    void CancelWrite() override {}
    bool PortModifyBaudrate(int baud) override {
        baud_ = baud;
        return false;
    }
    int ReadLine(std::uint8_t*) override { return 0; }
    int ReadFrame(std::uint8_t*) override { return 0; }
    void SetRxMode(int mode) override { mode_ = mode; }
    int GetRxMode() const override { return mode_; }
    bool IsOpen() const override { return open_; }
    const std::string& PortName() const override { return name_; }
    int BaudRate() const override { return baud_; }

  private:
    platform::HWND owner_ = 0;
    std::string name_;
    int baud_ = 0;
    int mode_ = 0;
    bool open_ = false;
};

// A registry with no keys: no candidates.
class EmptyRegistry final : public Registry {
  public:
    RegResult OpenKey(std::string_view, RegKey*) const override { return RegResult::kNotFound; }
};

const Registry& registry_or_empty(const Registry* registry) {
    static const EmptyRegistry empty;
    return registry ? *registry : empty;
}

}  // namespace

CUpgradeWorker::CUpgradeWorker(platform::MessageLoop& loop, WorkerConfig config)
    : Window(loop),
      config_(std::move(config)),
      m_package(*this, *this, MakePackageHooks()),
      m_portSearch(registry_or_empty(config_.registry), *this),
      m_rxItem(kRxBufferSize + 1) {
    m_pDlg = config_.dialog;
    if (!config_.log_file.empty()) {
        std::string error;
        if (!m_wndLog.set_log_file(config_.log_file, &error) && config_.hooks.message_box)
            config_.hooks.message_box(error);
    }
    m_com = config_.make_com_port ? config_.make_com_port(loop, *this) : nullptr;
    if (!m_com) m_com = std::make_unique<NoPort>();
    m_nDevMode = 0;
    m_nForceBoot = 0;
    m_nForceStack = 0;
    ResetUpgradeState();
    WriteLog(system_text::kStartupBanner, colour::kRed, LOG_KIND_INFO);
}

// The package's failures go through the worker's own disconnect path.
PackageHooks CUpgradeWorker::MakePackageHooks() {
    PackageHooks hooks;
    hooks.disconnect = [this](int reason) { Disconnect(RunEnding::controls_back(reason)); };
    hooks.version_box = config_.hooks.version_box;
    return hooks;
}

CUpgradeWorker::~CUpgradeWorker() {
    // The window goes first: a port thread blocked in a send to us is released before the
    // members below wait for it. The port may still log as it closes; see WriteLog.
    m_bWindowGone = true;
    destroy_window();
    // The port's writer may still be sending a frame of the transfer, or the image behind it:
    // its threads end before either goes.
    m_com.reset();
    m_transfer.reset();
    ReleasePackage();
}

void CUpgradeWorker::WriteLog(std::string_view text, std::uint32_t colour, int kind) {
    const UINT msg = log_message_for(kind);
    if (msg == 0) return;
    if (m_bWindowGone) {
        // The worker is being destroyed. On its own thread the log is still there to take the
        // line; another thread's line has nowhere to go, and no box is shown for it either.
        if (platform::MessageLoop::current() == &loop()) AppendLogLine(text, colour, kind);
        return;
    }
    if (send(msg, reinterpret_cast<WPARAM>(&text), static_cast<LPARAM>(colour)) == 0 &&
        !m_bWindowGone && config_.hooks.message_box)
        config_.hooks.message_box("SendMessage fail");
}

void CUpgradeWorker::AppendLogLine(std::string_view text, std::uint32_t colour, int kind) {
    m_wndLog.add_line(text, colour, kind);
    if (config_.log_tap) config_.log_tap->WriteLog(text, colour, kind);
}

void CUpgradeWorker::Log(std::string_view text, std::uint32_t colour) {
    WriteLog(text, colour, LOG_KIND_INFO);
}

void CUpgradeWorker::Logf(std::uint32_t colour, const char* format, ...) {
    char small[512];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0) {
        va_end(again);
        return;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        va_end(again);
        Log(std::string_view(small, static_cast<std::size_t>(n)), colour);
        return;
    }
    std::string text(static_cast<std::size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), format, again);
    va_end(again);
    text.pop_back();
    Log(text, colour);
}

void CUpgradeWorker::SetTimerLogged(int id, int ms) {
    Logf(colour::kTimer, "%s timer set\n", std::string(timer_name(id)).c_str());
    set_timer(static_cast<UINT>(id), ms);
}

void CUpgradeWorker::KillTimerLogged(int id) {
    Logf(colour::kTimer, "%s timer kill\n", std::string(timer_name(id)).c_str());
    kill_timer(static_cast<UINT>(id));
}

void CUpgradeWorker::notify(unsigned msg, std::uintptr_t w, std::intptr_t l) {
    post_dialog(msg, w, l);
}

std::intptr_t CUpgradeWorker::ask(unsigned msg, std::uintptr_t w, std::intptr_t l) {
    return send_dialog(msg, w, l);
}

void CUpgradeWorker::report_failure(int string_number) {
    post_dialog(WM_USER_BTN_CTRL, BTN_ENABLE, string_number);
}

void CUpgradeWorker::post_dialog(UINT msg, WPARAM w, LPARAM l) {
    platform::post_message(m_pDlg, msg, w, l);
}

LRESULT CUpgradeWorker::send_dialog(UINT msg, WPARAM w, LPARAM l) {
    return platform::send_message(m_pDlg, msg, w, l);
}

LRESULT CUpgradeWorker::handle_message(UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_USER_LOG_INFO:
        case WM_USER_LOG_TX:
        case WM_USER_LOG_RX: {
            const auto* text = reinterpret_cast<const std::string_view*>(w);
            const int kind = msg == WM_USER_LOG_TX   ? LOG_KIND_TX
                             : msg == WM_USER_LOG_RX ? LOG_KIND_RX
                                                     : LOG_KIND_INFO;
            AppendLogLine(*text, static_cast<std::uint32_t>(l), kind);
            return 1;
        }
        case WM_USER_LOG_QUEUED:
            if (config_.log_inbox)
                config_.log_inbox->take([this](const LogInbox::Line& line) {
                    AppendLogLine(line.text, line.colour, line.kind);
                });
            return 0;
        case WM_USER_LOG_CTRL:
            OnLogCtrl(static_cast<int>(l));
            return 0;
        case WM_USER_DEV_MODE:
            OnDevMode(static_cast<int>(l));
            return 0;
        case WM_USER_PORT_SETUP:
            OnPortSetup();
            return 0;
        case kPortSetupClosed:
            m_bPortSetupClosing = false;
            return 0;
        case WM_USER_START_UPGRADE:
            OnStartUpgrade(static_cast<int>(l));
            return 0;
        case WM_USER_DEVICE_CHECK:
            OnDeviceCheck();
            return 0;
        case WM_COMM_NOTIFY:
            OnCommNotify(static_cast<int>(w), l);
            return 0;
        case WM_TIMER:
            OnTimer(static_cast<int>(w));
            return 0;
        case WM_CLOSE:
            // A front end closes us during a run only when the user ends it (Exit, the window's
            // close box, Ctrl-C): the log, and its file, say so before the port goes, as the
            // modem-port path's cancelled calls do.
            if (RunActive())
                Log("upgrade interrupted: the user exited the program\n", colour::kRed);
            if (on_close_) on_close_();
            return 0;
        default:
            return 0;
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
        m_target.m_bPortSelected = 0;
    }
}

void CUpgradeWorker::request_upgrade(const UpgradeRequest& request) {
    m_package.m_file_path = request.package_path;
    if (request.dev_mode) OnDevMode(*request.dev_mode ? DEV_MODE_ON : DEV_MODE_OFF);
    if (!request.port.empty()) {
        m_target.m_strCurPort = request.port;
        m_target.m_nCurBaud = request.baud;
        m_target.m_bPortSelected = 1;
    }
    post(WM_USER_START_UPGRADE, 0, request.option_bits);
}

void CUpgradeWorker::OnPortSetup() {
    if (m_target.m_bPortSelected || m_bPortSetupClosing) return;
    m_target.m_bPortSelected = 1;
    // The last port in use is preselected, so confirming the same choice is one key.
    PortSetupRequest request{EnumerateSetupPorts(registry_or_empty(config_.registry)),
                             m_target.m_strCurPort, std::string()};
    std::optional<PortSetupAnswer> answer;
    if (config_.hooks.port_setup) answer = config_.hooks.port_setup(request);
    if (!answer) {
        m_target.m_bPortSelected = 0;
        m_bPortSetupClosing = post(kPortSetupClosed);
        return;
    }
    m_target.m_strCurPort = answer->port_text;
    m_target.m_nCurBaud = std::atoi(answer->baud_text.c_str());
    Logf(colour::kBlack, "[%s]port, [%d]baud rate selected\n", m_target.m_strCurPort.c_str(),
         m_target.m_nCurBaud);
    send_dialog(WM_USER_PORT_SELECTED, reinterpret_cast<WPARAM>(&m_target.m_strCurPort),
                reinterpret_cast<LPARAM>(&m_target.m_nCurBaud));
}

void CUpgradeWorker::OnStartUpgrade(int option_bits) {
    m_bUpgradeRequest = true;
    m_nForceBoot = (option_bits & START_FORCE_BOOT) ? 1 : 0;
    m_nForceStack = (option_bits & START_FORCE_STACK) ? 1 : 0;
    m_nDowngrade = (option_bits & START_DOWNGRADE) ? 1 : 0;
    post_dialog(WM_USER_BTN_CTRL, BTN_DISABLE, 0);

    Logf(colour::kBlack, "file path : %s\n", m_file_path.c_str());
    Logf(colour::kBlack, "file size : %llu byte\n",
         static_cast<unsigned long long>(m_package.m_send_size));

    m_com->ResetPort();
    m_com->SetOwner(hwnd());

    Log("WM_USER_STATIC_LOG_CTRL IDS_INIT_IN_PROGRESS occur\n");
    post_dialog(WM_USER_STATIC_LOG_CTRL, 0, IDS_INIT_IN_PROGRESS);

    const int comport_count = m_portSearch.SearchPorts();

    if (!LoadPackage()) {
        // The package load has told the dialog. Nothing of this run may steer a later device
        // check into the upgrade variant of the search.
        m_bUpgradeRequest = false;
        return;
    }

    if (m_target.m_bPortSelected) {
        Logf(colour::kBlack, "WM_USER_PROG_SETUP UPGRADE_PART occur[%d]\n",
             m_package.m_segment_count);
        post_dialog(WM_USER_PROG_SETUP, static_cast<WPARAM>(m_package.m_segment_count),
                    UPGRADE_PART);
        StartConnection(true).connect();
    } else {
        Logf(colour::kBlack, "WM_USER_PROG_SETUP CHECK_COM_PORT_PART occur[%d]\n", comport_count);
        post_dialog(WM_USER_PROG_SETUP, static_cast<WPARAM>(comport_count), CHECK_COM_PORT_PART);
        StartConnection(true).start();
    }
}

void CUpgradeWorker::OnDeviceCheck() {
    m_bDeviceCheck = true;
    // A device check is a search of its own, whatever an earlier check that ended without a
    // disconnect left behind: with the search-complete flag still set an answering port would be
    // connected to, and with the attempt count at its end nothing would be probed.
    m_bUpgradeRequest = false;
    m_connection.reset();
    Log("Start Device Check\n", colour::kRed);

    m_com->ResetPort();
    m_com->SetOwner(hwnd());

    post_dialog(WM_USER_STATIC_LOG_CTRL, 0, IDS_INIT_IN_PROGRESS);

    const int comport_count = m_portSearch.SearchPorts();
    Logf(colour::kBlack, "WM_USER_PROG_SETUP CHECK_COM_PORT_PART occur[%d]\n", comport_count);
    post_dialog(WM_USER_PROG_SETUP, static_cast<WPARAM>(comport_count), CHECK_COM_PORT_PART);
    StartConnection(false).start();
}

void CUpgradeWorker::OnCommNotify(int code, LPARAM value) {
    switch (code) {
        case WM_PORT_OPEN_CONTROL:
            if (value == 0)
                OnPortOpened();
            else
                OnPortOpenFailed(static_cast<int>(value));
            return;
        case WM_COMM_RXCHAR:
            OnReceiveData();
            return;
        case WM_COMM_DSR:
            // The handset drops off the bus on purpose while it restarts into its upgrader.
            if (value == 0 && !(m_restart && m_restart->awaiting_restart()) && RunActive())
                OnCableRemoved();
            return;
        case WM_COMM_ERROR: {
            if (value == kHangUpError && m_restart && m_restart->awaiting_restart() && RunActive())
                m_restart->on_hang_up();
            return;
        }
        default:
            return;
    }
}

void CUpgradeWorker::OnReceiveData() {
    if (!RunActive()) {
        // Nothing of a run that has ended is acted on, but the port learns that its
        // notification was taken.
        while ((m_com->GetRxMode() != 0 ? m_com->ReadFrame(m_rxItem.data())
                                        : m_com->ReadLine(m_rxItem.data())) > 0) {
        }
        return;
    }
    for (int i = 0; i < kMaxItemsPerNotification; ++i) {
        const bool frames = m_com->GetRxMode() != 0;
        const int n = frames ? m_com->ReadFrame(m_rxItem.data()) : m_com->ReadLine(m_rxItem.data());
        if (n <= 0) return;
        const std::size_t length = static_cast<std::size_t>(n);
        if (!frames) {
            OnAtLine(std::string_view(reinterpret_cast<const char*>(m_rxItem.data()), length));
        } else if (m_bDownloadMode && m_transfer) {
            m_transfer->on_frame(std::span<const std::uint8_t>(m_rxItem.data(), length));
        }
        // A handler may have ended the run (and closed the port) under us.
        if (!RunActive()) return;
    }
    // More may be waiting, and the port posts no new notification for bytes it already holds:
    // come back for them after whatever is queued now.
    post(WM_COMM_NOTIFY, WM_COMM_RXCHAR, 0);
}

void CUpgradeWorker::OnTimer(int id) {
    switch (id) {
        case IDT_WAIT_COM_RESTORE:
            if (m_connection && m_connection->search_complete() && m_restart &&
                m_restart->awaiting_restart()) {
                // The handset is still restarting into its upgrader: the reopen keeps the
                // upgrader's rate and counts against the restart's budget, not the connection's.
                KillTimerLogged(id);
                m_restart->reopen();
                return;
            }
            [[fallthrough]];
        case IDT_CONNECT_RESPONSE:
        case IDT_PORT_SEARCH:
            if (m_connection)
                m_connection->on_timer(id);
            else
                KillTimerLogged(id);
            return;
        case IDT_AT_RESPONSE:
            if (m_restart)
                m_restart->on_timer(id);
            else if (m_dialogue)
                m_dialogue->on_timer(id);
            else
                KillTimerLogged(id);
            return;
        case IDT_BOOT_LOADER_TIMER_TEMP:
        case IDT_UPGRADE_RETRY:
            if (m_restart)
                m_restart->on_timer(id);
            else if (id == IDT_BOOT_LOADER_TIMER_TEMP)
                KillTimerLogged(id);
            else
                kill_timer(static_cast<UINT>(id));
            return;
        case IDT_SETUP_RESPONSE:
        case IDT_WRITE_RESPONSE:
        case IDT_FINISH_RESPONSE:
            if (m_transfer)
                m_transfer->on_timer(id);
            else
                kill_timer(static_cast<UINT>(id));
            return;
        default:
            return;
    }
}

void CUpgradeWorker::ResetUpgradeState() {
    m_bUpgradeRequest = false;
    m_bDeviceCheck = false;
    // What a device check found is about the handset on the bench then, not the next one: a
    // handset on its modem port only must be able to take its image after one on the cable.
    m_bHandsetFound = false;
    m_bDownloadMode = false;
    m_bLogShown = 0;
    m_target.m_bPortSelected = 0;
    m_bDumpMode = 0;
    m_nSetupMode = 0;
    m_connection.reset();
    m_dialogue.reset();
    m_restart.reset();
    m_transfer.reset();
    ResetPackageState();
    m_bsp = {};
    m_sw = {};
    m_portSearch.m_portInfoList.clear();
    m_portSearch.FTDIPortPathInfo.clear();
    m_portSearch.m_FTDIPortList.clear();
}

}  // namespace tarvex
