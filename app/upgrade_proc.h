#pragma once
// CUpgradeProc: the upgrade thread. It runs a message loop that hosts the worker window, reports
// WM_USER_WORKER_READY when the worker exists and WM_USER_THREAD_END when it is gone.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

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
    // there is no worker.
    bool start_upgrade(const UpgradeRequest& request);

    // Waits for the thread to end.
    void join();

  private:
    void run();

    Options options_;
    std::atomic<platform::HWND> main_window_{0};
    std::thread thread_;
};

// The dialog side of closing: posts WM_CLOSE to the worker only when the thread object and its
// worker window both exist. Returns whether it posted.
bool request_worker_close(CUpgradeProc* proc);

}  // namespace tarvex
