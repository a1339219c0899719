#include "app/upgrade_proc.h"

#include "app/app_settings.h"
#include "serial/ccom.h"

namespace tarvex {

namespace {
class UpgradeWindow : public CUpgradeWorker {
  public:
    using CUpgradeWorker::CUpgradeWorker;

  protected:
    platform::LRESULT handle_message(platform::UINT msg, platform::WPARAM w,
                                     platform::LPARAM l) override {
        if (msg == WM_APP_CALL) {
            (*reinterpret_cast<const std::function<void(CUpgradeWorker&)>*>(w))(*this);
            return 1;
        }
        return CUpgradeWorker::handle_message(msg, w, l);
    }
};
}  // namespace

CUpgradeProc::CUpgradeProc(Options options) : options_(std::move(options)) {
    thread_ = std::thread([this] { run(); });
}

CUpgradeProc::~CUpgradeProc() {
    join();
}

void CUpgradeProc::join() {
    if (thread_.joinable()) thread_.join();
}

void CUpgradeProc::run() {
    platform::Clock& clock = options_.clock
                                 ? *options_.clock
                                 : static_cast<platform::Clock&>(platform::RealClock::instance());
    {
        platform::MessageLoop loop(clock);
        if (options_.hold_before_worker) options_.hold_before_worker->wait();
        WorkerConfig config = options_.worker;
        if (!config.make_com_port)
            config.make_com_port = [](platform::MessageLoop&, LogSink& log) {
                return std::make_unique<CCom>(log);
            };
        // The settings and the registry live as long as the worker, on this thread.
        platform::Settings settings(platform::Settings::default_path());
        if (!config.settings) config.settings = &settings;
        std::unique_ptr<Registry> registry;
        if (!config.registry) {
            std::string error;
            registry = open_configured_registry(options_.registry_file, *config.settings, &error);
            if (!registry && config.hooks.message_box) config.hooks.message_box(error);
            config.registry = registry.get();
        }
        auto worker = std::make_unique<UpgradeWindow>(loop, config);
        worker->set_close_handler([this, &loop] {
            // The window is going: the dialog can no longer reach it, and the loop ends.
            main_window_ = 0;
            loop.post_quit(0);
        });
        main_window_ = worker->hwnd();
        platform::post_message(options_.worker.dialog, WM_USER_WORKER_READY, 0, 0);
        loop.run();
        main_window_ = 0;
        // Worker destruction stops the port's threads before anything else of it goes.
        worker.reset();
    }
    platform::post_message(options_.worker.dialog, WM_USER_THREAD_END, 0, 0);
}

bool CUpgradeProc::call_on_worker(const std::function<void(CUpgradeWorker&)>& f) {
    const platform::HWND hwnd = main_window();
    if (!hwnd) return false;
    return platform::send_message(hwnd, WM_APP_CALL, reinterpret_cast<platform::WPARAM>(&f), 0) ==
           1;
}

bool CUpgradeProc::start_upgrade(const UpgradeRequest& request) {
    return call_on_worker([&request](CUpgradeWorker& worker) { worker.request_upgrade(request); });
}

bool request_worker_close(CUpgradeProc* proc) {
    if (!proc) return false;
    const platform::HWND hwnd = proc->main_window();
    if (!hwnd) return false;
    return platform::post_message(hwnd, WM_CLOSE, 0, 0);
}

}  // namespace tarvex
