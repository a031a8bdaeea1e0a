#pragma once
// The speed of a finger, estimated from its recent positions: a quadratic fitted by least
// squares to the samples of the last 100 ms (none more than 40 ms apart), whose slope at the
// newest sample is the velocity.

#include <array>
#include <cstddef>

#include "lumo/foundation/geometry.hpp"
#include "lumo/platform/platform_dispatcher.hpp"

namespace lumo {

class VelocityTracker {
public:
    struct Sample {
        Instant time;
        Point<Pixels> position;
    };
    static constexpr std::size_t CAPACITY = 20;

    // Appends; the oldest sample goes once more than CAPACITY are held. No allocation.
    void add(Instant time, Point<Pixels> position) noexcept;
    // Pixels per second along x and y; (0, 0) without samples.
    Point<float> velocity() const noexcept;

    std::size_t size() const noexcept { return count_; }
    bool empty() const noexcept { return count_ == 0; }
    // The sample `age` places before the newest one (0 is the newest).
    const Sample& from_newest(std::size_t age) const noexcept {
        return samples_[(head_ + CAPACITY - 1 - age) % CAPACITY];
    }

private:
    std::array<Sample, CAPACITY> samples_{};
    std::size_t head_ = 0;  // where the next sample goes
    std::size_t count_ = 0;
};

}  // namespace lumo
