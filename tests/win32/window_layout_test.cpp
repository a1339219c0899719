/*
 * Checks the arithmetic that places the window's controls for a screen's dpi, where 96 gives the
 * design sizes. Everything works on control ids and plain rectangles, so no window has to be
 * created.
 */
#include "app/win32/window_layout.h"

#include <gtest/gtest.h>

#include "app/win32/resource_ids.h"

namespace tarvex::win32 {
namespace {

TEST(WindowLayout, SkinPlacesAtNormalDensity) {
    EXPECT_EQ(place_of(IDC_OPEN, 96), (Rect{550, 268, 79, 25}));
    EXPECT_EQ(place_of(IDC_STATUS, 96), (Rect{297, 305, 260, 17}));
    // Port Setup's template units in pixels of the shell dialog font: 155 x 6/4, 20 x 13/8.
    EXPECT_EQ(place_of(IDC_PORT_SETUP, 96), (Rect{232, 32, 81, 32}));
    // An id without a place gives an empty Rect instead of failing.
    EXPECT_EQ(place_of(12345, 96), Rect{});
}

TEST(WindowLayout, ScalesWithTheScreen) {
    struct Case {
        int dpi;
        Rect start;
    } cases[] = {
        {96, {549, 365, 79, 25}},
        {192, {1098, 730, 158, 50}},
        // Edges rounded: 549 * 1.5 = 823.5 -> 824, (549 + 79) * 1.5 = 942.
        {144, {824, 548, 118, 37}},
        {120, {686, 456, 99, 32}},
    };
    // Sizes follow from the rounded edges and are not scaled themselves. At 120 dpi the top is 365
    // * 1.25 = 456.25 -> 456 and the bottom 390 * 1.25 = 487.5 -> 488, so the height is 32, where
    // 25 * 1.25 alone would give 31.
    for (const Case& c : cases) EXPECT_EQ(place_of(IDC_START, c.dpi), c.start) << c.dpi;
}

TEST(WindowLayout, EveryControlStaysInsideTheClientAreaAtEveryDensity) {
    for (int dpi : {96, 120, 144, 168, 192, 240, 288}) {
        const int width = scale_to_dpi(kClientWidth, dpi),
                  height = scale_to_dpi(kClientHeight, dpi);
        for (const ControlPlace& p : control_places()) {
            const Rect r = place_of(p.id, dpi);
            EXPECT_GE(r.x, 0) << p.id << " at " << dpi;
            EXPECT_LE(r.x + r.width, width) << p.id << " at " << dpi;
            EXPECT_LE(r.y + r.height, height) << p.id << " at " << dpi;
            EXPECT_GT(r.width, 0) << p.id << " at " << dpi;
        }
    }
}

TEST(WindowLayout, DoublePicturesAboveNormalDensity) {
    EXPECT_FALSE(wants_double_pictures(96));
    // Densities below 96 keep the single pictures too; 120 already takes the double ones.
    EXPECT_FALSE(wants_double_pictures(72));
    EXPECT_TRUE(wants_double_pictures(120));
    EXPECT_TRUE(wants_double_pictures(192));
}

}  // namespace
}  // namespace tarvex::win32
