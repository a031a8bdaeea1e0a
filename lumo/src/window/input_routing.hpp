#pragma once
// A window's input routing state: where the mouse is and what it is over, the hitbox that
// captured it, the modality and the default-prevented flag of the event being dispatched, the
// modifiers and caps lock, the lone-modifier tracking and the multi-keystroke input pending
// against the keymap (with its observers), the touch recognizer with its long-press timer and
// fling tick, and what the platform's text input was last told. Event entry and the mouse, key
// and touch dispatch files work on it.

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
struct ReusedPerLevel {
    std::vector<std::unique_ptr<T>> levels;
    std::size_t depth = 0;

    class Lease {
    public:
        explicit Lease(ReusedPerLevel& owner) : owner_(owner) {
            if (owner.depth == owner.levels.size())
                owner.levels.push_back(std::make_unique<T>());
            item_ = owner.levels[owner.depth++].get();
        }
        ~Lease() { --owner_.depth; }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        T& operator*() const noexcept { return *item_; }
        T* operator->() const noexcept { return item_; }

    private:
        ReusedPerLevel& owner_;
        T* item_;
    };
};

struct InputRouting {
    explicit InputRouting(Point<Pixels> initial_mouse_position) : mouse_position(initial_mouse_position) {}

    Point<Pixels> mouse_position{};
    HitTestResult mouse_hit_test;
    std::optional<HitboxId> captured_hitbox;
    InputModality input_modality = InputModality::Mouse;
    bool default_prevented = true;  // until the first event clears it

    Modifiers modifiers;
    bool capslock = false;
    // The modifiers held as of the last modifier change, and whether a key, or a second
    // modifier, came since the current one was pressed.
    struct LoneModifier {
        Modifiers modifiers;
        bool interrupted = false;
    };
    LoneModifier lone_modifier;
    std::optional<PendingInput> pending_input;
    ObserverSet pending_input_observers;
    ReusedPerLevel<KeyDispatch> key_dispatches;
    ReusedPerLevel<std::vector<DispatchActionListener>> action_listeners;  // the path's, for one action

    TouchGestureRecognizer gesture_recognizer;
    std::optional<task_runtime::Task<void>> long_press_timer;
    bool touch_momentum_tick_queued = false;

    std::optional<TextInputConfiguration> sent_text_input_configuration;
    std::optional<bool> sent_text_input_state;
};

}  // namespace lumo
