// Window::create: the placement, the platform window and the record, in that order.

#include <string>

#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/tab_controller.hpp"
#include "lumo/support/error.hpp"
#include "lumo/window/accessibility_tree.hpp"
#include "lumo/window/frame_scheduling.hpp"
#include "lumo/window/window.hpp"
#include "lumo/window/window_placement.hpp"
#include "window/input_routing.hpp"

namespace lumo {

namespace {

WindowParams window_params(const WindowOptions& options, const Bounds<Pixels>& bounds,
                           std::optional<SharedText> app_id) {
    WindowParams params;
    params.bounds = bounds;
    params.titlebar = options.titlebar;
    params.kind = options.kind;
    params.is_movable = options.is_movable;
    params.content_blocks_titlebar_drag = options.content_blocks_titlebar_drag;
    params.is_resizable = options.is_resizable;
    params.is_minimizable = options.is_minimizable;
    params.focus = options.focus;
    params.show = options.show;
    params.display_id = options.display_id;
    params.window_min_size = options.window_min_size;
    params.tabbing_identifier = options.tabbing_identifier;
    params.app_id = std::move(app_id);
    params.icon = options.icon;
    return params;
}

}  // namespace

Result<std::unique_ptr<Window>> Window::create(AnyWindowHandle handle, WindowOptions options, App& app) {
    // Explicit bounds are used unchanged.
    WindowBounds placement = options.window_bounds ? *options.window_bounds : default_bounds(options.display_id, app);
    // On failure the options go with this frame; nothing else exists yet.
    Result<std::unique_ptr<PlatformWindow>> opened =
        app.platform().open_window(handle, window_params(options, placement.bounds, options.app_id));
    if (!opened)
        return std::unexpected(std::move(opened.error()));
    PlatformWindow& platform_window = **opened;
    // The tab controller: only now that the window exists does the tab controller hear of it.
    SystemWindowTabController::init_visible(app, platform_window.tab_bar_visible());
    if (auto tabs = platform_window.tabbed_windows())
        SystemWindowTabController::add_tab(app, handle.window_id, std::move(*tabs));
    // The record, from what the opened platform window reports.
    std::unique_ptr<Window> window(new Window(handle, std::move(*opened), app));
    // Touch gestures: the platform's gesture settings, else the defaults.
    if (std::shared_ptr<PlatformGestures> gestures = app.platform().gestures())
        window->input_->use_gesture_settings(gestures->touch_gesture_settings());
    platform_window.set_decoration_mode(options.window_decorations.value_or(WindowDecorations::Server));
    platform_window.set_background_appearance(options.window_background);
    if (placement.kind == WindowBounds::Kind::Maximized)
        platform_window.zoom();
    else if (placement.kind == WindowBounds::Kind::Fullscreen)
        platform_window.toggle_fullscreen();
    *window->a11y_ = A11y(options.titlebar ? options.titlebar->title : std::nullopt, app.accessibility_off());
    window->install_a11y_adapter(app);
    window->install_close_callback(app);
    // Frame callbacks: a new window is dirty, so a waker that exists runs once here.
    install_request_frame_callback(*window, app, options.min_frame_interval);
    window->invalidator_.set_frame_waker(platform_window.frame_waker());
    window->install_platform_callbacks(app);
    if (options.app_id)
        platform_window.set_app_id(options.app_id->str());
    Result<void> mapped = platform_window.map_window();
    if (!mapped)
        fatal("failed to map the window: " + std::string(mapped.error().message()));
    return window;
}

}  // namespace lumo
