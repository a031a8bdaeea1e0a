#pragma once
// For tests: native events as the window server would deliver them. Product code never
// includes this.

#include <objc/objc.h>

#include <cstdint>
#include <optional>
#include <string>

namespace macos_services::testing {

// Every field an NSEvent answers; what an event of its type would not carry stays zero.
struct EventFields {
    unsigned long type = 0;  // NSEventType
    unsigned long modifier_flags = 0;
    double x = 0;  // locationInWindow, origin bottom left
    double y = 0;
    long button_number = 0;
    long click_count = 0;
    bool is_repeat = false;
    std::uint16_t key_code = 0;
    // Handed out as they are, even when they are not valid UTF-8 (an NSString holding a lone
    // surrogate does that); none answers nil.
    std::optional<std::string> characters{};
    std::optional<std::string> characters_ignoring_modifiers{};
    unsigned long phase = 0;  // NSEventPhase
    double scrolling_delta_x = 0;
    double scrolling_delta_y = 0;
    bool has_precise_scrolling_deltas = false;
    double magnification = 0;
    double delta_x = 0;
    long stage = 0;
    float pressure = 0;
    // The number of the window it happened in (windowNumber; its window answers `window`), 0
    // for none.
    long window_number = 0;
};

// A new NSEvent with one reference, which the caller releases.
id make_event(const EventFields& fields);

// A key event (key down, key up or flags changed) of a physical key under modifier flags,
// with the characters the current keyboard layout gives it, as AppKit fills them:
// charactersIgnoringModifiers from the key with shift only (a dead key's spacing form, the
// function-key characters for arrows, F-keys and the editing keys, back tab for shift-tab),
// characters with shift and option. One reference, which the caller releases.
id make_key_event(unsigned long type, std::uint16_t key_code, unsigned long modifier_flags, bool is_repeat = false);

// The window server's side of an X display: X11 input to a window (an xcb event, whose
// coordinates are the window's, y downward) becomes the NSEvent a Mac would deliver for it,
// carrying that window's number (the X11 window's id).
// One reader per window: it counts clicks (same button, within 500 ms and 4 pixels) and tells
// key repeats (a press of a key already down) across events.
class X11EventReader {
public:
    // A new NSEvent with one reference, which the caller releases; nil for an event that makes
    // none (an unknown key, a wheel button's release, an event of another kind).
    // `xcb_event` is an xcb_generic_event_t.
    id read(const void* xcb_event, double window_height);

private:
    unsigned last_button_ = 0;
    std::uint32_t last_press_time_ = 0;
    int last_x_ = 0;
    int last_y_ = 0;
    long click_count_ = 0;
    bool keys_down_[256] = {};
};

}  // namespace macos_services::testing
