#pragma once
// The main window: the skin's 650 x 450 client area (scaled to the screen's density), the path
// field, Open, Start and Exit, the status line, the progress bar, Port Setup and the two
// development check boxes. It draws and translates Windows' events into MainWindowEvents; what they
// lead to is decided behind that interface.
#include <string>
#include <vector>

#include "app/win32/window_state.h"
#include "app/win32/windows_api.h"

namespace tarvex::win32 {

class MainWindowEvents {
  public:
    virtual ~MainWindowEvents() = default;
    virtual void open_clicked() = 0;
    virtual void start_clicked() = 0;
    // Exit, the close box, Alt+F4, the system menu's Close.
    virtual void close_asked() = 0;
    virtual void port_setup_clicked() = 0;
    // Files dropped on the window, in the order of the drop.
    virtual void files_dropped(const std::vector<std::wstring>& paths) = 0;
    // An accelerator: the development sequence's keys, Ctrl+T, Ctrl+D (resource_ids.h).
    virtual void key_command(int id) = 0;
    virtual void about_asked() = 0;
    virtual void logo_clicked() = 0;
    // A shutdown or log-off asks whether the program may end: false while a run must not be cut.
    virtual bool may_end_session() = 0;
    // The session ends now: the program ends with it.
    virtual void session_ending() = 0;
    // A message of the program's own (WM_APP and above) or a timer of the main window.
    virtual LRESULT app_message(UINT msg, WPARAM w, LPARAM l) = 0;
};

class MainWindow {
  public:
    explicit MainWindow(HINSTANCE instance);
    ~MainWindow();
    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // Creates the window and its controls, hidden; false with *error.
    [[nodiscard]] bool create(MainWindowEvents* events, std::wstring* error);
    void show(int show_command);

    WindowState& state() { return state_; }
    HWND hwnd() const { return state_.main; }
    HWND control(int id) const;

    void set_title(const std::wstring& title);
    void set_status(const std::wstring& text, COLORREF colour = kStatusText,
                    COLORREF background = kStatusBackground);
    void set_wait_cursor(bool waiting);
    // The bar's colour; CLR_DEFAULT: the desktop's own.
    void set_progress_colour(COLORREF colour);
    std::wstring status() const;
    void set_progress_range(int low, int high);
    void set_progress(int position);
    int progress() const;
    void set_path(const std::wstring& path);
    std::wstring path() const;
    void enable(int id, bool on);
    void show_control(int id, bool on);
    bool checked(int id) const;
    void set_checked(int id, bool on);
    // A shutdown or log-off waits, and Windows shows why (ShutdownBlockReasonCreate), while
    // `block` is set.
    void block_shutdown(bool block);

    // The message loop's share: accelerators and the dialog keys (Tab, mnemonics) for the main
    // window. True when the message was taken.
    bool pre_translate(MSG& msg);

  private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
    LRESULT handle(UINT msg, WPARAM w, LPARAM l);
    void create_controls();
    // Fonts, pictures and places for state_.dpi.
    bool apply_dpi(std::wstring* error);
    void paint();
    void draw_button(const DRAWITEMSTRUCT& item);
    void on_dpi_changed(int dpi, const RECT& suggested);

    WindowState state_;
    MainWindowEvents* events_ = nullptr;
};

// The density of the window's screen (GetDpiForWindow where Windows has it, else the system's).
int window_dpi(HWND hwnd);

}  // namespace tarvex::win32
