/*
 * Pure rules behind the native window: the style mask and kind traits a set of parameters asks
 * for, conversions between AppKit's bottom-left screen coordinates and top-left bounds, how the
 * tabbing and titlebar double-click settings are read, where the traffic lights go, and the scale
 * and drawable size. Each takes plain values and returns plain values, so callers read AppKit
 * first and pass its numbers in. The one shared state is PresentationHold, a process-wide count
 * that saves the presentation options on the first push and hands them back on the pop that ends
 * the hold.
 */
#include "lumo_macos/window_rules.hpp"

#include <AppKit/AppKit.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace lumo_macos {

using lumo::Bounds;
using lumo::Pixels;

std::uint64_t window_style_mask(const lumo::WindowParams& params) {
    // With no titlebar the window stays Titled but with full-size content, so the content covers
    // the titlebar area; Closable, Resizable and Miniaturizable are all left out.
    if (!params.titlebar)
        return NSWindowStyleMaskTitled | NSWindowStyleMaskFullSizeContentView;
    std::uint64_t mask = NSWindowStyleMaskTitled | NSWindowStyleMaskClosable;
    if (params.is_resizable)
        mask |= NSWindowStyleMaskResizable;
    if (params.is_minimizable)
        mask |= NSWindowStyleMaskMiniaturizable;
    if (params.titlebar->appears_transparent)
        mask |= NSWindowStyleMaskFullSizeContentView;
    return mask;
}

// PopUp, Floating and Dialog become panels; Normal and PopUpWithOptions fall through to an
// ordinary window at normal level that accepts mouse-moved events.
WindowKindTraits window_kind_traits(lumo::WindowKind kind) {
    switch (kind) {
        case lumo::WindowKind::PopUp:
            return {.panel = true,
                    .extra_style = NSWindowStyleMaskNonactivatingPanel,
                    .level = NSPopUpMenuWindowLevel,
                    .accepts_mouse_moved = false};
        case lumo::WindowKind::Floating:
            return {.panel = true, .extra_style = 0, .level = NSFloatingWindowLevel, .accepts_mouse_moved = true};
        case lumo::WindowKind::Dialog:
            return {.panel = true, .extra_style = 0, .level = NSNormalWindowLevel, .accepts_mouse_moved = false};
        case lumo::WindowKind::Normal:
        case lumo::WindowKind::PopUpWithOptions:
            break;
    }
    return {.panel = false, .extra_style = 0, .level = NSNormalWindowLevel, .accepts_mouse_moved = true};
}

// Flips a top-down y into AppKit's bottom-up y: display_height 1000 and bounds y 100 give 900,
// added to the screen frame's origin.
CGPoint appkit_content_origin(CGRect screen_frame, double display_height, const Bounds<Pixels>& bounds) {
    float flipped = static_cast<float>(display_height) - bounds.origin.y.value;
    return {screen_frame.origin.x + bounds.origin.x.value, screen_frame.origin.y + flipped};
}

// y is the distance from the screen's top edge to the window's top edge: screen origin y 0 and
// height 900, frame y 100 and height 500 give 900 - 600 = 300. With no screen a fixed fallback
// size at the origin comes back.
Bounds<Pixels> window_bounds_on_screen(CGRect frame, std::optional<CGRect> screen_frame) {
    if (!screen_frame)
        return {{Pixels(0), Pixels(0)}, {Pixels(1536), Pixels(1095)}};
    double x = frame.origin.x - screen_frame->origin.x;
    double y = (screen_frame->origin.y + screen_frame->size.height) - (frame.origin.y + frame.size.height);
    return {{Pixels(static_cast<float>(x)), Pixels(static_cast<float>(y))},
            {Pixels(static_cast<float>(frame.size.width)), Pixels(static_cast<float>(frame.size.height))}};
}

// An unset or other mode joins a tab group only when the main window is in full screen.
bool joins_tab_group(std::optional<std::string_view> tabbing_mode, bool main_window_fullscreen) {
    if (tabbing_mode == "manual")
        return false;
    if (tabbing_mode == "always")
        return true;
    return main_window_fullscreen;
}

// An unset or unknown setting means Zoom; each action becomes None when the window does not allow
// it.
DoubleClickAction titlebar_double_click_action(std::optional<std::string_view> setting, bool zoom_allowed,
                                               bool minimize_allowed) {
    if (setting == "None")
        return DoubleClickAction::None;
    if (setting == "Minimize")
        return minimize_allowed ? DoubleClickAction::Minimize : DoubleClickAction::None;
    if (setting == "Fill")
        return zoom_allowed ? DoubleClickAction::Fill : DoubleClickAction::None;
    return zoom_allowed ? DoubleClickAction::Zoom : DoubleClickAction::None;
}

// The container is the close button's height plus position.y above and below, at the window's top.
// With close x 7, width 14 and miniaturize x 27 the gap is 6; position x 20 puts miniaturize at 40
// and zoom at 60.
TrafficLightFrames traffic_light_frames(CGPoint position, double window_height, CGRect container, CGRect close,
                                        CGRect miniaturize) {
    TrafficLightFrames out;
    double height = 2 * position.y + close.size.height;
    out.container = {{container.origin.x, window_height - height}, {container.size.width, height}};
    double gap = miniaturize.origin.x - close.origin.x - close.size.width;
    out.close = position;
    out.miniaturize = {position.x + close.size.width + gap, position.y};
    out.zoom = {position.x + 2 * (close.size.width + gap), position.y};
    return out;
}

// The header spells the options without AppKit's names.
static_assert(PresentationHold::SIMPLE_FULLSCREEN_OPTIONS ==
              (NSApplicationPresentationAutoHideDock | NSApplicationPresentationAutoHideMenuBar));

// Only the first push saves the caller's options and returns the ones to apply; nested pushes just
// raise the count and return nullopt.
std::optional<std::uint64_t> PresentationHold::push(std::uint64_t current_options) {
    std::lock_guard lock(mutex_);
    if (active_) {
        ++count_;
        return std::nullopt;
    }
    saved_ = current_options;
    active_ = true;
    count_ = 1;
    return SIMPLE_FULLSCREEN_OPTIONS;
}

// The saved options come back only from the pop that takes the count from 1 or less to 0: after
// three pushes, two pops give nullopt and the third returns them. A pop with no active hold gives
// nullopt.
std::optional<std::uint64_t> PresentationHold::pop() {
    std::lock_guard lock(mutex_);
    if (!active_)
        return std::nullopt;
    std::uint64_t before = count_;
    if (count_ > 0)
        --count_;
    if (before > 1)
        return std::nullopt;
    active_ = false;
    return saved_;
}

PresentationHold& simple_fullscreen_presentation() {
    static PresentationHold hold;
    return hold;
}

// With scale 2 and width 100.25 the product 200.5 rounds to 201.
lumo::Size<lumo::DevicePixels> drawable_size(double width, double height, float scale) {
    // std::lround rounds halves away from zero.
    return {lumo::DevicePixels(static_cast<std::int32_t>(std::lround(scale * width))),
            lumo::DevicePixels(static_cast<std::int32_t>(std::lround(scale * height)))};
}

// A missing or zero factor is taken as 2.
float window_scale_factor(std::optional<double> backing_scale) {
    if (!backing_scale || *backing_scale == 0)
        return 2.0f;
    return static_cast<float>(*backing_scale);
}

// Compares at float precision, so differences lost converting double to float do not count as a
// change.
bool frame_size_changed(double old_width, double old_height, double new_width, double new_height) {
    return static_cast<float>(old_width) != static_cast<float>(new_width) ||
           static_cast<float>(old_height) != static_cast<float>(new_height);
}

// Only the exact text "1" turns this on; null, "true" or "01" do not.
bool draw_occluded(const char* value) { return value && std::strcmp(value, "1") == 0; }

bool draw_occluded_from_environment() { return draw_occluded(std::getenv("UZO_DRAW_OCCLUDED")); }

}  // namespace lumo_macos
