#pragma once
// Floats as the framework compares, rounds and hashes them. Every place that needs one of
// these rules goes through the helper here, so the rule is written once.
//
// - total_cmp: the IEEE 754 total order (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN).
// - NaN-ignoring min and max are std::fmin / std::fmax; they have no wrapper.
// - saturating_cast: float to integer, truncating toward zero, clamped to the integer's
//   range, NaN giving 0.
// - round_half_toward_zero: to the nearest integer, halves going toward zero.
// - canonical_bits: the bits to hash a float key by, +0 and -0 alike.

#include <bit>
#include <cmath>
#include <compare>
#include <concepts>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace lumo {

// The signed integer whose order is the total order of the float: b ^ ((b >> 31) >>> 1).
constexpr std::int32_t total_order_key(float value) noexcept {
    auto bits = std::bit_cast<std::int32_t>(value);
    return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}
constexpr std::int64_t total_order_key(double value) noexcept {
    auto bits = std::bit_cast<std::int64_t>(value);
    return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

template <std::floating_point F>
constexpr std::strong_ordering total_cmp(F a, F b) noexcept {
    return total_order_key(a) <=> total_order_key(b);
}

// Equal in the total order: identical bit patterns (so 0.0 and -0.0 differ, a NaN equals
// the same NaN).
template <std::floating_point F>
constexpr bool total_eq(F a, F b) noexcept {
    return total_order_key(a) == total_order_key(b);
}

// The smaller and the larger in the total order; on a tie the first argument is returned.
template <std::floating_point F>
constexpr F total_min(F a, F b) noexcept {
    return total_cmp(b, a) < 0 ? b : a;
}
template <std::floating_point F>
constexpr F total_max(F a, F b) noexcept {
    return total_cmp(b, a) > 0 ? b : a;
}
// Clamped into [low, high] in the total order.
template <std::floating_point F>
constexpr F total_clamp(F value, F low, F high) noexcept {
    return total_min(total_max(value, low), high);
}

// Float to integer the way a saturating conversion does: truncation toward zero, values
// beyond the range give the range's ends, NaN gives 0. Never a bare static_cast.
template <std::integral I, std::floating_point F>
constexpr I saturating_cast(F value) noexcept {
    if (std::isnan(value))
        return 0;
    // The bounds as long double are exact for every integer type up to 64 bits.
    constexpr auto low = static_cast<long double>(std::numeric_limits<I>::min());
    constexpr auto high = static_cast<long double>(std::numeric_limits<I>::max());
    long double wide = static_cast<long double>(value);
    if (wide <= low)
        return std::numeric_limits<I>::min();
    if (wide >= high)
        return std::numeric_limits<I>::max();
    return static_cast<I>(wide);
}

// To the nearest integer, exact halves toward zero (2.5 -> 2, -2.5 -> -2). NaN and the
// infinities come back unchanged; -0.4 gives -0.
template <std::floating_point F>
F round_half_toward_zero(F value) noexcept {
    if (!std::isfinite(value))
        return value;
    // In long double the subtraction is exact for every float and double input.
    long double magnitude = std::fabs(static_cast<long double>(value));
    long double rounded = std::ceil(magnitude - 0.5L);
    return static_cast<F>(std::copysign(rounded, static_cast<long double>(value)));
}

// Bits to hash a float key by: +0 and -0 give the same bits, every NaN the same bits.
// (Callers never cache a NaN key; this only keeps the hash consistent with ==.)
constexpr std::uint32_t canonical_bits(float value) noexcept {
    if (value == 0.0f)
        return 0;
    if (value != value)
        return 0x7fc00000u;
    return std::bit_cast<std::uint32_t>(value);
}
constexpr std::uint64_t canonical_bits(double value) noexcept {
    if (value == 0.0)
        return 0;
    if (value != value)
        return 0x7ff8000000000000ull;
    return std::bit_cast<std::uint64_t>(value);
}

}  // namespace lumo
