#pragma once
// CUpgradeProc: the upgrade thread. It runs a message loop that hosts the worker window, reports
// WM_USER_WORKER_READY when the worker exists and WM_USER_THREAD_END when it is gone.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "app/front_end.h"
#include "app/run_recorder.h"
#include "engine/upgrade_worker.h"
#include "platform/message_loop.h"

namespace tarvex {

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
