#pragma once
// The compatibility decision: whether the loaded package may go to the connected handset, and
// how much of its image. Taken once per connection, after the AT dialogue read the handset's
// versions; the worker sends the download command on proceed and disconnects with reason 0 on
// refuse (the refusing check has already posted its own message).
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "core/log_sink.h"
#include "package/version_parse.h"

namespace tarvex {

// The boot-loader area at the start of every image; "stack area only" sends what follows it.
inline constexpr std::size_t kBootLoaderAreaSize = 0x40000;

// Type verdicts.
inline constexpr int kTypeRefused = 123;  // refuse with 208; development mode shows 207, goes on
inline constexpr int kTypeSame = 124;
inline constexpr int kTypeChange = 126;  // shows 209 and goes on

struct CompatibilityInput {
    const std::array<bsp_version_s, 3>& bsp;  // [0] image, [1] handset
    const std::array<sw_version_s, 4>&
        sw;  // [0] image stack, [1] handset, [2] image MMI, [3] handset system
    std::span<const std::uint8_t> image;  // m_image_base, m_image_size
    bool force_boot = false;              // bit 2 of the start request
    bool force_stack = false;             // bit 1
    bool force_mmi = false;               // bit 0
    bool dev_mode = false;                // m_nDevMode
};

// What the decision tells the dialog and asks of the user, on the worker's behalf.
struct CompatibilityHooks {
    // Posts WM_USER_BTN_CTRL (wParam, string number) to the dialog.
    std::function<void(int enable, int string_number)> post_btn_ctrl;
    // Sends WM_USER_ASK_YESNO (0, string number) and returns the answer (6 = yes).
    std::function<int(int string_number)> ask_yes_no;
};

struct CompatibilityDecision {
    bool proceed = false;
    // m_send_ptr / m_send_size, setup mode and m_segment_count; meaningful on proceed.
    std::span<const std::uint8_t> extent;
    int setup_mode = 0;
    int segment_count = 0;
    // Every WM_USER_BTN_CTRL string the decision posted, in order (a refusal names its reason
    // here; 209 and 207 are shown while the upgrade goes on). Empty for the user's "no".
    std::vector<int> posted_strings;
};

[[nodiscard]] CompatibilityDecision decide_compatibility(const CompatibilityInput& input,
                                                         LogSink& log,
                                                         const CompatibilityHooks& hooks);

}  // namespace tarvex
