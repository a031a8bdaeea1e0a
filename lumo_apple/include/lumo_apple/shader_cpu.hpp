#pragma once
// The shaders of shaders.h as C++, for the CPU rasteriser: the Metal shading language's
// vectors and functions as far as the shaders use them, with the GPU's float rules (min and
// max ignore NaN, clamp is built from them), then the shader text itself inside
// lumo_apple::shaders.

#include <cmath>
#include <cstddef>
#include <cstdint>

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
// The GPU's min and max: a NaN operand yields the other one.
inline float min(float a, float b) { return std::fmin(a, b); }
inline float max(float a, float b) { return std::fmax(a, b); }
inline float2 max(float2 a, float2 b) { return {std::fmax(a.x, b.x), std::fmax(a.y, b.y)}; }
inline float2 min(float2 a, float2 b) { return {std::fmin(a.x, b.x), std::fmin(a.y, b.y)}; }
inline float clamp(float v, float lo, float hi) { return std::fmin(std::fmax(v, lo), hi); }
inline float saturate(float v) { return clamp(v, 0.0f, 1.0f); }
inline float sign(float v) { return v > 0.0f ? 1.0f : (v < 0.0f ? -1.0f : 0.0f); }
inline float floor(float v) { return std::floor(v); }
inline float2 floor(float2 v) { return {std::floor(v.x), std::floor(v.y)}; }
// Below 1 even where x - floor(x) rounds up to it.
inline float fract(float v) { return std::fmin(v - std::floor(v), 0x1.fffffep-1f); }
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
};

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
