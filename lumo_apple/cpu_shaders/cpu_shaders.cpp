// The shaders compiled for the stand-in's CPU Metal: each entry point of shaders.h wrapped in
// the stand-in's calling convention and registered under the exact Metal source text, as a
// Metal compiler would have compiled that text. Linked into programs that render here.
#include <macos_services/metal_compiled_library.hpp>

#include <cstring>
#include <type_traits>

#include "lumo_apple/shader_cpu.hpp"
#include "lumo_apple/shader_source.hpp"

namespace lumo_apple::shaders {

namespace {

using macos_services::metal::CompiledFunction;
using macos_services::metal::ShaderArguments;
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
    out.words.resize(words);
    std::size_t w = 0;
    for (std::size_t at = sizeof(float4); at < sizeof(Output); at += 4) {
        if (clip_offset != 0 && at >= clip_offset && at < clip_offset + 16)
            continue;
        std::memcpy(&out.words[w++], bytes + at, 4);
    }
}

// The fragment input rebuilt from the rasteriser's words, with dfdx and dfdy pointed at it.
template <class Input, class Run>
void run_fragment(const float* input, std::size_t words, const float* ddx, const float* ddy, float rgba[4], Run run) {
    Input in;
    static_assert(std::is_trivially_copyable_v<Input>);
    std::memcpy(static_cast<void*>(&in), input, std::min(sizeof(Input), words * 4));
    current_derivatives() = {&in, sizeof(Input) / 4, ddx, ddy};
    const float4 color = run(in);
    current_derivatives() = {};
    rgba[0] = color.x;
    rgba[1] = color.y;
    rgba[2] = color.z;
    rgba[3] = color.w;
}

#define CLIP_OFFSET(Output) offsetof(Output, clip_distance)

void quad_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(quad_vertex(v, i, buffer<float2>(a, 0), buffer<Quad>(a, 1), buffer<Size_DevicePixels>(a, 2)),
                     CLIP_OFFSET(QuadVertexOutput), out);
}
void quad_fragment_cpu(const ShaderArguments& a, const float* in, std::size_t n, const float* dx, const float* dy,
                       float rgba[4]) {
    run_fragment<QuadFragmentInput>(in, n, dx, dy, rgba,
                                    [&](const QuadFragmentInput& f) { return quad_fragment(f, buffer<Quad>(a, 1)); });
}

void shadow_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(shadow_vertex(v, i, buffer<float2>(a, 0), buffer<Shadow>(a, 1), buffer<Size_DevicePixels>(a, 2)),
                     CLIP_OFFSET(ShadowVertexOutput), out);
}
void shadow_fragment_cpu(const ShaderArguments& a, const float* in, std::size_t n, const float* dx, const float* dy,
                         float rgba[4]) {
    run_fragment<ShadowFragmentInput>(
        in, n, dx, dy, rgba, [&](const ShadowFragmentInput& f) { return shadow_fragment(f, buffer<Shadow>(a, 1)); });
}

void underline_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(
        underline_vertex(v, i, buffer<float2>(a, 0), buffer<Underline>(a, 1), buffer<Size_DevicePixels>(a, 2)),
        CLIP_OFFSET(UnderlineVertexOutput), out);
}
void underline_fragment_cpu(const ShaderArguments& a, const float* in, std::size_t n, const float* dx, const float* dy,
                            float rgba[4]) {
    run_fragment<UnderlineFragmentInput>(in, n, dx, dy, rgba, [&](const UnderlineFragmentInput& f) {
        return underline_fragment(f, buffer<Underline>(a, 1));
    });
}

void monochrome_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(monochrome_sprite_vertex(v, i, buffer<float2>(a, 0), buffer<MonochromeSprite>(a, 1),
                                              buffer<Size_DevicePixels>(a, 2), buffer<Size_DevicePixels>(a, 3)),
                     0, out);
}
void monochrome_fragment_cpu(const ShaderArguments& a, const float* in, std::size_t n, const float* dx, const float* dy,
                             float rgba[4]) {
    run_fragment<MonochromeSpriteFragmentInput>(in, n, dx, dy, rgba, [&](const MonochromeSpriteFragmentInput& f) {
        return monochrome_sprite_fragment(f, buffer<MonochromeSprite>(a, 1), texture(a, 4));
    });
}

void polychrome_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(polychrome_sprite_vertex(v, i, buffer<float2>(a, 0), buffer<PolychromeSprite>(a, 1),
                                              buffer<Size_DevicePixels>(a, 2), buffer<Size_DevicePixels>(a, 3)),
                     CLIP_OFFSET(PolychromeSpriteVertexOutput), out);
}
void polychrome_fragment_cpu(const ShaderArguments& a, const float* in, std::size_t n, const float* dx, const float* dy,
                             float rgba[4]) {
    run_fragment<PolychromeSpriteFragmentInput>(in, n, dx, dy, rgba, [&](const PolychromeSpriteFragmentInput& f) {
        return polychrome_sprite_fragment(f, buffer<PolychromeSprite>(a, 1), texture(a, 4));
    });
}

void path_rasterization_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t, RasterVertex& out) {
    to_raster_vertex(
        path_rasterization_vertex(v, buffer<PathRasterizationVertex>(a, 0), buffer<Size_DevicePixels>(a, 1)),
        CLIP_OFFSET(PathRasterizationVertexOutput), out);
}
void path_rasterization_fragment_cpu(const ShaderArguments& a, const float* in, std::size_t n, const float* dx,
                                     const float* dy, float rgba[4]) {
    run_fragment<PathRasterizationFragmentInput>(in, n, dx, dy, rgba, [&](const PathRasterizationFragmentInput& f) {
        return path_rasterization_fragment(f, buffer<PathRasterizationVertex>(a, 0));
    });
}

void path_sprite_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(
        path_sprite_vertex(v, i, buffer<float2>(a, 0), buffer<PathSprite>(a, 1), buffer<Size_DevicePixels>(a, 2)), 0,
        out);
}
void path_sprite_fragment_cpu(const ShaderArguments& a, const float* in, std::size_t n, const float* dx,
                              const float* dy, float rgba[4]) {
    run_fragment<PathSpriteVertexOutput>(
        in, n, dx, dy, rgba, [&](const PathSpriteVertexOutput& f) { return path_sprite_fragment(f, texture(a, 4)); });
}

void surface_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(surface_vertex(v, i, buffer<float2>(a, 0), buffer<SurfaceBounds>(a, 1),
                                    buffer<Size_DevicePixels>(a, 2), buffer<Size_DevicePixels>(a, 3)),
                     CLIP_OFFSET(SurfaceVertexOutput), out);
}
void surface_fragment_cpu(const ShaderArguments& a, const float* in, std::size_t n, const float* dx, const float* dy,
                          float rgba[4]) {
    run_fragment<SurfaceFragmentInput>(in, n, dx, dy, rgba, [&](const SurfaceFragmentInput& f) {
        return surface_fragment(f, texture(a, 4), texture(a, 5));
    });
}
void bgra_surface_fragment_cpu(const ShaderArguments& a, const float* in, std::size_t n, const float* dx,
                               const float* dy, float rgba[4]) {
    run_fragment<SurfaceFragmentInput>(
        in, n, dx, dy, rgba, [&](const SurfaceFragmentInput& f) { return bgra_surface_fragment(f, texture(a, 4)); });
}

#undef CLIP_OFFSET

CompiledFunction vertex_function(std::string_view name, macos_services::metal::CompiledVertex f, std::size_t clips,
                                 std::size_t smooth) {
    return {name, f, nullptr, clips, smooth};
}
CompiledFunction fragment_function(std::string_view name, macos_services::metal::CompiledFragment f) {
    return {name, nullptr, f, 0, 0};
}

void register_library() {
    // Smooth words: the interpolated fields after the position (tile or texture positions, and
    // the monochrome sprite's clip distances, which it tests itself).
    macos_services::metal::register_compiled_library(
        shader_source(), {
                             vertex_function("quad_vertex", quad_vertex_cpu, 4, 0),
                             fragment_function("quad_fragment", quad_fragment_cpu),
                             vertex_function("shadow_vertex", shadow_vertex_cpu, 4, 0),
                             fragment_function("shadow_fragment", shadow_fragment_cpu),
                             vertex_function("underline_vertex", underline_vertex_cpu, 4, 0),
                             fragment_function("underline_fragment", underline_fragment_cpu),
                             vertex_function("monochrome_sprite_vertex", monochrome_vertex_cpu, 0, 6),
                             fragment_function("monochrome_sprite_fragment", monochrome_fragment_cpu),
                             vertex_function("polychrome_sprite_vertex", polychrome_vertex_cpu, 4, 2),
                             fragment_function("polychrome_sprite_fragment", polychrome_fragment_cpu),
                             vertex_function("path_rasterization_vertex", path_rasterization_vertex_cpu, 4, 2),
                             fragment_function("path_rasterization_fragment", path_rasterization_fragment_cpu),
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
