// The CPU rasteriser of the stand-in's Metal (rules in testing/metal_rasterizer.hpp).
#include "macos_services/testing/metal_rasterizer.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

namespace macos_services::testing {

namespace {

constexpr float SAMPLE_POSITIONS[4][2] = {{0.375f, 0.125f}, {0.875f, 0.375f}, {0.125f, 0.625f}, {0.625f, 0.875f}};

// Vertices snap to the subpixel grid, so that edge tests are exact in double precision.
double snap(float v) { return std::nearbyint(static_cast<double>(v) * 256.0) / 256.0; }

struct Edge {
    double ax, ay, dx, dy;
    bool top_left;
    double at(double px, double py) const { return dx * (py - ay) - dy * (px - ax); }
    bool covers(double e) const { return e > 0.0 || (e == 0.0 && top_left); }
};

float blend_factor(std::uint32_t factor, float source_alpha) {
    switch (factor) {
        case BLEND_ZERO:
            return 0.0f;
        case BLEND_SOURCE_ALPHA:
            return source_alpha;
        case BLEND_ONE_MINUS_SOURCE_ALPHA:
            return 1.0f - source_alpha;
        default:
            return 1.0f;
    }
}

void store(std::uint8_t* bgra, const float rgba[4], const RasterBlend& blend) {
    float r = rgba[0], g = rgba[1], b = rgba[2], a = rgba[3];
    if (blend.enabled) {
        const float dr = bgra[2] / 255.0f, dg = bgra[1] / 255.0f, db = bgra[0] / 255.0f, da = bgra[3] / 255.0f;
        const float sc = blend_factor(blend.source_rgb, a), sa = blend_factor(blend.source_alpha, a);
        const float dc = blend_factor(blend.destination_rgb, a), dfa = blend_factor(blend.destination_alpha, a);
        r = r * sc + dr * dc;
        g = g * sc + dg * dc;
        b = b * sc + db * dc;
        a = a * sa + da * dfa;
    }
    bgra[0] = unorm8(b);
    bgra[1] = unorm8(g);
    bgra[2] = unorm8(r);
    bgra[3] = unorm8(a);
}

void draw_triangle(const RasterTarget& target, const RasterDraw& draw, const RasterVertex* v, std::uint32_t row_begin,
                   std::uint32_t row_end, std::vector<float>& input, std::vector<float>& ddx, std::vector<float>& ddy) {
    const double x[3] = {snap(v[0].x), snap(v[1].x), snap(v[2].x)};
    const double y[3] = {snap(v[0].y), snap(v[1].y), snap(v[2].y)};
    double area = (x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]);
    if (area == 0.0 || !std::isfinite(area))
        return;
    // Both windings are drawn: visit the corners so that the area is positive.
    int order[3] = {0, 1, 2};
    if (area < 0.0) {
        std::swap(order[1], order[2]);
        area = -area;
    }
    Edge edges[3];  // edge i faces corner order[i]
    for (int i = 0; i < 3; ++i) {
        const int a = order[(i + 1) % 3], b = order[(i + 2) % 3];
        const double dx = x[b] - x[a], dy = y[b] - y[a];
        edges[i] = {x[a], y[a], dx, dy, (dy == 0.0 && dx > 0.0) || dy < 0.0};
    }

    const double min_x = std::min({x[0], x[1], x[2]}), max_x = std::max({x[0], x[1], x[2]});
    const double min_y = std::min({y[0], y[1], y[2]}), max_y = std::max({y[0], y[1], y[2]});
    const auto first_x = static_cast<std::int64_t>(std::max(0.0, std::floor(min_x)));
    const auto last_x = static_cast<std::int64_t>(std::min<double>(target.width, std::ceil(max_x)));
    const auto first_y = static_cast<std::int64_t>(std::max<double>(row_begin, std::floor(min_y)));
    const auto last_y = static_cast<std::int64_t>(std::min<double>(row_end, std::ceil(max_y)));
    if (first_x >= last_x || first_y >= last_y)
        return;

    // Weights of the corners (in original order) and their per-pixel derivatives.
    const std::size_t words = draw.vertices.front().words.size();
    const std::size_t input_words = 4 + words;
    input.assign(input_words, 0.0f);
    ddx.assign(input_words, 0.0f);
    ddy.assign(input_words, 0.0f);
    double weight_ddx[3], weight_ddy[3];
    for (int i = 0; i < 3; ++i) {
        weight_ddx[order[i]] = -edges[i].dy / area;
        weight_ddy[order[i]] = edges[i].dx / area;
    }
    ddx[0] = 1.0f;
    ddy[1] = 1.0f;
    for (std::size_t w = 0; w < draw.smooth_words; ++w) {
        ddx[4 + w] = static_cast<float>(weight_ddx[0] * v[0].words[w] + weight_ddx[1] * v[1].words[w] +
                                        weight_ddx[2] * v[2].words[w]);
        ddy[4 + w] = static_cast<float>(weight_ddy[0] * v[0].words[w] + weight_ddy[1] * v[1].words[w] +
                                        weight_ddy[2] * v[2].words[w]);
    }
    for (std::size_t w = draw.smooth_words; w < words; ++w)
        input[4 + w] = v[0].words[w];  // flat: the first vertex's
    input[3] = 1.0f;

    const std::uint32_t samples = target.samples;
    auto weights_at = [&](double px, double py, double out[3]) {
        for (int i = 0; i < 3; ++i)
            out[order[i]] = edges[i].at(px, py) / area;
    };
    // Clip distances are linear: a triangle whose corners are all inside is inside throughout.
    std::size_t clip_count = 0;
    for (std::size_t c = 0; c < draw.clip_distance_count; ++c)
        if (v[0].clip_distance[c] < 0.0f || v[1].clip_distance[c] < 0.0f || v[2].clip_distance[c] < 0.0f)
            clip_count = draw.clip_distance_count;
    auto clipped = [&](const double weight[3]) {
        for (std::size_t c = 0; c < clip_count; ++c) {
            const double d = weight[0] * v[0].clip_distance[c] + weight[1] * v[1].clip_distance[c] +
                             weight[2] * v[2].clip_distance[c];
            if (d < 0.0)
                return true;
        }
        return false;
    };

    for (std::int64_t py = first_y; py < last_y; ++py) {
        std::uint8_t* row = target.bytes + static_cast<std::size_t>(py) * target.width * samples * 4;
        for (std::int64_t px = first_x; px < last_x; ++px) {
            bool covered[4] = {false, false, false, false};
            bool any = false;
            for (std::uint32_t s = 0; s < samples; ++s) {
                const double sx = px + (samples == 1 ? 0.5 : SAMPLE_POSITIONS[s][0]);
                const double sy = py + (samples == 1 ? 0.5 : SAMPLE_POSITIONS[s][1]);
                bool inside = true;
                for (const Edge& e : edges)
                    inside = inside && e.covers(e.at(sx, sy));
                if (!inside)
                    continue;
                if (clip_count != 0) {
                    double weight[3];
                    weights_at(sx, sy, weight);
                    if (clipped(weight))
                        continue;
                }
                covered[s] = true;
                any = true;
            }
            if (!any)
                continue;
            // The fragment runs at the pixel centre.
            const double cx = px + 0.5, cy = py + 0.5;
            double weight[3];
            weights_at(cx, cy, weight);
            input[0] = static_cast<float>(cx);
            input[1] = static_cast<float>(cy);
            for (std::size_t w = 0; w < draw.smooth_words; ++w)
                input[4 + w] = static_cast<float>(weight[0] * v[0].words[w] + weight[1] * v[1].words[w] +
                                                  weight[2] * v[2].words[w]);
            float rgba[4] = {0, 0, 0, 0};
            draw.fragment(draw.context, input.data(), input_words, ddx.data(), ddy.data(), rgba);
            for (std::uint32_t s = 0; s < samples; ++s)
                if (covered[s])
                    store(row + (static_cast<std::size_t>(px) * samples + s) * 4, rgba, draw.blend);
        }
    }
}

void rasterize_band(const RasterTarget& target, const std::vector<RasterDraw>& draws, std::uint32_t row_begin,
                    std::uint32_t row_end) {
    std::vector<float> input, ddx, ddy;
    for (const RasterDraw& draw : draws)
        for (std::size_t t = 0; t + 3 <= draw.vertices.size(); t += 3)
            draw_triangle(target, draw, &draw.vertices[t], row_begin, row_end, input, ddx, ddy);
}

}  // namespace

void rasterize(const RasterTarget& target, const std::vector<RasterDraw>& draws, unsigned threads) {
    if (!target.bytes || target.width == 0 || target.height == 0)
        return;
    threads = std::clamp(threads, 1u, target.height);
    if (threads == 1) {
        rasterize_band(target, draws, 0, target.height);
        return;
    }
    std::vector<std::jthread> workers;
    const std::uint32_t band = (target.height + threads - 1) / threads;
    for (std::uint32_t begin = 0; begin < target.height; begin += band)
        workers.emplace_back(
            [&, begin] { rasterize_band(target, draws, begin, std::min(target.height, begin + band)); });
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
