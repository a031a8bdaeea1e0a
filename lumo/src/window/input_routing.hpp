#pragma once
// A window's input routing: where the mouse is and what it is over (the hit test against a
// frame), the hitbox that captured it, the modality and the default-prevented flag of the event
// being dispatched, the modifiers and caps lock, the lone-modifier tracking, the multi-keystroke
// input pending against the keymap (with its observers), the touch recognizer with its
// long-press timer and fling tick, and what the platform's text input was last told. Event
// entry and the mouse, key and touch dispatch files work through its operations.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "task_runtime/task.hpp"

#include "lumo/foundation/geometry.hpp"
#include "lumo/platform/keystroke.hpp"
#include "lumo/platform/platform_input_handler.hpp"
#include "lumo/runtime/focus.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/window/dispatch_tree.hpp"
#include "lumo/window/hit_test.hpp"
#include "lumo/window/touch_gesture.hpp"
#include "lumo/window/window.hpp"
#include "window/observer_set.hpp"

namespace lumo {

struct Frame;

// Multi-keystroke input typed so far: the keystrokes, the focus they were typed into and the
// task that ends the wait.
struct PendingInput {
    SmallVec<Keystroke, 1> keystrokes;
    std::optional<FocusId> focus;
    std::optional<task_runtime::Task<void>> timer;
};

// Storage one level of a dispatch reuses, so that a warm dispatch allocates nothing; a listener
// that dispatches again while it runs gets the next level's.
template <class T>
class ReusedPerLevel {
public:
    class Lease {
    public:
        explicit Lease(ReusedPerLevel& owner) : owner_(owner) {
            if (owner.depth_ == owner.levels_.size())
                owner.levels_.push_back(std::make_unique<T>());
            item_ = owner.levels_[owner.depth_++].get();
        }
        ~Lease() { --owner_.depth_; }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        T& operator*() const noexcept { return *item_; }
        T* operator->() const noexcept { return item_; }

    private:
        ReusedPerLevel& owner_;
        T* item_;
    };

private:
    std::vector<std::unique_ptr<T>> levels_;
    std::size_t depth_ = 0;
};

class InputRouting {
public:
    explicit InputRouting(Point<Pixels> initial_mouse_position) : mouse_position_(initial_mouse_position) {}

    // ---- The mouse, its hit test and capture ----
    Point<Pixels> mouse_position() const noexcept { return mouse_position_; }
    void move_mouse(Point<Pixels> position) noexcept { mouse_position_ = position; }
    // The mouse and the modifiers of a pointer event.
    void record_pointer(Point<Pixels> position, const Modifiers& modifiers) noexcept;
    // Hit-tests the mouse against the frame's hitboxes; whether the result changed.
    bool hit_test(const Frame& frame);
    const HitTestResult& mouse_hit_test() const noexcept { return mouse_hit_test_; }
    std::optional<HitboxId> captured_hitbox() const noexcept { return captured_hitbox_; }
    void capture(std::optional<HitboxId> hitbox) noexcept { captured_hitbox_ = hitbox; }
    void release_capture() noexcept { captured_hitbox_.reset(); }

    // ---- The event being dispatched ----
    InputModality modality() const noexcept { return input_modality_; }
    // Whether the modality changed.
    bool set_modality(InputModality modality) noexcept;
    bool default_prevented() const noexcept { return default_prevented_; }
    void prevent_default() noexcept { default_prevented_ = true; }
    // An event (or a gesture of one) starts with its default allowed.
    void allow_default() noexcept { default_prevented_ = false; }

    // ---- Modifiers ----
    const Modifiers& modifiers() const noexcept { return modifiers_; }
    bool capslock() const noexcept { return capslock_; }
    void record_modifiers(const Modifiers& modifiers) noexcept { modifiers_ = modifiers; }
    void record_modifiers(const Modifiers& modifiers, bool capslock) noexcept;
    // A modifier change: the keystroke of a lone modifier released with no key or other
    // modifier meanwhile ("shift", "control", "alt", "platform" or "function"), else none.
    std::optional<Keystroke> modifiers_changed(const Modifiers& now);
    // A key came while a modifier is held: its release is no lone modifier.
    void interrupt_lone_modifier() noexcept { lone_modifier_.interrupted = true; }

    // ---- Pending multi-keystroke input, and its replays ----
    const std::optional<PendingInput>& pending_input() const noexcept { return pending_input_; }
    bool has_pending_input() const noexcept { return pending_input_.has_value(); }
    // The pending input, taken out (dropping the record ends its timeout task with it).
    std::optional<PendingInput> take_pending_input() { return std::exchange(pending_input_, std::nullopt); }
    // The sequence typed so far waits for more.
    void wait_for_more_input(PendingInput pending) { pending_input_ = std::move(pending); }
    // Drops the pending input; whether there was any.
    bool drop_pending_input();
    Subscription observe_pending_input(Window::Observer observer, WindowHost& host);
    void pending_input_changed(Window& window, App& app);
    // Each dispatch level's reused storage.
    ReusedPerLevel<KeyDispatch>::Lease lease_key_dispatch() {
        return ReusedPerLevel<KeyDispatch>::Lease(key_dispatches_);
    }
    ReusedPerLevel<std::vector<DispatchActionListener>>::Lease lease_action_listeners() {
        return ReusedPerLevel<std::vector<DispatchActionListener>>::Lease(action_listeners_);
    }

    // ---- Touch ----
    const TouchGestureRecognizer& gesture_recognizer() const noexcept { return gesture_recognizer_; }
    void use_gesture_settings(const TouchGestureSettings& settings) {
        gesture_recognizer_ = TouchGestureRecognizer(settings);
    }
    RecognizedTouchGestures recognize_touch(const TouchEvent& event, Instant now);
    // The touch-down report of the finger followed, once: the moment an element can claim it
    // as a drag.
    std::optional<TouchDragEvent> touch_down_report(std::uint64_t touch_id);
    // The finger that may still become a long press, if any.
    const touch_state::Pending* long_press_candidate() const noexcept;
    // The finger's long press, once, if that finger is still down and not scrolling.
    std::optional<LongPressEvent> fire_long_press(std::uint64_t touch_id);
    void claim_touch_drag() { gesture_recognizer_.claim_touch_drag(); }
    void claim_long_press() { gesture_recognizer_.claim_long_press(); }
    bool has_long_press_timer() const noexcept { return long_press_timer_.has_value(); }
    void set_long_press_timer(task_runtime::Task<void> timer) { long_press_timer_.emplace(std::move(timer)); }
    void cancel_long_press_timer() { long_press_timer_.reset(); }
    // The timer, out of its slot (its task leaves the slot when it fires).
    std::optional<task_runtime::Task<void>> take_long_press_timer() {
        return std::exchange(long_press_timer_, std::nullopt);
    }
    bool has_momentum() const noexcept { return gesture_recognizer_.momentum().has_value(); }
    // False when a fling step is queued already: at most one waits for the next frame.
    bool queue_momentum_tick() noexcept;
    // The queued step runs: the fling's scroll of the moment, none once it ended.
    std::optional<ScrollWheelEvent> run_momentum_tick(Instant now);

    // ---- Text input ----
    // Records what the platform is told; false when it was told the same already.
    bool text_input_configuration_changed(const TextInputConfiguration& configuration);
    bool text_input_state_changed(bool state);

    // ---- Teardown, in the window record's order ----
    void release_touch();
    void release_pending_input();

private:
    Point<Pixels> mouse_position_{};
    HitTestResult mouse_hit_test_;
    std::optional<HitboxId> captured_hitbox_;
    InputModality input_modality_ = InputModality::Mouse;
    bool default_prevented_ = true;  // until the first event clears it

    Modifiers modifiers_;
    bool capslock_ = false;
    // The modifiers held as of the last modifier change, and whether a key, or a second
    // modifier, came since the current one was pressed.
    struct LoneModifier {
        Modifiers modifiers;
        bool interrupted = false;
    };
    LoneModifier lone_modifier_;
    std::optional<PendingInput> pending_input_;
    ObserverSet pending_input_observers_;
    ReusedPerLevel<KeyDispatch> key_dispatches_;
    ReusedPerLevel<std::vector<DispatchActionListener>> action_listeners_;  // the path's, for one action

    TouchGestureRecognizer gesture_recognizer_;
    std::optional<task_runtime::Task<void>> long_press_timer_;
    bool touch_momentum_tick_queued_ = false;

    std::optional<TextInputConfiguration> sent_text_input_configuration_;
    std::optional<bool> sent_text_input_state_;
};

}  // namespace lumo
