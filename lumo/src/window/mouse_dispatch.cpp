// Mouse dispatch over the rendered frame: hitbox registration, the hit test at the mouse,
// the cursor that follows it, and the capture-then-bubble run of the mouse listeners.

#include "base/fatal.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/window/window.hpp"
#include "window/input_routing.hpp"
#include "window/paint_state.hpp"

namespace lumo {

Hitbox Window::insert_hitbox(const Bounds<Pixels>& bounds, HitboxBehavior behavior) {
    Hitbox hitbox{paint_->next_hitbox_id++, bounds, content_mask().bounds, behavior};
    paint_->next_frame.hitboxes.push_back(hitbox);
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
    HitTestResult hit = paint_->rendered_frame.hit_test(input_->mouse_position);
    if (hit != input_->mouse_hit_test) {
        input_->mouse_hit_test = std::move(hit);
        if (*active_)
            app.platform().set_cursor_style(paint_->rendered_frame.cursor_style(*this).value_or(CursorStyle::Arrow));
    }

    // Moved out so that listeners may use the window freely; what they register goes to the
    // next frame and never sees this event.
    std::vector<std::optional<MouseListener>> listeners = std::move(paint_->rendered_frame.mouse_listeners);
    paint_->rendered_frame.mouse_listeners.clear();
    std::uint64_t swaps_before = paint_->frame_swaps;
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
    // A listener that drew the window swapped in a frame with listeners of its own: those stay,
    // and the old list (now the next frame's, already cleared) is dropped.
    if (paint_->frame_swaps == swaps_before)
        paint_->rendered_frame.mouse_listeners = std::move(listeners);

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
        input_->captured_hitbox.reset();
}

}  // namespace lumo
