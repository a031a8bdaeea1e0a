// Keys and the input method on LUMOView: keyDown:, keyUp: and performKeyEquivalent: decide
// whether a key goes to the framework's key dispatch or to the input context first, and the
// NSTextInputClient methods let the input context read and edit the focused element's text.
//
// The state is never locked while the input callback, the input handler or the input context
// runs: each can re-enter here (the input context calls the text-input methods and
// doCommandBySelector: from inside handleEvent:).

#include <AppKit/AppKit.h>
#include <Carbon/Carbon.h>
#include <CoreFoundation/CoreFoundation.h>
#include <Foundation/Foundation.h>

#include <utility>

#include "lumo/support/fatal.hpp"
#include "lumo_macos/callback_handover.hpp"
#include "lumo_macos/events.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window.hpp"
#include "lumo_macos/window_rules.hpp"
#include "system_classes.hpp"
#include "task_runtime/future.hpp"
#include "window_input.hpp"

namespace lumo_macos {

namespace {

using lumo::KeyDownEvent;
using lumo::KeyUpEvent;
using lumo::PlatformInput;
using lumo::PlatformInputHandler;
using lumo::Utf16Range;
using Shared = std::shared_ptr<MacWindowShared>;

// NSNotFound as an NSUInteger, so NSRange locations can be compared with it without a sign
// mismatch.
constexpr NSUInteger NOT_FOUND = static_cast<NSUInteger>(NSNotFound);

CachedClass NS_ATTRIBUTED_STRING("NSAttributedString");
CachedClass NS_TEXT_INPUT_CONTEXT("NSTextInputContext");

// A not-found location means "no range"; otherwise NSRange{5, 3} becomes the half-open Utf16Range
// [5, 8).
std::optional<Utf16Range> range_from(NSRange range) {
    if (range.location == NOT_FOUND)
        return std::nullopt;
    return Utf16Range{range.location, range.location + range.length};
}
// The inverse of range_from: no range becomes {NSNotFound, 0}, [5, 8) becomes {5, 3}, and an end
// before its start gives length 0 rather than a wrapped unsigned length.
NSRange range_to(std::optional<Utf16Range> range) {
    if (!range)
        return NSRange{NOT_FOUND, 0};
    return NSRange{range->start, range->end < range->start ? 0 : range->end - range->start};
}

// The content view's height, used to flip AppKit's bottom-up y into the framework's top-down y
// when an event is converted.
double content_height(MacWindowShared& shared) {
    return msg_send<CGRect>(msg_send<id>(window_native_window(shared), "contentView"), "frame").size.height;
}

// Calls `f` with the input handler taken out of the state and put back; none when there is no
// handler.
template <class F>
auto with_input_handler(MacWindowShared& shared, F f)
    -> std::optional<decltype(f(std::declval<PlatformInputHandler&>()))> {
    // The lock goes to use_restoring so it can be released while `f` runs, because the handler may
    // re-enter the text-input methods below.
    std::unique_lock lock(window_mutex(shared));
    return use_restoring(lock, window_input(shared).input_handler, [&](auto& handler) { return f(*handler); });
}

// The selected source is an input mode that does not type ASCII (Japanese, Chinese, ...).
bool input_mode_without_ascii() {
    // The Copy call returns an owned reference, which is released once both properties have been
    // read.
    TISInputSourceRef source = TISCopyCurrentKeyboardInputSource();
    if (!source)
        return false;
    auto type = static_cast<CFTypeRef>(TISGetInputSourceProperty(source, kTISPropertyInputSourceType));
    bool input_mode = type && CFEqual(type, kTISTypeKeyboardInputMode);
    auto ascii = static_cast<CFBooleanRef>(TISGetInputSourceProperty(source, kTISPropertyInputSourceIsASCIICapable));
    bool answer = input_mode && !(ascii && CFBooleanGetValue(ascii));
    CFRelease(source);
    return answer;
}

// Only two-byte UTF-8 sequences are decoded. For example, C3 A9 gives 0xE9 and is printable, while
// C2 85 gives 0x85 and is rejected. Three- and four-byte sequences are judged by their lead byte
// alone, which is at least 0xE0, so they pass.
bool all_printable(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        auto c = static_cast<unsigned char>(text[i]);
        char32_t cp = c;
        std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (length == 2 && i + 1 < text.size())
            cp = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
        if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F))
            return false;
        i += length;
    }
    return true;
}

// Marked text in progress always sends the key to the input method, so composition continues.
// Otherwise, a printable character goes there only in a non-ASCII input mode, with no Control,
// Command or Fn, and only when the handler asks for it. A key with no character goes there
// whenever Control, Fn and Command are all up.
bool goes_to_input_method_first(MacWindowShared& shared, const KeyDownEvent& key) {
    if (with_input_handler(shared, [](PlatformInputHandler& h) {
            return h.marked_text_range().has_value();
        }).value_or(false))
        return true;
    const lumo::Modifiers& m = key.keystroke.modifiers;
    const auto& typed = key.keystroke.key_char;
    if (typed) {
        if (!all_printable(*typed) || m.control || m.platform || m.function || !input_mode_without_ascii())
            return false;
        return with_input_handler(shared,
                                  [](PlatformInputHandler& h) { return h.query_prefers_ime_for_printable_keys(); })
            .value_or(false);
    }
    return !m.control && !m.function && !m.platform;
}

// With no input context the event counts as unhandled.
BOOL send_to_input_context(id view, id event) {
    id context = msg_send<id>(view, "inputContext");
    return context ? msg_send<BOOL>(context, "handleEvent:", event) : NO;
}

// Key-up events go straight to the callback. A key-down first tries the input method, when
// goes_to_input_method_first says so, and then the callback. If neither takes it, it tries the
// held-key insert, and finally the input context.
BOOL handle_key_event(id view, id event, bool key_equivalent) {
    Shared shared = shared_of(view);
    std::unique_lock lock(window_mutex(*shared));
    // A native event that does not convert to a platform input is reported as unhandled.
    auto input = platform_input_from_native(event, static_cast<float>(content_height(*shared)));
    if (!input)
        return NO;
    if (std::holds_alternative<KeyUpEvent>(input->event)) {
        lock.unlock();
        return run_input_callback(*shared, std::move(*input)) ? YES : NO;
    }
    auto* key_down = std::get_if<KeyDownEvent>(&input->event);
    if (!key_down)
        return NO;
    KeyDownEvent key = *key_down;
    WindowInputState& state = window_input(*shared);
    if (key_equivalent) {
        // Remembered so the keyDown: copy AppKit sends after an unclaimed key equivalent can be
        // recognised below.
        state.last_key_equivalent = key;
    } else {
        // AppKit redelivers a key equivalent nobody took as keyDown:; that copy is swallowed.
        auto last = std::exchange(state.last_key_equivalent, std::nullopt);
        if (last && *last == key)
            return NO;
    }
    lock.unlock();

    if (goes_to_input_method_first(*shared, key)) {
        lock.lock();
        // doCommandBySelector: reads this keystroke during handleEvent:, and its result tells
        // whether the keystroke was already dispatched as a command.
        state.keystroke_for_do_command = key.keystroke;
        state.do_command_result.reset();
        lock.unlock();
        BOOL answer = send_to_input_context(view, event);
        lock.lock();
        state.keystroke_for_do_command.reset();
        std::optional<bool> command_result = std::exchange(state.do_command_result, std::nullopt);
        lock.unlock();
        // A command dispatched from inside the input method decides the answer, even over what
        // handleEvent: returned, so the callback is not run a second time.
        if (command_result)
            return *command_result ? YES : NO;
        if (answer)
            return YES;
        // The input method neither consumed the key nor turned it into a command, so the framework
        // gets it.
        return run_input_callback(*shared, PlatformInput{key}) ? YES : NO;
    }

    if (run_input_callback(*shared, PlatformInput{key}))
        return YES;
    // For a repeating key the character is inserted at the current selection (no range), unless
    // the handler reports press-and-hold enabled. In that case nothing is inserted and the event
    // carries on to the input context.
    if (key.is_held && key.keystroke.key_char) {
        std::string typed = *key.keystroke.key_char;
        bool inserted = with_input_handler(*shared, [&](PlatformInputHandler& h) {
                            if (h.apple_press_and_hold_enabled())
                                return false;
                            h.replace_text_in_range(std::nullopt, typed);
                            return true;
                        }).value_or(false);
        if (inserted)
            return YES;
    }
    const lumo::Modifiers& m = key.keystroke.modifiers;
    // A key equivalent returns NO here so AppKit keeps looking for a taker and may redeliver it as
    // keyDown:. The one exception is Fn alone, which goes on to the input context.
    if (key_equivalent && !(m.function && !m.control && !m.alt && !m.shift && !m.platform))
        return NO;
    return send_to_input_context(view, event);
}

// The BOOL result is dropped, since keyDown: returns nothing.
void key_down(id self, SEL, id event) noexcept { handle_key_event(self, event, false); }
BOOL perform_key_equivalent(id self, SEL, id event) noexcept { return handle_key_event(self, event, true); }

// This only acts while handle_key_event has stored a keystroke. The exchange also makes a second
// command in the same turn a no-op.
void do_command_by_selector(id self, SEL, SEL) noexcept {
    Shared shared = shared_of(self);
    WindowInputState& state = window_input(*shared);
    std::unique_lock lock(window_mutex(*shared));
    std::optional<lumo::Keystroke> keystroke = std::exchange(state.keystroke_for_do_command, std::nullopt);
    if (!keystroke)
        return;
    auto result = use_restoring(lock, state.input_callback, [&](auto& input_callback) {
        // The stored keystroke is sent as a fresh key-down rather than a held one.
        return input_callback(PlatformInput{KeyDownEvent{*keystroke, false, false}});
    });
    // With no input callback installed the result stays unset, so handle_key_event falls back to
    // handleEvent:'s answer.
    if (result)
        state.do_command_result = !result->propagate;
}

// The input method may pass an NSString or an NSAttributedString; attributes are dropped, and nil
// becomes an empty string.
std::string text_argument(id text) {
    if (text && msg_send<BOOL>(text, "isKindOfClass:", NS_ATTRIBUTED_STRING.get()))
        text = msg_send<id>(text, "string");
    const char* utf8 = text ? msg_send<const char*>(text, "UTF8String") : nullptr;
    return utf8 ? utf8 : "";
}

// A not-found replacement range reaches the handler as no range.
void insert_text(id self, SEL, id text, NSRange replacement) noexcept {
    std::string utf8 = text_argument(text);
    with_input_handler(*shared_of(self), [&](PlatformInputHandler& h) {
        h.replace_text_in_range(range_from(replacement), utf8);
        return true;
    });
}

// Both the replacement range and the selection inside the new marked text go through range_from,
// so NSNotFound becomes no range.
void set_marked_text(id self, SEL, id text, NSRange selected, NSRange replacement) noexcept {
    std::string utf8 = text_argument(text);
    with_input_handler(*shared_of(self), [&](PlatformInputHandler& h) {
        h.replace_and_mark_text_in_range(range_from(replacement), utf8, range_from(selected));
        return true;
    });
}

void unmark_text(id self, SEL) noexcept {
    with_input_handler(*shared_of(self), [](PlatformInputHandler& h) {
        h.unmark_text();
        return true;
    });
}

BOOL has_marked_text(id self, SEL) noexcept {
    return with_input_handler(*shared_of(self),
                              [](PlatformInputHandler& h) { return h.marked_text_range().has_value(); })
        .value_or(false);
}

// With no handler, or with no marked text, the answer is {NSNotFound, 0}.
NSRange marked_range(id self, SEL) noexcept {
    auto range = with_input_handler(*shared_of(self), [](PlatformInputHandler& h) { return h.marked_text_range(); });
    return range_to(range.value_or(std::nullopt));
}

// The outer optional is empty when there is no handler, and the inner one when there is no
// selection; either gives {NSNotFound, 0}.
NSRange selected_range(id self, SEL) noexcept {
    auto selection =
        with_input_handler(*shared_of(self), [](PlatformInputHandler& h) { return h.selected_text_range(false); });
    if (!selection || !*selection)
        return NSRange{NOT_FOUND, 0};
    return range_to((*selection)->range);
}

// The window's frame on screen with its origin lowered to the content's bottom, so that
// origin y + frame height is the top of the content area.
CGRect content_frame_on_screen(MacWindowShared& shared) {
    std::lock_guard lock(window_mutex(shared));
    id window = window_native_window(shared);
    CGRect frame = msg_send<CGRect>(window, "frame");
    // With a full-size content view the content already fills the frame, so no adjustment is made.
    if (!(msg_send<NSUInteger>(window, "styleMask") & NSWindowStyleMaskFullSizeContentView)) {
        CGRect content = msg_send<BOOL>(window, "respondsToSelector:", sel_registerName("contentLayoutRect"))
                             ? msg_send<CGRect>(window, "contentLayoutRect")
                             : msg_send<CGRect>(msg_send<id>(window, "contentView"), "frame");
        // For example, a 500-point frame with 472 points of content lowers the origin by 28, and
        // origin y + 500 then lands on the content's top edge.
        frame.origin.y -= frame.size.height - content.size.height;
    }
    return frame;
}

// The actual-range out parameter is left untouched. An empty result rect means there is no range,
// no handler or no bounds.
CGRect first_rect_for_character_range(id self, SEL, NSRange range, NSRange*) noexcept {
    Shared shared = shared_of(self);
    CGRect frame = content_frame_on_screen(*shared);
    std::optional<lumo::Bounds<lumo::Pixels>> bounds;
    if (auto r = range_from(range))
        bounds = with_input_handler(*shared, [&](PlatformInputHandler& h) {
                     return h.bounds_for_range(*r);
                 }).value_or(std::nullopt);
    if (!bounds)
        return CGRect{};
    double x = bounds->origin.x.value, y = bounds->origin.y.value;
    double width = bounds->size.width.value, height = bounds->size.height.value;
    // The framework's y grows downward from the content's top. With a content top at 800 on screen
    // and bounds y 100 and height 20, the rect's bottom is at 680.
    return CGRect{{frame.origin.x + x, frame.origin.y + frame.size.height - y - height}, {width, height}};
}

NSUInteger character_index_for_point(id self, SEL, CGPoint point) noexcept {
    Shared shared = shared_of(self);
    CGRect frame = content_frame_on_screen(*shared);
    // The screen point becomes content coordinates with y measured down from the content's top
    // edge, the inverse of first_rect_for_character_range.
    lumo::Point<lumo::Pixels> local{lumo::Pixels(static_cast<float>(point.x - frame.origin.x)),
                                    lumo::Pixels(static_cast<float>(frame.size.height - (point.y - frame.origin.y)))};
    auto index =
        with_input_handler(*shared, [&](PlatformInputHandler& h) { return h.character_index_for_point(local); });
    return index && *index ? static_cast<NSUInteger>(**index) : NOT_FOUND;
}

id attributed_substring(id self, SEL, NSRange proposed, NSRange* actual) noexcept {
    auto text = with_input_handler(*shared_of(self), [&](PlatformInputHandler& h) -> std::optional<std::string> {
        auto range = range_from(proposed);
        // A not-found or empty proposed range answers nil without asking the handler.
        if (!range || range->end <= range->start)
            return std::nullopt;
        std::optional<Utf16Range> adjusted;
        auto found = h.text_for_range(*range, adjusted);
        // The actual range is written only when the handler adjusted the range to a different one
        // and the caller passed somewhere to put it.
        if (found && adjusted && *adjusted != *range && actual)
            *actual = range_to(adjusted);
        return found;
    });
    if (!text || !*text)
        return nil;
    // The result is autoreleased, so the caller does not own it.
    id string = class_send<id>(require_class("NSString"), "stringWithUTF8String:", (*text)->c_str());
    id attributed = msg_send<id>(class_send<id>(NS_ATTRIBUTED_STRING.get(), "alloc"), "initWithString:", string);
    return msg_send<id>(attributed, "autorelease");
}

// An empty array: no attributes are offered for marked text.
id valid_attributes_for_marked_text(id, SEL) noexcept { return class_send<id>(ns_mutable_array_class.get(), "array"); }

// A main-thread task, detached.
template <class F>
void on_main_detached(std::optional<lumo::ForegroundExecutor> foreground, F work) {
    // With no foreground executor the work is dropped without running.
    if (!foreground)
        return;
    foreground
        ->spawn([](F job) -> task_runtime::Future<void> {
            job();
            co_return;
        }(std::move(work)))
        .detach();
}

}  // namespace

bool run_input_callback(MacWindowShared& shared, PlatformInput input) {
    auto result = call_restoring(window_mutex(shared), window_input(shared).input_callback, std::move(input));
    // When no callback is installed the input counts as unhandled.
    return result && !result->propagate;
}

void add_key_methods(Class view) {
    constexpr const char* RANGE_TYPE = "{_NSRange=QQ}";
    constexpr const char* RECT_TYPE = "{CGRect={CGPoint=dd}{CGSize=dd}}";
    // Type encodings: "v@:@" means no return value, self, _cmd and an object argument; "B" is a
    // BOOL return.
    add(view, "keyDown:", key_down, "v@:@");
    // keyUp: shares keyDown:'s function, and handle_key_event's key-up branch passes it to the
    // callback.
    add(view, "keyUp:", key_down, "v@:@");
    add(view, "performKeyEquivalent:", perform_key_equivalent, "B@:@");
    add(view, "hasMarkedText", has_marked_text, "B@:");
    add(view, "markedRange", marked_range, (std::string(RANGE_TYPE) + "@:").c_str());
    add(view, "selectedRange", selected_range, (std::string(RANGE_TYPE) + "@:").c_str());
    add(view, "firstRectForCharacterRange:actualRange:", first_rect_for_character_range,
        (std::string(RECT_TYPE) + "@:" + RANGE_TYPE + "^" + RANGE_TYPE).c_str());
    add(view, "insertText:replacementRange:", insert_text, (std::string("v@:@") + RANGE_TYPE).c_str());
    add(view, "setMarkedText:selectedRange:replacementRange:", set_marked_text,
        (std::string("v@:@") + RANGE_TYPE + RANGE_TYPE).c_str());
    add(view, "unmarkText", unmark_text, "v@:");
    add(view, "attributedSubstringForProposedRange:actualRange:", attributed_substring,
        (std::string("@@:") + RANGE_TYPE + "^" + RANGE_TYPE).c_str());
    add(view, "validAttributesForMarkedText", valid_attributes_for_marked_text, "@@:");
    add(view, "doCommandBySelector:", do_command_by_selector, "v@::");
    add(view, "characterIndexForPoint:", character_index_for_point, "Q@:{CGPoint=dd}");
}

// ---- MacWindow ----

void MacWindow::on_input(lumo::UniqueFunction<lumo::DispatchEventResult(PlatformInput)> callback) {
    install_callback(window_mutex(*shared_), window_input(*shared_).input_callback, std::move(callback));
}

void MacWindow::set_input_handler(std::unique_ptr<PlatformInputHandler> handler) {
    std::unique_lock lock(window_mutex(*shared_));
    // The old handler is kept until after the unlock, so its destructor does not run with the
    // state locked.
    auto old = std::exchange(window_input(*shared_).input_handler, std::move(handler));
    lock.unlock();
}

std::unique_ptr<PlatformInputHandler> MacWindow::take_input_handler() {
    std::lock_guard lock(window_mutex(*shared_));
    // This leaves the state without a handler, so the text-input methods then answer as if there
    // were no text and no marked text.
    return std::move(window_input(*shared_).input_handler);
}

void MacWindow::update_ime_position(lumo::Bounds<lumo::Pixels>) {
    std::optional<lumo::ForegroundExecutor> foreground;
    {
        std::lock_guard lock(window_mutex(*shared_));
        // The executor is copied under the lock, and AppKit is called only from the main-thread
        // task.
        foreground = window_foreground(*shared_);
    }
    // The input method asks for firstRectForCharacterRange:actualRange: again.
    on_main_detached(std::move(foreground), [] {
        if (id context = class_send<id>(NS_TEXT_INPUT_CONTEXT.get(), "currentInputContext"))
            msg_send(context, "invalidateCharacterCoordinates");
    });
}

void MacWindow::show_character_palette() {
    std::optional<lumo::ForegroundExecutor> foreground;
    id window;
    {
        std::lock_guard lock(window_mutex(*shared_));
        foreground = window_foreground(*shared_);
        // The native window does not change after creation, so capturing it outside the lock is
        // allowed.
        window = window_native_window(*shared_);
    }
    on_main_detached(std::move(foreground), [window] {
        msg_send(class_send<id>(ns_application_class.get(), "sharedApplication"),
                 "orderFrontCharacterPalette:", window);
    });
}

}  // namespace lumo_macos
