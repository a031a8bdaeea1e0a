#pragma once
// How a fling slows down once the finger has let go: its duration and the distance travelled
// after a given time, by exponential decay or along a friction spline. A platform's gesture
// settings carry one, so it sits with the platform interface. Time always comes in as an
// argument.

#include <array>
#include <cstddef>
#include <variant>

#include "lumo/platform/platform_dispatcher.hpp"

namespace lumo::gestures {

// How a fling slows down.
struct ScrollPhysics {
    // The speed is multiplied by `rate` every millisecond (0 < rate < 1).
    struct Decay {
        float rate = 0.998f;
        friend bool operator==(const Decay&, const Decay&) = default;
    };
    // A friction curve; the deceleration grows with both factors.
    struct Spline {
        float friction = 0.015f;
        float density = 1.0f;
        friend bool operator==(const Spline&, const Spline&) = default;
    };
    std::variant<Decay, Spline> model;

    // Zero means no fling. Parameters or speeds that are not finite, or out of range, give none.
    Duration fling_duration(float speed) const noexcept;
    // Pixels travelled `elapsed` after the release (capped at the fling's duration).
    float fling_distance(float speed, Duration elapsed) const noexcept;

    friend bool operator==(const ScrollPhysics&, const ScrollPhysics&) = default;
};

namespace friction_spline {

// The normalised distance of a spline fling at 0 %, 1 %, ... 100 % of its time, built on
// first use and shared by the process.
struct SplinePositionTable {
    static constexpr std::size_t SIZE = 101;
    float operator[](std::size_t i) const noexcept;
    static const std::array<float, SIZE>& values() noexcept;
};
inline constexpr SplinePositionTable SPLINE_POSITION{};

}  // namespace friction_spline

}  // namespace lumo::gestures
