// The native window's plain rules: style masks, kinds, placement, settings tables,
// traffic-light geometry, the shared presentation hold and the drawing switches.
#include "lumo_macos/window_rules.hpp"
#include "pixel_rect.hpp"

#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

namespace {

using lumo::Bounds;
using lumo::Pixels;
using lumo::WindowKind;
using lumo::WindowParams;
using namespace lumo_macos;

using lumo_macos_tests::rect;

// Each row gives the titlebar flags and the mask window_style_mask must return. The first two rows
// share a mask, so without a titlebar the resizable and minimizable flags change nothing. With a
// titlebar, resizable adds 0x8 (0x7 becomes 0xF), dropping minimizable removes 0x4 (0x800F would
// become 0x800B), and a transparent titlebar adds 0x8000 (0x7 becomes 0x8007).
TEST(WindowStyleMask, FollowsTheTitlebarAndItsFlags) {
    struct Case {
        bool titlebar;
        bool transparent;
        bool resizable;
        bool minimizable;
        std::uint64_t mask;
    };
    const Case cases[] = {
        {false, false, true, true, 0x8001},  // no titlebar ignores resizable and minimizable
        {false, false, false, false, 0x8001}, {true, true, true, false, 0x800B}, {true, false, false, true, 0x7},
        {true, false, true, true, 0xF},       {true, true, false, true, 0x8007},  // transparent, minimizable, not
                                                                                  // resizable
    };
    for (const Case& c : cases) {
        WindowParams params;
        if (c.titlebar) {
            // The titlebar is engaged only in titled rows, so appears_transparent is always set on
            // an existing titlebar.
            params.titlebar.emplace();
            params.titlebar->appears_transparent = c.transparent;
        }
        params.is_resizable = c.resizable;
        params.is_minimizable = c.minimizable;
        // Streaming the four flags identifies the failing row, which the loop alone would not.
        EXPECT_EQ(window_style_mask(params), c.mask) << c.titlebar << c.transparent << c.resizable << c.minimizable;
    }
}

// Pop-ups and floating windows are both panels but differ: only the pop-up adds the non-activating
// style and refuses mouse-moved events, which is why a pop-up's moves must come through its view's
// tracking area. Dialogs are panels too; normal windows are not and sit at level 0.
TEST(WindowKindTraits, PanelsLevelsAndMouseMoves) {
    auto popup = window_kind_traits(WindowKind::PopUp);
    EXPECT_TRUE(popup.panel);
    EXPECT_EQ(popup.extra_style, NSWindowStyleMaskNonactivatingPanel);
    EXPECT_EQ(popup.level, 101);
    EXPECT_FALSE(popup.accepts_mouse_moved);
    auto floating = window_kind_traits(WindowKind::Floating);
    EXPECT_TRUE(floating.panel);
    EXPECT_EQ(floating.extra_style, 0u);  // a floating panel does activate the application
    EXPECT_EQ(floating.level, 3);
    EXPECT_TRUE(floating.accepts_mouse_moved);
    EXPECT_TRUE(window_kind_traits(WindowKind::Dialog).panel);
    auto normal = window_kind_traits(WindowKind::Normal);
    EXPECT_FALSE(normal.panel);
    EXPECT_EQ(normal.level, 0);
}

// In the second case x is the screen's x plus the content's left (1920 + 30 = 1950), and y is the
// given height less the content's top (800 − 50 = 750). The content's height does not enter: the
// first case gives 1000 − 0 = 1000 for a 600-high rect.
TEST(WindowPlacement, TopLeftOriginsFlipToAppKitAndBack) {
    CGPoint origin = appkit_content_origin({{0, 0}, {1000, 1000}}, 1000, rect(0, 0, 800, 600));
    EXPECT_EQ(origin.x, 0);
    EXPECT_EQ(origin.y, 1000);
    origin = appkit_content_origin({{1920, 0}, {1280, 800}}, 800, rect(30, 50, 400, 300));
    EXPECT_EQ(origin.x, 1950);
    EXPECT_EQ(origin.y, 750);

    // The bounds are flipped against the screen's height, 1080 − 100 − 800 = 180, with x and size
    // kept; with no screen the given bounds are not passed through.
    EXPECT_EQ(window_bounds_on_screen({{100, 100}, {1000, 800}}, CGRect{{0, 0}, {1920, 1080}}),
              rect(100, 180, 1000, 800));
    EXPECT_EQ(window_bounds_on_screen({{100, 100}, {1000, 800}}, std::nullopt), rect(0, 0, 1536, 1095));
}

TEST(WindowSettings, TabModesAndDoubleClickActions) {
    // Manual never joins and always always joins, whatever the flag; fullscreen and no setting
    // both follow the flag.
    EXPECT_FALSE(joins_tab_group("manual", true));
    EXPECT_TRUE(joins_tab_group("always", false));
    EXPECT_FALSE(joins_tab_group("fullscreen", false));
    EXPECT_TRUE(joins_tab_group("fullscreen", true));
    EXPECT_TRUE(joins_tab_group(std::nullopt, true));
    EXPECT_FALSE(joins_tab_group(std::nullopt, false));

    // No setting acts like Maximize. Zoom and Fill need the first flag and Minimize needs the
    // second; when that flag is off the result is None, never another action.
    EXPECT_EQ(titlebar_double_click_action("Maximize", true, true), DoubleClickAction::Zoom);
    EXPECT_EQ(titlebar_double_click_action(std::nullopt, true, true), DoubleClickAction::Zoom);
    EXPECT_EQ(titlebar_double_click_action(std::nullopt, false, true), DoubleClickAction::None);
    EXPECT_EQ(titlebar_double_click_action("Minimize", true, false), DoubleClickAction::None);
    EXPECT_EQ(titlebar_double_click_action("Minimize", false, true), DoubleClickAction::Minimize);
    EXPECT_EQ(titlebar_double_click_action("Fill", true, true), DoubleClickAction::Fill);
    EXPECT_EQ(titlebar_double_click_action("Fill", false, true), DoubleClickAction::None);
    EXPECT_EQ(titlebar_double_click_action("None", true, true), DoubleClickAction::None);
}

// The container grows to 2 × 14 + 14 = 42 and sits at 600 − 42 = 558. Close lands at the requested
// (20, 14); the other buttons keep the 20-point stride AppKit gave them (7 to 27), so they land at
// 40 and 60.
TEST(TrafficLights, PositionSetsContainerHeightAndKeepsAppKitGaps) {
    // 14-point buttons 6 points apart, as AppKit lays them out, in a 28-point container.
    auto frames = traffic_light_frames({20, 14}, 600, {{0, 572}, {800, 28}}, {{7, 7}, {14, 14}}, {{27, 7}, {14, 14}});
    EXPECT_EQ(frames.container.size.height, 42);
    EXPECT_EQ(frames.container.origin.y, 558);  // at the top of the window
    EXPECT_EQ(frames.container.size.width, 800);
    EXPECT_EQ(frames.close.x, 20);
    EXPECT_EQ(frames.close.y, 14);
    EXPECT_EQ(frames.miniaturize.x, 40);
    EXPECT_EQ(frames.zoom.x, 60);
    EXPECT_EQ(frames.zoom.y, 14);
}

// Only the first push returns options to apply, and only the pop that releases the last holder
// returns the options that first push saved. A pop with nothing held returns nullopt, and a later
// push starts a fresh cycle that saves its own options (0x2).
TEST(PresentationHold, TwoWindowsChangeTheOptionsOnceAndRestoreAfterTheLast) {
    PresentationHold hold;
    EXPECT_EQ(hold.push(0x40), PresentationHold::SIMPLE_FULLSCREEN_OPTIONS);
    EXPECT_EQ(hold.push(PresentationHold::SIMPLE_FULLSCREEN_OPTIONS), std::nullopt);
    EXPECT_EQ(hold.pop(), std::nullopt);
    EXPECT_EQ(hold.pop(), 0x40u);
    EXPECT_EQ(hold.pop(), std::nullopt);  // nothing held: nothing to restore
    EXPECT_EQ(hold.push(0x2), PresentationHold::SIMPLE_FULLSCREEN_OPTIONS);
    EXPECT_EQ(hold.pop(), 0x2u);
}

TEST(WindowDrawing, SizesScalesAndTheOccludedSwitch) {
    // A difference of 1e-7 is ignored, but half a point counts as a change.
    EXPECT_FALSE(frame_size_changed(800, 600, 800.0000001, 600));
    EXPECT_TRUE(frame_size_changed(800, 600, 801, 600));
    EXPECT_TRUE(frame_size_changed(800, 600, 800, 600.5));

    // Point size times scale, rounded: 100.25 × 2 = 200.5 becomes 201, and 50.5 × 2 = 101.
    auto size = drawable_size(100.25, 50.5, 2.0f);
    EXPECT_EQ(size.width.value, 201);  // 200.5 rounds away from zero
    EXPECT_EQ(size.height.value, 101);
    EXPECT_EQ(drawable_size(1120, 630, 1.0f).width.value, 1120);

    // A missing or zero scale falls back to 2; any other scale is used as given.
    EXPECT_EQ(window_scale_factor(std::nullopt), 2.0f);
    EXPECT_EQ(window_scale_factor(0.0), 2.0f);
    EXPECT_EQ(window_scale_factor(1.0), 1.0f);

    // Only the exact string "1" turns drawing on; other spellings, padding, an empty string and a
    // null pointer all leave it off.
    EXPECT_TRUE(draw_occluded("1"));
    for (const char* value : {"true", "11", "", " 1", "0"})
        EXPECT_FALSE(draw_occluded(value)) << value;
    EXPECT_FALSE(draw_occluded(nullptr));
}

}  // namespace
