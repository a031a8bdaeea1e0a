/*
 * Checks three parts of scroll-gesture handling against hand-worked numbers. OngoingScroll::filter
 * edits a touch delta in place, zeroing the off-axis part while an axis is locked. It keeps
 * locked_axis and last_event_time between calls, so each sequence must run on one object in order.
 * VelocityTracker keeps recent position samples, and velocity() derives a px/s estimate from them.
 * ScrollPhysics turns a release speed into a fling duration and the distance covered after a given
 * time, with a decay model and a table-driven spline model, and bad input gives no fling at all.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <vector>

#include "lumo/window/gesture_tracking.hpp"

namespace lumo::gestures {
namespace {

using namespace std::chrono_literals;

// Set well after the clock's epoch so that steps going back in time, like the -50 ms one below,
// still land on a valid instant.
const Instant T0 = Instant{} + 1000s;

// ---- Axis lock ----

struct FilterStep {
    std::chrono::milliseconds after;  // since the previous step (negative: the clock went back)
    TouchPhase phase;
    // in is handed to filter, which edits it in place; out is the exact value expected afterwards,
    // because each component is either passed through or zeroed.
    Point<float> in;
    Point<float> out;
    // Expected locked_axis after this step; an empty value means no lock.
    std::optional<ScrollAxis> lock_after;
};

struct FilterSequence {
    const char* name;
    std::vector<FilterStep> steps;
};

class AxisLockTest : public testing::TestWithParam<FilterSequence> {};

// Runs one sequence on a single OngoingScroll, so each step sees the lock and event time left by
// the step before. Floats are compared exactly because the filter only passes or zeroes a
// component.
TEST_P(AxisLockTest, FiltersEachDelta) {
    OngoingScroll scroll;
    Instant now = T0;
    int index = 0;
    for (const FilterStep& step : GetParam().steps) {
        now += step.after;
        Point<float> delta = step.in;
        scroll.filter(delta, step.phase, now);
        EXPECT_EQ(delta.x, step.out.x) << "step " << index;
        EXPECT_EQ(delta.y, step.out.y) << "step " << index;
        EXPECT_EQ(scroll.locked_axis, step.lock_after) << "step " << index;
        ++index;
    }
}

// Short names keep each step of the sequences below on one line.
constexpr auto H = ScrollAxis::Horizontal;
constexpr auto V = ScrollAxis::Vertical;
constexpr auto S = TouchPhase::Started;
constexpr auto M = TouchPhase::Moved;
constexpr std::optional<ScrollAxis> NONE;

// In the first sequence {3, 1} locks horizontally and the tie {2, 2} keeps the lock, while {1, 8}
// breaks it and passes both parts. Without a lock, {7, 1} after 10 ms and {1, 7} after 27 ms pass
// unchanged, but {5, 1} after 28 ms counts as a new gesture and locks again. In the second
// sequence x = 10 against y = 6 (ratio about 1.67) keeps the vertical lock, but 12 against 6
// (ratio 2) breaks it. In the third, 11 against 6 (about 1.83) keeps a horizontal lock.
INSTANTIATE_TEST_SUITE_P(
    Sequences, AxisLockTest,
    testing::Values(FilterSequence{"horizontal lock broken by a clear vertical move, held until a pause",
                                   {{0ms, S, {3, 1}, {3, 0}, H},
                                    {10ms, M, {2, 2}, {2, 0}, H},
                                    {10ms, M, {1, 8}, {1, 8}, NONE},
                                    {10ms, M, {7, 1}, {7, 1}, NONE},
                                    {27ms, M, {1, 7}, {1, 7}, NONE},
                                    {28ms, M, {5, 1}, {5, 0}, H}}},
                    FilterSequence{"vertical lock holds below 6 and under the 1.9 ratio",
                                   {{0ms, S, {0, 5}, {0, 5}, V},
                                    {5ms, M, {5, 4}, {0, 4}, V},
                                    {5ms, M, {10, 6}, {0, 6}, V},
                                    {5ms, M, {12, 6}, {12, 6}, NONE}}},
                    FilterSequence{"a tie locks vertically; a horizontal lock holds on a tie",
                                   {{0ms, S, {4, 4}, {0, 4}, V},
                                    {0ms, S, {9, 1}, {9, 0}, H},
                                    {5ms, M, {7, 7}, {7, 0}, H},
                                    {5ms, M, {6, 11}, {6, 0}, H}}},
                    FilterSequence{"zero deltas: a move keeps the gesture, a start clears it",
                                   {{0ms, S, {3, 1}, {3, 0}, H},
                                    {20ms, M, {0, 0}, {0, 0}, H},
                                    // 20 + 20 ms since the last real event: a pause, so a new gesture.
                                    {20ms, M, {1, 3}, {0, 3}, V},
                                    {5ms, S, {0, 0}, {0, 0}, NONE}}},
                    FilterSequence{"end and cancel clear the lock and pass the delta",
                                   {{0ms, S, {3, 1}, {3, 0}, H},
                                    {5ms, TouchPhase::Ended, {2, 9}, {2, 9}, NONE},
                                    {0ms, S, {1, 3}, {0, 3}, V},
                                    {5ms, TouchPhase::Cancelled, {4, 1}, {4, 1}, NONE}}},
                    FilterSequence{"a clock going backwards counts as no time",
                                   {{0ms, S, {3, 1}, {3, 0}, H}, {-50ms, M, {1, 2}, {1, 0}, H}}}),
    [](const testing::TestParamInfo<FilterSequence>& case_info) { return "case" + std::to_string(case_info.index); });

// A zero Moved delta leaves last_event_time at the start. That is why the fourth sequence measures
// its 40 ms pause from the last nonzero event and not from the zero one.
TEST(AxisLock, ZeroMoveLeavesTheTimeAlone) {
    OngoingScroll scroll;
    Point<float> delta{3, 1};
    scroll.filter(delta, TouchPhase::Started, T0);
    Point<float> zero{0, 0};
    scroll.filter(zero, TouchPhase::Moved, T0 + 20ms);
    EXPECT_EQ(scroll.last_event_time, T0);
}

// ---- Velocity ----

VelocityTracker tracker_of(std::initializer_list<std::pair<std::chrono::microseconds, float>> samples) {
    VelocityTracker tracker;
    for (auto [time, x] : samples)
        tracker.add_sample(T0 + time, {Pixels(x), Pixels(2.0f * x)});
    return tracker;
}

TEST(Velocity, TwoPointAndDegenerateCases) {
    struct Case {
        const char* name;
        VelocityTracker tracker;
        float expected_x;
    };
    // Worked values: 5 px over 10 ms is 500 px/s. The 900 px sample lies 120 ms before the newest
    // and is left out, leaving only 110 to 120 ms. Samples at 20 and 70 ms are 50 ms apart, so
    // only the 70 and 80 ms samples count. Samples sharing one instant span no time and give 0, as
    // do zero or one sample.
    const Case cases[] = {
        {"no sample", VelocityTracker{}, 0.0f},
        {"one sample", tracker_of({{0ms, 40.0f}}), 0.0f},
        {"samples at one instant", tracker_of({{5ms, 0.0f}, {5ms, 10.0f}, {5ms, 30.0f}}), 0.0f},
        {"two samples 10 ms and 5 px apart", tracker_of({{0ms, 0.0f}, {10ms, 5.0f}}), 500.0f},
        {"a sample 120 ms older is ignored", tracker_of({{0ms, 900.0f}, {110ms, 0.0f}, {120ms, 5.0f}}), 500.0f},
        {"a 50 ms gap cuts the older samples",
         tracker_of({{0ms, -400.0f}, {20ms, -300.0f}, {70ms, 0.0f}, {80ms, 5.0f}}), 500.0f},
    };
    for (const Case& c : cases) {
        Point<float> v = c.tracker.velocity();
        EXPECT_EQ(v.x, c.expected_x) << c.name;
        EXPECT_EQ(v.y, 2.0f * c.expected_x) << c.name;
    }
}

TEST(Velocity, LeastSquaresSlopeAtTheNewestSample) {
    // x(t) = 5 + 200 t + 1000 t^2 with t in seconds before the newest sample: slope 200 there,
    // where the line through the ends would give 170.
    VelocityTracker tracker;
    // Four samples 10 ms apart, with the newest at t = 0. A straight-line least-squares fit
    // through these points also gives 170, so the 200 expected here needs a fit with a squared
    // term, read at the newest sample.
    for (int k = 0; k <= 3; ++k) {
        double t = (k - 3) * 0.01;
        tracker.add_sample(T0 + k * 10ms, {Pixels(static_cast<float>(5 + 200 * t + 1000 * t * t)), Pixels(0.0f)});
    }
    EXPECT_NEAR(tracker.velocity().x, 200.0f, 0.05f);
    EXPECT_EQ(tracker.velocity().y, 0.0f);
}

TEST(Velocity, KeepsTheTwentyNewestSamples) {
    VelocityTracker tracker;
    for (int k = 0; k < 25; ++k)
        tracker.add_sample(T0 + k * 1ms, {Pixels(static_cast<float>(k)), Pixels(0.0f)});
    // With 25 samples 1 ms apart, the five oldest (positions 0 to 4) are dropped, leaving 5 to 24
    // in order. They rise 1 px per ms, which is 1000 px/s.
    ASSERT_EQ(tracker.size(), 20u);
    EXPECT_EQ(tracker[0].position.x, Pixels(5.0f));
    EXPECT_EQ(tracker[19].position.x, Pixels(24.0f));
    EXPECT_NEAR(tracker.velocity().x, 1000.0f, 0.5f);
}

// ---- Fling ----

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

TEST(Fling, DecayAtTheDefaultRate) {
    ScrollPhysics physics{ScrollPhysics::Decay{0.998f}};
    // At 10 px/s there is no fling at all, neither duration nor distance.
    EXPECT_EQ(physics.fling_duration(10.0f), Duration::zero());
    EXPECT_EQ(physics.fling_distance(10.0f, 1s), 0.0f);

    Duration duration = physics.fling_duration(1000.0f);
    // The expected value is the number of milliseconds for 0.998 raised to that power to reach
    // 0.01, which is 10 over 1000 px/s: ln 0.01 / ln 0.998 ≈ 2300 ms.
    EXPECT_NEAR(seconds(duration), std::log(0.01) / std::log(0.998) / 1000.0, 1e-3);
    EXPECT_NEAR(seconds(duration), 2.30, 0.005);

    float total = physics.fling_distance(1000.0f, duration);
    // A speed of 1 px per ms, shrinking by 0.998 each ms, summed over that span gives about 0.99 /
    // ln(1 / 0.998) ≈ 494.5 px, hence 495 within 1.
    EXPECT_NEAR(total, 495.0f, 1.0f);
    // Past the end the distance stays at the total, and at 0 s it is 0.
    EXPECT_EQ(physics.fling_distance(1000.0f, duration + 5s), total);
    EXPECT_EQ(physics.fling_distance(1000.0f, 0s), 0.0f);
    float half = physics.fling_distance(1000.0f, duration / 2);
    // The decay covers more than half its distance in the first half of its time.
    EXPECT_GT(half, total / 2);
    EXPECT_LT(half, total);
}

TEST(Fling, SplineFollowsTheTable) {
    ScrollPhysics physics{ScrollPhysics::Spline{0.015f, 160.0f}};
    EXPECT_EQ(physics.fling_duration(0.0f), Duration::zero());
    Duration duration = physics.fling_duration(2000.0f);
    ASSERT_GT(duration, Duration::zero());
    EXPECT_LT(duration, 10s);
    EXPECT_GT(physics.fling_duration(4000.0f), duration);

    // Distance at a fraction of the duration follows SPLINE_POSITION. At 0 s it is the total times
    // entry 0, and at half the duration it is entry 50 (0.8584) of the total. Three times the
    // duration still gives exactly the total.
    float total = physics.fling_distance(2000.0f, duration);
    EXPECT_GT(total, 0.0f);
    EXPECT_EQ(physics.fling_distance(2000.0f, duration * 3), total);
    EXPECT_NEAR(physics.fling_distance(2000.0f, 0s), total * friction_spline::SPLINE_POSITION[0], 1e-3f);
    EXPECT_NEAR(physics.fling_distance(2000.0f, duration / 2) / total, 0.8584f, 1e-3f);
}

TEST(Fling, SplinePositionTable) {
    using friction_spline::SPLINE_POSITION;
    // The 101 entries run from about 2.3e-5 to exactly 1.0 at index 100, each larger than the one
    // before, so distance only grows during a fling.
    EXPECT_NEAR(SPLINE_POSITION[0], 2.3e-5f, 0.2e-5f);
    EXPECT_NEAR(SPLINE_POSITION[1], 0.0286f, 1e-4f);
    EXPECT_NEAR(SPLINE_POSITION[50], 0.8584f, 1e-4f);
    EXPECT_NEAR(SPLINE_POSITION[99], 0.99996f, 1e-5f);
    EXPECT_EQ(SPLINE_POSITION[100], 1.0f);
    for (std::size_t i = 1; i < 101; ++i)
        EXPECT_GT(SPLINE_POSITION[i], SPLINE_POSITION[i - 1]) << i;
}

// Each case must give zero duration and zero distance. The cases are non-finite speeds, a negative
// spline speed, decay rates outside the open range 0 to 1, friction that is NaN, negative or zero,
// and an infinite density.
TEST(Fling, BadParametersGiveNoFling) {
    constexpr float NAN_F = std::numeric_limits<float>::quiet_NaN();
    constexpr float INF = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        ScrollPhysics physics;
        float speed;
    };
    const Case cases[] = {
        {"NaN speed (decay)", {ScrollPhysics::Decay{0.998f}}, NAN_F},
        {"infinite speed (decay)", {ScrollPhysics::Decay{0.998f}}, INF},
        {"NaN speed (spline)", {ScrollPhysics::Spline{}}, NAN_F},
        {"infinite speed (spline)", {ScrollPhysics::Spline{}}, INF},
        {"negative speed (spline)", {ScrollPhysics::Spline{}}, -500.0f},
        {"rate NaN", {ScrollPhysics::Decay{NAN_F}}, 1000.0f},
        {"rate 1", {ScrollPhysics::Decay{1.0f}}, 1000.0f},
        {"rate 0", {ScrollPhysics::Decay{0.0f}}, 1000.0f},
        {"rate negative", {ScrollPhysics::Decay{-0.5f}}, 1000.0f},
        {"rate above 1", {ScrollPhysics::Decay{1.5f}}, 1000.0f},
        {"friction NaN", {ScrollPhysics::Spline{NAN_F, 1.0f}}, 1000.0f},
        {"friction negative", {ScrollPhysics::Spline{-0.015f, 1.0f}}, 1000.0f},
        {"friction zero", {ScrollPhysics::Spline{0.0f, 1.0f}}, 1000.0f},
        {"density infinite", {ScrollPhysics::Spline{0.015f, INF}}, 1000.0f},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.physics.fling_duration(c.speed), Duration::zero()) << c.name;
        EXPECT_EQ(c.physics.fling_distance(c.speed, 1s), 0.0f) << c.name;
    }
}

TEST(Fling, ExtremeDurationsAreCutToFit) {
    // A rate a hair below 1 and a wild speed would last for weeks.
    ScrollPhysics decay{ScrollPhysics::Decay{0.99999994f}};
    // Both setups would run far beyond an hour, so the duration is expected to stop at exactly one
    // hour and the decay distance after 10 s to stay finite.
    EXPECT_EQ(decay.fling_duration(1e30f), std::chrono::hours(1));
    EXPECT_TRUE(std::isfinite(decay.fling_distance(1e30f, 10s)));
    ScrollPhysics spline{ScrollPhysics::Spline{1e-30f, 1e-8f}};
    EXPECT_EQ(spline.fling_duration(3e38f), std::chrono::hours(1));
}

}  // namespace
}  // namespace lumo::gestures
