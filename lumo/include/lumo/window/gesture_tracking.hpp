#pragma once
// The numbers behind touch and trackpad scrolling: locking a precise scroll to one axis and the
// speed of a finger from its recent positions (the fling that follows a release is in
// lumo/platform/scroll_physics.hpp, since a platform's gesture settings carry it). Time always
// comes in as an argument, so tests drive it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "lumo/foundation/geometry.hpp"
#include "lumo/platform/platform_dispatcher.hpp"
#include "lumo/platform/platform_input.hpp"
#include "lumo/platform/scroll_physics.hpp"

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
    bool empty() const noexcept { return count_ == 0; }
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

}  // namespace lumo::gestures
