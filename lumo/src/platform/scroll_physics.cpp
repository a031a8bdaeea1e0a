// Fling durations and distances for the two scroll models, and the friction spline's table.
// The arithmetic widths follow the models exactly (32-bit where the model is 32-bit), so that
// every machine computes the same distances.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "lumo/platform/gesture_settings.hpp"

namespace lumo {

namespace {

constexpr double GRAVITY = 386.0878105;  // 9.80665 x 39.37
constexpr double FRICTION_FACTOR = 0.84;
constexpr double INFLEXION = 0.3499999940395355;  // 0.35 as a 32-bit float
constexpr double DECELERATION_MINUS_ONE = 1.3582018154259448;
constexpr double DECELERATION_RATIO = 1.736267606656372;
// The largest number of seconds that still fits a Duration.
constexpr double MAX_SECONDS = 9.0e9;

// Seconds as a Duration, rounded to whole nanoseconds; nothing for NaN, infinities, negatives
// or less than a nanosecond.
Duration from_seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0)
        return Duration::zero();
    seconds = std::min(seconds, MAX_SECONDS);
    return Duration(static_cast<std::int64_t>(std::llround(seconds * 1e9)));
}

double seconds_f64(Duration d) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<double>(secs.count()) + static_cast<double>((d - secs).count()) / 1e9;
}

float seconds_f32(Duration d) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(d);
    return static_cast<float>(secs.count()) + static_cast<float>((d - secs).count()) / 1e9f;
}

struct SplineTerms {
    double coefficient;  // the deceleration coefficient K
    double log_term;     // ln(v x inflexion / K)
};

SplineTerms spline_terms(const ScrollPhysics::Spline& spline, float speed) {
    double k = static_cast<double>(spline.density) * GRAVITY * FRICTION_FACTOR * static_cast<double>(spline.friction);
    return {k, std::log(static_cast<double>(speed) * INFLEXION / k)};
}

}  // namespace

Duration ScrollPhysics::fling_duration(float speed) const {
    if (const auto* decay = std::get_if<Decay>(&model)) {
        if (!(speed > 10.0f))
            return Duration::zero();
        float seconds = std::log(10.0f / speed) / std::log(decay->rate) / 1000.0f;
        return from_seconds(static_cast<double>(seconds));
    }
    const auto& spline = std::get<Spline>(model);
    if (!(speed > 0.0f))
        return Duration::zero();
    SplineTerms terms = spline_terms(spline, speed);
    return from_seconds(std::exp(terms.log_term / DECELERATION_MINUS_ONE));
}

float ScrollPhysics::fling_distance(float speed, Duration elapsed) const {
    Duration duration = fling_duration(speed);
    if (duration == Duration::zero())
        return 0.0f;
    elapsed = std::clamp(elapsed, Duration::zero(), duration);
    if (const auto* decay = std::get_if<Decay>(&model)) {
        float elapsed_ms = seconds_f32(elapsed) * 1000.0f;
        return (speed / 1000.0f) * (std::pow(decay->rate, elapsed_ms) - 1.0f) / std::log(decay->rate);
    }
    SplineTerms terms = spline_terms(std::get<Spline>(model), speed);
    auto total = static_cast<float>(terms.coefficient * std::exp(terms.log_term * DECELERATION_RATIO));
    double fraction = seconds_f64(elapsed) / seconds_f64(duration);
    if (fraction >= 0.9999999701976776)
        return total;
    auto f = static_cast<float>(fraction);
    auto index = std::min<std::size_t>(static_cast<std::size_t>(std::floor(f * 100.0f)), 99);
    float t_lo = static_cast<float>(index) / 100.0f;
    float t_hi = static_cast<float>(index + 1) / 100.0f;
    const auto& position = friction_spline::spline_position();
    float p_lo = position[index];
    float p_hi = position[index + 1];
    return (p_lo + (f - t_lo) * ((p_hi - p_lo) / (t_hi - t_lo))) * total;
}

namespace friction_spline {

const std::array<float, 101>& spline_position() {
    static const std::array<float, 101> table = [] {
        constexpr float START_TENSION_INFLEXION = 0.175f;  // 0.5 x 0.35
        constexpr float END_TERM = 0.35000002f;            // 1 - 1.0 x (1 - 0.35), in 32 bits
        // The bisection halves the interval each turn; a float runs out of halves long before.
        constexpr int MAX_STEPS = 100;
        std::array<float, 101> values{};
        float x_min = 0.0f;  // not reset between entries
        for (int i = 0; i < 100; ++i) {
            float alpha = static_cast<float>(i) / 100.0f;
            float x_max = 1.0f;
            float x = 0.0f;
            float coef = 0.0f;
            for (int step = 0; step < MAX_STEPS; ++step) {
                x = x_min + (x_max - x_min) * 0.5f;
                coef = 3.0f * x * (1.0f - x);
                float tx = coef * ((1.0f - x) * START_TENSION_INFLEXION + x * END_TERM) + x * x * x;
                if (std::fabs(tx - alpha) < 1e-5f)
                    break;
                if (tx > alpha)
                    x_max = x;
                else
                    x_min = x;
            }
            values[static_cast<std::size_t>(i)] = coef * ((1.0f - x) * 0.5f + x) + x * x * x;
        }
        values[100] = 1.0f;
        return values;
    }();
    return table;
}

}  // namespace friction_spline

}  // namespace lumo
