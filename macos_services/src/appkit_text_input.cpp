// NSTextInputContext with a scripted input method, NSAttributedString as far as text input uses
// it, NSView's inputContext, and NSApplication's sendEvent: routing of key and mouse events to
// the key window's view.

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

constexpr unsigned long SHIFT = 1ul << 17, CONTROL = 1ul << 18, OPTION = 1ul << 19, COMMAND = 1ul << 20;
constexpr unsigned long KEY_DOWN = 10, KEY_UP = 11, FLAGS_CHANGED = 12;
constexpr NSRange NO_RANGE{static_cast<NSUInteger>(NSNotFound), 0};

struct Composition {
    std::string romaji;
};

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
std::size_t utf16_length(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80 ? ((c & 0xF8) == 0xF0 ? 2 : 1) : 0;
    return n;
}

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
void mark_text(id client, std::string_view text) {
    id string = make_string(std::string(text).c_str());
    send(client, sel_named("setMarkedText:selectedRange:replacementRange:"), string, NSRange{utf16_length(text), 0},
         NO_RANGE);
    send(string, sel_named("release"));
}
void command(id client, const char* selector) { send(client, sel_named("doCommandBySelector:"), sel_named(selector)); }

const char* command_for_key(std::uint16_t key_code) {
    switch (key_code) {
        case 36:
            return "insertNewline:";
        case 48:
            return "insertTab:";
        case 51:
            return "deleteBackward:";
        case 53:
            return "cancelOperation:";
        case 123:
            return "moveLeft:";
        case 124:
            return "moveRight:";
        case 125:
            return "moveDown:";
        case 126:
            return "moveUp:";
        default:
            return nullptr;
    }
}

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
    bool letter = chars.size() == 1 && chars[0] >= 'a' && chars[0] <= 'z' && !(flags & (COMMAND | CONTROL));
    std::unique_lock lock(input().mutex);
    auto found = input().compositions.find(context);
    if (found == input().compositions.end()) {
        if (!letter)
            return NO;
        found = input().compositions.emplace(context, Composition{}).first;
    }
    std::string& romaji = found->second.romaji;
    if (letter) {
        romaji += chars;
        std::string marked = kana_of(romaji);
        lock.unlock();
        mark_text(client, marked);
        return YES;
    }
    std::string marked = kana_of(romaji);
    switch (key_code) {
        case 36:  // Return commits
            input().compositions.erase(found);
            lock.unlock();
            insert_text(client, marked);
            return YES;
        case 53:  // Escape cancels
            input().compositions.erase(found);
            lock.unlock();
            mark_text(client, "");
            send(client, sel_named("unmarkText"));
            return YES;
        case 51:  // Delete takes the last letter back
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

BOOL context_handle_event(id self, SEL, id event) noexcept {
    unsigned long type = send<NSUInteger>(event, sel_named("type"));
    if (type != KEY_DOWN) {
        note("handleEvent: type " + std::to_string(type));
        return NO;
    }
    id client = pointer_ivar<id>(self, "_client");
    std::string chars = text_of(send<id>(event, sel_named("characters")));
    auto key_code = send<std::uint16_t>(event, sel_named("keyCode"));
    unsigned long flags = send<NSUInteger>(event, sel_named("modifierFlags"));
    note("handleEvent: keyDown " + chars);
    if (japanese_mode())
        if (compose(client, self, key_code, flags, chars))
            return YES;
    if (flags & (COMMAND | CONTROL))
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

id view_input_context(id self, SEL) noexcept {
    std::lock_guard lock(input().mutex);
    id& context = input().contexts[self];
    if (!context) {
        context = new_object("NSTextInputContext");
        set_pointer_ivar(context, "_client", self);
    }
    return context;
}

// The view of a window that takes keys: the first, depth first, that answers keyDown:.
id key_view_in(id view) {
    if (!view)
        return nil;
    if (class_respondsToSelector(object_getClass(view), sel_named("keyDown:")))
        return view;
    id subviews = send<id>(view, sel_named("subviews"));
    for (NSUInteger i = 0, n = send<NSUInteger>(subviews, sel_named("count")); i < n; ++i)
        if (id found = key_view_in(send<id>(subviews, sel_named("objectAtIndex:"), i)))
            return found;
    return nil;
}

id target_window() {
    id app = send<id>(reinterpret_cast<id>(objc_getClass("NSApplication")), sel_named("sharedApplication"));
    id window = send<id>(app, sel_named("keyWindow"));
    return window ? window : send<id>(app, sel_named("mainWindow"));
}

id context_current(id, SEL) noexcept {
    id window = target_window();
    id view = window ? key_view_in(send<id>(window, sel_named("contentView"))) : nil;
    return view ? view_input_context(view, nullptr) : nil;
}

const char* mouse_selector(unsigned long type) {
    switch (type) {
        case 1:
            return "mouseDown:";
        case 2:
            return "mouseUp:";
        case 3:
            return "rightMouseDown:";
        case 4:
            return "rightMouseUp:";
        case 5:
            return "mouseMoved:";
        case 6:
            return "mouseDragged:";
        case 7:
            return "rightMouseDragged:";
        case 9:
            return "mouseExited:";
        case 22:
            return "scrollWheel:";
        case 25:
            return "otherMouseDown:";
        case 26:
            return "otherMouseUp:";
        case 27:
            return "otherMouseDragged:";
        case 30:
            return "magnifyWithEvent:";
        case 31:
            return "swipeWithEvent:";
        case 34:
            return "pressureChangeWithEvent:";
        default:
            return nullptr;
    }
}

bool try_send(id receiver, const char* selector, id event) {
    if (!receiver || !class_respondsToSelector(object_getClass(receiver), sel_named(selector)))
        return false;
    send(receiver, sel_named(selector), event);
    return true;
}

// Key equivalents (command or control) go to the view's performKeyEquivalent:, then to the main
// menu's, and only then, unhandled, to keyDown:.
void app_send_event(id self, SEL, id event) noexcept {
    id window = target_window();
    id view = window ? key_view_in(send<id>(window, sel_named("contentView"))) : nil;
    if (!view)
        return;
    unsigned long type = send<NSUInteger>(event, sel_named("type"));
    if (type == KEY_DOWN) {
        unsigned long flags = send<NSUInteger>(event, sel_named("modifierFlags"));
        if (flags & (COMMAND | CONTROL)) {
            SEL equivalent = sel_named("performKeyEquivalent:");
            if (class_respondsToSelector(object_getClass(view), equivalent) && send<BOOL>(view, equivalent, event))
                return;
            if (class_respondsToSelector(object_getClass(self), sel_named("mainMenu")))
                if (id menu = send<id>(self, sel_named("mainMenu")))
                    if (class_respondsToSelector(object_getClass(menu), equivalent) &&
                        send<BOOL>(menu, equivalent, event))
                        return;
        }
        try_send(view, "keyDown:", event);
        return;
    }
    if (type == KEY_UP) {
        try_send(view, "keyUp:", event);
        return;
    }
    if (type == FLAGS_CHANGED) {
        try_send(view, "flagsChanged:", event);
        return;
    }
    const char* selector = mouse_selector(type);
    if (!selector)
        return;
    bool down = type == 1 || type == 3 || type == 25;
    if (down && !send<BOOL>(window, sel_named("isKeyWindow"))) {
        // A click into an inactive window reaches the view only when it accepts first mouse.
        SEL accepts = sel_named("acceptsFirstMouse:");
        bool accepted = class_respondsToSelector(object_getClass(view), accepts) && send<BOOL>(view, accepts, event);
        send(window, sel_named("makeKeyAndOrderFront:"), id{nil});
        if (!accepted)
            return;
    }
    try_send(view, selector, event);
}

void app_order_front_character_palette(id, SEL, id) noexcept {
    std::lock_guard lock(input().mutex);
    ++input().palette_requests;
}

}  // namespace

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
    Class application = objc_getClass("NSApplication");
    add_method(application, "sendEvent:", app_send_event, "v@:@");
    add_method(application, "orderFrontCharacterPalette:", app_order_front_character_palette, "v@:@");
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
