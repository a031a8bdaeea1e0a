#pragma once
// A native window's state, behind the one mutex that the MacWindow handle, the window and the
// view count: its identity, and parts that each own their fields: the native objects it draws
// into, the titlebar and full-screen chrome, the framework's callbacks, the input side
// (window_input.hpp) and the tab commands (window_private.hpp). Only the sources that share
// window_native.hpp reach into it; the other window sources go through the accessors of those
// two headers.

#include <CoreGraphics/CoreGraphics.h>
#include <objc/runtime.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "lumo/platform/executor.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/platform/window_handle.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo_apple/metal_renderer.hpp"
#include "lumo_macos/a11y_adapter.hpp"
#include "lumo_macos/display_link.hpp"
#include "window_input.hpp"
#include "window_private.hpp"

namespace lumo_macos {

// The objects the window is made of and draws through; the window and view do not change
// after creation.
struct WindowNative {
    id window = nil;
    id view = nil;
    std::unique_ptr<lumo_apple::MetalRenderer> renderer;
    id blur_view = nil;  // while the background is Blurred
    lumo::WindowBackgroundAppearance background = lumo::WindowBackgroundAppearance::Opaque;
    std::shared_ptr<MacA11yAdapter> a11y;
    std::unique_ptr<WindowFrameSource> frame_source;
};

struct SimpleFullscreenRecord {
    CGRect native_frame;
    lumo::Bounds<lumo::Pixels> window_bounds;
    std::uint64_t style_mask;
};

struct SavedTrafficLights {
    CGRect container, close, miniaturize, zoom;
};

// The titlebar, the traffic lights and the two full screens.
struct WindowChrome {
    id sheet_parent = nil;
    std::optional<CGPoint> traffic_light_position;
    std::optional<SavedTrafficLights> saved_traffic_lights;
    lumo::Bounds<lumo::Pixels> fullscreen_restore_bounds{};
    std::optional<SimpleFullscreenRecord> simple_fullscreen;
    bool transparent_titlebar = true;
    bool content_blocks_titlebar_drag = false;
};

// The framework's window callbacks; each is taken out of its slot while it runs
// (callback_handover.hpp).
struct WindowCallbacks {
    lumo::UniqueFunction<void(lumo::RequestFrameOptions)> request_frame;
    lumo::UniqueFunction<void(bool)> active_status_change;
    lumo::UniqueFunction<void(lumo::WindowVisibility)> visibility_change;
    lumo::UniqueFunction<void(lumo::Size<lumo::Pixels>, float)> resize;
    lumo::UniqueFunction<void()> moved;
    lumo::UniqueFunction<bool()> should_close;
    lumo::UniqueFunction<void()> close;
    lumo::UniqueFunction<void()> appearance_changed;
};

struct MacWindowState {
    lumo::AnyWindowHandle handle;
    std::optional<lumo::ForegroundExecutor> foreground;
    std::shared_ptr<std::atomic<bool>> cursor_visible;
    std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);

    WindowNative native;
    WindowChrome chrome;

    bool activated_least_once = false;
    std::uint8_t last_visibility = 2;  // 0 visible, 1 not; 2 before the visibility callback

    WindowCallbacks callbacks;
    WindowInputState input;
    WindowTabCallbacks tabs;
};

struct MacWindowShared {
    std::mutex mutex;
    MacWindowState state;
};

}  // namespace lumo_macos
