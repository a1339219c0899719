#pragma once
// The desktop program's boxes on Windows: the message boxes, the completion dialog, the about
// box, Port Setup and the Open dialog. Each is modal over the main window; its nested loop goes on
// handling the program's messages (the worker's among them), so nothing waits behind a box.
#include <optional>
#include <string>
#include <vector>

#include "app/win32/windows_api.h"

namespace tarvex::win32 {

// MessageBoxW over `owner` (top-most when the log window, top-most too, is up).
int message_box(HWND owner, const std::wstring& text, const std::wstring& caption, UINT type);

// "You can exit or upgrade another phone now.": true for "&Upgrade" (Enter), false for "Exit"
// (Esc, the close box).
bool completion_dialog(HINSTANCE instance, HWND owner);

// "About Quorvel Tarvex Upgrader ": the name and version line and the rights notice.
void about_box(HINSTANCE instance, HWND owner, const std::wstring& version_line,
               const std::wstring& notice, const std::wstring& title);

// The Open dialog: both kinds of package, then each; the chosen file, or nothing (Cancel).
std::optional<std::wstring> choose_package(HWND owner, const std::wstring& initial_folder);

// Port Setup ("Port", OK "확인", Cancel "취소"): the ports in the order given, `current`
// chosen when it is among them; the chosen port, or nothing for Cancel.
std::optional<std::wstring> port_setup_dialog(HINSTANCE instance, HWND owner,
                                              const std::vector<std::wstring>& ports,
                                              const std::wstring& current);

}  // namespace tarvex::win32
