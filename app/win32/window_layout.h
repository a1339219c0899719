#pragma once
// Where the main window's controls go: the places of the skin, in pixels of a 96 dpi screen (the
// hidden development controls in the template's dialog units, made pixels), and the same scaled
// for a screen of another density. No Windows call: tested on both systems.
#include <array>

namespace tarvex::win32 {

struct Rect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const Rect&) const = default;
};

inline constexpr int kClientWidth = 650;
inline constexpr int kClientHeight = 450;
inline constexpr int kBaseDpi = 96;

// A length of a 96 dpi screen on a screen of `dpi`, rounded to the nearest pixel.
int scale_to_dpi(int length, int dpi);
Rect scale_to_dpi(const Rect& r, int dpi);

// The picture to draw from for `dpi`: the 1x one at 96 and below, else the 2x one (scaled down
// between 96 and 192, up above).
bool wants_double_pictures(int dpi);

struct ControlPlace {
    int id;  // IDC_* of resource_ids.h
    Rect at_96_dpi;
};
// The controls in tab order: path, Open, Start, Exit, Port Setup, the two check boxes; then the
// status line, the progress bar and the logo's area, which take no focus.
const std::array<ControlPlace, 10>& control_places();
Rect place_of(int id, int dpi);

}  // namespace tarvex::win32
