#pragma once
// Every Windows handle of the desktop program's windows, in one place: the main window and its
// controls, the log window, the fonts, brushes and pictures made for the window's screen.
#include "app/win32/skin_pictures.h"
#include "app/win32/windows_api.h"

namespace tarvex::win32 {

struct WindowState {
    HINSTANCE instance = nullptr;
    HWND main = nullptr;
    HWND path = nullptr;
    HWND status = nullptr;
    HWND progress = nullptr;
    HWND start = nullptr;
    HWND open = nullptr;
    HWND exit = nullptr;
    HWND port_setup = nullptr;
    HWND force_boot = nullptr;
    HWND downgrade = nullptr;
    HACCEL accelerators = nullptr;
    HICON icon_large = nullptr;
    HICON icon_small = nullptr;

    // Made for the screen the window is on (WM_DPICHANGED makes them again).
    int dpi = 96;
    HFONT font = nullptr;
    SkinPictures pictures;
    // The background as a brush, for the controls that stand on it (the check boxes).
    HBRUSH background_brush = nullptr;

    // The status line: light text on dark grey, or the colour the flow gives.
    HBRUSH status_brush = nullptr;
    COLORREF status_text = RGB(230, 230, 230);
    COLORREF status_background = RGB(97, 97, 97);
    // The wait cursor over the window (the modem ports are being counted).
    bool wait_cursor = false;

    bool logo_down = false;
    // A shutdown or log-off was asked to wait (ShutdownBlockReasonCreate).
    bool shutdown_blocked = false;
};

inline constexpr COLORREF kStatusBackground = RGB(97, 97, 97);
inline constexpr COLORREF kStatusText = RGB(230, 230, 230);

}  // namespace tarvex::win32
