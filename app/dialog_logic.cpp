/*
 * Turns the numbers a worker reports, and the user's choices, into plain values for a front end to
 * act on: whether to go on, which option bits to send, how far the progress bar runs, which text
 * and icon a box shows. The free functions keep no state, so their order does not matter.
 * DevKeySequence does remember: its steps set three flags in turn, and expired() clears them.
 */
#include "app/dialog_logic.h"

#include "core/messages.h"

namespace tarvex {

DeviceCountDecision decide_device_count(int modem_count, int worker_count, bool upgrade_another) {
    DeviceCountDecision d;
    // One handset on each path, 1 + 1, makes two and stops the run.
    const int total = modem_count + worker_count;
    if (total == 1) {
        d.result = 1;
        if (upgrade_another)
            d.continue_upgrade_another = true;
        else
            d.enable_start_open = true;
    } else if (total > 1) {
        d.message = IDS_MULTIPLE_HANDSETS;
    } else {
        d.message = IDS_NOT_CONNECTED;
    }
    return d;
}

int start_option_bits(bool force_boot, bool downgrade) {
    return (force_boot ? START_FORCE_BOOT : 0) | (downgrade ? START_DOWNGRADE : 0);
}

ProgressRange progress_range(int count, int part) {
    ProgressRange r;
    // A count of 2 gives 6 * 2 - 1 = 11; busy and wide stay false for this part.
    if (part == CHECK_COM_PORT_PART) {
        // Six attempts per candidate; the maximum is taken as 16 bits, so none gives 65535.
        r.high = static_cast<std::uint16_t>(6 * count - 1);
        return r;
    }
    r.busy = true;
    r.high = count;
    r.wide = count > 32767;
    return r;
}

DevKeySequence::Action DevKeySequence::step(int step) {
    switch (step) {
        case 1:
            m_bDevKey1 = true;
            return Action::arm_timer;
        case 2:
            if (!m_bDevKey1) return Action::none;
            m_bDevKey2 = true;
            return Action::arm_timer;
        case 3:
            if (!m_bDevKey1 || !m_bDevKey2) return Action::none;
            m_bDevKey3 = true;
            return Action::arm_timer;
        case 4:
            if (!m_bDevKey1 || !m_bDevKey2 || !m_bDevKey3) return Action::none;
            // Clearing the flags here means the next switch needs the whole sequence again.
            expired();
            return Action::switch_mode;
        default:
            return Action::none;
    }
}

void DevKeySequence::expired() {
    m_bDevKey1 = m_bDevKey2 = m_bDevKey3 = false;
}

static std::string text_or_unknown(int number, std::string_view vendor) {
    // A number without a string falls back to the unknown-error string, then to the fixed text.
    if (auto s = load_string(number, vendor)) return *s;
    return load_string(IDS_UNKNOWN_ERROR, vendor).value_or("Unknown error occurred");
}

Box button_control_box(int string_number, std::string_view vendor_address) {
    const bool done =
        string_number == IDS_UPGRADE_COMPLETE_2 || string_number == IDS_BOOTLOADER_UPGRADE_COMPLETE;
    return {text_or_unknown(string_number, vendor_address),
            done ? BoxIcon::information : BoxIcon::error};
}

Box yes_no_box(int string_number, std::string_view vendor_address) {
    return {text_or_unknown(string_number, vendor_address), BoxIcon::question};
}

}  // namespace tarvex
