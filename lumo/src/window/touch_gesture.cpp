// The recognizer's transitions, one function per touch phase. Distances are summed in 32-bit
// floats and rooted in 64-bit, so a movement of exactly the slop stays a tap on every machine.

#include "lumo/window/touch_gesture.hpp"

#include <algorithm>
#include <cmath>

namespace lumo {

namespace {

using namespace std::chrono_literals;

// A release whose newest sample is older than this starts no fling: the finger had stopped.
constexpr Duration RELEASE_SAMPLE_AGE = 40ms;
// Caps the speed fed to the fling physics; the direction is still divided by the uncapped speed,
// so it stays a unit vector on the locked axis.
constexpr float MAX_FLING_SPEED = 8000.0f;

// Component-wise a - b as raw floats, leaving the Pixels wrapper.
Point<float> difference(Point<Pixels> a, Point<Pixels> b) { return {a.x.value - b.x.value, a.y.value - b.y.value}; }

// The component of the locked axis, with 0 as the other one.
Point<float> on_axis(Point<float> v, bool horizontal) {
    return horizontal ? Point<float>{v.x, 0.0f} : Point<float>{0.0f, v.y};
}

// Only its sign is used below: negative means two movements on the same axis point opposite ways.
float dot(Point<float> a, Point<float> b) { return a.x * b.x + a.y * b.y; }

double length(Point<float> d) { return std::sqrt(static_cast<double>(d.x * d.x + d.y * d.y)); }

// Builds a pixel-delta ScrollWheelEvent carrying the touch phase, wrapped as a recognized gesture.
RecognizedTouchGesture scroll(Point<Pixels> position, Point<float> delta, TouchPhase phase) {
    ScrollWheelEvent event;
    event.position = position;
    event.delta = {ScrollDelta::Kind::Pixels, delta};
    event.touch_phase = phase;
    return {event};
}

// This and the long-press helper report the finger's touch-down position together with the current
// one.
RecognizedTouchGesture touch_drag(const touch_state::Pending& finger, Point<Pixels> position, TouchPhase phase) {
    return {TouchDragEvent{finger.start_position, position, phase}};
}

RecognizedTouchGesture long_press(const touch_state::Pending& finger, Point<Pixels> position, TouchPhase phase) {
    return {LongPressEvent{finger.start_position, position, phase}};
}

// The finger a state follows; none when idle.
std::optional<std::uint64_t> followed_finger(const TouchGestureState& state) {
    // Every non-idle state is read through a touch_id member; Idle yields nullopt, which compares
    // unequal to any id.
    return std::visit(
        [](const auto& s) -> std::optional<std::uint64_t> {
            if constexpr (std::is_same_v<std::decay_t<decltype(s)>, touch_state::Idle>)
                return std::nullopt;
            else
                return s.touch_id;
        },
        state);
}

}  // namespace

// A Started event always reaches started, whatever finger is followed. Other phases are ignored
// unless they belong to the followed finger. The Started case in the switch is never reached and
// only covers the enumerator.
RecognizedTouchGestures TouchGestureRecognizer::handle_event(const TouchEvent& event, Instant now) {
    RecognizedTouchGestures out;
    if (event.phase == TouchPhase::Started) {
        started(event, now, out);
        return out;
    }
    if (followed_finger(state_) != event.touch_id)
        return out;  // idle, or another finger
    switch (event.phase) {
        case TouchPhase::Moved:
            moved(event, now, out);
            break;
        case TouchPhase::Ended:
            ended(event, now, out);
            break;
        case TouchPhase::Cancelled:
            cancelled(event, out);
            break;
        case TouchPhase::Started:
            break;
    }
    return out;
}

void TouchGestureRecognizer::started(const TouchEvent& event, Instant now, RecognizedTouchGestures& out) {
    // A touch stops a running fling.
    std::optional<bool> fling_horizontal;
    // Any touch-down, even a second finger, stops a running fling with an Ended zero-delta scroll
    // at the fling's origin. A finger that stopped a fling goes straight to Dragging with a zero
    // last step; otherwise it starts Pending, with its long-press deadline at now plus
    // long_press_delay.
    if (momentum_) {
        out.push_back(scroll(momentum_->origin, {0.0f, 0.0f}, TouchPhase::Ended));
        fling_horizontal = momentum_->horizontal;
        momentum_.reset();
    }
    // One finger at a time.
    if (!std::holds_alternative<touch_state::Idle>(state_))
        return;
    // The touch-down point is the first velocity sample, so a quick drag has a start to measure
    // from.
    gestures::VelocityTracker samples;
    samples.add_sample(now, event.position);
    // A finger that caught a fling scrolls on at once, on the fling's axis.
    if (fling_horizontal) {
        out.push_back(scroll(event.position, {0.0f, 0.0f}, TouchPhase::Started));
        // Start, raw and reported positions all begin at the touch-down point, so the first move's
        // delta is measured from there.
        state_ = touch_state::Dragging{samples,        event.touch_id, event.position,   event.position,
                                       event.position, {0.0f, 0.0f},   *fling_horizontal};
        return;
    }
    state_ =
        touch_state::Pending{samples, event.touch_id, event.position, event.position, now + settings_.long_press_delay};
}

void TouchGestureRecognizer::moved(const TouchEvent& event, Instant now, RecognizedTouchGestures& out) {
    Point<Pixels> position = event.position;
    Point<Pixels> target = event.alternate_position.value_or(position);

    if (auto* finger = std::get_if<touch_state::Pending>(&state_)) {
        finger->samples.add_sample(now, position);
        finger->position = position;
        Point<float> d = difference(position, finger->start_position);
        // The negated comparison also keeps a NaN length Pending. With a slop of 8, d = (0, 8)
        // stays Pending, while d = (6, 8), length 10, becomes a scroll.
        if (!(length(d) > static_cast<double>(settings_.touch_slop)))
            return;
        // Past the slop: a scroll on the axis it moved most along (a tie is vertical), whose
        // first event carries the whole movement since touch-down.
        bool horizontal = std::fabs(d.x) > std::fabs(d.y);
        // The candidate uses the target, the step the raw position; when they point opposite ways,
        // the raw step and raw position are reported instead. E.g. vertical with d = (6, 8) gives
        // step (0, 8); a target 2 px above the start gives candidate (0, -2), dot -16, so delta
        // becomes (0, 8).
        Point<float> candidate = on_axis(difference(target, finger->start_position), horizontal);
        Point<float> step = on_axis(d, horizontal);
        Point<float> delta = candidate;
        Point<Pixels> reported = target;
        if (dot(step, candidate) < 0.0f) {
            delta = step;
            reported = position;
        }
        out.push_back(scroll(finger->start_position, delta, TouchPhase::Started));
        touch_state::Dragging drag{finger->samples, finger->touch_id, finger->start_position, position, reported, step,
                                   horizontal};
        // This replaces the Pending alternative, so finger dangles from here on; the return right
        // after keeps it unused.
        state_ = std::move(drag);
        return;
    }
    if (auto* drag = std::get_if<touch_state::Dragging>(&state_)) {
        // 1, 2.
        Point<float> step = on_axis(difference(position, drag->raw_position), drag->horizontal);
        // A zero step, such as a move along the other axis only, leaves last_step as it was, so a
        // pause keeps the last direction.
        if (step.x != 0.0f || step.y != 0.0f)
            drag->last_step = step;
        drag->samples.add_sample(now, position);
        drag->raw_position = position;
        // 3, 4. Scrolling never runs against the finger's last movement.
        Point<float> delta = on_axis(difference(target, drag->reported_position), drag->horizontal);
        // The delta runs from the last reported position to the target. If it opposes last_step
        // the raw position is tried, and if that opposes too, nothing is emitted and
        // reported_position stays. E.g. last_step (0, 5), reported y 100, target y 98 and raw y
        // 103 give delta (0, 3) and reported y 103.
        if (dot(delta, drag->last_step) < 0.0f) {
            delta = on_axis(difference(position, drag->reported_position), drag->horizontal);
            target = position;
            if (dot(delta, drag->last_step) < 0.0f) {
                delta = {0.0f, 0.0f};
                target = drag->reported_position;
            }
        }
        // reported_position advances only by what was emitted, so movement held back is included
        // in a later delta.
        drag->reported_position = target;
        out.push_back(scroll(drag->start_position, delta, TouchPhase::Moved));
        return;
    }
    // Long-press and touch-drag moves follow the raw position; the alternate position is not used.
    if (auto* pressing = std::get_if<touch_state::LongPressing>(&state_)) {
        out.push_back(long_press(*pressing, position, TouchPhase::Moved));
        pressing->position = position;
        return;
    }
    if (auto* dragging = std::get_if<touch_state::TouchDragging>(&state_)) {
        out.push_back(touch_drag(*dragging, position, TouchPhase::Moved));
        dragging->position = position;
    }
}

void TouchGestureRecognizer::ended(const TouchEvent& event, Instant now, RecognizedTouchGestures& out) {
    // The state becomes Idle before the gestures are built, so the recognizer is Idle after any
    // release, while a running fling is untouched. A Pending finger becomes a tap even when it
    // moved, as long as it never passed the slop.
    TouchGestureState state = std::exchange(state_, touch_state::Idle{});
    if (const auto* finger = std::get_if<touch_state::Pending>(&state))
        tap(*finger, now, out);  // also after a long press nobody claimed
    else if (const auto* drag = std::get_if<touch_state::Dragging>(&state))
        release_drag(*drag, event.position, now, out);
    else if (const auto* pressing = std::get_if<touch_state::LongPressing>(&state))
        out.push_back(long_press(*pressing, event.position, TouchPhase::Ended));
    else if (const auto* dragging = std::get_if<touch_state::TouchDragging>(&state))
        out.push_back(touch_drag(*dragging, event.position, TouchPhase::Ended));
}

void TouchGestureRecognizer::cancelled(const TouchEvent& event, RecognizedTouchGestures& out) {
    // A running fling is left alone.
    TouchGestureState state = std::exchange(state_, touch_state::Idle{});
    // A cancelled Pending finger produces nothing, not even a tap; a Dragging one ends its scroll
    // with a Cancelled zero delta and no fling.
    if (const auto* drag = std::get_if<touch_state::Dragging>(&state))
        out.push_back(scroll(drag->start_position, {0.0f, 0.0f}, TouchPhase::Cancelled));
    else if (const auto* pressing = std::get_if<touch_state::LongPressing>(&state))
        out.push_back(long_press(*pressing, event.position, TouchPhase::Cancelled));
    else if (const auto* dragging = std::get_if<touch_state::TouchDragging>(&state))
        out.push_back(touch_drag(*dragging, event.position, TouchPhase::Cancelled));
}

// The count grows only when the previous tap is within multi_tap_interval and multi_tap_slop,
// otherwise it restarts at 1. E.g. taps 200 ms and 3 px apart, with an interval of 300 ms and a
// slop of 10, give count 2. The position is the finger's last moved one, and down and up are both
// left-button events there with no modifiers.
void TouchGestureRecognizer::tap(const touch_state::Pending& finger, Instant now, RecognizedTouchGestures& out) {
    std::uint64_t count = 1;
    if (last_tap_time_ && now - *last_tap_time_ <= settings_.multi_tap_interval &&
        length(difference(finger.position, last_tap_position_)) <= static_cast<double>(settings_.multi_tap_slop))
        count = tap_count_ + 1;
    last_tap_position_ = finger.position;
    tap_count_ = count;
    last_tap_time_ = now;
    RecognizedTouchGesture::Tap tap;
    tap.down = MouseDownEvent{MouseButton::Left, finger.position, Modifiers{}, count, false};
    tap.up = MouseUpEvent{MouseButton::Left, finger.position, Modifiers{}, count};
    out.push_back({tap});
}

void TouchGestureRecognizer::release_drag(const touch_state::Dragging& drag, Point<Pixels> position, Instant now,
                                          RecognizedTouchGestures& out) {
    // A finger that rested before lifting has no speed.
    Point<float> velocity{0.0f, 0.0f};
    // When the newest sample is older than RELEASE_SAMPLE_AGE, the velocity stays zero.
    if (!drag.samples.empty() && now - drag.samples[drag.samples.size() - 1].time <= RELEASE_SAMPLE_AGE)
        velocity = drag.samples.velocity();
    velocity = on_axis(velocity, drag.horizontal);
    float speed = std::fabs(drag.horizontal ? velocity.x : velocity.y);
    // The movement not yet reported.
    Point<float> residual = on_axis(difference(position, drag.reported_position), drag.horizontal);
    // A fling starts only when the on-axis speed reaches min_fling_speed and the physics gives a
    // non-zero duration. The Ended scroll below is pushed whether or not one starts, carrying the
    // unreported residual.
    if (speed >= settings_.min_fling_speed) {
        float fling_speed = std::min(speed, MAX_FLING_SPEED);
        Duration duration = settings_.physics.fling_duration(fling_speed);
        if (duration != Duration::zero()) {
            float distance = settings_.physics.fling_distance(fling_speed, duration);
            // velocity lies on the axis, so direction is (±1, 0) or (0, ±1).
            Point<float> direction{velocity.x / speed, velocity.y / speed};
            float along = dot(residual, direction);
            float emitted = 0.0f;
            // A last movement backwards is absorbed into the fling instead of being reported.
            if (along < 0.0f && distance > -along) {
                // A backward residual shorter than the fling's distance is removed, and emitted
                // starts at its size, so momentum_step emits nothing until the fling has covered
                // it. E.g. along = -5 and distance 300 give residual zero and emitted 5; a tick at
                // distance 3 then emits 0, one at distance 12 emits 7.
                residual = {residual.x - direction.x * along, residual.y - direction.y * along};
                emitted = -along;
            }
            momentum_ =
                TouchMomentum{now, duration, drag.start_position, direction, fling_speed, emitted, drag.horizontal};
        }
    }
    out.push_back(scroll(drag.start_position, residual, TouchPhase::Ended));
}

// Each step emits, along the direction, how much fling_distance grew since the last step. emitted
// only grows, so a distance that falls back emits zero instead of reversing. A time before start
// counts as zero elapsed. E.g. emitted 40 and a distance of 52 give a step of 12. Once elapsed
// reaches duration the step is Ended and momentum cleared, so the next call returns nullopt.
std::optional<ScrollWheelEvent> TouchGestureRecognizer::momentum_step(Instant now) {
    if (!momentum_)
        return std::nullopt;
    Duration elapsed = now > momentum_->start ? now - momentum_->start : Duration::zero();
    float distance = settings_.physics.fling_distance(momentum_->speed, elapsed);
    float step = std::max(distance - momentum_->emitted, 0.0f);
    momentum_->emitted = std::max(momentum_->emitted, distance);
    Point<float> delta{momentum_->direction.x * step, momentum_->direction.y * step};
    Point<Pixels> origin = momentum_->origin;
    TouchPhase phase = TouchPhase::Moved;
    if (elapsed >= momentum_->duration) {
        phase = TouchPhase::Ended;
        momentum_.reset();
    }
    return std::get<ScrollWheelEvent>(scroll(origin, delta, phase).gesture);
}

// Succeeds only when pending() gives a finger whose drag_reported is set: its record moves into
// TouchDragging and true is returned. Otherwise the state stays as it was and false is returned.
bool TouchGestureRecognizer::claim_touch_drag() {
    auto* finger = pending();
    if (finger == nullptr || !finger->drag_reported)
        return false;
    state_ = touch_state::TouchDragging{std::move(*finger)};
    return true;
}

// Same rule for a long press, which needs long_press_fired.
bool TouchGestureRecognizer::claim_long_press() {
    auto* finger = pending();
    if (finger == nullptr || !finger->long_press_fired)
        return false;
    state_ = touch_state::LongPressing{std::move(*finger)};
    return true;
}

}  // namespace lumo
