// NSEvent: an immutable record read through its accessors, carrying the number of the window
// it happened in. Events come from the testing hooks, as the window server's would.
#include <AppKit/AppKit.h>
#include <Carbon/Carbon.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "appkit_input.hpp"
#include "class_building.hpp"
#include "fatal.hpp"
#include "macos_services/testing/events.hpp"
#include "runtime_internal.hpp"

namespace macos_services {

namespace {

using testing::EventFields;

// The event's fields live in one C++ record ("_fields"), its two texts in NSStrings.
struct EventRecord {
    // The testing fields, copied in; the two optional texts inside them are also turned into the
    // NSStrings below when present, so the accessors return objects rather than bytes.
    EventFields fields;
    // One reference owned by the record and released in event_dealloc; nil when the fields had no
    // characters, which is how flags-changed key events end up.
    id characters = nil;
    id characters_ignoring_modifiers = nil;
};

// Every accessor goes through here. The "_fields" ivar holds the EventRecord pointer that
// make_event sets, so an NSEvent made by plain alloc, or any other object, has no record and stops
// the program instead of being read. The result is const because events are read-only to callers;
// only with_window_number and dealloc cast that away.
const EventRecord& record(id self) {
    void* value = nullptr;
    if (!object_getInstanceVariable(self, "_fields", &value) || !value)
        fatal("-[NSEvent]: an event not made by the window server");
    return *static_cast<const EventRecord*>(value);
}

// An NSString holding exactly these bytes, valid UTF-8 or not.
id string_with_bytes(const std::string& bytes) {
    // Makes a valid empty NSString first, then swaps its "_utf8" buffer for a copy of the raw
    // bytes, so text that initWithUTF8String: might not accept is kept as given. The copy is made
    // with strdup, so anything after an embedded NUL is lost.
    id s = send<id>(send<id>(reinterpret_cast<id>(objc_getClass("NSString")), sel_named("alloc")),
                    sel_named("initWithUTF8String:"), "");
    void* empty = nullptr;
    object_getInstanceVariable(s, "_utf8", &empty);
    // The empty initialiser's buffer is freed before its pointer is overwritten, which would
    // otherwise leak it.
    std::free(empty);
    object_setInstanceVariable(s, "_utf8", strdup(bytes.c_str()));
    return s;
}

// Each accessor below reads one stored field and computes nothing, so an event answers exactly
// what its maker put in; type is stored as an integer and cast back here.
NSEventType event_type(id self, SEL) noexcept { return static_cast<NSEventType>(record(self).fields.type); }
NSEventModifierFlags modifier_flags(id self, SEL) noexcept { return record(self).fields.modifier_flags; }
// Returned as stored, in the window's coordinates, with no flipping or conversion.
NSPoint location_in_window(id self, SEL) noexcept { return {record(self).fields.x, record(self).fields.y}; }
NSInteger button_number(id self, SEL) noexcept { return record(self).fields.button_number; }
NSInteger click_count(id self, SEL) noexcept { return record(self).fields.click_count; }
BOOL is_a_repeat(id self, SEL) noexcept { return record(self).fields.is_repeat; }
unsigned short key_code(id self, SEL) noexcept { return record(self).fields.key_code; }
// Returned without retain or autorelease: the string lives as long as the event does.
id characters(id self, SEL) noexcept { return record(self).characters; }
id characters_ignoring_modifiers(id self, SEL) noexcept { return record(self).characters_ignoring_modifiers; }
NSEventPhase phase(id self, SEL) noexcept { return record(self).fields.phase; }
double scrolling_delta_x(id self, SEL) noexcept { return record(self).fields.scrolling_delta_x; }
double scrolling_delta_y(id self, SEL) noexcept { return record(self).fields.scrolling_delta_y; }
BOOL has_precise_scrolling_deltas(id self, SEL) noexcept { return record(self).fields.has_precise_scrolling_deltas; }
double magnification(id self, SEL) noexcept { return record(self).fields.magnification; }
double delta_x(id self, SEL) noexcept { return record(self).fields.delta_x; }
NSInteger stage(id self, SEL) noexcept { return record(self).fields.stage; }
float pressure(id self, SEL) noexcept { return record(self).fields.pressure; }
NSInteger window_number(id self, SEL) noexcept { return record(self).fields.window_number; }
// Looked up from the number at each call, so it is nil while no shown window has that number and
// follows any later with_window_number change.
id event_window(id self, SEL) noexcept { return window_with_number(record(self).fields.window_number); }

// Releases the two strings and frees the record before NSObject's dealloc frees the object that
// holds the record's pointer.
void event_dealloc(id self, SEL) noexcept {
    auto* r = const_cast<EventRecord*>(&record(self));
    send(r->characters, sel_named("release"));
    send(r->characters_ignoring_modifiers, sel_named("release"));
    delete r;
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// Wraps class_addMethod so each plain C++ function can be passed as it is; the type string must
// match the function's signature, as the runtime does not check it.
template <class F>
void add(Class cls, const char* selector, F* imp, const char* types) {
    class_addMethod(cls, sel_named(selector), reinterpret_cast<IMP>(imp), types);
}

Class event_class() {
    // Built once, on first use, under C++'s guarded static initialisation; later calls return the
    // same class.
    static Class cls = [] {
        // objc_allocateClassPair returns nil when a class named NSEvent already exists, which is
        // treated as fatal.
        Class c = objc_allocateClassPair(objc_getClass("NSObject"), "NSEvent", 0);
        if (!c)
            fatal("class NSEvent defined twice");
        // One pointer-sized ivar, aligned to 2^3 = 8 bytes, holding the EventRecord pointer.
        class_addIvar(c, "_fields", sizeof(void*), 3, "^v");
        add(c, "type", event_type, "Q@:");
        add(c, "modifierFlags", modifier_flags, "Q@:");
        add(c, "locationInWindow", location_in_window, "{CGPoint=dd}@:");
        add(c, "buttonNumber", button_number, "q@:");
        add(c, "clickCount", click_count, "q@:");
        add(c, "isARepeat", is_a_repeat, "B@:");
        add(c, "keyCode", key_code, "S@:");
        add(c, "characters", characters, "@@:");
        add(c, "charactersIgnoringModifiers", characters_ignoring_modifiers, "@@:");
        add(c, "phase", phase, "Q@:");
        add(c, "scrollingDeltaX", scrolling_delta_x, "d@:");
        add(c, "scrollingDeltaY", scrolling_delta_y, "d@:");
        add(c, "hasPreciseScrollingDeltas", has_precise_scrolling_deltas, "B@:");
        add(c, "magnification", magnification, "d@:");
        add(c, "deltaX", delta_x, "d@:");
        add(c, "stage", stage, "q@:");
        add(c, "pressure", pressure, "f@:");
        add(c, "windowNumber", window_number, "q@:");
        add(c, "window", event_window, "@@:");
        add(c, "dealloc", event_dealloc, "v@:");
        // The ivar and instance methods must be in place before registration, as ivars cannot be
        // added to a registered class; the class methods come after.
        objc_registerClassPair(c);
        add_event_class_methods(c);
        return c;
    }();
    return cls;
}

}  // namespace

// Forces the one-time class build so NSEvent exists before anything asks it for class methods.
void register_event_class() { event_class(); }

// Rewrites the window number in place on an already-made event and returns that same event; a nil
// event comes back untouched.
id with_window_number(id event, long number) {
    if (event)
        const_cast<EventRecord&>(record(event)).fields.window_number = number;
    return event;
}

namespace {

// --- Characters of key events, from the current layout.

// The characters AppKit gives the keys that type no text.
struct FunctionKey {
    std::uint16_t key_code;
    char32_t character;
};
// Keys whose characters come from this table and not from the layout; both texts get the table's
// character whatever the modifiers. Each key code appears once.
constexpr FunctionKey FUNCTION_KEYS[] = {
    {126, NSUpArrowFunctionKey},
    {125, NSDownArrowFunctionKey},
    {123, NSLeftArrowFunctionKey},
    {124, NSRightArrowFunctionKey},
    {122, NSF1FunctionKey},
    {120, NSF1FunctionKey + 1},
    {99, NSF1FunctionKey + 2},
    {118, NSF1FunctionKey + 3},
    {96, NSF1FunctionKey + 4},
    {97, NSF1FunctionKey + 5},
    {98, NSF1FunctionKey + 6},
    {100, NSF1FunctionKey + 7},
    {101, NSF1FunctionKey + 8},
    {109, NSF1FunctionKey + 9},
    {103, NSF1FunctionKey + 10},
    {111, NSF1FunctionKey + 11},
    {117, NSDeleteFunctionKey},
    {115, NSHomeFunctionKey},
    {119, NSEndFunctionKey},
    {116, NSPageUpFunctionKey},
    {121, NSPageDownFunctionKey},
    {114, NSHelpFunctionKey},
    {51, 0x7F},
};

// Encodes one code point as 1 to 4 UTF-8 bytes by range; U+00E9 takes the second branch and gives
// 0xC0|(0xE9>>6) = 0xC3, then 0x80|(0xE9&0x3F) = 0xA9. Surrogate values and values past U+10FFFF
// are not checked.
void append_utf8(char32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The key's text under a Carbon modifier state; a dead key gives its spacing form.
std::string layout_text(std::uint16_t key_code, UInt32 state) {
    // A Copy call, so the source is owned here and released below; with no current layout the text
    // is empty.
    TISInputSourceRef source = TISCopyCurrentKeyboardLayoutInputSource();
    if (!source)
        return {};
    // The layout data belongs to the source, so it is used only before the source is released.
    auto data = static_cast<CFDataRef>(TISGetInputSourceProperty(source, kTISPropertyUnicodeKeyLayoutData));
    // UCKeyTranslate writes at most 8 UTF-16 units here; length stays 0 when there is no layout
    // data, which gives an empty string.
    UniChar units[8];
    UniCharCount length = 0;
    UInt32 dead = 0;
    if (data) {
        auto layout = reinterpret_cast<const UCKeyboardLayout*>(CFDataGetBytePtr(data));
        // The dead-key state starts at 0. A dead key leaves it non-zero and produces no units, so
        // a second translation with that state is made to get the dead key's standalone character.
        UCKeyTranslate(layout, key_code, kUCKeyActionDown, state, LMGetKbdType(), 0, &dead, 8, &length, units);
        if (dead)
            UCKeyTranslate(layout, 49, kUCKeyActionDown, state, LMGetKbdType(), 0, &dead, 8, &length, units);
    }
    send(reinterpret_cast<id>(source), sel_named("release"));
    std::string out;
    for (UniCharCount i = 0; i < length; ++i) {
        // A high surrogate followed by another unit is combined with it, and both units are
        // consumed: D83D DE00 gives 0x10000 + (0x3D<<10) + 0x200 = 0x1F600.
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < length) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(cp, out);
    }
    return out;
}

}  // namespace

namespace testing {

// Returns the new event with one reference for the caller, not autoreleased; the fields are copied
// into a heap record owned by the event and freed in event_dealloc.
id make_event(const EventFields& fields) {
    // Only alloc runs, no init, so the ivar is set directly before the event is handed out.
    id event = send<id>(reinterpret_cast<id>(event_class()), sel_named("alloc"));
    auto* r = new EventRecord{fields};
    if (fields.characters)
        r->characters = string_with_bytes(*fields.characters);
    if (fields.characters_ignoring_modifiers)
        r->characters_ignoring_modifiers = string_with_bytes(*fields.characters_ignoring_modifiers);
    object_setInstanceVariable(event, "_fields", r);
    return event;
}

// Characters come from the function-key table, then the fixed back tab, then the current keyboard
// layout, in that order.
id make_key_event(unsigned long type, std::uint16_t key_code, unsigned long modifier_flags, bool is_repeat) {
    // Only Shift and Option change the looked-up characters; Control and Command stay in
    // modifier_flags but do not affect the text.
    bool shift = modifier_flags & NSEventModifierFlagShift;
    bool option = modifier_flags & NSEventModifierFlagOption;
    EventFields fields;
    fields.type = type;
    fields.key_code = key_code;
    fields.modifier_flags = modifier_flags;
    fields.is_repeat = is_repeat;
    std::string ignoring;
    std::string typed;
    bool function_key = false;
    // The scan has no break; with unique key codes at most one entry matches, so ignoring gets at
    // most one character.
    for (const FunctionKey& key : FUNCTION_KEYS)
        if (key.key_code == key_code) {
            append_utf8(key.character, ignoring);
            typed = ignoring;
            function_key = true;
        }
    if (!function_key && key_code == 48 && shift) {
        // Back tab, made from the character: assigning the one-byte literal trips GCC 12's false
        // -Wrestrict in std::string's replace when optimised.
        ignoring.assign(1, '\x19');
        typed = ignoring;
    } else if (!function_key) {
        // The ignoring text keeps Shift but drops Option, while typed takes both, so with Option
        // held a key can type one character while ignoring gives the plain or shifted one.
        // Carbon's shiftKey and optionKey are event-record bits; shifting them right by 8 gives
        // the modifier form UCKeyTranslate takes.
        ignoring = layout_text(key_code, shift ? shiftKey >> 8 : 0);
        typed = layout_text(key_code, (shift ? shiftKey >> 8 : 0) | (option ? optionKey >> 8 : 0));
    }
    // Flags-changed events leave both optional texts unset, so their characters accessors answer
    // nil.
    if (type != NSEventTypeFlagsChanged) {
        fields.characters = typed;
        fields.characters_ignoring_modifiers = ignoring;
    }
    return make_event(fields);
}

}  // namespace testing

}  // namespace macos_services
