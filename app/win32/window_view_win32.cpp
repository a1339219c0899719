/*
 * Puts the flow's requests on the main window and passes the user's actions back, converting text
 * between the flow's narrow strings and Windows' wide ones. A question travels from queue()
 * through WM_APP_QUESTION to show_next_question(), which blocks in the dialog and then reports the
 * answer to flow_ under the question's number. open_ and questions_ are shared by that path and
 * cancel_questions() without a lock, so both belong to the window's thread; notices run on threads
 * of their own, which the destructor joins. closed_ marks the window as gone, which ends the wait
 * in session_ending() and turns later questions into cancelled ones.
 */
#include "app/win32/window_view_win32.h"

#include <commctrl.h>
#include <shellapi.h>

#include "app/strings.h"
#include "app/win32/boxes.h"
#include "app/win32/resource_ids.h"
#include "platform/program_text.h"
#include "platform/win32_text.h"

namespace tarvex::win32 {

namespace {

using platform::win32::narrow;
using platform::win32::widen;

int control_id(WindowControl c) {
    switch (c) {
        case WindowControl::start:
            return IDC_START;
        case WindowControl::open:
            return IDC_OPEN;
        case WindowControl::exit:
            return IDC_EXIT;
        case WindowControl::path:
            return IDC_PATH;
        case WindowControl::port_setup:
            return IDC_PORT_SETUP;
        case WindowControl::force_boot:
            return IDC_FORCE_BOOT;
        case WindowControl::downgrade:
            return IDC_DOWNGRADE;
    }
    // Reached only by a value outside the enumerators; a new control needs its own case above, or
    // it ends up here with id 0.
    return 0;
}

// Buttons and icon occupy separate bits of the MessageBoxW type, so they can be joined with OR:
// yes_no (0x4) with question (0x20) gives 0x24. MB_OK is 0 and BoxIcon::none adds nothing, so a
// plain OK box has type 0.
UINT box_type(const BoxText& box) {
    UINT type = 0;
    switch (box.buttons) {
        case BoxButtons::ok:
            type = MB_OK;
            break;
        case BoxButtons::ok_cancel:
            type = MB_OKCANCEL;
            break;
        case BoxButtons::yes_no:
            type = MB_YESNO;
            break;
    }
    switch (box.icon) {
        case BoxIcon::none:
            break;
        case BoxIcon::information:
            type |= MB_ICONINFORMATION;
            break;
        case BoxIcon::warning:
            type |= MB_ICONWARNING;
            break;
        case BoxIcon::error:
            type |= MB_ICONERROR;
            break;
        case BoxIcon::question:
            type |= MB_ICONQUESTION;
            break;
    }
    return type;
}

BoxAnswer answer_of(int id) {
    switch (id) {
        case IDOK:
            return BoxAnswer::ok;
        case IDYES:
            return BoxAnswer::yes;
        case IDNO:
            return BoxAnswer::no;
        default:
            // Takes in IDCANCEL and also 0, the value MessageBoxW gives when it fails, so a box
            // that could not be shown never counts as consent.
            return BoxAnswer::cancel;
    }
}

// Every dialog of this thread over `owner` (a box, the Open dialog, the completion dialog) is
// told its cancelling button; a yes/no box, which has no Cancel, its No.
BOOL CALLBACK cancel_dialog(HWND hwnd, LPARAM owner) {
    wchar_t cls[16];
    // "#32770" is the window class Windows gives its dialogs. A longer class name is cut to 15
    // characters by the buffer and still cannot match. The owner test leaves alone dialogs that do
    // not stand on the main window.
    if (GetClassNameW(hwnd, cls, 16) && lstrcmpW(cls, L"#32770") == 0 &&
        GetWindow(hwnd, GW_OWNER) == reinterpret_cast<HWND>(owner)) {
        // Posted, not sent, so that the dialog's own nested loop handles it after this enumeration
        // has returned.
        PostMessageW(hwnd, WM_COMMAND, IDCANCEL, 0);
        PostMessageW(hwnd, WM_COMMAND, IDNO, 0);
    }
    // TRUE keeps the enumeration going to the thread's next window.
    return TRUE;
}

// Needs no class or owner test such as cancel_dialog has: it is used only on a notice's thread,
// which runs nothing but one MessageBoxW.
BOOL CALLBACK close_notice(HWND hwnd, LPARAM) {
    PostMessageW(hwnd, WM_COMMAND, IDOK, 0);
    return TRUE;
}

}  // namespace

// The window and the log are held by reference and must outlive the view. flow_ stays null until
// set_flow(), which is why the event handlers test it.
Win32View::Win32View(MainWindow& window, LogWindow& log, std::wstring vendor_address,
                     std::function<LRESULT(UINT, WPARAM, LPARAM)> other_message)
    : window_(window),
      log_(log),
      vendor_address_(std::move(vendor_address)),
      other_message_(std::move(other_message)) {}

void Win32View::set_flow(WindowEvents* flow, std::function<bool()> run_under_way) {
    flow_ = flow;
    run_under_way_ = std::move(run_under_way);
}

// Passing false says this is no terminal hang-up, which the flow would ignore during an upgrade; a
// run is protected earlier, by may_end_session(). If the flow can close at once, closed_ is
// already set and the loop below is never entered.
void Win32View::session_ending() {
    if (!flow_) return;
    flow_->told_to_end(false);
    // Windows may end the process as soon as this returns: the worker closes its port and the
    // flow its window first, for a few seconds at most.
    const ULONGLONG until = GetTickCount64() + 5000;
    // Messages are still dispatched here because the flow may need them to finish closing;
    // close_window() then sets closed_ and ends the loop.
    MSG msg;
    while (!closed_ && GetTickCount64() < until) {
        if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
            // Sleeps until input comes, but at most 50 ms, so the deadline is looked at again
            // without spinning.
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
            continue;
        }
        if (msg.message == WM_QUIT) {
            // PeekMessageW has already removed the WM_QUIT, so it is posted again with its exit
            // code for the program's outer loop to find.
            PostQuitMessage(static_cast<int>(msg.wParam));
            break;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

// With a flow the window may stay open, since the flow can ask first; without one there is nobody
// to ask and it closes directly.
void Win32View::close_asked() {
    if (flow_)
        flow_->close_requested();
    else
        close_window();
}

LRESULT Win32View::app_message(UINT msg, WPARAM w, LPARAM l) {
    if (msg == WM_APP_QUESTION) {
        show_next_question();
        return 0;
    }
    return other_message_ ? other_message_(msg, w, l) : 0;
}

void Win32View::about_asked() {
    // A string that cannot be loaded becomes empty, so the box still opens. With name "X" and
    // version "1.2" the heading reads "X Version (v1.2) ".
    const std::wstring name = widen(load_string(IDS_APP_NAME).value_or(""));
    const std::wstring version = L"(v" + widen(platform::product_version()) + L")";
    about_box(window_.state().instance, window_.hwnd(), name + L" Version " + version + L" ",
              widen(load_string(IDS_RIGHTS_NOTICE).value_or("")), L"About " + name + L" ");
}

void Win32View::logo_clicked() {
    ShellExecuteW(window_.hwnd(), L"open", vendor_address_.c_str(), nullptr, nullptr,
                  SW_SHOWNORMAL);
}

Win32View::~Win32View() {
    // A notice still open ends with the program.
    for (Notice& n : notices_) {
        // Told OK until it has ended: a box that is not up yet is closed once it is.
        while (!n.state->done) {
            // The id is 0 until the notice's thread has started and stored it; such a pass only
            // sleeps and tries again.
            if (const DWORD id = n.state->thread_id) EnumThreadWindows(id, &close_notice, 0);
            Sleep(20);
        }
        // Destroying a std::thread that is still joinable terminates the process, so each one is
        // joined even when its box closed long ago.
        n.thread.join();
    }
}

void Win32View::enable(WindowControl control, bool enabled) {
    window_.enable(control_id(control), enabled);
}

void Win32View::show(WindowControl control, bool shown) {
    window_.show_control(control_id(control), shown);
}

void Win32View::check(WindowControl control, bool checked) {
    window_.set_checked(control_id(control), checked);
}

bool Win32View::checked(WindowControl control) const {
    return window_.checked(control_id(control));
}

void Win32View::set_path(const std::string& path) {
    window_.set_path(widen(path));
}

std::string Win32View::path() const {
    return narrow(window_.path());
}

void Win32View::set_status(const std::string& text, std::uint32_t text_colour,
                           std::uint32_t background) {
    // colour_ref swaps red and blue: 0xFF8000 from the flow becomes 0x000080FF for Windows.
    window_.set_status(widen(text), colour_ref(text_colour), colour_ref(background));
}

void Win32View::set_progress_range(int low, int high) {
    window_.set_progress_range(low, high);
}

void Win32View::set_progress(int value) {
    window_.set_progress(value);
}

void Win32View::set_progress_colour(std::optional<std::uint32_t> colour) {
    // No colour means CLR_DEFAULT, which returns the bar to the system's own colour.
    window_.set_progress_colour(colour ? colour_ref(*colour) : CLR_DEFAULT);
}

void Win32View::set_title(const std::string& title) {
    window_.set_title(widen(title));
}

void Win32View::set_wait_cursor(bool waiting) {
    window_.set_wait_cursor(waiting);
}

void Win32View::queue(Question q) {
    // Stored before the message is posted, so the handler finds it.
    questions_.push_back(std::move(q));
    PostMessageW(window_.hwnd(), WM_APP_QUESTION, 0, 0);
}

void Win32View::ask(int question, const BoxText& box) {
    // The braces fill Question in the order its fields are declared, with cancelled left false; a
    // field inserted in the middle would shift the values in all four callers.
    queue({question, Kind::box, box, {}, {}, {}, {}});
}

void Win32View::ask_completion(int question) {
    queue({question, Kind::completion, {}, {}, {}, {}, {}});
}

void Win32View::choose_file(int question, const std::string& folder) {
    queue({question, Kind::file, {}, folder, {}, {}, {}});
}

void Win32View::ask_port_setup(int question, const std::vector<std::string>& ports,
                               const std::string& port_text, const std::string& baud_text) {
    queue({question, Kind::port_setup, {}, {}, ports, port_text, baud_text});
}

void Win32View::cancel_questions() {
    // Those not shown yet are answered, cancelled, when their message comes; the one open now
    // is closed as its cancelling button, and its nested loop answers it.
    for (Question& q : questions_) q.cancelled = true;
    // Only this thread's dialogs are searched, so notices, on their own threads, stay up.
    if (open_ != Kind::none)
        EnumThreadWindows(GetCurrentThreadId(), &cancel_dialog,
                          reinterpret_cast<LPARAM>(window_.hwnd()));
}

// Gives the flow what closing that dialog by its cancelling button would give. Even a question
// nobody saw must be answered: the flow holds back other messages while a modal question is open.
// An empty path or nullopt is read there as cancelled.
void Win32View::answer_cancelled(const Question& q) {
    switch (q.kind) {
        case Kind::box:
            flow_->box_answered(q.number, cancelling_answer(q.box.buttons));
            break;
        case Kind::completion:
            flow_->box_answered(q.number, BoxAnswer::cancel);
            break;
        case Kind::file:
            flow_->file_chosen(q.number, {});
            break;
        case Kind::port_setup:
            flow_->port_setup_answered(q.number, std::nullopt);
            break;
        case Kind::none:
            break;
    }
}

void Win32View::show_next_question() {
    // One box at a time: the next waits until the open one is answered.
    if (open_ != Kind::none || questions_.empty()) return;
    // Taken out of the queue before it is shown, because the nested loop may add questions or
    // cancel the waiting ones meanwhile.
    Question q = std::move(questions_.front());
    questions_.pop_front();
    if (q.cancelled || closed_) {
        answer_cancelled(q);
    } else {
        HWND owner = window_.hwnd();
        // Set before the blocking call: while the dialog runs its nested loop, this is what stops
        // a second question from opening and tells cancel_questions() there is something to close.
        open_ = q.kind;
        switch (q.kind) {
            case Kind::box: {
                open_buttons_ = q.box.buttons;
                const int id =
                    message_box(owner, widen(q.box.text), widen(q.box.caption), box_type(q.box));
                // Cleared before the flow hears the answer, since the flow may cancel or ask again
                // from inside that call and must not find this question still open. The other
                // kinds keep the same order.
                open_ = Kind::none;
                flow_->box_answered(q.number, answer_of(id));
                break;
            }
            case Kind::completion: {
                const bool upgrade = completion_dialog(window_.state().instance, owner);
                open_ = Kind::none;
                flow_->box_answered(q.number, upgrade ? BoxAnswer::ok : BoxAnswer::cancel);
                break;
            }
            case Kind::file: {
                const auto file = choose_package(owner, widen(q.folder));
                open_ = Kind::none;
                // An empty string tells the flow that the Open dialog was cancelled.
                flow_->file_chosen(q.number, file ? narrow(*file) : std::string());
                break;
            }
            case Kind::port_setup: {
                std::vector<std::wstring> ports;
                for (const std::string& p : q.ports) ports.push_back(widen(p));
                const auto port =
                    port_setup_dialog(window_.state().instance, owner, ports, widen(q.port_text));
                open_ = Kind::none;
                // The rate list is hidden: its text is the first rate, as it always was.
                flow_->port_setup_answered(
                    q.number,
                    port ? std::optional<PortSetupChoice>(PortSetupChoice{narrow(*port), "115200"})
                         : std::nullopt);
                break;
            }
            case Kind::none:
                open_ = Kind::none;
                break;
        }
    }
    // A WM_APP_QUESTION that arrived while a dialog was open was used up by the early return
    // above. If two questions came in that time, this post brings up the first, and the same line
    // after it the second.
    if (!questions_.empty()) PostMessageW(window_.hwnd(), WM_APP_QUESTION, 0, 0);
}

void Win32View::notify(const BoxText& box) {
    // No owner: the window stays usable, and the box stays up whatever the window does.
    auto state = std::make_shared<NoticeState>();
    // The lambda owns its converted texts, as the caller's BoxText may be gone before the thread
    // runs. The state is shared, so it keeps its address when notices_ grows.
    std::thread thread([state, text = widen(box.text), caption = widen(box.caption),
                        type = box_type(box)] {
        // Stored before the box opens, so the destructor can find this thread's windows.
        state->thread_id = GetCurrentThreadId();
        MessageBoxW(nullptr, text.c_str(), caption.c_str(), type | MB_TOPMOST | MB_SETFOREGROUND);
        state->done = true;
    });
    // The entry stays until the destructor joins its thread, also after the box has been closed.
    notices_.push_back({std::move(state), std::move(thread)});
}

void Win32View::show_log(bool shown) {
    log_.show(shown);
}

void Win32View::close_window() {
    // Set first, because DestroyWindow calls the window's procedure before it returns, and
    // whatever runs from there should already see the view as closed.
    closed_ = true;
    DestroyWindow(window_.hwnd());
    PostQuitMessage(0);
}

// The four development keys stand for steps 1 to 4 of the flow's key sequence, so exchanging two
// cases would change the sequence the user must type. Unknown ids are ignored.
void Win32View::key_command(int id) {
    if (!flow_) return;
    switch (id) {
        case ID_DEV_KEY1:
            flow_->key(WindowKey::ctrl_k);
            break;
        case ID_DEV_KEY2:
            flow_->key(WindowKey::ctrl_w);
            break;
        case ID_DEV_KEY3:
            flow_->key(WindowKey::ctrl_m);
            break;
        case ID_DEV_KEY4:
            flow_->key(WindowKey::ctrl_y);
            break;
        case ID_LOG_TOGGLE:
            flow_->key(WindowKey::ctrl_d);
            break;
        case ID_DUMP_TOGGLE:
            flow_->key(WindowKey::ctrl_t);
            break;
        default:
            break;
    }
}

void Win32View::files_dropped(const std::vector<std::wstring>& paths) {
    if (!flow_) return;
    std::vector<std::string> out;
    for (const std::wstring& p : paths) out.push_back(narrow(p));
    // The whole list goes over in the order received, even when it is empty; choosing among the
    // files is left to the flow.
    flow_->files_dropped(out);
}

}  // namespace tarvex::win32
