/*
 * Keeps the shader records and the CPU shading helpers in step with the scene. Compile-time checks
 * pin each GPU record to its scene record field by field, so a scene buffer can be handed to the
 * shaders without conversion. A texture2d reads texels from a raw byte view, clamping coordinates
 * to the edge, and sample_clamped blends four such texels bilinearly. Screen-space derivatives
 * come from a per-thread FragmentDerivatives: a varying's address inside the registered input
 * block picks its entries in the per-word ddx or ddy arrays.
 */
#include "lumo_apple/shader_cpu.hpp"

#include <algorithm>

#include "lumo/foundation/scene.hpp"

namespace lumo_apple::shaders {

// The GPU records are the scene's, byte for byte.
#define LUMO_SAME_FIELD(gpu, cpu, gpu_field, cpu_field) \
    static_assert(offsetof(gpu, gpu_field) == offsetof(cpu, cpu_field), #gpu "." #gpu_field)
// Each field check compares one field's offset in both types, and its message names the GPU field,
// so a drifting layout fails the build at the field that moved.
#define LUMO_SAME_SIZE(gpu, cpu) static_assert(sizeof(gpu) == sizeof(cpu), #gpu " size")

LUMO_SAME_SIZE(Hsla, lumo::Hsla);
LUMO_SAME_FIELD(Hsla, lumo::Hsla, a, a);
LUMO_SAME_SIZE(Background, lumo::Background);
LUMO_SAME_FIELD(Background, lumo::Background, color_space, color_space);
LUMO_SAME_FIELD(Background, lumo::Background, solid, solid);
LUMO_SAME_FIELD(Background, lumo::Background, gradient_angle_or_pattern_height, gradient_angle_or_pattern_height);
LUMO_SAME_FIELD(Background, lumo::Background, colors, colors);
LUMO_SAME_FIELD(Background, lumo::Background, pad, pad);
// Some records are also pinned to absolute sizes, so a change made to both types alike still fails
// here.
static_assert(sizeof(Background) == 72 && sizeof(LinearColorStop) == 20);
LUMO_SAME_SIZE(AtlasTile, lumo::AtlasTile);
LUMO_SAME_FIELD(AtlasTile, lumo::AtlasTile, tile_id, tile_id);
LUMO_SAME_FIELD(AtlasTile, lumo::AtlasTile, bounds, bounds);
LUMO_SAME_SIZE(TransformationMatrix, lumo::TransformationMatrix);
LUMO_SAME_FIELD(TransformationMatrix, lumo::TransformationMatrix, translation, translation);

LUMO_SAME_SIZE(Quad, lumo::Quad);
LUMO_SAME_FIELD(Quad, lumo::Quad, border_style, border_style);
LUMO_SAME_FIELD(Quad, lumo::Quad, bounds, bounds);
LUMO_SAME_FIELD(Quad, lumo::Quad, content_mask, content_mask);
LUMO_SAME_FIELD(Quad, lumo::Quad, background, background);
LUMO_SAME_FIELD(Quad, lumo::Quad, border_color, border_color);
LUMO_SAME_FIELD(Quad, lumo::Quad, corner_radii, corner_radii);
LUMO_SAME_FIELD(Quad, lumo::Quad, border_widths, border_widths);
static_assert(sizeof(Quad) == 160);

LUMO_SAME_SIZE(Shadow, lumo::Shadow);
LUMO_SAME_FIELD(Shadow, lumo::Shadow, blur_radius, blur_radius);
LUMO_SAME_FIELD(Shadow, lumo::Shadow, bounds, bounds);
LUMO_SAME_FIELD(Shadow, lumo::Shadow, corner_radii, corner_radii);
LUMO_SAME_FIELD(Shadow, lumo::Shadow, content_mask, content_mask);
LUMO_SAME_FIELD(Shadow, lumo::Shadow, color, color);
LUMO_SAME_FIELD(Shadow, lumo::Shadow, element_bounds, element_bounds);
LUMO_SAME_FIELD(Shadow, lumo::Shadow, element_corner_radii, element_corner_radii);
LUMO_SAME_FIELD(Shadow, lumo::Shadow, inset, inset);
LUMO_SAME_FIELD(Shadow, lumo::Shadow, pad, pad);
static_assert(sizeof(Shadow) == 112);

LUMO_SAME_SIZE(Underline, lumo::Underline);
LUMO_SAME_FIELD(Underline, lumo::Underline, bounds, bounds);
LUMO_SAME_FIELD(Underline, lumo::Underline, content_mask, content_mask);
LUMO_SAME_FIELD(Underline, lumo::Underline, color, color);
LUMO_SAME_FIELD(Underline, lumo::Underline, thickness, thickness);
LUMO_SAME_FIELD(Underline, lumo::Underline, wavy, wavy);
static_assert(sizeof(Underline) == 64);

LUMO_SAME_SIZE(MonochromeSprite, lumo::MonochromeSprite);
LUMO_SAME_FIELD(MonochromeSprite, lumo::MonochromeSprite, bounds, bounds);
LUMO_SAME_FIELD(MonochromeSprite, lumo::MonochromeSprite, content_mask, content_mask);
LUMO_SAME_FIELD(MonochromeSprite, lumo::MonochromeSprite, color, color);
LUMO_SAME_FIELD(MonochromeSprite, lumo::MonochromeSprite, tile, tile);
LUMO_SAME_FIELD(MonochromeSprite, lumo::MonochromeSprite, transformation, transformation);
static_assert(sizeof(MonochromeSprite) == 112);

LUMO_SAME_SIZE(PolychromeSprite, lumo::PolychromeSprite);
LUMO_SAME_FIELD(PolychromeSprite, lumo::PolychromeSprite, grayscale, grayscale);
LUMO_SAME_FIELD(PolychromeSprite, lumo::PolychromeSprite, opacity, opacity);
LUMO_SAME_FIELD(PolychromeSprite, lumo::PolychromeSprite, bounds, bounds);
LUMO_SAME_FIELD(PolychromeSprite, lumo::PolychromeSprite, content_mask, content_mask);
LUMO_SAME_FIELD(PolychromeSprite, lumo::PolychromeSprite, corner_radii, corner_radii);
LUMO_SAME_FIELD(PolychromeSprite, lumo::PolychromeSprite, tile, tile);
static_assert(sizeof(PolychromeSprite) == 96);

LUMO_SAME_SIZE(PathVertex_ScaledPixels, lumo::PathVertex);
LUMO_SAME_FIELD(PathVertex_ScaledPixels, lumo::PathVertex, st_position, st_position);
LUMO_SAME_FIELD(PathVertex_ScaledPixels, lumo::PathVertex, content_mask, content_mask);
// The path rasterisation vertex, the path sprite and the surface bounds are checked only against
// literal sizes and offsets.
static_assert(sizeof(PathRasterizationVertex) == 104 && offsetof(PathRasterizationVertex, color) == 16 &&
              offsetof(PathRasterizationVertex, bounds) == 88);
static_assert(sizeof(PathSprite) == 16 && sizeof(SurfaceBounds) == 32 && offsetof(SurfaceBounds, content_mask) == 16);

#undef LUMO_SAME_FIELD
#undef LUMO_SAME_SIZE

// Clamps both coordinates to the last texel, so any out-of-range index reads an edge texel. It
// then decodes by pixel_format: 1 and 10 read one byte per texel (into alpha, or into red), 30
// reads two bytes (red, green), 70 reads four bytes in order, and 80 reads four bytes with the
// first and third swapped; any other format reads as the zero vector.
float4 texture2d::texel(std::int64_t x, std::int64_t y) const {
    x = std::clamp<std::int64_t>(x, 0, std::int64_t{view.width} - 1);
    y = std::clamp<std::int64_t>(y, 0, std::int64_t{view.height} - 1);
    // Rows are row_bytes apart, which may exceed the width times the texel size; x indexes within
    // the row, scaled by the texel's byte count below.
    const std::uint8_t* t = view.texels + static_cast<std::size_t>(y) * view.row_bytes;
    // Each byte is converted through the UNORM8_FLOATS table, indexed by the byte itself.
    auto unorm = [](std::uint8_t v) { return UNORM8_FLOATS.values[v]; };
    switch (view.pixel_format) {
        case 1:
            return {0.0f, 0.0f, 0.0f, unorm(t[x])};
        case 10:
            return {unorm(t[x]), 0.0f, 0.0f, 1.0f};
        case 30:
            return {unorm(t[2 * x]), unorm(t[2 * x + 1]), 0.0f, 1.0f};
        case 70:
            return {unorm(t[4 * x]), unorm(t[4 * x + 1]), unorm(t[4 * x + 2]), unorm(t[4 * x + 3])};
        case 80:
            return {unorm(t[4 * x + 2]), unorm(t[4 * x + 1]), unorm(t[4 * x]), unorm(t[4 * x + 3])};
        default:
            return {};
    }
}

// Coordinates are in texels, not normalised. The texels at floor(x), floor(y) and one beyond on
// each axis are blended by the fractional parts: x = 2.25, y = 5 blends columns 2 and 3 with fx =
// 0.25, and rows 5 and 6 with fy = 0. A NaN or infinite coordinate reads texel (0, 0).
float4 texture2d::sample_clamped(float x, float y) const {
    if (!std::isfinite(x) || !std::isfinite(y))
        return texel(0, 0);
    const float x0 = std::floor(x);
    const float y0 = std::floor(y);
    const float fx = x - x0;
    const float fy = y - y0;
    // Far outside the texture every coordinate clamps to the edge anyway.
    const auto ix = static_cast<std::int64_t>(std::fmax(std::fmin(x0, 1e9f), -1e9f));
    const auto iy = static_cast<std::int64_t>(std::fmax(std::fmin(y0, 1e9f), -1e9f));
    const float4 top = mix(texel(ix, iy), texel(ix + 1, iy), fx);
    const float4 bottom = mix(texel(ix, iy + 1), texel(ix + 1, iy + 1), fx);
    return mix(top, bottom, fy);
}

// Thread-local, so threads shading fragments at the same time each see their own input block and
// derivative arrays.
FragmentDerivatives& current_derivatives() noexcept {
    thread_local FragmentDerivatives derivatives;
    return derivatives;
}

namespace {

// Finds the varying's byte offset inside the current input block of d.words 4-byte words and
// returns that word and the next from per_word: a varying at byte 8 reads per_word[2] and
// per_word[3]. With no block, no array, or an address not wholly inside the block, the derivative
// is zero.
float2 derivative(const float2& varying, const float* per_word) {
    const auto& d = current_derivatives();
    if (!d.input || !per_word)
        return {};
    const auto* base = static_cast<const std::uint8_t*>(d.input);
    const auto* at = reinterpret_cast<const std::uint8_t*>(&varying);
    if (at < base || at + sizeof(float2) > base + d.words * 4)
        return {};
    const std::size_t word = static_cast<std::size_t>(at - base) / 4;
    return {per_word[word], per_word[word + 1]};
}

}  // namespace

// Both read the calling thread's derivatives: ddx for dfdx, ddy for dfdy.
float2 dfdx(const float2& varying) { return derivative(varying, current_derivatives().ddx); }
float2 dfdy(const float2& varying) { return derivative(varying, current_derivatives().ddy); }

}  // namespace lumo_apple::shaders
