// The CPU rasteriser of the stand-in's Metal (rules in testing/metal_rasterizer.hpp).
//
// Each triangle is set up once: its snapped edges and bounding box. Threads then take bands of
// rows in turn; in a band each triangle finds, row by row, the span of pixel centres its three
// edges cover (solved per edge, then checked exactly at the span's ends), and shades that span
// in one call. Clip distances are tested per pixel only for triangles that one of them cuts.
// A span with smooth words stops at each tile's column boundary, so that a tile shaded alone
// (the others kept from an earlier frame) gets exactly the bytes of a whole pass (the words are
// stepped from the span's start); bands in rows of tiles that nothing shades are skipped.
#include "macos_services/testing/metal_rasterizer.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <thread>

#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace macos_services::testing {

namespace {

constexpr float SAMPLE_POSITIONS[4][2] = {{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}};
constexpr std::uint32_t BAND_ROWS = 16;
constexpr std::size_t INPUT_WORDS = 4 + MAX_RASTER_WORDS;

// Vertices snap to the subpixel grid, so that edge tests are exact in double precision.
double snap(float v) { return std::nearbyint(static_cast<double>(v) * 256.0) / 256.0; }

struct Edge {
    double ax, ay, dx, dy;
    bool top_left;
    double at(double px, double py) const { return dx * (py - ay) - dy * (px - ax); }
    bool covers(double e) const { return e > 0.0 || (e == 0.0 && top_left); }
};

struct Triangle {
    std::uint64_t digest = 0;
    const RasterDraw* draw = nullptr;
    const RasterVertex* v = nullptr;
    Edge edges[3];
    int order[3];
    double area = 0.0;
    std::int64_t first_x = 0, last_x = 0, first_y = 0, last_y = 0;  // pixels, end exclusive
    std::size_t clip_count = 0;                                     // 0 when no clip distance cuts the triangle
};

bool set_up(const RasterTarget& target, const RasterDraw& draw, const RasterVertex* v, Triangle& t) {
    const double x[3] = {snap(v[0].x), snap(v[1].x), snap(v[2].x)};
    const double y[3] = {snap(v[0].y), snap(v[1].y), snap(v[2].y)};
    double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (area == 0.0 || !std::isfinite(area))
        return false;
    // Both windings are drawn: visit the corners so that the area is positive.
    t.order[0] = 0;
    t.order[1] = 1;
    t.order[2] = 2;
    if (area < 0.0) {
        std::swap(t.order[1], t.order[2]);
        area = -area;
    }
    for (int i = 0; i < 3; ++i) {  // edge i faces corner order[i]
        const int a = t.order[(i + 1) % 3], b = t.order[(i + 2) % 3];
        const double dx = x[b] - x[a], dy = y[b] - y[a];
        t.edges[i] = {x[a], y[a], dx, dy, (dy == 0.0 && dx > 0.0) || dy < 0.0};
    }
    t.area = area;
    const double min_x = std::min({x[0], x[1], x[2]}), max_x = std::max({x[0], x[1], x[2]});
    const double min_y = std::min({y[0], y[1], y[2]}), max_y = std::max({y[0], y[1], y[2]});
    t.first_x = static_cast<std::int64_t>(std::max(0.0, std::floor(min_x)));
    t.last_x = static_cast<std::int64_t>(std::min<double>(target.width, std::ceil(max_x)));
    t.first_y = static_cast<std::int64_t>(std::max(0.0, std::floor(min_y)));
    t.last_y = static_cast<std::int64_t>(std::min<double>(target.height, std::ceil(max_y)));
    if (t.first_x >= t.last_x || t.first_y >= t.last_y)
        return false;
    // Clip distances are linear: a triangle whose corners are all inside is inside throughout.
    t.clip_count = 0;
    for (std::size_t c = 0; c < draw.clip_distance_count; ++c)
        if (v[0].clip_distance[c] < 0.0f || v[1].clip_distance[c] < 0.0f || v[2].clip_distance[c] < 0.0f)
            t.clip_count = draw.clip_distance_count;
    t.draw = &draw;
    t.v = v;
    return true;
}

// A pixel's four channels in the target's order (B, G, R, A), one lane each.
using Channels = float __attribute__((vector_size(16)));
using ChannelMask = std::int32_t __attribute__((vector_size(16)));
using ChannelBytes = std::uint8_t __attribute__((vector_size(4)));

// A draw's blending: for each factor of (1, source alpha, 1 - source alpha), the channels that
// take it; a channel in none of the three takes 0. Set up once a triangle, with what the span
// loops read: whether it is the usual "over", and each factor's masks for two pixels.
struct Blending {
    bool enabled = false;
    ChannelMask source[3] = {};
    ChannelMask destination[3] = {};
    bool over = false;
    bool destination_alpha_one = false;
    alignas(32) std::int32_t pair_masks[6][8] = {};  // source factors, then destination ones
    explicit Blending(const RasterBlend& blend) : enabled(blend.enabled) {
        auto set = [](ChannelMask* masks, std::uint32_t factor, int lane) {
            switch (factor) {
                case BLEND_ZERO:
                    return;
                case BLEND_SOURCE_ALPHA:
                    masks[1][lane] = -1;
                    return;
                case BLEND_ONE_MINUS_SOURCE_ALPHA:
                    masks[2][lane] = -1;
                    return;
                default:
                    masks[0][lane] = -1;
            }
        };
        for (int lane = 0; lane < 3; ++lane) {
            set(source, blend.source_rgb, lane);
            set(destination, blend.destination_rgb, lane);
        }
        set(source, blend.source_alpha, 3);
        set(destination, blend.destination_alpha, 3);
        over = is_over();
        for (int f = 0; f < 3; ++f)
            for (int lane = 0; lane < 8; ++lane) {
                pair_masks[f][lane] = source[f][lane % 4];
                pair_masks[3 + f][lane] = destination[f][lane % 4];
            }
    }

private:
    // Whether this is "over": RGB source alpha and one less source alpha; alpha one and one
    // less source alpha, or one and one (the renderer's, which keeps the target opaque).
    bool is_over() {
        const ChannelMask all = {-1, -1, -1, -1}, rgb = {-1, -1, -1, 0}, alpha = {0, 0, 0, -1}, none = {};
        auto same = [](ChannelMask a, ChannelMask b) { return std::memcmp(&a, &b, sizeof a) == 0; };
        if (!enabled || !same(source[0], alpha) || !same(source[1], rgb) || !same(source[2], none) ||
            !same(destination[1], none))
            return false;
        destination_alpha_one = same(destination[0], alpha) && same(destination[2], rgb);
        return destination_alpha_one || (same(destination[0], none) && same(destination[2], all));
    }
};

inline ChannelMask bits(Channels c) { return reinterpret_cast<ChannelMask>(c); }

// unorm8 of each channel: NaN and below 0 to 0, 1 and above to 255, else rounded.
inline void store_channels(std::uint8_t* bgra, Channels c) {
    c = reinterpret_cast<Channels>(bits(c) & (c > 0.0f));
    c = c < 1.0f ? c : Channels{} + 1.0f;
    const ChannelMask values = __builtin_convertvector(c * 255.0f + 0.5f, ChannelMask);
#if defined(__SSE2__)
    // The compiler's own narrowing goes lane by lane; two saturating packs do it at once.
    const __m128i words = _mm_packs_epi32(reinterpret_cast<__m128i>(values), reinterpret_cast<__m128i>(values));
    const int packed = _mm_cvtsi128_si32(_mm_packus_epi16(words, words));
    std::memcpy(bgra, &packed, 4);
#else
    const auto bytes = __builtin_convertvector(values, ChannelBytes);
    std::memcpy(bgra, &bytes, 4);
#endif
}

// A pixel's bytes as floats, each its byte / 255 as the division gives it.
inline Channels load_channels(const std::uint8_t* bgra) {
#if defined(__SSE2__)
    int packed = 0;
    std::memcpy(&packed, bgra, 4);
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = _mm_unpacklo_epi8(_mm_cvtsi32_si128(packed), zero);
    return reinterpret_cast<Channels>(_mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero))) / 255.0f;
#else
    ChannelBytes bytes;
    std::memcpy(&bytes, bgra, 4);
    return __builtin_convertvector(bytes, Channels) / 255.0f;
#endif
}

// Blends a fragment's colour over the pixel and stores it: in float, each channel source *
// factor + destination * factor, as the GPU does before it quantises.
inline void store(std::uint8_t* bgra, const float* rgba, const Blending& blend) {
    Channels c = {rgba[2], rgba[1], rgba[0], rgba[3]};
    if (blend.enabled) {
        const Channels one = Channels{} + 1.0f, alpha = Channels{} + rgba[3], inverse = one - alpha;
        auto factor = [&](const ChannelMask* masks) {
            return reinterpret_cast<Channels>((bits(one) & masks[0]) | (bits(alpha) & masks[1]) |
                                              (bits(inverse) & masks[2]));
        };
        c = c * factor(blend.source) + load_channels(bgra) * factor(blend.destination);
    }
    store_channels(bgra, c);
}

// A span's colours blended and stored: where the processor has AVX2, two pixels a register,
// each lane through the steps of `store` (without fused multiply-add, which AVX2 does not
// imply, every lane's result is the same); else pixel by pixel.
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

__attribute__((target("avx2"))) void store_span_avx2(std::uint8_t* bgra, const float* rgba, std::int64_t count,
                                                     const Blending& blend) {
    __m256 source[3], destination[3];
    for (int f = 0; f < 3; ++f) {
        source[f] = _mm256_load_ps(reinterpret_cast<const float*>(blend.pair_masks[f]));
        destination[f] = _mm256_load_ps(reinterpret_cast<const float*>(blend.pair_masks[3 + f]));
    }
    const __m256 zero = _mm256_setzero_ps(), one = _mm256_set1_ps(1.0f), byte = _mm256_set1_ps(255.0f);
    const __m256 half = _mm256_set1_ps(0.5f);
    // The usual blending ("over") picks its factors without the masks; an opaque source pixel
    // then stores its own colour (the pixel below times 0 adds 0, and an alpha of 1 plus the one
    // below stores 255 as 1 does), so the pixel below is not read for a pair of them.
    const bool over = blend.over, destination_alpha_one = blend.destination_alpha_one;
    std::int64_t k = 0;
    if (over) {
        // Four pixels a step: the same steps for each pair, with fewer shuffles to pack and
        // order the bytes (a pair of opaque pixels blended with the pixel below stores what it
        // stores unblended, so only four opaque ones skip the read).
        const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
        // Alpha's factor for the pixel below: one, or like the colours one less source alpha.
        const __m256 below_alpha_one =
            destination_alpha_one ? _mm256_castsi256_ps(_mm256_setr_epi32(0, 0, 0, -1, 0, 0, 0, -1)) : zero;
        for (; k + 4 <= count; k += 4) {
            const __m256 in0 = _mm256_loadu_ps(rgba + 4 * k), in1 = _mm256_loadu_ps(rgba + 4 * k + 8);
            __m256 c0 = _mm256_shuffle_ps(in0, in0, _MM_SHUFFLE(3, 0, 1, 2));
            __m256 c1 = _mm256_shuffle_ps(in1, in1, _MM_SHUFFLE(3, 0, 1, 2));
            const __m256 alpha0 = _mm256_shuffle_ps(in0, in0, _MM_SHUFFLE(3, 3, 3, 3));
            const __m256 alpha1 = _mm256_shuffle_ps(in1, in1, _MM_SHUFFLE(3, 3, 3, 3));
            const __m256 opaque =
                _mm256_and_ps(_mm256_cmp_ps(alpha0, one, _CMP_EQ_OQ), _mm256_cmp_ps(alpha1, one, _CMP_EQ_OQ));
            if (_mm256_movemask_ps(opaque) != 0xFF) {
                const __m256 below0 = unorm8_floats(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bgra + 4 * k)));
                const __m256 below1 =
                    unorm8_floats(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(bgra + 4 * k + 8)));
                const __m256 inverse0 = _mm256_sub_ps(one, alpha0), inverse1 = _mm256_sub_ps(one, alpha1);
                c0 = _mm256_add_ps(_mm256_mul_ps(c0, _mm256_blend_ps(alpha0, one, 0x88)),
                                   _mm256_mul_ps(below0, _mm256_blendv_ps(inverse0, one, below_alpha_one)));
                c1 = _mm256_add_ps(_mm256_mul_ps(c1, _mm256_blend_ps(alpha1, one, 0x88)),
                                   _mm256_mul_ps(below1, _mm256_blendv_ps(inverse1, one, below_alpha_one)));
            }
            c0 = _mm256_and_ps(c0, _mm256_cmp_ps(c0, zero, _CMP_GT_OQ));
            c1 = _mm256_and_ps(c1, _mm256_cmp_ps(c1, zero, _CMP_GT_OQ));
            c0 = _mm256_blendv_ps(one, c0, _mm256_cmp_ps(c0, one, _CMP_LT_OQ));
            c1 = _mm256_blendv_ps(one, c1, _mm256_cmp_ps(c1, one, _CMP_LT_OQ));
            const __m256i values0 = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c0, byte), half));
            const __m256i values1 = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c1, byte), half));
            // Packed within each half: pixels 0, 2 then 1, 3; one permutation puts them in order.
            const __m256i words = _mm256_packs_epi32(values0, values1);
            const __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(words, words), order);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(bgra + 4 * k), _mm256_castsi256_si128(bytes));
        }
    }
    for (; k + 2 <= count; k += 2) {
        const __m256 in = _mm256_loadu_ps(rgba + 4 * k);
        __m256 c = _mm256_shuffle_ps(in, in, _MM_SHUFFLE(3, 0, 1, 2));  // RGBA to BGRA in each pixel
        if (over) {
            const __m256 alpha = _mm256_shuffle_ps(in, in, _MM_SHUFFLE(3, 3, 3, 3));
            if (_mm256_movemask_ps(_mm256_cmp_ps(alpha, one, _CMP_EQ_OQ)) != 0xFF) {
                const __m256 source_factor = _mm256_blend_ps(alpha, one, 0x88);
                const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bgra + 4 * k));
                const __m256 below = unorm8_floats(bytes);
                const __m256 inverse = _mm256_sub_ps(one, alpha);
                const __m256 destination_factor = destination_alpha_one ? _mm256_blend_ps(inverse, one, 0x88) : inverse;
                c = _mm256_add_ps(_mm256_mul_ps(c, source_factor), _mm256_mul_ps(below, destination_factor));
            }
        } else if (blend.enabled) {
            const __m256 alpha = _mm256_shuffle_ps(in, in, _MM_SHUFFLE(3, 3, 3, 3));
            const __m256 inverse = _mm256_sub_ps(one, alpha);
            const __m256 source_factor =
                _mm256_or_ps(_mm256_or_ps(_mm256_and_ps(one, source[0]), _mm256_and_ps(alpha, source[1])),
                             _mm256_and_ps(inverse, source[2]));
            const __m256 destination_factor =
                _mm256_or_ps(_mm256_or_ps(_mm256_and_ps(one, destination[0]), _mm256_and_ps(alpha, destination[1])),
                             _mm256_and_ps(inverse, destination[2]));
            const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bgra + 4 * k));
            const __m256 below = unorm8_floats(bytes);
            c = _mm256_add_ps(_mm256_mul_ps(c, source_factor), _mm256_mul_ps(below, destination_factor));
        }
        c = _mm256_and_ps(c, _mm256_cmp_ps(c, zero, _CMP_GT_OQ));         // NaN and below 0 to 0
        c = _mm256_blendv_ps(one, c, _mm256_cmp_ps(c, one, _CMP_LT_OQ));  // 1 and above to 1
        const __m256i values = _mm256_cvttps_epi32(_mm256_add_ps(_mm256_mul_ps(c, byte), half));
        const __m128i words = _mm_packs_epi32(_mm256_castsi256_si128(values), _mm256_extracti128_si256(values, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(bgra + 4 * k), _mm_packus_epi16(words, words));
    }
    if (k < count)
        store(bgra + 4 * k, rgba + 4 * k, blend);
}
#endif

void store_span(std::uint8_t* bgra, const float* rgba, std::int64_t count, const Blending& blend) {
#if defined(__x86_64__)
    static const bool avx2 = __builtin_cpu_supports("avx2");
    if (avx2) {
        store_span_avx2(bgra, rgba, count, blend);
        return;
    }
#endif
    for (std::int64_t k = 0; k < count; ++k)
        store(bgra + 4 * k, rgba + 4 * k, blend);
}

// One thread's working memory: a triangle's fragment input, derivatives and steps, and a row's
// colours and sample masks.
struct Scratch {
    float input[INPUT_WORDS];
    float ddx[INPUT_WORDS];
    float ddy[INPUT_WORDS];
    double smooth_start[MAX_RASTER_WORDS];
    double smooth_step[MAX_RASTER_WORDS];
    std::vector<float> rgba;
    std::vector<std::uint8_t> masks;
};

// Which tiles a pass shades, and from which triangle on (null: all tiles, from the first).
struct PassTiles {
    const std::uint8_t* shade = nullptr;
    const std::uint32_t* resume = nullptr;
    const std::uint32_t* keep_at = nullptr;
    RasterKept* kept = nullptr;
};

class RowRasterizer {
public:
    RowRasterizer(const RasterTarget& target, const Triangle& t, std::uint32_t index, Scratch& s,
                  const PassTiles& tiles)
        : target_(target), t_(t), s_(s), draw_(*t.draw), v_(t.v), blend_(t.draw->blend), tiles_(tiles), index_(index),
          across_(raster_tiles_across(target.width)) {
        const std::size_t words = std::min<std::size_t>(v_[0].word_count, MAX_RASTER_WORDS);
        smooth_ = std::min(draw_.smooth_words, words);
        input_words_ = 4 + words;
        double weight_ddx[3], weight_ddy[3];
        for (int i = 0; i < 3; ++i) {
            weight_ddx[t.order[i]] = -t.edges[i].dy / t.area;
            weight_ddy[t.order[i]] = t.edges[i].dx / t.area;
        }
        std::fill_n(s_.ddx, input_words_, 0.0f);
        std::fill_n(s_.ddy, input_words_, 0.0f);
        s_.input[0] = s_.input[1] = s_.input[2] = 0.0f;
        s_.input[3] = 1.0f;
        s_.ddx[0] = 1.0f;
        s_.ddy[1] = 1.0f;
        for (std::size_t w = 0; w < smooth_; ++w) {
            const double step_x =
                weight_ddx[0] * v_[0].words[w] + weight_ddx[1] * v_[1].words[w] + weight_ddx[2] * v_[2].words[w];
            s_.smooth_step[w] = step_x;
            s_.ddx[4 + w] = static_cast<float>(step_x);
            s_.ddy[4 + w] = static_cast<float>(weight_ddy[0] * v_[0].words[w] + weight_ddy[1] * v_[1].words[w] +
                                               weight_ddy[2] * v_[2].words[w]);
        }
        for (std::size_t w = smooth_; w < words; ++w)
            s_.input[4 + w] = v_[0].words[w];  // flat: the first vertex's
    }

    void row(std::int64_t py) {
        if (target_.samples == 1)
            single_sampled_row(py);
        else
            multisampled_row(py);
    }

private:
    // Whether this triangle shades pixel x of row py: the pixel's tile is shaded, from this
    // triangle on.
    bool shaded(std::int64_t x, std::int64_t py) const {
        if (!tiles_.shade)
            return true;
        const std::size_t k =
            static_cast<std::size_t>(py / RASTER_TILE_SIZE) * across_ + static_cast<std::size_t>(x / RASTER_TILE_SIZE);
        return tiles_.shade[k] && (!tiles_.resume || index_ >= tiles_.resume[k]);
    }
    // The end of the run from x that stays in x's tile and before `end`.
    static std::int64_t tile_run_end(std::int64_t x, std::int64_t end) {
        return std::min<std::int64_t>(end, (x / RASTER_TILE_SIZE + 1) * RASTER_TILE_SIZE);
    }

    void weights_at(double px, double py, double out[3]) const {
        for (int i = 0; i < 3; ++i)
            out[t_.order[i]] = t_.edges[i].at(px, py) / t_.area;
    }

    bool clipped(double px, double py) const {
        double weight[3];
        weights_at(px, py, weight);
        for (std::size_t c = 0; c < t_.clip_count; ++c) {
            const double d = weight[0] * v_[0].clip_distance[c] + weight[1] * v_[1].clip_distance[c] +
                             weight[2] * v_[2].clip_distance[c];
            if (d < 0.0)
                return true;
        }
        return false;
    }

    // Narrows [lo, hi) (pixel offsets from first_x) to the centres of row py that one edge
    // covers. Coverage is monotonic along a row, so an estimate is moved to the exact boundary.
    void narrow(const Edge& e, double cy, std::int64_t& lo, std::int64_t& hi) const {
        const double x0 = static_cast<double>(t_.first_x) + 0.5;
        auto covered = [&](std::int64_t k) { return e.covers(e.at(x0 + static_cast<double>(k), cy)); };
        const double step = -e.dy;
        if (step == 0.0) {
            if (!covered(lo))
                hi = lo;
            return;
        }
        const double e0 = e.at(x0, cy);
        if (step > 0.0) {  // covered from some k on
            auto k = static_cast<std::int64_t>(std::clamp(std::ceil(-e0 / step), double(lo), double(hi)));
            while (k > lo && covered(k - 1))
                --k;
            while (k < hi && !covered(k))
                ++k;
            lo = k;
        } else {  // covered up to some k
            auto k = static_cast<std::int64_t>(std::clamp(std::floor(e0 / -step) + 1.0, double(lo), double(hi)));
            while (k < hi && covered(k))
                ++k;
            while (k > lo && !covered(k - 1))
                --k;
            hi = k;
        }
    }

    // Shades pixels x .. x + count - 1 of row py into s_.rgba.
    void shade(std::int64_t x, std::int64_t py, std::int64_t count) {
        const double cx = static_cast<double>(x) + 0.5, cy = static_cast<double>(py) + 0.5;
        double weight[3];
        weights_at(cx, cy, weight);
        for (std::size_t w = 0; w < smooth_; ++w)
            s_.smooth_start[w] = weight[0] * v_[0].words[w] + weight[1] * v_[1].words[w] + weight[2] * v_[2].words[w];
        s_.input[1] = static_cast<float>(cy);
        RasterSpan span;
        span.x = static_cast<std::uint32_t>(x);
        span.y = static_cast<std::uint32_t>(py);
        span.count = static_cast<std::uint32_t>(count);
        span.input = s_.input;
        span.words = input_words_;
        span.smooth_start = s_.smooth_start;
        span.smooth_step = s_.smooth_step;
        span.smooth_words = smooth_;
        span.ddx = s_.ddx;
        span.ddy = s_.ddy;
        span_input_at(span, 0, s_.input);
        if (s_.rgba.size() < static_cast<std::size_t>(count) * 4)
            s_.rgba.resize(static_cast<std::size_t>(count) * 4);
        draw_.fragment(draw_.context, span, s_.rgba.data());
    }

    void single_sampled_row(std::int64_t py) {
        const double cy = static_cast<double>(py) + 0.5;
        std::int64_t lo = 0, hi = t_.last_x - t_.first_x;
        for (const Edge& e : t_.edges) {
            narrow(e, cy, lo, hi);
            if (lo >= hi)
                return;
        }
        if (t_.clip_count != 0) {
            // The unclipped centres are contiguous too: clip distances are linear.
            const double x0 = static_cast<double>(t_.first_x) + 0.5;
            while (lo < hi && clipped(x0 + static_cast<double>(lo), cy))
                ++lo;
            while (hi > lo && clipped(x0 + static_cast<double>(hi - 1), cy))
                --hi;
            if (lo >= hi)
                return;
        }
        for (std::int64_t x = t_.first_x + lo, end = t_.first_x + hi; x < end;) {
            std::int64_t run_end = tile_run_end(x, end);
            if (shaded(x, py)) {
                // Without smooth words a pixel's input does not depend on where its span
                // starts, so a span runs on through the shaded tiles after its own.
                if (smooth_ == 0)
                    while (run_end < end && shaded(run_end, py))
                        run_end = tile_run_end(run_end, end);
                const std::int64_t count = run_end - x;
                shade(x, py, count);
                std::uint8_t* out = target_.bytes + (static_cast<std::size_t>(py) * target_.width + x) * 4;
                store_span(out, s_.rgba.data(), count, blend_);
            }
            x = run_end;
        }
    }

    void multisampled_row(std::int64_t py) {
        const std::uint32_t samples = target_.samples;
        const std::int64_t n = t_.last_x - t_.first_x;
        if (s_.masks.size() < static_cast<std::size_t>(n))
            s_.masks.resize(static_cast<std::size_t>(n));
        for (std::int64_t k = 0; k < n; ++k) {
            const double px = static_cast<double>(t_.first_x + k);
            std::uint8_t mask = 0;
            for (std::uint32_t s = 0; s < samples && s < 4; ++s) {
                const double sx = px + SAMPLE_POSITIONS[s][0];
                const double sy = static_cast<double>(py) + SAMPLE_POSITIONS[s][1];
                bool inside = true;
                for (const Edge& e : t_.edges)
                    inside = inside && e.covers(e.at(sx, sy));
                if (inside && (t_.clip_count == 0 || !clipped(sx, sy)))
                    mask |= static_cast<std::uint8_t>(1u << s);
            }
            s_.masks[static_cast<std::size_t>(k)] = mask;
        }
        std::uint8_t* row = target_.bytes + static_cast<std::size_t>(py) * target_.width * samples * 4;
        for (std::int64_t k = 0; k < n;) {
            if (s_.masks[static_cast<std::size_t>(k)] == 0) {
                ++k;
                continue;
            }
            std::int64_t end = k;
            const std::int64_t run_end = tile_run_end(t_.first_x + k, t_.first_x + n) - t_.first_x;
            while (end < run_end && s_.masks[static_cast<std::size_t>(end)] != 0)
                ++end;
            if (!shaded(t_.first_x + k, py)) {
                k = end;
                continue;
            }
            shade(t_.first_x + k, py, end - k);
            for (std::int64_t j = k; j < end; ++j) {
                const std::uint8_t mask = s_.masks[static_cast<std::size_t>(j)];
                const auto px = static_cast<std::size_t>(t_.first_x + j);
                for (std::uint32_t s = 0; s < samples; ++s)
                    if (mask & (1u << s))
                        store(row + (px * samples + s) * 4, s_.rgba.data() + (j - k) * 4, blend_);
            }
            k = end;
        }
    }

    const RasterTarget& target_;
    const Triangle& t_;
    Scratch& s_;
    const RasterDraw& draw_;
    const RasterVertex* v_;
    Blending blend_;
    const PassTiles& tiles_;
    std::uint32_t index_;
    std::size_t across_;
    std::size_t smooth_ = 0;
    std::size_t input_words_ = 4;
};

constexpr std::uint32_t NO_TRIANGLE = ~0u;

// Copies rows [row_begin, row_end) of tile column tx between the target and the kept content.
void copy_tile_rows(const RasterTarget& target, std::uint8_t* kept, std::size_t tx, std::int64_t row_begin,
                    std::int64_t row_end, bool to_kept) {
    const std::size_t x0 = tx * RASTER_TILE_SIZE, x1 = std::min<std::size_t>(target.width, x0 + RASTER_TILE_SIZE);
    for (std::int64_t y = row_begin; y < row_end; ++y) {
        const std::size_t at = (static_cast<std::size_t>(y) * target.width + x0) * 4;
        if (to_kept)
            std::memcpy(kept + at, target.bytes + at, (x1 - x0) * 4);
        else
            std::memcpy(target.bytes + at, kept + at, (x1 - x0) * 4);
    }
}

void rasterize_band(const RasterTarget& target, const std::vector<Triangle>& triangles, std::int64_t row_begin,
                    std::int64_t row_end, Scratch& scratch, const PassTiles& tiles) {
    // A band lies in one row of tiles (a tile's height is a whole number of bands).
    const std::size_t across = raster_tiles_across(target.width);
    const std::size_t first_tile = static_cast<std::size_t>(row_begin / RASTER_TILE_SIZE) * across;
    if (tiles.shade) {
        const std::uint8_t* row = tiles.shade + first_tile;
        if (std::none_of(row, row + across, [](std::uint8_t shade) { return shade != 0; }))
            return;
    }
    // Tiles that start from kept content take it first; those whose content is kept part-way
    // give it when the pass reaches their first triangle not kept.
    std::uint32_t next_keep = NO_TRIANGLE;
    if (tiles.kept)
        for (std::size_t tx = 0; tx < across; ++tx) {
            const std::size_t k = first_tile + tx;
            if (!tiles.shade[k])
                continue;
            if (tiles.resume[k] != 0)
                copy_tile_rows(target, tiles.kept->bytes.data(), tx, row_begin, row_end, false);
            next_keep = std::min(next_keep, tiles.keep_at[k]);
        }
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        if (i == next_keep) {
            next_keep = NO_TRIANGLE;
            for (std::size_t tx = 0; tx < across; ++tx) {
                const std::size_t k = first_tile + tx;
                if (!tiles.shade[k] || tiles.keep_at[k] == NO_TRIANGLE || tiles.keep_at[k] < i)
                    continue;
                if (tiles.keep_at[k] == i)
                    copy_tile_rows(target, tiles.kept->bytes.data(), tx, row_begin, row_end, true);
                else
                    next_keep = std::min(next_keep, tiles.keep_at[k]);
            }
        }
        const Triangle& t = triangles[i];
        const std::int64_t first = std::max(t.first_y, row_begin), last = std::min(t.last_y, row_end);
        if (first >= last)
            continue;
        RowRasterizer rows(target, t, static_cast<std::uint32_t>(i), scratch, tiles);
        for (std::int64_t py = first; py < last; ++py)
            rows.row(py);
    }
}

// Threads kept for the passes: made as a pass first needs them and then parked, so that a
// steady frame neither starts threads nor allocates. One pass uses them at a time.
class Workers {
public:
    static Workers& shared() {
        static auto* workers = new Workers;  // parked threads live as long as the process
        return *workers;
    }

    // Runs job(context) on `extra` parked threads and on the caller, and waits for all of them.
    void run(unsigned extra, void (*job)(void*), void* context) {
        std::lock_guard pass(pass_mutex_);
        {
            std::lock_guard lock(mutex_);
            if (owner_ != getpid()) {
                // A forked child (a death test) has none of its parent's threads.
                threads_ = 0;
                owner_ = getpid();
            }
            for (; threads_ < extra; ++threads_)
                std::thread([this, index = threads_] { park(index); }).detach();
            job_ = job;
            context_ = context;
            wanted_ = extra;
            running_ = extra;
            ++generation_;
        }
        wake_.notify_all();
        job(context);
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return running_ == 0; });
    }

private:
    void park(std::size_t index) {
        std::uint64_t seen = 0;
        for (;;) {
            void (*job)(void*) = nullptr;
            void* context = nullptr;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return generation_ != seen && index < wanted_; });
                seen = generation_;
                job = job_;
                context = context_;
            }
            job(context);
            std::lock_guard lock(mutex_);
            if (--running_ == 0)
                done_.notify_all();
        }
    }

    std::mutex pass_mutex_;
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::size_t threads_ = 0;
    pid_t owner_ = getpid();
    void (*job_)(void*) = nullptr;
    void* context_ = nullptr;
    std::size_t wanted_ = 0;
    std::size_t running_ = 0;
    std::uint64_t generation_ = 0;
};

struct BandJob {
    const RasterTarget* target;
    const std::vector<Triangle>* triangles;
    std::uint32_t bands;
    PassTiles tiles;
    std::atomic<std::uint32_t> next{0};
};
static_assert(RASTER_TILE_SIZE % BAND_ROWS == 0);

void run_bands(void* context) {
    auto& job = *static_cast<BandJob*>(context);
    thread_local Scratch scratch;  // the threads are kept, and so is their scratch
    for (std::uint32_t band = job.next++; band < job.bands; band = job.next++) {
        const std::int64_t begin = std::int64_t{band} * BAND_ROWS;
        rasterize_band(*job.target, *job.triangles, begin,
                       std::min<std::int64_t>(job.target->height, begin + BAND_ROWS), scratch, job.tiles);
    }
}

}  // namespace

std::uint64_t digest_bytes(std::uint64_t digest, const void* bytes, std::size_t size) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(bytes);
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, p + i, 8);
        digest = digest_mix(digest, word);
    }
    if (i < size) {
        std::uint64_t word = 0;
        std::memcpy(&word, p + i, size - i);
        digest = digest_mix(digest, word ^ (std::uint64_t{size - i} << 56));
    }
    return digest;
}

namespace {

// What a triangle puts in the tiles it touches: its draw's state, its corners as the vertex
// stage gave them, and what its fragments read. A draw whose reads are unknown gives a new
// value each time, so that its tiles never match.
std::uint64_t triangle_digest(const RasterDraw& draw, const RasterVertex* v, std::size_t index) {
    static std::atomic<std::uint64_t> unknown{0};
    if (draw.state == 0)
        return digest_mix(0x756E6B6E6F776E, unknown.fetch_add(1, std::memory_order_relaxed));
    std::uint64_t d = digest_mix(draw.state, index < draw.triangle_reads.size() ? draw.triangle_reads[index] : 0);
    for (int corner = 0; corner < 3; ++corner) {
        const RasterVertex& c = v[corner];
        d = digest_bytes(d, &c.x, sizeof(float) * 2);
        d = digest_bytes(d, c.clip_distance, sizeof(float) * draw.clip_distance_count);
        d = digest_mix(d, c.word_count);
        const std::size_t words = std::min<std::size_t>(c.word_count, MAX_RASTER_WORDS);
        if (draw.index_word >= 0 && static_cast<std::size_t>(draw.index_word) < words) {
            const auto skipped = static_cast<std::size_t>(draw.index_word);
            d = digest_bytes(d, c.words, sizeof(float) * skipped);
            d = digest_bytes(d, c.words + skipped + 1, sizeof(float) * (words - skipped - 1));
        } else {
            d = digest_bytes(d, c.words, sizeof(float) * words);
        }
    }
    return d;
}

// Each tile's digest after the pass; with kept content, also from which triangle each tile is
// shaded (after the last point where its running digest is the kept one) and where its content
// is kept next (before its first triangle that the pass before did not draw).
void digest_tiles(const RasterTarget& target, const std::vector<Triangle>& triangles, const RasterTiles& tiles) {
    const std::size_t count = std::size_t{raster_tiles_across(target.width)} * raster_tiles_down(target.height);
    const std::size_t across = raster_tiles_across(target.width);
    RasterKept* kept = tiles.kept;
    for (std::size_t k = 0; k < count; ++k)
        tiles.after[k] = tiles.before[k];
    if (kept) {
        std::fill_n(kept->resume.begin(), count, 0u);
        std::fill_n(kept->keep_at.begin(), count, NO_TRIANGLE);
        kept->seen_now.clear();
    }
    for (std::size_t i = 0; i < triangles.size(); ++i) {
        const Triangle& t = triangles[i];
        const auto x0 = static_cast<std::size_t>(t.first_x) / RASTER_TILE_SIZE;
        const auto x1 = static_cast<std::size_t>(t.last_x - 1) / RASTER_TILE_SIZE;
        const auto y0 = static_cast<std::size_t>(t.first_y) / RASTER_TILE_SIZE;
        const auto y1 = static_cast<std::size_t>(t.last_y - 1) / RASTER_TILE_SIZE;
        if (!kept) {
            for (std::size_t ty = y0; ty <= y1; ++ty)
                for (std::size_t tx = x0; tx <= x1; ++tx)
                    tiles.after[ty * across + tx] = digest_mix(tiles.after[ty * across + tx], t.digest);
            continue;
        }
        kept->seen_now.push_back(t.digest);
        const bool drawn_before = std::binary_search(kept->seen.begin(), kept->seen.end(), t.digest);
        for (std::size_t ty = y0; ty <= y1; ++ty)
            for (std::size_t tx = x0; tx <= x1; ++tx) {
                const std::size_t k = ty * across + tx;
                if (!drawn_before && kept->keep_at[k] == NO_TRIANGLE) {
                    kept->keep_at[k] = static_cast<std::uint32_t>(i);
                    kept->keep_digest[k] = tiles.after[k];
                }
                tiles.after[k] = digest_mix(tiles.after[k], t.digest);
                if (kept->digests[k] != 0 && tiles.after[k] == kept->digests[k])
                    kept->resume[k] = static_cast<std::uint32_t>(i + 1);
            }
    }
    if (!kept)
        return;
    // Content is kept only where something lies under the first new triangle, not kept already
    // and not passed over by this pass's start.
    for (std::size_t k = 0; k < count; ++k)
        if (kept->keep_at[k] != NO_TRIANGLE &&
            (kept->keep_digest[k] == tiles.before[k] || kept->keep_digest[k] == kept->digests[k] ||
             kept->keep_at[k] <= kept->resume[k]))
            kept->keep_at[k] = NO_TRIANGLE;
}

}  // namespace

void rasterize(const RasterTarget& target, const RasterDraw* draws, std::size_t count, unsigned threads,
               const RasterTiles* tiles) {
    if (!target.bytes || target.width == 0 || target.height == 0)
        return;
    // Reused from pass to pass; named through a reference, which the workers share (a
    // thread_local named inside their lambda would be their own).
    thread_local std::vector<Triangle> reused;
    std::vector<Triangle>& triangles = reused;
    triangles.clear();
    for (const RasterDraw& draw : std::span(draws, count))
        for (std::size_t i = 0; i + 3 <= draw.vertices.size(); i += 3) {
            Triangle t;
            if (set_up(target, draw, &draw.vertices[i], t)) {
                if (tiles)
                    t.digest = triangle_digest(draw, &draw.vertices[i], i / 3);
                triangles.push_back(t);
            }
        }
    PassTiles pass;
    RasterKept* kept = tiles && target.samples == 1 ? tiles->kept : nullptr;
    if (kept) {
        const std::size_t tile_count =
            std::size_t{raster_tiles_across(target.width)} * raster_tiles_down(target.height);
        if (kept->width != target.width || kept->height != target.height) {
            kept->width = target.width;
            kept->height = target.height;
            kept->bytes.assign(std::size_t{target.width} * target.height * 4, 0);
            kept->digests.assign(tile_count, 0);
            kept->seen.clear();
        }
        kept->resume.resize(tile_count);
        kept->keep_at.resize(tile_count);
        kept->keep_digest.resize(tile_count);
    }
    if (tiles) {
        RasterTiles plan = *tiles;
        plan.kept = kept;
        digest_tiles(target, triangles, plan);
        tiles->choose(tiles->context);
        pass.shade = tiles->shade;
        if (kept) {
            pass.resume = kept->resume.data();
            pass.keep_at = kept->keep_at.data();
            pass.kept = kept;
        }
    }
    if (!triangles.empty()) {
        BandJob job{&target, &triangles, (target.height + BAND_ROWS - 1) / BAND_ROWS, pass};
        threads = std::clamp(threads, 1u, job.bands);
        if (threads == 1)
            run_bands(&job);
        else
            Workers::shared().run(threads - 1, run_bands, &job);
    }
    if (kept) {
        for (std::size_t k = 0; k < kept->digests.size(); ++k) {
            if (!pass.shade[k])
                continue;
            kept->tiles_resumed += kept->resume[k] != 0;
            if (kept->keep_at[k] != NO_TRIANGLE)
                kept->digests[k] = kept->keep_digest[k];
        }
        std::sort(kept->seen_now.begin(), kept->seen_now.end());
        std::swap(kept->seen, kept->seen_now);
    }
}

void resolve_samples(const RasterTarget& multisampled, const RasterTarget& resolved) {
    const std::size_t pixels = std::size_t{resolved.width} * resolved.height;
    for (std::size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < 4; ++c) {
            unsigned sum = 0;
            for (std::uint32_t s = 0; s < multisampled.samples; ++s)
                sum += multisampled.bytes[(p * multisampled.samples + s) * 4 + c];
            resolved.bytes[p * 4 + c] =
                static_cast<std::uint8_t>((sum + multisampled.samples / 2) / multisampled.samples);
        }
}

}  // namespace macos_services::testing
