#pragma once
// How a window tells touch gestures apart, and how a fling slows down once the finger has let
// go. A platform with a touch screen may supply its own settings; the others use the defaults.

#include <array>
#include <chrono>
#include <variant>

#include "lumo/platform/platform_dispatcher.hpp"

namespace lumo {

// A fling's model: either the speed decays exponentially, or the fling follows a friction
// spline. Both answer how long a fling at a given release speed lasts and how far it has gone
// after a while.
struct ScrollPhysics {
    // The speed is multiplied by `rate` every millisecond (0 < rate < 1).
    struct Decay {
        float rate = 0.998f;
        friend bool operator==(const Decay&, const Decay&) = default;
    };
    // The deceleration is friction x density x gravity.
    struct Spline {
        float friction = 0.0f;
        float density = 0.0f;
        friend bool operator==(const Spline&, const Spline&) = default;
    };
    std::variant<Decay, Spline> model;

    // Zero means no fling. Non-finite or negative results (from settings outside their range)
    // give no fling either, and a duration is capped before it becomes a clock value.
    Duration fling_duration(float speed) const;
    // Pixels travelled after `elapsed`, which counts up to the fling's duration at most.
    float fling_distance(float speed, Duration elapsed) const;

    friend bool operator==(const ScrollPhysics&, const ScrollPhysics&) = default;
};

namespace friction_spline {
// The normalised distance travelled at 0 %, 1 %, ... 100 % of a spline fling's time; built
// once per process on first use.
const std::array<float, 101>& spline_position();
}  // namespace friction_spline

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
    ScrollPhysics physics{ScrollPhysics::Decay{0.998f}};

    friend bool operator==(const TouchGestureSettings&, const TouchGestureSettings&) = default;
};

}  // namespace lumo
