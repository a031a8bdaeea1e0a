// Keyboard dispatch through the window's input callback: lone modifier keystrokes, bindings
// matched along the focused path, multi-keystroke input pending with and without its timeout,
// replays of abandoned keystrokes, and the key, modifier and keystroke-observer listeners.

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "lumo/runtime/app_dispatch.hpp"
#include "lumo/runtime/keymap.hpp"
#include "lumo/window/frame.hpp"
#include "runtime/app_observers.hpp"
#include "window/dispatch_fixture.hpp"
#include "window/focus_state.hpp"
#include "window/window_parts.hpp"

namespace lumo::app_test {
namespace {

// One action type per tag, named by the tag's NAME. It has no fields, so any two values compare
// equal.
template <class Tag>
struct Named final : ActionBase<Named<Tag>> {
    static constexpr std::string_view NAME = Tag::NAME;
    friend bool operator==(const Named&, const Named&) noexcept { return true; }
};
// Every name starts with the 19-character prefix key_dispatch_test::, which the action listener
// strips with substr(19), so the log shows just Copy, Paste, Cut or Shift.
struct CopyTag {
    static constexpr std::string_view NAME = "key_dispatch_test::Copy";
};
struct PasteTag {
    static constexpr std::string_view NAME = "key_dispatch_test::Paste";
};
struct CutTag {
    static constexpr std::string_view NAME = "key_dispatch_test::Cut";
};
struct ShiftTag {
    static constexpr std::string_view NAME = "key_dispatch_test::Shift";
};
using Copy = Named<CopyTag>;
using Paste = Named<PasteTag>;
using Cut = Named<CutTag>;
using ShiftPressed = Named<ShiftTag>;

// Records what the text input receives; takes text as configured.
class RecordingInputHandler final : public PlatformInputHandler {
public:
    // takes_text decides takes_text_input. inserted is shared with the fixture so inserts can be
    // checked after the frame owns the handler.
    RecordingInputHandler(bool takes_text, std::shared_ptr<Log> inserted)
        : takes_text_(takes_text), inserted_(std::move(inserted)) {}
    std::optional<UTF16Selection> selected_text_range(bool) override { return std::nullopt; }
    std::optional<Utf16Range> marked_text_range() override { return std::nullopt; }
    std::optional<std::string> text_for_range(Utf16Range, std::optional<Utf16Range>&) override { return std::nullopt; }
    // Logs the text, with " in range" appended when a range came with it.
    void replace_text_in_range(std::optional<Utf16Range> range, std::string_view text) override {
        inserted_->push_back(std::string(text) + (range ? " in range" : ""));
    }
    void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view,
                                        std::optional<Utf16Range>) override {}
    void unmark_text() override {}
    std::optional<Bounds<Pixels>> bounds_for_range(Utf16Range) override { return std::nullopt; }
    std::optional<std::size_t> character_index_for_point(Point<Pixels>) override { return std::nullopt; }
    bool apple_press_and_hold_enabled() override { return false; }
    bool query_prefers_ime_for_printable_keys() override { return false; }
    bool takes_text_input() override { return takes_text_; }

private:
    bool takes_text_;
    std::shared_ptr<Log> inserted_;
};

// The text must parse, since the result is dereferenced unchecked.
Keystroke stroke(std::string_view text) { return *Keystroke::parse(text); }
// A key that types its own name.
Keystroke typed(std::string_view key) { return Keystroke{{}, std::string(key), std::string(key)}; }

// text_first marks a key down whose text should go to a text input before bindings are tried, as
// the text-first test relies on.
PlatformInput down(Keystroke keystroke, bool text_first = false) {
    return PlatformInput{KeyDownEvent{std::move(keystroke), false, text_first}};
}
PlatformInput up(Keystroke keystroke) { return PlatformInput{KeyUpEvent{std::move(keystroke)}}; }
// A modifier state change; an empty Modifiers means every modifier is released.
PlatformInput held(Modifiers modifiers) { return PlatformInput{ModifiersChangedEvent{modifiers, false}}; }

Modifiers shift() { return Modifiers{.shift = true}; }

class KeyDispatchTest : public DispatchWindowTest {
protected:
    // A cancelled timeout's timer is freed when it comes due: let the clock get there.
    ~KeyDispatchTest() override {
        release();
        // Two seconds covers the longest timeout these tests start, which fires within 1 s of its
        // last key.
        wait(std::chrono::seconds(2));
    }
    // Root (node 0) above the element's node above "inner", which is focused and listens for
    // every test action (handling it), key events and modifier changes; the root logs key
    // events too. The App's keystroke observer logs what it sees.
    void set_up(std::vector<KeyBinding> bindings, std::optional<bool> input_handler_takes_text = std::nullopt,
                bool focus_inner = true) {
        app().bind_keys(std::move(bindings));
        // Logs the key of each keystroke observed and, when an action took it, that action's full
        // name.
        auto [subscription, activate] =
            app().observer_sets().add_keystroke_observer([log = log_](const KeystrokeEvent& event, Window&, App&) {
                log->push_back("observed " + event.keystroke.key + (event.action ? " by " : "") +
                               std::string(event.action ? event.action->name() : ""));
                return true;
            });
        activate();
        // Kept in observer_ for the rest of the test.
        observer_ = std::move(subscription);
        // Every draw builds the same tree: a key logger on node 0, then one child node that
        // carries inner's focus id and all the other listeners.
        build([log = log_, inner = inner_.id(), input_handler_takes_text, inserted = inserted_](Window& w, App&) {
            // Each draw hands the frame's input handler to the platform window.
            if (input_handler_takes_text)
                w.next_frame().input_handlers.push_back(
                    std::make_unique<RecordingInputHandler>(*input_handler_takes_text, inserted));
            DispatchTree& tree = w.next_dispatch_tree();
            // Node 0 is the root, so its listener is on the path whether or not anything is
            // focused.
            tree.node_mut(DispatchNodeId{0}).key_listeners.push_back(key_logger(log, "root"));
            tree.push_node();
            tree.set_focus_id(inner);
            // All four actions share one listener. It logs only in the Bubble phase, so each
            // dispatch is logged once.
            for (ActionTypeId type : {action_type_id<Copy>(), action_type_id<Paste>(), action_type_id<Cut>(),
                                      action_type_id<ShiftPressed>()})
                tree.on_action(type,
                               std::make_shared<UniqueFunction<void(const Action&, DispatchPhase, Window&, App&)>>(
                                   [log](const Action& action, DispatchPhase phase, Window&, App&) {
                                       if (phase == DispatchPhase::Bubble)
                                           log->push_back(std::string(action.name().substr(19)));
                                   }));
            tree.on_key_event(key_logger(log, "inner"));
            tree.on_modifiers_changed(
                std::make_shared<UniqueFunction<void(const ModifiersChangedEvent&, Window&, App&)>>(
                    [log](const ModifiersChangedEvent&, Window&, App&) { log->push_back("modifiers"); }));
            tree.pop_node();
        });
        // Without focus the dispatch path is the root alone, as the unfocused test needs.
        if (focus_inner)
            in_window([&](Window& w, App& a) { w.focus(inner_, a); });
        // Draw so the tree and focus take effect, then leave the update so simulated input arrives
        // from outside it.
        redraw();
        release();
    }
    static KeyListener key_logger(std::shared_ptr<Log> log, std::string node) {
        return std::make_shared<UniqueFunction<void(const AnyKeyEvent&, DispatchPhase, Window&, App&)>>(
            [log, node](const AnyKeyEvent& event, DispatchPhase phase, Window&, App&) {
                // Bubble runs from the focused node upwards, so the logs read inner before root.
                if (phase != DispatchPhase::Bubble)
                    return;
                if (const auto* d = event.downcast<KeyDownEvent>())
                    log->push_back(node + " down " + d->keystroke.key);
                else if (const auto* u = event.downcast<KeyUpEvent>())
                    log->push_back(node + " up " + u->keystroke.key);
            });
    }
    std::optional<DispatchEventResult> send(PlatformInput input) {
        // Runs queued work and due timers until nothing is left, so the key's effects are logged
        // when send returns.
        auto result = state_->simulate_input(std::move(input));
        platform().test_dispatcher()->run_until_parked();
        return result;
    }
    void wait(std::chrono::milliseconds duration) {
        // Moves the test clock, so pending-input timeouts fire with no real waiting.
        platform().test_dispatcher()->advance_clock(duration);
        platform().test_dispatcher()->run_until_parked();
    }
    bool pending() {
        // Read inside the App, then released so the next send starts outside any update.
        bool result = window_parts::has_pending_input(app(), window_);
        release();
        return result;
    }

    FocusHandle inner_ = app().focus_handle();
    std::shared_ptr<Log> log_ = std::make_shared<Log>();
    std::shared_ptr<Log> inserted_ = std::make_shared<Log>();
    std::optional<Subscription> observer_;
};

// ---- Lone modifiers ----

struct LoneModifierCase {
    std::string name;
    std::vector<PlatformInput> inputs;
    // Whether the ShiftPressed action is expected to run exactly once.
    bool shift_dispatched;
};

class LoneModifierTest : public KeyDispatchTest, public ::testing::WithParamInterface<LoneModifierCase> {};

TEST_P(LoneModifierTest, OnlyTheReleaseOfOneUninterruptedModifierIsAKeystroke) {
    // With shift bound alone, only pressing and releasing shift with nothing in between should
    // dispatch ShiftPressed.
    set_up({KeyBinding("shift", ShiftPressed{})});
    for (const PlatformInput& input : GetParam().inputs)
        send(input);
    // Counts the bare action name the listener logs.
    EXPECT_EQ(std::ranges::count(*log_, std::string("Shift")), GetParam().shift_dispatched ? 1 : 0)
        << ::testing::PrintToString(*log_);
}

// Shift pressed then released dispatches once. A letter or a second modifier in between cancels
// it, but a fresh press after the release starts over. A key-up of shift on its own dispatches
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, LoneModifierTest,
    ::testing::Values(LoneModifierCase{"ShiftAlone", {held(shift()), held({})}, true},
                      LoneModifierCase{"ShiftWithALetter", {held(shift()), down(stroke("shift-a")), held({})}, false},
                      LoneModifierCase{
                          "ShiftAndControl", {held(shift()), held({.control = true, .shift = true}), held({})}, false},
                      LoneModifierCase{"ShiftAgainAfterAnInterruption",
                                       {held(shift()), down(stroke("shift-a")), held({}), held(shift()), held({})},
                                       true},
                      LoneModifierCase{"KeyUpOfShift", {up(stroke("shift"))}, false}),
    [](const auto& case_info) { return case_info.param.name; });

TEST_F(KeyDispatchTest, AModifierChangeReachesTheModifierListenersButNoObserver) {
    set_up({});
    // The modifiers listener sees the change, and the keystroke observer logs nothing for it.
    send(held(shift()));
    EXPECT_EQ(*log_, (Log{"modifiers"}));
}

TEST_F(KeyDispatchTest, AKeyUpReachesTheKeyListenersOnlyNeverTheKeymapOrTheObservers) {
    set_up({KeyBinding("ctrl-c", Copy{})});
    // The up event bubbles from inner to root; the ctrl-c binding does not run and no observer
    // fires.
    send(up(stroke("ctrl-c")));
    EXPECT_EQ(*log_, (Log{"inner up c", "root up c"}));
}

// ---- Bindings ----

TEST_F(KeyDispatchTest, ABoundKeyRunsItsActionAndTellsTheObserversWhichActionTookIt) {
    set_up({KeyBinding("ctrl-c", Copy{})});
    // The action runs first, then the observer learns which action took the key; propagate false
    // means the key was consumed.
    std::optional<DispatchEventResult> result = send(down(stroke("ctrl-c")));
    EXPECT_EQ(*log_, (Log{"Copy", "observed c by key_dispatch_test::Copy"}));
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->propagate);
}

TEST_F(KeyDispatchTest, WithNothingFocusedTheRootsPathIsUsed) {
    // Passing false for focus_inner leaves nothing focused.
    set_up({KeyBinding("ctrl-c", Copy{})}, std::nullopt, false);
    std::optional<DispatchEventResult> result = send(down(stroke("ctrl-c")));
    // The listener for Copy sits below the root: the key goes to the root's key listener.
    EXPECT_EQ(*log_, (Log{"root down c", "observed c"}));
    EXPECT_TRUE(result->propagate);
}

TEST_F(KeyDispatchTest, ATypedCharacterHidesTheCursorUntilTheMouseMoves) {
    set_up({});
    send(down(stroke("ctrl-c")));
    EXPECT_TRUE(platform().is_cursor_visible());
    // ctrl-c left the cursor shown, but a plain typed character hides it.
    send(down(typed("x")));
    EXPECT_FALSE(platform().is_cursor_visible());
}

TEST_F(KeyDispatchTest, TextFirstSkipsTheBindingsWhileTheInputTakesText) {
    // The input takes text and the key arrives text-first, so the x binding never runs. The key
    // reaches the listeners and the observer with no action.
    set_up({KeyBinding("x", Copy{})}, true);
    send(down(typed("x"), true));
    EXPECT_EQ(*log_, (Log{"inner down x", "root down x", "observed x"}));
}

// ---- Pending input ----

TEST_F(KeyDispatchTest, APendingSequenceWithoutATimerWaitsForTheNextKeyHoweverLong) {
    // Only the two-key sequence starts with ctrl-k, so there is no fallback and no timer. The key
    // is held and consumed, and nothing is logged.
    set_up({KeyBinding("ctrl-k ctrl-c", Copy{})});
    std::optional<DispatchEventResult> result = send(down(stroke("ctrl-k")));
    EXPECT_FALSE(result->propagate);
    EXPECT_TRUE(log_->empty());
    // Still pending five seconds later.
    wait(std::chrono::seconds(5));
    EXPECT_TRUE(pending());
    send(down(stroke("ctrl-c")));
    EXPECT_EQ(*log_, (Log{"Copy", "observed c by key_dispatch_test::Copy"}));
    EXPECT_FALSE(pending());
}

TEST_F(KeyDispatchTest, TheTimerIsRestartedByEveryKeyAndThenReplaysThePendingKeystrokes) {
    // "ctrl-k" selects Paste on its own, so the sequence needs a timer.
    set_up({KeyBinding("ctrl-k", Paste{}), KeyBinding("ctrl-k ctrl-j ctrl-c", Copy{})});
    send(down(stroke("ctrl-k")));
    // Timeline: ctrl-k at 0 ms and ctrl-j at 700 ms. At 1400 ms (700 after the last key) nothing
    // has fired. By 1700 ms (1000 after ctrl-j) the pending keys have replayed.
    wait(std::chrono::milliseconds(700));
    send(down(stroke("ctrl-j")));
    wait(std::chrono::milliseconds(700));
    EXPECT_TRUE(log_->empty()) << "timed out from the first key";
    EXPECT_TRUE(pending());
    wait(std::chrono::milliseconds(300));
    // ctrl-k through its binding, ctrl-j (bound to nothing alone) to the key listeners.
    EXPECT_EQ(*log_, (Log{"Paste", "observed k by key_dispatch_test::Paste", "inner down j", "root down j"}));
    EXPECT_FALSE(pending());
}

TEST_F(KeyDispatchTest, ATypedCharacterIntoATextInputNeedsATimer) {
    // Only "a b" is bound, yet because the input takes text, the typed a waits only until a
    // timeout, which passes within 1 s.
    set_up({KeyBinding("a b", Copy{})}, true);
    send(down(typed("a")));
    EXPECT_TRUE(pending());
    wait(std::chrono::seconds(1));
    EXPECT_FALSE(pending());
    // Replayed to the listeners, then typed into the input; no observer for the replay.
    EXPECT_EQ(*log_, (Log{"inner down a", "root down a"}));
    EXPECT_EQ(*inserted_, (Log{"a"}));
}

TEST_F(KeyDispatchTest, APendingSequenceIsDroppedSilentlyWhenTheFocusMoves) {
    set_up({KeyBinding("ctrl-k", Paste{}), KeyBinding("ctrl-k ctrl-c", Copy{})});
    FocusHandle elsewhere = app().focus_handle();
    // The timer finds another focus.
    send(down(stroke("ctrl-k")));
    // Focus moved without Window::focus, so the pending key stays until its timer fires. The timer
    // finds another focus and discards the key without replaying it.
    in_window([&](Window& w, App&) { w.focus_state().set_focus_quietly(elsewhere.id()); });
    release();
    wait(std::chrono::seconds(2));
    EXPECT_TRUE(log_->empty());
    EXPECT_FALSE(pending());
    // The next key finds another focus: it starts from scratch.
    in_window([&](Window& w, App&) { w.focus_state().set_focus_quietly(inner_.id()); });
    release();
    // ctrl-k is pending for inner, but ctrl-c arrives with the focus elsewhere and is matched
    // afresh: no Copy, only the root's listener and a plain observation.
    send(down(stroke("ctrl-k")));
    in_window([&](Window& w, App&) { w.focus_state().set_focus_quietly(elsewhere.id()); });
    release();
    send(down(stroke("ctrl-c")));
    EXPECT_EQ(*log_, (Log{"root down c", "observed c"}));
    // Focusing through the window drops it at once.
    in_window([&](Window& w, App& a) { w.focus(inner_, a); });
    release();
    send(down(stroke("ctrl-k")));
    // Focusing through the window drops the pending sequence at once, with no wait.
    in_window([&](Window& w, App& a) { w.focus(elsewhere, a); });
    EXPECT_FALSE(pending());
}

// ---- Replays ----

TEST_F(KeyDispatchTest, AKeyThatCannotContinueReplaysTheOldOnesThenRunsWithPropagationSetAgain) {
    set_up({KeyBinding("ctrl-k", Paste{}), KeyBinding("ctrl-k ctrl-c", Copy{})});
    // ctrl-k is held in case ctrl-c follows.
    send(down(stroke("ctrl-k")));
    // Paste clears propagation while it replays; the new key still reaches its listeners and
    // the observers, which it would not with the flag left cleared.
    send(down(stroke("ctrl-x")));
    EXPECT_EQ(*log_,
              (Log{"Paste", "observed k by key_dispatch_test::Paste", "inner down x", "root down x", "observed x"}));
}

TEST_F(KeyDispatchTest, AReplayedKeyThatEndsABindingTakesItsActionAndTheNewKeyItsOwn) {
    set_up({KeyBinding("ctrl-k", Paste{}), KeyBinding("ctrl-k ctrl-c", Copy{}), KeyBinding("ctrl-x", Cut{})});
    // ctrl-x cannot continue ctrl-k. The replayed ctrl-k completes its one-key binding (Paste),
    // then ctrl-x is matched alone to Cut, and the observer reports each with its own action.
    send(down(stroke("ctrl-k")));
    send(down(stroke("ctrl-x")));
    EXPECT_EQ(*log_,
              (Log{"Paste", "observed k by key_dispatch_test::Paste", "Cut", "observed x by key_dispatch_test::Cut"}));
}

TEST_F(KeyDispatchTest, AnUnhandledReplayedCharacterIsInsertedAndTheHandledOnesAreNot) {
    // With the input taking text, a and then b are held while "a b c" might still match.
    set_up({KeyBinding("a", Paste{}), KeyBinding("a b c", Copy{})}, true);
    send(down(typed("a")));
    send(down(typed("b")));
    // "z" cannot continue: "a" replays through Paste, "b" reaches nobody and is typed.
    send(down(typed("z")));
    // Only b is inserted; a was taken by Paste during the replay.
    EXPECT_EQ(*inserted_, (Log{"b"}));
    EXPECT_EQ(*log_, (Log{"Paste", "observed a by key_dispatch_test::Paste", "inner down b", "root down b",
                          "inner down z", "root down z", "observed z"}));
}

}  // namespace
}  // namespace lumo::app_test
