#pragma once
// The native window's plain rules: style masks and classes by kind, placement between the
// framework's top-left coordinates and AppKit's bottom-left ones, the tab-join and double-click
// settings, traffic-light geometry, the shared simple-fullscreen presentation hold, drawable
// sizes and the draw-while-covered switch. The window code applies them through AppKit.

#include <CoreGraphics/CoreGraphics.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

#include "lumo/platform/platform_window.hpp"

namespace lumo_macos {

// Without a titlebar, titled with a full-size content view whatever the other flags say.
std::uint64_t window_style_mask(const lumo::WindowParams& params);

// What a kind of window is made of.
struct WindowKindTraits {
    bool panel = false;
    std::uint64_t extra_style = 0;
    long level = 0;
    bool accepts_mouse_moved = false;  // a pop-up gets its moves from a tracking area
};
WindowKindTraits window_kind_traits(lumo::WindowKind kind);

// The content rect's origin in AppKit coordinates for bounds measured from the display's
// top-left corner; the vertical flip is done in single precision.
CGPoint appkit_content_origin(CGRect screen_frame, double display_height, const lumo::Bounds<lumo::Pixels>& bounds);

// A window frame read back relative to its screen, top-left origin, y down; without a screen
// the fallback (0, 0, 1536, 1095).
lumo::Bounds<lumo::Pixels> window_bounds_on_screen(CGRect frame, std::optional<CGRect> screen_frame);

// "manual" never joins, "always" always, anything else only while the main window is in
// native full screen.
bool joins_tab_group(std::optional<std::string_view> tabbing_mode, bool main_window_fullscreen);

enum class DoubleClickAction : std::uint8_t { None, Minimize, Fill, Zoom };
DoubleClickAction titlebar_double_click_action(std::optional<std::string_view> setting, bool zoom_allowed,
                                               bool minimize_allowed);

// Where the traffic lights go for a position (x from the left, y from the titlebar's top).
struct TrafficLightFrames {
    CGRect container;
    CGPoint close;
    CGPoint miniaturize;
    CGPoint zoom;
};
TrafficLightFrames traffic_light_frames(CGPoint position, double window_height, CGRect container, CGRect close,
                                        CGRect miniaturize);

// One application-wide change of the presentation options, held by every window in simple
// full screen and undone when the last lets go.
class PresentationHold {
public:
    // NSApplicationPresentationAutoHideDock | NSApplicationPresentationAutoHideMenuBar.
    static constexpr std::uint64_t SIMPLE_FULLSCREEN_OPTIONS = (1 << 0) | (1 << 2);

    // The options to set, when this push is the first hold.
    std::optional<std::uint64_t> push(std::uint64_t current_options);
    // The options to restore, when this pop released the last hold.
    std::optional<std::uint64_t> pop();

private:
    std::mutex mutex_;
    bool active_ = false;
    std::uint64_t count_ = 0;
    std::uint64_t saved_ = 0;
};
PresentationHold& simple_fullscreen_presentation();

// Device pixels for a logical size, each side rounded half away from zero.
lumo::Size<lumo::DevicePixels> drawable_size(double width, double height, float scale);
// The screen's backing scale, 2 without a screen or for 0.
float window_scale_factor(std::optional<double> backing_scale);
// A view resize is one only when the sizes differ in single precision.
bool frame_size_changed(double old_width, double old_height, double new_width, double new_height);
// Whether a covered window keeps drawing: UZO_DRAW_OCCLUDED exactly "1".
bool draw_occluded(const char* value);
bool draw_occluded_from_environment();

}  // namespace lumo_macos
