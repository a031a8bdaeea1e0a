// The shaders compiled for the stand-in's CPU Metal: each entry point of shaders.h wrapped in
// the stand-in's calling convention and registered under the exact Metal source text, as a
// Metal compiler would have compiled that text. Linked into programs that render here.
#include <macos_services/metal_compiled_library.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "lumo_apple/shader_cpu.hpp"
#include "lumo_apple/shader_source.hpp"

namespace lumo_apple::shaders {

namespace {

std::atomic<bool> fast_paths{true};

bool fast() { return fast_paths.load(std::memory_order_relaxed); }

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
// then the shader run for pixels first .. end - 1 of the span with the position and smooth
// words stepped.
template <class Input, class Run>
void run_fragment(const RasterSpan& span, float* rgba, Run run, std::uint32_t first = 0, std::uint32_t end = ~0u) {
    end = std::min(end, span.count);
    if (first >= end)
        return;
    Input in;
    static_assert(std::is_trivially_copyable_v<Input>);
    std::memcpy(static_cast<void*>(&in), span.input, std::min(sizeof(Input), span.words * 4));
    auto* bytes = reinterpret_cast<std::uint8_t*>(&in);
    const std::size_t smooth =
        std::min(span.smooth_words, sizeof(Input) / 4 - std::min<std::size_t>(sizeof(Input) / 4, 4));
    current_derivatives() = {&in, sizeof(Input) / 4, span.ddx, span.ddy};
    for (std::uint32_t k = first; k < end; ++k) {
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

// The pixels of a span well inside a rounded box: k in [first, end). A row at least
// `edge_inset` pixels inside the top and bottom sides keeps its pixels that far from the left
// and right sides, or, on a row within `corner_inset` of the top or bottom (where the corners
// curve), that far from them. Inside those margins the box's distance tests all come out
// "well inside" whatever the float steps (below a hundredth of a pixel for the sizes allowed
// here), so a fast path may take those pixels as the shader's interior case. Given the
// largest corner radius `arc` of a box whose sides' borders are alike (edge_inset being the
// border and 1), a corner row keeps its pixels that far, and one pixel more, inside the arc
// instead: inside a box of that radius so far, a pixel is as far inside a box of a smaller
// radius, and its outer distance then leaves it whole and its inner one clear of the border.
struct InnerRun {
    std::uint32_t first = 0, end = 0;
};

bool same_bits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

bool modest(float v) { return std::fabs(v) < 65536.0f; }  // NaN too is not

InnerRun inner_run(const RasterSpan& span, Bounds_ScaledPixels bounds, float edge_inset, float corner_inset,
                   float arc = -1.0f) {
    if (!modest(bounds.origin.x) || !modest(bounds.origin.y) || !modest(bounds.size.width) ||
        !modest(bounds.size.height) || !modest(corner_inset) || !(edge_inset >= 0.0f) || corner_inset < edge_inset)
        return {};
    const double cy = static_cast<double>(span.y) + 0.5;
    const double top = bounds.origin.y, bottom = double{bounds.origin.y} + bounds.size.height;
    if (cy < top + edge_inset || cy > bottom - edge_inset)
        return {};
    double inset = edge_inset;
    if (cy < top + corner_inset || cy > bottom - corner_inset) {
        inset = corner_inset;
        // The arc's centre is `arc` in from the sides; pixels within `safe` of it are inside.
        const double below_arc = std::max(0.0, double{arc} - std::min(cy - top, bottom - cy));
        const double safe = double{arc} - edge_inset - 1.0;
        if (arc > 0.0f && safe > below_arc)
            inset = std::clamp(double{arc} - std::sqrt(safe * safe - below_arc * below_arc) + 1.0, double{edge_inset},
                               double{corner_inset});
    }
    // Centre of pixel k: span.x + k + 0.5.
    const double left = double{bounds.origin.x} + inset - 0.5 - span.x;
    const double right = double{bounds.origin.x} + bounds.size.width - inset - 0.5 - span.x;
    const double first = std::max(0.0, std::ceil(left)), end = std::min<double>(span.count, std::floor(right) + 1.0);
    if (first >= end)
        return {};
    return {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end)};
}

// The largest of four radii, or -1 when one is negative or not a number (no fast path then).
float largest_radius(const Corners_ScaledPixels& r) {
    const float values[4] = {r.top_left, r.top_right, r.bottom_right, r.bottom_left};
    float largest = 0.0f;
    for (float v : values) {
        if (!(v >= 0.0f) || !modest(v))
            return -1.0f;
        largest = std::max(largest, v);
    }
    return largest;
}

#define CLIP_OFFSET(Output) offsetof(Output, clip_distance)

void quad_vertex_cpu(const ShaderArguments& a, std::uint32_t v, std::uint32_t i, RasterVertex& out) {
    to_raster_vertex(quad_vertex(v, i, buffer<float2>(a, 0), buffer<Quad>(a, 1), buffer<Size_DevicePixels>(a, 2)),
                     CLIP_OFFSET(QuadVertexOutput), out);
}
// A linear gradient's dither is a function of the pixel's position alone, and its two sines
// are most of a gradient pixel's cost: it is kept by pixel for the process, in chunks of 64 by
// 64 pixels made as first needed (threads may shade the same pixel at once: a cell is written
// whole, with the same value by each).
class KeptDither {
public:
    static constexpr std::uint32_t CHUNK = 64, CHUNKS = 64;  // up to 4096 by 4096 pixels

    // The dither of pixels x .. x + count - 1 of row y into `out`.
    void row(std::uint32_t x, std::uint32_t y, std::uint32_t count, float* out) {
        for (std::uint32_t k = 0; k < count;) {
            const std::uint32_t column = x + k;
            if (column >= CHUNK * CHUNKS || y >= CHUNK * CHUNKS) {
                out[k++] = gradient_dither(float2(static_cast<float>(column) + 0.5f, static_cast<float>(y) + 0.5f));
                continue;
            }
            Chunk& chunk = chunk_at(column / CHUNK, y / CHUNK);
            std::atomic<std::uint32_t>* cells = chunk.cells + (y % CHUNK) * CHUNK;
            const std::uint32_t run = std::min(count - k, CHUNK - column % CHUNK);
            for (std::uint32_t i = 0; i < run; ++i, ++k) {
                std::atomic<std::uint32_t>& cell = cells[(column + i) % CHUNK];
                std::uint32_t bits = cell.load(std::memory_order_relaxed);
                if (bits == UNSET) {
                    const float value =
                        gradient_dither(float2(static_cast<float>(column + i) + 0.5f, static_cast<float>(y) + 0.5f));
                    std::memcpy(&bits, &value, 4);
                    cell.store(bits, std::memory_order_relaxed);
                }
                std::memcpy(&out[k], &bits, 4);
            }
        }
    }

private:
    static constexpr std::uint32_t UNSET = 0xFFFFFFFFu;  // a NaN no arithmetic gives
    struct Chunk {
        std::atomic<std::uint32_t> cells[CHUNK * CHUNK];
        Chunk() {
            for (auto& cell : cells)
                cell.store(UNSET, std::memory_order_relaxed);
        }
    };

    Chunk& chunk_at(std::uint32_t cx, std::uint32_t cy) {
        std::atomic<Chunk*>& slot = chunks_[cy * CHUNKS + cx];
        Chunk* chunk = slot.load(std::memory_order_acquire);
        if (chunk)
            return *chunk;
        auto* made = new Chunk;
        if (slot.compare_exchange_strong(chunk, made, std::memory_order_acq_rel))
            return *made;
        delete made;  // another thread's came first
        return *chunk;
    }

    std::atomic<Chunk*> chunks_[CHUNKS * CHUNKS] = {};
};

KeptDither& kept_dither() {
    static auto* kept = new KeptDither;  // lives as long as the process, as the parked threads
    return *kept;
}

// Eight pixels' channels, one vector each, written as n RGBA pixels: whole, four interleaving
// shuffles and four stores (a lane at a time would take a store a float).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
using pixel_lanes = float_lanes::vector;
[[gnu::always_inline]] inline void write_pixels(float* rgba, const float_lanes& red, const float_lanes& green,
                                                const float_lanes& blue, const float_lanes& alpha, std::uint32_t n) {
    const pixel_lanes r = red.get(), g = green.get(), b = blue.get(), a = alpha.get();
    if (n == float_lanes::COUNT) {
        const pixel_lanes rg_low = __builtin_shufflevector(r, g, 0, 8, 1, 9, 2, 10, 3, 11);
        const pixel_lanes rg_high = __builtin_shufflevector(r, g, 4, 12, 5, 13, 6, 14, 7, 15);
        const pixel_lanes ba_low = __builtin_shufflevector(b, a, 0, 8, 1, 9, 2, 10, 3, 11);
        const pixel_lanes ba_high = __builtin_shufflevector(b, a, 4, 12, 5, 13, 6, 14, 7, 15);
        const pixel_lanes out[4] = {__builtin_shufflevector(rg_low, ba_low, 0, 1, 8, 9, 2, 3, 10, 11),
                                    __builtin_shufflevector(rg_low, ba_low, 4, 5, 12, 13, 6, 7, 14, 15),
                                    __builtin_shufflevector(rg_high, ba_high, 0, 1, 8, 9, 2, 3, 10, 11),
                                    __builtin_shufflevector(rg_high, ba_high, 4, 5, 12, 13, 6, 7, 14, 15)};
        std::memcpy(rgba, out, sizeof out);
        return;
    }
    for (std::uint32_t l = 0; l < n; ++l) {
        const float pixel[4] = {r[l], g[l], b[l], a[l]};
        std::memcpy(rgba + 4 * l, pixel, sizeof pixel);
    }
}
#pragma GCC diagnostic pop

// A linear gradient's pixels x .. x + count - 1 of the row at y in sRGB, eight at a time, each
// lane through the steps of linear_gradient_color (the terms of the row once; without fused
// multiply-add, which AVX2 does not imply, each lane's result is the scalar one).
__attribute__((target_clones("avx2", "default"))) void srgb_gradient_span(const Background& background, float2 origin,
                                                                          float2 size, float2 direction, float4 color0,
                                                                          float4 color1, float y, std::uint32_t x,
                                                                          std::uint32_t count, const float* dither,
                                                                          float* rgba) {
    using vector = float_lanes::vector;
    constexpr int LANES = float_lanes::COUNT;
    vector offsets;
    for (int l = 0; l < LANES; ++l)
        offsets[l] = static_cast<float>(l);
    const float2 half_size = size / 2.0f;
    const float2 center = origin + half_size;
    const float along_y = (y - center.y) * direction.y;
    const float length_of_direction = length(direction);
    const bool along_x = abs(direction.x) > abs(direction.y);
    const float half = along_x ? half_size.x : half_size.y, extent = along_x ? size.x : size.y;
    const float p0 = background.colors[0].percentage, p1 = background.colors[1].percentage;
    const float range = p1 - p0;
    const float4 delta = color1 - color0;
    // Each step from the pixel's centre to t is monotonic (rounding, adding, multiplying or
    // dividing by a constant, clamping), so where the row's first and last pixels have the same
    // t, every pixel between has it: a gradient along y gives each row one colour before its
    // dither.
    const auto t_at = [&](float centre) {
        float t = ((centre - center.x) * direction.x + along_y) / length_of_direction;
        t = (t + half) / extent;
        return clamp((t - p0) / range, 0.0f, 1.0f);
    };
    // Stops at 0 and 1 (the usual ones): t - 0 and t / 1 are t itself.
    const bool stops_at_ends = same_bits(p0, 0.0f) && range == 1.0f;
    const float first_t = t_at(static_cast<float>(x) + 0.5f);
    const bool one_t = count != 0 && std::isfinite(length_of_direction) && length_of_direction > 0.0f &&
                       extent > 0.0f && range > 0.0f && std::isfinite(along_y) &&
                       same_bits(first_t, t_at(static_cast<float>(x + count - 1) + 0.5f));
    for (std::uint32_t k = 0; k < count; k += LANES) {
        vector t = vector{} + first_t;
        if (!one_t) {
            const vector px = static_cast<float>(x + k) + offsets + 0.5f;
            t = ((px - center.x) * direction.x + along_y) / length_of_direction;
            t = (t + half) / extent;
            if (!stops_at_ends)
                t = (t - p0) / range;
            t = t >= 0.0f ? t : vector{};        // the GPU's max: NaN gives 0
            t = t > 1.0f ? vector{} + 1.0f : t;  // and its min
        }
        vector noise{};
        const std::uint32_t n = std::min<std::uint32_t>(LANES, count - k);
        if (n == LANES)
            std::memcpy(&noise, dither + k, sizeof noise);  // one load
        else
            for (std::uint32_t l = 0; l < n; ++l)
                noise[l] = dither[k + l];
        const vector r = (color0.x + delta.x * t) + noise * (2.0f / 255.0f);
        const vector g = (color0.y + delta.y * t) + noise * (2.0f / 255.0f);
        const vector b = (color0.z + delta.z * t) + noise * (2.0f / 255.0f);
        const vector a = (color0.w + delta.w * t) + noise * (3.0f / 255.0f);
        write_pixels(rgba + 4 * k, float_lanes(r), float_lanes(g), float_lanes(b), float_lanes(a), n);
    }
}

// Well inside its corners and borders a quad is its background: those pixels take the fill
// directly (a solid one is the same colour throughout), the others run the fragment.
void quad_fragment_cpu(const ShaderArguments& a, const RasterSpan& span, float* rgba) {
    const auto shade = [&](const QuadFragmentInput& f) { return quad_fragment(f, buffer<Quad>(a, 1)); };
    QuadFragmentInput in;
    std::memcpy(static_cast<void*>(&in), span.input, std::min(sizeof(in), span.words * 4));
    const Quad& quad = buffer<Quad>(a, 1)[in.quad_id];
    const float radius = largest_radius(quad.corner_radii);
    const Corners_ScaledPixels borders{quad.border_widths.top, quad.border_widths.right, quad.border_widths.bottom,
                                       quad.border_widths.left};
    const float border = largest_radius(borders);
    InnerRun inner;
    if (fast() && radius >= 0.0f && border >= 0.0f)
        inner = inner_run(span, quad.bounds, border + 1.0f, std::max(radius, border) + 1.0f,
                          same_bits(borders.top_left, borders.top_right) &&
                                  same_bits(borders.top_left, borders.bottom_right) &&
                                  same_bits(borders.top_left, borders.bottom_left)
                              ? radius
                              : -1.0f);
    run_fragment<QuadFragmentInput>(span, rgba, shade, 0, inner.first);
    const std::uint32_t tag = quad.background.tag;
    const float y = in.position.y;
    // A gradient's direction once a span, its dither from those kept.
    const float2 origin(quad.bounds.origin.x, quad.bounds.origin.y);
    const float2 size(quad.bounds.size.width, quad.bounds.size.height);
    float2 direction;
    thread_local std::vector<float> dither;
    if (tag == 1u && inner.first < inner.end) {
        direction = gradient_direction(quad.background, size);
        if (dither.size() < span.count)
            dither.resize(span.count);
        kept_dither().row(span.x + inner.first, span.y, inner.end - inner.first, dither.data());
    }
    if (tag == 1u && quad.background.color_space == 0u && inner.first < inner.end) {
        srgb_gradient_span(quad.background, origin, size, direction, in.background_color0, in.background_color1, y,
                           span.x + inner.first, inner.end - inner.first, dither.data(), rgba + 4 * inner.first);
        inner.first = inner.end;  // done
    }
    for (std::uint32_t k = inner.first; k < inner.end; ++k) {
        const float2 position(static_cast<float>(span.x + k) + 0.5f, y);
        float4 color = in.background_solid;
        if (tag == 1u)
            color = linear_gradient_color(quad.background, position, origin, size, direction, in.background_color0,
                                          in.background_color1, dither[k - inner.first]);
        else if (tag == 2u || tag == 3u)
            color = fill_color(quad.background, position, quad.bounds, in.background_solid, in.background_color0,
                               in.background_color1);
        rgba[4 * k] = color.x;
        rgba[4 * k + 1] = color.y;
        rgba[4 * k + 2] = color.z;
        rgba[4 * k + 3] = color.w;
    }
    run_fragment<QuadFragmentInput>(span, rgba, shade, std::max(inner.first, inner.end));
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
        write_pixels(rgba + 4 * k, float_lanes(color.x), float_lanes(color.y), float_lanes(color.z), color.w * alpha,
                     n);
    }
}

// A soft shadow's pixel sums four blurs along x, one per blur sample along y, each a function
// of x = (column + 0.5) - centre, the box's half width at that sample and the scale alone.
// Rows share those half widths: every straight row of a box (its samples all between the
// corners) has the same one, a shadow whose blur reaches past its box (a glow) has the same four
// on most rows, and boxes of one size share them all. And where the centre is a multiple of
// 1/256 (below 8192, as are the columns), x is exact, so it depends only on the column less the
// centre's whole part and on the centre's fraction: shadows of one size at whole-pixel offsets
// of each other, in one frame or the next, have the same blurs by column from their centre.
// A thread keeps them, keyed on (that fraction, or the centre itself where x may round, half
// width, scale), in a block of a fixed size, so such rows cost a few products a pixel; rows with more than four
// different half widths (left and right corners differing) are shaded directly.
struct KeptBlur {
    float anchor = 0.0f, half_width = 0.0f, scale = 0.0f;
    bool whole = false;               // anchor is the centre's fraction
    std::uint32_t epoch = 0;          // holds something while it is the cache's epoch
    std::int64_t first = 0, end = 0;  // the columns from the centre's whole part held
    std::size_t at = 0;               // column `first` at arena[at]
};

// The slots and the one block their columns are cut from: made whole at a thread's first soft
// shadow, so that its size stays the same; when the block is full, everything kept is
// forgotten at once.
struct KeptBlurs {
    static constexpr std::size_t SLOTS = 2048;
    static constexpr std::int64_t MOST_COLUMNS = 2048;
    static constexpr std::size_t ARENA = std::size_t{256} * 1024;  // floats: 1 MiB a thread
    std::vector<KeptBlur> slots = std::vector<KeptBlur>(SLOTS);
    std::vector<float> arena = std::vector<float>(ARENA);
    std::size_t used = 0;
    std::uint32_t epoch = 1;
    bool full = false;

    void forget_all() {
        if (++epoch == 0) {  // wrapped: no slot may match by chance
            for (KeptBlur& e : slots)
                e.epoch = 0;
            epoch = 1;
        }
        used = 0;
        full = false;
    }
};

// The columns a row's blur keeps: from `base` (the centre's whole part, or 0).
struct BlurKey {
    float anchor;
    bool whole;
    std::int64_t base;
};

BlurKey blur_key(float center_x, std::uint32_t end_column) {
    const float scaled = center_x * 256.0f;  // exact: a power of two
    if (std::fabs(center_x) < 8192.0f && end_column <= 8192 && scaled == std::nearbyint(scaled)) {
        const float whole = std::floor(center_x);
        return {center_x - whole, true, static_cast<std::int64_t>(whole)};  // the subtraction is exact
    }
    return {center_x, false, 0};
}

std::size_t slot_of(const BlurKey& key, float half_width, float scale) {
    std::uint32_t bits[3];
    std::memcpy(&bits[0], &key.anchor, 4);
    std::memcpy(&bits[1], &half_width, 4);
    std::memcpy(&bits[2], &scale, 4);
    std::uint64_t h = (std::uint64_t{bits[0]} * 0x9E3779B97F4A7C15ull) ^
                      (std::uint64_t{bits[1]} * 0xC2B2AE3D27D4EB4Full) ^
                      (std::uint64_t{bits[2]} * 0x165667B19E3779F9ull) ^ (key.whole ? 0x27D4EB2F165667C5ull : 0);
    h ^= h >> 29;
    return static_cast<std::size_t>(h % KeptBlurs::SLOTS);
}

// The blur along x of columns [from, to) (from the centre's whole part) into `out`, eight at a
// time through the shader's template, x computed as the shader computes it.
__attribute__((target_clones("avx2", "default"))) void blur_columns(float center_x, float half_width, float scale,
                                                                    std::int64_t base, std::int64_t from,
                                                                    std::int64_t to, float* out) {
    constexpr int LANES = float_lanes::COUNT;
    float_lanes::vector offsets;
    for (int l = 0; l < LANES; ++l)
        offsets[l] = static_cast<float>(l);
    for (std::int64_t c = from; c < to; c += LANES) {
        const float_lanes centres(static_cast<float>(c + base) + offsets + 0.5f);
        const float_lanes blur = box_blur_along_x(centres - center_x, float_lanes(half_width), scale);
        const auto n = static_cast<std::size_t>(std::min<std::int64_t>(LANES, to - c));
        std::memcpy(out + (c - from), blur.lane, n * sizeof(float));
    }
}

// Makes the entry hold columns [from, to) (and any gap to what it held); false when it would
// hold too many.
bool hold_columns(KeptBlurs& kept, KeptBlur& e, float center_x, const BlurKey& key, std::int64_t from,
                  std::int64_t to) {
    if (e.first == e.end)
        e.first = e.end = from;
    if (from >= e.first && to <= e.end)
        return true;
    const std::int64_t first = std::min(from, e.first), end = std::max(to, e.end);
    // Eight columns past the end, read (not used) by a span's last lanes.
    const auto size = static_cast<std::size_t>(end - first) + float_lanes::COUNT;
    if (end - first > KeptBlurs::MOST_COLUMNS)
        return false;
    if (kept.used + size > kept.arena.size()) {
        kept.full = true;  // forgotten before the next row, not under this one's feet
        return false;
    }
    float* values = kept.arena.data() + kept.used;
    std::memcpy(values + (e.first - first), kept.arena.data() + e.at,
                static_cast<std::size_t>(e.end - e.first) * sizeof(float));
    blur_columns(center_x, e.half_width, e.scale, key.base, first, e.first, values);
    blur_columns(center_x, e.half_width, e.scale, key.base, e.end, end, values + (e.end - first));
    e.at = kept.used;
    kept.used += size;
    e.first = first;
    e.end = end;
    return true;
}

// Eight pixels at a time: each lane's blurs from the left or right side's kept ones (pixel k
// of the span at [k]), summed term by term as shadow_blur_alpha sums them.
__attribute__((target_clones("avx2", "default"))) void sum_kept_blurs(const ShadowBlurRow& row,
                                                                      const float* const* left,
                                                                      const float* const* right, float4 color,
                                                                      const RasterSpan& span, float* rgba) {
    constexpr int LANES = float_lanes::COUNT;
    float_lanes::vector offsets;
    for (int l = 0; l < LANES; ++l)
        offsets[l] = static_cast<float>(l);
    // Read once: the pixels written could be the row's terms, as far as the compiler knows.
    const float center_x = row.center_x, step = row.step;
    const float weight[4] = {row.weight[0], row.weight[1], row.weight[2], row.weight[3]};
    for (std::uint32_t k = 0; k < span.count; k += LANES) {
        const float_lanes x(static_cast<float>(span.x + k) + offsets + 0.5f - center_x);
        const lanes_mask left_side = x < 0.0f;
        float_lanes alpha(0.0f);
        for (int i = 0; i < 4; ++i) {
            // Loaded as whole vectors: lane by lane into memory, a vector read back would wait.
            float_lanes::vector on_left, on_right;
            std::memcpy(&on_left, left[i] + k, sizeof on_left);
            std::memcpy(&on_right, right[i] + k, sizeof on_right);
            alpha = alpha + select(float_lanes(on_right), float_lanes(on_left), left_side) * weight[i] * step;
        }
        const std::uint32_t n = std::min<std::uint32_t>(LANES, span.count - k);
        const float_lanes opacity = color.w * alpha;
        write_pixels(rgba + 4 * k, float_lanes(color.x), float_lanes(color.y), float_lanes(color.z), opacity, n);
    }
}

// The shadow's alpha from kept blurs, term by term as shadow_blur_alpha sums it; false when
// the row has more than four different half widths, or two of them fall in one slot.
bool kept_shadow_span(const ShadowBlurRow& row, float4 color, const RasterSpan& span, float* rgba) {
    thread_local KeptBlurs kept;
    if (kept.full)
        kept.forget_all();
    if (!std::isfinite(row.center_x) || !std::isfinite(row.scale))
        return false;
    float widths[4];
    int distinct = 0;
    for (int i = 0; i < 4; ++i)
        for (float w : {row.left_half_width[i], row.right_half_width[i]}) {
            if (!std::isfinite(w))
                return false;
            bool seen = false;
            for (int j = 0; j < distinct; ++j)
                seen = seen || same_bits(widths[j], w);
            if (seen)
                continue;
            if (distinct == 4)
                return false;
            widths[distinct++] = w;
        }
    const std::uint32_t end = span.x + span.count;
    const BlurKey key = blur_key(row.center_x, end);
    const std::int64_t from = std::int64_t{span.x} - key.base, to = std::int64_t{end} - key.base;
    std::size_t slots[4];
    for (int j = 0; j < distinct; ++j) {
        slots[j] = slot_of(key, widths[j], row.scale);
        for (int i = 0; i < j; ++i)
            if (slots[i] == slots[j])
                return false;
    }
    const float* left[4] = {};
    const float* right[4] = {};
    for (int j = 0; j < distinct; ++j) {
        KeptBlur& e = kept.slots[slots[j]];
        if (e.epoch != kept.epoch || e.whole != key.whole || !same_bits(e.anchor, key.anchor) ||
            !same_bits(e.half_width, widths[j]) || !same_bits(e.scale, row.scale)) {
            e.anchor = key.anchor;
            e.whole = key.whole;
            e.half_width = widths[j];
            e.scale = row.scale;
            e.epoch = kept.epoch;
            e.first = e.end = 0;
            e.at = 0;
        }
        if (!hold_columns(kept, e, row.center_x, key, from, to))
            return false;
        // Column span.x + k is at arena[at + from + k - first].
        const float* at = kept.arena.data() + e.at + (from - e.first);
        for (int i = 0; i < 4; ++i) {
            if (same_bits(row.left_half_width[i], widths[j]))
                left[i] = at;
            if (same_bits(row.right_half_width[i], widths[j]))
                right[i] = at;
        }
    }
    sum_kept_blurs(row, left, right, color, span, rgba);
    return true;
}

// An outer soft shadow (nearly every one) shares its blur's row terms along the span and takes
// its blurs along x from those kept, or shades its pixels eight at a time through the shader's
// own templates; the others run the fragment.
void shadow_fragment_cpu(const ShaderArguments& a, const RasterSpan& span, float* rgba) {
    ShadowFragmentInput in;
    std::memcpy(static_cast<void*>(&in), span.input, std::min(sizeof(in), span.words * 4));
    const Shadow& shadow = buffer<Shadow>(a, 1)[in.shadow_id];
    if (!fast() || shadow.blur_radius == 0.0f || shadow.inset == 1u) {
        run_fragment<ShadowFragmentInput>(
            span, rgba, [&](const ShadowFragmentInput& f) { return shadow_fragment(f, buffer<Shadow>(a, 1)); });
        return;
    }
    // Spans stop at tile columns: the row's terms serve every span of the row.
    thread_local struct {
        Shadow shadow;
        float y = 0.0f;
        bool set = false;
        ShadowBlurRow row;
    } last;
    if (!last.set || !same_bits(last.y, in.position.y) || std::memcmp(&last.shadow, &shadow, sizeof shadow) != 0) {
        last.row = shadow_blur_row(in.position.y, shadow);
        std::memcpy(static_cast<void*>(&last.shadow), &shadow, sizeof shadow);
        last.y = in.position.y;
        last.set = true;
    }
    const ShadowBlurRow& row = last.row;
    if (!kept_shadow_span(row, in.color, span, rgba))
        blurred_shadow_span(row, in.color, span, rgba);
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
// A BGRA texel's channels as floats, each its byte / 255 (the sampler's conversion).
using channels = float __attribute__((vector_size(16)));
channels bgra_texel(const std::uint8_t* t) {
    std::uint8_t __attribute__((vector_size(4))) bytes;
    std::memcpy(&bytes, t, 4);
    return __builtin_convertvector(bytes, channels) / 255.0f;
}

// A row of a picture's inside: the two texture rows and the weight between them, the texture's
// width, the opacity, and the texture coordinate along x as the rasteriser steps it.
struct PictureRow {
    const std::uint8_t* row0;
    const std::uint8_t* row1;
    float fy, width, last, opacity;
    double start, step;
};

#if defined(__x86_64__)
// Eight bytes as floats, each byte / 255 as the float division gives it: the product in double
// of the byte and 1 / 255 is within 2^-52 of the quotient, which lies at least 2^-32 (relative)
// from any midpoint between two floats (255 is odd), so it rounds to the same float; a
// division would take several times as long.
__attribute__((target("avx2"))) inline __m256 unorm8_floats(__m128i bytes) {
    const __m256i words = _mm256_cvtepu8_epi32(bytes);
    const __m256d inverse = _mm256_set1_pd(1.0 / 255.0);
    const __m128 low = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(words)), inverse));
    const __m128 high = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(words, 1)), inverse));
    return _mm256_setr_m128(low, high);
}

// Pixels first, first + 1, ... two at a time (a register holds both pixels' four channels),
// each through the steps of the sampler; returns where it stopped: at end, at the last odd
// pixel, or at a pair with a sample outside the texture's inner texels.
__attribute__((target("avx2"))) std::uint32_t picture_pairs_avx2(const PictureRow& row, std::uint32_t first,
                                                                 std::uint32_t end, float* rgba) {
    const __m256 fy = _mm256_set1_ps(row.fy);
    const __m256 opacity = _mm256_setr_ps(1.0f, 1.0f, 1.0f, row.opacity, 1.0f, 1.0f, 1.0f, row.opacity);
    std::uint32_t k = first;
    for (; k + 2 <= end; k += 2) {
        const auto tx0 = static_cast<float>(row.start + k * row.step);
        const auto tx1 = static_cast<float>(row.start + (k + 1) * row.step);
        const float x0 = tx0 * row.width - 0.5f, x1 = tx1 * row.width - 0.5f;
        if (!(x0 >= 0.0f && x0 < row.last && x1 >= 0.0f && x1 < row.last))
            break;
        const float floor0 = std::floor(x0), floor1 = std::floor(x1);
        const std::size_t at0 = 4 * static_cast<std::size_t>(floor0), at1 = 4 * static_cast<std::size_t>(floor1);
        if (row.fy == 0.0f && x0 == floor0 && x1 == floor1) {
            // On texel centres (a picture at its own size): each weight is 0, and a texel plus
            // 0 times a difference is the texel itself.
            std::int32_t texels[2];
            std::memcpy(&texels[0], row.row0 + at0, 4);
            std::memcpy(&texels[1], row.row0 + at1, 4);
            const __m256 c = unorm8_floats(_mm_setr_epi32(texels[0], texels[1], 0, 0));
            _mm256_storeu_ps(rgba + 4 * k, _mm256_mul_ps(_mm256_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 1, 2)), opacity));
            continue;
        }
        const __m256 fx = _mm256_setr_m128(_mm_set1_ps(x0 - floor0), _mm_set1_ps(x1 - floor1));
        // Texel (at) of pixel 0 in the low half, of pixel 1 in the high half, each byte / 255.
        std::int32_t t[8];
        std::memcpy(&t[0], row.row0 + at0, 8);
        std::memcpy(&t[2], row.row0 + at1, 8);
        std::memcpy(&t[4], row.row1 + at0, 8);
        std::memcpy(&t[6], row.row1 + at1, 8);
        const __m256 left0 = unorm8_floats(_mm_setr_epi32(t[0], t[2], 0, 0));
        const __m256 right0 = unorm8_floats(_mm_setr_epi32(t[1], t[3], 0, 0));
        const __m256 left1 = unorm8_floats(_mm_setr_epi32(t[4], t[6], 0, 0));
        const __m256 right1 = unorm8_floats(_mm_setr_epi32(t[5], t[7], 0, 0));
        const __m256 top = _mm256_add_ps(left0, _mm256_mul_ps(_mm256_sub_ps(right0, left0), fx));
        const __m256 bottom = _mm256_add_ps(left1, _mm256_mul_ps(_mm256_sub_ps(right1, left1), fx));
        const __m256 c = _mm256_add_ps(top, _mm256_mul_ps(_mm256_sub_ps(bottom, top), fy));
        // BGRA to RGBA, the alpha times the opacity (and a mask of 1), the rest times 1.
        _mm256_storeu_ps(rgba + 4 * k, _mm256_mul_ps(_mm256_shuffle_ps(c, c, _MM_SHUFFLE(3, 0, 1, 2)), opacity));
    }
    return k;
}
#endif

// A picture's pixels well inside its rounded corners have a mask of exactly 1; where the row's
// texture coordinate does not change along it (no rotation) and the sample falls inside the
// texture, those pixels are its bilinear sample times the opacity, the sampler's own steps
// taken with the row's terms once. The others run the fragment.
void polychrome_fragment_cpu(const ShaderArguments& a, const RasterSpan& span, float* rgba) {
    const texture2d atlas = texture(a, 4);
    const auto shade = [&](const PolychromeSpriteFragmentInput& f) {
        return polychrome_sprite_fragment(f, buffer<PolychromeSprite>(a, 1), atlas);
    };
    PolychromeSpriteFragmentInput in;
    std::memcpy(static_cast<void*>(&in), span.input, std::min(sizeof(in), span.words * 4));
    const PolychromeSprite& sprite = buffer<PolychromeSprite>(a, 1)[in.sprite_id];
    const TextureView& view = atlas.view;
    InnerRun inner;
    float fy = 0.0f;
    const std::uint8_t *row0 = nullptr, *row1 = nullptr;
    const float radius = largest_radius(sprite.corner_radii);
    if (fast() && sprite.grayscale == 0u && view.pixel_format == 80 && view.texels && view.width > 1 &&
        view.height > 1 && span.smooth_words >= 2 && radius >= 0.0f)
        inner = inner_run(span, sprite.bounds, 1.0f, radius + 1.0f);
    if (inner.first < inner.end) {
        // The coordinate steps monotonically along the row: equal at both ends, equal between.
        const auto tile_y = [&](std::uint32_t k) {
            return static_cast<float>(span.smooth_start[1] + k * span.smooth_step[1]);
        };
        const float y = tile_y(inner.first) * static_cast<float>(view.height) - 0.5f;
        if (!same_bits(tile_y(inner.first), tile_y(inner.end - 1)) ||
            !(y >= 0.0f && y < static_cast<float>(view.height - 1))) {
            inner = {};
        } else {
            const float y0 = std::floor(y);
            fy = y - y0;
            row0 = view.texels + static_cast<std::size_t>(y0) * view.row_bytes;
            row1 = row0 + view.row_bytes;
        }
    }
    run_fragment<PolychromeSpriteFragmentInput>(span, rgba, shade, 0, inner.first);
    const float width = static_cast<float>(view.width), last = static_cast<float>(view.width - 1);
    const PictureRow picture{row0, row1, fy, width, last, sprite.opacity, span.smooth_start[0], span.smooth_step[0]};
    for (std::uint32_t k = inner.first; k < inner.end; ++k) {
#if defined(__x86_64__)
        static const bool avx2 = __builtin_cpu_supports("avx2");
        if (avx2 && (k = picture_pairs_avx2(picture, k, inner.end, rgba)) == inner.end)
            break;
#endif
        const auto tx = static_cast<float>(span.smooth_start[0] + k * span.smooth_step[0]);
        const float x = tx * width - 0.5f;
        if (!(x >= 0.0f && x < last)) {
            run_fragment<PolychromeSpriteFragmentInput>(span, rgba, shade, k, k + 1);
            continue;
        }
        const float x0 = std::floor(x);
        const float fx = x - x0;
        const std::size_t at = 4 * static_cast<std::size_t>(x0);
        const channels left0 = bgra_texel(row0 + at), left1 = bgra_texel(row1 + at);
        const channels top = left0 + (bgra_texel(row0 + at + 4) - left0) * fx;
        const channels bottom = left1 + (bgra_texel(row1 + at + 4) - left1) * fx;
        const channels c = top + (bottom - top) * fy;
        rgba[4 * k] = c[2];
        rgba[4 * k + 1] = c[1];
        rgba[4 * k + 2] = c[0];
        rgba[4 * k + 3] = c[3] * sprite.opacity;  // times a mask of 1
    }
    run_fragment<PolychromeSpriteFragmentInput>(span, rgba, shade, std::max(inner.first, inner.end));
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

void set_cpu_fast_paths(bool enabled) noexcept { fast_paths.store(enabled, std::memory_order_relaxed); }

}  // namespace lumo_apple::shaders
