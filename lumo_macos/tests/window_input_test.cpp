// Keys, the input method, the mouse and drags on a native window over the AppKit stand-in: the
// events go through the view's selectors (or the application's sendEvent:) as AppKit delivers
// them, and the framework side is a recording input callback and input handler.
#include <AppKit/AppKit.h>
#include <gtest/gtest.h>
#include <objc/runtime.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "declared_types.hpp"
#include "lumo_macos/dispatcher.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"
#include "macos_services/testing/dragging.hpp"
#include "macos_services/testing/events.hpp"
#include "macos_services/testing/input_sources.hpp"
#include "macos_services/testing/text_input.hpp"
#include "macos_services/testing/windows.hpp"

namespace {

using lumo::PlatformInput;
using lumo::Utf16Range;
using lumo_macos::class_send;
using lumo_macos::MacWindow;
using lumo_macos::msg_send;
using namespace macos_services::testing;

// AppKit's modifier-flag bits for command, control, caps lock and shift, passed as the modifier
// flags of the synthesized events and of the current-flag setter in the pointer-query test.
constexpr unsigned long FLAG_COMMAND = 0x100000, FLAG_CONTROL = 0x40000, FLAG_CAPS_LOCK = 0x10000, FLAG_SHIFT = 0x20000;

// A text field's side of the input method: its text, its marked range and what it was asked.
struct Field {
    std::string text;
    // Empty while nothing is marked; the handler sets it to {0, 1} whenever composed text is
    // marked, whatever that text's length.
    std::optional<Utf16Range> marked;
    // Read by the window through apple_press_and_hold_enabled: when true, a repeated key opens the
    // accent menu instead of inserting again.
    bool press_and_hold = true;
    bool prefers_ime = true;
    // One entry per edit, in order, as "replace X", "mark X" or "unmark", so a test can compare
    // the whole sequence of input-method calls.
    std::vector<std::string> calls;
};

// Records the input method's edits into the shared Field and answers its queries from it; geometry
// and selection queries answer nothing.
class FieldHandler : public lumo::PlatformInputHandler {
public:
    explicit FieldHandler(std::shared_ptr<Field> field) : f_(std::move(field)) {}
    std::optional<lumo::UTF16Selection> selected_text_range(bool) override { return std::nullopt; }
    std::optional<Utf16Range> marked_text_range() override { return f_->marked; }
    // Returns the whole text whatever range is asked, and leaves the actual range untouched.
    std::optional<std::string> text_for_range(Utf16Range, std::optional<Utf16Range>&) override { return f_->text; }
    // Appends instead of replacing at the range, and clears any marked range, so the committed
    // text is simply the concatenation of every replacement.
    void replace_text_in_range(std::optional<Utf16Range>, std::string_view text) override {
        f_->calls.push_back("replace " + std::string(text));
        f_->marked.reset();
        f_->text += text;
    }
    void replace_and_mark_text_in_range(std::optional<Utf16Range>, std::string_view text,
                                        std::optional<Utf16Range>) override {
        f_->calls.push_back("mark " + std::string(text));
        // Marking empty text clears the marked range, so the view sees nothing marked; any other
        // text counts as marked at {0, 1}.
        f_->marked = text.empty() ? std::nullopt : std::optional<Utf16Range>(Utf16Range{0, 1});
    }
    void unmark_text() override {
        f_->calls.push_back("unmark");
        f_->marked.reset();
    }
    std::optional<lumo::Bounds<lumo::Pixels>> bounds_for_range(Utf16Range) override { return std::nullopt; }
    std::optional<std::size_t> character_index_for_point(lumo::Point<lumo::Pixels>) override { return std::nullopt; }
    bool apple_press_and_hold_enabled() override { return f_->press_and_hold; }
    bool query_prefers_ime_for_printable_keys() override { return f_->prefers_ime; }

private:
    std::shared_ptr<Field> f_;
};

// Each test gets a fresh window over one 1920 by 1080 display, with a recording input callback and
// a FieldHandler on the shared field.
class WindowInput : public ::testing::Test {
protected:
    void SetUp() override {
        TestDisplay display;
        display.id = 1;
        display.bounds = {{0, 0}, {1920, 1080}};
        // The screen's visible frame is 25 points shorter than its full frame.
        display.screen = TestScreen{{{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1055}}};
        set_displays({display});
        reset_windows();
        reset_text_input();
        // Each test starts on the US keyboard layout; the Japanese test switches away, and
        // TearDown switches back.
        select_input_source("com.apple.keylayout.US");
        lumo::WindowParams p;
        p.bounds = {{lumo::Pixels(100), lumo::Pixels(100)}, {lumo::Pixels(800), lumo::Pixels(600)}};
        window_ = std::make_unique<MacWindow>(MacWindow::open(lumo::AnyWindowHandle{lumo::WindowId{1}}, std::move(p),
                                                              cursor_visible_, lumo::ForegroundExecutor(dispatcher_),
                                                              std::make_shared<lumo_apple::InstanceBufferPool>()));
        // Every input is kept in inputs_ in arrival order; the callback's answer comes from
        // propagate_, which tests flip to make the framework claim or decline an event.
        window_->on_input([this](PlatformInput input) {
            inputs_.push_back(input);
            return lumo::DispatchEventResult{propagate_, false};
        });
        window_->set_input_handler(std::make_unique<FieldHandler>(field_));
    }
    void TearDown() override {
        // The window goes first, then the main queue runs so that tasks it left queued finish
        // before the native windows and text-input state are reset.
        window_.reset();
        run_main_queue();
        reset_windows();
        reset_text_input();
        select_input_source("com.apple.keylayout.US");
        // Leaves a single default display behind for whatever runs next.
        set_displays({TestDisplay{}});
    }

    id view() const { return window_->native_view(); }
    // Sends one native event to a selector of the view and releases it.
    BOOL key(const char* selector, std::uint16_t code, unsigned long flags = 0, bool repeat = false) {
        // Each key event is made at time 10; only performKeyEquivalent: returns a BOOL, so for
        // every other selector the answer stays NO.
        id event = make_key_event(10, code, flags, repeat);
        BOOL answer = NO;
        if (std::string_view(selector) == "performKeyEquivalent:")
            answer = msg_send<BOOL>(view(), selector, event);
        else
            msg_send(view(), selector, event);
        msg_send(event, "release");
        return answer;
    }
    void mouse(unsigned long type, unsigned long flags = 0, long clicks = 1) {
        // Every mouse event lands at (10, 590) in the window; with a 600-point-tall window that is
        // 10 points from its top edge.
        id event =
            make_event(EventFields{.type = type, .modifier_flags = flags, .x = 10, .y = 590, .click_count = clicks});
        // Event types 1, 2 and 6 go to mouseDown:, mouseUp: and mouseDragged:; every other type,
        // such as 12, goes to flagsChanged:.
        msg_send(view(),
                 type == 1   ? "mouseDown:"
                 : type == 2 ? "mouseUp:"
                 : type == 6 ? "mouseDragged:"
                             : "flagsChanged:",
                 event);
        msg_send(event, "release");
    }
    template <class T>
    std::vector<T> inputs_of() const {
        std::vector<T> found;
        for (const auto& input : inputs_)
            if (auto* e = std::get_if<T>(&input.event))
                found.push_back(*e);
        return found;
    }

    std::shared_ptr<lumo_macos::MacDispatcher> dispatcher_ = std::make_shared<lumo_macos::MacDispatcher>();
    // Starts false; the control-click test expects the window to set it true on a mouse event.
    std::shared_ptr<std::atomic<bool>> cursor_visible_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<Field> field_ = std::make_shared<Field>();
    std::unique_ptr<MacWindow> window_;
    std::vector<PlatformInput> inputs_;
    // Returned as the first field of the callback's DispatchEventResult; true lets the event go on
    // to the input context, false means a binding took it.
    bool propagate_ = true;
};

// The text input client's methods carry the types its protocol declares (frame offsets aside): a
// Mac's runtime hands them to whatever calls through them, an NSRange as a _NSRange.
TEST_F(WindowInput, TheTextInputMethodsHaveTheTypesOfTheirProtocol) {
    // The class is read from the live view object, so the conformance and type checks cover what
    // AppKit actually calls.
    Class view_class = object_getClass(view());
    ASSERT_TRUE(class_conformsToProtocol(view_class, objc_getProtocol("NSTextInputClient")));
    lumo_macos_tests::expect_declared_types(
        view_class, "NSTextInputClient", true,
        {"insertText:replacementRange:", "doCommandBySelector:", "setMarkedText:selectedRange:replacementRange:",
         "unmarkText", "selectedRange", "markedRange", "hasMarkedText",
         "attributedSubstringForProposedRange:actualRange:", "validAttributesForMarkedText",
         "firstRectForCharacterRange:actualRange:", "characterIndexForPoint:"});
}

TEST_F(WindowInput, AnUnhandledKeyEquivalentIsDispatchedOnceAndItsRedeliveryAnswersNo) {
    // The window must be key for the application's sendEvent: to route the key equivalent to this
    // view.
    msg_send(window_->native_window(), "makeKeyAndOrderFront:", id{nil});
    id event = make_key_event(10, 1, FLAG_COMMAND);  // command+S
    msg_send(class_send<id>(objc_getClass("NSApplication"), "sharedApplication"), "sendEvent:", event);
    msg_send(event, "release");
    // sendEvent: delivered command+S both as a key equivalent and as a redelivered keyDown:, yet
    // the framework saw it once.
    EXPECT_EQ(inputs_of<lumo::KeyDownEvent>().size(), 1u);
    // The redelivery was swallowed: the next one is a fresh key again.
    key("keyDown:", 1, FLAG_COMMAND);
    EXPECT_EQ(inputs_of<lumo::KeyDownEvent>().size(), 2u);
    // With the callback claiming the key, performKeyEquivalent: answers YES.
    propagate_ = false;
    EXPECT_TRUE(key("performKeyEquivalent:", 1, FLAG_COMMAND));
}

TEST_F(WindowInput, EscapeBecomesACommandWhoseCallbackResultIsTheAnswer) {
    for (bool propagate : {true, false}) {
        propagate_ = propagate;
        inputs_.clear();
        // Escape reaches the framework as one key down named "escape"; the answer is YES only when
        // the callback stops propagation.
        EXPECT_EQ(key("performKeyEquivalent:", 53), propagate ? NO : YES);
        ASSERT_EQ(inputs_of<lumo::KeyDownEvent>().size(), 1u);
        EXPECT_EQ(inputs_of<lumo::KeyDownEvent>()[0].keystroke.key, "escape");
    }
    // Outside a key event a command does nothing.
    inputs_.clear();
    // A command selector sent directly, with no key event in progress, produces no input at all.
    msg_send(view(), "doCommandBySelector:", sel_registerName("cancelOperation:"));
    EXPECT_TRUE(inputs_.empty());
}

TEST_F(WindowInput, LatinLettersGoToTheFrameworkFirstThenInsertThroughTheInputContext) {
    // Key code 0 is delivered to the framework first and, since the callback propagates, then
    // inserted as "a" through the input context.
    key("keyDown:", 0);  // a
    EXPECT_EQ(inputs_of<lumo::KeyDownEvent>().size(), 1u);
    EXPECT_EQ(field_->text, "a");
    propagate_ = false;  // a binding takes it: the input context never sees it
    key("keyDown:", 0);
    EXPECT_EQ(field_->text, "a");
}

// All three presses are repeats of key code 14 ("e").
TEST_F(WindowInput, HoldingAKeyRepeatsTheInsertionOnlyWithPressAndHoldOff) {
    field_->press_and_hold = false;
    key("keyDown:", 14, 0, true);  // e, repeated
    key("keyDown:", 14, 0, true);
    EXPECT_EQ(field_->text, "ee");
    field_->press_and_hold = true;
    key("keyDown:", 14, 0, true);
    EXPECT_EQ(field_->text, "ee");
    // With press and hold on, the repeat went to the input context as an accent-menu request
    // instead of a third insertion.
    EXPECT_EQ(input_context_log().back(), "accent menu");
}

TEST_F(WindowInput, WhileComposingJapaneseEveryKeyGoesToTheInputContextFirst) {
    // Under the Japanese input source the framework callback is skipped: no input is recorded, and
    // the field's calls show marking then committing.
    ASSERT_TRUE(select_input_source("com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese"));
    key("keyDown:", 40);  // k
    key("keyDown:", 0);   // a
    key("keyDown:", 36);  // return commits
    EXPECT_TRUE(inputs_.empty());
    EXPECT_EQ(field_->text, "か");
    // The marked text goes from the romaji "k" to the kana for "ka", and return commits it through
    // one replace.
    EXPECT_EQ(field_->calls, (std::vector<std::string>{"mark k", "mark か", "replace か"}));
    // Control never takes the input-method route first.
    key("keyDown:", 0, FLAG_CONTROL);
    EXPECT_EQ(inputs_of<lumo::KeyDownEvent>().size(), 1u);
}

TEST_F(WindowInput, TextInputClientAnswersWithoutAHandler) {
    // With the handler taken away, every query below gets the empty answer the protocol allows.
    window_->take_input_handler();
    NSRange marked = msg_send<NSRange>(view(), "markedRange");
    // The marked range location is the largest signed 64-bit value with zero length, meaning
    // nothing is marked.
    EXPECT_EQ(marked.location, 0x7FFFFFFFFFFFFFFFull);
    EXPECT_EQ(marked.length, 0u);
    CGRect rect = msg_send<CGRect>(view(), "firstRectForCharacterRange:actualRange:", NSRange{0, 1}, (NSRange*)nullptr);
    EXPECT_EQ(rect.size.width, 0);
    EXPECT_FALSE(msg_send<BOOL>(view(), "hasMarkedText"));
}

TEST_F(WindowInput, ImePositionAndCharacterPaletteRunAsMainThreadTasks) {
    msg_send(window_->native_window(), "makeKeyAndOrderFront:", id{nil});
    // Neither call acts at once: the palette count stays zero until the main queue runs.
    window_->update_ime_position({});
    window_->show_character_palette();
    EXPECT_EQ(character_palette_requests(), 0);
    run_main_queue();
    EXPECT_EQ(character_palette_requests(), 1);
    // The IME position update reaches the input context as an invalidation of character
    // coordinates.
    EXPECT_EQ(input_context_log().back(), "invalidateCharacterCoordinates");
}

TEST_F(WindowInput, ControlClickIsARightClickWithControlCleared) {
    // A control-click with click count 2 becomes a single right click on both down and up, with
    // control cleared from the modifiers.
    mouse(1, FLAG_CONTROL, 2);
    mouse(2, FLAG_CONTROL, 2);
    auto downs = inputs_of<lumo::MouseDownEvent>();
    auto ups = inputs_of<lumo::MouseUpEvent>();
    ASSERT_EQ(downs.size(), 1u);
    ASSERT_EQ(ups.size(), 1u);
    EXPECT_EQ(downs[0].button, lumo::MouseButton::Right);
    EXPECT_EQ(ups[0].button, lumo::MouseButton::Right);
    EXPECT_EQ(downs[0].click_count, 1u);
    EXPECT_EQ(ups[0].click_count, 1u);
    EXPECT_FALSE(downs[0].modifiers.control || ups[0].modifiers.control);
    EXPECT_TRUE(cursor_visible_->load());
}

TEST_F(WindowInput, FirstMouseMarksOnlyTheNextPlainLeftClick) {
    // Answering acceptsFirstMouse: arms the flag for the next plain left mouse-down only.
    EXPECT_TRUE(msg_send<BOOL>(view(), "acceptsFirstMouse:", id{nil}));
    mouse(1, FLAG_CONTROL);  // a control-click does not consume it
    mouse(2, FLAG_CONTROL);
    // The control-click before this left the flag armed, so this down is the first mouse; the one
    // after it is not.
    mouse(1);
    mouse(2);
    mouse(1);
    auto downs = inputs_of<lumo::MouseDownEvent>();
    ASSERT_EQ(downs.size(), 3u);
    EXPECT_FALSE(downs[0].first_mouse);
    EXPECT_TRUE(downs[1].first_mouse);
    EXPECT_FALSE(downs[2].first_mouse);
}

TEST_F(WindowInput, IdenticalFlagsEventsDispatchOnceAndCapsLockAloneDispatches) {
    // Type 12 goes to flagsChanged:; the repeated shift-only flags produce no second event.
    mouse(12, FLAG_SHIFT);
    mouse(12, FLAG_SHIFT);
    // Adding caps lock to the same shift flags is a change, and it is reported with capslock set.
    mouse(12, FLAG_SHIFT | FLAG_CAPS_LOCK);
    auto changes = inputs_of<lumo::ModifiersChangedEvent>();
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_FALSE(changes[0].capslock);
    EXPECT_TRUE(changes[1].capslock);
}

TEST_F(WindowInput, ARestingDragRepeatsItsMoveUntilTheMouseUp) {
    VirtualClock clock;
    // One drag after the mouse-down gives one move; each 16 ms turn afterwards repeats it, so
    // three turns bring the count to 1 + 3 = 4.
    mouse(1);
    mouse(6);  // left drag
    ASSERT_EQ(inputs_of<lumo::MouseMoveEvent>().size(), 1u);
    for (int i = 0; i < 3; ++i) {
        clock.advance(std::chrono::milliseconds(16));
        run_main_queue();
    }
    auto moves = inputs_of<lumo::MouseMoveEvent>();
    ASSERT_EQ(moves.size(), 4u);
    EXPECT_EQ(moves[3], moves[0]);
    // The mouse-up ends the repeats: three more one-second turns add no move.
    mouse(2);
    // A chain that went on would re-arm its timer at each tick and send one move per turn. (The
    // queue's length says nothing of it, and other threads may post to the queue meanwhile.)
    for (int i = 0; i < 3; ++i) {
        clock.advance(std::chrono::seconds(1));
        run_main_queue();
    }
    EXPECT_EQ(inputs_of<lumo::MouseMoveEvent>().size(), 4u);
}

TEST_F(WindowInput, ASyntheticDragEndsWithItsWindow) {
    VirtualClock clock;
    mouse(1);
    mouse(6);
    // Destroying the window while a drag rests must stop its repeating move; only the drag's own
    // move remains.
    window_.reset();  // the handle goes; the native objects go once closed and released
    run_main_queue();
    for (int i = 0; i < 3; ++i) {
        clock.advance(std::chrono::milliseconds(16));
        run_main_queue();
    }
    EXPECT_EQ(inputs_of<lumo::MouseMoveEvent>().size(), 1u);  // a chain going on would add one a turn
}

TEST_F(WindowInput, AFileDragEntersIsPendingDropsAndExitsWithoutSyntheticDrags) {
    VirtualClock clock;
    id window = window_->native_window();
    // The dragging info sits at (50, 500) in the window and carries two file paths; with a
    // 600-point-tall window that is y = 600 - 500 = 100 from the top.
    id info = make_dragging_info(50, 500, nil, {"/tmp/a.txt", "/tmp/b"});
    // Both draggingEntered: and draggingUpdated: answer 1, the copy operation in AppKit's
    // drag-operation mask.
    EXPECT_EQ(msg_send<NSUInteger>(window, "draggingEntered:", info), 1u);
    mouse(6);  // drags while files hover start no synthetic drag
    clock.advance(std::chrono::milliseconds(48));
    run_main_queue();
    EXPECT_EQ(msg_send<NSUInteger>(window, "draggingUpdated:", info), 1u);
    EXPECT_TRUE(msg_send<BOOL>(window, "performDragOperation:", info));
    msg_send(window, "concludeDragOperation:", info);
    msg_send(info, "release");
    auto drops = inputs_of<lumo::FileDropEvent>();
    // Entered, Updated, Dropped and Exited, one each, in that order: concludeDragOperation: sends
    // the exit after the drop.
    ASSERT_EQ(drops.size(), 4u);
    auto* entered = std::get_if<lumo::FileDropEvent::Entered>(&drops[0].kind);
    ASSERT_NE(entered, nullptr);
    EXPECT_EQ(entered->position.y.value, 100.0f);
    ASSERT_EQ(entered->paths.paths.size(), 2u);
    EXPECT_EQ(entered->paths.paths[1], "/tmp/b");
    EXPECT_TRUE(std::holds_alternative<lumo::FileDropEvent::Updated>(drops[1].kind));
    EXPECT_TRUE(std::holds_alternative<lumo::FileDropEvent::Dropped>(drops[2].kind));
    EXPECT_TRUE(std::holds_alternative<lumo::FileDropEvent::Exited>(drops[3].kind));
    // The mouseDragged: while files hover gives its own move but no repeats over the 48 ms turn.
    EXPECT_EQ(inputs_of<lumo::MouseMoveEvent>().size(), 1u);

    // Dragging info with no file names is refused with operation 0 and sends no file-drop event.
    id no_names = make_dragging_info(0, 0, nil, {}, false);
    EXPECT_EQ(msg_send<NSUInteger>(window, "draggingEntered:", no_names), 0u);
    msg_send(no_names, "release");
    EXPECT_EQ(inputs_of<lumo::FileDropEvent>().size(), 4u);
}

TEST_F(WindowInput, AnExternalDragNeedsAMouseDownAndAPathWithoutNul) {
    lumo::FileDragPaths paths{{{"/tmp/a.txt", false}}};
    // Without a prior mouse-down, a drag fails even with valid paths, as it does with no paths at
    // all.
    EXPECT_FALSE(window_->start_external_drag(paths));
    EXPECT_FALSE(window_->start_external_drag({}));
    mouse(1);
    // The path's eight bytes include an embedded NUL; as the only path it leaves nothing to drag,
    // so the drag fails.
    lumo::FileDragPaths with_nul{{{std::string("/tmp/a\0b", 8), false}}};
    EXPECT_FALSE(window_->start_external_drag(with_nul));
}

TEST_F(WindowInput, AnExternalDragCarriesItsPathsAndItsEndReachesTheFramework) {
    VirtualClock clock;
    // Each drag item is placed centred on this point: 10 - 32 / 2 = -6 and 590 - 32 / 2 = 574 for
    // a 32 by 32 icon.
    mouse(1);  // at (10, 590) in the window
    mouse(6);
    lumo::FileDragPaths paths{{{"/tmp/my notes.txt", false}, {"/tmp/folder", true}}};
    ASSERT_TRUE(window_->start_external_drag(paths));
    auto items = dragging_session_items();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2u);
    // Paths become file URLs with the space percent-encoded; a directory's URL gets a trailing
    // slash.
    EXPECT_EQ((*items)[0].url, "file:///tmp/my%20notes.txt");
    EXPECT_EQ((*items)[1].url, "file:///tmp/folder/");
    for (const auto& item : *items) {
        EXPECT_EQ(item.x, -6);
        EXPECT_EQ(item.y, 574);
        EXPECT_EQ(item.width, 32);
        EXPECT_EQ(item.height, 32);
    }
    // A file's icon is looked up by its extension, a directory's by the folder type.
    EXPECT_EQ((*items)[0].icon_types, std::vector<std::string>{"txt"});
    EXPECT_EQ((*items)[1].icon_types, std::vector<std::string>{"public.folder"});
    EXPECT_EQ(dragging_source_operation_mask(), NSDragOperationCopy);

    // The session owns the pointer: the resting drag's repeats stop.
    clock.advance(std::chrono::milliseconds(48));
    run_main_queue();
    // Once the session starts, no more repeats of the resting drag arrive: the count stays at the
    // single move from before.
    EXPECT_EQ(inputs_of<lumo::MouseMoveEvent>().size(), 1u);
    mouse(6);  // one drag event the view saw before the session took over
    ASSERT_TRUE(end_dragging_session(CGPoint{500, 500}, NSDragOperationCopy));
    EXPECT_FALSE(dragging_session_items());
    // Ending the session clears its items, but the SessionEnded event waits for the main queue.
    EXPECT_TRUE(inputs_of<lumo::FileDropEvent>().empty());  // the end comes from the event loop
    run_main_queue();
    auto drops = inputs_of<lumo::FileDropEvent>();
    ASSERT_EQ(drops.size(), 1u);
    EXPECT_TRUE(std::holds_alternative<lumo::FileDropEvent::SessionEnded>(drops[0].kind));
    clock.advance(std::chrono::milliseconds(48));
    run_main_queue();
    // The mouseDragged: sent before the session ended shows up as a second move only after the
    // session-end turn.
    EXPECT_EQ(inputs_of<lumo::MouseMoveEvent>().size(), 2u);

    // The mouse-down went with the session: another drag needs a new one.
    EXPECT_FALSE(window_->start_external_drag(paths));
    // With no session open, ending one fails.
    EXPECT_FALSE(end_dragging_session(CGPoint{}, NSDragOperationNone));
}

TEST_F(WindowInput, AnExternalDragSkipsAPathWithNul) {
    mouse(1);
    // The path with an embedded NUL is dropped from the session while the valid one still makes a
    // drag item.
    lumo::FileDragPaths paths{{{std::string("/tmp/a\0b", 8), false}, {"/tmp/c.png", false}}};
    ASSERT_TRUE(window_->start_external_drag(paths));
    auto items = dragging_session_items();
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ((*items)[0].url, "file:///tmp/c.png");
    EXPECT_EQ((*items)[0].icon_types, std::vector<std::string>{"png"});
    // The session is ended and the queue run so that no session is left over for later tests.
    ASSERT_TRUE(end_dragging_session(CGPoint{}, NSDragOperationNone));
    run_main_queue();
}

TEST_F(WindowInput, TheSameCursorStyleTwiceInvalidatesOnce) {
    msg_send(window_->native_window(), "makeKeyAndOrderFront:", id{nil});
    // Setting the same style twice invalidates the cursor rects once, leaving one I-beam rect.
    lumo_macos::set_active_window_cursor_style(lumo::CursorStyle::IBeam);
    lumo_macos::set_active_window_cursor_style(lumo::CursorStyle::IBeam);
    EXPECT_EQ(cursor_rect_invalidations(view()), 1);
    EXPECT_EQ(cursor_rects(view()), (std::vector<std::string>{"IBeamCursor"}));
    // Style 14, cast from its number, shows the public left-right resize cursor.
    lumo_macos::set_active_window_cursor_style(static_cast<lumo::CursorStyle>(14));
    EXPECT_EQ(cursor_rects(view()), (std::vector<std::string>{"resizeLeftRightCursor"}));
}

// AppKit's diagonal resize cursors are private: sent only when NSCursor has them (on a system
// without, sending one would stop the process), the public left-right one standing in otherwise.
TEST_F(WindowInput, DiagonalCursorsOnlyWhereTheSystemHasThem) {
    msg_send(window_->native_window(), "makeKeyAndOrderFront:", id{nil});
    struct Case {
        bool private_cursors;
        lumo::CursorStyle style;
        const char* cursor;
    };
    const Case cases[] = {
        {true, lumo::CursorStyle::ResizeUpLeftDownRight, "_windowResizeNorthWestSouthEastCursor"},
        {true, lumo::CursorStyle::ResizeUpRightDownLeft, "_windowResizeNorthEastSouthWestCursor"},
        {false, lumo::CursorStyle::ResizeUpLeftDownRight, "resizeLeftRightCursor"},
        {false, lumo::CursorStyle::ResizeUpRightDownLeft, "resizeLeftRightCursor"},
        {false, lumo::CursorStyle::ResizeUpDown, "resizeUpDownCursor"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cursor);
        // Each case starts from the arrow cursor so the target style is always a change and is
        // never skipped as a repeat.
        set_private_cursors_available(c.private_cursors);
        lumo_macos::set_active_window_cursor_style(lumo::CursorStyle::Arrow);
        lumo_macos::set_active_window_cursor_style(c.style);
        run_main_queue();
        EXPECT_EQ(cursor_rects(view()), (std::vector<std::string>{c.cursor}));
    }
    // Restores the private cursors so later tests find them available.
    set_private_cursors_available(true);
}

TEST_F(WindowInput, PointerQueriesReadTheCurrentState) {
    // Command shows up as the platform modifier, and caps lock is read from the same current
    // flags.
    set_current_modifier_flags(FLAG_COMMAND | FLAG_CAPS_LOCK);
    EXPECT_TRUE(window_->modifiers().platform);
    EXPECT_TRUE(window_->capslock());
    set_current_modifier_flags(0);
    EXPECT_FALSE(window_->capslock());
    set_mouse_location(window_->native_window(), 30, 500);
    // The mouse at y = 500 in the 600-point-tall window reads as 100 from its top, as the file
    // drop's position did.
    EXPECT_EQ(window_->mouse_position().y.value, 100.0f);
}

}  // namespace
