/*
 * Checks how lumo_macos turns native NSEvents into lumo input: parse_keystroke for key presses
 * under several keyboard layouts, chars_for_modified_key for layout queries, key_to_native for
 * named keys both ways, and platform_input_from_native for mouse, scroll, gesture, pressure, key
 * and X11-sourced events. Each event is built from EventFields by the testing services and
 * released by the Event wrapper when it leaves scope. The selected input source is process-wide
 * state, so tests that depend on a layout select it first and the fixture's TearDown restores US.
 */
#include "lumo_macos/events.hpp"

#include <AppKit/AppKit.h>
#include <gtest/gtest.h>
#include <xcb/xproto.h>

#include <string>
#include <vector>

#include "macos_services/testing/events.hpp"
#include "macos_services/testing/input_sources.hpp"

namespace {

using lumo::Keystroke;
using lumo::MouseButton;
using lumo::Pixels;
using lumo::PlatformInput;
using macos_services::testing::EventFields;

// Modifier masks as plain unsigned long so they can be combined with | and passed as EventFields
// modifier flags or make_key_event flags.
constexpr unsigned long SHIFT = NSEventModifierFlagShift;
constexpr unsigned long CONTROL = NSEventModifierFlagControl;
constexpr unsigned long OPTION = NSEventModifierFlagOption;
constexpr unsigned long COMMAND = NSEventModifierFlagCommand;
constexpr unsigned long FN = NSEventModifierFlagFunction;

// An NSEvent owned by the test.
class Event {
public:
    // Takes over the one reference the creating call hands back; the destructor gives it up.
    explicit Event(id event) : event_(event) {}
    explicit Event(const EventFields& fields) : event_(macos_services::testing::make_event(fields)) {}
    // Copying is deleted because two copies would each send release for a single reference.
    Event(const Event&) = delete;
    // objc_msgSend is cast to the exact void(id, SEL) type before the call, as calling it from C++
    // requires.
    ~Event() { reinterpret_cast<void (*)(id, SEL)>(objc_msgSend)(event_, sel_registerName("release")); }
    id get() const { return event_; }

private:
    id event_;
};

// The input source is the whole process's: each test picks its own and leaves US behind.
class EventConversion : public ::testing::Test {
protected:
    // An ASSERT here fails the test that just ran if US cannot be put back, rather than letting
    // the next test start on the wrong layout.
    void TearDown() override { ASSERT_TRUE(macos_services::testing::select_input_source("com.apple.keylayout.US")); }
    static void use(const char* layout) {
        ASSERT_TRUE(macos_services::testing::select_input_source(std::string("com.apple.keylayout.") + layout));
    }
};

// The Event lives until the keystroke is parsed and returned by value, so the native event is
// released only after parse_keystroke is done with it.
Keystroke key_press(std::uint16_t key_code, unsigned long flags) {
    Event event(macos_services::testing::make_key_event(NSEventTypeKeyDown, key_code, flags));
    return lumo_macos::parse_keystroke(event.get());
}

// Arguments come as key, typed character, modifiers, though the Keystroke aggregate stores
// modifiers first.
Keystroke stroke(const char* key, std::optional<std::string> key_char, lumo::Modifiers modifiers) {
    return Keystroke{modifiers, key, std::move(key_char)};
}

constexpr lumo::Modifiers NONE{};
constexpr lumo::Modifiers SHIFTED{.shift = true};

struct KeyCase {
    const char* name;
    const char* layout;
    std::uint16_t key_code;
    unsigned long flags;
    Keystroke expected;
};

// The expectations encode the rules: shift stays when the key name is the unshifted letter (key 0
// gives "a" typing "A") but is cleared when shift changed the key itself (key 18 gives "!");
// control, command and fn with a letter type nothing; on Russian the key name comes from the Latin
// command layer while the typed character is Cyrillic; a dead key types its spacing form.
TEST_F(EventConversion, KeyPressesBecomeKeystrokes) {
    const KeyCase cases[] = {
        {"shift-a keeps shift and types A", "US", 0, SHIFT, stroke("a", "A", SHIFTED)},
        {"shift-1 is ! with shift cleared", "US", 18, SHIFT, stroke("!", "!", NONE)},
        {"a plain letter", "US", 0, 0, stroke("a", "a", NONE)},
        {"option types the option layer", "US", 0, OPTION, stroke("a", "å", {.alt = true})},
        {"option-shift", "US", 0, OPTION | SHIFT, stroke("a", "Å", {.alt = true, .shift = true})},
        {"control types nothing", "US", 0, CONTROL, stroke("a", std::nullopt, {.control = true})},
        {"cmd-shift-a keeps shift", "US", 0, COMMAND | SHIFT,
         stroke("a", std::nullopt, {.shift = true, .platform = true})},
        {"cmd-s on Russian comes from the command layer", "Russian", 1, COMMAND,
         stroke("s", std::nullopt, {.platform = true})},
        {"Russian without command: Latin key, Cyrillic character", "Russian", 1, 0, stroke("s", "ы", NONE)},
        {"Russian shift: the upper case of the command text", "Russian", 1, SHIFT, stroke("s", "Ы", SHIFTED)},
        {"Russian shift-1: the shifted key, shift cleared", "Russian", 18, SHIFT, stroke("!", "!", NONE)},
        {"German shift-7 is /", "German", 26, SHIFT, stroke("/", "/", NONE)},
        {"German y and z trade places", "German", 6, 0, stroke("y", "y", NONE)},
        {"a dead key types its spacing form", "French", 33, 0, stroke("^", "^", NONE)},
        {"the shifted dead key", "French", 33, SHIFT, stroke("¨", "¨", NONE)},
        {"fn-up is up without fn", "US", 126, FN, stroke("up", std::nullopt, NONE)},
        {"fn with a letter keeps fn and types nothing", "US", 0, FN, stroke("a", std::nullopt, {.function = true})},
        {"shift-tab is back tab", "US", 48, SHIFT, stroke("tab", std::nullopt, SHIFTED)},
        {"tab", "US", 48, 0, stroke("tab", "\t", NONE)},
        {"return", "US", 36, 0, stroke("enter", "\n", NONE)},
        {"keypad enter", "US", 76, 0, stroke("enter", "\n", NONE)},
        {"space", "US", 49, 0, stroke("space", " ", NONE)},
        {"escape", "US", 53, 0, stroke("escape", std::nullopt, NONE)},
        {"backspace", "US", 51, 0, stroke("backspace", std::nullopt, NONE)},
        {"forward delete", "US", 117, 0, stroke("delete", std::nullopt, NONE)},
        {"help is insert", "US", 114, 0, stroke("insert", std::nullopt, NONE)},
        {"F5", "US", 96, 0, stroke("f5", std::nullopt, NONE)},
        {"page down", "US", 121, 0, stroke("pagedown", std::nullopt, NONE)},
    };
    // Every case selects its own layout before pressing, so the cases do not depend on each
    // other's order.
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.name);
        use(c.layout);
        EXPECT_EQ(key_press(c.key_code, c.flags), c.expected);
    }
}

// Each case replaces the event's characters-ignoring-modifiers on key code 0; text that is not a
// whole named-key code point, or that cannot be read as UTF-8, falls back to the layout, which
// types "a" for key 0.
TEST_F(EventConversion, FirstCharactersAreComparedWhole) {
    struct Case {
        const char* name;
        std::optional<std::string> characters;
        unsigned long flags;
        Keystroke expected;
    };
    const Case cases[] = {
        // Cut to 16 bits, U+1F700 would be U+F700 (up) and clear fn.
        {"U+1F700 is no arrow", "\U0001F700", FN, stroke("a", std::nullopt, {.function = true})},
        {"U+1F704 is no F1", "\U0001F704", 0, stroke("a", "a", NONE)},
        {"U+F727 (insert function key) goes to the layout", "\uF727", 0, stroke("a", "a", NONE)},
        {"U+F747 (mode switch) clears fn but is no named key", "\uF747", FN, stroke("a", "a", NONE)},
        {"U+F726 is f35", "\uF726", 0, stroke("f35", std::nullopt, NONE)},
        {"text that is not UTF-8 is read lossily", std::string("\xC3"), 0, stroke("a", "a", NONE)},
        {"a lone surrogate's bytes", std::string("\xED\xA0\x80"), 0, stroke("a", "a", NONE)},
        {"no characters", std::nullopt, 0, stroke("a", "a", NONE)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // No layout is selected here: the fallback "a" relies on the US layout every fixture
        // TearDown leaves selected.
        EventFields fields{.type = NSEventTypeKeyDown, .modifier_flags = c.flags, .key_code = 0};
        fields.characters_ignoring_modifiers = c.characters;
        Event event(fields);
        EXPECT_EQ(lumo_macos::parse_keystroke(event.get()), c.expected);
    }
}

// In these cases state 2 acts as shift ("A"), 8 as option ("å") and 10 as both ("Å"), while state
// 1 picks the Latin layer, so Russian key 0 gives "ф" with 0 but "a" with 1 or 3; key code 200
// types nothing.
TEST_F(EventConversion, LayoutQueriesReadTheCurrentLayoutAndReleaseIt) {
    struct Case {
        const char* layout;
        std::uint16_t key_code;
        std::uint32_t state;
        const char* text;
    };
    const Case cases[] = {
        {"US", 0, 0, "a"},      {"US", 0, 2, "A"},      {"US", 0, 8, "å"},      {"US", 0, 10, "Å"},
        {"US", 0, 1, "a"},      {"German", 27, 0, "ß"}, {"French", 33, 0, "^"}, {"French", 33, 2, "¨"},
        {"German", 24, 0, "´"}, {"Russian", 0, 0, "ф"}, {"Russian", 0, 1, "a"}, {"Russian", 0, 3, "a"},
        {"US", 200, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.key_code) + " " + std::to_string(c.state));
        use(c.layout);
        EXPECT_EQ(lumo_macos::chars_for_modified_key(c.key_code, c.state), c.text);
    }
    // Zero references left shows every input source taken during the queries was released again.
    EXPECT_EQ(macos_services::testing::input_source_references(), 0);

    // An input mode types with its layout.
    ASSERT_TRUE(macos_services::testing::select_input_source("com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese"));
    EXPECT_EQ(lumo_macos::chars_for_modified_key(0, 0), "a");

    // After removing every input source there is no layout at all, so the query returns an empty
    // string.
    macos_services::testing::remove_input_sources();
    EXPECT_EQ(lumo_macos::chars_for_modified_key(0, 0), "");
    // With no layout at all, a key press keeps shift over an empty key.
    EXPECT_EQ(key_press(0, SHIFT), stroke("", "", SHIFTED));
}

// Each named key maps to its native character and, put in an event, parses back to the same name;
// f1 to f35 cover U+F704 to U+F726, and anything not named, including f0, f36 and the zero-padded
// f01, passes through unchanged.
TEST_F(EventConversion, NamedKeysConvertBothWays) {
    struct Case {
        const char* key;
        const char* native;
    };
    const Case cases[] = {
        {"up", "\uF700"},     {"down", "\uF701"}, {"left", "\uF702"},   {"right", "\uF703"},
        {"f1", "\uF704"},     {"f12", "\uF70F"},  {"f35", "\uF726"},    {"delete", "\uF728"},
        {"home", "\uF729"},   {"end", "\uF72B"},  {"pageup", "\uF72C"}, {"pagedown", "\uF72D"},
        {"insert", "\uF746"}, {"space", " "},     {"escape", "\x1B"},   {"backspace", "\x7F"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(lumo_macos::key_to_native(c.key), c.native);
        Event event(EventFields{.type = NSEventTypeKeyDown, .characters_ignoring_modifiers = c.native});
        EXPECT_EQ(lumo_macos::parse_keystroke(event.get()).key, c.key);
    }
    for (const char* unchanged : {"tab", "enter", "a", "f0", "f36", "f01", "shift", ""})
        EXPECT_EQ(lumo_macos::key_to_native(unchanged), unchanged);
}

// --- Pointer, scroll and gesture events.

struct EventCase {
    const char* name;
    EventFields fields;
    // nullopt means the event converts to no input at all.
    std::optional<PlatformInput> expected;
};

lumo::Point<Pixels> at(float x, float y) { return {Pixels(x), Pixels(y)}; }

// Positions are flipped against HEIGHT: y 30.25 becomes 100.5 - 30.25 = 70.25, y 2 becomes 98.5,
// and an event at y 0 lands at 100.5. Buttons 0 to 4 are left, right, middle, back and forward,
// and 5 gives nothing; a may-begin scroll counts as Started and a cancelled one as Moved; precise
// deltas are Pixels, others Lines; only an ended swipe with a non-zero horizontal delta becomes a
// back (positive) or forward (negative) press with click count 1; pressure stages 1 and 2 are
// Normal and Force, anything else Zero.
TEST_F(EventConversion, NativeEventsBecomeInputRecords) {
    using namespace lumo;
    constexpr float HEIGHT = 100.5f;
    const EventCase cases[] = {
        {"left down, y flipped",
         {.type = 1, .modifier_flags = SHIFT, .x = 10, .y = 30.25, .button_number = 0, .click_count = 2},
         PlatformInput{MouseDownEvent{MouseButton::Left, at(10, 70.25f), {.shift = true}, 2, false}}},
        {"right up",
         {.type = 4, .button_number = 1, .click_count = 1},
         PlatformInput{MouseUpEvent{MouseButton::Right, at(0, HEIGHT), {}, 1}}},
        {"other down: middle",
         {.type = 25, .button_number = 2, .click_count = 1},
         PlatformInput{MouseDownEvent{MouseButton::Middle, at(0, HEIGHT), {}, 1, false}}},
        {"other up: back",
         {.type = 26, .button_number = 3},
         PlatformInput{MouseUpEvent{MouseButton::NavigateBack, at(0, HEIGHT), {}, 0}}},
        {"other down: forward",
         {.type = 25, .button_number = 4},
         PlatformInput{MouseDownEvent{MouseButton::NavigateForward, at(0, HEIGHT), {}, 0, false}}},
        {"button 5 gives nothing", {.type = 25, .button_number = 5}, std::nullopt},
        {"dragged carries its button",
         {.type = 27, .x = 1, .y = 2, .button_number = 2},
         PlatformInput{MouseMoveEvent{at(1, 98.5f), MouseButton::Middle, {}}}},
        {"moved",
         {.type = 5, .modifier_flags = COMMAND},
         PlatformInput{MouseMoveEvent{at(0, HEIGHT), std::nullopt, {.platform = true}}}},
        {"exited", {.type = 9}, PlatformInput{MouseExitEvent{at(0, HEIGHT), std::nullopt, {}}}},
        {"entered gives nothing", {.type = 8}, std::nullopt},
        {"an unknown type gives nothing", {.type = 13}, std::nullopt},
        {"flags changed with caps lock and fn",
         {.type = 12, .modifier_flags = NSEventModifierFlagCapsLock | SHIFT | FN | OPTION | CONTROL},
         PlatformInput{ModifiersChangedEvent{{.control = true, .alt = true, .shift = true, .function = true}, true}}},
        {"precise scroll in pixels, may begin is started",
         {.type = 22,
          .phase = 0x20,
          .scrolling_delta_x = -1.5,
          .scrolling_delta_y = 3,
          .has_precise_scrolling_deltas = true},
         PlatformInput{
             ScrollWheelEvent{at(0, HEIGHT), {ScrollDelta::Kind::Pixels, {-1.5f, 3.0f}}, {}, TouchPhase::Started}}},
        {"wheel scroll in lines, cancelled is moved",
         {.type = 22, .phase = 0x10, .scrolling_delta_y = -2},
         PlatformInput{
             ScrollWheelEvent{at(0, HEIGHT), {ScrollDelta::Kind::Lines, {0.0f, -2.0f}}, {}, TouchPhase::Moved}}},
        {"scroll ended",
         {.type = 22, .phase = 8},
         PlatformInput{ScrollWheelEvent{at(0, HEIGHT), {ScrollDelta::Kind::Lines, {}}, {}, TouchPhase::Ended}}},
        {"magnify began",
         {.type = 30, .phase = 1, .magnification = 0.25},
         PlatformInput{PinchEvent{at(0, HEIGHT), 0.25f, {}, TouchPhase::Started}}},
        {"swipe left to right goes back",
         {.type = 31, .x = 5, .phase = 8, .delta_x = 1},
         PlatformInput{MouseDownEvent{MouseButton::NavigateBack, at(5, HEIGHT), {}, 1, false}}},
        {"swipe right to left goes forward",
         {.type = 31, .phase = 8, .delta_x = -1},
         PlatformInput{MouseDownEvent{MouseButton::NavigateForward, at(0, HEIGHT), {}, 1, false}}},
        {"swipe without horizontal delta", {.type = 31, .phase = 8, .delta_x = 0}, std::nullopt},
        {"swipe not ended", {.type = 31, .phase = 1, .delta_x = 1}, std::nullopt},
        {"pressure: force",
         {.type = 34, .stage = 2, .pressure = 0.75f},
         PlatformInput{MousePressureEvent{at(0, HEIGHT), 0.75f, PressureStage::Force, {}}}},
        {"pressure: normal",
         {.type = 34, .stage = 1, .pressure = 0.5f},
         PlatformInput{MousePressureEvent{at(0, HEIGHT), 0.5f, PressureStage::Normal, {}}}},
        {"pressure: other stages are zero",
         {.type = 34, .stage = 3},
         PlatformInput{MousePressureEvent{at(0, HEIGHT), 0.0f, PressureStage::Zero, {}}}},
    };
    // Each case runs twice, once with HEIGHT and once without any height.
    for (const EventCase& c : cases) {
        SCOPED_TRACE(c.name);
        Event event(c.fields);
        EXPECT_EQ(lumo_macos::platform_input_from_native(event.get(), HEIGHT), c.expected);
        // Only key and flags events convert without a window height.
        if (c.fields.type != NSEventTypeFlagsChanged) {
            EXPECT_EQ(lumo_macos::platform_input_from_native(event.get(), std::nullopt), std::nullopt);
        }
    }
}

// Event coordinates are doubles; the expectation is 0.1 narrowed to float, subtracted from the
// float height in float arithmetic, so the conversion has to narrow y before subtracting to match
// bit for bit.
TEST_F(EventConversion, PositionsSubtractInSinglePrecision) {
    // 0.1 as a double, then as a float, taken from a float height.
    Event event(EventFields{.type = 5, .x = 0.1, .y = 0.1});
    auto input = lumo_macos::platform_input_from_native(event.get(), 1000.3f);
    ASSERT_TRUE(input);
    auto move = std::get<lumo::MouseMoveEvent>(input->event);
    EXPECT_EQ(move.position.x.value, 0.1f);
    EXPECT_EQ(move.position.y.value, 1000.3f - 0.1f);
}

TEST_F(EventConversion, KeyEventsConvertWithOrWithoutAHeight) {
    // The trailing true given to the down event comes out as the KeyDownEvent's second field,
    // which is set true in the expected value; the up event carries only the keystroke.
    Event down(macos_services::testing::make_key_event(NSEventTypeKeyDown, 0, SHIFT, true));
    Event up(macos_services::testing::make_key_event(NSEventTypeKeyUp, 0, SHIFT));
    const Keystroke shift_a = stroke("a", "A", SHIFTED);
    // Key events give the same input with no height and with a height of 50.
    for (std::optional<float> height : {std::optional<float>(), std::optional<float>(50.0f)}) {
        const PlatformInput held{lumo::KeyDownEvent{shift_a, true, false}};
        EXPECT_EQ(lumo_macos::platform_input_from_native(down.get(), height), held);
        EXPECT_EQ(lumo_macos::platform_input_from_native(up.get(), height), PlatformInput{lumo::KeyUpEvent{shift_a}});
    }
}

// The reader turns xcb events into native events and is given the same height as the conversion;
// the click comes out at (30, 40), so the reader's flip and the conversion's flip cancel.
TEST_F(EventConversion, X11InputArrivesAsInputRecords) {
    use("German");
    macos_services::testing::X11EventReader reader;
    auto convert = [&](const void* x_event, float height) {
        Event event(reader.read(x_event, height));
        return lumo_macos::platform_input_from_native(event.get(), height);
    };
    xcb_button_press_event_t click{};
    click.response_type = XCB_BUTTON_PRESS;
    click.detail = 1;
    click.event_x = 30;
    click.event_y = 40;
    click.time = 10;
    // This first click at time 10 only primes the reader; the second, at time 200, reports click
    // count 2, so the reader counts clicks across calls.
    convert(&click, 300);
    click.time = 200;
    EXPECT_EQ(convert(&click, 300), (PlatformInput{lumo::MouseDownEvent{MouseButton::Left, at(30, 40), {}, 2, false}}));

    xcb_key_press_event_t key{};
    key.response_type = XCB_KEY_PRESS;
    key.detail = 61;  // the key right of the full stop: - on German
    key.state = XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_CONTROL;
    // Shift is consumed into "_" and cleared, and control leaves no typed character.
    EXPECT_EQ(convert(&key, 300),
              (PlatformInput{lumo::KeyDownEvent{stroke("_", std::nullopt, {.control = true}), false, false}}));
}

}  // namespace
