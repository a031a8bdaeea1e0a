/*
 * Estimates a finger's velocity, in pixels per second, from a fixed ring of recent timestamped
 * positions. add writes into the ring and overwrites the oldest sample once CAPACITY are held.
 * velocity walks back from the newest sample and stops at the first one that is more than MAX_AGE
 * older than the newest or more than MAX_GAP older than its newer neighbour. It gives times as
 * negative seconds, with the newest at zero. Two or fewer kept samples use the slope from oldest
 * to newest; more use the slope at zero of a least-squares quadratic, per axis.
 */
#include "lumo/window/velocity_tracker.hpp"

#include <chrono>
#include <cmath>
#include <limits>

namespace lumo {

namespace {

using namespace std::chrono_literals;

constexpr Duration MAX_AGE = 100ms;
constexpr Duration MAX_GAP = 40ms;

double seconds(Duration d) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<double>(secs.count()) + static_cast<double>((d - secs).count()) / 1e9;
}

struct Kept {
    std::array<double, VelocityTracker::CAPACITY> t{};
    std::array<double, VelocityTracker::CAPACITY> x{};
    std::array<double, VelocityTracker::CAPACITY> y{};
    std::size_t n = 0;
};

// The two-point rule: from the oldest kept sample to the newest.
double two_point(const Kept& kept, const std::array<double, VelocityTracker::CAPACITY>& p) {
    // kept.n is at least 1 here, because the newest sample is always kept. With one sample, or all
    // at one time, t_old is not below zero and the slope is 0. E.g. x 100 at t -0.02 and x 120 at
    // 0 give 1000 px/s.
    double t_old = kept.t[kept.n - 1];
    if (t_old >= -std::numeric_limits<double>::epsilon())
        return 0.0;
    return (p[0] - p[kept.n - 1]) / -t_old;
}

// The slope at t = 0 of the least-squares quadratic through (t, p), by Cramer's rule on the
// normal equations; the two-point rule when they are (nearly) singular.
double quadratic_slope(const Kept& kept, const std::array<double, VelocityTracker::CAPACITY>& p) {
    double n = static_cast<double>(kept.n);
    double s1 = 0, s2 = 0, s3 = 0, s4 = 0, y0 = 0, y1 = 0, y2 = 0;
    for (std::size_t i = 0; i < kept.n; ++i) {
        double t = kept.t[i];
        double t2 = t * t;
        s1 += t;
        s2 += t2;
        s3 += t2 * t;
        s4 += t2 * t2;
        y0 += p[i];
        y1 += t * p[i];
        y2 += t2 * p[i];
    }
    // The numerator below gives the quadratic's linear coefficient, which is the slope at the
    // newest sample because that sample sits at t = 0.
    double det = s2 * (s3 * s1 - s2 * s2) + (s4 * s2 - s3 * s3) * n - s1 * (s4 * s1 - s3 * s2);
    if (std::fabs(det) < 1e-12)
        return two_point(kept, p);
    return (s2 * (y2 * s1 - y1 * s2) + (y1 * s4 - y2 * s3) * n - y0 * (s4 * s1 - s3 * s2)) / det;
}

}  // namespace

void VelocityTracker::add(Instant time, Point<Pixels> position) noexcept {
    samples_[head_] = {time, position};
    // head_ is the next slot to write; count_ stops growing at CAPACITY.
    head_ = (head_ + 1) % CAPACITY;
    if (count_ < CAPACITY)
        ++count_;
}

Point<float> VelocityTracker::velocity() const noexcept {
    if (count_ == 0)
        return {0.0f, 0.0f};
    // Newest first: index 0 is the newest sample, at t = 0.
    Kept kept;
    Instant newest = from_newest(0).time;
    Instant previous = newest;
    for (std::size_t age = 0; age < count_; ++age) {
        const Sample& sample = from_newest(age);
        if (newest - sample.time > MAX_AGE || previous - sample.time > MAX_GAP)
            break;
        previous = sample.time;
        kept.t[kept.n] = -seconds(newest - sample.time);
        kept.x[kept.n] = static_cast<double>(sample.position.x.value);
        kept.y[kept.n] = static_cast<double>(sample.position.y.value);
        ++kept.n;
    }
    if (kept.n <= 2)
        return {static_cast<float>(two_point(kept, kept.x)), static_cast<float>(two_point(kept, kept.y))};
    return {static_cast<float>(quadratic_slope(kept, kept.x)), static_cast<float>(quadratic_slope(kept, kept.y))};
}

}  // namespace lumo
