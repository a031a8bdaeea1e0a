// Mouse dispatch over the rendered frame: hitbox registration, the hit test at the mouse,
// the cursor that follows it, and the capture-then-bubble run of the mouse listeners.

#include "base/fatal.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/window/window.hpp"
#include "window/input_routing.hpp"
#include "window/paint_state.hpp"

namespace lumo {

Hitbox Window::insert_hitbox(const Bounds<Pixels>& bounds, HitboxBehavior behavior) {
    Hitbox hitbox{paint_->next_hitbox_id(), bounds, content_mask().bounds, behavior};
    paint_->next_frame().hitboxes.push_back(hitbox);
    return hitbox;
}

namespace {

void call_listener(std::optional<MouseListener>& slot, const AnyMouseEvent& event, DispatchPhase phase, Window& window,
                   App& app) {
    if (!slot)
        fatal("called `Option::unwrap()` on a `None` value");
    (*slot)(event, phase, window, app);
}

}  // namespace

void Window::dispatch_mouse_event(const AnyMouseEvent& event, App& app) {
    if (input_->hit_test(paint_->rendered_frame()) && *active_)
        app.platform().set_cursor_style(paint_->rendered_frame().cursor_style(*this).value_or(CursorStyle::Arrow));

    // Moved out so that listeners may use the window freely; what they register goes to the
    // next frame and never sees this event.
    std::vector<std::optional<MouseListener>> listeners = paint_->take_mouse_listeners();
    std::uint64_t swaps_before = paint_->frame_swaps();
    for (std::optional<MouseListener>& listener : listeners) {
        call_listener(listener, event, DispatchPhase::Capture, *this, app);
        if (!app.propagate_event())
            break;
    }
    if (app.propagate_event()) {
        for (auto it = listeners.rbegin(); it != listeners.rend(); ++it) {
            call_listener(*it, event, DispatchPhase::Bubble, *this, app);
            if (!app.propagate_event())
                break;
        }
    }
    paint_->give_back_mouse_listeners(std::move(listeners), swaps_before);

    // Any mouse-up ends the drag, after the listeners (a drop listener sees it first), even
    // when one of them stopped propagation.
    if (app.active_drag()) {
        if (event.kind() == MouseEventKind::MouseMove) {
            refresh();
        } else if (event.kind() == MouseEventKind::MouseUp) {
            app.active_drag().reset();
            refresh();
        }
    }
    if (event.kind() == MouseEventKind::MouseUp)
        input_->release_capture();
}

}  // namespace lumo
