#pragma once
// What the main window shows, as text: one line for each change a technician could see (a
// control enabled or shown, the path field, the status line and its colours, the progress bar,
// the title, the log window, the wait cursor) and one for each box, dialog and answer, in the
// order they happened. A window, whatever draws it, is recorded by handing each of its states to
// shot() and each box to event(); the stored traces are tests/traces/window/<scenario>.trace.
//
// A state is compared with the one before and only what differs is written, field by field in
// a fixed order, so that two windows that reach the same states through different calls give the
// same trace. No toolkit here: the Qt window's harness and the flow's recording view share it.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/traces/trace_format.h"

namespace tarvex::trace {

// The controls, in the order their lines are written.
enum class WindowControl { start, open, exit, path, port_setup, force_boot, downgrade };
inline constexpr std::array<std::string_view, 7> kWindowControlNames = {
    "START", "OPEN", "EXIT", "PATH", "PORT_SETUP", "FORCE_BOOT", "DOWNGRADE"};

struct WindowShot {
    struct Control {
        bool enabled = false;
        bool shown = false;
        bool checked = false;  // the two option boxes only
        bool operator==(const Control&) const = default;
    };
    std::string title;
    std::array<Control, 7> controls{};
    std::string path;
    std::string status;
    std::uint32_t status_text = 0;        // 0xRRGGBB
    std::uint32_t status_background = 0;  // 0xRRGGBB
    int progress_low = 0;
    int progress_high = 100;
    int progress_value = 0;
    std::optional<std::uint32_t> progress_colour;  // nothing: the desktop's own
    bool log_shown = false;
    bool wait_cursor = false;

    Control& operator[](WindowControl c) { return controls[static_cast<std::size_t>(c)]; }
    const Control& operator[](WindowControl c) const {
        return controls[static_cast<std::size_t>(c)];
    }
};

inline std::string rgb(std::uint32_t c) {
    return hex(c & 0xFFFFFF, 6);
}

class WindowTrace {
  public:
    // Texts that differ from run to run (a scratch folder) are written as their name.
    void rename(std::string from, std::string to) {
        if (!from.empty()) renames_.emplace_back(std::move(from), std::move(to));
    }

    // The window as it is now: a line for each field that changed since the last state.
    void shot(const WindowShot& s) {
        const bool all = !last_;
        const WindowShot before = last_.value_or(WindowShot{});
        auto changed = [&](auto member) { return all || before.*member != s.*member; };
        if (changed(&WindowShot::title)) add("title " + text(s.title));
        for (std::size_t i = 0; i < s.controls.size(); ++i) {
            const auto& now = s.controls[i];
            const auto& was = before.controls[i];
            const std::string name(kWindowControlNames[i]);
            if (all || now.enabled != was.enabled)
                add(name + (now.enabled ? " enabled" : " disabled"));
            if (all || now.shown != was.shown) add(name + (now.shown ? " shown" : " hidden"));
            const bool option = i >= static_cast<std::size_t>(WindowControl::force_boot);
            if (option && (all || now.checked != was.checked))
                add(name + (now.checked ? " checked" : " unchecked"));
        }
        if (changed(&WindowShot::path)) add("path " + text(s.path));
        if (changed(&WindowShot::status)) add("status " + text(s.status));
        if (changed(&WindowShot::status_text) || changed(&WindowShot::status_background))
            add("status colour " + rgb(s.status_text) + " on " + rgb(s.status_background));
        if (changed(&WindowShot::progress_low) || changed(&WindowShot::progress_high) ||
            changed(&WindowShot::progress_value))
            add("progress " + std::to_string(s.progress_value) + " of " +
                std::to_string(s.progress_low) + ".." + std::to_string(s.progress_high));
        if (changed(&WindowShot::progress_colour))
            add("progress colour " + (s.progress_colour ? rgb(*s.progress_colour) : "default"));
        if (changed(&WindowShot::log_shown))
            add(std::string("log window ") + (s.log_shown ? "shown" : "hidden"));
        if (changed(&WindowShot::wait_cursor))
            add(std::string("cursor ") + (s.wait_cursor ? "wait" : "normal"));
        last_ = s;
    }

    // A box, a dialog, an answer, a file chosen: written as it is.
    void event(const std::string& line) { add(line); }

    // A text quoted and escaped, with the renames applied.
    std::string text(std::string_view s) const {
        std::string out(s);
        for (const auto& [from, to] : renames_)
            for (std::size_t at = out.find(from); at != std::string::npos;
                 at = out.find(from, at + to.size()))
                out.replace(at, from.size(), to);
        return escape(out);
    }

    const std::vector<std::string>& lines() const { return lines_; }
    std::string str() const {
        std::string out;
        for (const auto& l : lines_) out += l + "\n";
        return out;
    }

  private:
    void add(std::string line) { lines_.push_back(std::move(line)); }

    std::optional<WindowShot> last_;
    std::vector<std::pair<std::string, std::string>> renames_;
    std::vector<std::string> lines_;
};

// The stored trace of a window scenario: compared, or written anew by scripts/update-traces.sh
// (TARVEX_UPDATE_TRACES) when the recorder may store it (the Qt window's is the one recorded).
// Returns what is wrong, empty when it matches.
inline std::string compare_window_trace(const std::filesystem::path& folder,
                                        const std::string& name, const std::string& about,
                                        const std::string& recorded, bool may_store = true) {
    const std::string text = "# " + name + ": " + about + "\n" + recorded;
    const auto path = folder / (name + ".trace");
    if (updating() && may_store) {
        std::filesystem::create_directories(folder);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
        return {};
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return path.string() + " is missing: run scripts/update-traces.sh";
    std::stringstream stored;
    stored << in.rdbuf();
    if (stored.str() == text) return {};
    std::istringstream a(stored.str()), b(text);
    std::string la, lb;
    int n = 1;
    while (std::getline(a, la) && std::getline(b, lb) && la == lb) ++n;
    return path.string() + " differs from line " + std::to_string(n) + ":\n  stored:   " + la +
           "\n  recorded: " + lb + "\nwhole record:\n" + text;
}

}  // namespace tarvex::trace
