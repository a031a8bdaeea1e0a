#include "lumo/window/scroll_physics.hpp"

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

// Longer flings are cut here: a wild speed must still give a duration that fits.
constexpr double MAX_FLING_SECONDS = 3600.0;

// The spline model's constants.
constexpr double GRAVITY = 386.0878105;  // 9.80665 * 39.37
constexpr double PHYSICAL_FACTOR = 0.84;
constexpr double INFLEXION = static_cast<double>(0.35f);
constexpr double DECELERATION_RATE_MINUS_ONE = 1.3582018154259448;
constexpr double DECELERATION_RATIO = 1.736267606656372;
// Bisection of a 32-bit float stops moving well before this.
constexpr int SPLINE_SEARCH_LIMIT = 64;

// Whole seconds plus the nanoseconds, as the platform's duration types add them.
double seconds_f64(Duration d) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = (d - whole).count();
    return static_cast<double>(whole.count()) + static_cast<double>(nanos) / 1e9;
}

float seconds_f32(Duration d) {
    auto whole = std::chrono::duration_cast<std::chrono::seconds>(d);
    auto nanos = (d - whole).count();
    return static_cast<float>(whole.count()) + static_cast<float>(nanos) / 1e9f;
}

// A clock that went backwards counts as no time.
Duration saturating_elapsed(Instant later, Instant earlier) {
    return later > earlier ? later - earlier : Duration::zero();
}

// Seconds become a duration only once they are known to fit: converting NaN or a value out of
// range is undefined.
Duration duration_from_seconds(double seconds) {
    if (!(seconds >= 1e-9))
        return Duration::zero();
    seconds = std::min(seconds, MAX_FLING_SECONDS);
    return Duration(static_cast<Duration::rep>(std::llround(seconds * 1e9)));
}

bool valid_decay(const ScrollPhysics::Decay& decay) { return decay.rate > 0.0f && decay.rate < 1.0f; }

bool valid_spline(const ScrollPhysics::Spline& spline) {
    return std::isfinite(spline.friction) && std::isfinite(spline.density) && spline.friction > 0.0f &&
           spline.density > 0.0f;
}

double spline_coefficient(const ScrollPhysics::Spline& spline) {
    return static_cast<double>(spline.density) * GRAVITY * PHYSICAL_FACTOR * static_cast<double>(spline.friction);
}

// ln(v * inflexion / K), the logarithm both spline formulas start from.
double spline_log(const ScrollPhysics::Spline& spline, float speed) {
    return std::log(static_cast<double>(speed) * INFLEXION / spline_coefficient(spline));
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

// ---- Fling ----

Duration ScrollPhysics::fling_duration(float speed) const noexcept {
    if (!std::isfinite(speed))
        return Duration::zero();
    if (const Decay* decay = std::get_if<Decay>(&model)) {
        if (!valid_decay(*decay) || speed <= 10.0f)
            return Duration::zero();
        // The time for the speed to decay to 10 pixels per second.
        float seconds = std::log(10.0f / speed) / std::log(decay->rate) / 1000.0f;
        return duration_from_seconds(static_cast<double>(seconds));
    }
    const Spline& spline = std::get<Spline>(model);
    if (!valid_spline(spline) || speed <= 0.0f)
        return Duration::zero();
    return duration_from_seconds(std::exp(spline_log(spline, speed) / DECELERATION_RATE_MINUS_ONE));
}

float ScrollPhysics::fling_distance(float speed, Duration elapsed) const noexcept {
    Duration duration = fling_duration(speed);
    if (duration == Duration::zero())
        return 0.0f;
    elapsed = std::clamp(elapsed, Duration::zero(), duration);

    if (const Decay* decay = std::get_if<Decay>(&model)) {
        // The integral of the decaying speed.
        float elapsed_ms = seconds_f32(elapsed) * 1000.0f;
        float ln_rate = std::log(decay->rate);
        return (speed / 1000.0f) * (std::pow(decay->rate, elapsed_ms) - 1.0f) / ln_rate;
    }
    const Spline& spline = std::get<Spline>(model);
    double l = spline_log(spline, speed);
    float total = static_cast<float>(spline_coefficient(spline) * std::exp(l * DECELERATION_RATIO));
    double fraction = seconds_f64(elapsed) / seconds_f64(duration);
    if (fraction >= 1.0 - 0x1p-25)
        return total;
    float f = static_cast<float>(fraction);
    std::size_t i = std::min<std::size_t>(static_cast<std::size_t>(std::floor(f * 100.0f)), 99);
    float t_lo = static_cast<float>(i) / 100.0f;
    float t_hi = static_cast<float>(i + 1) / 100.0f;
    float p_lo = friction_spline::SPLINE_POSITION[i];
    float p_hi = friction_spline::SPLINE_POSITION[i + 1];
    return (p_lo + (f - t_lo) * ((p_hi - p_lo) / (t_hi - t_lo))) * total;
}

// ---- The spline table ----

namespace friction_spline {

namespace {

std::array<float, SplinePositionTable::SIZE> build_spline_position() {
    constexpr float START_TENSION_TIMES_INFLEXION = 0.175f;
    constexpr float END_TENSION = 0.35000002f;  // 1 - 1.0 * (1 - 0.35) in 32 bits
    std::array<float, SplinePositionTable::SIZE> table{};
    float x_min = 0.0f;  // carried from one entry to the next
    for (std::size_t i = 0; i < 100; ++i) {
        float alpha = static_cast<float>(i) / 100.0f;
        float x_max = 1.0f;
        float x = 0.0f;
        float c = 0.0f;
        // Bisection for the x whose distance is alpha; capped, since 32-bit steps can stall
        // short of the tolerance.
        for (int step = 0; step < SPLINE_SEARCH_LIMIT; ++step) {
            x = x_min + (x_max - x_min) * 0.5f;
            c = 3.0f * x * (1.0f - x);
            float tx = c * ((1.0f - x) * START_TENSION_TIMES_INFLEXION + x * END_TENSION) + x * x * x;
            if (std::fabs(tx - alpha) < 1e-5f)
                break;
            if (tx > alpha)
                x_max = x;
            else
                x_min = x;
        }
        table[i] = c * ((1.0f - x) * 0.5f + x) + x * x * x;
    }
    table[100] = 1.0f;
    return table;
}

}  // namespace

const std::array<float, SplinePositionTable::SIZE>& SplinePositionTable::values() noexcept {
    static const std::array<float, SIZE> table = build_spline_position();
    return table;
}

float SplinePositionTable::operator[](std::size_t i) const noexcept { return values()[i]; }

}  // namespace friction_spline

}  // namespace lumo::gestures
