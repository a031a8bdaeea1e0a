// X11 input to NSEvents: what a Mac's window server would deliver for the key presses, clicks,
// wheel turns and pointer moves an X display reports to a window.
#include <AppKit/AppKit.h>
#include <xcb/xproto.h>

#include <cstdlib>

#include "appkit_input.hpp"
#include "macos_services/testing/events.hpp"

namespace macos_services::testing {

namespace {

// X key codes (evdev + 8) and the Mac virtual key codes of the same keys.
struct KeyPair {
    std::uint8_t x11;
    std::uint16_t mac;
};
// clang-format off
constexpr KeyPair KEYS[] = {
    {38, 0}, {39, 1}, {40, 2}, {41, 3}, {43, 4}, {42, 5}, {52, 6}, {53, 7}, {54, 8}, {55, 9}, {94, 10},
    {56, 11}, {24, 12}, {25, 13}, {26, 14}, {27, 15}, {29, 16}, {28, 17}, {10, 18}, {11, 19}, {12, 20},
    {13, 21}, {15, 22}, {14, 23}, {21, 24}, {18, 25}, {16, 26}, {20, 27}, {17, 28}, {19, 29}, {35, 30},
    {32, 31}, {30, 32}, {34, 33}, {31, 34}, {33, 35}, {36, 36}, {46, 37}, {44, 38}, {48, 39}, {45, 40},
    {47, 41}, {51, 42}, {59, 43}, {61, 44}, {57, 45}, {58, 46}, {60, 47}, {23, 48}, {65, 49}, {49, 50},
    {22, 51}, {9, 53}, {104, 76}, {111, 126}, {116, 125}, {113, 123}, {114, 124}, {67, 122}, {68, 120},
    {69, 99}, {70, 118}, {71, 96}, {72, 97}, {73, 98}, {74, 100}, {75, 101}, {76, 109}, {95, 103},
    {96, 111}, {110, 115}, {115, 119}, {112, 116}, {117, 121}, {119, 117}, {118, 114},
};
// clang-format on

// Modifier keys: their Mac key code and the flag they hold.
struct ModifierKey {
    std::uint8_t x11;
    std::uint16_t mac;
    NSEventModifierFlags flag;
};
constexpr ModifierKey MODIFIER_KEYS[] = {
    {50, 56, NSEventModifierFlagShift},    {62, 60, NSEventModifierFlagShift},    {37, 59, NSEventModifierFlagControl},
    {105, 62, NSEventModifierFlagControl}, {64, 58, NSEventModifierFlagOption},   {108, 61, NSEventModifierFlagOption},
    {133, 55, NSEventModifierFlagCommand}, {134, 54, NSEventModifierFlagCommand}, {66, 57, NSEventModifierFlagCapsLock},
};

// Alt is the option key and the Super (Windows) key is command; X has no fn.
NSEventModifierFlags flags_from(std::uint16_t state) {
    NSEventModifierFlags flags = 0;
    if (state & XCB_MOD_MASK_SHIFT)
        flags |= NSEventModifierFlagShift;
    if (state & XCB_MOD_MASK_LOCK)
        flags |= NSEventModifierFlagCapsLock;
    if (state & XCB_MOD_MASK_CONTROL)
        flags |= NSEventModifierFlagControl;
    if (state & XCB_MOD_MASK_1)
        flags |= NSEventModifierFlagOption;
    if (state & XCB_MOD_MASK_4)
        flags |= NSEventModifierFlagCommand;
    return flags;
}

constexpr std::uint32_t DOUBLE_CLICK_MS = 500;
constexpr int DOUBLE_CLICK_DISTANCE = 4;

}  // namespace

// Turns one xcb event into a new NSEvent for the X window it names, or nil for an event type, key
// or button it does not map. AppKit's origin is bottom-left and X's is top-left, so y is
// window_height minus the X y. keys_down_ and the last press's button, time, place and
// click_count_ carry over from call to call, so repeats and multi-clicks need one window's events
// read in order.
id X11EventReader::read(const void* xcb_event, double window_height) {
    auto* generic = static_cast<const xcb_generic_event_t*>(xcb_event);
    // Key, button, motion and crossing events all name their window in the same place; its id
    // is the NSWindow's number.
    const long window = static_cast<const xcb_key_press_event_t*>(xcb_event)->event;
    // The top bit of response_type marks an event another client sent; masking it handles such
    // events like the server's own.
    switch (generic->response_type & 0x7F) {
        case XCB_KEY_PRESS:
        case XCB_KEY_RELEASE: {
            auto* key = static_cast<const xcb_key_press_event_t*>(xcb_event);
            bool press = (generic->response_type & 0x7F) == XCB_KEY_PRESS;
            NSEventModifierFlags flags = flags_from(key->state);
            // Modifier keys are checked before KEYS: they yield only a flags-changed event and are
            // never tracked in keys_down_.
            for (const ModifierKey& m : MODIFIER_KEYS) {
                if (m.x11 != key->detail)
                    continue;
                // X reports the state before the event; AppKit the state after it.
                if (m.flag == NSEventModifierFlagCapsLock)
                    flags = press ? flags ^ m.flag : flags;
                else
                    flags = press ? flags | m.flag : flags & ~m.flag;
                // Example: a shift press with state 0 gives Shift, and its release with state
                // Shift gives 0. A caps lock press flips the lock flag X reported, and its release
                // leaves the flags as X reported them.
                return with_window_number(make_key_event(NSEventTypeFlagsChanged, m.mac, flags), window);
            }
            for (const KeyPair& k : KEYS) {
                if (k.x11 != key->detail)
                    continue;
                // A press while the key is still marked down is a repeat. X's auto-repeat sends
                // presses without a matching release in between.
                bool repeat = press && keys_down_[key->detail];
                keys_down_[key->detail] = press;
                return with_window_number(
                    make_key_event(press ? NSEventTypeKeyDown : NSEventTypeKeyUp, k.mac, flags, repeat), window);
            }
            // A key in neither table gives no event, and its down mark is left unchanged.
            return nil;
        }
        case XCB_BUTTON_PRESS:
        case XCB_BUTTON_RELEASE: {
            auto* button = static_cast<const xcb_button_press_event_t*>(xcb_event);
            bool press = (generic->response_type & 0x7F) == XCB_BUTTON_PRESS;
            EventFields fields{.modifier_flags = flags_from(button->state),
                               .x = static_cast<double>(button->event_x),
                               .y = window_height - button->event_y,
                               .window_number = window};
            unsigned number = button->detail;
            // Buttons 4 and 5 scroll y by +1 and -1, and 6 and 7 scroll x by +1 and -1. Example:
            // button 5 gives delta y -1 and delta x 0. X sends a press and a release for each
            // notch, so returning nil for the release keeps one line per notch.
            if (number >= 4 && number <= 7) {
                // Wheel buttons: one line a notch, on press only.
                if (!press)
                    return nil;
                fields.type = NSEventTypeScrollWheel;
                fields.scrolling_delta_y = number == 4 ? 1 : number == 5 ? -1 : 0;
                fields.scrolling_delta_x = number == 6 ? 1 : number == 7 ? -1 : 0;
                return make_event(fields);
            }
            // Left, middle, right, back and forward only: X has no button 0, and the Mac has no
            // number for buttons past forward.
            if (number < 1 || number > 9)
                return nil;
            if (press) {
                // The gap is measured from the previous press, not the first of the series.
                // Example: left at t=1000 (10,10), then left at t=1300 (12,13): 300 ms and offsets
                // 2 and 3 give click_count 2. A third press at t=1900 is 600 ms later, so the
                // count restarts at 1.
                bool again = number == last_button_ && button->time - last_press_time_ <= DOUBLE_CLICK_MS &&
                             std::abs(button->event_x - last_x_) <= DOUBLE_CLICK_DISTANCE &&
                             std::abs(button->event_y - last_y_) <= DOUBLE_CLICK_DISTANCE;
                click_count_ = again ? click_count_ + 1 : 1;
                last_button_ = number;
                last_press_time_ = button->time;
                last_x_ = button->event_x;
                last_y_ = button->event_y;
            }
            // A release of another button than the last one pressed counts 1. Example: left down,
            // right down, then left up: last_button_ is 3, so left up gets 1.
            fields.click_count = number == last_button_ ? click_count_ : 1;
            if (number == 1) {
                fields.type = press ? NSEventTypeLeftMouseDown : NSEventTypeLeftMouseUp;
                fields.button_number = 0;
            } else if (number == 3) {
                fields.type = press ? NSEventTypeRightMouseDown : NSEventTypeRightMouseUp;
                fields.button_number = 1;
            } else {
                // Middle is 2; X's back and forward (8, 9) are the Mac's 3 and 4.
                fields.type = press ? NSEventTypeOtherMouseDown : NSEventTypeOtherMouseUp;
                // The subtraction maps 8 to 3 and 9 to 4.
                fields.button_number = number == 2 ? 2 : static_cast<long>(number) - 5;
            }
            return make_event(fields);
        }
        case XCB_MOTION_NOTIFY: {
            auto* motion = static_cast<const xcb_motion_notify_event_t*>(xcb_event);
            EventFields fields{.type = NSEventTypeMouseMoved,
                               .modifier_flags = flags_from(motion->state),
                               .x = static_cast<double>(motion->event_x),
                               .y = window_height - motion->event_y,
                               .window_number = window};
            // When several buttons are held, left wins, then right, then middle. Held buttons past
            // 3 leave a plain mouse-moved event.
            if (motion->state & XCB_BUTTON_MASK_1) {
                fields.type = NSEventTypeLeftMouseDragged;
                fields.button_number = 0;
            } else if (motion->state & XCB_BUTTON_MASK_3) {
                fields.type = NSEventTypeRightMouseDragged;
                fields.button_number = 1;
            } else if (motion->state & XCB_BUTTON_MASK_2) {
                fields.type = NSEventTypeOtherMouseDragged;
                fields.button_number = 2;
            }
            return make_event(fields);
        }
        case XCB_ENTER_NOTIFY:
        case XCB_LEAVE_NOTIFY: {
            auto* crossing = static_cast<const xcb_enter_notify_event_t*>(xcb_event);
            bool enter = (generic->response_type & 0x7F) == XCB_ENTER_NOTIFY;
            // Crossing events carry no button or click count, only position, flags and window.
            return make_event({.type = enter ? NSEventTypeMouseEntered : NSEventTypeMouseExited,
                               .modifier_flags = flags_from(crossing->state),
                               .x = static_cast<double>(crossing->event_x),
                               .y = window_height - crossing->event_y,
                               .window_number = window});
        }
        // Focus, exposure, client messages and any other event types are not read here.
        default:
            return nil;
    }
}

}  // namespace macos_services::testing
