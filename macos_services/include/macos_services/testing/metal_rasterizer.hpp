#pragma once
// The CPU rasteriser behind the stand-in's Metal render encoders, driven directly by tests:
// triangles in window coordinates (y down) filled by the GPU's rules.
//
// - Vertices snap to 1/256 pixel; a pixel (or sample) is covered when its centre is inside,
//   or on a top or left edge (the top-left rule). Both windings are drawn.
// - Varyings interpolate linearly (w is 1 throughout); flat ones come from the first vertex of
//   the triangle; derivatives are per triangle.
// - Clip distances interpolate like varyings; a sample where one is negative is not drawn.
// - Four samples per pixel at the standard positions when the target is multisampled; the
//   fragment runs once per pixel, at its centre, and its colour goes to every covered sample.
// - Blending with the pipeline's factors (add), then a BGRA8 store with clamping, rounding to
//   nearest and NaN stored as 0.
// - The target is split into bands of rows, one per thread; triangles keep their order in each.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace macos_services::testing {

// MTLBlendFactor values used by the renderer.
enum BlendFactor : std::uint32_t {
    BLEND_ZERO = 0,
    BLEND_ONE = 1,
    BLEND_SOURCE_ALPHA = 4,
    BLEND_ONE_MINUS_SOURCE_ALPHA = 5
};

struct RasterBlend {
    bool enabled = false;
    std::uint32_t source_rgb = BLEND_ONE;
    std::uint32_t source_alpha = BLEND_ONE;
    std::uint32_t destination_rgb = BLEND_ZERO;
    std::uint32_t destination_alpha = BLEND_ZERO;
};

// One vertex after the vertex stage: its window position, clip distances (count from the draw)
// and the words of the fragment input that follow the position.
struct RasterVertex {
    float x = 0.0f;
    float y = 0.0f;
    float clip_distance[4] = {0, 0, 0, 0};
    std::vector<float> words;
};

// Runs the fragment stage for one pixel: `input` is the whole fragment input (position first,
// then the vertex's words), `ddx` and `ddy` its per-word derivatives; writes RGBA.
using RasterFragment = void (*)(const void* context, const float* input, std::size_t words, const float* ddx,
                                const float* ddy, float rgba[4]);

struct RasterDraw {
    std::vector<RasterVertex> vertices;  // three per triangle
    std::size_t clip_distance_count = 0;
    std::size_t smooth_words = 0;  // words interpolated; the rest are flat
    RasterFragment fragment = nullptr;
    const void* context = nullptr;
    RasterBlend blend;
};

// A BGRA8 target: rows of width * samples * 4 bytes, samples of a pixel side by side.
struct RasterTarget {
    std::uint8_t* bytes = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t samples = 1;  // 1 or 4
};

void rasterize(const RasterTarget& target, const std::vector<RasterDraw>& draws, unsigned threads);

// Averages a 4-sample target into a single-sample one of the same size (the multisample resolve).
void resolve_samples(const RasterTarget& multisampled, const RasterTarget& resolved);

// The store: clamped to [0, 1], rounded to nearest, NaN as 0. Inside (0, 1) the value plus a
// half is positive, so truncation rounds it.
inline std::uint8_t unorm8(float value) noexcept {
    if (!(value > 0.0f))  // NaN too
        return 0;
    if (value >= 1.0f)
        return 255;
    return static_cast<std::uint8_t>(value * 255.0f + 0.5f);
}

}  // namespace macos_services::testing
