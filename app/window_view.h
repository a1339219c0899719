#pragma once
// The main window as the window's flow (app/window_flow.*) sees it, whatever toolkit draws it:
// the Qt dialog on Linux, the native window on Windows, a recording view in the tests. The flow
// decides everything (what is enabled, what the status line says, which box comes next); a view
// only draws what it is told and hands the user's actions back as WindowEvents calls.
//
// The flow keeps its own timers (the development keys' half second, re-detection) on the window
// thread's platform::MessageLoop, which the view's toolkit pumps (a Qt host, a Win32 message
// pump, a test by hand); it also hears the upgrade thread and the modem thread through that loop.
//
// Every call comes on the window's own thread and returns at once. Nothing here waits for the
// user: a box, the completion dialog, the Open dialog and Port Setup are questions, each with a
// number the flow gives it, shown by the view and answered later through WindowEvents, after
// the call that asked has returned. Texts are UTF-8; colours are 0xRRGGBB.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarvex {

// The window's controls.
enum class WindowControl {
    start,       // "&START_"
    open,        // "&OPEN_"
    exit,        // "&EXIT_"
    path,        // the package path field
    port_setup,  // "Port Setup" (development mode)
    force_boot,  // "Forced Bootloader upgrade enable" (development mode)
    downgrade,   // "Downgrade enable" (development mode)
};

// A message box: its caption, text, icon and buttons. The first button is the default (Enter);
// Esc and closing the box give the cancelling answer (Cancel, No, or OK when it is alone).
enum class BoxIcon { none, information, warning, error, question };
enum class BoxButtons { ok, ok_cancel, yes_no };
enum class BoxAnswer { ok, cancel, yes, no };
// The answer a box gives when it is closed without a choice, or nobody may be asked any more:
// Cancel, No, or OK when it stands alone.
inline BoxAnswer cancelling_answer(BoxButtons buttons) {
    switch (buttons) {
        case BoxButtons::ok:
            return BoxAnswer::ok;
        case BoxButtons::ok_cancel:
            return BoxAnswer::cancel;
        case BoxButtons::yes_no:
            break;
    }
    return BoxAnswer::no;
}
struct BoxText {
    std::string caption;  // empty: the standard box's caption, which the program leaves empty
    std::string text;
    BoxIcon icon = BoxIcon::none;
    BoxButtons buttons = BoxButtons::ok;
};

// Port Setup's answer for OK: the texts of its two lists.
struct PortSetupChoice {
    std::string port_text;
    std::string baud_text;
};

// The keys the flow hears; every other key is the view's own (Enter and Esc swallowed, F1 the
// about box, Alt+F4 the close path as WindowEvents::close_requested). The about box, the context
// menu and the logo's web address are the view's own too.
enum class WindowKey { ctrl_k, ctrl_w, ctrl_m, ctrl_y, ctrl_d, ctrl_t };

class WindowView {
  public:
    virtual ~WindowView() = default;

    // --- the controls ---------------------------------------------------------------------
    // Enabled (takes clicks and keys) or greyed.
    virtual void enable(WindowControl control, bool enabled) = 0;
    // Shown or hidden; a hidden control keeps its enabled state.
    virtual void show(WindowControl control, bool shown) = 0;
    // The two option boxes: ticked or not.
    virtual void check(WindowControl control, bool checked) = 0;
    // What the user has ticked in an option box.
    virtual bool checked(WindowControl control) const = 0;
    // The path field: its text set, or read as the user may have typed it.
    virtual void set_path(const std::string& path) = 0;
    virtual std::string path() const = 0;

    // --- status line, progress bar, title, cursor -----------------------------------------
    // The status line's text, drawn in `text_colour` on `background`.
    virtual void set_status(const std::string& text, std::uint32_t text_colour,
                            std::uint32_t background) = 0;
    // The bar's range; the value it shows is set apart (a range alone draws nothing new).
    virtual void set_progress_range(int low, int high) = 0;
    virtual void set_progress(int value) = 0;
    // The bar's colour; nothing: the desktop's own.
    virtual void set_progress_colour(std::optional<std::uint32_t> colour) = 0;
    // The window's title.
    virtual void set_title(const std::string& title) = 0;
    // The wait cursor over the whole program while the modem ports are counted.
    virtual void set_wait_cursor(bool waiting) = 0;

    // --- questions, answered later through WindowEvents -------------------------------------
    // A modal box over the window; WindowEvents::box_answered(question, answer) follows.
    virtual void ask(int question, const BoxText& box) = 0;
    // The completion dialog, "You can exit or upgrade another phone now.": "&Upgrade" (Enter)
    // answers ok, "Exit" (Esc) cancel, through WindowEvents::box_answered.
    virtual void ask_completion(int question) = 0;
    // The Open dialog for a package (.stf or .bin), starting in `folder` (empty: the current
    // one); WindowEvents::file_chosen(question, path) follows, an empty path for Cancel.
    virtual void choose_file(int question, const std::string& folder) = 0;
    // Port Setup over the window, the window staying usable: `ports` in the order given, the
    // port and rate texts preselected; WindowEvents::port_setup_answered follows.
    virtual void ask_port_setup(int question, const std::vector<std::string>& ports,
                                const std::string& port_text, const std::string& baud_text) = 0;
    // Every question still open ends as its cancelling answer (the program is ending), each
    // answered through WindowEvents as if the user had cancelled it.
    virtual void cancel_questions() = 0;

    // --- boxes nobody waits for -------------------------------------------------------------
    // A box that stands on its own, with one OK, the window usable meanwhile; several may be
    // open at once (the cable-lost warning, "SendMessage fail").
    virtual void notify(const BoxText& box) = 0;

    // --- the log window, the end -----------------------------------------------------------
    // The log window shown (on top, its lines up to now in it) or hidden.
    virtual void show_log(bool shown) = 0;
    // The flow is done: the window closes and the program ends.
    virtual void close_window() = 0;
};

// What a view hands the flow: the user's actions and the answers to its questions. The flow
// implements it; the view calls it on the window's thread, never from inside a WindowView call.
class WindowEvents {
  public:
    virtual ~WindowEvents() = default;
    virtual void open_clicked() = 0;
    virtual void start_clicked() = 0;
    virtual void port_setup_clicked() = 0;
    // Exit, the window's close box, Alt+F4: the close path, which asks first during a run.
    virtual void close_requested() = 0;
    virtual void key(WindowKey key) = 0;
    // Files dropped on the window, local paths in the order of the drop.
    virtual void files_dropped(const std::vector<std::string>& paths) = 0;
    // The log window's Exit, Esc or close box: the worker is asked to hide it.
    virtual void log_window_closed() = 0;
    // The log window's "&Clean": its lines go, from the log the worker keeps too.
    virtual void log_cleaned() = 0;
    virtual void box_answered(int question, BoxAnswer answer) = 0;
    virtual void file_chosen(int question, const std::string& path) = 0;
    // Port Setup's answer: the two lists' texts for OK, nothing for Cancel.
    virtual void port_setup_answered(int question,
                                     const std::optional<PortSetupChoice>& choice) = 0;
    // The program was told to end from outside (SIGTERM, SIGINT, SIGHUP; WM_ENDSESSION): the
    // close path without the question. A hang-up is ignored while an upgrade is under way.
    virtual void told_to_end(bool hang_up) = 0;
};

}  // namespace tarvex
