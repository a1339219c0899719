// A package from Open, a drop or the command line: handed to the worker, which logs its digest
// and checks it; what the check found decides what Start does.
#include <filesystem>

#include "app/package_note.h"
#include "app/strings.h"
#include "app/window_flow.h"

namespace tarvex {

void WindowFlow::open_clicked() {
    take_path_field();
    // The Open dialog starts where the path field points.
    std::string folder;
    if (!path_.empty()) {
        const std::filesystem::path at(path_);
        std::error_code ec;
        folder = std::filesystem::is_directory(at, ec)
                     ? std::filesystem::absolute(at, ec).string()
                     : std::filesystem::absolute(at, ec).parent_path().string();
    }
    const int number = questions_.add([this](const QuestionAnswer& a) {
        if (a.path.empty()) return;
        when_worker_free([this, path = a.path] {
            path_ = path;
            open_package();
        });
    });
    modal(
        number, [this, number, folder] { view_.choose_file(number, folder); },
        [this, number] { questions_.answer(number, QuestionAnswer{}); });
}

void WindowFlow::files_dropped(const std::vector<std::string>& paths) {
    // From the last to the first: the first of the list is what remains. Nothing is opened: Start
    // examines a dropped package first.
    for (auto it = paths.crbegin(); it != paths.crend(); ++it) {
        const std::filesystem::path p(*it);
        std::error_code ec;
        path_ = p.is_absolute() ? *it : std::filesystem::absolute(p, ec).string();
        update_path_field();
    }
}

bool WindowFlow::open_package() {
    if (!proc_ || proc_->main_window() == 0) return false;
    update_path_field();
    view_.enable(WindowControl::start, true);
    package_note_due_ = true;
    // Through the upgrade thread, which logs the package's digest and checks it first.
    const std::optional<PackageOpened> opened = proc_->open_package(path_);
    if (!opened) return false;
    opened_path_ = opened->usable ? path_ : std::string();
    opened_modem_image_ = opened->usable && opened->modem_image;
    if (opened->usable) {
        set_status(std::string(kReadyStatus));
        set_progress(0);
        update_path_field();
    }
    return opened->usable;
}

std::string WindowFlow::package_note_for(int string_number) {
    // The first box a refused package brings carries the note.
    if (!package_note_due_) return {};
    package_note_due_ = false;
    if (!is_package_refusal(string_number)) return {};
    const std::string note = package_note(path_);
    return note.empty() ? std::string() : "\n\n" + note;
}

}  // namespace tarvex
