/*
 * Implements InputRouting's bookkeeping: the mouse, modifiers and caps lock, the cached hit test,
 * lone-modifier keystrokes, pending keystroke input with its observers, the touch recognizer's
 * drag, long-press and fling steps, and what the platform's text input was last told. Several
 * methods return whether the stored value actually changed, letting callers skip repeat work.
 * release_touch and release_pending_input free parts during teardown.
 */
#include "window/input_routing.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "lumo/window/frame.hpp"

namespace lumo {

namespace {

// The one modifier held, tested in a fixed order.
std::string_view lone_modifier_key(const Modifiers& held) {
    // Only reached when one modifier was held; if none of the first four flags is set, "function"
    // is named.
    if (held.shift)
        return "shift";
    if (held.control)
        return "control";
    if (held.alt)
        return "alt";
    if (held.platform)
        return "platform";
    return "function";
}

}  // namespace

void InputRouting::record_pointer(Point<Pixels> position, const Modifiers& modifiers) noexcept {
    mouse_position_ = position;
    modifiers_ = modifiers;
}

bool InputRouting::hit_test(const Frame& frame) {
    HitTestResult hit = frame.hit_test(mouse_position_);
    // An equal result is not stored again and reports false.
    if (hit == mouse_hit_test_)
        return false;
    mouse_hit_test_ = std::move(hit);
    return true;
}

bool InputRouting::set_modality(InputModality modality) noexcept {
    if (modality == input_modality_)
        return false;
    input_modality_ = modality;
    return true;
}

void InputRouting::record_modifiers(const Modifiers& modifiers, bool capslock) noexcept {
    modifiers_ = modifiers;
    capslock_ = capslock;
}

std::optional<Keystroke> InputRouting::modifiers_changed(const Modifiers& now) {
    std::optional<Keystroke> keystroke;
    // before comes from the last change seen, not from modifiers_. Example: shift down (0 to 1)
    // clears interrupted, and shift up (1 to 0) yields the keystroke "shift" with no modifiers.
    // Shift then control (2 held) sets interrupted; dropping back to 1 leaves it set, so the final
    // release yields nothing.
    int before = lone_modifier_.modifiers.number_of_modifiers();
    int held = now.number_of_modifiers();
    if (held == 0 && before == 1 && !lone_modifier_.interrupted)
        keystroke = Keystroke{Modifiers{}, std::string(lone_modifier_key(lone_modifier_.modifiers)), std::nullopt};
    if (before == 0 && held == 1)
        lone_modifier_.interrupted = false;
    else if (held > 1)
        lone_modifier_.interrupted = true;
    lone_modifier_.modifiers = now;
    return keystroke;
}

bool InputRouting::drop_pending_input() {
    if (!pending_input_)
        return false;
    // Dropping the record cancels its timeout task.
    pending_input_.reset();
    return true;
}

Subscription InputRouting::observe_pending_input(Window::Observer observer, WindowHost& host) {
    return add_observer(pending_input_observers_, host, std::move(observer));
}

void InputRouting::pending_input_changed(Window& window, App& app) {
    run_observers(pending_input_observers_, window, app);
}

RecognizedTouchGestures InputRouting::recognize_touch(const TouchEvent& event, Instant now) {
    return gesture_recognizer_.handle_event(event, now);
}

std::optional<TouchDragEvent> InputRouting::touch_down_report(std::uint64_t touch_id) {
    touch_state::Pending* finger = gesture_recognizer_.pending();
    // Reported once per finger: drag_reported blocks a second report, and an absent or different
    // finger gets none.
    if (finger == nullptr || finger->touch_id != touch_id || finger->drag_reported)
        return std::nullopt;
    finger->drag_reported = true;
    return TouchDragEvent{finger->start_position, finger->position, TouchPhase::Started};
}

const touch_state::Pending* InputRouting::long_press_candidate() const noexcept {
    const auto* finger = std::get_if<touch_state::Pending>(&gesture_recognizer_.state());
    // Null when the recognizer is not in its pending state or the long press already fired.
    return finger != nullptr && !finger->long_press_fired ? finger : nullptr;
}

std::optional<LongPressEvent> InputRouting::fire_long_press(std::uint64_t touch_id) {
    touch_state::Pending* finger = gesture_recognizer_.pending();
    if (finger == nullptr || finger->touch_id != touch_id || finger->long_press_fired)
        return std::nullopt;  // lifted, scrolling, or another finger by now
    finger->long_press_fired = true;
    return LongPressEvent{finger->start_position, finger->position, TouchPhase::Started};
}

bool InputRouting::queue_momentum_tick() noexcept {
    // One step per frame: a second chain would report zero moves beside the first.
    if (touch_momentum_tick_queued_)
        return false;
    touch_momentum_tick_queued_ = true;
    return true;
}

std::optional<ScrollWheelEvent> InputRouting::run_momentum_tick(Instant now) {
    // The flag clears before stepping, so a further step can be queued while this one runs.
    touch_momentum_tick_queued_ = false;
    return gesture_recognizer_.momentum_step(now);
}

bool InputRouting::text_input_configuration_changed(const TextInputConfiguration& configuration) {
    // With nothing sent yet, the first configuration always counts as a change.
    if (sent_text_input_configuration_ && *sent_text_input_configuration_ == configuration)
        return false;
    sent_text_input_configuration_ = configuration;
    return true;
}

bool InputRouting::text_input_state_changed(bool state) {
    if (sent_text_input_state_ && *sent_text_input_state_ == state)
        return false;
    sent_text_input_state_ = state;
    return true;
}

namespace {
template <class T>
void release_input_part(T& value) {
    // The value moves into a local that is destroyed on return, so what it held is released now
    // rather than with the member.
    [[maybe_unused]] T released = std::move(value);
}
}  // namespace

void InputRouting::release_touch() {
    release_input_part(gesture_recognizer_);
    long_press_timer_.reset();
}

void InputRouting::release_pending_input() {
    pending_input_.reset();
    // The observers are cleared after the record, by assigning an empty set.
    pending_input_observers_ = {};
}

}  // namespace lumo
