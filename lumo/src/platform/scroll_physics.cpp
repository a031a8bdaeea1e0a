// Fling durations and distances for the two scroll models, and the friction spline's table.
// The arithmetic widths follow the models exactly (32-bit where the model is 32-bit), so that
// every machine computes the same distances.

#include "lumo/platform/scroll_physics.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace lumo::gestures {

namespace {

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
