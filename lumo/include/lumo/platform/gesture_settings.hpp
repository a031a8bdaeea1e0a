#pragma once
// How a window tells touch gestures apart, and how a fling slows down once the finger has let
// go. A platform with a touch screen may supply its own settings; the others use the defaults.

#include <chrono>

#include "lumo/platform/platform_dispatcher.hpp"
#include "lumo/platform/scroll_physics.hpp"

namespace lumo {

struct TouchGestureSettings {
    // The longest time between two taps that count together.
    Duration multi_tap_interval = std::chrono::milliseconds(400);
    // How long a finger rests before a long press.
    Duration long_press_delay = std::chrono::milliseconds(500);
    // Distance from the touch-down point beyond which a touch becomes a scroll.
    float touch_slop = 8.0f;
    // The largest distance between two taps that count together.
    float multi_tap_slop = 16.0f;
    // The slowest release speed, in pixels per second, that starts a fling.
    float min_fling_speed = 50.0f;
    gestures::ScrollPhysics physics{gestures::ScrollPhysics::Decay{0.998f}};

    friend bool operator==(const TouchGestureSettings&, const TouchGestureSettings&) = default;
};

}  // namespace lumo
