// The shaders compiled for the stand-in's CPU Metal: each entry point of shaders.h wrapped in
// the stand-in's calling convention and registered under the exact Metal source text, as a
// Metal compiler would have compiled that text. Linked into programs that render here.
#include <macos_services/metal_compiled_library.hpp>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "lumo_apple/shader_cpu.hpp"
#include "lumo_apple/shader_source.hpp"

namespace lumo_apple::shaders {

namespace {

using macos_services::metal::CompiledFunction;
using macos_services::metal::ShaderArguments;
using macos_services::testing::RasterSpan;
using macos_services::testing::RasterVertex;

template <class T>
const T* buffer(const ShaderArguments& a, int index) {
    return static_cast<const T*>(a.buffers[index]);
}

texture2d texture(const ShaderArguments& a, int index) {
    const auto& t = a.textures[index];
    return texture2d{{t.texels, t.width, t.height, t.row_bytes, t.pixel_format}};
}

// A vertex output becomes the rasteriser's vertex: the position, the hardware clip distances
// when the output has them, and every other word in order, which is the fragment input after
// its position.
template <class Output>
void to_raster_vertex(const Output& output, std::size_t clip_offset, RasterVertex& out) {
    static_assert(std::is_trivially_copyable_v<Output>);
    out.x = output.position.x;
    out.y = output.position.y;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(&output);
    std::size_t words = (sizeof(Output) - sizeof(float4)) / 4;
    if (clip_offset != 0) {
        std::memcpy(out.clip_distance, bytes + clip_offset, sizeof(float) * 4);
        words -= 4;
    }
    static_assert((sizeof(Output) - sizeof(float4)) / 4 <= macos_services::testing::MAX_RASTER_WORDS);
    out.word_count = static_cast<std::uint32_t>(words);
    std::size_t w = 0;
    for (std::size_t at = sizeof(float4); at < sizeof(Output); at += 4) {
        if (clip_offset != 0 && at >= clip_offset && at < clip_offset + 16)
            continue;
        std::memcpy(&out.words[w++], bytes + at, 4);
    }
}

// The fragment input rebuilt from the rasteriser's words, with dfdx and dfdy pointed at it,
// then the shader run for each pixel of the span with the position and smooth words stepped.
template <class Input, class Run>
void run_fragment(const RasterSpan& span, float* rgba, Run run) {
    Input in;
    static_assert(std::is_trivially_copyable_v<Input>);
    std::memcpy(static_cast<void*>(&in), span.input, std::min(sizeof(Input), span.words * 4));
    auto* bytes = reinterpret_cast<std::uint8_t*>(&in);
    const std::size_t smooth =
        std::min(span.smooth_words, sizeof(Input) / 4 - std::min<std::size_t>(sizeof(Input) / 4, 4));
    current_derivatives() = {&in, sizeof(Input) / 4, span.ddx, span.ddy};
    for (std::uint32_t k = 0; k < span.count; ++k) {
        if (k != 0) {
            const float x = static_cast<float>(span.x + k) + 0.5f;
            std::memcpy(bytes, &x, 4);
            for (std::size_t w = 0; w < smooth; ++w) {
                const auto value = static_cast<float>(span.smooth_start[w] + k * span.smooth_step[w]);
                std::memcpy(bytes + (4 + w) * 4, &value, 4);
            }
        }
        const float4 color = run(in);
        rgba[4 * k] = color.x;
        rgba[4 * k + 1] = color.y;
        rgba[4 * k + 2] = color.z;
        rgba[4 * k + 3] = color.w;
    }
    current_derivatives() = {};
}

#define CLIP_OFFSET(Output) offsetof(Output, clip_distance)

void quad_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(quad_vertex(v, i, buffer<float2>(a, 0), buffer<Quad>(a, 1), buffer<Size_DevicePixels>(a, 2)),
                     CLIP_OFFSET(QuadVertexOutput), out);
}
void quad_fragment_cpu(const ShaderArguments& a, const RasterSpan& span, float* rgba) {
    run_fragment<QuadFragmentInput>(span, rgba,
                                    [&](const QuadFragmentInput& f) { return quad_fragment(f, buffer<Quad>(a, 1)); });
}

void shadow_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(shadow_vertex(v, i, buffer<float2>(a, 0), buffer<Shadow>(a, 1), buffer<Size_DevicePixels>(a, 2)),
                     CLIP_OFFSET(ShadowVertexOutput), out);
}
// Where the processor has AVX2, a clone of this function takes the eight lanes in one register;
// without fused multiply-add (which AVX2 does not imply) each lane's result is the same.
__attribute__((target_clones("avx2", "default"))) void blurred_shadow_span(const ShadowBlurRow& row, float4 color,
                                                                           const RasterSpan& span, float* rgba) {
    constexpr int LANES = float_lanes::COUNT;
    float_lanes::vector offsets;
    for (int l = 0; l < LANES; ++l)
        offsets[l] = static_cast<float>(l);
    for (std::uint32_t k = 0; k < span.count; k += LANES) {
        // Pixel centres: x + k + lane is exact in float far beyond any target's width.
        const float_lanes x(static_cast<float>(span.x + k) + offsets + 0.5f);
        const float_lanes alpha = shadow_blur_alpha(x, row);
        const std::uint32_t n = std::min<std::uint32_t>(LANES, span.count - k);
        for (std::uint32_t l = 0; l < n; ++l) {
            float* out = rgba + 4 * (k + l);
            out[0] = color.x;
            out[1] = color.y;
            out[2] = color.z;
            out[3] = color.w * alpha.lane[l];
        }
    }
}

// An outer soft shadow (nearly every one) shares its blur's row terms along the span and shades
// its pixels eight at a time through the shader's own templates; the others run the fragment.
void shadow_fragment_cpu(const ShaderArguments& a, const RasterSpan& span, float* rgba) {
    ShadowFragmentInput in;
    std::memcpy(static_cast<void*>(&in), span.input, std::min(sizeof(in), span.words * 4));
    const Shadow& shadow = buffer<Shadow>(a, 1)[in.shadow_id];
    if (shadow.blur_radius == 0.0f || shadow.inset == 1u) {
        run_fragment<ShadowFragmentInput>(
            span, rgba, [&](const ShadowFragmentInput& f) { return shadow_fragment(f, buffer<Shadow>(a, 1)); });
        return;
    }
    blurred_shadow_span(shadow_blur_row(in.position.y, shadow), in.color, span, rgba);
}

void underline_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(
        underline_vertex(v, i, buffer<float2>(a, 0), buffer<Underline>(a, 1), buffer<Size_DevicePixels>(a, 2)),
        CLIP_OFFSET(UnderlineVertexOutput), out);
}
void underline_fragment_cpu(const ShaderArguments& a, const RasterSpan& span, float* rgba) {
    run_fragment<UnderlineFragmentInput>(
        span, rgba, [&](const UnderlineFragmentInput& f) { return underline_fragment(f, buffer<Underline>(a, 1)); });
}

void monochrome_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(monochrome_sprite_vertex(v, i, buffer<float2>(a, 0), buffer<MonochromeSprite>(a, 1),
                                              buffer<Size_DevicePixels>(a, 2), buffer<Size_DevicePixels>(a, 3)),
                     0, out);
}
void monochrome_fragment_cpu(const ShaderArguments& a, const RasterSpan& span, float* rgba) {
    const texture2d atlas = texture(a, 4);
    run_fragment<MonochromeSpriteFragmentInput>(span, rgba, [&](const MonochromeSpriteFragmentInput& f) {
        return monochrome_sprite_fragment(f, buffer<MonochromeSprite>(a, 1), atlas);
    });
}

void polychrome_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(polychrome_sprite_vertex(v, i, buffer<float2>(a, 0), buffer<PolychromeSprite>(a, 1),
                                              buffer<Size_DevicePixels>(a, 2), buffer<Size_DevicePixels>(a, 3)),
                     CLIP_OFFSET(PolychromeSpriteVertexOutput), out);
}
void polychrome_fragment_cpu(const ShaderArguments& a, const RasterSpan& span, float* rgba) {
    const texture2d atlas = texture(a, 4);
    run_fragment<PolychromeSpriteFragmentInput>(span, rgba, [&](const PolychromeSpriteFragmentInput& f) {
        return polychrome_sprite_fragment(f, buffer<PolychromeSprite>(a, 1), atlas);
    });
}

void path_rasterization_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t, RasterVertex& out) {
    to_raster_vertex(
        path_rasterization_vertex(v, buffer<PathRasterizationVertex>(a, 0), buffer<Size_DevicePixels>(a, 1)),
        CLIP_OFFSET(PathRasterizationVertexOutput), out);
}
void path_rasterization_fragment_cpu(const ShaderArguments& a, const RasterSpan& span, float* rgba) {
    run_fragment<PathRasterizationFragmentInput>(span, rgba, [&](const PathRasterizationFragmentInput& f) {
        return path_rasterization_fragment(f, buffer<PathRasterizationVertex>(a, 0));
    });
}

void path_sprite_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(
        path_sprite_vertex(v, i, buffer<float2>(a, 0), buffer<PathSprite>(a, 1), buffer<Size_DevicePixels>(a, 2)), 0,
        out);
}
void path_sprite_fragment_cpu(const ShaderArguments& a, const RasterSpan& span, float* rgba) {
    const texture2d intermediate = texture(a, 4);
    run_fragment<PathSpriteVertexOutput>(
        span, rgba, [&](const PathSpriteVertexOutput& f) { return path_sprite_fragment(f, intermediate); });
}

void surface_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(surface_vertex(v, i, buffer<float2>(a, 0), buffer<SurfaceBounds>(a, 1),
                                    buffer<Size_DevicePixels>(a, 2), buffer<Size_DevicePixels>(a, 3)),
                     CLIP_OFFSET(SurfaceVertexOutput), out);
}
void surface_fragment_cpu(const ShaderArguments& a, const RasterSpan& span, float* rgba) {
    const texture2d y = texture(a, 4), cb_cr = texture(a, 5);
    run_fragment<SurfaceFragmentInput>(span, rgba,
                                       [&](const SurfaceFragmentInput& f) { return surface_fragment(f, y, cb_cr); });
}
void bgra_surface_fragment_cpu(const ShaderArguments& a, const RasterSpan& span, float* rgba) {
    const texture2d bgra = texture(a, 4);
    run_fragment<SurfaceFragmentInput>(span, rgba,
                                       [&](const SurfaceFragmentInput& f) { return bgra_surface_fragment(f, bgra); });
}

#undef CLIP_OFFSET

CompiledFunction vertex_function(std::string_view name, macos_services::metal::CompiledVertex f, std::size_t clips,
                                 std::size_t smooth) {
    return {name, f, nullptr, clips, smooth};
}
// A vertex function whose output carries its record's index in one flat field (at `offset` in
// the output; `clip_offset` as for to_raster_vertex): that field's word after the position.
template <class Output>
CompiledFunction vertex_with_index(std::string_view name, macos_services::metal::CompiledVertex f, std::size_t clips,
                                   std::size_t smooth, std::size_t offset, std::size_t clip_offset) {
    CompiledFunction function{name, f, nullptr, clips, smooth};
    std::size_t word = (offset - sizeof(float4)) / 4;
    if (clip_offset != 0 && clip_offset < offset)
        word -= 4;
    function.record_index_word = static_cast<int>(word);
    return function;
}
CompiledFunction fragment_function(std::string_view name, macos_services::metal::CompiledFragment f) {
    return {name, nullptr, f, 0, 0};
}
// A fragment function that reads one record of a buffer: the instance's, or its triangle's
// first vertex's.
template <class Record>
CompiledFunction fragment_reading(std::string_view name, macos_services::metal::CompiledFragment f, int buffer_index,
                                  bool by_vertex = false) {
    CompiledFunction function{name, nullptr, f, 0, 0};
    function.record_buffer = buffer_index;
    function.record_size = sizeof(Record);
    function.record_by_vertex = by_vertex;
    // Every instance record opens with its draw order, which no fragment reads.
    function.record_unread = by_vertex ? 0 : sizeof(std::uint32_t);
    return function;
}

void register_library() {
    // Smooth words: the interpolated fields after the position (tile or texture positions, and
    // the monochrome sprite's clip distances, which it tests itself).
    macos_services::metal::register_compiled_library(
        shader_source(),
        {
            vertex_with_index<QuadVertexOutput>("quad_vertex", quad_vertex_cpu, 4, 0,
                                                offsetof(QuadVertexOutput, quad_id),
                                                offsetof(QuadVertexOutput, clip_distance)),
            fragment_reading<Quad>("quad_fragment", quad_fragment_cpu, 1),
            vertex_with_index<ShadowVertexOutput>("shadow_vertex", shadow_vertex_cpu, 4, 0,
                                                  offsetof(ShadowVertexOutput, shadow_id),
                                                  offsetof(ShadowVertexOutput, clip_distance)),
            fragment_reading<Shadow>("shadow_fragment", shadow_fragment_cpu, 1),
            vertex_with_index<UnderlineVertexOutput>("underline_vertex", underline_vertex_cpu, 4, 0,
                                                     offsetof(UnderlineVertexOutput, underline_id),
                                                     offsetof(UnderlineVertexOutput, clip_distance)),
            fragment_reading<Underline>("underline_fragment", underline_fragment_cpu, 1),
            vertex_function("monochrome_sprite_vertex", monochrome_vertex_cpu, 0, 6),
            fragment_reading<MonochromeSprite>("monochrome_sprite_fragment", monochrome_fragment_cpu, 1),
            vertex_with_index<PolychromeSpriteVertexOutput>("polychrome_sprite_vertex", polychrome_vertex_cpu, 4, 2,
                                                            offsetof(PolychromeSpriteVertexOutput, sprite_id),
                                                            offsetof(PolychromeSpriteVertexOutput, clip_distance)),
            fragment_reading<PolychromeSprite>("polychrome_sprite_fragment", polychrome_fragment_cpu, 1),
            vertex_with_index<PathRasterizationVertexOutput>("path_rasterization_vertex", path_rasterization_vertex_cpu,
                                                             4, 2, offsetof(PathRasterizationVertexOutput, vertex_id),
                                                             offsetof(PathRasterizationVertexOutput, clip_distance)),
            fragment_reading<PathRasterizationVertex>("path_rasterization_fragment", path_rasterization_fragment_cpu, 0,
                                                      true),
            vertex_function("path_sprite_vertex", path_sprite_vertex_cpu, 0, 2),
            fragment_function("path_sprite_fragment", path_sprite_fragment_cpu),
            vertex_function("surface_vertex", surface_vertex_cpu, 4, 2),
            fragment_function("surface_fragment", surface_fragment_cpu),
            fragment_function("bgra_surface_fragment", bgra_surface_fragment_cpu),
        });
}

[[maybe_unused]] const bool registered = (register_library(), true);

}  // namespace

}  // namespace lumo_apple::shaders
