#include "app/win32/program.h"

#include <shellapi.h>

#include "app/strings.h"
#include "app/win32/boxes.h"
#include "app/win32/resource_ids.h"
#include "platform/program_text.h"
#include "platform/win32_text.h"

namespace tarvex::win32 {

namespace {

constexpr UINT WM_APP_BATTERY_WARNING = WM_APP + 2;

std::wstring table_text(int number) {
    return platform::win32::widen(load_string(number).value_or(""));
}

std::wstring version_text() {
    return L"(v" + platform::win32::widen(platform::product_version()) + L")";
}

}  // namespace

DesktopProgram::DesktopProgram(HINSTANCE instance, DesktopOptions options)
    : instance_(instance), options_(std::move(options)), window_(instance) {
    vendor_address_ = platform::win32::widen(kDefaultVendorAddress);
}

DesktopProgram::~DesktopProgram() = default;

bool DesktopProgram::start(int show_command, std::wstring* error) {
    if (!window_.create(this, error)) return false;
    if (!log_.create(
            instance_, window_.hwnd(), [this] { log_.show(false); }, nullptr)) {
        *error = L"The log window could not be created.";
        return false;
    }
    window_.set_title(table_text(IDS_APP_NAME) + L" " + version_text());
    for (int id : {IDC_PATH, IDC_PORT_SETUP, IDC_FORCE_BOOT, IDC_DOWNGRADE})
        window_.enable(id, false);
    window_.show(show_command);
    // From the loop, once the window is up.
    PostMessageW(window_.hwnd(), WM_APP_BATTERY_WARNING, 0, 0);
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

void DesktopProgram::battery_warning() {
    if (message_box(window_.hwnd(), table_text(IDS_BATTERY_WARNING), L"",
                    MB_OKCANCEL | MB_ICONWARNING) != IDOK)
        end();
}

void DesktopProgram::end() {
    DestroyWindow(window_.hwnd());
    PostQuitMessage(0);
}

void DesktopProgram::open_clicked() {
    if (auto file = choose_package(window_.hwnd(), L"")) window_.set_path(*file);
}

void DesktopProgram::start_clicked() {}

void DesktopProgram::close_asked() {
    end();
}

void DesktopProgram::port_setup_clicked() {}

void DesktopProgram::files_dropped(const std::vector<std::wstring>& paths) {
    window_.set_path(paths.front());
}

void DesktopProgram::key_command(int id) {
    if (id == ID_LOG_TOGGLE) log_.show(!log_.visible());
}

void DesktopProgram::about_asked() {
    const std::wstring name = table_text(IDS_APP_NAME);
    about_box(instance_, window_.hwnd(), name + L" Version " + version_text() + L" ",
              table_text(IDS_RIGHTS_NOTICE), L"About " + name + L" ");
}

void DesktopProgram::logo_clicked() {
    ShellExecuteW(window_.hwnd(), L"open", vendor_address_.c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
}

bool DesktopProgram::may_end_session() {
    return true;
}

void DesktopProgram::session_ending() {}

LRESULT DesktopProgram::app_message(UINT msg, WPARAM, LPARAM) {
    if (msg == WM_APP_BATTERY_WARNING) battery_warning();
    return 0;
}

}  // namespace tarvex::win32
