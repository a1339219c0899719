#pragma once
// The desktop program on Windows: its main window, the log window and what their events lead to.
#include <memory>
#include <string>
#include <vector>

#include "app/desktop_options.h"
#include "app/win32/log_window.h"
#include "app/win32/main_window.h"
#include "app/win32/windows_api.h"

namespace tarvex::win32 {

class DesktopProgram final : private MainWindowEvents {
  public:
    DesktopProgram(HINSTANCE instance, DesktopOptions options);
    ~DesktopProgram() override;

    // Creates the windows and shows the main one; false with *error.
    [[nodiscard]] bool start(int show_command, std::wstring* error);
    // The Windows message loop until the program ends; its exit status.
    int run();

  private:
    void open_clicked() override;
    void start_clicked() override;
    void close_asked() override;
    void port_setup_clicked() override;
    void files_dropped(const std::vector<std::wstring>& paths) override;
    void key_command(int id) override;
    void about_asked() override;
    void logo_clicked() override;
    bool may_end_session() override;
    void session_ending() override;
    LRESULT app_message(UINT msg, WPARAM w, LPARAM l) override;

    void battery_warning();
    void end();

    HINSTANCE instance_;
    DesktopOptions options_;
    MainWindow window_;
    LogWindow log_;
    std::wstring vendor_address_;
};

}  // namespace tarvex::win32
