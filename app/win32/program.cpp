// The flow first: its box answers (IDOK, ...) are constants that windows.h would make macros of.
#include "app/window_flow.h"
// The rest after it.
#include <cstdio>
#include <utility>

#include "app/app_settings.h"
#include "app/win32/program.h"
#include "platform/clock.h"
#include "platform/file_open.h"
#include "platform/win32_text.h"
#include "serial/ccom.h"

namespace tarvex::win32 {

namespace {

// The window is up: the flow's battery warning.
constexpr UINT WM_APP_SHOWN = WM_APP + 2;
// The log model has queued lines for the log window.
constexpr UINT WM_APP_LOG_LINES = WM_APP + 4;

}  // namespace

DesktopProgram::DesktopProgram(HINSTANCE instance, DesktopOptions options)
    : instance_(instance),
      options_(std::move(options)),
      loop_(platform::RealClock::instance()),
      settings_(platform::Settings::default_path()),
      window_(instance) {}

DesktopProgram::~DesktopProgram() {
    {
        std::lock_guard lock(log_queue_->mutex);
        log_queue_->window = nullptr;
    }
    flow_.reset();
}

bool DesktopProgram::start(int show_command, std::wstring* error) {
    using platform::win32::widen;
    std::string why;
    WindowFlow::Options o;
    o.package = options_.package;
    std::string registry_file = options_.registry;
    if (options_.demo) {
        demo_ = std::make_unique<InProcessDemo>();
        if (!demo_->start(InProcessDemo::kDefaultSize, &why)) {
            *error = L"the demonstration did not start: " + widen(why);
            return false;
        }
        o.package = platform::utf8_of(demo_->package());
        registry_file = platform::utf8_of(demo_->registry());
        o.worker.log_file = platform::utf8_of(demo_->log());
        o.worker.make_com_port = [demo = demo_.get()](platform::MessageLoop&, LogSink& log) {
            return std::make_unique<CCom>(log, demo->devices());
        };
    }
    // Read once, before anything is shown: a registry file that cannot be read is a wrong start.
    registry_ = open_configured_registry(registry_file, settings_, &why);
    if (!registry_) {
        *error = widen(why);
        return false;
    }
    if (!options_.log.empty()) {
        // Checked before anything is shown: a log that cannot be written is a wrong start.
        std::FILE* f = platform::open_for_append(options_.log, &why);
        if (!f) {
            *error = L"cannot open the log file " + widen(options_.log) + L": " + widen(why);
            return false;
        }
        std::fclose(f);
        o.worker.log_file = options_.log;
    }
    o.registry = registry_.get();
    o.settings = &settings_;
    o.expect_sha256 = options_.expect_sha256;
    o.record_file = options_.record.empty()
                        ? settings_.get_string(kSettingsSection, "RecordFile", "")
                        : options_.record;

    view_ = std::make_unique<Win32View>(
        window_, log_, widen(vendor_address(settings_)),
        [this](UINT msg, WPARAM w, LPARAM l) { return program_message(msg, w, l); });
    if (!window_.create(view_.get(), error)) return false;
    Win32View* view = view_.get();
    if (!log_.create(
            instance_, window_.hwnd(), [view] { view->log_closed(); },
            [view] { view->log_cleaned(); })) {
        *error = L"The log window could not be created.";
        return false;
    }
    log_queue_->window = window_.hwnd();
    // Run on the upgrade thread: the lines so far, then each new one, reach the log window
    // through one posted message per batch; the upgrade thread never waits for the window.
    o.attach_log = [queue = log_queue_](LogModel& model) {
        std::vector<LogLine> earlier = model.lines();
        {
            std::lock_guard lock(queue->mutex);
            if (!earlier.empty() && queue->window) {
                if (queue->lines.empty()) PostMessageW(queue->window, WM_APP_LOG_LINES, 0, 0);
                queue->lines.insert(queue->lines.end(), std::make_move_iterator(earlier.begin()),
                                    std::make_move_iterator(earlier.end()));
            }
        }
        model.set_listener([queue](const LogLine& line) {
            std::lock_guard lock(queue->mutex);
            if (!queue->window) return;
            if (queue->lines.empty()) PostMessageW(queue->window, WM_APP_LOG_LINES, 0, 0);
            queue->lines.push_back(line);
        });
    };
    host_ = std::make_unique<MessageHost>(loop_, window_.hwnd());
    flow_ = std::make_unique<WindowFlow>(loop_, *view_, std::move(o));
    view_->set_flow(flow_.get(), [this] { return run_under_way(); });
    flow_->start();
    window_.show(show_command);
    // From the loop, once the window is up.
    PostMessageW(window_.hwnd(), WM_APP_SHOWN, 0, 0);
    return true;
}

int DesktopProgram::run() {
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (log_.pre_translate(msg) || window_.pre_translate(msg)) continue;
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return static_cast<int>(msg.wParam);
}

LRESULT DesktopProgram::program_message(UINT msg, WPARAM w, LPARAM) {
    switch (msg) {
        case WM_APP_PUMP:
            if (host_) host_->pump();
            update_shutdown_block();
            return 0;
        case WM_TIMER:
            if (w == MessageHost::kTimerId && host_) {
                host_->pump();
                update_shutdown_block();
            }
            return 0;
        case WM_APP_SHOWN:
            if (flow_) flow_->shown();
            return 0;
        case WM_APP_LOG_LINES:
            deliver_log();
            return 0;
        default:
            return 0;
    }
}

void DesktopProgram::deliver_log() {
    std::vector<LogLine> batch;
    {
        std::lock_guard lock(log_queue_->mutex);
        batch.swap(log_queue_->lines);
    }
    // The model keeps colours as Windows does (0x00BBGGRR).
    for (const LogLine& line : batch) log_.add_line(line.text, line.colour);
}

bool DesktopProgram::run_under_way() const {
    return flow_ && flow_->upgrade_under_way();
}

void DesktopProgram::update_shutdown_block() {
    window_.block_shutdown(run_under_way());
}

}  // namespace tarvex::win32
