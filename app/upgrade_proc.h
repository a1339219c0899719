#pragma once
// CUpgradeProc: the upgrade thread. It runs a message loop that hosts the worker window, reports
// WM_USER_WORKER_READY when the worker exists and WM_USER_THREAD_END when it is gone.
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "app/front_end.h"
#include "app/run_recorder.h"
#include "engine/upgrade_worker.h"
#include "platform/message_loop.h"

namespace tarvex {

// What the worker's check found in a package the front end opened.
struct PackageOpened {
    bool usable = false;       // ready for a run; else refused, its box on the way
    bool modem_image = false;  // it carries an image for the handset's modem port
    std::string modem_image_path;
};

class CUpgradeProc {
  public:
    struct Options {
        WorkerConfig worker;
        platform::Clock* clock = nullptr;  // the real clock when null
        std::string registry_file;         // --registry FILE; else $TARVEX_REGISTRY, else sysfs
        // Tests: the thread waits on this before it creates the worker.
        platform::Event* hold_before_worker = nullptr;
        // The SHA-256 the package file must have (64 lower-case hex digits); empty: any. A
        // package that differs is refused at Open and at every start, before a port is opened.
        std::string expect_sha256;
        // --record FILE: a record line for each run started through start_upgrade, written by a
        // RunRecorder that the dialog hands every notification (observer()). Empty: none.
        std::string record_file;
        std::string program = "tarvex_upgrader";  // the record's program name
        // Run on the upgrade thread once the worker exists, with its log: a log window takes the
        // lines logged so far and every later one.
        std::function<void(LogModel&)> attach_log;
        // The windows the worker asks for (the log window, Port Setup, the version box, the
        // cable-lost warning, the plain boxes) and the versions read reach the front end's window
        // as messages, decoded into FrontEnd calls, unless a hook of worker.hooks was set for one.
        bool windows_on_front_end = false;
    };

    // Starts the thread. The dialog (worker.dialog) receives WM_USER_WORKER_READY once the worker
    // window exists, and WM_USER_THREAD_END when the thread has finished with it.
    explicit CUpgradeProc(Options options);
    // Waits for the thread (the dialog does this on WM_USER_THREAD_END).
    ~CUpgradeProc();
    CUpgradeProc(const CUpgradeProc&) = delete;
    CUpgradeProc& operator=(const CUpgradeProc&) = delete;

    // The worker window, or 0 before it exists and after it is gone.
    platform::HWND main_window() const { return main_window_.load(); }

    // Runs f on the upgrade thread with the worker and waits for it. The dialog's two direct
    // reaches into the worker (the package path, the package check) go through here, so they
    // never overlap worker processing; it works while the worker waits in a send to the dialog.
    // Returns false when there is no worker.
    bool call_on_worker(const std::function<void(CUpgradeWorker&)>& f);

    // Hands the request to the worker on its thread, which starts the run. Returns false when
    // there is no worker. The package's digest is logged first; a package whose digest is not
    // the expected one is refused instead (a message box naming both digests, and
    // WM_USER_BTN_CTRL with no string, so the dialog has its controls back).
    // `started` (when given) learns what became of the request: the package's digest, computed
    // here once for the start (empty when the file could not be read), and whether the run began
    // (false: refused by its digest, and told), so a front end hashes the file no second time.
    struct StartResult {
        bool started = false;
        std::string digest;
    };
    bool start_upgrade(const UpgradeRequest& request, StartResult* started = nullptr);

    // The dialog's Open: the digest of the worker's package path logged (and checked as at a
    // start), then the worker's own package check. True when the package is ready.
    bool open_package();
    // The same for the package at `path`, which becomes the worker's; nothing when there is no
    // worker.
    std::optional<PackageOpened> open_package(const std::string& path);
    // What a front end may read of the worker's package (its path, the image's texts, the
    // modem-port image), copied on the upgrade thread; nothing when there is no worker.
    std::optional<PackageView> package_view();

    // The front end's requests, each posted to the worker in the system's own message, so that it
    // comes after everything asked before; false when there is no worker.
    // WM_USER_DEVICE_CHECK: count the handsets (the answer is the sent WM_USER_DEVICE_COUNT).
    bool check_handsets();
    // WM_USER_DEV_MODE: development mode on or off (off forgets Port Setup's port).
    bool set_dev_mode(bool on);
    // WM_USER_LOG_CTRL: show or hide the log window (development mode), or the segment dumps.
    bool toggle_log_window();
    bool toggle_dump_mode();
    // WM_USER_PORT_SETUP: Port Setup (development mode); the worker asks through the front end.
    bool port_setup();
    // The log's lines let go (the log window's Clean); waits for the upgrade thread.
    bool clean_log();

    // Waits for the thread to end.
    void join();

    // With record_file: the recorder, which the dialog gives every worker notification after
    // handling it itself (decode_notification); null without.
    FrontEnd* observer() { return recorder_.get(); }

  private:
    void run();
    // On the upgrade thread: logs the package's digest; false (told to the user) when it is not
    // the expected one.
    bool package_expected(CUpgradeWorker& worker, const std::string& path,
                          std::string* digest = nullptr);

    Options options_;
    std::unique_ptr<RunRecorder> recorder_;  // made before the thread starts
    std::atomic<platform::HWND> main_window_{0};
    std::thread thread_;
};

// The dialog side of closing: posts WM_CLOSE to the worker only when the thread object and its
// worker window both exist. Returns whether it posted.
bool request_worker_close(CUpgradeProc* proc);

}  // namespace tarvex
