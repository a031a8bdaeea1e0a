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

void Window::dispatch_touch_event(const TouchEvent& event, App& app) {
    RecognizedTouchGestures gestures = input_->gesture_recognizer.handle_event(event, app.background_executor().now());
    // The touch-down report, the moment at which an element can claim the finger as a drag.
    if (event.phase == TouchPhase::Started) {
        touch_state::Pending* finger = input_->gesture_recognizer.pending();
        if (finger != nullptr && finger->touch_id == event.touch_id && !finger->drag_reported) {
            finger->drag_reported = true;
            TouchDragEvent report{finger->start_position, finger->position, TouchPhase::Started};
            dispatch_recognized_touch_gesture({report}, app);
        }
    }
    bool tapped = false;
    for (const RecognizedTouchGesture& gesture : gestures) {
        tapped = tapped || std::holds_alternative<RecognizedTouchGesture::Tap>(gesture.gesture);
        dispatch_recognized_touch_gesture(gesture, app);
    }
    // The timer lives while the finger may still become a long press.
    const touch_state::Pending* finger = input_->gesture_recognizer.pending();
    bool may_long_press = finger != nullptr && !finger->long_press_fired;
    if (event.phase == TouchPhase::Started) {
        input_->long_press_timer.reset();
        if (may_long_press) {
            Instant now = app.background_executor().now();
            Duration remaining =
                finger->long_press_deadline > now ? finger->long_press_deadline - now : Duration::zero();
            input_->long_press_timer.emplace(schedule_long_press_timer(remaining, finger->touch_id, app));
        }
    } else if (!may_long_press) {
        input_->long_press_timer.reset();
    }
    // A tap that changed something shows at once.
    if (tapped && invalidator_.is_dirty()) {
        ArenaClearNeeded clear = draw(app);
        std::move(clear).clear(app);
    }
    if (input_->gesture_recognizer.momentum())
        schedule_touch_momentum_tick();
}

void Window::dispatch_recognized_touch_gesture(const RecognizedTouchGesture& gesture, App& app) {
    std::visit(base::Overloaded{
                   [&](const ScrollWheelEvent& scroll) {
                       input_->mouse_position = scroll.position;
                       app.set_propagate_event(true);
                       dispatch_mouse_event(AnyMouseEvent(scroll), app);
                   },
                   [&](const RecognizedTouchGesture::Tap& tap) {
                       input_->mouse_position = tap.down.position;
                       app.set_propagate_event(true);
                       dispatch_mouse_event(AnyMouseEvent(tap.down), app);
                       app.set_propagate_event(true);
                       dispatch_mouse_event(AnyMouseEvent(tap.up), app);
                   },
                   [&](const TouchDragEvent& drag) {
                       input_->mouse_position = drag.start_position;
                       app.set_propagate_event(true);
                       input_->default_prevented = false;
                       dispatch_mouse_event(AnyMouseEvent(drag), app);
                       if (drag.phase == TouchPhase::Started && input_->default_prevented)
                           input_->gesture_recognizer.claim_touch_drag();
                   },
                   [&](const LongPressEvent& press) {
                       input_->mouse_position =
                           press.phase == TouchPhase::Started ? press.start_position : press.position;
                       app.set_propagate_event(true);
                       input_->default_prevented = false;
                       dispatch_mouse_event(AnyMouseEvent(press), app);
                       if (press.phase == TouchPhase::Started && input_->default_prevented)
                           input_->gesture_recognizer.claim_long_press();
                   },
               },
               gesture.gesture);
}

task_runtime::Task<void> Window::schedule_long_press_timer(Duration remaining, std::uint64_t touch_id, App& app,
                                                           std::source_location caller) {
    AnyWindowHandle handle = handle_;
    return app.spawn(
        [handle, remaining, touch_id, caller](AsyncApp& cx) -> task_runtime::Future<void> {
            auto timer = cx.background_executor().timer(remaining);
            co_await timer;
            auto fired = cx.update_window(handle, [touch_id](const AnyView&, Window& window, App& updated) {
                // This task is the one in the slot: it leaves it and runs to its end.
                if (std::optional<task_runtime::Task<void>> self =
                        std::exchange(window.input_->long_press_timer, std::nullopt))
                    std::move(*self).detach();
                touch_state::Pending* finger = window.input_->gesture_recognizer.pending();
                if (finger == nullptr || finger->touch_id != touch_id || finger->long_press_fired)
                    return;  // lifted, scrolling, or another finger by now
                finger->long_press_fired = true;
                LongPressEvent press{finger->start_position, finger->position, TouchPhase::Started};
                window.dispatch_recognized_touch_gesture({press}, updated);
            });
            if (!fired)
                log::error(log::WINDOW, "{}:{}: {}", caller.file_name(), caller.line(), fired.error().message());
        },
        caller);
}

void Window::schedule_touch_momentum_tick() {
    // One step per frame: a second chain would report zero moves beside the first.
    if (input_->touch_momentum_tick_queued)
        return;
    input_->touch_momentum_tick_queued = true;
    next_frame_callbacks_->push_back([](Window& window, App& app) {
        window.input_->touch_momentum_tick_queued = false;
        std::optional<ScrollWheelEvent> step =
            window.input_->gesture_recognizer.momentum_step(app.background_executor().now());
        if (!step)
            return;
        window.dispatch_recognized_touch_gesture({*step}, app);
        if (window.input_->gesture_recognizer.momentum())
            window.schedule_touch_momentum_tick();
    });
    platform_window_->schedule_frame();
    invalidator_.wake_platform();
}

}  // namespace lumo
