#pragma once
// Conversion between AppKit's events and the framework's input records: one native event to
// at most one PlatformInput, a native key event to a Keystroke, a physical key to the text the
// current keyboard layout gives it, and a key name back to the character AppKit uses for it in
// menu key equivalents.

#include <objc/objc.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "lumo/platform/keystroke.hpp"
#include "lumo/platform/platform_input.hpp"

namespace lumo_macos {

// The accessors the conversion reads of an NSEvent, each one message.
class NativeEvent {
public:
    explicit NativeEvent(id event) noexcept : event_(event) {}

    unsigned long type() const;
    unsigned long modifier_flags() const;
    // locationInWindow: window coordinates, origin bottom left.
    double location_x() const;
    double location_y() const;
    long button_number() const;
    long click_count() const;
    bool is_repeat() const;
    std::uint16_t key_code() const;
    // Its UTF-8 form; nil and a null pointer read as empty text.
    std::string characters_ignoring_modifiers() const;
    unsigned long phase() const;
    double scrolling_delta_x() const;
    double scrolling_delta_y() const;
    bool has_precise_scrolling_deltas() const;
    double magnification() const;
    double delta_x() const;
    long stage() const;
    float pressure() const;

private:
    id event_;
};

// The input record of a native event, or none for an event the framework does not take. The
// window height (the content view's height in points) turns AppKit's bottom-up positions into
// top-down ones; pointer events give none without it.
std::optional<lumo::PlatformInput> platform_input_from_native(id native_event, std::optional<float> window_height);

// The keystroke of a native key event: key name, typed character and modifiers.
lumo::Keystroke parse_keystroke(id native_event);

// The text the current keyboard layout gives a physical key under a Carbon modifier state
// (the high byte of the Carbon modifier word: 1 command, 2 shift, 8 option); a dead key gives
// its spacing form. Empty when it cannot tell.
std::string chars_for_modified_key(std::uint16_t key_code, std::uint32_t modifier_state);

// The character AppKit uses for a named key in menu key equivalents ("up" -> U+F700), or the
// key itself when it has none.
std::string key_to_native(std::string_view key);

}  // namespace lumo_macos
