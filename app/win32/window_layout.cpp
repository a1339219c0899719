#include "app/win32/window_layout.h"

#include "app/win32/resource_ids.h"

namespace tarvex::win32 {

namespace {
// The template's dialog units in pixels of the shell dialog font at 96 dpi (6 x 13 base units).
constexpr int du_x(int du) {
    return du * 6 / 4;
}
constexpr int du_y(int du) {
    return du * 13 / 8;
}
}  // namespace

int scale_to_dpi(int length, int dpi) {
    // Rounded half away from zero, as MulDiv does.
    const long long scaled = static_cast<long long>(length) * dpi;
    return static_cast<int>(scaled >= 0 ? (scaled + kBaseDpi / 2) / kBaseDpi
                                        : (scaled - kBaseDpi / 2) / kBaseDpi);
}

Rect scale_to_dpi(const Rect& r, int dpi) {
    // The edges are scaled, not the sizes, so neighbours that touch at 96 dpi still touch.
    const int left = scale_to_dpi(r.x, dpi), top = scale_to_dpi(r.y, dpi);
    return {left, top, scale_to_dpi(r.x + r.width, dpi) - left,
            scale_to_dpi(r.y + r.height, dpi) - top};
}

bool wants_double_pictures(int dpi) {
    return dpi > kBaseDpi;
}

const std::array<ControlPlace, 10>& control_places() {
    static const std::array<ControlPlace, 10> places = {{
        {IDC_PATH, {223, 270, 322, 21}},
        {IDC_OPEN, {550, 268, 79, 25}},
        {IDC_START, {549, 365, 79, 25}},
        {IDC_EXIT, {550, 415, 79, 25}},
        {IDC_PORT_SETUP, {du_x(155), du_y(20), du_x(54), du_y(20)}},
        // Wider than the template's 139 and 76 units: the whole label in any desktop font.
        {IDC_FORCE_BOOT, {du_x(10), du_y(79), du_x(160), du_y(16)}},
        {IDC_DOWNGRADE, {du_x(10), du_y(94), du_x(100), du_y(16)}},
        {IDC_STATUS, {297, 305, 260, 17}},
        {IDC_PROGRESS, {297, 326, 270, 10}},
        {IDC_LOGO, {du_x(249), du_y(11), du_x(163), du_y(36)}},
    }};
    return places;
}

Rect place_of(int id, int dpi) {
    for (const ControlPlace& p : control_places())
        if (p.id == id) return scale_to_dpi(p.at_96_dpi, dpi);
    return {};
}

}  // namespace tarvex::win32
