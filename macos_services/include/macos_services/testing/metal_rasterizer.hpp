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
// - The target is split into bands of rows that threads take in turn; triangles keep their
//   order in each band.
//
// The fragment stage shades a span: the covered pixels of one row of one triangle, which are
// contiguous, so that a shader runs in a loop with its varyings stepped along the row.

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

// The side of the square tiles a target is split into, in pixels: a span of a draw with smooth
// words never crosses a tile's column boundary, so that one tile shaded alone gets the bytes a
// whole pass gives it (a fragment's colour depends on its pixel's input, not on its span).
inline constexpr std::uint32_t RASTER_TILE_SIZE = 32;

// Words of a fragment input after its position, at most.
inline constexpr std::size_t MAX_RASTER_WORDS = 28;

// One vertex after the vertex stage: its window position, clip distances (count from the draw)
// and the words of the fragment input that follow the position.
struct RasterVertex {
    float x = 0.0f;
    float y = 0.0f;
    float clip_distance[4] = {0, 0, 0, 0};
    std::uint32_t word_count = 0;
    float words[MAX_RASTER_WORDS];  // the first word_count are set
};

// The covered pixels x, x + 1, ... x + count - 1 of row y. `input` is the whole fragment input
// of the first pixel (position: its centre, z 0, w 1; then the vertex words), `ddx` and `ddy`
// the per-word derivatives. Smooth word w of pixel k is smooth_start[w] + k * smooth_step[w].
struct RasterSpan {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t count = 0;
    const float* input = nullptr;
    std::size_t words = 0;
    const double* smooth_start = nullptr;
    const double* smooth_step = nullptr;
    std::size_t smooth_words = 0;
    const float* ddx = nullptr;
    const float* ddy = nullptr;
};

// Writes the fragment input of pixel k of the span over `input` (a copy of span.input): the
// position's x and the smooth words; the rest does not vary along a span.
inline void span_input_at(const RasterSpan& span, std::uint32_t k, float* input) noexcept {
    input[0] = static_cast<float>(span.x + k) + 0.5f;
    for (std::size_t w = 0; w < span.smooth_words; ++w)
        input[4 + w] = static_cast<float>(span.smooth_start[w] + k * span.smooth_step[w]);
}

// Runs the fragment stage over a span, writing RGBA for each pixel (4 floats a pixel).
using RasterFragment = void (*)(const void* context, const RasterSpan& span, float* rgba);

struct RasterDraw {
    std::vector<RasterVertex> vertices;  // three per triangle
    std::size_t clip_distance_count = 0;
    std::size_t smooth_words = 0;  // words interpolated; the rest are flat
    RasterFragment fragment = nullptr;
    const void* context = nullptr;
    RasterBlend blend;
    // For tile digests: everything the fragment stage reads besides the vertices (pipeline,
    // bound bytes, textures' contents), 0 when unknown (the tiles it touches are always shaded
    // again), and per triangle what it reads of a buffer (empty: nothing).
    std::uint64_t state = 0;
    std::vector<std::uint64_t> triangle_reads;
    int index_word = -1;  // a word left out of the digest: a record index the reads stand for
};

// A BGRA8 target: rows of width * samples * 4 bytes, samples of a pixel side by side.
struct RasterTarget {
    std::uint8_t* bytes = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t samples = 1;  // 1 or 4
};

// Shading only what changed: per tile of RASTER_TILE_SIZE pixels (row by row), the digest of its
// content before the pass goes in, the digest after it comes out (the content before and every
// triangle whose bounds touch the tile, in order), then `choose` marks the tiles to shade; the
// others are left as they are (the caller fills them, or they already hold that content).
// Tiles kept part-way, for a single-sampled target that is drawn again and again (a layer's
// frames): per tile, its content after its leading triangles that the pass before also drew
// (the ground under whatever moves), and that content's digest. A tile shaded in a later pass
// whose triangles begin with the same ones starts from the kept content and shades only the
// rest: its bytes are those of the whole pass, since each triangle blends over the stored bytes
// alone. The pixels cost a second frame's memory.
struct RasterKept {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint8_t> bytes;     // rows of width * 4 bytes
    std::vector<std::uint64_t> digests;  // per tile; 0: nothing kept
    // Set by a pass: per tile, the first triangle it shades (0: all of them; the ones before
    // come from `bytes`), and where the tile's content goes to `bytes` (~0u: it does not).
    std::vector<std::uint32_t> resume;
    std::vector<std::uint32_t> keep_at;
    std::vector<std::uint64_t> keep_digest;
    std::vector<std::uint64_t> seen, seen_now;  // the triangles' digests in the pass before, sorted; this pass's
    std::uint64_t tiles_resumed = 0;            // tiles that started from kept content, for tests
};

struct RasterTiles {
    const std::uint64_t* before = nullptr;
    std::uint64_t* after = nullptr;
    std::uint8_t* shade = nullptr;
    void (*choose)(void* context) = nullptr;
    void* context = nullptr;
    RasterKept* kept = nullptr;  // null: tiles are shaded whole; `resume` is set before `choose`
};

// Tiles across and down a target.
inline std::uint32_t raster_tiles_across(std::uint32_t width) {
    return (width + RASTER_TILE_SIZE - 1) / RASTER_TILE_SIZE;
}
inline std::uint32_t raster_tiles_down(std::uint32_t height) {
    return (height + RASTER_TILE_SIZE - 1) / RASTER_TILE_SIZE;
}

// Mixes a word into a digest.
inline std::uint64_t digest_mix(std::uint64_t digest, std::uint64_t word) noexcept {
    digest ^= word + 0x9E3779B97F4A7C15ull + (digest << 6) + (digest >> 2);
    digest *= 0xFF51AFD7ED558CCDull;
    return digest ^ (digest >> 32);
}
std::uint64_t digest_bytes(std::uint64_t digest, const void* bytes, std::size_t size) noexcept;

void rasterize(const RasterTarget& target, const RasterDraw* draws, std::size_t count, unsigned threads,
               const RasterTiles* tiles = nullptr);
inline void rasterize(const RasterTarget& target, const std::vector<RasterDraw>& draws, unsigned threads) {
    rasterize(target, draws.data(), draws.size(), threads);
}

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
