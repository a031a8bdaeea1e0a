#include "macos_services/testing/metal_rasterizer.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace macos_services::testing {
namespace {

// The colour the draw gives through its context, on every pixel of the span.
void constant_fragment(const void* context, const RasterSpan& span, float* rgba) {
    const float* colour = static_cast<const float*>(context);
    for (std::uint32_t k = 0; k < span.count; ++k)
        for (int i = 0; i < 4; ++i)
            rgba[4 * k + i] = colour[i];
}

RasterVertex at(float x, float y, std::vector<float> words = {}) {
    RasterVertex v;
    v.x = x;
    v.y = y;
    v.word_count = static_cast<std::uint32_t>(words.size());
    std::copy(words.begin(), words.end(), v.words);
    return v;
}

struct Canvas {
    std::uint32_t width, height, samples;
    std::vector<std::uint8_t> bytes;
    Canvas(std::uint32_t w, std::uint32_t h, std::uint32_t s = 1)
        : width(w), height(h), samples(s), bytes(w * h * s * 4) {}
    RasterTarget target() { return {bytes.data(), width, height, samples}; }
    std::uint8_t red(std::uint32_t x, std::uint32_t y, std::uint32_t s = 0) const {
        return bytes[((y * width + x) * samples + s) * 4 + 2];
    }
};

RasterDraw square(float x0, float y0, float x1, float y1, const float* colour) {
    RasterDraw draw;
    draw.vertices = {at(x0, y0), at(x1, y0), at(x0, y1), at(x0, y1), at(x1, y0), at(x1, y1)};
    draw.fragment = constant_fragment;
    draw.context = colour;
    draw.blend = {true, BLEND_ONE, BLEND_ONE, BLEND_ONE, BLEND_ONE};  // adding shows double hits
    return draw;
}

TEST(MetalRasterizer, TopLeftRuleCoversEachPixelOnce) {
    static const float quarter[4] = {0.25f, 0, 0, 0.25f};
    Canvas canvas(6, 6);
    // Edges on pixel centres: the left and top ones take them, the right and bottom ones do
    // not, and the shared diagonal runs through centres too.
    rasterize(canvas.target(), {square(0.5f, 0.5f, 3.5f, 3.5f, quarter)}, 1);
    for (std::uint32_t y = 0; y < 6; ++y)
        for (std::uint32_t x = 0; x < 6; ++x)
            EXPECT_EQ(canvas.red(x, y), x < 3 && y < 3 ? 64 : 0) << x << "," << y;
}

// Rows are filled as spans solved per edge: they must cover exactly the pixel centres that the
// three edge functions cover, top-left rule included, on triangles of every shape.
TEST(MetalRasterizer, SpansCoverExactlyTheCentresInsideTheEdges) {
    static const float one[4] = {1.0f / 255.0f, 0, 0, 0};
    std::mt19937 rng(11);
    // Corners on the snapping grid, often on pixel centres and edges, some far outside.
    auto coord = [&] {
        const int kind = std::uniform_int_distribution<int>(0, 3)(rng);
        if (kind == 0)
            return std::uniform_int_distribution<int>(-4, 36)(rng) + 0.5f;
        if (kind == 1)
            return float(std::uniform_int_distribution<int>(-4, 36)(rng));
        if (kind == 2)
            return std::uniform_int_distribution<int>(-2000, 10000)(rng) / 256.0f;
        return std::uniform_real_distribution<float>(-200.0f, 230.0f)(rng);
    };
    for (int round = 0; round < 300; ++round) {
        RasterDraw draw;
        draw.vertices = {at(coord(), coord()), at(coord(), coord()), at(coord(), coord())};
        draw.fragment = constant_fragment;
        draw.context = one;
        draw.blend = {};
        Canvas canvas(32, 32);
        rasterize(canvas.target(), {draw}, 1);
        // The reference: every centre against the three edges of the positive winding.
        double x[3], y[3];
        for (int i = 0; i < 3; ++i) {
            x[i] = std::nearbyint(double(draw.vertices[i].x) * 256.0) / 256.0;
            y[i] = std::nearbyint(double(draw.vertices[i].y) * 256.0) / 256.0;
        }
        const double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
        const int b = area < 0 ? 2 : 1, c = area < 0 ? 1 : 2;
        const int ring[3] = {0, b, c};
        for (std::uint32_t py = 0; py < 32; ++py)
            for (std::uint32_t px = 0; px < 32; ++px) {
                bool inside = area != 0.0;
                for (int i = 0; i < 3 && inside; ++i) {
                    const int p = ring[i], q = ring[(i + 1) % 3];
                    const double dx = x[q] - x[p], dy = y[q] - y[p];
                    const double e = dx * (py + 0.5 - y[p]) - dy * (px + 0.5 - x[p]);
                    const bool top_left = (dy == 0.0 && dx > 0.0) || dy < 0.0;
                    inside = e > 0.0 || (e == 0.0 && top_left);
                }
                ASSERT_EQ(canvas.red(px, py), inside ? 1 : 0) << "round " << round << " at " << px << "," << py;
            }
    }
}

TEST(MetalRasterizer, ClipDistancesCutPixels) {
    static const float white[4] = {1, 1, 1, 1};
    Canvas canvas(8, 1);
    RasterDraw draw = square(0, 0, 8, 1, white);
    draw.blend = {};
    draw.clip_distance_count = 1;
    for (auto& v : draw.vertices)
        v.clip_distance[0] = 4.0f - v.x;  // x < 4 only
    rasterize(canvas.target(), {draw}, 1);
    for (std::uint32_t x = 0; x < 8; ++x)
        EXPECT_EQ(canvas.red(x, 0), x < 4 ? 255 : 0) << x;
}

TEST(MetalRasterizer, VaryingsFlatWordsAndDerivatives) {
    Canvas canvas(10, 10);
    RasterDraw draw;
    // Word 0 runs with x (0 to 1 over 10 px), word 1 is flat (first vertex).
    draw.vertices = {at(0, 0, {0.0f, 0.5f}), at(10, 0, {1.0f, 0.9f}), at(0, 10, {0.0f, 0.1f})};
    draw.smooth_words = 1;
    struct Seen {
        float ddx = 0, ddy = 0, flat = 0;
    } static seen;
    draw.fragment = [](const void*, const RasterSpan& span, float* rgba) {
        ASSERT_EQ(span.words, 6u);
        seen = {span.ddx[4], span.ddy[4], span.input[5]};
        float input[6];
        std::copy_n(span.input, 6, input);
        for (std::uint32_t k = 0; k < span.count; ++k) {
            span_input_at(span, k, input);
            rgba[4 * k] = input[4];
            rgba[4 * k + 1] = rgba[4 * k + 2] = 0;
            rgba[4 * k + 3] = 1;
        }
    };
    rasterize(canvas.target(), {draw}, 1);
    EXPECT_FLOAT_EQ(seen.ddx, 0.1f);
    EXPECT_FLOAT_EQ(seen.ddy, 0.0f);
    EXPECT_FLOAT_EQ(seen.flat, 0.5f);
    EXPECT_EQ(canvas.red(2, 1), unorm8(0.25f));  // centre x 2.5
}

TEST(MetalRasterizer, MultisamplingCoversSamplesAndResolves) {
    static const float white[4] = {1, 1, 1, 1};
    Canvas samples(1, 1, 4);
    // The left half of the pixel holds samples 0.375 and 0.125 across: two of four.
    RasterDraw draw = square(0, 0, 0.5f, 1, white);
    draw.blend = {};
    rasterize(samples.target(), {draw}, 1);
    EXPECT_EQ(samples.red(0, 0, 0), 255);
    EXPECT_EQ(samples.red(0, 0, 1), 0);
    EXPECT_EQ(samples.red(0, 0, 2), 255);
    EXPECT_EQ(samples.red(0, 0, 3), 0);
    Canvas resolved(1, 1);
    resolve_samples(samples.target(), resolved.target());
    EXPECT_EQ(resolved.red(0, 0), 128);
}

TEST(MetalRasterizer, StoresClampRoundAndSanitise) {
    const std::pair<float, int> cases[] = {{NAN, 0},    {-1.0f, 0},          {0.0f, 0},   {1.0f / 255.0f, 1},
                                           {0.5f, 128}, {254.6f / 255, 255}, {1.0f, 255}, {INFINITY, 255}};
    for (auto [value, byte] : cases)
        EXPECT_EQ(unorm8(value), byte) << value;
}

TEST(MetalRasterizer, BlendingIsQuantisedPerDraw) {
    // Two draws of alpha 0.5 black over white: each result is stored as bytes before the next.
    static const float half_black[4] = {0, 0, 0, 0.5f};
    static const float white[4] = {1, 1, 1, 1};
    Canvas canvas(1, 1);
    RasterDraw base = square(0, 0, 1, 1, white);
    base.blend = {};
    RasterDraw over = square(0, 0, 1, 1, half_black);
    over.blend = {true, BLEND_SOURCE_ALPHA, BLEND_ONE, BLEND_ONE_MINUS_SOURCE_ALPHA, BLEND_ONE};
    rasterize(canvas.target(), {base, over, over}, 1);
    EXPECT_EQ(canvas.red(0, 0), unorm8(unorm8(0.5f) / 255.0f * 0.5f));
}

// A colour per pixel from a table, by the pixel's column: the span's store sees runs of
// different values, odd and even lengths.
void table_fragment(const void* context, const RasterSpan& span, float* rgba) {
    const auto* table = static_cast<const std::vector<float>*>(context);
    for (std::uint32_t k = 0; k < span.count; ++k)
        for (int i = 0; i < 4; ++i)
            rgba[4 * k + i] = (*table)[((span.x + k) % (table->size() / 4)) * 4 + i];
}

TEST(MetalRasterizer, EveryPixelIsBlendedAndStoredAsAlone) {
    // Pixels are stored several at a time: each must get, channel by channel, its own
    // source * factor + destination * factor, then the store's clamping and rounding, whatever
    // its neighbours hold (out of range, not a number, transparent, opaque).
    std::vector<float> table;
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> unit(-0.2f, 1.2f);
    for (int i = 0; i < 23 * 4; ++i)
        table.push_back(unit(rng));
    table[4 * 3 + 3] = 0.0f;
    table[4 * 4 + 3] = 1.0f;  // an opaque pair, one of them not a number
    table[4 * 4 + 1] = NAN;
    table[4 * 5 + 3] = 1.0f;
    table[4 * 7] = NAN;
    table[4 * 8 + 3] = NAN;
    table[4 * 9 + 1] = INFINITY;
    for (int i = 12; i < 16; ++i)  // four opaque in a row, one of them not a number
        table[4 * i + 3] = 1.0f;
    table[4 * 13 + 2] = NAN;
    const RasterBlend blends[] = {
        {},
        {true, BLEND_SOURCE_ALPHA, BLEND_ONE, BLEND_ONE_MINUS_SOURCE_ALPHA, BLEND_ONE},
        {true, BLEND_SOURCE_ALPHA, BLEND_ONE, BLEND_ONE_MINUS_SOURCE_ALPHA, BLEND_ONE_MINUS_SOURCE_ALPHA},  // over
        {true, BLEND_ONE, BLEND_ONE, BLEND_ONE_MINUS_SOURCE_ALPHA, BLEND_ONE_MINUS_SOURCE_ALPHA},
        {true, BLEND_ZERO, BLEND_SOURCE_ALPHA, BLEND_ONE, BLEND_ZERO},
    };
    for (const RasterBlend& blend : blends) {
        Canvas canvas(45, 3);  // an odd pixel at the end of each row's span
        for (std::size_t i = 0; i < canvas.bytes.size(); ++i)
            canvas.bytes[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
        const std::vector<std::uint8_t> before = canvas.bytes;
        RasterDraw draw = square(0, 0, 45, 3, nullptr);
        draw.fragment = table_fragment;
        draw.context = &table;
        draw.blend = blend;
        rasterize(canvas.target(), {draw}, 1);
        auto factor = [](std::uint32_t f, float alpha) {
            return f == BLEND_ZERO                     ? 0.0f
                   : f == BLEND_SOURCE_ALPHA           ? alpha
                   : f == BLEND_ONE_MINUS_SOURCE_ALPHA ? 1.0f - alpha
                                                       : 1.0f;
        };
        int mismatches = 0;
        for (std::size_t p = 0; p < std::size_t{45} * 3; ++p) {
            const float* source = &table[(p % 45 % 23) * 4];
            const int rgba_of_bgra[4] = {2, 1, 0, 3};
            for (int c = 0; c < 4; ++c) {
                const float s = source[rgba_of_bgra[c]], alpha = source[3];
                float value = s;
                if (blend.enabled) {
                    const bool colour = c < 3;
                    value = s * factor(colour ? blend.source_rgb : blend.source_alpha, alpha) +
                            float(before[p * 4 + c]) / 255.0f *
                                factor(colour ? blend.destination_rgb : blend.destination_alpha, alpha);
                }
                if (canvas.bytes[p * 4 + c] != unorm8(value) && ++mismatches <= 5)
                    ADD_FAILURE() << "pixel " << p << " channel " << c << ": " << int(canvas.bytes[p * 4 + c])
                                  << " want " << int(unorm8(value));
            }
        }
        EXPECT_EQ(mismatches, 0);
    }
}

TEST(MetalRasterizer, BandsGiveTheSamePictureOnAnyThreadCount) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> coord(-10.0f, 110.0f);
    std::vector<float> colours;
    colours.reserve(200 * 4);
    std::vector<RasterDraw> draws;
    for (int i = 0; i < 200; ++i) {
        for (int c = 0; c < 4; ++c)
            colours.push_back(std::uniform_real_distribution<float>(0, 1)(rng));
    }
    for (int i = 0; i < 200; ++i) {
        RasterDraw draw;
        draw.vertices = {at(coord(rng), coord(rng)), at(coord(rng), coord(rng)), at(coord(rng), coord(rng))};
        draw.fragment = constant_fragment;
        draw.context = &colours[i * 4];
        draw.blend = {true, BLEND_SOURCE_ALPHA, BLEND_ONE, BLEND_ONE_MINUS_SOURCE_ALPHA, BLEND_ONE};
        draws.push_back(std::move(draw));
    }
    Canvas one(100, 97), three(100, 97);
    rasterize(one.target(), draws, 1);
    rasterize(three.target(), draws, 3);
    EXPECT_EQ(one.bytes, three.bytes);
}

}  // namespace
}  // namespace macos_services::testing
