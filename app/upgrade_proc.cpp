/*
 * Runs the upgrade worker on a thread of its own and gives other threads their ways in to it.
 * Construction fills the hooks, makes the recorder when a record file is named and starts the
 * thread; run() then builds the worker, publishes its window in main_window_ and pumps messages
 * until the loop is told to quit. Callers reach the worker either by a sent WM_APP_CALL, which
 * runs a function on the upgrade thread while they wait, or by a posted message that returns at
 * once. Both ways read main_window_ first and do nothing while it is 0.
 */
#include "app/upgrade_proc.h"

#include <memory>
#include <string>

#include "app/app_settings.h"
#include "app/package_digest.h"
#include "app/wire_tally.h"
#include "serial/ccom.h"

namespace tarvex {

namespace {
// Adds one message to the worker's own: WM_APP_CALL carries the address of a function in its
// WPARAM, and the handler runs it with the worker as argument.
class UpgradeWindow : public CUpgradeWorker {
  public:
    using CUpgradeWorker::CUpgradeWorker;

  protected:
    platform::LRESULT handle_message(platform::UINT msg, platform::WPARAM w,
                                     platform::LPARAM l) override {
        // The address is that of the sender's own object, so WM_APP_CALL has to be sent and not
        // posted: call_on_worker stays blocked until this returns, which keeps the function and
        // what it captured alive.
        if (msg == WM_APP_CALL) {
            (*reinterpret_cast<const std::function<void(CUpgradeWorker&)>*>(w))(*this);
            // call_on_worker takes 1 as the sign that the function ran, and any other result as no
            // worker.
            return 1;
        }
        return CUpgradeWorker::handle_message(msg, w, l);
    }
};
}  // namespace

namespace {
// The windows the worker asks for go to the front end's window like its notifications, and are
// decoded there (decode_notification): posted when the worker goes on, sent when it waits.
void put_windows_on_front_end(FrontEndHooks& hooks, platform::HWND front_end) {
    if (!hooks.show_log)
        hooks.show_log = [front_end](bool show) {
            platform::post_message(front_end, WM_GUI_SHOW_LOG, show ? 1 : 0, 0);
        };
    if (!hooks.cable_lost_warning)
        hooks.cable_lost_warning = [front_end] {
            platform::post_message(front_end, WM_GUI_CABLE_LOST, 0, 0);
        };
    if (!hooks.message_box)
        hooks.message_box = [front_end](const std::string& text) {
            // A posted message outlives this call, so the text is copied to the heap and its
            // address travels in WPARAM. The copy is released only after the post succeeded; when
            // the post fails, the unique_ptr still frees it.
            auto copy = std::make_unique<std::string>(text);
            if (platform::post_message(front_end, WM_GUI_MESSAGE_BOX,
                                       reinterpret_cast<platform::WPARAM>(copy.get()), 0))
                (void)copy.release();  // the front end's now
        };
    if (!hooks.versions_read)
        hooks.versions_read = [front_end](const VersionsRead& versions) {
            auto copy = std::make_unique<VersionsRead>(versions);
            if (platform::post_message(front_end, WM_GUI_VERSIONS_READ,
                                       reinterpret_cast<platform::WPARAM>(copy.get()), 0))
                (void)copy.release();  // the front end's now
        };
    if (!hooks.port_setup)
        hooks.port_setup =
            [front_end](const PortSetupRequest& request) -> std::optional<PortSetupAnswer> {
            PortSetupAnswer answer;
            // Sent, since request and answer are reached by address and the front end fills the
            // answer before the send returns. A result other than 1 means that there is no answer,
            // and the local struct is dropped.
            if (platform::send_message(front_end, WM_GUI_PORT_SETUP,
                                       reinterpret_cast<platform::WPARAM>(&request),
                                       reinterpret_cast<platform::LPARAM>(&answer)) != 1)
                return std::nullopt;
            return answer;
        };
    if (!hooks.version_box)
        hooks.version_box = [front_end](const std::string& text) {
            // The send waits, so the text goes by address without a copy.
            platform::send_message(front_end, WM_GUI_VERSION_BOX,
                                   reinterpret_cast<platform::WPARAM>(&text), 0);
        };
}
}  // namespace

// The order counts: the hooks are filled first because the recorder's failed hook is copied from
// message_box, and the recorder is made before the thread because run() reads recorder_ without a
// lock.
CUpgradeProc::CUpgradeProc(Options options) : options_(std::move(options)) {
    if (options_.windows_on_front_end)
        put_windows_on_front_end(options_.worker.hooks, options_.worker.dialog);
    if (!options_.record_file.empty()) {
        RunRecorder::Hooks hooks;
        // Goes through call_on_worker, so the record's package texts stay as they are when there
        // is no worker window.
        hooks.package_texts = [this](RunRecord& r) {
            if (const std::optional<PackageView> p = package_view()) take_package_texts(r, *p);
        };
        hooks.failed = options_.worker.hooks.message_box;
        std::string vendor;
        if (options_.worker.settings) vendor = vendor_address(*options_.worker.settings);
        recorder_ = std::make_unique<RunRecorder>(options_.record_file, options_.program, vendor,
                                                  std::move(hooks));
    }
    thread_ = std::thread([this] { run(); });
}

// The thread uses this object's members until run() returns, so it is joined before they are
// destroyed. Nothing here asks the worker to close; that has to be done before, for example with
// request_worker_close, or the join goes on waiting.
CUpgradeProc::~CUpgradeProc() {
    join();
}

void CUpgradeProc::join() {
    // After a first join the thread is no longer joinable, so the destructor's call does nothing
    // when the dialog has joined already.
    if (thread_.joinable()) thread_.join();
}

// The inner block closes before the last post, so the worker, the registry, the settings and the
// loop are all destroyed by the time WM_USER_THREAD_END goes out.
void CUpgradeProc::run() {
    platform::Clock& clock = options_.clock
                                 ? *options_.clock
                                 : static_cast<platform::Clock&>(platform::RealClock::instance());
    {
        platform::MessageLoop loop(clock);
        if (options_.hold_before_worker) options_.hold_before_worker->wait();
        // A copy, so that the defaults and wrappers added below leave the hooks in options_ as
        // they were; package_expected still uses those.
        WorkerConfig config = options_.worker;
        if (!config.make_com_port)
            config.make_com_port = [](platform::MessageLoop&, LogSink& log) {
                return std::make_unique<CCom>(log);
            };
        if (recorder_) {
            // The record counts the bytes on the wire and keeps the versions read.
            RunRecorder* r = recorder_.get();
            auto make = config.make_com_port;
            // Calls the factory chosen so far, the caller's or the default one, and puts a
            // counting port around what it made. The old factory is captured by value, since the
            // member that held it is being replaced.
            config.make_com_port = [make, r](platform::MessageLoop& l,
                                             LogSink& log) -> std::unique_ptr<ComPort> {
                return std::make_unique<WireTallyPort>(make(l, log), r->tally());
            };
            auto lost = config.hooks.cable_lost_warning;
            // The recorder is told first, then the hook that was there before, which may be empty.
            // The versions hook below is chained the same way.
            config.hooks.cable_lost_warning = [lost, r] {
                r->cable_lost();
                if (lost) lost();
            };
            auto read = config.hooks.versions_read;
            config.hooks.versions_read = [read, r](const VersionsRead& v) {
                r->versions_read(v);
                if (read) read(v);
            };
        }
        // The settings and the registry live as long as the worker, on this thread.
        platform::Settings settings(platform::Settings::default_path());
        if (!config.settings) config.settings = &settings;
        std::unique_ptr<Registry> registry;
        if (!config.registry) {
            std::string error;
            registry = open_configured_registry(options_.registry_file, *config.settings, &error);
            // A registry that cannot be opened does not end the thread: the error is shown and the
            // worker is made with a null registry.
            if (!registry && config.hooks.message_box) config.hooks.message_box(error);
            config.registry = registry.get();
        }
        auto worker = std::make_unique<UpgradeWindow>(loop, config);
        // The window is cleared before the quit is posted, so a call that reads main_window_ from
        // then on reports no worker.
        worker->set_close_handler([this, &loop] {
            // The window is going: the dialog can no longer reach it, and the loop ends.
            main_window_ = 0;
            loop.post_quit(0);
        });
        if (options_.attach_log) options_.attach_log(worker->log());
        // Set before WM_USER_WORKER_READY is posted, so a dialog that answers that message with a
        // call finds the window there.
        main_window_ = worker->hwnd();
        platform::post_message(options_.worker.dialog, WM_USER_WORKER_READY, 0, 0);
        loop.run();
        // Covers a loop that ended without the close handler having run.
        main_window_ = 0;
        // Worker destruction stops the port's threads before anything else of it goes.
        worker.reset();
    }
    platform::post_message(options_.worker.dialog, WM_USER_THREAD_END, 0, 0);
}

// The window is read once into a local, so the test and the send use the same value even if the
// upgrade thread clears main_window_ in between. Because the send waits, f may capture the
// caller's locals by reference.
bool CUpgradeProc::call_on_worker(const std::function<void(CUpgradeWorker&)>& f) {
    const platform::HWND hwnd = main_window();
    if (!hwnd) return false;
    return platform::send_message(hwnd, WM_APP_CALL, reinterpret_cast<platform::WPARAM>(&f), 0) ==
           1;
}

// With no expected digest each package passes, an unreadable one included; with one set, just an
// equal digest passes. The comparison is of text, so the case of the hex digits counts.
bool CUpgradeProc::package_expected(CUpgradeWorker& worker, const std::string& path,
                                    std::string* digest) {
    const PackageDigest d = digest_package(path);
    std::string text;
    if (!d.digest) {
        // Unchecked, it is the worker's to report in the system's own words; a package that was
        // to be checked is never let through unchecked.
        if (options_.expect_sha256.empty()) return true;
        text = digest_unread_text(path, d.error);
    } else {
        // Handed out before the comparison, so the caller learns the digest of a refused package
        // too.
        if (digest) *digest = *d.digest;
        worker.WriteLog(digest_log_line(path, *d.digest), colour::kBlack, LOG_KIND_INFO);
        if (options_.expect_sha256.empty() || *d.digest == options_.expect_sha256) return true;
        text = digest_mismatch_text(path, *d.digest, options_.expect_sha256);
    }
    worker.WriteLog(text + "\n", colour::kRed, LOG_KIND_INFO);
    if (options_.worker.hooks.message_box) options_.worker.hooks.message_box(text);
    return false;
}

// The return value and started answer different questions. A package with the wrong digest gives
// true, with started->started false and the digest filled in; no worker gives false and an empty
// digest.
bool CUpgradeProc::start_upgrade(const UpgradeRequest& request, StartResult* started) {
    std::string digest;
    bool accepted = false;
    const bool reached = call_on_worker([&](CUpgradeWorker& worker) {
        if (!package_expected(worker, request.package_path, &digest)) {
            platform::post_message(options_.worker.dialog, WM_USER_BTN_CTRL, BTN_ENABLE, 0);
            return;
        }
        // Before the request: the run's first notification may follow it at once.
        if (recorder_) recorder_->run_started(request, digest);
        worker.request_upgrade(request);
        accepted = true;
    });
    if (started) *started = {accepted, digest};
    return reached;
}

// False means either that the package was refused or that no worker was reached; the overload with
// a path tells the two apart.
bool CUpgradeProc::open_package() {
    bool usable = false;
    call_on_worker([this, &usable](CUpgradeWorker& worker) {
        if (!package_expected(worker, worker.package().m_file_path)) return;
        usable = worker.open_package();
    });
    return usable;
}

std::optional<PackageOpened> CUpgradeProc::open_package(const std::string& path) {
    std::optional<PackageOpened> out;
    call_on_worker([this, &path, &out](CUpgradeWorker& worker) {
        worker.set_package_path(path);
        // Made before the digest check, so a refused package comes back with usable false, and
        // nullopt is left to mean no worker. The path set above stays the worker's even after a
        // refusal.
        out.emplace();
        if (!package_expected(worker, path)) return;
        out->usable = worker.open_package();
        const PackageView p = worker.package().view();
        out->modem_image = out->usable && p.modem_image_ready;
        if (out->modem_image) out->modem_image_path = p.modem_image_path;
    });
    return out;
}

std::optional<PackageView> CUpgradeProc::package_view() {
    std::optional<PackageView> out;
    call_on_worker([&out](CUpgradeWorker& worker) { out = worker.package().view(); });
    return out;
}

namespace {
// Does not wait: true says that the message was posted, not that the worker has acted on it.
bool post_to(const CUpgradeProc& proc, platform::UINT msg, platform::LPARAM l = 0) {
    const platform::HWND worker = proc.main_window();
    return worker != 0 && platform::post_message(worker, msg, 0, l);
}
}  // namespace

bool CUpgradeProc::check_handsets() {
    return post_to(*this, WM_USER_DEVICE_CHECK);
}

bool CUpgradeProc::set_dev_mode(bool on) {
    return post_to(*this, WM_USER_DEV_MODE, on ? DEV_MODE_ON : DEV_MODE_OFF);
}

bool CUpgradeProc::toggle_log_window() {
    return post_to(*this, WM_USER_LOG_CTRL, LOG_WND_TOGGLE);
}

bool CUpgradeProc::toggle_dump_mode() {
    return post_to(*this, WM_USER_LOG_CTRL, DUMP_TOGGLE);
}

bool CUpgradeProc::port_setup() {
    return post_to(*this, WM_USER_PORT_SETUP);
}

bool CUpgradeProc::clean_log() {
    return call_on_worker([](CUpgradeWorker& w) { w.log().clean(); });
}

// True means just that the close was asked for; the end itself is announced later by
// WM_USER_THREAD_END.
bool request_worker_close(CUpgradeProc* proc) {
    if (!proc) return false;
    const platform::HWND hwnd = proc->main_window();
    if (!hwnd) return false;
    return platform::post_message(hwnd, WM_CLOSE, 0, 0);
}

}  // namespace tarvex
