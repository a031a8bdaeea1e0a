#pragma once
// The touch gesture recognizer: turns the touch records of one finger at a time into input the
// elements already understand. A finger lifted without moving past the slop is a tap (a left
// press and release with a click count); one that moves past it scrolls along the axis it
// moved most, reported at the touch-down point; one lifted while moving fast starts a fling
// that the window steps frame by frame; one resting for the long-press delay gives a long
// press. An element claims a long press or a touch drag by preventing the default of its start
// event; the finger's further movement then goes to it instead of scrolling.
//
// The recognizer is pure: it takes the instant as a parameter and dispatches nothing. The
// window's side (dispatch, the long-press timer, the momentum ticks) is in touch_dispatch.cpp.

#include <cstdint>
#include <optional>
#include <variant>

#include "lumo/foundation/geometry.hpp"
#include "lumo/platform/gesture_settings.hpp"
#include "lumo/platform/platform_input.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/window/gesture_tracking.hpp"

namespace lumo {

// One output of the recognizer.
struct RecognizedTouchGesture {
    struct Tap {
        MouseDownEvent down;
        MouseUpEvent up;
        friend bool operator==(const Tap&, const Tap&) = default;
    };
    // Scroll, Tap, TouchDrag, LongPress.
    std::variant<ScrollWheelEvent, Tap, TouchDragEvent, LongPressEvent> gesture;
    friend bool operator==(const RecognizedTouchGesture&, const RecognizedTouchGesture&) = default;
};

using RecognizedTouchGestures = SmallVec<RecognizedTouchGesture, 2>;

// The recognizer's state: which finger it follows and what that finger is doing.
namespace touch_state {
struct Idle {};
// Down, not yet past the slop.
struct Pending {
    gestures::VelocityTracker samples;
    std::uint64_t touch_id = 0;
    Point<Pixels> start_position;
    Point<Pixels> position;  // the latest
    Instant long_press_deadline;
    bool long_press_fired = false;
    bool drag_reported = false;
};
// Scrolling, locked to one axis.
struct Dragging {
    gestures::VelocityTracker samples;
    std::uint64_t touch_id = 0;
    Point<Pixels> start_position;
    Point<Pixels> raw_position;       // where the finger is
    Point<Pixels> reported_position;  // how far scrolling has been reported
    Point<float> last_step;           // the latest non-zero movement along the axis
    bool horizontal = false;
};
// A long press an element claimed.
struct LongPressing : Pending {};
// A touch drag an element claimed.
struct TouchDragging : Pending {};
}  // namespace touch_state

using TouchGestureState = std::variant<touch_state::Idle, touch_state::Pending, touch_state::Dragging,
                                       touch_state::LongPressing, touch_state::TouchDragging>;

// A running fling: scrolled from `origin` (the touch-down point) along `direction`.
struct TouchMomentum {
    Instant start;
    Duration duration;
    Point<Pixels> origin;
    Point<float> direction;  // a unit vector along the locked axis
    float speed = 0.0f;
    float emitted = 0.0f;  // distance already reported
    bool horizontal = false;
};

class TouchGestureRecognizer {
public:
    explicit TouchGestureRecognizer(TouchGestureSettings settings = {}) : settings_(settings) {}

    // The gestures one touch record makes, in order. Records of another finger than the one
    // followed, and records that do not fit the state, give nothing.
    RecognizedTouchGestures handle_event(const TouchEvent& event, Instant now);

    // One step of the running fling: the scroll to report now, or none without a fling. The
    // last step (phase Ended) ends the fling.
    std::optional<ScrollWheelEvent> momentum_step(Instant now);

    // An element prevented the default of the touch-down report: the finger is its drag.
    // Only for a Pending finger whose report went out.
    bool claim_touch_drag();
    // An element prevented the default of the long press: the finger is its long press. Only
    // for a Pending finger whose long press fired.
    bool claim_long_press();

    const TouchGestureState& state() const noexcept { return state_; }
    // The Pending finger, if that is the state.
    touch_state::Pending* pending() noexcept { return std::get_if<touch_state::Pending>(&state_); }
    const std::optional<TouchMomentum>& momentum() const noexcept { return momentum_; }
    const TouchGestureSettings& settings() const noexcept { return settings_; }
    std::uint64_t tap_count() const noexcept { return tap_count_; }

private:
    void started(const TouchEvent& event, Instant now, RecognizedTouchGestures& out);
    void moved(const TouchEvent& event, Instant now, RecognizedTouchGestures& out);
    void ended(const TouchEvent& event, Instant now, RecognizedTouchGestures& out);
    void cancelled(const TouchEvent& event, RecognizedTouchGestures& out);
    void tap(const touch_state::Pending& finger, Instant now, RecognizedTouchGestures& out);
    void release_drag(const touch_state::Dragging& drag, Point<Pixels> position, Instant now,
                      RecognizedTouchGestures& out);

    TouchGestureState state_;
    TouchGestureSettings settings_;
    std::optional<TouchMomentum> momentum_;
    Point<Pixels> last_tap_position_;
    std::uint64_t tap_count_ = 0;
    std::optional<Instant> last_tap_time_;
};

}  // namespace lumo
