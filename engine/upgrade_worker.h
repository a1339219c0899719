#pragma once
// CUpgradeWorker: the hidden worker window on the upgrade thread. It owns the serial port, the log,
// the candidate ports, the package state and the upgrade state machine; every activity is the
// handling of one message (a dialog request, a serial notification or a timer).
//
// The phases of one upgrade, each an object of its own that the worker makes, routes the port's
// events and its timers to, and drops: the port search and the connection to the one handset
// found (PortConnection), the AT dialogue on each opening of the port (AtDialogue), the
// compatibility decision (the worker's own step), the download command and the handset's restart
// into its upgrader (UpgraderRestart), the segment transfer (SegmentTransfer). Disconnect, which
// every ending goes through, drops them all.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/log_sink.h"
#include "core/messages.h"
#include "engine/at_dialogue.h"
#include "engine/at_states.h"
#include "engine/log_inbox.h"
#include "engine/log_model.h"
#include "engine/phase_links.h"
#include "engine/port_connection.h"
#include "engine/segment_transfer.h"
#include "engine/timer_ids.h"
#include "engine/upgrade_request.h"
#include "engine/upgrader_restart.h"
#include "package/firmware_package.h"
#include "package/version_parse.h"
#include "platform/message_loop.h"
#include "platform/registry.h"
#include "platform/settings.h"
#include "serial/com_port.h"
#include "serial/port_search.h"

namespace tarvex {

// Port Setup: the ports to offer (SERIALCOMM, ordered by the number that ends each name) and the
// texts to preselect; the answer is what the two lists held when the user chose OK.
struct PortSetupRequest {
    std::vector<std::string> ports;
    std::string port_text;
    std::string baud_text;
};
struct PortSetupAnswer {
    std::string port_text;
    std::string baud_text;
};

// The versions a run has read from the handset, with the package's, as the compatibility
// decision is about to weigh them.
struct VersionsRead {
    std::string port;
    bsp_version_s handset_bsp;
    sw_version_s handset_software;  // the "at+ggmr" reply
    sw_version_s handset_system;    // the "AT+SYSVer" reply
    sw_version_s package_mmi;
};

// What the worker asks of the front end. Each hook is called on the upgrade thread and must
// return at once: the worker never waits for a box it shows.
struct FrontEndHooks {
    // "Cable connection lost!" warning; several may be open at once.
    std::function<void()> cable_lost_warning;
    // A plain message box with one OK button ("SendMessage fail").
    std::function<void(const std::string&)> message_box;
    // Show or hide the log window.
    std::function<void(bool)> show_log;
    // Development mode: the image's version box after a load. Shown by the front end, which may
    // wait for its OK (a send to the dialog's thread).
    std::function<void(const std::string&)> version_box;
    // Port Setup: the front end shows its dialog (without modality: the main window stays usable)
    // and returns the choice, or nothing for Cancel. The worker waits for the answer (a send to the
    // dialog's thread) and handles only what is sent to it meanwhile; without this hook every
    // request ends as a Cancel.
    std::function<std::optional<PortSetupAnswer>(const PortSetupRequest&)> port_setup;
    // The handset's versions, once read (a bench front end's summary line).
    std::function<void(const VersionsRead&)> versions_read;
};

struct WorkerConfig {
    platform::HWND dialog = 0;               // receives every notification
    platform::Settings* settings = nullptr;  // the "COMPORT" profile; not written when null
    FrontEndHooks hooks;
    std::string log_file;  // headless runs: the log also goes here
    // Makes the serial port the worker owns (CCom in the programs, a double in tests), handed the
    // worker as the port's log. Called once on the upgrade thread by the constructor. Without it
    // the worker has a port that never opens.
    std::function<std::unique_ptr<ComPort>(platform::MessageLoop&, LogSink&)> make_com_port;
    // Where the candidate ports are looked up. Not owned; must outlive the worker. Without it
    // there are no candidates.
    const Registry* registry = nullptr;
    // Gets every log line as written (text, colour, kind), besides the log window: tests and
    // front ends that keep their own copy. Called on the upgrade thread.
    LogSink* log_tap = nullptr;
    // Lines of a thread that posts them instead of waiting (WM_USER_LOG_QUEUED).
    std::shared_ptr<LogInbox> log_inbox;
};

class CUpgradeWorker : public platform::Window,
                       public LogSink,
                       private PhaseTimers,
                       private DialogLink,
                       private AtDialogueLink,
                       private PackageReport {
  public:
    static constexpr int kMaxItemsPerNotification = 20;

    CUpgradeWorker(platform::MessageLoop& loop, WorkerConfig config);
    ~CUpgradeWorker() override;

    // Sends the log message of the kind to this window and waits for it: from the upgrade thread a
    // direct call, from another thread it blocks until the upgrade thread appended the line. Once
    // the worker is being destroyed a line from the upgrade thread (the port closing) is still
    // appended, and one from another thread, which nothing can take any more, is dropped.
    void WriteLog(std::string_view text, std::uint32_t colour, int kind) override;

    // "Cable connection lost!" box, shown by the front end without the worker waiting for it.
    void ShowCableLostWarning();

    // Runs when WM_CLOSE arrives: the owner (the upgrade thread) ends its loop and deletes us.
    void set_close_handler(std::function<void()> on_close) { on_close_ = std::move(on_close); }

    const LogModel& log() const { return m_wndLog; }
    LogModel& log() { return m_wndLog; }

    // Sets up a run from the request and starts it (WM_USER_START_UPGRADE is posted to this
    // window with the request's option bits). Upgrade thread only.
    void request_upgrade(const UpgradeRequest& request);

    // The package check after the user opened a package. The dialog calls it through the worker's
    // thread (CUpgradeProc::call_on_worker), never beside worker processing.
    [[nodiscard]] bool open_package();

    // The package state: the image, its texts and the version records of both sides. Only the
    // worker changes it; a front end reads a copy (FirmwarePackage::view) through CUpgradeProc.
    const FirmwarePackage& package() const { return m_package; }

    // The package the next open_package() or run loads (the dialog's choice in Open).
    void set_package_path(std::string path) { m_file_path = std::move(path); }
    const std::string& package_path() const { return m_file_path; }
    // Development mode (WM_USER_DEV_MODE, or UpgradeRequest::dev_mode), and the log window's two
    // switches as WM_USER_LOG_CTRL left them.
    bool dev_mode() const { return m_nDevMode != 0; }
    bool log_shown() const { return m_bLogShown != 0; }
    bool dump_mode() const { return m_bDumpMode != 0; }

    // --- state of the run, readable by tests -------------------------------------------------
    AtState at_state() const {
        return m_restart ? m_restart->state() : m_dialogue ? m_dialogue->state() : m_nAtState;
    }
    bool download_mode() const { return m_restart ? m_restart->download_mode() : m_bDownloadMode; }
    bool search_complete() const { return m_connection && m_connection->search_complete(); }
    bool handset_found() const { return m_bHandsetFound; }
    int reconnect_count() const { return m_connection ? m_connection->reconnect_count() : 0; }
    int reset_retry_count() const { return m_restart ? m_restart->reset_retry_count() : 0; }
    int upapp_resend_count() const { return m_restart ? m_restart->upapp_resend_count() : 0; }
    const ComPort& com() const { return *m_com; }
    // The port and rate the run talks to, and whether the user chose the port.
    const LinkTarget& link_target() const { return m_target; }
    // Tests only: the port in use before a run, as a previous run left it.
    LinkTarget& link_target() { return m_target; }
    const std::vector<port_info_s>& port_list() const { return m_portSearch.m_portInfoList; }

  protected:
    platform::LRESULT handle_message(platform::UINT msg, platform::WPARAM w,
                                     platform::LPARAM l) override;

  private:
    WorkerConfig config_;
    LogModel m_wndLog;
    FirmwarePackage m_package;

    // The dialog's window, which every notification goes to (WorkerConfig::dialog).
    platform::HWND m_pDlg = 0;
    std::string& m_file_path = m_package.m_file_path;
    int m_nDevMode = 0;
    std::uint8_t m_bLogShown = 0;
    std::uint8_t m_bDumpMode = 0;
    int m_nForceBoot = 0;
    int m_nForceStack = 0;
    int m_nDowngrade = 0;
    // Version records: [0] image, [1] handset, [2] archive-entry check; m_sw as version_parse.h.
    std::array<bsp_version_s, 3>& m_bsp = m_package.m_bsp;
    std::array<sw_version_s, 4>& m_sw = m_package.m_sw;
    std::array<char, 5>& m_bin_nv = m_package.m_bin_nv;        // the package's NV version
    std::array<char, 5>& m_target_nv = m_package.m_target_nv;  // the handset's "NV_VER" reply

    // Posted to ourselves when Port Setup closes with Cancel: it comes after every request the
    // user made while the dialog was open, and those are ignored as if the dialog still were.
    static constexpr platform::UINT kPortSetupClosed = WM_WORKER_PORT_SETUP_CLOSED;

    // --- requests (upgrade_worker.cpp) --------------------------------------------------------
    void post_dialog(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
    platform::LRESULT send_dialog(platform::UINT msg, platform::WPARAM w, platform::LPARAM l);
    void OnLogCtrl(int code);
    void OnDevMode(int code);
    void OnPortSetup();
    void OnStartUpgrade(int option_bits);
    void OnDeviceCheck();
    void OnCommNotify(int code, platform::LPARAM value);
    void OnReceiveData();
    void OnTimer(int id);
    // Returns the per-run state to its initial values (start-up and every disconnection).
    void ResetUpgradeState();

    // --- port search, connection, disconnection (worker_connect.cpp) ------------------------
    // Makes the search and connection phase of this run (upgrade: the upgrade's search).
    PortConnection& StartConnection(bool upgrade);
    void OnConnectionEnded(ConnectionEnd end);
    void OnPortOpened();
    void OnPortOpenFailed(int error);
    void OnCableRemoved();
    void Disconnect(RunEnding ending);
    // Closes the port with its log line ("COM5 Port Closed\n", or "PORT close fail\n").
    void ClosePortLogged();
    bool RunActive() const { return m_bUpgradeRequest || m_bDeviceCheck; }

    // --- AT dialogue and the phases after it (worker_at.cpp) ---------------------------------
    void OnAtLine(std::string_view line);
    // Greets the handset on a port just opened: a new AT dialogue.
    void StartDialogue();
    void OnDialogueEnded(DialogueEnd end);
    // AtDialogueLink: the search's side of a probe, and the COMPORT profile.
    bool probing() const override;
    void handset_answered() override;
    void probe_answered() override;
    void port_answered() override;
    // ConnectionWindow: the AT phases close the connection's window through its owner.
    void close_connection_window() override;
    void RunCompatibilityStep();
    void OnRestartEnded(RestartEnd end);
    void StartTransfer();
    // PhaseTimers: the phases arm and kill the worker's window timers.
    void SetTimer(int id, int period_ms) override;
    void KillTimer(int id) override;
    // DialogLink: the phases' notifications and questions go to the dialog.
    void notify(unsigned msg, std::uintptr_t w, std::intptr_t l) override;
    std::intptr_t ask(unsigned msg, std::uintptr_t w, std::intptr_t l) override;
    // PackageReport: the package's failures go to the dialog, which gives the controls back.
    void report_failure(int string_number) override;
    void SaveComPortProfile();

    // --- package and compatibility (worker_package.cpp) ---------------------------------------
    [[nodiscard]] bool LoadPackage();
    void ReleasePackage();
    void ResetPackageState();
    PackageHooks MakePackageHooks();
    [[nodiscard]] bool CompatibilityAllows();

    // --- timers and log lines -----------------------------------------------------------------
    void SetTimerLogged(int id, int ms);
    void KillTimerLogged(int id);
    void Log(std::string_view text, std::uint32_t colour = colour::kBlack);
    [[gnu::format(printf, 3, 4)]] void Logf(std::uint32_t colour, const char* format, ...);

    // Appends a log line to the model and the tap (upgrade thread).
    void AppendLogLine(std::string_view text, std::uint32_t colour, int kind);

    std::function<void()> on_close_;
    std::unique_ptr<ComPort> m_com;
    LinkTarget m_target;
    PortSearch m_portSearch;
    // The run's phase objects; each exists only while its phase runs. The search and connection
    // lasts the whole run (its timers reopen the port while the handset restarts); the AT
    // dialogue is made anew on each greeting; the restart and the transfer follow it.
    std::unique_ptr<PortConnection> m_connection;
    std::unique_ptr<AtDialogue> m_dialogue;
    std::unique_ptr<UpgraderRestart> m_restart;
    std::unique_ptr<SegmentTransfer> m_transfer;
    std::vector<std::uint8_t> m_rxItem;  // one line or frame as ReadLine / ReadFrame hand it out
    // The NEW_NVM_VERSION command while the port writes it, which may outlast its dialogue.
    AtDialogue::CommandBuffer m_nvmCommand{};

    // The AT state while no dialogue or restart runs: 0 between runs, 13 once the transfer has
    // the port.
    AtState m_nAtState = AT_WAIT_OK;
    bool m_bDownloadMode = false;
    bool m_bUpgradeRequest = false;
    bool m_bDeviceCheck = false;
    bool m_bHandsetFound = false;
    int m_nSetupMode = 0;
    bool m_bPortSetupClosing = false;
    // Set as the destructor begins: the window is going, and a log line can no longer be sent.
    std::atomic<bool> m_bWindowGone{false};
};

}  // namespace tarvex
