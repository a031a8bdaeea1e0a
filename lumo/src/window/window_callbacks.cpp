// The platform window's callbacks other than the request-frame one (frame_scheduling.cpp), and
// the window operations they share. Each callback holds the window's handle and an AsyncApp and
// reaches the window only through a window update; when that fails (the App gone, borrowed or
// quitting, the window gone) it writes an error record with its place and does nothing more.

#include <algorithm>
#include <source_location>
#include <string_view>

#include "lumo/runtime/app.hpp"
#include "lumo/runtime/tab_controller.hpp"
#include "lumo/support/log.hpp"
#include "lumo/window/window.hpp"
#include "window/input_routing.hpp"
#include "window/observer_set.hpp"
#include "window/paint_state.hpp"
#include "window/platform_window_state.hpp"
#include "window/update_failure.hpp"

namespace lumo {

namespace {

// Runs body(Window&, App&) in a window update, logging a failure with the caller's place.
template <class Body>
void in_window(AsyncApp& app, const AnyWindowHandle& handle, Body&& body,
               std::source_location where = std::source_location::current()) {
    log_update_failure(app.update_window(handle, [&](const AnyView&, Window& window, App& cx) { body(window, cx); }),
                       where);
}

task_runtime::Future<void> appearance_change(AsyncApp app, AnyWindowHandle handle) {
    in_window(app, handle, [](Window& window, App& cx) { window.appearance_changed(cx); });
    co_return;
}

}  // namespace

void Window::install_close_callback(App& app) {
    platform_window_->on_close([handle = handle_, app = app.to_async(), id = window_id()]() mutable {
        // The update drops the window, and with it the platform window that may own this very
        // closure: nothing of the closure is read once it has begun.
        AsyncApp async = std::move(app);
        AnyWindowHandle closing = handle;
        WindowId closing_id = id;
        // A failure here leaves no record: the window is gone all the same.
        (void)async.update_window(closing, [](const AnyView&, Window& window, App&) { window.remove_window(); });
        // After the update that dropped the window. A close that arrives while the App is
        // borrowed (inside an update) or after it is gone cannot reach the tab controller: it is
        // logged rather than taking the process down.
        log_update_failure(async.try_update([closing_id](App& closing_app) {
            (void)SystemWindowTabController::remove_tab(closing_app, closing_id);
        }),
                           std::source_location::current());
    });
}

void Window::install_platform_callbacks(App& app) {
    PlatformWindow& platform = *platform_window_;
    AnyWindowHandle handle = handle_;
    WindowId id = window_id();
    platform.on_visual_viewport_changed([handle, app = app.to_async()]() mutable {
        in_window(app, handle, [](Window& window, App&) { window.refresh(); });
    });
    platform.on_insets_changed([handle, app = app.to_async()](WindowInsets) mutable {
        in_window(app, handle, [](Window& window, App&) { window.refresh(); });
    });
    // The arguments may be stale by the time they arrive: the window reads the values again.
    platform.on_resize([handle, app = app.to_async()](Size<Pixels>, float) mutable {
        in_window(app, handle, [](Window& window, App& cx) { window.bounds_changed(cx); });
    });
    platform.on_moved([handle, app = app.to_async()]() mutable {
        in_window(app, handle, [](Window& window, App& cx) { window.bounds_changed(cx); });
    });
    // One step later, so that a change reported while the App is borrowed still takes effect.
    platform.on_appearance_changed([handle, app = app.to_async()]() mutable {
        app.foreground_executor().spawn(appearance_change(app, handle)).detach();
    });
    platform.on_button_layout_changed([handle, app = app.to_async()]() mutable {
        in_window(app, handle, [](Window& window, App& cx) {
            window.platform_state_->notify(PlatformWindowState::Observers::ButtonLayout, window, cx);
        });
    });
    platform.on_active_status_change([handle, app = app.to_async()](bool active) mutable {
        in_window(app, handle, [active](Window& window, App& cx) { window.active_status_changed(active, cx); });
    });
    platform.on_visibility_change([handle, app = app.to_async()](WindowVisibility visibility) mutable {
        in_window(app, handle, [visibility](Window& window, App& cx) { window.visibility_changed(visibility, cx); });
    });
    platform.on_hover_status_change([handle, app = app.to_async()](bool hovered) mutable {
        in_window(app, handle, [hovered](Window& window, App&) {
            window.platform_state_->set_hovered(hovered);
            window.refresh();
        });
    });
    platform.on_input([handle, app = app.to_async()](PlatformInput input) mutable {
        // The event is dropped when the window cannot be reached.
        DispatchEventResult answer{false, false};
        in_window(app, handle, [&](Window& window, App& cx) { answer = window.dispatch_event(std::move(input), cx); });
        return answer;
    });
    platform.on_hit_test_window_control([handle, app = app.to_async()]() mutable {
        std::optional<WindowControlArea> area;
        in_window(app, handle, [&](Window& window, App&) { area = window.hit_test_window_control(); });
        return area;
    });
    platform.on_move_tab_to_new_window([handle, id, app = app.to_async()]() mutable {
        in_window(app, handle, [id](Window&, App& cx) { SystemWindowTabController::move_tab_to_new_window(cx, id); });
    });
    platform.on_merge_all_windows([handle, id, app = app.to_async()]() mutable {
        in_window(app, handle, [id](Window&, App& cx) { SystemWindowTabController::merge_all_windows(cx, id); });
    });
    platform.on_select_next_tab([handle, id, app = app.to_async()]() mutable {
        in_window(app, handle, [id](Window&, App& cx) { SystemWindowTabController::select_next_tab(cx, id); });
    });
    platform.on_select_previous_tab([handle, id, app = app.to_async()]() mutable {
        in_window(app, handle, [id](Window&, App& cx) { SystemWindowTabController::select_previous_tab(cx, id); });
    });
    // Observers of the controller hear of the toggle even when the visibility stays the same.
    platform.on_toggle_tab_bar([handle, app = app.to_async()]() mutable {
        in_window(app, handle, [](Window& window, App& cx) {
            bool visible = window.platform_window().tab_bar_visible();
            cx.global_mut<SystemWindowTabController>().set_visible(visible);
        });
    });
}

void Window::active_status_changed(bool active, App& app) {
    *active_ = active;
    input_->record_modifiers(platform_window_->modifiers(), platform_window_->capslock());
    platform_state_->notify(PlatformWindowState::Observers::Activation, *this, app);
    bounds_changed(app);
    refresh();
    SystemWindowTabController::update_last_active(app, window_id());
}

void Window::visibility_changed(WindowVisibility visibility, App& app) {
    if (platform_state_->set_visibility(visibility))
        platform_state_->notify_visibility(*this, app);
}

std::optional<WindowControlArea> Window::hit_test_window_control() const {
    // Every hit id counts, hovered or not: a control may lie under a hitbox that blocks hover.
    const HitTestResult& hit = input_->mouse_hit_test();
    for (const auto& [area, hitbox] : paint_->rendered_frame().window_control_hitboxes)
        if (std::ranges::find(hit.hit_ids, hitbox.id) != hit.hit_ids.end())
            return area;
    return std::nullopt;
}

void Window::bounds_changed(App& app) {
    scale_factor_ = platform_window_->scale_factor();
    viewport_size_ = platform_window_->content_size();
    platform_state_->read_display(*platform_window_);
    input_->move_mouse(platform_window_->mouse_position());
    refresh();
    platform_state_->notify(PlatformWindowState::Observers::Bounds, *this, app);
}

}  // namespace lumo
