#include "lumo/window/gesture_tracking.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace lumo::gestures {

namespace {

// A pause this long ends a precise scroll gesture.
constexpr Duration GESTURE_PAUSE = std::chrono::milliseconds(28);
// Below this size a delta never breaks an axis lock.
constexpr float LOCK_THRESHOLD = 6.0f;
// How much larger the other axis must be to break the lock.
constexpr float LOCK_BREAK_RATIO = 1.9f;

constexpr Duration VELOCITY_HORIZON = std::chrono::milliseconds(100);
constexpr Duration VELOCITY_MAX_GAP = std::chrono::milliseconds(40);

// Whole seconds plus the nanoseconds, as the platform's duration types add them.
double seconds_f64(Duration d) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = (d - whole).count();
    return static_cast<double>(whole.count()) + static_cast<double>(nanos) / 1e9;
}

// A clock that went backwards counts as no time.
Duration saturating_elapsed(Instant later, Instant earlier) {
    return later > earlier ? later - earlier : Duration::zero();
}

}  // namespace

// ---- Axis lock ----

void OngoingScroll::filter(Point<float>& delta, TouchPhase phase, Instant now) {
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
        last_event_time.reset();
        locked_axis.reset();
        return;
    }
    if (delta.x == 0.0f && delta.y == 0.0f) {
        if (phase == TouchPhase::Started) {
            last_event_time.reset();
            locked_axis.reset();
        }
        return;
    }
    float ax = std::fabs(delta.x);
    float ay = std::fabs(delta.y);
    auto zero_other_axis = [&] {
        if (locked_axis == ScrollAxis::Horizontal)
            delta.y = 0.0f;
        else if (locked_axis == ScrollAxis::Vertical)
            delta.x = 0.0f;
    };

    bool new_gesture =
        phase == TouchPhase::Started || !last_event_time || saturating_elapsed(now, *last_event_time) >= GESTURE_PAUSE;
    last_event_time = now;
    if (new_gesture) {
        locked_axis = ax > ay ? ScrollAxis::Horizontal : ScrollAxis::Vertical;  // a tie locks vertically
        zero_other_axis();
        return;
    }
    if (!locked_axis || std::max(ax, ay) < LOCK_THRESHOLD) {
        zero_other_axis();
        return;
    }
    // A clear move along the other axis breaks the lock until the next gesture.
    bool breaks = locked_axis == ScrollAxis::Horizontal ? ay > ax && ay >= LOCK_BREAK_RATIO * ax
                                                        : ax > ay && ax >= LOCK_BREAK_RATIO * ay;
    if (breaks)
        locked_axis.reset();
    else
        zero_other_axis();
}

// ---- Velocity ----

void VelocityTracker::add_sample(Instant time, Point<Pixels> position) noexcept {
    if (count_ < CAPACITY) {
        samples_[(head_ + count_) % CAPACITY] = {time, position};
        ++count_;
    } else {
        samples_[head_] = {time, position};
        head_ = (head_ + 1) % CAPACITY;
    }
}

Point<float> VelocityTracker::velocity() const noexcept {
    if (count_ == 0)
        return {};
    const Sample& newest = (*this)[count_ - 1];

    // The recent run of samples: none older than the horizon, no gap longer than the limit.
    std::array<double, CAPACITY> t{}, x{}, y{};
    std::size_t n = 0;
    Instant previous = newest.time;
    for (std::size_t k = count_; k-- > 0;) {
        const Sample& sample = (*this)[k];
        Duration age = saturating_elapsed(newest.time, sample.time);
        if (age > VELOCITY_HORIZON || saturating_elapsed(previous, sample.time) > VELOCITY_MAX_GAP)
            break;
        t[n] = -seconds_f64(age);
        x[n] = static_cast<double>(sample.position.x.value);
        y[n] = static_cast<double>(sample.position.y.value);
        previous = sample.time;
        ++n;
    }

    // Slope through the newest (index 0) and the oldest kept sample.
    auto two_point = [&](const std::array<double, CAPACITY>& p) {
        double t_old = t[n - 1];
        if (t_old >= -std::numeric_limits<double>::epsilon())
            return 0.0;
        return (p[0] - p[n - 1]) / -t_old;
    };
    if (n <= 2)
        return {static_cast<float>(two_point(x)), static_cast<float>(two_point(y))};

    // Least squares on p(t) = a + b t + c t^2; b is the slope at the newest sample.
    double s1 = 0, s2 = 0, s3 = 0, s4 = 0;
    for (std::size_t i = 0; i < n; ++i) {
        double ti = t[i];
        double ti2 = ti * ti;
        s1 += ti;
        s2 += ti2;
        s3 += ti2 * ti;
        s4 += ti2 * ti2;
    }
    double count = static_cast<double>(n);
    double det = s2 * (s3 * s1 - s2 * s2) + (s4 * s2 - s3 * s3) * count - s1 * (s4 * s1 - s3 * s2);
    auto slope = [&](const std::array<double, CAPACITY>& p) {
        if (std::fabs(det) < 1e-12)
            return two_point(p);
        double y0 = 0, y1 = 0, y2 = 0;
        for (std::size_t i = 0; i < n; ++i) {
            y0 += p[i];
            y1 += t[i] * p[i];
            y2 += t[i] * t[i] * p[i];
        }
        return (s2 * (y2 * s1 - y1 * s2) + (y1 * s4 - y2 * s3) * count - y0 * (s4 * s1 - s3 * s2)) / det;
    };
    return {static_cast<float>(slope(x)), static_cast<float>(slope(y))};
}

}  // namespace lumo::gestures
