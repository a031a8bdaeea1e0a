// The float rules: total order, saturating conversion, rounding half toward zero and
// canonical hashing.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "lumo/support/float.hpp"

namespace lumo {
namespace {

constexpr float INF = std::numeric_limits<float>::infinity();
const float NaN = std::numeric_limits<float>::quiet_NaN();

TEST(TotalOrder, SortsNegativeZeroBelowZeroAndNaNsAtTheEnds) {
    // The values are listed in ascending total order, so the expected comparison of any two is the
    // comparison of their indices; -NaN lies below -INF and NaN above INF.
    const float ascending[] = {-NaN,
                               -INF,
                               -1.0f,
                               -std::numeric_limits<float>::denorm_min(),
                               -0.0f,
                               0.0f,
                               std::numeric_limits<float>::denorm_min(),
                               1.0f,
                               INF,
                               NaN};
    for (std::size_t i = 0; i < std::size(ascending); ++i)
        for (std::size_t j = 0; j < std::size(ascending); ++j)
            EXPECT_EQ(total_cmp(ascending[i], ascending[j]), i <=> j) << i << " vs " << j;
}

TEST(TotalOrder, MinMaxAndEquality) {
    // total_min returns -0.0 whichever argument it comes in.
    EXPECT_TRUE(std::signbit(total_min(0.0f, -0.0f)));
    EXPECT_TRUE(std::signbit(total_min(-0.0f, 0.0f)));
    EXPECT_FALSE(std::signbit(total_max(-0.0f, 0.0f)));
    EXPECT_TRUE(std::isnan(total_max(1.0f, NaN)));  // NaN is the largest
    // Since NaN is the largest value, total_min returns the other argument, while -NaN is the
    // smallest.
    EXPECT_EQ(total_min(1.0f, NaN), 1.0f);
    EXPECT_TRUE(std::isnan(total_min(1.0f, -NaN)));
    // Unlike ==, total_eq tells the zeros apart and finds NaN equal to itself.
    EXPECT_FALSE(total_eq(0.0f, -0.0f));
    EXPECT_TRUE(total_eq(NaN, NaN));
    EXPECT_EQ(total_clamp(5.0f, 0.0f, 1.0f), 1.0f);
    // The double overload orders the zeros the same way.
    EXPECT_EQ(total_cmp(-0.0, 0.0), std::strong_ordering::less);
    // The NaN-ignoring forms are the standard ones.
    EXPECT_EQ(std::fmin(NaN, 2.0f), 2.0f);
}

TEST(SaturatingCast, ClampsTruncatesAndMapsNaNToZero) {
    struct Case {
        float in;
        std::int32_t out;
    } cases[] = {
        {1.9f, 1},         {-1.9f, -1},       {NaN, 0},           {INF, INT32_MAX},
        {-INF, INT32_MIN}, {3e9f, INT32_MAX}, {-3e9f, INT32_MIN}, {2147483520.0f, 2147483520},
    };
    for (auto c : cases)
        EXPECT_EQ(saturating_cast<std::int32_t>(c.in), c.out) << c.in;
    // Unsigned targets clamp negatives to 0 and large values to the maximum.
    EXPECT_EQ(saturating_cast<std::uint8_t>(-5.0f), 0);
    EXPECT_EQ(saturating_cast<std::uint8_t>(300.0f), 255);
    EXPECT_EQ(saturating_cast<std::uint32_t>(4294967296.0), UINT32_MAX);
    EXPECT_EQ(saturating_cast<std::int64_t>(1e30f), INT64_MAX);
    EXPECT_EQ(saturating_cast<std::uint64_t>(1.8446744073709552e19), UINT64_MAX);
}

TEST(RoundHalfTowardZero, HalvesGoTowardZero) {
    struct Case {
        float in, out;
    } cases[] = {
        {2.5f, 2.0f},
        {-2.5f, -2.0f},
        {2.5000002f, 3.0f},
        {0.5f, 0.0f},
        {-0.5f, -0.0f},
        {1.4999999f, 1.0f},
        {1.5f, 1.0f},
        {3.7f, 4.0f},
        {-3.7f, -4.0f},
        {8388607.5f, 8388607.0f},
        {16777216.0f, 16777216.0f},
        {0.0f, 0.0f},
    };
    for (auto c : cases)
        EXPECT_EQ(round_half_toward_zero(c.in), c.out) << c.in;
    // -0.4 rounds to zero and keeps its negative sign.
    EXPECT_TRUE(std::signbit(round_half_toward_zero(-0.4f)));
    EXPECT_TRUE(std::isnan(round_half_toward_zero(NaN)));
    EXPECT_EQ(round_half_toward_zero(-INF), -INF);
    // The double overload follows the same rule.
    EXPECT_EQ(round_half_toward_zero(2.5), 2.0);
}

TEST(CanonicalBits, ZerosAndNaNsCollapse) {
    // Both zeros give the same bits, and so do NaNs of either sign, while nonzero values keep
    // their sign.
    EXPECT_EQ(canonical_bits(0.0f), canonical_bits(-0.0f));
    EXPECT_EQ(canonical_bits(NaN), canonical_bits(-NaN));
    EXPECT_NE(canonical_bits(1.0f), canonical_bits(-1.0f));
    EXPECT_EQ(canonical_bits(-0.0), canonical_bits(0.0));
}

}  // namespace
}  // namespace lumo
