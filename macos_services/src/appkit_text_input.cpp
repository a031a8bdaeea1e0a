// NSTextInputContext with a scripted input method, NSAttributedString as far as text input uses
// it, and NSView's inputContext.

#include <AppKit/AppKit.h>
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>

#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "appkit_input.hpp"
#include "class_building.hpp"
#include "macos_services/testing/text_input.hpp"

namespace macos_services {

namespace {

// A replacementRange whose location is NSNotFound, which tells a text input client to use its
// current marked text or selection.
constexpr NSRange NO_RANGE{static_cast<NSUInteger>(NSNotFound), 0};

struct Composition {
    std::string romaji;
};

// Process-wide state under one mutex. contexts maps each view to the context made for it and is
// never emptied, and compositions holds the unfinished romaji for each input context. The testing
// hooks set and read press_and_hold, log and palette_requests.
struct InputState {
    std::mutex mutex;
    bool press_and_hold = true;
    std::vector<std::string> log;
    int palette_requests = 0;
    std::map<id, id> contexts;  // view -> its input context
    std::map<id, Composition> compositions;
};
InputState& input() {
    static auto* s = new InputState;
    return *s;
}
void note(std::string line) {
    std::lock_guard lock(input().mutex);
    input().log.push_back(std::move(line));
}

// --- NSAttributedString: a string and nothing more.

id attributed_init_with_string(id self, SEL, id string) noexcept {
    // Keeps its own reference to string; attributed_dealloc gives it back before NSObject's
    // dealloc runs.
    set_pointer_ivar(self, "_string", send<id>(string, sel_named("retain")));
    return self;
}
id attributed_string(id self, SEL) noexcept { return pointer_ivar<id>(self, "_string"); }
void attributed_dealloc(id self, SEL) noexcept {
    send(pointer_ivar<id>(self, "_string"), sel_named("release"));
    send_super(self, objc_getClass("NSObject"), sel_named("dealloc"));
}

// --- The scripted input method.

// Romaji read as hiragana, longest syllable first; what does not read stays as typed.
constexpr std::pair<std::string_view, std::string_view> KANA[] = {
    {"shi", "し"}, {"chi", "ち"}, {"tsu", "つ"}, {"nn", "ん"}, {"ka", "か"}, {"ki", "き"}, {"ku", "く"}, {"ke", "け"},
    {"ko", "こ"},  {"sa", "さ"},  {"su", "す"},  {"se", "せ"}, {"so", "そ"}, {"ta", "た"}, {"te", "て"}, {"to", "と"},
    {"na", "な"},  {"ni", "に"},  {"nu", "ぬ"},  {"ne", "ね"}, {"no", "の"}, {"ha", "は"}, {"hi", "ひ"}, {"fu", "ふ"},
    {"he", "へ"},  {"ho", "ほ"},  {"ma", "ま"},  {"mi", "み"}, {"mu", "む"}, {"me", "め"}, {"mo", "も"}, {"ya", "や"},
    {"yu", "ゆ"},  {"yo", "よ"},  {"ra", "ら"},  {"ri", "り"}, {"ru", "る"}, {"re", "れ"}, {"ro", "ろ"}, {"wa", "わ"},
    {"wo", "を"},  {"a", "あ"},   {"i", "い"},   {"u", "う"},  {"e", "え"},  {"o", "お"},
};
// Scans left to right, taking the first table entry that matches at the current position, so the
// longer syllables listed first win. Examples: kana gives かな, nn gives ん, and sha gives sは, since
// after s nothing matches until ha.
std::string kana_of(std::string_view romaji) {
    std::string out;
    for (std::size_t i = 0; i < romaji.size();) {
        bool matched = false;
        for (auto [latin, kana] : KANA)
            if (romaji.substr(i, latin.size()) == latin) {
                out += kana;
                i += latin.size();
                matched = true;
                break;
            }
        if (!matched)
            out += romaji[i++];
    }
    return out;
}
// Counts the UTF-16 units of UTF-8 text: continuation bytes count 0, four-byte lead bytes count 2
// (a surrogate pair), and all other bytes count 1. Example: かき is six bytes and counts 2.
std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80 ? ((c & 0xF8) == 0xF0 ? 2 : 1) : 0;
    return n;
}

// True only while the ID of the current keyboard input source starts with the Kotoeri prefix; the
// copied source is released before returning.
bool japanese_mode() {
    TISInputSourceRef source = TISCopyCurrentKeyboardInputSource();
    if (!source)
        return false;
    bool japanese = text_of(reinterpret_cast<id>(TISGetInputSourceProperty(source, kTISPropertyInputSourceID)))
                        .starts_with("com.apple.inputmethod.Kotoeri");
    CFRelease(source);
    return japanese;
}

void insert_text(id client, std::string_view text) {
    id string = make_string(std::string(text).c_str());
    send(client, sel_named("insertText:replacementRange:"), string, NO_RANGE);
    send(string, sel_named("release"));
}
// Puts the caret at the end of the marked text, measured in UTF-16 units as NSString ranges are;
// for かき the selection is {2, 0}.
void mark_text(id client, std::string_view text) {
    id string = make_string(std::string(text).c_str());
    send(client, sel_named("setMarkedText:selectedRange:replacementRange:"), string, NSRange{utf16_length(text), 0},
         NO_RANGE);
    send(string, sel_named("release"));
}
void command(id client, const char* selector) { send(client, sel_named("doCommandBySelector:"), sel_named(selector)); }

// Answers nullptr for every other key, leaving the caller to insert the characters if they print.
const char* command_for_key(std::uint16_t key_code) {
    switch (key_code) {
        case kVK_Return:
            return "insertNewline:";
        case kVK_Tab:
            return "insertTab:";
        case kVK_Delete:
            return "deleteBackward:";
        case kVK_Escape:
            return "cancelOperation:";
        case kVK_LeftArrow:
            return "moveLeft:";
        case kVK_RightArrow:
            return "moveRight:";
        case kVK_DownArrow:
            return "moveDown:";
        case kVK_UpArrow:
            return "moveUp:";
        default:
            return nullptr;
    }
}

// Rejects empty text, any C0 control byte or DEL, and a three-byte sequence whose lead byte is
// 0xEF and whose second byte is 0x9C to 0x9F.
bool printable(std::string_view text) {
    if (text.empty())
        return false;
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return false;
    // The function-key characters (U+F700..U+F8FF) type nothing.
    return !(text.size() == 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
             (static_cast<unsigned char>(text[1]) & 0xFC) == 0x9C);
}

// Answers YES when it handled the key, the composition or a command.
BOOL compose(id client, id context, std::uint16_t key_code, unsigned long flags, const std::string& chars) {
    // A composition starts or grows only with a single lowercase ASCII letter typed without
    // Command or Control.
    bool letter = chars.size() == 1 && chars[0] >= 'a' && chars[0] <= 'z' &&
                  !(flags & (NSEventModifierFlagCommand | NSEventModifierFlagControl));
    std::unique_lock lock(input().mutex);
    auto found = input().compositions.find(context);
    // With no composition and no letter, compose answers NO so the ordinary key handling in
    // context_handle_event runs.
    if (found == input().compositions.end()) {
        if (!letter)
            return NO;
        found = input().compositions.emplace(context, Composition{}).first;
    }
    std::string& romaji = found->second.romaji;
    // Example: typing k and then a marks k, then か; Return then inserts か and ends the
    // composition.
    if (letter) {
        romaji += chars;
        std::string marked = kana_of(romaji);
        // Each branch drops the lock before calling the client, so a client that calls back into
        // anything here that locks this non-recursive mutex does not deadlock.
        lock.unlock();
        mark_text(client, marked);
        return YES;
    }
    std::string marked = kana_of(romaji);
    switch (key_code) {
        case kVK_Return:  // Return commits
            input().compositions.erase(found);
            lock.unlock();
            insert_text(client, marked);
            return YES;
        case kVK_Escape:  // Escape cancels
            input().compositions.erase(found);
            lock.unlock();
            mark_text(client, "");
            send(client, sel_named("unmarkText"));
            return YES;
        // romaji is not empty here: a composition is created only together with its first letter
        // and is erased when Delete empties it.
        case kVK_Delete:  // Delete takes the last letter back
            romaji.pop_back();
            if (romaji.empty()) {
                input().compositions.erase(found);
                lock.unlock();
                mark_text(client, "");
                send(client, sel_named("unmarkText"));
            } else {
                marked = kana_of(romaji);
                lock.unlock();
                mark_text(client, marked);
            }
            return YES;
        default:  // space and the rest keep the composition as it is
            lock.unlock();
            mark_text(client, marked);
            return YES;
    }
}

// Order matters. The Japanese composition sees the key first, then keys with Command or Control
// are left to others, and a repeated vowel is swallowed while press_and_hold is on. After that,
// editing keys become commands and only printable text is inserted.
BOOL context_handle_event(id self, SEL, id event) noexcept {
    NSEventType type = send<NSEventType>(event, sel_named("type"));
    if (type != NSEventTypeKeyDown) {
        note("handleEvent: type " + std::to_string(type));
        return NO;
    }
    id client = pointer_ivar<id>(self, "_client");
    std::string chars = text_of(send<id>(event, sel_named("characters")));
    auto key_code = send<std::uint16_t>(event, sel_named("keyCode"));
    NSEventModifierFlags flags = send<NSUInteger>(event, sel_named("modifierFlags"));
    note("handleEvent: keyDown " + chars);
    // When compose answers NO (no composition and no letter), the key falls through to the
    // ordinary handling below.
    if (japanese_mode())
        if (compose(client, self, key_code, flags, chars))
            return YES;
    if (flags & (NSEventModifierFlagCommand | NSEventModifierFlagControl))
        return NO;
    if (send<BOOL>(event, sel_named("isARepeat")) && chars.size() == 1 && std::strchr("aeiouAEIOU", chars[0])) {
        bool press_and_hold;
        {
            std::lock_guard lock(input().mutex);
            press_and_hold = input().press_and_hold;
        }
        if (press_and_hold) {
            note("accent menu");
            return YES;
        }
    }
    if (const char* selector = command_for_key(key_code)) {
        command(client, selector);
        return YES;
    }
    if (!printable(chars))
        return NO;
    insert_text(client, chars);
    return YES;
}

void context_invalidate_coordinates(id, SEL) noexcept { note("invalidateCharacterCoordinates"); }
id context_client(id self, SEL) noexcept { return pointer_ivar<id>(self, "_client"); }

// Makes one context per view on the first request and keeps it in contexts, so later calls answer
// the same object; its _client is the view.
id view_input_context(id self, SEL) noexcept {
    std::lock_guard lock(input().mutex);
    id& context = input().contexts[self];
    if (!context) {
        context = new_object("NSTextInputContext");
        set_pointer_ivar(context, "_client", self);
    }
    return context;
}

// Answers the input context of the key view of the window receiving events, or nil when there is
// no such view.
id context_current(id, SEL) noexcept {
    id view = key_view_of(event_target_window());
    return view ? view_input_context(view, nullptr) : nil;
}

// Only counts the request, which character_palette_requests reports.
void app_order_front_character_palette(id, SEL, id) noexcept {
    std::lock_guard lock(input().mutex);
    ++input().palette_requests;
}

}  // namespace

// Adds methods to NSView and NSApplication, both looked up by name, and registers the cursor and
// event classes last.
void register_text_input_classes() {
    Class attributed = declare_class("NSAttributedString");
    add_pointer_ivar(attributed, "_string", "@");
    add_method(attributed, "initWithString:", attributed_init_with_string, "@@:@");
    add_method(attributed, "string", attributed_string, "@@:");
    add_method(attributed, "dealloc", attributed_dealloc, "v@:");
    objc_registerClassPair(attributed);

    Class context = declare_class("NSTextInputContext");
    add_pointer_ivar(context, "_client", "@");
    add_method(context, "handleEvent:", context_handle_event, "B@:@");
    add_method(context, "invalidateCharacterCoordinates", context_invalidate_coordinates, "v@:");
    add_method(context, "client", context_client, "@@:");
    add_class_method(context, "currentInputContext", context_current, "@@:");
    objc_registerClassPair(context);

    add_method(objc_getClass("NSView"), "inputContext", view_input_context, "@@:");
    add_method(objc_getClass("NSApplication"), "orderFrontCharacterPalette:", app_order_front_character_palette,
               "v@:@");
    register_cursor_classes();
    register_event_class();
}

namespace testing {

void set_press_and_hold(bool enabled) {
    std::lock_guard lock(input().mutex);
    input().press_and_hold = enabled;
}

std::vector<std::string> input_context_log() {
    std::lock_guard lock(input().mutex);
    return input().log;
}

int character_palette_requests() {
    std::lock_guard lock(input().mutex);
    return input().palette_requests;
}

// Restores the defaults and drops unfinished compositions, but keeps every view's input context.
void reset_text_input() {
    std::lock_guard lock(input().mutex);
    input().press_and_hold = true;
    input().log.clear();
    input().palette_requests = 0;
    input().compositions.clear();
}

}  // namespace testing

}  // namespace macos_services

using namespace macos_services;
