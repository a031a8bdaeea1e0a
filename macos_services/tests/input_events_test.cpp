/*
 * Tests the Mac input layer. It covers NSEvents built from explicit fields, key events whose
 * characters come from the selected keyboard layout, input source lookup, UCKeyTranslate dead-key
 * handling, and X11EventReader, which turns xcb button, motion, crossing and key events into
 * NSEvents. The reader keeps state between calls, such as click counts, held keys and modifiers,
 * so each X11 test uses a new reader and feeds events in order. read's second argument flips y:
 * with 200, an event_y of 50 becomes 150. Events that the tests get back are released by them.
 */
#include <AppKit/AppKit.h>
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>
#include <objc/message.h>
#include <objc/runtime.h>
#include <xcb/xproto.h>

#include <string>
#include <vector>

#include "macos_services/testing/events.hpp"
#include "macos_services/testing/input_sources.hpp"

namespace {

// Sends a message by casting objc_msgSend to R(id, SEL, A...). The argument types are deduced from
// the call, so callers must pass exactly the types the method takes.
template <class R = void, class... A>
R msg(id receiver, const char* selector, A... args) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(receiver, sel_registerName(selector), args...);
}

// A nil string becomes "(nil)", so a missing string and an empty one compare differently.
std::string text_of(id string) { return string ? msg<const char*>(string, "UTF8String") : "(nil)"; }

// Every field is set to a value other than its default, so a getter that returned a default or the
// wrong field would show up.
TEST(NativeEvents, AnEventAnswersEveryFieldItWasMadeWith) {
    macos_services::testing::EventFields fields{.type = NSEventTypeScrollWheel,
                                                .modifier_flags = NSEventModifierFlagShift,
                                                .x = 12.5,
                                                .y = -3,
                                                .button_number = 4,
                                                .click_count = 3,
                                                .is_repeat = true,
                                                .key_code = 126,
                                                .characters = "\xC3",
                                                .characters_ignoring_modifiers = std::nullopt,
                                                .phase = NSEventPhaseMayBegin,
                                                .scrolling_delta_x = 1.25,
                                                .scrolling_delta_y = -7,
                                                .has_precise_scrolling_deltas = true,
                                                .magnification = 0.5,
                                                .delta_x = -2,
                                                .stage = 2,
                                                .pressure = 0.75f};
    id event = macos_services::testing::make_event(fields);
    EXPECT_STREQ(object_getClassName(event), "NSEvent");
    EXPECT_EQ(msg<NSEventType>(event, "type"), NSEventTypeScrollWheel);
    EXPECT_EQ(msg<NSEventModifierFlags>(event, "modifierFlags"), NSEventModifierFlagShift);
    NSPoint location = msg<NSPoint>(event, "locationInWindow");
    EXPECT_EQ(location.x, 12.5);
    EXPECT_EQ(location.y, -3);
    EXPECT_EQ(msg<NSInteger>(event, "buttonNumber"), 4);
    EXPECT_EQ(msg<NSInteger>(event, "clickCount"), 3);
    EXPECT_TRUE(msg<BOOL>(event, "isARepeat"));
    EXPECT_EQ(msg<unsigned short>(event, "keyCode"), 126);
    EXPECT_EQ(text_of(msg<id>(event, "characters")), "\xC3") << "handed out as made, even not UTF-8";
    // A characters_ignoring_modifiers of nullopt is handed back as nil.
    EXPECT_EQ(msg<id>(event, "charactersIgnoringModifiers"), nil);
    EXPECT_EQ(msg<NSEventPhase>(event, "phase"), NSEventPhaseMayBegin);
    EXPECT_EQ(msg<double>(event, "scrollingDeltaX"), 1.25);
    EXPECT_EQ(msg<double>(event, "scrollingDeltaY"), -7);
    EXPECT_TRUE(msg<BOOL>(event, "hasPreciseScrollingDeltas"));
    EXPECT_EQ(msg<double>(event, "magnification"), 0.5);
    EXPECT_EQ(msg<double>(event, "deltaX"), -2);
    EXPECT_EQ(msg<NSInteger>(event, "stage"), 2);
    EXPECT_EQ(msg<float>(event, "pressure"), 0.75f);
    msg(event, "release");
}

class InputSources : public ::testing::Test {
protected:
    // Every InputSources test ends by selecting the US layout again, and fails if that selection
    // does not succeed.
    void TearDown() override { ASSERT_TRUE(macos_services::testing::select_input_source("com.apple.keylayout.US")); }
};

TEST_F(InputSources, KeyEventsCarryTheCharactersOfTheCurrentLayout) {
    struct Case {
        const char* layout;
        std::uint16_t key_code;
        unsigned long flags;
        const char* ignoring;
        const char* characters;
    };
    // The flags come back unchanged. charactersIgnoringModifiers keeps the effect of Shift but not
    // of Option, so key 0 with Shift and Option gives "A" there and a different character in
    // characters. Command does not change either text.
    const Case cases[] = {
        {"com.apple.keylayout.US", 0, 0, "a", "a"},
        {"com.apple.keylayout.US", 0, NSEventModifierFlagShift | NSEventModifierFlagOption, "A", "Å"},
        {"com.apple.keylayout.US", 0, NSEventModifierFlagCommand, "a", "a"},
        {"com.apple.keylayout.US", 126, NSEventModifierFlagFunction, "\uF700", "\uF700"},
        {"com.apple.keylayout.US", 122, 0, "\uF704", "\uF704"},
        {"com.apple.keylayout.US", 51, 0, "\x7F", "\x7F"},
        {"com.apple.keylayout.US", 48, NSEventModifierFlagShift, "\x19", "\x19"},
        {"com.apple.keylayout.German", 24, 0, "´", "´"},
        {"com.apple.keylayout.Russian", 1, 0, "ы", "ы"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.layout) + " " + std::to_string(c.key_code));
        ASSERT_TRUE(macos_services::testing::select_input_source(c.layout));
        id event = macos_services::testing::make_key_event(NSEventTypeKeyDown, c.key_code, c.flags);
        EXPECT_EQ(text_of(msg<id>(event, "charactersIgnoringModifiers")), c.ignoring);
        EXPECT_EQ(text_of(msg<id>(event, "characters")), c.characters);
        EXPECT_EQ(msg<NSEventModifierFlags>(event, "modifierFlags"), c.flags);
        msg(event, "release");
    }
    // A flags-changed event for key 56 with Shift carries no characters.
    id flags = macos_services::testing::make_key_event(NSEventTypeFlagsChanged, 56, NSEventModifierFlagShift);
    EXPECT_EQ(msg<id>(flags, "characters"), nil) << "a flags-changed event has no characters";
    msg(flags, "release");
}

// Reads a string property as an object. TISGetInputSourceProperty is a Get call, so the value is
// not released here.
std::string source_text(TISInputSourceRef source, CFStringRef key) {
    return text_of(static_cast<id>(TISGetInputSourceProperty(source, key)));
}

// Selecting an input mode makes the current layout source the US layout. Only that layout source
// has key layout data. Each Copy adds a reference that input_source_references() counts, and
// releasing both copies brings the count back to 0.
TEST_F(InputSources, AnInputModeTypesWithItsLayout) {
    ASSERT_TRUE(macos_services::testing::select_input_source("com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese"));
    TISInputSourceRef mode = TISCopyCurrentKeyboardInputSource();
    TISInputSourceRef layout = TISCopyCurrentKeyboardLayoutInputSource();
    EXPECT_EQ(source_text(mode, kTISPropertyInputSourceID), "com.apple.inputmethod.Kotoeri.RomajiTyping.Japanese");
    EXPECT_EQ(source_text(mode, kTISPropertyLocalizedName), "Hiragana");
    EXPECT_EQ(TISGetInputSourceProperty(mode, kTISPropertyUnicodeKeyLayoutData), nullptr);
    EXPECT_EQ(source_text(layout, kTISPropertyInputSourceID), "com.apple.keylayout.US");
    EXPECT_NE(TISGetInputSourceProperty(layout, kTISPropertyUnicodeKeyLayoutData), nullptr);
    EXPECT_EQ(macos_services::testing::input_source_references(), 2);
    msg(reinterpret_cast<id>(mode), "release");
    msg(reinterpret_cast<id>(layout), "release");
    EXPECT_EQ(macos_services::testing::input_source_references(), 0);

    // An unknown id is refused. After remove_input_sources(), both Copy calls return null.
    EXPECT_FALSE(macos_services::testing::select_input_source("com.apple.keylayout.Klingon"));
    macos_services::testing::remove_input_sources();
    EXPECT_EQ(TISCopyCurrentKeyboardLayoutInputSource(), nullptr);
    EXPECT_EQ(TISCopyCurrentKeyboardInputSource(), nullptr);
}

// Translates a sequence of key presses as a text field would, carrying the dead-key state.
struct Typed {
    std::u16string text;
    OSStatus status = noErr;
    UInt32 dead_key_state = 0;
};
// Translates the keys in order, passing the same dead_key_state each time, so a dead key combines
// with the key after it. room caps how many units each call may write; the buffer holds 8. The
// source copy is released before returning.
Typed type_keys(const char* layout_id, std::vector<std::pair<UInt16, UInt32>> keys, OptionBits options = 0,
                UniCharCount room = 4) {
    EXPECT_TRUE(macos_services::testing::select_input_source(layout_id));
    TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
    auto data = static_cast<CFDataRef>(TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData));
    auto layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
    Typed typed;
    for (auto [key_code, state] : keys) {
        UniChar units[8];
        UniCharCount length = 0;
        typed.status = UCKeyTranslate(layout, key_code, kUCKeyActionDown, state, LMGetKbdType(), options,
                                      &typed.dead_key_state, room, &length, units);
        typed.text.append(units, units + length);
    }
    msg(reinterpret_cast<id>(source), "release");
    return typed;
}

// A dead key alone writes nothing but leaves a nonzero state. The next key either combines with it
// or, when no combination exists, follows the dead character. With kUCKeyTranslateNoDeadKeysMask,
// the dead character comes out at once.
TEST_F(InputSources, DeadKeysWaitForTheNextKey) {
    const char* french = "com.apple.keylayout.French";
    Typed pending = type_keys(french, {{33, 0}});
    EXPECT_EQ(pending.text, u"");
    EXPECT_NE(pending.dead_key_state, 0u);
    EXPECT_EQ(type_keys(french, {{33, 0}, {14, 0}}).text, u"ê");
    EXPECT_EQ(type_keys(french, {{33, 2}, {14, 0}}).text, u"ë");
    EXPECT_EQ(type_keys(french, {{33, 0}, {49, 0}}).text, u"^");
    EXPECT_EQ(type_keys(french, {{33, 0}, {7, 0}}).text, u"^x");
    EXPECT_EQ(type_keys(french, {{33, 0}, {33, 0}}).text, u"^^");
    EXPECT_EQ(type_keys(french, {{33, 0}}, kUCKeyTranslateNoDeadKeysMask).text, u"^");
    EXPECT_EQ(type_keys("com.apple.keylayout.German", {{24, 0}, {14, 2}}).text, u"É");

    // With room for 1 unit, the key that needs two units after the dead key fails with
    // kUCOutputBufferTooSmall and writes nothing. The first key also wrote nothing, so the text
    // stays empty.
    Typed small = type_keys(french, {{33, 0}, {7, 0}}, 0, 1);
    EXPECT_EQ(small.status, kUCOutputBufferTooSmall);
    EXPECT_EQ(small.text, u"");
}

TEST(KeyTranslation, RefusesWhatIsNotALayout) {
    std::uint64_t junk[2] = {1, 2};
    UInt32 dead = 0;
    UniChar units[4];
    UniCharCount length = 7;
    EXPECT_EQ(UCKeyTranslate(reinterpret_cast<const UCKeyboardLayout*>(junk), 0, kUCKeyActionDown, 0, 0, 0, &dead, 4,
                             &length, units),
              paramErr);
    // Bytes that are not a layout, and a null layout, are both refused with paramErr.
    EXPECT_EQ(UCKeyTranslate(nullptr, 0, kUCKeyActionDown, 0, 0, 0, &dead, 4, &length, units), paramErr);
}

// --- X11 input.

xcb_key_press_event_t x_key(std::uint8_t type, std::uint8_t keycode, std::uint16_t state) {
    // The event is zero-initialised, and only the fields the reader looks at are set.
    xcb_key_press_event_t e{};
    e.response_type = type;
    e.detail = keycode;
    e.state = state;
    return e;
}

xcb_button_press_event_t x_button(std::uint8_t type, std::uint8_t button, std::uint32_t time, std::int16_t x,
                                  std::int16_t y, std::uint16_t state = 0) {
    xcb_button_press_event_t e{};
    e.response_type = type;
    e.detail = button;
    e.time = time;
    e.event_x = x;
    e.event_y = y;
    e.state = state;
    return e;
}

// What the reader makes of one event: type, button number, click count, flags, location.
struct Made {
    NSEventType type;
    long button;
    long clicks;
    NSEventModifierFlags flags;
    double x, y;
    // The defaulted == lets EXPECT_EQ compare std::optional<Made> values directly.
    bool operator==(const Made&) const = default;
};
// Reads one event with height 200 and copies its fields out before releasing it. The result is
// nullopt when the reader makes no event.
std::optional<Made> read(macos_services::testing::X11EventReader& reader, const void* event) {
    id made = reader.read(event, 200);
    if (!made)
        return std::nullopt;
    NSPoint at = msg<NSPoint>(made, "locationInWindow");
    Made m{msg<NSEventType>(made, "type"),
           msg<NSInteger>(made, "buttonNumber"),
           msg<NSInteger>(made, "clickCount"),
           msg<NSEventModifierFlags>(made, "modifierFlags"),
           at.x,
           at.y};
    msg(made, "release");
    return m;
}

TEST(X11Input, ButtonsBecomeMouseEventsWithTheirClickCounts) {
    macos_services::testing::X11EventReader reader;
    struct Step {
        const char* name;
        xcb_button_press_event_t event;
        std::optional<Made> made;
    };
    // X buttons 1, 3, 2, 8 and 9 become Mac buttons 0, 1, 2, 3 and 4. Shift maps to Shift, and
    // Mod4 maps to Command. The press at 1400, near the first one, counts 2. The press at 1901,
    // 501 ms after that, starts over at 1. A wheel press makes a scroll event with a click count
    // of 0, and a wheel release makes nothing.
    const Step steps[] = {
        {"left press", x_button(XCB_BUTTON_PRESS, 1, 1000, 10, 50), Made{NSEventTypeLeftMouseDown, 0, 1, 0, 10, 150}},
        {"left release", x_button(XCB_BUTTON_RELEASE, 1, 1050, 10, 50), Made{NSEventTypeLeftMouseUp, 0, 1, 0, 10, 150}},
        {"second press close by", x_button(XCB_BUTTON_PRESS, 1, 1400, 12, 53),
         Made{NSEventTypeLeftMouseDown, 0, 2, 0, 12, 147}},
        {"third press too late", x_button(XCB_BUTTON_PRESS, 1, 1901, 12, 53),
         Made{NSEventTypeLeftMouseDown, 0, 1, 0, 12, 147}},
        {"right press with shift and super",
         x_button(XCB_BUTTON_PRESS, 3, 1950, 0, 0, XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4),
         Made{NSEventTypeRightMouseDown, 1, 1, NSEventModifierFlagShift | NSEventModifierFlagCommand, 0, 200}},
        {"middle", x_button(XCB_BUTTON_PRESS, 2, 3000, 0, 0), Made{NSEventTypeOtherMouseDown, 2, 1, 0, 0, 200}},
        {"back", x_button(XCB_BUTTON_PRESS, 8, 4000, 0, 0), Made{NSEventTypeOtherMouseDown, 3, 1, 0, 0, 200}},
        {"forward release", x_button(XCB_BUTTON_RELEASE, 9, 4100, 0, 0),
         Made{NSEventTypeOtherMouseUp, 4, 1, 0, 0, 200}},
        {"wheel up", x_button(XCB_BUTTON_PRESS, 4, 5000, 1, 1), Made{NSEventTypeScrollWheel, 0, 0, 0, 1, 199}},
        {"wheel release makes nothing", x_button(XCB_BUTTON_RELEASE, 4, 5001, 1, 1), std::nullopt},
        // Buttons the Mac has no number for are ignored, and leave a double click whole.
        {"left press before unknown ones", x_button(XCB_BUTTON_PRESS, 1, 7000, 5, 5),
         Made{NSEventTypeLeftMouseDown, 0, 1, 0, 5, 195}},
        {"button 0 press", x_button(XCB_BUTTON_PRESS, 0, 7050, 5, 5), std::nullopt},
        {"button 0 release", x_button(XCB_BUTTON_RELEASE, 0, 7060, 5, 5), std::nullopt},
        {"button 10 press", x_button(XCB_BUTTON_PRESS, 10, 7100, 5, 5), std::nullopt},
        {"button 255 release", x_button(XCB_BUTTON_RELEASE, 255, 7150, 5, 5), std::nullopt},
        {"left press again", x_button(XCB_BUTTON_PRESS, 1, 7200, 5, 5),
         Made{NSEventTypeLeftMouseDown, 0, 2, 0, 5, 195}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(read(reader, &step.event), step.made);
    }
    // Button 7 scrolls left by one whole line: deltaX is -1, deltaY is 0, and the deltas are not
    // precise.
    xcb_button_press_event_t wheel_left = x_button(XCB_BUTTON_PRESS, 7, 6000, 0, 0);
    id scroll = reader.read(&wheel_left, 200);
    EXPECT_EQ(msg<double>(scroll, "scrollingDeltaX"), -1);
    EXPECT_EQ(msg<double>(scroll, "scrollingDeltaY"), 0);
    EXPECT_FALSE(msg<BOOL>(scroll, "hasPreciseScrollingDeltas"));
    msg(scroll, "release");
}

TEST(X11Input, MotionAndCrossingsBecomeMovesDragsAndExits) {
    macos_services::testing::X11EventReader reader;
    xcb_motion_notify_event_t motion{};
    motion.response_type = XCB_MOTION_NOTIFY;
    motion.event_x = 5;
    motion.event_y = 20;
    // With no button held, motion is a plain move. With button 1 and Control held, it becomes a
    // left drag flagged Control. With button 3 held, it becomes a right drag with button number 1.
    EXPECT_EQ(read(reader, &motion), (Made{NSEventTypeMouseMoved, 0, 0, 0, 5, 180}));
    motion.state = static_cast<std::uint16_t>(XCB_BUTTON_MASK_1) | static_cast<std::uint16_t>(XCB_MOD_MASK_CONTROL);
    EXPECT_EQ(read(reader, &motion), (Made{NSEventTypeLeftMouseDragged, 0, 0, NSEventModifierFlagControl, 5, 180}));
    motion.state = XCB_BUTTON_MASK_3;
    EXPECT_EQ(read(reader, &motion), (Made{NSEventTypeRightMouseDragged, 1, 0, 0, 5, 180}));
    xcb_leave_notify_event_t leave{};
    leave.response_type = XCB_LEAVE_NOTIFY;
    leave.event_x = -3;
    // Leaving the window makes an exit event. An expose event makes no NSEvent at all.
    EXPECT_EQ(read(reader, &leave), (Made{NSEventTypeMouseExited, 0, 0, 0, -3, 200}));
    xcb_generic_event_t expose{};
    expose.response_type = XCB_EXPOSE;
    EXPECT_EQ(reader.read(&expose, 200), nil);
}

// The X11 window's id is its NSWindow's number, so each event names the window it happened in.
TEST(X11Input, EveryEventCarriesTheNumberOfItsWindow) {
    macos_services::testing::X11EventReader reader;
    // Every event below is aimed at this window id, and each NSEvent's windowNumber must come back
    // equal to it.
    constexpr xcb_window_t WINDOW = 0x400007;
    xcb_button_press_event_t button = x_button(XCB_BUTTON_PRESS, 1, 1000, 10, 50);
    xcb_key_press_event_t key = x_key(XCB_KEY_PRESS, 38, 0);
    xcb_key_press_event_t shift = x_key(XCB_KEY_PRESS, 50, 0);
    xcb_motion_notify_event_t motion{};
    motion.response_type = XCB_MOTION_NOTIFY;
    xcb_leave_notify_event_t leave{};
    leave.response_type = XCB_LEAVE_NOTIFY;
    button.event = key.event = shift.event = motion.event = leave.event = WINDOW;
    for (const void* event :
         {static_cast<const void*>(&button), static_cast<const void*>(&key), static_cast<const void*>(&shift),
          static_cast<const void*>(&motion), static_cast<const void*>(&leave)}) {
        id made = reader.read(event, 200);
        ASSERT_NE(made, nil);
        EXPECT_EQ(msg<NSInteger>(made, "windowNumber"), NSInteger{WINDOW});
        EXPECT_EQ(msg<id>(made, "window"), nil);  // no window of that number is shown here
        msg(made, "release");
    }
}

TEST_F(InputSources, X11KeysBecomeKeyEventsOfTheCurrentLayout) {
    ASSERT_TRUE(macos_services::testing::select_input_source("com.apple.keylayout.German"));
    macos_services::testing::X11EventReader reader;
    struct Step {
        const char* name;
        xcb_key_press_event_t event;
        NSEventType type;
        unsigned short key_code;
        NSEventModifierFlags flags;
        bool repeat;
        const char* characters;
    };
    // Under the German layout, X keycode 52 becomes Mac key code 6 and types "Y" with Shift. A
    // second press without a release is a repeat. A release makes a key-up event that still
    // carries its characters. Modifier keys make flags-changed events whose flags follow the new
    // state. An arrow key has empty characters rather than nil, and Alt maps to Option.
    const Step steps[] = {
        {"shift down", x_key(XCB_KEY_PRESS, 50, 0), NSEventTypeFlagsChanged, 56, NSEventModifierFlagShift, false,
         "(nil)"},
        {"z key: y on German", x_key(XCB_KEY_PRESS, 52, XCB_MOD_MASK_SHIFT), NSEventTypeKeyDown, 6,
         NSEventModifierFlagShift, false, "Y"},
        {"held", x_key(XCB_KEY_PRESS, 52, XCB_MOD_MASK_SHIFT), NSEventTypeKeyDown, 6, NSEventModifierFlagShift, true,
         "Y"},
        {"released", x_key(XCB_KEY_RELEASE, 52, XCB_MOD_MASK_SHIFT), NSEventTypeKeyUp, 6, NSEventModifierFlagShift,
         false, "Y"},
        {"shift up", x_key(XCB_KEY_RELEASE, 50, XCB_MOD_MASK_SHIFT), NSEventTypeFlagsChanged, 56, 0, false, "(nil)"},
        {"caps lock on", x_key(XCB_KEY_PRESS, 66, 0), NSEventTypeFlagsChanged, 57, NSEventModifierFlagCapsLock, false,
         "(nil)"},
        {"up arrow", x_key(XCB_KEY_PRESS, 111, 0), NSEventTypeKeyDown, 126, 0, false, ""},
        {"alt-l", x_key(XCB_KEY_PRESS, 46, XCB_MOD_MASK_1), NSEventTypeKeyDown, 37, NSEventModifierFlagOption, false,
         "@"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        id event = reader.read(&step.event, 100);
        ASSERT_NE(event, nil);
        EXPECT_EQ(msg<NSEventType>(event, "type"), step.type);
        EXPECT_EQ(msg<unsigned short>(event, "keyCode"), step.key_code);
        EXPECT_EQ(msg<NSEventModifierFlags>(event, "modifierFlags"), step.flags);
        EXPECT_EQ(msg<BOOL>(event, "isARepeat"), step.repeat);
        EXPECT_EQ(text_of(msg<id>(event, "characters")), step.characters);
        msg(event, "release");
    }
    // An X keycode the reader has no mapping for makes no event.
    xcb_key_press_event_t unknown = x_key(XCB_KEY_PRESS, 200, 0);
    EXPECT_EQ(reader.read(&unknown, 100), nil);
}

}  // namespace
