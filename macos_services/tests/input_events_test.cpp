#include <AppKit/AppKit.h>
#include <Carbon/Carbon.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "macos_services/testing/events.hpp"
#include "macos_services/testing/input_sources.hpp"

namespace {

template <class R = void, class... A>
R msg(id receiver, const char* selector, A... args) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(receiver, sel_registerName(selector), args...);
}

std::string text_of(id string) { return string ? msg<const char*>(string, "UTF8String") : "(nil)"; }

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
    id flags = macos_services::testing::make_key_event(NSEventTypeFlagsChanged, 56, NSEventModifierFlagShift);
    EXPECT_EQ(msg<id>(flags, "characters"), nil) << "a flags-changed event has no characters";
    msg(flags, "release");
}

std::string source_text(TISInputSourceRef source, CFStringRef key) {
    return text_of(static_cast<id>(TISGetInputSourceProperty(source, key)));
}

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
    EXPECT_EQ(UCKeyTranslate(nullptr, 0, kUCKeyActionDown, 0, 0, 0, &dead, 4, &length, units), paramErr);
}

}  // namespace
