#pragma once
// The shaders of shaders.h as C++, for the CPU rasteriser: the Metal shading language's
// vectors and functions as far as the shaders use them, with the GPU's float rules (min and
// max ignore NaN, clamp is built from them), then the shader text itself inside
// lumo_apple::shaders.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace lumo_apple::shaders {

using uint = std::uint32_t;

struct float2 {
    float x = 0.0f;
    float y = 0.0f;
    constexpr float2() = default;
    constexpr float2(float x_, float y_) : x(x_), y(y_) {}
};

struct float4 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float w = 0.0f;
    constexpr float4() = default;
    constexpr float4(float x_, float y_, float z_, float w_) : x(x_), y(y_), z(z_), w(w_) {}
};

#define LUMO_SHADER_VECTOR_OPS(op)                                                                                \
    constexpr float2 operator op(float2 a, float2 b) { return {a.x op b.x, a.y op b.y}; }                         \
    constexpr float2 operator op(float2 a, float b) { return {a.x op b, a.y op b}; }                              \
    constexpr float2 operator op(float a, float2 b) { return {a op b.x, a op b.y}; }                              \
    constexpr float4 operator op(float4 a, float4 b) { return {a.x op b.x, a.y op b.y, a.z op b.z, a.w op b.w}; } \
    constexpr float4 operator op(float4 a, float b) { return {a.x op b, a.y op b, a.z op b, a.w op b}; }          \
    constexpr float4 operator op(float a, float4 b) { return {a op b.x, a op b.y, a op b.z, a op b.w}; }
LUMO_SHADER_VECTOR_OPS(+)
LUMO_SHADER_VECTOR_OPS(-)
LUMO_SHADER_VECTOR_OPS(*)
LUMO_SHADER_VECTOR_OPS(/)
#undef LUMO_SHADER_VECTOR_OPS

inline float abs(float v) { return std::fabs(v); }
inline float2 abs(float2 v) { return {std::fabs(v.x), std::fabs(v.y)}; }
// The GPU's min and max: a NaN operand yields the other one (as fmin and fmax, without the
// library call).
inline float min(float a, float b) { return (b < a || a != a) ? b : a; }
inline float max(float a, float b) { return (b > a || a != a) ? b : a; }
inline float2 max(float2 a, float2 b) { return {max(a.x, b.x), max(a.y, b.y)}; }
inline float2 min(float2 a, float2 b) { return {min(a.x, b.x), min(a.y, b.y)}; }
inline float clamp(float v, float lo, float hi) { return min(max(v, lo), hi); }
inline float saturate(float v) { return clamp(v, 0.0f, 1.0f); }
inline float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
inline float floor(float v) { return std::floor(v); }
inline float2 floor(float2 v) { return {std::floor(v.x), std::floor(v.y)}; }
// Below 1 even where x - floor(x) rounds up to it.
inline float fract(float v) { return min(v - std::floor(v), 0x1.fffffep-1f); }
inline float fmod(float a, float b) { return std::fmod(a, b); }
inline float sqrt(float v) { return std::sqrt(v); }
inline float pow(float a, float b) { return std::pow(a, b); }
inline float exp(float v) { return std::exp(v); }
inline float sin(float v) { return std::sin(v); }
inline float cos(float v) { return std::cos(v); }
inline float atan2(float y, float x) { return std::atan2(y, x); }
inline float dot(float2 a, float2 b) { return a.x * b.x + a.y * b.y; }
inline float length(float2 v) { return std::sqrt(v.x * v.x + v.y * v.y); }
inline float4 mix(float4 a, float4 b, float t) { return a + (b - a) * t; }
inline float select(float a, float b, bool c) { return c ? b : a; }

// Eight pixels of a row at once, for the shaders' per-pixel templates: each lane goes through
// the same IEEE operations as the scalar float (no fused multiply-add on the baseline target),
// so a lane holds what the scalar shader gives for its pixel. The lanes are an array, not a
// vector: a lone 32-byte vector is passed in a register only where AVX is on, so functions
// built for AVX and for the baseline could not call each other; an array travels in memory for
// both. The operations are forced inline, so the vectors stay in registers.
#define LUMO_LANES_INLINE [[gnu::always_inline]] inline
// Only these inlined helpers take or give the vectors themselves: no call carries one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

struct float_lanes {
    static constexpr int COUNT = 8;
    using vector = float __attribute__((vector_size(32)));
    float lane[COUNT];
    float_lanes() = default;
    LUMO_LANES_INLINE float_lanes(float s) : float_lanes(vector{} + s) {}  // NOLINT: a float is every lane
    LUMO_LANES_INLINE explicit float_lanes(const vector& v) { std::memcpy(lane, &v, sizeof lane); }
    LUMO_LANES_INLINE vector get() const {
        vector v;
        std::memcpy(&v, lane, sizeof v);
        return v;
    }
};

struct lanes_mask {
    using vector = std::int32_t __attribute__((vector_size(32)));
    std::int32_t lane[float_lanes::COUNT];
    LUMO_LANES_INLINE explicit lanes_mask(const vector& m) { std::memcpy(lane, &m, sizeof lane); }
    LUMO_LANES_INLINE vector get() const {
        vector m;
        std::memcpy(&m, lane, sizeof m);
        return m;
    }
};

#define LUMO_SHADER_LANES_OPS(op)                                                                           \
    LUMO_LANES_INLINE float_lanes operator op(float_lanes a, float_lanes b) {                               \
        return float_lanes(a.get() op b.get());                                                             \
    }                                                                                                       \
    LUMO_LANES_INLINE float_lanes operator op(float_lanes a, float b) { return float_lanes(a.get() op b); } \
    LUMO_LANES_INLINE float_lanes operator op(float a, float_lanes b) { return float_lanes(a op b.get()); }
LUMO_SHADER_LANES_OPS(+)
LUMO_SHADER_LANES_OPS(-)
LUMO_SHADER_LANES_OPS(*)
LUMO_SHADER_LANES_OPS(/)
#undef LUMO_SHADER_LANES_OPS

LUMO_LANES_INLINE lanes_mask operator<(float_lanes a, float b) { return lanes_mask(a.get() < b); }
LUMO_LANES_INLINE lanes_mask operator>(float_lanes a, float b) { return lanes_mask(a.get() > b); }
LUMO_LANES_INLINE float_lanes select(float_lanes a, float_lanes b, lanes_mask c) {
    return float_lanes(c.get() ? b.get() : a.get());
}
LUMO_LANES_INLINE float_lanes select(float a, float b, lanes_mask c) {
    return select(float_lanes(a), float_lanes(b), c);
}
LUMO_LANES_INLINE float_lanes abs(float_lanes v) {
    return float_lanes(
        reinterpret_cast<float_lanes::vector>(reinterpret_cast<lanes_mask::vector>(v.get()) & 0x7fffffff));
}
LUMO_LANES_INLINE float_lanes sign(float_lanes v) {
    return select(select(0.0f, -1.0f, v < 0.0f), float_lanes(1.0f), v > 0.0f);
}
#pragma GCC diagnostic pop
#undef LUMO_LANES_INLINE

// A texture as the rasteriser binds it: rows of texels, top row first.
struct TextureView {
    const std::uint8_t* texels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t row_bytes = 0;
    std::uint32_t pixel_format = 0;  // MTLPixelFormat: A8 1, R8 10, RG8 30, RGBA8 70, BGRA8 80
};

struct sampler {};

// Clamp-to-edge linear filtering at texel centres, as a sampler with linear min and mag
// filters reads a texture.
struct texture2d {
    TextureView view;
    float4 texel(std::int64_t x, std::int64_t y) const;
    float4 sample(sampler, float2 position) const;

private:
    // The four texels of a sample by the edge-clamping path.
    float4 sample_clamped(float x, float y) const;
};

// byte / 255 for every byte, as the division gives it.
inline constexpr auto UNORM8_FLOATS = [] {
    struct Table {
        float values[256];
    } table{};
    for (int i = 0; i < 256; ++i)
        table.values[i] = static_cast<float>(i) / 255.0f;
    return table;
}();

// Inside the texture the four texels are read directly; near an edge (and for the formats
// sampled rarely) through texel's clamping.
inline float4 texture2d::sample(sampler, float2 position) const {
    if (!view.texels || view.width == 0 || view.height == 0)
        return {};
    // Texel centres sit at half-integers: shift so that a centre samples its texel alone.
    const float x = position.x * static_cast<float>(view.width) - 0.5f;
    const float y = position.y * static_cast<float>(view.height) - 0.5f;
    const bool inside =
        x >= 0.0f && y >= 0.0f && x < static_cast<float>(view.width - 1) && y < static_cast<float>(view.height - 1);
    if (!inside || (view.pixel_format != 80 && view.pixel_format != 1))
        return sample_clamped(x, y);
    const float x0 = std::floor(x);
    const float y0 = std::floor(y);
    const float fx = x - x0;
    const float fy = y - y0;
    const auto ix = static_cast<std::size_t>(x0);
    const auto iy = static_cast<std::size_t>(y0);
    const std::uint8_t* row0 = view.texels + iy * view.row_bytes;
    const std::uint8_t* row1 = row0 + view.row_bytes;
    const float* unorm = UNORM8_FLOATS.values;
    if (view.pixel_format == 1) {
        const float top = unorm[row0[ix]] + (unorm[row0[ix + 1]] - unorm[row0[ix]]) * fx;
        const float bottom = unorm[row1[ix]] + (unorm[row1[ix + 1]] - unorm[row1[ix]]) * fx;
        return {0.0f, 0.0f, 0.0f, top + (bottom - top) * fy};
    }
    // BGRA texels four channels at a time: the same divisions and mixes, channel by channel.
    using channels = float __attribute__((vector_size(16)));
    auto bgra = [](const std::uint8_t* t) {
#if defined(__SSE2__)
        int packed = 0;
        std::memcpy(&packed, t, 4);
        const __m128i zero = _mm_setzero_si128();
        const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero);
        return reinterpret_cast<channels>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero))) / 255.0f;
#else
        std::uint8_t __attribute__((vector_size(4))) b;
        std::memcpy(&b, t, 4);
        return __builtin_convertvector(b, channels) / 255.0f;
#endif
    };
    const channels left0 = bgra(row0 + 4 * ix), left1 = bgra(row1 + 4 * ix);
    const channels top = left0 + (bgra(row0 + 4 * ix + 4) - left0) * fx;
    const channels bottom = left1 + (bgra(row1 + 4 * ix + 4) - left1) * fx;
    const channels c = top + (bottom - top) * fy;
    return {c[2], c[1], c[0], c[3]};
}

// Derivatives for dfdx and dfdy: the rasteriser sets them for the fragment input being shaded
// (per triangle, since varyings are linear across it), one entry per 4-byte word of the input.
struct FragmentDerivatives {
    const void* input = nullptr;
    std::size_t words = 0;
    const float* ddx = nullptr;
    const float* ddy = nullptr;
};
FragmentDerivatives& current_derivatives() noexcept;
// The derivative of a field of the fragment input being shaded; zero for anything else.
float2 dfdx(const float2& varying);
float2 dfdy(const float2& varying);

// Whether the CPU entry points take their fast paths (on by default): runs of pixels they shade
// with the shader's row terms taken once. Off, every pixel runs the fragment as written, which
// tests compare the fast paths with, byte for byte.
void set_cpu_fast_paths(bool enabled) noexcept;

#define SHADER_GLOBAL inline constexpr
#define SHADER_CONSTANT const
#define SHADER_ATTR(...)
#define SHADER_VERTEX inline
#define SHADER_FRAGMENT inline
#define SHADER_TEXTURE texture2d
#define SHADER_LINEAR_SAMPLER(name) \
    const sampler name {}
#define SHADER_STAGE_IN(type) const type&

#include "lumo_apple/shaders.h"

#undef SHADER_GLOBAL
#undef SHADER_CONSTANT
#undef SHADER_ATTR
#undef SHADER_VERTEX
#undef SHADER_FRAGMENT
#undef SHADER_TEXTURE
#undef SHADER_LINEAR_SAMPLER
#undef SHADER_STAGE_IN

}  // namespace lumo_apple::shaders
