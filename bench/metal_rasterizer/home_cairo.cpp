// The peer of BM_HomeFrame: cairo's image backend drawing the same Home-kind scene on one
// thread, as a CPU 2D library would. Each soft shadow is its rounded box filled into an alpha
// mask 3 sigma larger on every side, blurred by three box passes each way (the usual stand-in for
// a gaussian of that sigma) and painted through the mask; glyphs are masks cut from one atlas.
// Two runs: blurring every shadow every frame, and keeping the blurred masks between frames
// (keyed on size, radius and blur, as such a cache would). Benchmarks only: the product never
// links cairo.
#include <benchmark/benchmark.h>
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <map>
#include <tuple>
#include <vector>

#include "home_scene.hpp"

namespace {

using namespace home_scene;

// Straight (not premultiplied) channels in 0..1, handed as they are to cairo_set_source_rgba.
struct Rgba {
    double r, g, b, a;
};

// One channel of HSL to RGB, with t the hue in turns shifted by the channel's offset. The single
// wrap assumes the shift leaves t within one turn of 0..1. The value ramps from p to q over the
// first sixth, holds q until half, and falls back to p by two thirds.
double hue_to_rgb(double p, double q, double t) {
    t = t < 0 ? t + 1 : t > 1 ? t - 1 : t;
    if (t < 1.0 / 6)
        return p + (q - p) * 6 * t;
    if (t < 0.5)
        return q;
    if (t < 2.0 / 3)
        return p + (q - p) * (2.0 / 3 - t) * 6;
    return p;
}

// With zero saturation every channel is the lightness. Otherwise q and p bound the channels: l
// 0.25 and s 0.5 give q 0.375 and p 0.125. Red, green and blue read the hue shifted by +1/3, 0 and
// -1/3.
Rgba rgba_of(Hsla c) {
    if (c.s == 0)
        return {c.l, c.l, c.l, c.a};
    const double q = c.l < 0.5 ? c.l * (1 + c.s) : c.l + c.s - c.l * c.s;
    const double p = 2 * c.l - q;
    return {hue_to_rgb(p, q, c.h + 1.0 / 3), hue_to_rgb(p, q, c.h), hue_to_rgb(p, q, c.h - 1.0 / 3), c.a};
}

// Only adds a closed sub-path to the current path; the caller fills or strokes it. One radius
// serves all corners and is clamped so the arcs never overlap: a 3 by 3 box asked for radius 2
// gets 1.5.
void rounded_box(cairo_t* cr, double x, double y, double w, double h, double r) {
    r = std::min({r, w / 2, h / 2});
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

// One box pass of width 2 * radius + 1 along rows (step 1) or columns (step = stride), with a
// running sum in integers.
void box_pass(std::uint8_t* data, int length, int lines, int step, int line_step, int radius,
              std::vector<std::uint8_t>& scratch) {
    // The line is copied out first because outputs overwrite inputs that later window sums still
    // need.
    scratch.resize(static_cast<std::size_t>(length));
    const int width = 2 * radius + 1;
    for (int line = 0; line < lines; ++line) {
        // Each line starts line_step bytes after the last, with samples step apart: rows use (1,
        // stride), columns (stride, 1).
        std::uint8_t* at = data + static_cast<std::ptrdiff_t>(line) * line_step;
        for (int i = 0; i < length; ++i)
            scratch[static_cast<std::size_t>(i)] = at[static_cast<std::ptrdiff_t>(i) * step];
        int sum = 0;
        // Samples outside the line count as zero, so the mask fades toward transparent at its
        // edges.
        for (int i = -radius; i <= radius; ++i)
            sum += i >= 0 && i < length ? scratch[static_cast<std::size_t>(i)] : 0;
        for (int i = 0; i < length; ++i) {
            // Rounded division: width 3 and sum 4 give (4 + 1) / 3 = 1. The window then slides:
            // the sample at i + radius + 1 enters and the one at i - radius leaves.
            at[static_cast<std::ptrdiff_t>(i) * step] = static_cast<std::uint8_t>((sum + width / 2) / width);
            const int in = i + radius + 1, out = i - radius;
            sum += (in < length ? scratch[static_cast<std::size_t>(in)] : 0) -
                   (out >= 0 ? scratch[static_cast<std::size_t>(out)] : 0);
        }
    }
}

// Three box passes each way approximating a gaussian of `sigma`.
void blur(cairo_surface_t* mask, double sigma, std::vector<std::uint8_t>& scratch) {
    // Flushing before touching pixels and marking dirty after keeps cairo's view of the mask in
    // step with the direct writes.
    cairo_surface_flush(mask);
    std::uint8_t* data = cairo_image_surface_get_data(mask);
    const int w = cairo_image_surface_get_width(mask), h = cairo_image_surface_get_height(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    // Three boxes whose variances sum near sigma squared: odd lower, upper two more, the first
    // `below` passes using lower. Sigma 8: ideal 16.03, lower 15, upper 17, below rounds 1.5 to 2,
    // radii 7, 7, 8. Sigma 1 gives radii 0, 0, 1, and radius 0 leaves the mask unchanged.
    const double ideal = std::sqrt(12 * sigma * sigma / 3 + 1);
    int lower = static_cast<int>(std::floor(ideal));
    if (lower % 2 == 0)
        --lower;
    const int upper = lower + 2;
    const int below = static_cast<int>(
        std::lround((12 * sigma * sigma - 3.0 * lower * lower - 12.0 * lower - 9) / (-4.0 * lower - 4)));
    for (int pass = 0; pass < 3; ++pass) {
        const int radius = ((pass < below ? lower : upper) - 1) / 2;
        // Rows then columns each pass; the box is separable, so the pair blurs in both directions.
        box_pass(data, w, h, 1, stride, radius, scratch);
        box_pass(data, h, w, stride, 1, radius, scratch);
    }
    cairo_surface_mark_dirty(mask);
}

// The shadow's blurred mask, its box placed 3 sigma from the mask's edges.
cairo_surface_t* blurred_mask(const Shadow& s, std::vector<std::uint8_t>& scratch) {
    // frame recomputes this margin and places the mask at origin minus margin, so the box lands on
    // its bounds. A 4 by 4 shadow of blur 2 gets margin 6 and a 16 by 16 mask.
    const double margin = std::ceil(3 * s.blur_radius);
    const int w = static_cast<int>(std::ceil(s.bounds.size.width + 2 * margin));
    const int h = static_cast<int>(std::ceil(s.bounds.size.height + 2 * margin));
    cairo_surface_t* mask = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(mask);
    rounded_box(cr, margin, margin, s.bounds.size.width, s.bounds.size.height, s.corner_radii.top_left);
    cairo_fill(cr);
    cairo_destroy(cr);
    blur(mask, s.blur_radius, scratch);
    // The caller owns the mask: frame destroys it after one paint or keeps it in the map.
    return mask;
}

using MaskKey = std::tuple<float, float, float, float>;

// Members are built in declaration order, so the byte vectors exist before the surfaces over their
// data. The destructor's body releases every surface before the vectors are freed.
struct CairoHome {
    Scene scene = make();
    std::vector<std::uint8_t> splash_bytes = texture_bytes(std::size_t{WIDTH} * HEIGHT * 4);
    std::vector<std::uint8_t> atlas_bytes = texture_bytes(std::size_t{ATLAS_SIZE} * ATLAS_SIZE);
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, WIDTH, HEIGHT);
    // Both surfaces draw straight from the vectors' memory, so those vectors must not be resized
    // while the surfaces live.
    cairo_surface_t* splash =
        cairo_image_surface_create_for_data(splash_bytes.data(), CAIRO_FORMAT_ARGB32, WIDTH, HEIGHT, WIDTH * 4);
    cairo_surface_t* atlas =
        cairo_image_surface_create_for_data(atlas_bytes.data(), CAIRO_FORMAT_A8, ATLAS_SIZE, ATLAS_SIZE, ATLAS_SIZE);
    // One atlas sub-surface per glyph, in scene.text order, so frame pairs them by index.
    std::vector<cairo_surface_t*> glyph_tiles;
    // The key omits position, so shadows with equal size, top-left radius and blur share one mask.
    std::map<MaskKey, cairo_surface_t*> kept;
    // Reused by every box pass, so it grows to the longest line only once.
    std::vector<std::uint8_t> scratch;

    CairoHome() {
        for (const MonochromeSprite& m : scene.text)
            glyph_tiles.push_back(cairo_surface_create_for_rectangle(atlas, m.tile.bounds.origin.x,
                                                                     m.tile.bounds.origin.y, m.tile.bounds.size.width,
                                                                     m.tile.bounds.size.height));
    }
    ~CairoHome() {
        // Masks and tiles go before the atlas they are cut from.
        for (auto& [key, mask] : kept)
            cairo_surface_destroy(mask);
        for (cairo_surface_t* tile : glyph_tiles)
            cairo_surface_destroy(tile);
        cairo_surface_destroy(atlas);
        cairo_surface_destroy(splash);
        cairo_surface_destroy(target);
    }

    // Back to front: black, splash, shadows, widgets, glyphs.
    void frame(bool keep_masks) {
        cairo_t* cr = cairo_create(target);
        cairo_set_source_rgb(cr, 0, 0, 0);
        cairo_paint(cr);
        cairo_set_source_surface(cr, splash, 0, 0);
        cairo_paint(cr);
        for (const Shadow& s : scene.shadows) {
            cairo_surface_t* mask = nullptr;
            if (keep_masks) {
                const MaskKey key{s.bounds.size.width, s.bounds.size.height, s.corner_radii.top_left, s.blur_radius};
                auto found = kept.find(key);
                // Only the first frame blurs each distinct mask; later frames only look it up.
                if (found == kept.end())
                    found = kept.emplace(key, blurred_mask(s, scratch)).first;
                mask = found->second;
            } else {
                mask = blurred_mask(s, scratch);
            }
            const Rgba c = rgba_of(s.color);
            const double margin = std::ceil(3 * s.blur_radius);
            cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
            cairo_mask_surface(cr, mask, s.bounds.origin.x - margin, s.bounds.origin.y - margin);
            // In the blur_each_frame run a mask lives for one paint only.
            if (!keep_masks)
                cairo_surface_destroy(mask);
        }
        for (const Quad& q : scene.widgets) {
            const Rgba fill = rgba_of(q.background.solid), border = rgba_of(q.border_color);
            rounded_box(cr, q.bounds.origin.x, q.bounds.origin.y, q.bounds.size.width, q.bounds.size.height,
                        q.corner_radii.top_left);
            cairo_set_source_rgba(cr, fill.r, fill.g, fill.b, fill.a);
            cairo_fill(cr);
            // The border lies inside the bounds, as the quad's does.
            const double half = q.border_widths.top / 2;
            // Stroked on a path inset by half the border and a radius shrunk as much. With width
            // 1, a 160 by 44 pill of radius 22 is stroked along 159 by 43 with radius 21.5,
            // covering its outer pixel.
            rounded_box(cr, q.bounds.origin.x + half, q.bounds.origin.y + half, q.bounds.size.width - 2 * half,
                        q.bounds.size.height - 2 * half, q.corner_radii.top_left - half);
            cairo_set_line_width(cr, q.border_widths.top);
            cairo_set_source_rgba(cr, border.r, border.g, border.b, border.a);
            cairo_stroke(cr);
        }
        for (std::size_t i = 0; i < scene.text.size(); ++i) {
            const MonochromeSprite& m = scene.text[i];
            const Rgba c = rgba_of(m.color);
            cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
            // The sub-surface starts at the tile's corner, so the tile's pixels land at the
            // sprite's origin.
            cairo_mask_surface(cr, glyph_tiles[i], m.bounds.origin.x, m.bounds.origin.y);
        }
        cairo_destroy(cr);
        cairo_surface_flush(target);
    }
};

// Processor time of the calling thread, which does all of frame's drawing.
double thread_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

void BM_HomeFrameCairo(benchmark::State& state, bool keep_masks) {
    // The setup runs before `before` is read, so cpu_ms counts frames only.
    CairoHome home;
    const double before = thread_cpu_ms();
    for (auto _ : state)
        home.frame(keep_masks);
    state.counters["cpu_ms"] = (thread_cpu_ms() - before) / double(state.iterations());
}

BENCHMARK_CAPTURE(BM_HomeFrameCairo, blur_each_frame, false)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_HomeFrameCairo, kept_masks, true)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
