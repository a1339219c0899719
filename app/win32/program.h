#pragma once
// The desktop program on Windows: the window thread's message loop pumped by the Windows one, the
// main window and the log window drawn by Win32View, and the window's flow (app/window_flow.h)
// deciding what every click, key, box and notification leads to.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/demo_in_process.h"
#include "app/desktop_options.h"
#include "app/win32/log_window.h"
#include "app/win32/main_window.h"
#include "app/win32/message_host.h"
#include "app/win32/window_view_win32.h"
#include "app/win32/windows_api.h"
#include "engine/log_model.h"
#include "platform/message_loop.h"
#include "platform/registry.h"
#include "platform/settings.h"

namespace tarvex {
// Its headers name the standard box answers (IDOK, ...) that windows.h makes macros of.
class WindowFlow;
}  // namespace tarvex

namespace tarvex::win32 {

class DesktopProgram final {
  public:
    DesktopProgram(HINSTANCE instance, DesktopOptions options);
    ~DesktopProgram();
    DesktopProgram(const DesktopProgram&) = delete;
    DesktopProgram& operator=(const DesktopProgram&) = delete;

    // Reads the settings and the registry, creates the windows, starts the flow and shows the
    // main window; false with *error (the demonstration, the registry file or the log file).
    [[nodiscard]] bool start(int show_command, std::wstring* error);
    // The Windows message loop until the program ends; its exit status.
    int run();

  private:
    // The log model's lines, queued on the upgrade thread and taken on the window's.
    struct LogQueue {
        std::mutex mutex;
        HWND window = nullptr;
        std::vector<LogLine> lines;
    };
    LRESULT program_message(UINT msg, WPARAM w, LPARAM l);
    void deliver_log();
    // A shutdown or log-off waits while a run is under way (or ending), and says why.
    void update_shutdown_block();
    bool run_under_way() const;

    HINSTANCE instance_;
    DesktopOptions options_;
    platform::MessageLoop loop_;
    platform::Settings settings_;
    // --demo: the simulated handset inside this program; outlives the flow, whose port reaches it.
    std::unique_ptr<InProcessDemo> demo_;
    std::unique_ptr<Registry> registry_;
    MainWindow window_;
    LogWindow log_;
    std::unique_ptr<Win32View> view_;
    std::unique_ptr<MessageHost> host_;
    std::shared_ptr<LogQueue> log_queue_ = std::make_shared<LogQueue>();
    // Declared last so that it goes first: its worker is closed and joined while the windows,
    // the loop and the demonstration's handset still exist.
    std::unique_ptr<WindowFlow> flow_;
};

}  // namespace tarvex::win32
