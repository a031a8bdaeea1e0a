#pragma once
// The numbers behind touch and trackpad scrolling: locking a precise scroll to one axis, the
// speed of a finger from its recent positions, and the fling that follows a release (its
// duration and the distance travelled after a given time). Time always comes in as an
// argument, so tests drive it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "lumo/foundation/geometry.hpp"
#include "lumo/platform/platform_dispatcher.hpp"
#include "lumo/platform/platform_input.hpp"

namespace lumo::gestures {

enum class ScrollAxis : std::uint8_t { Horizontal, Vertical };

// One per scrollable element that scrolls along one axis only; kept across frames.
struct OngoingScroll {
    // The last event that took part in the gesture.
    std::optional<Instant> last_event_time;
    std::optional<ScrollAxis> locked_axis;

    // Locks a gesture to the axis it starts along and lets go when the other axis clearly
    // takes over; changes the delta in place.
    void filter(Point<float>& delta, TouchPhase phase, Instant now);
};

// The last positions of a finger, oldest first; twenty are kept.
class VelocityTracker {
public:
    struct Sample {
        Instant time;
        Point<Pixels> position;
    };
    static constexpr std::size_t CAPACITY = 20;

    void add_sample(Instant time, Point<Pixels> position) noexcept;
    void clear() noexcept { count_ = 0; }
    std::size_t size() const noexcept { return count_; }
    // The i-th sample, oldest first.
    const Sample& operator[](std::size_t i) const noexcept { return samples_[(head_ + i) % CAPACITY]; }

    // Pixels per second along x and y at the newest sample: the slope of a least-squares
    // quadratic over the recent samples, or of the line through the oldest and newest.
    Point<float> velocity() const noexcept;

private:
    // A ring: a fling samples every frame and must not allocate.
    std::array<Sample, CAPACITY> samples_{};
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

// How a fling slows down.
struct ScrollPhysics {
    // The speed is multiplied by `rate` every millisecond (0 < rate < 1).
    struct Decay {
        float rate = 0.998f;
    };
    // A friction curve; the deceleration grows with both factors.
    struct Spline {
        float friction = 0.015f;
        float density = 1.0f;
    };
    std::variant<Decay, Spline> model;

    // Zero means no fling. Parameters or speeds that are not finite, or out of range, give none.
    Duration fling_duration(float speed) const noexcept;
    // Pixels travelled `elapsed` after the release (capped at the fling's duration).
    float fling_distance(float speed, Duration elapsed) const noexcept;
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
