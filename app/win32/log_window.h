#pragma once
// The log window ("Dialog"): modeless, top-most, at the top left, every line in its colour in a
// rich-edit control, the handset's Korean lines in a Hangul font. "Menu" (its menu bar or a
// right click) has "&Clean" and "&Exit". Esc and the close box hide it and tell the owner, "&Exit"
// only tells (the worker keeps whether it is shown, and hides it).
#include <functional>
#include <string>
#include <string_view>

#include "app/win32/windows_api.h"

namespace tarvex::win32 {

class LogWindow {
  public:
    LogWindow() = default;
    ~LogWindow();
    LogWindow(const LogWindow&) = delete;
    LogWindow& operator=(const LogWindow&) = delete;

    // Created hidden; `closed` runs for Esc, the close box and "&Exit", `cleaned` after "&Clean".
    [[nodiscard]] bool create(HINSTANCE instance, HWND owner, std::function<void()> closed,
                              std::function<void()> cleaned);
    void show(bool on);
    bool visible() const;
    // One line as it is (time stamp and all), in its colour (0x00BBGGRR); a line end is added
    // when the text has none of its own.
    void add_line(std::string_view utf8, COLORREF colour);
    void clear();
    HWND hwnd() const { return window_; }
    HWND edit() const { return edit_; }
    // The face chosen for the lines: the first of the Hangul faces Windows has, else the
    // system's message font.
    const std::wstring& face() const { return face_; }
    // Esc and the dialog keys in the log window.
    bool pre_translate(MSG& msg);

  private:
    static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM w, LPARAM l);
    LRESULT handle(UINT msg, WPARAM w, LPARAM l);
    void place();
    void make_font();

    HINSTANCE instance_ = nullptr;
    HWND window_ = nullptr;
    HWND edit_ = nullptr;
    HMENU menu_ = nullptr;
    HFONT font_ = nullptr;
    std::wstring face_;
    std::function<void()> closed_;
    std::function<void()> cleaned_;
};

// The Hangul faces Windows ships, in the order they are tried.
bool font_face_exists(const wchar_t* face);

}  // namespace tarvex::win32
