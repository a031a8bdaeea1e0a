// The window's side of touch gestures: what event entry does with a touch record, how each
// recognized gesture becomes mouse-like input, the long-press timer and the fling's steps at
// the start of each frame.

#include <source_location>

#include "base/overloaded.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/support/log.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

void Window::dispatch_touch_event(const TouchEvent& event, App& app) {
    RecognizedTouchGestures gestures = gesture_recognizer_.handle_event(event, app.background_executor().now());
    // The touch-down report, the moment at which an element can claim the finger as a drag.
    if (event.phase == TouchPhase::Started) {
        touch_state::Pending* finger = gesture_recognizer_.pending();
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
    const touch_state::Pending* finger = gesture_recognizer_.pending();
    bool may_long_press = finger != nullptr && !finger->long_press_fired;
    if (event.phase == TouchPhase::Started) {
        long_press_timer_.reset();
        if (may_long_press) {
            Instant now = app.background_executor().now();
            Duration remaining =
                finger->long_press_deadline > now ? finger->long_press_deadline - now : Duration::zero();
            long_press_timer_.emplace(schedule_long_press_timer(remaining, finger->touch_id, app));
        }
    } else if (!may_long_press) {
        long_press_timer_.reset();
    }
    // A tap that changed something shows at once.
    if (tapped && invalidator_.is_dirty()) {
        ArenaClearNeeded clear = draw(app);
        std::move(clear).clear(app);
    }
    if (gesture_recognizer_.momentum())
        schedule_touch_momentum_tick();
}

void Window::dispatch_recognized_touch_gesture(const RecognizedTouchGesture& gesture, App& app) {
    std::visit(base::Overloaded{
                   [&](const ScrollWheelEvent& scroll) {
                       mouse_position_ = scroll.position;
                       app.set_propagate_event(true);
                       dispatch_mouse_event(AnyMouseEvent(scroll), app);
                   },
                   [&](const RecognizedTouchGesture::Tap& tap) {
                       mouse_position_ = tap.down.position;
                       app.set_propagate_event(true);
                       dispatch_mouse_event(AnyMouseEvent(tap.down), app);
                       app.set_propagate_event(true);
                       dispatch_mouse_event(AnyMouseEvent(tap.up), app);
                   },
                   [&](const TouchDragEvent& drag) {
                       mouse_position_ = drag.start_position;
                       app.set_propagate_event(true);
                       default_prevented_ = false;
                       dispatch_mouse_event(AnyMouseEvent(drag), app);
                       if (drag.phase == TouchPhase::Started && default_prevented_)
                           gesture_recognizer_.claim_touch_drag();
                   },
                   [&](const LongPressEvent& press) {
                       mouse_position_ = press.phase == TouchPhase::Started ? press.start_position : press.position;
                       app.set_propagate_event(true);
                       default_prevented_ = false;
                       dispatch_mouse_event(AnyMouseEvent(press), app);
                       if (press.phase == TouchPhase::Started && default_prevented_)
                           gesture_recognizer_.claim_long_press();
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
            auto fired = cx.update_window(handle, [touch_id](const AnyView&, Window& window, App& app) {
                // This task is the one in the slot: it leaves it and runs to its end.
                if (std::optional<task_runtime::Task<void>> self =
                        std::exchange(window.long_press_timer_, std::nullopt))
                    std::move(*self).detach();
                touch_state::Pending* finger = window.gesture_recognizer_.pending();
                if (finger == nullptr || finger->touch_id != touch_id || finger->long_press_fired)
                    return;  // lifted, scrolling, or another finger by now
                finger->long_press_fired = true;
                LongPressEvent press{finger->start_position, finger->position, TouchPhase::Started};
                window.dispatch_recognized_touch_gesture({press}, app);
            });
            if (!fired)
                log::error(log::WINDOW, "{}:{}: {}", caller.file_name(), caller.line(), fired.error().message());
        },
        caller);
}

void Window::schedule_touch_momentum_tick() {
    // One step per frame: a second chain would report zero moves beside the first.
    if (touch_momentum_tick_queued_)
        return;
    touch_momentum_tick_queued_ = true;
    next_frame_callbacks_->push_back([](Window& window, App& app) {
        window.touch_momentum_tick_queued_ = false;
        std::optional<ScrollWheelEvent> step =
            window.gesture_recognizer_.momentum_step(app.background_executor().now());
        if (!step)
            return;
        window.dispatch_recognized_touch_gesture({*step}, app);
        if (window.gesture_recognizer_.momentum())
            window.schedule_touch_momentum_tick();
    });
    platform_window_->schedule_frame();
    invalidator_.wake_platform();
}

}  // namespace lumo
