#pragma once
// The window's flow drawn by Win32: WindowView (app/window_view.h) over the main window and the
// log window. It draws what the flow says and hands Windows' events to the flow's WindowEvents;
// it decides nothing. A box, the completion dialog, the Open dialog and Port Setup are shown from
// a message the view posts itself, so the flow's call has returned before the box's nested loop
// runs, and the answer goes back through WindowEvents when the box closes.
#include "app/win32/windows_api.h"
// After windows_api.h.
#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "app/win32/log_window.h"
#include "app/win32/main_window.h"
#include "app/window_view.h"

namespace tarvex::win32 {

inline constexpr UINT WM_APP_QUESTION = WM_APP + 3;

class Win32View final : public WindowView, public MainWindowEvents {
  public:
    // other_message: the program's own messages to the main window that are not the view's
    // (the message loop's pump, its timer). vendor_address: what the logo opens.
    Win32View(MainWindow& window, LogWindow& log, std::wstring vendor_address,
              std::function<LRESULT(UINT, WPARAM, LPARAM)> other_message);
    // The flow the user's actions go to (made after the view, which it draws on), and whether a
    // run is under way, which a shutdown or log-off must not cut. Until then actions are dropped.
    void set_flow(WindowEvents* flow, std::function<bool()> run_under_way);
    ~Win32View() override;
    Win32View(const Win32View&) = delete;
    Win32View& operator=(const Win32View&) = delete;

    void enable(WindowControl control, bool enabled) override;
    void show(WindowControl control, bool shown) override;
    void check(WindowControl control, bool checked) override;
    bool checked(WindowControl control) const override;
    void set_path(const std::string& path) override;
    std::string path() const override;
    void set_status(const std::string& text, std::uint32_t text_colour,
                    std::uint32_t background) override;
    void set_progress_range(int low, int high) override;
    void set_progress(int value) override;
    void set_progress_colour(std::optional<std::uint32_t> colour) override;
    void set_title(const std::string& title) override;
    void set_wait_cursor(bool waiting) override;
    void ask(int question, const BoxText& box) override;
    void ask_completion(int question) override;
    void choose_file(int question, const std::string& folder) override;
    void ask_port_setup(int question, const std::vector<std::string>& ports,
                        const std::string& port_text, const std::string& baud_text) override;
    void cancel_questions() override;
    void notify(const BoxText& box) override;
    void show_log(bool shown) override;
    void close_window() override;

    // The main window's events, as the flow hears them.
    void open_clicked() override {
        if (flow_) flow_->open_clicked();
    }
    void start_clicked() override {
        if (flow_) flow_->start_clicked();
    }
    void close_asked() override;
    void port_setup_clicked() override {
        if (flow_) flow_->port_setup_clicked();
    }
    void files_dropped(const std::vector<std::wstring>& paths) override;
    void key_command(int id) override;
    void about_asked() override;
    void logo_clicked() override;
    bool may_end_session() override { return !run_under_way_ || !run_under_way_(); }
    void session_ending() override;
    LRESULT app_message(UINT msg, WPARAM w, LPARAM l) override;
    // The log window's "&Exit", Esc and close box; its "&Clean".
    void log_closed() {
        if (flow_) flow_->log_window_closed();
    }
    void log_cleaned() {
        if (flow_) flow_->log_cleaned();
    }

    // WM_APP_QUESTION: the next question shown and answered.
    void show_next_question();
    // The questions waiting to be shown, and whether one is open now.
    std::size_t questions_waiting() const { return questions_.size(); }
    bool question_open() const { return open_ != Kind::none; }

  private:
    enum class Kind { none, box, completion, file, port_setup };
    struct Question {
        int number;
        Kind kind;
        BoxText box;
        std::string folder;
        std::vector<std::string> ports;
        std::string port_text, baud_text;
        bool cancelled = false;
    };
    void queue(Question q);
    void answer_cancelled(const Question& q);

    MainWindow& window_;
    LogWindow& log_;
    WindowEvents* flow_ = nullptr;
    std::function<bool()> run_under_way_;
    std::wstring vendor_address_;
    std::function<LRESULT(UINT, WPARAM, LPARAM)> other_message_;
    std::deque<Question> questions_;
    Kind open_ = Kind::none;
    BoxButtons open_buttons_ = BoxButtons::ok;
    // Boxes nobody waits for, each on a thread of its own with no owner window.
    struct NoticeState {
        std::atomic<DWORD> thread_id{0};
        std::atomic<bool> done{false};
    };
    struct Notice {
        std::shared_ptr<NoticeState> state;
        std::thread thread;
    };
    std::vector<Notice> notices_;
    bool closed_ = false;
};

// 0xRRGGBB as Windows' 0x00BBGGRR.
constexpr COLORREF colour_ref(std::uint32_t rgb) {
    return RGB((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF);
}

}  // namespace tarvex::win32
