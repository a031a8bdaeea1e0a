// The wheel listener of a scrollable element: a wheel or trackpad delta moves the shared scroll
// offset along the axes that scroll, and the view redraws. The offset is left unclamped here;
// the next prepaint clamps it.

#include <algorithm>
#include <cmath>

#include "elements/painted_view.hpp"
#include "lumo/elements/interactivity.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/window/frame.hpp"

namespace lumo {

namespace {

// What one wheel event scrolls per axis, before it is added to the offset.
struct WheelAxes {
    Point<Overflow> overflow;
    bool restrict_to_axis = false;
    bool concurrent = false;

    Point<Pixels> steps(Point<Pixels> delta) const {
        bool scroll_x = overflow.x == Overflow::Scroll;
        bool scroll_y = overflow.y == Overflow::Scroll;
        Pixels zero(0.0f);
        Pixels x = zero;
        if (scroll_x) {
            // A vertical wheel scrolls an element that only scrolls sideways.
            x = delta.x != zero ? delta.x : (!restrict_to_axis && !scroll_y ? delta.y : zero);
        }
        Pixels y = zero;
        if (scroll_y)
            y = delta.y != zero ? delta.y : (!scroll_x && !restrict_to_axis ? delta.x : zero);
        if (x != zero && y != zero && !concurrent) {
            // The larger wins; vertical on a tie.
            if (x.abs() > y.abs())
                y = zero;
            else
                x = zero;
        }
        return {x, y};
    }
};

}  // namespace

void Interactivity::paint_scroll_listener(const Hitbox& hitbox, const Style& style, Window& window, App&) {
    if (!scroll_offset)
        return;
    WheelAxes axes{style.overflow, style.restrict_scroll_to_axis, style.allow_concurrent_scroll};
    window.on_mouse_event<ScrollWheelEvent>(
        [offset = scroll_offset, ongoing = ongoing_scroll, id = hitbox.id, view = painted_view(window),
         line_height = window.line_height(),
         axes](const ScrollWheelEvent& event, DispatchPhase phase, Window& inner_window, App& app) {
            if (phase != DispatchPhase::Bubble)
                return;
            // Every hitbox under the pointer, also those behind one that blocks all but scrolling.
            const auto& hit = inner_window.mouse_hit_test().hit_ids;
            if (std::find(hit.begin(), hit.end(), id) == hit.end())
                return;

            // One bad delta would leave the offset NaN or infinite for good.
            auto finite = [](Point<float> p) { return std::isfinite(p.x) && std::isfinite(p.y); };
            Point<float> amount = event.delta.amount;
            if (!finite(amount))
                return;
            if (event.delta.kind == ScrollDelta::Kind::Lines) {
                amount = {amount.x * line_height.value, amount.y * line_height.value};
            } else if (axes.restrict_to_axis && ongoing) {
                ongoing->borrow_mut()->filter(amount, event.touch_phase, app.background_executor().now());
            }
            if (!finite(amount))
                return;

            Point<Pixels> step = axes.steps({Pixels(amount.x), Pixels(amount.y)});
            Point<Pixels> before = *offset->borrow();
            Point<Pixels> after{before.x + step.x, before.y + step.y};
            if (after == before)
                return;
            *offset->borrow_mut() = after;
            app.notify(view);
        });
}

}  // namespace lumo
