/*
 * Builds the main window and its controls, keeps them fitted to the screen's density, and turns
 * window messages into calls on a MainWindowEvents object. Handles, colours, pictures and flags
 * live in state_, which the setters write and the message handler reads when Windows asks for a
 * repaint, a colour or a cursor. create must succeed before show or the setters are of use,
 * because it makes the window, then the controls, then loads what depends on the density. The
 * message loop offers messages to pre_translate first, for the shortcuts and dialog keys. Closing
 * is left to the events object: a close request is passed on and does not destroy the window.
 */
#include "app/win32/main_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include "app/win32/resource_ids.h"
#include "app/win32/window_layout.h"

#ifndef WM_DPICHANGED
#define WM_DPICHANGED 0x02E0
#endif

namespace tarvex::win32 {

namespace {

constexpr wchar_t kMainClassName[] = L"TarvexUpgraderWindow";
// Without a sizing frame or maximize box the user cannot resize the window, which suits the fixed
// layout. WS_CLIPCHILDREN keeps the background copy in paint off the controls.
constexpr DWORD kStyle = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN;
// WS_EX_CONTROLPARENT: Tab and the mnemonics move among the controls (IsDialogMessage).
constexpr DWORD kExStyle = WS_EX_APPWINDOW | WS_EX_CONTROLPARENT | WS_EX_ACCEPTFILES;

// Calls of Windows 10 that Windows 7 does not have: looked up, with the older call as fallback.
template <typename F>
F user32_function(const char* name) {
    // Null when the running user32.dll lacks the name, so callers must test the result. The module
    // is already loaded, and GetModuleHandleW adds no reference that would need releasing.
    return reinterpret_cast<F>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"user32.dll"), name)));
}

// The outer window rectangle for a client area at 0, 0. The frame grows outwards, so left and top
// come out negative; callers use the differences right - left and bottom - top as the size.
RECT window_rect_for_client(int dpi) {
    RECT r{0, 0, scale_to_dpi(kClientWidth, dpi), scale_to_dpi(kClientHeight, dpi)};
    using AdjustForDpi = BOOL(WINAPI*)(LPRECT, DWORD, BOOL, DWORD, UINT);
    // Looked up once, on the first call, and kept for the process.
    static const auto adjust = user32_function<AdjustForDpi>("AdjustWindowRectExForDpi");
    if (adjust)
        adjust(&r, kStyle, FALSE, kExStyle, static_cast<UINT>(dpi));
    else
        AdjustWindowRectEx(&r, kStyle, FALSE, kExStyle);
    return r;
}

// The negative height asks for the character height without internal leading: at 96 dpi 9 * 96 /
// 72 gives -12, at 144 dpi -18. The caller owns the font and must delete it.
HFONT make_font(int dpi) {
    // The shell's dialog font at 9 points, as tall as the screen's density makes 9 points.
    return CreateFontW(-MulDiv(9, dpi, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                       DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, CLEARTYPE_QUALITY,
                       DEFAULT_PITCH | FF_SWISS, L"Segoe UI");
}

// The right and bottom edges are outside: a rectangle at x 10 and 50 wide takes 10 to 59. The
// casts to short keep the sign, so 0xFFFF is read as -1 and not as 65535.
bool in_logo(const WindowState& s, LPARAM l) {
    const Rect r = place_of(IDC_LOGO, s.dpi);
    const int x = static_cast<short>(LOWORD(l)), y = static_cast<short>(HIWORD(l));
    return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
}

}  // namespace

// Asks for the window's own density first, then the screen's, then settles for kBaseDpi, so the
// result is always positive. A null window, or a Windows without GetDpiForWindow, goes straight to
// the screen's value.
int window_dpi(HWND hwnd) {
    using GetDpiForWindowFn = UINT(WINAPI*)(HWND);
    static const auto for_window = user32_function<GetDpiForWindowFn>("GetDpiForWindow");
    if (for_window && hwnd) {
        const UINT dpi = for_window(hwnd);
        if (dpi) return static_cast<int>(dpi);
    }
    HDC screen = GetDC(nullptr);
    const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
    ReleaseDC(nullptr, screen);
    return dpi > 0 ? dpi : kBaseDpi;
}

MainWindow::MainWindow(HINSTANCE instance) {
    state_.instance = instance;
}

MainWindow::~MainWindow() {
    // The window goes first, while the font and brushes its controls use still exist. Its
    // WM_NCDESTROY passes through window_proc, which clears state_.main.
    if (state_.main) DestroyWindow(state_.main);
    for (HGDIOBJ o : {static_cast<HGDIOBJ>(state_.font), static_cast<HGDIOBJ>(state_.status_brush),
                      static_cast<HGDIOBJ>(state_.background_brush)})
        if (o) DeleteObject(o);
    if (state_.icon_large) DestroyIcon(state_.icon_large);
    if (state_.icon_small) DestroyIcon(state_.icon_small);
}

bool MainWindow::create(MainWindowEvents* events, std::wstring* error) {
    // Kept as a plain pointer and not owned: the object has to stay alive as long as messages can
    // reach this window.
    events_ = events;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &MainWindow::window_proc;
    wc.hInstance = state_.instance;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.hIcon = LoadIconW(state_.instance, MAKEINTRESOURCEW(IDI_PROGRAM));
    wc.lpszClassName = kMainClassName;
    // A class left registered by an earlier window of this process is accepted as it is.
    if (!RegisterClassExW(&wc) && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        *error = L"The main window's class could not be registered.";
        return false;
    }
    state_.accelerators = LoadAcceleratorsW(state_.instance, MAKEINTRESOURCEW(IDR_ACCELERATORS));
    state_.status_brush = CreateSolidBrush(kStatusBackground);
    // The window's screen is not known before it exists, so it starts at the 96 dpi size; show
    // corrects that.
    const RECT r = window_rect_for_client(kBaseDpi);
    // The returned handle is not needed: window_proc stores it in state_.main during WM_NCCREATE,
    // and a creation that fails leaves that null.
    CreateWindowExW(kExStyle, kMainClassName, L"", kStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                    r.right - r.left, r.bottom - r.top, nullptr, nullptr, state_.instance, this);
    if (!state_.main) {
        *error = L"The main window could not be created.";
        return false;
    }
    // The controls must exist before apply_dpi, which gives them their font and places.
    create_controls();
    state_.dpi = window_dpi(state_.main);
    if (!apply_dpi(error)) return false;

    // "About Quorvel Tarvex Upgrader" at the end of the system menu.
    if (HMENU menu = GetSystemMenu(state_.main, FALSE)) {
        // GetSystemMenu with FALSE hands out this window's own copy of the menu, so the added
        // entry shows in no other window. Choosing it arrives as WM_SYSCOMMAND, not WM_COMMAND.
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, L"About Quorvel Tarvex Upgrader");
    }
    DragAcceptFiles(state_.main, TRUE);
    return true;
}

void MainWindow::create_controls() {
    HWND parent = state_.main;
    // Each control starts with no size at 0, 0 and is placed by apply_dpi. For a child window the
    // menu argument carries the control's id, which comes back in WM_COMMAND and WM_DRAWITEM.
    auto make = [&](const wchar_t* cls, const wchar_t* text, DWORD style, int id, DWORD ex = 0) {
        return CreateWindowExW(ex, cls, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), state_.instance,
                               nullptr);
    };
    // Created in tab order.
    state_.path =
        make(L"EDIT", L"", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, IDC_PATH, WS_EX_CLIENTEDGE);
    // Owner-drawn, so the text is not painted by Windows; it still supplies the mnemonic, Alt+O
    // here, that IsDialogMessageW looks for.
    state_.open = make(L"BUTTON", L"&OPEN_", WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, IDC_OPEN);
    state_.start = make(L"BUTTON", L"&START_", WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, IDC_START);
    state_.exit = make(L"BUTTON", L"&EXIT_", WS_VISIBLE | WS_TABSTOP | BS_OWNERDRAW, IDC_EXIT);
    // This button and the two check boxes lack WS_VISIBLE and stay hidden until show_control. The
    // check boxes also start disabled and need enable as well.
    state_.port_setup = make(L"BUTTON", L"Port Setup", WS_TABSTOP | BS_PUSHBUTTON, IDC_PORT_SETUP);
    state_.force_boot = make(L"BUTTON", L"Forced Bootloader upgrade enable",
                             WS_TABSTOP | BS_AUTOCHECKBOX | WS_DISABLED, IDC_FORCE_BOOT);
    state_.downgrade = make(L"BUTTON", L"Downgrade enable",
                            WS_TABSTOP | BS_AUTOCHECKBOX | WS_DISABLED, IDC_DOWNGRADE);
    state_.status = make(L"STATIC", L"",
                         WS_VISIBLE | SS_LEFTNOWORDWRAP | SS_NOPREFIX | SS_CENTERIMAGE, IDC_STATUS);
    state_.progress = make(PROGRESS_CLASSW, L"", WS_VISIBLE, IDC_PROGRESS);
    SendMessageW(state_.progress, PBM_SETRANGE32, 0, 100);
}

// Refits everything that depends on state_.dpi, which the caller sets beforehand. Runs once from
// create and again on each change of density, so it replaces earlier resources instead of assuming
// there are none.
bool MainWindow::apply_dpi(std::wstring* error) {
    const int dpi = state_.dpi;
    // The one step that reports failure comes first, before the font, brush, places or icons are
    // touched.
    if (!state_.pictures.load(state_.instance, dpi, error)) return false;
    HFONT font = make_font(dpi);
    for (HWND c :
         {state_.path, state_.status, state_.port_setup, state_.force_boot, state_.downgrade})
        SendMessageW(c, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Deleted only after the controls have been given the new font: WM_SETFONT does not hand over
    // ownership, and they would otherwise draw with a dead handle.
    if (state_.font) DeleteObject(state_.font);
    state_.font = font;
    if (state_.background_brush) DeleteObject(state_.background_brush);
    state_.background_brush = CreatePatternBrush(state_.pictures.background());
    for (const ControlPlace& p : control_places()) {
        HWND c = control(p.id);
        // A place may belong to something without a window of its own; control gives null for such
        // an id.
        if (!c) continue;
        const Rect r = scale_to_dpi(p.at_96_dpi, dpi);
        SetWindowPos(c, nullptr, r.x, r.y, r.width, r.height, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The icons at the sizes this density asks for.
    struct IconSize {
        HICON* icon;
        int metric_x, metric_y;
        WPARAM which;
    };
    for (const IconSize& s : {IconSize{&state_.icon_large, SM_CXICON, SM_CYICON, ICON_BIG},
                              IconSize{&state_.icon_small, SM_CXSMICON, SM_CYSMICON, ICON_SMALL}}) {
        HICON made = static_cast<HICON>(
            LoadImageW(state_.instance, MAKEINTRESOURCEW(IDI_PROGRAM), IMAGE_ICON,
                       MulDiv(GetSystemMetrics(s.metric_x), dpi, kBaseDpi),
                       MulDiv(GetSystemMetrics(s.metric_y), dpi, kBaseDpi), LR_DEFAULTCOLOR));
        // An icon that cannot be loaded is no failure: the one in use stays.
        if (!made) continue;
        // The window gets the new icon before the old one is destroyed, so it never holds a
        // destroyed handle.
        SendMessageW(state_.main, WM_SETICON, s.which, reinterpret_cast<LPARAM>(made));
        if (*s.icon) DestroyIcon(*s.icon);
        *s.icon = made;
    }
    InvalidateRect(state_.main, nullptr, TRUE);
    return true;
}

void MainWindow::show(int show_command) {
    // At the client size for the window's screen, where Windows put it.
    const RECT r = window_rect_for_client(state_.dpi);
    SetWindowPos(state_.main, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                 SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(state_.main, show_command);
    // Paints at once instead of waiting for the message loop to get round to it.
    UpdateWindow(state_.main);
}

// Null for an unknown id. enable, show_control, checked and set_checked rely on this and do
// nothing, or answer false, for such an id.
HWND MainWindow::control(int id) const {
    switch (id) {
        case IDC_PATH:
            return state_.path;
        case IDC_STATUS:
            return state_.status;
        case IDC_PROGRESS:
            return state_.progress;
        case IDC_START:
            return state_.start;
        case IDC_OPEN:
            return state_.open;
        case IDC_EXIT:
            return state_.exit;
        case IDC_PORT_SETUP:
            return state_.port_setup;
        case IDC_FORCE_BOOT:
            return state_.force_boot;
        case IDC_DOWNGRADE:
            return state_.downgrade;
        default:
            return nullptr;
    }
}

void MainWindow::set_title(const std::wstring& title) {
    SetWindowTextW(state_.main, title.c_str());
}

void MainWindow::set_status(const std::wstring& text, COLORREF colour, COLORREF background) {
    // Only remembered here; the colours reach the screen when the control asks for them through
    // WM_CTLCOLORSTATIC.
    state_.status_text = colour;
    // The brush is rebuilt only for a different background, so frequent status changes do not
    // create a new one each time.
    if (background != state_.status_background || !state_.status_brush) {
        if (state_.status_brush) DeleteObject(state_.status_brush);
        state_.status_brush = CreateSolidBrush(background);
        state_.status_background = background;
    }
    SetWindowTextW(state_.status, text.c_str());
    // Asks for a repaint, so that a change of colour shows even when the text is the same.
    InvalidateRect(state_.status, nullptr, TRUE);
}

namespace {
std::wstring window_text(HWND hwnd) {
    // One more than the length, for the terminating null. GetWindowTextW returns the count without
    // it, and the resize trims to that: "COM3" takes a buffer of 5 and ends as 4 characters. The
    // reported length may exceed the real one, so the second count is the one to keep.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
    text.resize(
        static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
    return text;
}
}  // namespace

// The flag is what handle looks at on WM_SETCURSOR. Putting the pointer back where it already is
// makes Windows send that message, both when waiting starts and when it ends.
void MainWindow::set_wait_cursor(bool waiting) {
    state_.wait_cursor = waiting;
    POINT at;
    GetCursorPos(&at);
    // At once, not at the next move of the mouse.
    SetCursorPos(at.x, at.y);
}

void MainWindow::set_progress_colour(COLORREF colour) {
    SendMessageW(state_.progress, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(colour));
}

std::wstring MainWindow::status() const {
    return window_text(state_.status);
}

// Replaces the 0 to 100 set at creation. The 32-bit message is used because the older PBM_SETRANGE
// packs both ends into 16 bits each.
void MainWindow::set_progress_range(int low, int high) {
    SendMessageW(state_.progress, PBM_SETRANGE32, static_cast<WPARAM>(low), high);
}

// The control limits a position outside its range to the nearer end, so progress can return a
// different number from the one given here.
void MainWindow::set_progress(int position) {
    SendMessageW(state_.progress, PBM_SETPOS, static_cast<WPARAM>(position), 0);
}

int MainWindow::progress() const {
    return static_cast<int>(SendMessageW(state_.progress, PBM_GETPOS, 0, 0));
}

void MainWindow::set_path(const std::wstring& path) {
    SetWindowTextW(state_.path, path.c_str());
}

std::wstring MainWindow::path() const {
    return window_text(state_.path);
}

void MainWindow::enable(int id, bool on) {
    if (HWND c = control(id)) EnableWindow(c, on);
}

void MainWindow::show_control(int id, bool on) {
    // SW_SHOWNA shows the control without activating it.
    if (HWND c = control(id)) ShowWindow(c, on ? SW_SHOWNA : SW_HIDE);
}

bool MainWindow::checked(int id) const {
    HWND c = control(id);
    return c && SendMessageW(c, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void MainWindow::set_checked(int id, bool on) {
    // BM_SETCHECK sends no BN_CLICKED, so setting a box from code does not look like a click by
    // the user.
    if (HWND c = control(id)) SendMessageW(c, BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
}

// Repeated calls with the same value do nothing. The flag becomes true only if Windows accepted
// the reason, so after a failure the next call tries again. Must run on the thread that created
// the window.
void MainWindow::block_shutdown(bool block) {
    if (block == state_.shutdown_blocked) return;
    if (!block) {
        ShutdownBlockReasonDestroy(state_.main);
        state_.shutdown_blocked = false;
        return;
    }
    state_.shutdown_blocked =
        ShutdownBlockReasonCreate(
            state_.main,
            L"A handset is being upgraded: ending now would leave it without working software.") !=
        FALSE;
}

// True means the message is used up and the loop must not translate or dispatch it. Messages for
// other top-level windows, such as the log window, are left alone.
bool MainWindow::pre_translate(MSG& msg) {
    if (!state_.main) return false;
    if (msg.hwnd != state_.main && !IsChild(state_.main, msg.hwnd)) return false;
    // Shortcuts come before the dialog keys, because IsDialogMessageW dispatches the messages it
    // takes itself and the accelerators would not see them.
    if (state_.accelerators && TranslateAcceleratorW(state_.main, state_.accelerators, &msg))
        return true;
    return IsDialogMessageW(state_.main, &msg) != FALSE;
}

LRESULT CALLBACK MainWindow::window_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l) {
    // Null until WM_NCCREATE has stored the object. Windows sends some messages before that, and
    // they get the default handling below.
    auto* self = reinterpret_cast<MainWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (msg == WM_NCCREATE) {
        self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        self->state_.main = hwnd;
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    if (!self) return DefWindowProcW(hwnd, msg, w, l);
    if (msg == WM_NCDESTROY) {
        // The last message of the window: both links are cut, so a late message cannot reach the
        // object and the destructor does not destroy the window twice.
        SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
        self->state_.main = nullptr;
        return DefWindowProcW(hwnd, msg, w, l);
    }
    return self->handle(msg, w, l);
}

LRESULT MainWindow::handle(UINT msg, WPARAM w, LPARAM l) {
    HWND hwnd = state_.main;
    // The program's own messages and timers go to the events object whole, and its result becomes
    // the answer. With no events object they fall through to the default handling.
    if (((msg >= WM_APP && msg <= 0xBFFF) || msg == WM_TIMER) && events_)
        return events_->app_message(msg, w, l);
    switch (msg) {
        case WM_PAINT:
            paint();
            return 0;
        case WM_ERASEBKGND:
            return 1;  // the paint covers everything
        case WM_DRAWITEM:
            // Sent for the owner-drawn buttons, OPEN, START and EXIT; TRUE tells Windows the
            // drawing is done.
            draw_button(*reinterpret_cast<const DRAWITEMSTRUCT*>(l));
            return TRUE;
        case WM_CTLCOLORSTATIC: {
            HDC dc = reinterpret_cast<HDC>(w);
            HWND c = reinterpret_cast<HWND>(l);
            if (c == state_.status) {
                SetBkColor(dc, state_.status_background);
                SetTextColor(dc, state_.status_text);
                // Windows does not delete a brush returned here; it stays owned by state_ and must
                // outlive the drawing.
                return reinterpret_cast<LRESULT>(state_.status_brush);
            }
            if (c == state_.force_boot || c == state_.downgrade) {
                // Standing on the picture: its own part of the background behind the label.
                RECT r;
                GetWindowRect(c, &r);
                MapWindowPoints(nullptr, hwnd, reinterpret_cast<POINT*>(&r), 2);
                // Shifts the pattern so it lines up with the window: for a check box at 200, 300
                // the origin becomes -200, -300, and the picture's pixel 200, 300 falls on the
                // control's own corner.
                SetBrushOrgEx(dc, -r.left, -r.top, nullptr);
                SetBkMode(dc, TRANSPARENT);
                SetTextColor(dc, IsWindowEnabled(c) ? RGB(255, 255, 255) : RGB(170, 174, 180));
                return reinterpret_cast<LRESULT>(state_.background_brush);
            }
            break;
        }
        case WM_COMMAND: {
            const int id = LOWORD(w);
            if (!events_) return 0;
            // A menu entry also has 0 in the high word, the value of BN_CLICKED, so a control is
            // recognised by its handle in l. Clicks on the check boxes end here too, since their
            // state is read later through checked.
            if (l != 0 && HIWORD(w) == BN_CLICKED) {
                if (id == IDC_OPEN) events_->open_clicked();
                if (id == IDC_START) events_->start_clicked();
                if (id == IDC_EXIT) events_->close_asked();
                if (id == IDC_PORT_SETUP) events_->port_setup_clicked();
                return 0;
            }
            switch (id) {
                case ID_DEV_KEY1:
                case ID_DEV_KEY2:
                case ID_DEV_KEY3:
                case ID_DEV_KEY4:
                case ID_DUMP_TOGGLE:
                case ID_LOG_TOGGLE:
                    events_->key_command(id);
                    return 0;
                case ID_HELP_ABOUT:
                    events_->about_asked();
                    return 0;
                default:
                    // Enter and Esc (IDOK, IDCANCEL from the dialog keys) do nothing here.
                    return 0;
            }
        }
        case WM_SYSCOMMAND:
            // Windows uses the low four bits of the command itself, so they are masked off before
            // comparing: 0xF063 becomes 0xF060, which is SC_CLOSE. The about entry's id therefore
            // needs those bits clear.
            if ((w & 0xFFF0) == IDM_ABOUTBOX) {
                if (events_) events_->about_asked();
                return 0;
            }
            if ((w & 0xFFF0) == SC_CLOSE) {
                if (events_) events_->close_asked();
                // Handled here, so the default handling does not send WM_CLOSE and ask a second
                // time.
                return 0;
            }
            break;
        case WM_CLOSE:
            if (events_) events_->close_asked();
            // The default handling would destroy the window; returning 0 leaves that decision to
            // the events object.
            return 0;
        case WM_DROPFILES: {
            HDROP drop = reinterpret_cast<HDROP>(w);
            std::vector<std::wstring> paths;
            // The index 0xFFFFFFFF asks for the number of files instead of a name.
            const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
            for (UINT i = 0; i < count; ++i) {
                // A null buffer asks for the length without the terminating null, hence the 1
                // added; the resize then drops that null again.
                std::wstring p(DragQueryFileW(drop, i, nullptr, 0) + 1, L'\0');
                p.resize(DragQueryFileW(drop, i, p.data(), static_cast<UINT>(p.size())));
                paths.push_back(std::move(p));
            }
            // The paths are copies by now, so the drop's memory can be released before the handler
            // runs.
            DragFinish(drop);
            if (events_ && !paths.empty()) events_->files_dropped(paths);
            return 0;
        }
        case WM_LBUTTONDOWN:
            state_.logo_down = in_logo(state_, l);
            return 0;
        case WM_LBUTTONUP: {
            // A click needs both the press and the release on the logo; the flag is cleared before
            // the event is raised.
            const bool click = state_.logo_down && in_logo(state_, l);
            state_.logo_down = false;
            if (click && events_) events_->logo_clicked();
            return 0;
        }
        case WM_SETCURSOR:
            // The default handling of a child control offers this message to its parent first, so
            // the wait cursor also appears over such controls. TRUE stops any further choice of
            // cursor.
            if (state_.wait_cursor) {
                SetCursor(LoadCursorW(nullptr, IDC_WAIT));
                return TRUE;
            }
            break;
        case WM_DPICHANGED:
            on_dpi_changed(LOWORD(w), *reinterpret_cast<const RECT*>(l));
            return 0;
        case WM_QUERYENDSESSION:
            if (events_ && !events_->may_end_session()) {
                // The reason is registered before refusing, so Windows has a text to show the
                // user. It stays until block_shutdown(false).
                block_shutdown(true);
                return FALSE;
            }
            return TRUE;
        case WM_ENDSESSION:
            // w is zero when the session goes on after all, for instance because a program
            // refused; nothing is reported then.
            if (w && events_) events_->session_ending();
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, msg, w, l);
}

void MainWindow::paint() {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(state_.main, &ps);
    RECT client;
    GetClientRect(state_.main, &client);
    // Composed off the screen and put there in one copy: no flicker while the status and the bar
    // change.
    HDC buffer = CreateCompatibleDC(dc);
    HBITMAP bitmap = CreateCompatibleBitmap(dc, client.right, client.bottom);
    HGDIOBJ previous = SelectObject(buffer, bitmap);
    // Gives every pixel a defined colour, even where the picture does not reach; WM_ERASEBKGND
    // leaves that to this method.
    FillRect(buffer, &client, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
    draw_bitmap(buffer, state_.pictures.background(), 0, 0);
    // Copies only the part that needs repainting, at the same place in both.
    BitBlt(dc, ps.rcPaint.left, ps.rcPaint.top, ps.rcPaint.right - ps.rcPaint.left,
           ps.rcPaint.bottom - ps.rcPaint.top, buffer, ps.rcPaint.left, ps.rcPaint.top, SRCCOPY);
    // A bitmap cannot be deleted properly while selected into a device context, so the earlier one
    // goes back first.
    SelectObject(buffer, previous);
    DeleteObject(bitmap);
    DeleteDC(buffer);
    EndPaint(state_.main, &ps);
}

void MainWindow::draw_button(const DRAWITEMSTRUCT& item) {
    // The first state that matches wins: a button both pressed and focused is drawn as down, since
    // pressing usually brings the focus with it.
    Face face = Face::up;
    if (item.itemState & ODS_SELECTED)
        face = Face::down;
    else if (item.itemState & ODS_FOCUS)
        face = Face::focus;
    else if (item.itemState & ODS_DISABLED)
        face = Face::disabled;
    draw_bitmap(item.hDC, state_.pictures.face(static_cast<int>(item.CtlID), face),
                item.rcItem.left, item.rcItem.top);
}

void MainWindow::on_dpi_changed(int dpi, const RECT& suggested) {
    const int old = state_.dpi;
    // Set before apply_dpi, which reads it, and put back on failure so that in_logo and the window
    // size keep matching the pictures on screen.
    state_.dpi = dpi;
    std::wstring error;
    if (!apply_dpi(&error)) {
        // The pictures of the old density stay; so do the places.
        state_.dpi = old;
        return;
    }
    // Windows' suggestion keeps the window where it was on the new screen; the size is the
    // client area's for the new density.
    const RECT r = window_rect_for_client(dpi);
    SetWindowPos(state_.main, nullptr, suggested.left, suggested.top, r.right - r.left,
                 r.bottom - r.top, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace tarvex::win32
