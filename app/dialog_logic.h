#pragma once
// What a front end decides, whatever draws it: the device count rule, the start request's option
// bits, the progress range, the box for a worker's string number. The Qt dialog and the terminal
// front end both use it, and it is tested without a display.
#include <cstdint>
#include <string>
#include <string_view>

#include "app/strings.h"
#include "app/window_view.h"

namespace tarvex {

// WM_USER_DEVICE_COUNT: the dialog's own modem-port count plus the worker's count.
struct DeviceCountDecision {
    int result = 0;   // 1 = continue, 0 = stop
    int message = 0;  // string to show (143 or 57358), 0 for none
    bool enable_start_open = false;
    bool continue_upgrade_another = false;  // re-open the package and press Start
};
DeviceCountDecision decide_device_count(int modem_count, int worker_count, bool upgrade_another);

// WM_USER_START_UPGRADE lParam: bit 2 forced boot loader, bit 0 downgrade (forced MMI); bit 1 is
// never set by the dialog.
int start_option_bits(bool force_boot, bool downgrade);

// WM_USER_PROG_SETUP: the progress range the dialog sets.
struct ProgressRange {
    std::int64_t low = 0;
    std::int64_t high = 0;
    bool wide = false;  // a 32-bit range (more than 32767 segments)
    bool busy = false;  // an upgrade is under way: closing asks first
};
ProgressRange progress_range(int count, int part);

// The box a WM_USER_BTN_CTRL / WM_USER_ASK_YESNO string number shows (information, error or
// question).
struct Box {
    std::string text;  // the string, or 168 when the table has none
    BoxIcon icon;
};
Box button_control_box(int string_number, std::string_view vendor_address);
Box yes_no_box(int string_number, std::string_view vendor_address);

// The development sequence Ctrl+K, Ctrl+W, Ctrl+M, Ctrl+Y: each key within kWindowMs of the one
// before (the dialog's timer kTimerId). A step out of order is ignored without clearing anything.
class DevKeySequence {
  public:
    static constexpr int kTimerId = 1;
    static constexpr int kWindowMs = 500;
    enum class Action {
        none,         // nothing to do
        arm_timer,    // (re)start the timer for kWindowMs
        switch_mode,  // kill the timer and switch development mode
    };
    // step: 1 to 4, the position of the key in the sequence.
    Action step(int step);
    // The timer expired: the sequence starts again (the dialog kills the timer).
    void expired();

  private:
    bool m_bDevKey1 = false;
    bool m_bDevKey2 = false;
    bool m_bDevKey3 = false;
};

// The status line once a run has ended without completing (no handset, a refused package, a cut
// cable, a failed transfer): the terminal's own words for it, "The upgrade was not done.", without
// the full stop that no status line has.
inline constexpr std::string_view kRunNotDoneStatus = "The upgrade was not done";
// The status line once a package is checked, or "&Upgrade" was chosen after a completed run.
inline constexpr std::string_view kReadyStatus = "Ready to Start";

// The caption of every box the worker asks for.
inline constexpr std::string_view kBoxCaption = "Quorvel Tarvex Upgrader";

}  // namespace tarvex
