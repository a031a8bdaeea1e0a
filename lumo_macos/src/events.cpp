// Event conversion: native events to input records and keystrokes, physical keys to layout
// text, key names to AppKit's key-equivalent characters.
//
// Sections: the native accessors; modifiers, buttons and phases; keystroke parsing; the layout
// query; the reverse mapping; event conversion.
#include "lumo_macos/events.hpp"

#include <AppKit/AppKit.h>
#include <Carbon/Carbon.h>

#include <algorithm>

#include "base/utf8.hpp"
#include "lumo_macos/objc_classes.hpp"

namespace lumo_macos {

// --- The native accessors.

unsigned long NativeEvent::type() const { return msg_send<NSEventType>(event_, "type"); }
// Each accessor sends one message to the wrapped event, and none checks the event's type. Callers
// read only the properties that fit the type.
unsigned long NativeEvent::modifier_flags() const { return msg_send<NSEventModifierFlags>(event_, "modifierFlags"); }
double NativeEvent::location_x() const { return msg_send<NSPoint>(event_, "locationInWindow").x; }
double NativeEvent::location_y() const { return msg_send<NSPoint>(event_, "locationInWindow").y; }
long NativeEvent::button_number() const { return msg_send<NSInteger>(event_, "buttonNumber"); }
long NativeEvent::click_count() const { return msg_send<NSInteger>(event_, "clickCount"); }
bool NativeEvent::is_repeat() const { return msg_send<BOOL>(event_, "isARepeat"); }
std::uint16_t NativeEvent::key_code() const { return msg_send<unsigned short>(event_, "keyCode"); }
// A nil string or a nil UTF8String gives an empty string, which parse_keystroke reads as having no
// first character.
std::string NativeEvent::characters_ignoring_modifiers() const {
    id text = msg_send<id>(event_, "charactersIgnoringModifiers");
    const char* utf8 = text ? msg_send<const char*>(text, "UTF8String") : nullptr;
    return utf8 ? std::string(utf8) : std::string();
}
unsigned long NativeEvent::phase() const { return msg_send<NSEventPhase>(event_, "phase"); }
double NativeEvent::scrolling_delta_x() const { return msg_send<double>(event_, "scrollingDeltaX"); }
double NativeEvent::scrolling_delta_y() const { return msg_send<double>(event_, "scrollingDeltaY"); }
// Decides whether gesture_input reports a scroll in pixels or in lines.
bool NativeEvent::has_precise_scrolling_deltas() const { return msg_send<BOOL>(event_, "hasPreciseScrollingDeltas"); }
double NativeEvent::magnification() const { return msg_send<double>(event_, "magnification"); }
double NativeEvent::delta_x() const { return msg_send<double>(event_, "deltaX"); }
long NativeEvent::stage() const { return msg_send<NSInteger>(event_, "stage"); }
float NativeEvent::pressure() const { return msg_send<float>(event_, "pressure"); }

namespace {

// --- Modifiers, buttons and phases.

// Carbon modifier states of chars_for_modified_key: UCKeyTranslate takes the modifier keys
// shifted right by 8.
constexpr std::uint32_t STATE_NONE = 0;
constexpr std::uint32_t STATE_COMMAND = cmdKey >> 8;
constexpr std::uint32_t STATE_SHIFT = shiftKey >> 8;
// The flags are distinct bits, so this combined state equals the sum of the two single states.
// parse_keystroke relies on that when it adds states.
constexpr std::uint32_t STATE_COMMAND_SHIFT = (cmdKey | shiftKey) >> 8;
constexpr std::uint32_t STATE_OPTION = optionKey >> 8;

// Caps lock is not a field here; key_input reads it from the same flags alongside these.
lumo::Modifiers modifiers_from(unsigned long flags) {
    return {.control = (flags & NSEventModifierFlagControl) != 0,
            .alt = (flags & NSEventModifierFlagOption) != 0,
            .shift = (flags & NSEventModifierFlagShift) != 0,
            .platform = (flags & NSEventModifierFlagCommand) != 0,
            .function = (flags & NSEventModifierFlagFunction) != 0};
}

// Button numbers past 4 give none, and the mouse events for them then produce no input.
std::optional<lumo::MouseButton> button_from(long number) {
    switch (number) {
        case 0:
            return lumo::MouseButton::Left;
        case 1:
            return lumo::MouseButton::Right;
        case 2:
            return lumo::MouseButton::Middle;
        case 3:
            return lumo::MouseButton::NavigateBack;
        case 4:
            return lumo::MouseButton::NavigateForward;
        default:
            return std::nullopt;
    }
}

// MayBegin counts as a start. Every phase other than may-begin, began and ended reads as Moved,
// cancelled included.
lumo::TouchPhase touch_phase_from(unsigned long phase) {
    if (phase == NSEventPhaseMayBegin || phase == NSEventPhaseBegan)
        return lumo::TouchPhase::Started;
    if (phase == NSEventPhaseEnded)
        return lumo::TouchPhase::Ended;
    return lumo::TouchPhase::Moved;
}

// Stages other than 1 and 2, zero included, read as Zero.
lumo::PressureStage stage_from(long stage) {
    if (stage == 1)
        return lumo::PressureStage::Normal;
    if (stage == 2)
        return lumo::PressureStage::Force;
    return lumo::PressureStage::Zero;
}

// --- Keystroke parsing.

// AppKit's function-key characters: arrows, F-keys, insert, delete, home, begin, end, the page
// keys and the rest up to mode switch.
bool is_function_key_character(char32_t c) { return c >= 0xF700 && c <= 0xF747; }

// key_char is empty for keys that type no text, such as the arrows or escape.
struct NamedKey {
    const char* key;
    std::optional<std::string> key_char;
};

// Maps the first character to a key name and the text it types. Back tab keeps the name tab but
// types nothing, and the shift read from the flags stays in the modifiers, because the layout
// branch is skipped.
std::optional<NamedKey> named_key(char32_t c) {
    switch (c) {
        case 0x03:
        case 0x0D:
            return NamedKey{"enter", "\n"};
        case 0x09:
            return NamedKey{"tab", "\t"};
        case 0x19:  // back tab
            return NamedKey{"tab", std::nullopt};
        case 0x1B:
            return NamedKey{"escape", std::nullopt};
        case 0x20:
            return NamedKey{"space", " "};
        case 0x7F:
            return NamedKey{"backspace", std::nullopt};
        case 0xF700:
            return NamedKey{"up", std::nullopt};
        case 0xF701:
            return NamedKey{"down", std::nullopt};
        case 0xF702:
            return NamedKey{"left", std::nullopt};
        case 0xF703:
            return NamedKey{"right", std::nullopt};
        case 0xF728:
            return NamedKey{"delete", std::nullopt};
        case 0xF729:
            return NamedKey{"home", std::nullopt};
        case 0xF72B:
            return NamedKey{"end", std::nullopt};
        case 0xF72C:
            return NamedKey{"pageup", std::nullopt};
        case 0xF72D:
            return NamedKey{"pagedown", std::nullopt};
        case 0xF746:  // the help key
            return NamedKey{"insert", std::nullopt};
        default:
            return std::nullopt;
    }
}

// "f1" to "f35" for U+F704 to U+F726.
std::optional<std::string> f_key_name(char32_t c) {
    if (c < 0xF704 || c > 0xF726)
        return std::nullopt;
    // Appended rather than concatenated: GCC 12 sees a false overlap in "f" + string.
    std::string name = "f";
    // U+F704 gives 1 and "f1"; U+F726 gives 35 and "f35".
    name += std::to_string(c - 0xF703);
    return name;
}

// Tests bytes, so any multi-byte UTF-8 character fails it.
bool all_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// True for an empty text, so an empty layout result keeps shift as a modifier in parse_keystroke.
bool all_ascii_lower_case(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 'a' && c <= 'z'; });
}

// Only ASCII letters change. Other bytes, parts of multi-byte UTF-8 included, pass through, so a
// non-ASCII command character comes back equal to its input.
std::string ascii_upper_case(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// A layout whose key at the position of A types no ASCII, but ASCII with command: a non-Latin
// layout with a Latin command layer.
bool always_uses_command_layout() {
    // When the layout cannot be read, both queries give empty text, which counts as ASCII, so the
    // answer is false. Each call makes two layout queries.
    return !all_ascii(chars_for_modified_key(0, STATE_NONE)) && all_ascii(chars_for_modified_key(0, STATE_COMMAND));
}

// --- The reverse mapping.

std::optional<char32_t> native_character(std::string_view key) {
    struct Entry {
        std::string_view key;
        char32_t character;
    };
    // The reverse of named_key for the names a key equivalent uses. Enter and tab are absent, so
    // key_to_native returns those names unchanged.
    static constexpr Entry TABLE[] = {
        {"up", 0xF700},   {"down", 0xF701}, {"left", 0xF702},    {"right", 0xF703},    {"delete", 0xF728},
        {"home", 0xF729}, {"end", 0xF72B},  {"pageup", 0xF72C},  {"pagedown", 0xF72D}, {"insert", 0xF746},
        {"space", 0x20},  {"escape", 0x1B}, {"backspace", 0x7F},
    };
    for (const Entry& e : TABLE)
        if (e.key == key)
            return e.character;
    // Accepts "f" followed by one or two digits with no leading zero, and the length bound keeps
    // stoi far from overflow. "f12" gives 0xF703 + 12 = 0xF70F, while "f36", "f0" and "f01" give
    // none.
    if (key.size() >= 2 && key.size() <= 3 && key[0] == 'f' &&
        std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; }) && key[1] != '0') {
        int n = std::stoi(std::string(key.substr(1)));
        if (n >= 1 && n <= 35)
            return static_cast<char32_t>(0xF703 + n);
    }
    return std::nullopt;
}

}  // namespace

// A named key or F-key taken from the first character wins. Only otherwise is the key read from
// the current keyboard layout by key code, so layout-dependent keys get their names from that
// layout.
lumo::Keystroke parse_keystroke(id native_event) {
    NativeEvent event(native_event);
    // Lossy: a text that is not UTF-8 reads as U+FFFD rather than stopping the process. The
    // first character is compared whole, so U+1F700 is not taken for U+F700 (up).
    std::string characters = event.characters_ignoring_modifiers();
    std::optional<char32_t> first;
    if (!characters.empty())
        first = base::utf8::decode(characters, 0).code_point;

    unsigned long flags = event.modifier_flags();
    bool control = flags & NSEventModifierFlagControl;
    bool alt = flags & NSEventModifierFlagOption;
    bool shift = flags & NSEventModifierFlagShift;
    bool command = flags & NSEventModifierFlagCommand;
    // The fn key is held for the arrows and F-keys of a compact keyboard: not a modifier there.
    bool function = (flags & NSEventModifierFlagFunction) && !(first && is_function_key_character(*first));

    lumo::Keystroke keystroke;
    if (first) {
        if (auto named = named_key(*first)) {
            keystroke.key = named->key;
            keystroke.key_char = named->key_char;
        } else if (auto f_key = f_key_name(*first)) {
            keystroke.key = *f_key;
        }
    }
    if (keystroke.key.empty()) {
        std::uint16_t code = event.key_code();
        std::string k0 = chars_for_modified_key(code, STATE_NONE);
        std::string ks = chars_for_modified_key(code, STATE_SHIFT);
        // With command held, or under a non-Latin layout with a Latin command layer, the command
        // layer names the key, and its plain character becomes the base. The shifted form comes
        // from command-shift, or from upper-casing the base when command-shift gives the same
        // text: "a" from both gives "A".
        if (command || always_uses_command_layout()) {
            std::string kc = chars_for_modified_key(code, STATE_COMMAND);
            std::string kcs = chars_for_modified_key(code, STATE_COMMAND_SHIFT);
            if (kcs != kc)
                ks = kcs;
            else if (std::string upper = ascii_upper_case(kc); upper != kc)
                ks = upper;
            k0 = kc;
        }
        // Text is produced only when no control, command or function modifier is held. Shift and
        // option select the layout state, and the two add up to the combined state.
        if (!control && !command && !function)
            keystroke.key_char =
                chars_for_modified_key(code, (shift ? STATE_SHIFT : STATE_NONE) + (alt ? STATE_OPTION : STATE_NONE));
        // Shift on a lower-case ASCII letter keeps the letter as the key and shift as a modifier,
        // so shift-a is key "a" with shift. Any other shifted key takes the shifted character and
        // drops shift: on a layout whose shift-2 types "@", the key is "@" without shift.
        if (shift && all_ascii_lower_case(k0)) {
            keystroke.key = k0;
        } else if (shift) {
            keystroke.key = ks;
            shift = false;
        } else {
            keystroke.key = k0;
        }
    }
    // shift here is the adjusted value, and function already excludes fn held for function-key
    // characters.
    keystroke.modifiers = {.control = control, .alt = alt, .shift = shift, .platform = command, .function = function};
    return keystroke;
}

// --- The layout query.

std::string chars_for_modified_key(std::uint16_t key_code, std::uint32_t modifier_state) {
    // The hardware keyboard type goes to each UCKeyTranslate call along with the current layout's
    // data. Without a layout source, or with one lacking Unicode layout data, the result is empty.
    UInt32 keyboard_type = LMGetKbdType();
    TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
    if (!source)
        return {};
    auto data = static_cast<CFDataRef>(TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData));
    if (!data) {
        // The copied input source is released on both paths that hold it.
        msg_send<void>(reinterpret_cast<id>(source), "release");
        return {};
    }
    auto layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
    // A fresh dead-key state, so each query stands alone and no earlier key changes its result.
    UInt32 dead_key_state = 0;
    UniChar units[4];
    UniCharCount length = 0;
    // At most four UTF-16 units are taken, and length says how many were written.
    UCKeyTranslate(layout, key_code, kUCKeyActionDown, modifier_state, keyboard_type, 0, &dead_key_state, 4, &length,
                   units);
    if (dead_key_state != 0) {
        // A dead key: the space bar after it gives the accent's own spacing form.
        UCKeyTranslate(layout, 49, kUCKeyActionDown, modifier_state, keyboard_type, 0, &dead_key_state, 4, &length,
                       units);
    }
    msg_send<void>(reinterpret_cast<id>(source), "release");

    std::string text;
    // UTF-16 units become code points, with a high and low surrogate pair joined. D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A lone low surrogate, or a high one with no low
    // after it, empties the whole result.
    for (UniCharCount i = 0; i < length; ++i) {
        char32_t unit = units[i];
        if (unit >= 0xDC00 && unit <= 0xDFFF)
            return {};
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 >= length || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF)
                return {};
            unit = 0x10000 + ((unit - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        base::utf8::encode(unit, text);
    }
    return text;
}

// Names known to native_character become that character in UTF-8, so "f5" becomes U+F708. Any
// other key, whether a plain letter or "enter", comes back unchanged.
std::string key_to_native(std::string_view key) {
    std::optional<char32_t> character = native_character(key);
    if (!character)
        return std::string(key);
    std::string text;
    base::utf8::encode(*character, text);
    return text;
}

// --- Event conversion.

namespace {

// Window content coordinates: origin top left, the subtraction in 32-bit float.
lumo::Point<lumo::Pixels> content_position(const NativeEvent& event, float window_height) {
    // With a window height of 600 and an AppKit y of 150.5, the y becomes 449.5, counted down from
    // the top.
    return lumo::Point<lumo::Pixels>{lumo::Pixels(static_cast<float>(event.location_x())),
                                     lumo::Pixels(window_height - static_cast<float>(event.location_y()))};
}

// A key down or up, or a modifier change.
std::optional<lumo::PlatformInput> key_input(id native_event, const NativeEvent& event) {
    // parse_keystroke takes the raw event and wraps it again. is_held marks the repeats of a key
    // held down.
    switch (event.type()) {
        case NSEventTypeKeyDown:
            return lumo::PlatformInput{lumo::KeyDownEvent{.keystroke = parse_keystroke(native_event),
                                                          .is_held = event.is_repeat(),
                                                          .prefer_character_input = false}};
        case NSEventTypeKeyUp:
            return lumo::PlatformInput{lumo::KeyUpEvent{.keystroke = parse_keystroke(native_event)}};
        case NSEventTypeFlagsChanged: {
            // Caps lock is reported only on this event, beside the other modifiers. Key and mouse
            // events carry modifiers without it.
            unsigned long flags = event.modifier_flags();
            return lumo::PlatformInput{lumo::ModifiersChangedEvent{
                .modifiers = modifiers_from(flags), .capslock = (flags & NSEventModifierFlagCapsLock) != 0}};
        }
        default:
            return std::nullopt;
    }
}

// A button pressed, released or dragged, the mouse moved or gone: none for an unknown button.
std::optional<lumo::PlatformInput> mouse_input(const NativeEvent& event, float window_height) {
    // Read only for the events that have them.
    auto position = [&] { return content_position(event, window_height); };
    auto modifiers = [&] { return modifiers_from(event.modifier_flags()); };
    switch (event.type()) {
        case NSEventTypeLeftMouseDown:
        case NSEventTypeRightMouseDown:
        case NSEventTypeOtherMouseDown:
            // A press of an unknown button yields nothing rather than a default button.
            if (auto button = button_from(event.button_number()))
                return lumo::PlatformInput{
                    lumo::MouseDownEvent{.button = *button,
                                         .position = position(),
                                         .modifiers = modifiers(),
                                         .click_count = static_cast<std::uint64_t>(event.click_count()),
                                         .first_mouse = false}};
            return std::nullopt;
        case NSEventTypeLeftMouseUp:
        case NSEventTypeRightMouseUp:
        case NSEventTypeOtherMouseUp:
            if (auto button = button_from(event.button_number()))
                return lumo::PlatformInput{
                    lumo::MouseUpEvent{.button = *button,
                                       .position = position(),
                                       .modifiers = modifiers(),
                                       .click_count = static_cast<std::uint64_t>(event.click_count())}};
            return std::nullopt;
        case NSEventTypeLeftMouseDragged:
        case NSEventTypeRightMouseDragged:
        case NSEventTypeOtherMouseDragged:
            // Drags carry the held button, while a plain move reports none.
            if (auto button = button_from(event.button_number()))
                return lumo::PlatformInput{
                    lumo::MouseMoveEvent{.position = position(), .pressed_button = button, .modifiers = modifiers()}};
            return std::nullopt;
        case NSEventTypeMouseMoved:
            return lumo::PlatformInput{
                lumo::MouseMoveEvent{.position = position(), .pressed_button = std::nullopt, .modifiers = modifiers()}};
        case NSEventTypeMouseExited:
            return lumo::PlatformInput{
                lumo::MouseExitEvent{.position = position(), .pressed_button = std::nullopt, .modifiers = modifiers()}};
        default:
            return std::nullopt;
    }
}

// A scroll, a pinch, a finished swipe (left to right goes back, as a browser's history does; no
// horizontal delta, nothing) or a pressure change.
std::optional<lumo::PlatformInput> gesture_input(const NativeEvent& event, float window_height) {
    // Read only for the events that have them.
    auto position = [&] { return content_position(event, window_height); };
    auto modifiers = [&] { return modifiers_from(event.modifier_flags()); };
    switch (event.type()) {
        case NSEventTypeScrollWheel: {
            // The precise-deltas flag chooses pixels over lines. Both axes are narrowed to float.
            lumo::ScrollDelta delta{.kind = event.has_precise_scrolling_deltas() ? lumo::ScrollDelta::Kind::Pixels
                                                                                 : lumo::ScrollDelta::Kind::Lines,
                                    .amount = {static_cast<float>(event.scrolling_delta_x()),
                                               static_cast<float>(event.scrolling_delta_y())}};
            return lumo::PlatformInput{lumo::ScrollWheelEvent{.position = position(),
                                                              .delta = delta,
                                                              .modifiers = modifiers(),
                                                              .touch_phase = touch_phase_from(event.phase())}};
        }
        // The magnification becomes the pinch delta, with its phase mapped as for scrolls.
        case NSEventTypeMagnify:
            return lumo::PlatformInput{lumo::PinchEvent{.position = position(),
                                                        .delta = static_cast<float>(event.magnification()),
                                                        .modifiers = modifiers(),
                                                        .phase = touch_phase_from(event.phase())}};
        case NSEventTypeSwipe: {
            const double delta_x = event.delta_x();
            // Only the end of a swipe counts, once, as a single navigate click. A swipe with no
            // horizontal delta gives none.
            if (event.phase() != NSEventPhaseEnded || delta_x == 0)
                return std::nullopt;
            return lumo::PlatformInput{lumo::MouseDownEvent{
                .button = delta_x > 0 ? lumo::MouseButton::NavigateBack : lumo::MouseButton::NavigateForward,
                .position = position(),
                .modifiers = modifiers(),
                .click_count = 1,
                .first_mouse = false}};
        }
        // The stage goes through stage_from, so unknown stages read as Zero.
        case NSEventTypePressure:
            return lumo::PlatformInput{lumo::MousePressureEvent{.position = position(),
                                                                .pressure = event.pressure(),
                                                                .stage = stage_from(event.stage()),
                                                                .modifiers = modifiers()}};
        default:
            return std::nullopt;
    }
}

}  // namespace

// Key events are converted first and need no window height. The rest need it to place the pointer.
// The mouse and gesture converters each return none for types they do not handle, so the first one
// that knows the type decides.
std::optional<lumo::PlatformInput> platform_input_from_native(id native_event, std::optional<float> window_height) {
    NativeEvent event(native_event);
    if (auto key = key_input(native_event, event))
        return key;
    // Every other event has a place in the window: none without one.
    if (!window_height)
        return std::nullopt;
    if (auto mouse = mouse_input(event, *window_height))
        return mouse;
    return gesture_input(event, *window_height);
}

}  // namespace lumo_macos
