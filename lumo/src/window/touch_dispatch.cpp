// The window's side of touch gestures: what event entry does with a touch record, how each
// recognized gesture becomes mouse-like input, the long-press timer and the fling's steps at
// the start of each frame.

#include <source_location>

#include "base/overloaded.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/support/log.hpp"
#include "lumo/window/mouse_event.hpp"
#include "lumo/window/window.hpp"
#include "window/input_routing.hpp"

namespace lumo {

// The recognizer runs first, so the touch-down report, the long-press candidate and the momentum
// check below all read its state after this event. The touch-down report goes out before this
// event's own gestures. The timer is settled only after every gesture was dispatched, so it sees
// any claim a handler made during dispatch.
void Window::dispatch_touch_event(const TouchEvent& event, App& app) {
    RecognizedTouchGestures gestures = input_->recognize_touch(event, app.background_executor().now());
    // The touch-down report, the moment at which an element can claim the finger as a drag.
    if (event.phase == TouchPhase::Started) {
        if (std::optional<TouchDragEvent> report = input_->touch_down_report(event.touch_id))
            dispatch_recognized_touch_gesture({*report}, app);
    }
    bool tapped = false;
    for (const RecognizedTouchGesture& gesture : gestures) {
        // Once true it stays true; the || only skips the type test, never the dispatch on the next
        // line.
        tapped = tapped || std::holds_alternative<RecognizedTouchGesture::Tap>(gesture.gesture);
        dispatch_recognized_touch_gesture(gesture, app);
    }
    // The timer lives while the finger may still become a long press.
    const touch_state::Pending* finger = input_->long_press_candidate();
    if (event.phase == TouchPhase::Started) {
        // On touch-down the previous timer is cancelled unconditionally, then a new one is
        // scheduled for what is left of the pending finger's deadline. A deadline already passed
        // gives zero, so the timer fires at once; a deadline 500 ms after a touch-down handled at
        // once gives 500 ms.
        input_->cancel_long_press_timer();
        if (finger != nullptr) {
            Instant now = app.background_executor().now();
            Duration remaining =
                finger->long_press_deadline > now ? finger->long_press_deadline - now : Duration::zero();
            input_->set_long_press_timer(schedule_long_press_timer(remaining, finger->touch_id, app));
        }
    } else if (finger == nullptr) {
        input_->cancel_long_press_timer();
    }
    // A tap that changed something shows at once.
    if (tapped && invalidator_.is_dirty()) {
        // draw returns an ArenaClearNeeded that has to be consumed by its rvalue clear; drawing
        // here shows the tap's effect without waiting for the next frame request.
        ArenaClearNeeded clear = draw(app);
        std::move(clear).clear(app);
    }
    // Starts frame ticks for a fling the recognizer holds, such as one begun by this event's
    // release.
    if (input_->has_momentum())
        schedule_touch_momentum_tick();
}

// Each gesture first moves the window's mouse position to the gesture's point. It then sets
// propagation back to true before every mouse dispatch, so a handler that stopped propagation for
// an earlier event does not silence the next one. A tap is dispatched as a down, then an up, at
// the same point.
void Window::dispatch_recognized_touch_gesture(const RecognizedTouchGesture& gesture, App& app) {
    std::visit(base::Overloaded{
                   [&](const ScrollWheelEvent& scroll) {
                       input_->move_mouse(scroll.position);
                       app.set_propagate_event(true);
                       dispatch_mouse_event(AnyMouseEvent(scroll), app);
                   },
                   [&](const RecognizedTouchGesture::Tap& tap) {
                       input_->move_mouse(tap.down.position);
                       app.set_propagate_event(true);
                       dispatch_mouse_event(AnyMouseEvent(tap.down), app);
                       app.set_propagate_event(true);
                       dispatch_mouse_event(AnyMouseEvent(tap.up), app);
                   },
                   [&](const TouchDragEvent& drag) {
                       input_->move_mouse(drag.start_position);
                       app.set_propagate_event(true);
                       // allow_default clears any earlier prevent_default, so the check below sees
                       // only what this drag's handlers did; preventing default on the Started
                       // phase claims the finger as a touch drag.
                       input_->allow_default();
                       dispatch_mouse_event(AnyMouseEvent(drag), app);
                       if (drag.phase == TouchPhase::Started && input_->default_prevented())
                           input_->claim_touch_drag();
                   },
                   [&](const LongPressEvent& press) {
                       // A starting long press is dispatched at the finger's start position, later
                       // phases at its current one.
                       input_->move_mouse(press.phase == TouchPhase::Started ? press.start_position : press.position);
                       app.set_propagate_event(true);
                       input_->allow_default();
                       dispatch_mouse_event(AnyMouseEvent(press), app);
                       if (press.phase == TouchPhase::Started && input_->default_prevented())
                           input_->claim_long_press();
                   },
               },
               gesture.gesture);
}

// The task holds the window's handle, not the window, and reaches the window through update_window
// once the delay has passed; when that update cannot run, the error is logged with the caller's
// location. A long press is dispatched only when fire_long_press(touch_id) returns one.
task_runtime::Task<void> Window::schedule_long_press_timer(Duration remaining, std::uint64_t touch_id, App& app,
                                                           std::source_location caller) {
    AnyWindowHandle handle = handle_;
    return app.spawn(
        [handle, remaining, touch_id, caller](AsyncApp& cx) -> task_runtime::Future<void> {
            auto timer = cx.background_executor().timer(remaining);
            co_await timer;
            auto fired = cx.update_window(handle, [touch_id](const AnyView&, Window& window, App& updated) {
                // This task is the one in the slot: it leaves it and runs to its end.
                if (std::optional<task_runtime::Task<void>> self = window.input_->take_long_press_timer())
                    std::move(*self).detach();
                if (std::optional<LongPressEvent> press = window.input_->fire_long_press(touch_id))
                    window.dispatch_recognized_touch_gesture({*press}, updated);
            });
            if (!fired)
                log::error(log::WINDOW, "{}:{}: {}", caller.file_name(), caller.line(), fired.error().message());
        },
        caller);
}

// Returns without arming when queue_momentum_tick returns false. The callback asks the recognizer
// for one fling step at the frame's time, dispatches it as a scroll and re-arms itself while
// momentum remains, so a fling advances one step per frame until run_momentum_tick yields nothing.
void Window::schedule_touch_momentum_tick() {
    if (!input_->queue_momentum_tick())
        return;
    next_frame_callbacks_->push_back([](Window& window, App& app) {
        std::optional<ScrollWheelEvent> step = window.input_->run_momentum_tick(app.background_executor().now());
        if (!step)
            return;
        window.dispatch_recognized_touch_gesture({*step}, app);
        if (window.input_->has_momentum())
            window.schedule_touch_momentum_tick();
    });
    // Requesting a frame and waking the platform make the callback run even when nothing in the
    // window is dirty.
    platform_window_->schedule_frame();
    invalidator_.wake_platform();
}

}  // namespace lumo
