#include "app/win32/log_window.h"

#include <richedit.h>

#include <algorithm>

#include "app/win32/main_window.h"
#include "app/win32/resource_ids.h"
#include "app/win32/window_layout.h"
#include "platform/win32_text.h"

namespace tarvex::win32 {

namespace {

constexpr wchar_t kLogClassName[] = L"TarvexUpgraderLog";
// Windows' own Hangul faces: Malgun Gothic since Vista, Gulim and Dotum before it.
constexpr const wchar_t* kHangulFaces[] = {L"Malgun Gothic", L"Gulim", L"Dotum", L"Batang"};

int CALLBACK face_found(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
    *reinterpret_cast<bool*>(found) = true;
    return 0;
}

}  // namespace

bool font_face_exists(const wchar_t* face) {
    LOGFONTW lf{};
    lf.lfCharSet = DEFAULT_CHARSET;
    lstrcpynW(lf.lfFaceName, face, LF_FACESIZE);
    bool found = false;
    HDC dc = GetDC(nullptr);
    EnumFontFamiliesExW(dc, &lf, &face_found, reinterpret_cast<LPARAM>(&found), 0);
    ReleaseDC(nullptr, dc);
    return found;
}

LogWindow::~LogWindow() {
    if (window_) DestroyWindow(window_);
    if (menu_) DestroyMenu(menu_);
    if (font_) DeleteObject(font_);
}

bool LogWindow::create(HINSTANCE instance, HWND owner, std::function<void()> closed,
                       std::function<void()> cleaned) {
    instance_ = instance;
    closed_ = std::move(closed);
    cleaned_ = std::move(cleaned);
    // The rich edit of Windows XP and later (RICHEDIT50W): colours per line, any length.
    if (!LoadLibraryW(L"Msftedit.dll")) return false;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &LogWindow::window_proc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = kLogClassName;
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) return false;
    menu_ = LoadMenuW(instance, MAKEINTRESOURCEW(IDR_LOG_MENU));
    // Owned by the main window: above it, and gone with it. The menu bar is a copy, so the
    // context menu keeps its own.
    window_ =
        CreateWindowExW(WS_EX_TOPMOST, kLogClassName, L"Dialog",
                        WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME, 0, 200, 400, 700, owner,
                        LoadMenuW(instance, MAKEINTRESOURCEW(IDR_LOG_MENU)), instance, this);
    if (!window_) return false;
    edit_ = CreateWindowExW(WS_EX_CLIENTEDGE, MSFTEDIT_CLASS, L"",
                            WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE |
                                ES_READONLY | ES_AUTOVSCROLL | ES_AUTOHSCROLL | ES_NOHIDESEL,
                            0, 0, 0, 0, window_, reinterpret_cast<HMENU>(1002), instance, nullptr);
    if (!edit_) return false;
    // No limit but memory: the window keeps every line until Clean.
    SendMessageW(edit_, EM_EXLIMITTEXT, 0, 0x7FFFFFFF);
    make_font();
    place();
    return true;
}

void LogWindow::make_font() {
    face_.clear();
    for (const wchar_t* f : kHangulFaces)
        if (font_face_exists(f)) {
            face_ = f;
            break;
        }
    const int dpi = window_dpi(window_);
    if (font_) DeleteObject(font_);
    font_ = CreateFontW(-MulDiv(9, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                        HANGUL_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                        DEFAULT_PITCH | FF_DONTCARE, face_.empty() ? nullptr : face_.c_str());
    if (face_.empty()) {
        // No Hangul face: the system's message font, whose fallback may still have Hangul.
        NONCLIENTMETRICSW metrics{};
        metrics.cbSize = sizeof metrics;
        if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0))
            face_ = metrics.lfMessageFont.lfFaceName;
    }
    SendMessageW(edit_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
}

void LogWindow::place() {
    // x 0, y 200, 400 x 700 at 96 dpi, moved up or cut to fit a smaller work area.
    const int dpi = window_dpi(window_);
    RECT work{0, 0, 1024, 768};
    SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
    const int width = std::min(scale_to_dpi(400, dpi), static_cast<int>(work.right - work.left));
    const int height = std::min(scale_to_dpi(700, dpi), static_cast<int>(work.bottom - work.top));
    const int y = std::max(static_cast<int>(work.top),
                           std::min(static_cast<int>(work.top) + scale_to_dpi(200, dpi),
                                    static_cast<int>(work.bottom) - height));
    SetWindowPos(window_, HWND_TOPMOST, work.left, y, width, height, SWP_NOACTIVATE);
    // The lines fill the client area. WM_SIZE does it on a change of size, but a place the same
    // size as the window's first one (96 dpi) changes none.
    RECT client;
    GetClientRect(window_, &client);
    MoveWindow(edit_, 0, 0, client.right, client.bottom, TRUE);
}

void LogWindow::show(bool on) {
    ShowWindow(window_, on ? SW_SHOWNOACTIVATE : SW_HIDE);
}

bool LogWindow::visible() const {
    return window_ && IsWindowVisible(window_);
}

void LogWindow::add_line(std::string_view utf8, COLORREF colour) {
    std::wstring text = platform::win32::widen(utf8);
    if (text.find_first_of(L"\r\n") == std::wstring::npos) text += L"\n";
    const int end = GetWindowTextLengthW(edit_);
    CHARRANGE at{end, end};
    SendMessageW(edit_, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&at));
    CHARFORMAT2W format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_COLOR;
    format.crTextColor = colour;
    SendMessageW(edit_, EM_SETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&format));
    SendMessageW(edit_, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(text.c_str()));
    // The caret at the end in sight: the last line at the foot of the window. (Scrolling to the
    // bottom leaves the rich edit showing the empty line after the last, a blank page.)
    SendMessageW(edit_, EM_SCROLLCARET, 0, 0);
}

void LogWindow::clear() {
    SetWindowTextW(edit_, L"");
}

bool LogWindow::pre_translate(MSG& msg) {
    if (!window_ || (msg.hwnd != window_ && !IsChild(window_, msg.hwnd))) return false;
    if (msg.message == WM_KEYDOWN && msg.wParam == VK_ESCAPE) {
        show(false);
        if (closed_) closed_();
        return true;
    }
    return false;
}

LRESULT CALLBACK LogWindow::window_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<LogWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
        self = static_cast<LogWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->window_ = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (msg == WM_NCDESTROY && self) {
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->window_ = nullptr;
        self->edit_ = nullptr;
        return DefWindowProcW(hwnd, msg, w, l);
    }
    return self ? self->handle(msg, w, l) : DefWindowProcW(hwnd, msg, w, l);
}

LRESULT LogWindow::handle(UINT msg, WPARAM w, LPARAM l) {
    switch (msg) {
        case WM_SIZE:
            if (edit_) MoveWindow(edit_, 0, 0, LOWORD(l), HIWORD(l), TRUE);
            return 0;
        case WM_CLOSE:
            show(false);
            if (closed_) closed_();
            return 0;
        case WM_COMMAND:
            if (LOWORD(w) == ID_LOG_CLEAN) {
                clear();
                if (cleaned_) cleaned_();
            }
            if (LOWORD(w) == ID_LOG_EXIT && closed_) closed_();
            return 0;
        case WM_CONTEXTMENU: {
            POINT at{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
            if (at.x == -1 && at.y == -1) GetCursorPos(&at);
            TrackPopupMenu(GetSubMenu(menu_, 0), TPM_LEFTALIGN | TPM_TOPALIGN | TPM_LEFTBUTTON,
                           at.x, at.y, 0, window_, nullptr);
            return 0;
        }
        case 0x02E0:  // WM_DPICHANGED
            make_font();
            {
                const RECT* r = reinterpret_cast<const RECT*>(l);
                SetWindowPos(window_, nullptr, r->left, r->top, r->right - r->left,
                             r->bottom - r->top, SWP_NOZORDER | SWP_NOACTIVATE);
            }
            return 0;
        default:
            break;
    }
    return DefWindowProcW(window_, msg, w, l);
}

}  // namespace tarvex::win32
