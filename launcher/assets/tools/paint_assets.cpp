// Paints the launcher's pictures and icons, the same bytes on every run:
//   paint_assets FONT.ttf OUTPUT_FOLDER
// writes cascade.jpg, fonte.jpg and forge.jpg (1376 by 768, baseline, three components), the
// logo (the word drawn from the font's outlines), the gear and the two chevrons as SVG.
//
// Sections: canvas and noise, shapes, the three scenes, JPEG, SVG.
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

namespace {

// W and H size every canvas and the JPEG rows. Canvas::at does no bounds check, so every caller
// first clips to 0 <= x < W and 0 <= y < H, as paint, texture, finish and the scene loops do.
constexpr int W = 1376;
constexpr int H = 768;
constexpr double PI = std::numbers::pi;

// ---- Canvas and noise ----

struct Rgb {
    // Channels are meant to lie in 0..1 but are not clamped while painting: add and glow can push
    // them past 1 and texture scales them. Only write_jpeg clamps, so overshoot in between is
    // harmless.
    double r = 0, g = 0, b = 0;
};
Rgb operator+(Rgb a, Rgb b) { return {a.r + b.r, a.g + b.g, a.b + b.b}; }
Rgb operator*(Rgb a, double k) { return {a.r * k, a.g * k, a.b * k}; }
// Linear interpolation with no clamp on t: t 0 gives a, t 1 gives b, and mixing 0.2 and 0.6 at t
// 0.25 gives 0.3.
Rgb mix(Rgb a, Rgb b, double t) { return a * (1 - t) + b * t; }
// Unpacks a 0xRRGGBB integer into channels in 0..1 and ignores the top byte; a low byte of 255
// gives b = 1.0.
Rgb hex(std::uint32_t v) { return {((v >> 16) & 255) / 255.0, ((v >> 8) & 255) / 255.0, (v & 255) / 255.0}; }

double clamp01(double v) { return std::clamp(v, 0.0, 1.0); }
// Smoothstep: 0 below e0, 1 above e1 and 3t²-2t³ between. With e0 0.55, e1 0.8 and x 0.675, t is
// 0.5 and so is the result. Equal edges would divide by zero.
double smooth(double e0, double e1, double x) {
    const double t = clamp01((x - e0) / (e1 - e0));
    return t * t * (3 - 2 * t);
}

struct Canvas {
    // Row-major with one Rgb per pixel, all starting black; the index is y*W+x, so pixel (0, 1) is
    // entry 1376.
    std::vector<Rgb> px = std::vector<Rgb>(static_cast<std::size_t>(W) * H);
    Rgb& at(int x, int y) { return px[static_cast<std::size_t>(y) * W + x]; }
    // Blends `colour` over the pixel with coverage `a`.
    void over(int x, int y, Rgb colour, double a) {
        // Pixels off the canvas and coverage at or below zero leave the pixel as it is. Coverage
        // above one is clamped, so 1 replaces the pixel and 0.5 averages old and new.
        if (x < 0 || y < 0 || x >= W || y >= H || a <= 0)
            return;
        Rgb& p = at(x, y);
        p = mix(p, colour, clamp01(a));
    }
    // Additive light, not a blend: nothing is clamped, so overlapping glows keep brightening until
    // write_jpeg clamps.
    void add(int x, int y, Rgb colour, double a) {
        if (x < 0 || y < 0 || x >= W || y >= H || a <= 0)
            return;
        Rgb& p = at(x, y);
        p = p + colour * a;
    }
};

// Integer hash noise: no library random numbers, so the pictures never change under us.
std::uint32_t hash3(std::int32_t x, std::int32_t y, std::uint32_t seed) {
    // The same x, y and seed always give the same value, which keeps the pictures identical from
    // run to run. Unsigned arithmetic wraps by definition, so negative coordinates are fine.
    std::uint32_t h =
        static_cast<std::uint32_t>(x) * 0x8DA6B343u ^ static_cast<std::uint32_t>(y) * 0xD8163841u ^ seed * 0xCB1AB31Fu;
    h ^= h >> 13;
    h *= 0x5BD1E995u;
    h ^= h >> 15;
    return h;
}
// The low 16 bits scaled to 0..1. The scenes also use it as a fixed per-object random number:
// lattice(i, k, seed) with a different k for each property of object i.
double lattice(std::int32_t x, std::int32_t y, std::uint32_t seed) { return (hash3(x, y, seed) & 0xFFFF) / 65535.0; }

double value_noise(double x, double y, std::uint32_t seed) {
    // floor, not truncation, so negative coordinates fall in the cell below: at x -0.3 the cell is
    // -1 and tx is 0.7.
    const double fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
    const double tx = x - fx, ty = y - fy;
    // Smoothed weights make the slope zero at lattice points, which hides the grid.
    const double sx = tx * tx * (3 - 2 * tx), sy = ty * ty * (3 - 2 * ty);
    const double a = lattice(ix, iy, seed), b = lattice(ix + 1, iy, seed);
    const double c = lattice(ix, iy + 1, seed), d = lattice(ix + 1, iy + 1, seed);
    // Bilinear blend of the four corners: at sx = sy = 0 it returns a, at sx 1 and sy 0 it returns
    // b. It stays in 0..1 because the corners do.
    return (a + (b - a) * sx) + ((c + (d - c) * sx) - (a + (b - a) * sx)) * sy;
}

// Fractal noise in [0, 1].
double fbm(double x, double y, std::uint32_t seed, int octaves = 5) {
    // Each octave multiplies the frequency by 2.03 and halves the amplitude. Dividing by the sum
    // of amplitudes (0.96875 for five octaves) keeps the result in 0..1.
    double sum = 0, amp = 0.5, norm = 0;
    for (int o = 0; o < octaves; ++o) {
        // Offsetting the seed by 101 per octave gives each octave its own lattice.
        sum += amp * value_noise(x, y, seed + o * 101);
        norm += amp;
        x *= 2.03;
        y *= 2.03;
        amp *= 0.5;
    }
    return sum / norm;
}

// Fine grain, as brush and paper give a painting.
double grain(int x, int y, std::uint32_t seed) { return lattice(x, y, seed) - 0.5; }

// ---- Shapes ----

// Anything whose coverage is known at each pixel.
template <class Coverage>
void paint(Canvas& c, int x0, int y0, int x1, int y1, Rgb colour, Coverage coverage) {
    // Clips the box to the canvas and samples coverage at pixel centres; x1 and y1 are exclusive.
    for (int y = std::max(0, y0); y < std::min(H, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(W, x1); ++x)
            c.over(x, y, colour, coverage(x + 0.5, y + 0.5));
}

struct Point {
    double x, y;
};

// Coverage of a polygon with a soft edge `soft` pixels wide (inside test plus edge distance).
double polygon_coverage(const std::vector<Point>& poly, double x, double y, double soft) {
    // Even-odd crossing test for inside, plus the distance to the nearest edge; together they make
    // a signed distance.
    bool inside = false;
    double best = 1e9;
    // j trails i and starts at the last vertex, so the closing edge from the last vertex back to
    // the first is tested too.
    for (std::size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Point a = poly[j], b = poly[i];
        // An edge flips inside when it straddles y and crosses to the right of x. The straddle
        // test excludes horizontal edges, so the division never sees a.y equal to b.y.
        if ((b.y > y) != (a.y > y) && x < (a.x - b.x) * (y - b.y) / (a.y - b.y) + b.x)
            inside = !inside;
        const double dx = b.x - a.x, dy = b.y - a.y;
        // Projects the point onto the edge, clamped to the segment. The 1e-12 keeps a repeated
        // vertex (zero-length edge) from dividing by zero.
        const double t = clamp01(((x - a.x) * dx + (y - a.y) * dy) / (dx * dx + dy * dy + 1e-12));
        best = std::min(best, std::hypot(x - a.x - t * dx, y - a.y - t * dy));
    }
    const double d = inside ? best : -best;
    // Coverage is 0.5 exactly on the edge. With soft 2 it is 1.0 one pixel inside and 0 one pixel
    // outside.
    return clamp01(0.5 + d / soft);
}

// Stone, grass and water are not flat: `grain_scale` above 0 shades the colour with noise.
struct Shading {
    // Noise period in pixels; the default 0 leaves the colour flat.
    double scale = 0;
    // The colour is scaled by 1 + strength*(n - 0.5), so 0.9 ranges from 0.55 to 1.45.
    double strength = 0;
    std::uint32_t seed = 0;
};

void polygon(Canvas& c, const std::vector<Point>& poly, Rgb colour, double soft = 1.0, double alpha = 1.0,
             Shading shading = {}) {
    // Bounding box of the vertices, widened by soft+1 before and soft+2 after so the soft fringe
    // and the int truncation stay covered.
    double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
    for (const Point& p : poly) {
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    for (int y = std::max(0, static_cast<int>(y0 - soft - 1)); y < std::min(H, static_cast<int>(y1 + soft + 2)); ++y)
        for (int x = std::max(0, static_cast<int>(x0 - soft - 1)); x < std::min(W, static_cast<int>(x1 + soft + 2));
             ++x) {
            // alpha scales coverage for translucent shapes such as snow and flames. Uncovered
            // pixels skip the costly fbm call.
            const double a = alpha * polygon_coverage(poly, x + 0.5, y + 0.5, soft);
            if (a <= 0)
                continue;
            Rgb shaded = colour;
            if (shading.scale > 0)
                shaded = colour *
                         (1 + shading.strength * (fbm(x / shading.scale, y / shading.scale, shading.seed, 4) - 0.5));
            c.over(x, y, shaded, a);
        }
}

// d is 1 on the rim. (1 - d) times the smaller radius roughly gives the pixels inside the rim, so
// soft is an edge width in pixels. The foam's soft 6 makes a wide halo.
void ellipse(Canvas& c, double cx, double cy, double rx, double ry, Rgb colour, double soft = 1.0, double alpha = 1.0) {
    paint(c, static_cast<int>(cx - rx - soft - 1), static_cast<int>(cy - ry - soft - 1),
          static_cast<int>(cx + rx + soft + 2), static_cast<int>(cy + ry + soft + 2), colour, [&](double x, double y) {
              const double d = std::hypot((x - cx) / rx, (y - cy) / ry);
              return alpha * clamp01(0.5 + (1 - d) * std::min(rx, ry) / soft);
          });
}

// Light added around a point, falling off as a soft bell.
void glow(Canvas& c, double cx, double cy, double radius, Rgb colour, double strength) {
    // exp(-d²) with d in radii has fallen to about 0.002 at 2.5 radii, so the square stops there.
    // Canvas::add drops pixels off the canvas.
    const int r = static_cast<int>(radius * 2.5);
    for (int y = static_cast<int>(cy) - r; y <= static_cast<int>(cy) + r; ++y)
        for (int x = static_cast<int>(cx) - r; x <= static_cast<int>(cx) + r; ++x) {
            const double d = std::hypot(x - cx, y - cy) / radius;
            c.add(x, y, colour, strength * std::exp(-d * d));
        }
}

// A pine: stacked triangles with ragged edges.
void pine(Canvas& c, double x, double base, double height, Rgb colour, Rgb snow, std::uint32_t seed) {
    // The trunk is 4 px wide and reaches 20% of the height. It is drawn first, so the tiers cover
    // its top.
    polygon(c, {{x - 2, base}, {x + 2, base}, {x + 2, base - height * 0.2}, {x - 2, base - height * 0.2}},
            hex(0x1A120C));
    for (int tier = 0; tier < 4; ++tier) {
        // Each tier sits 0.2 of the height higher and 0.06 narrower. For height 100, tier 0 spans
        // base-60 to base-12 with half width 32; tier 3 spans base-120 to base-72 with half width
        // 14.
        const double top = base - height * (0.35 + tier * 0.2) - height * 0.25;
        const double bottom = base - height * (0.12 + tier * 0.2);
        const double half = height * (0.32 - tier * 0.06);
        polygon(c, {{x, top}, {x + half, bottom}, {x - half, bottom}}, colour, 1.2);
        // A zero red channel means no snow, as the black cascade passes. Otherwise a lopsided
        // triangle tops each tier at opacity 0.55 to 0.85, varied by tier and seed.
        if (snow.r > 0)
            polygon(c,
                    {{x, top},
                     {x + half * 0.55, top + (bottom - top) * 0.55},
                     {x - half * 0.4, top + (bottom - top) * 0.5}},
                    snow, 1.2, 0.55 + 0.3 * lattice(tier, 1, seed));
    }
}

// Noise texture over a region, darkening and lightening the paint.
void texture(Canvas& c, int x0, int y0, int x1, int y1, double scale, double strength, std::uint32_t seed) {
    // Multiplies pixels in place instead of blending. n lies in -0.5..0.5, so strength 1 scales
    // between 0.5 and 1.5, and 0.25 between 0.875 and 1.125.
    for (int y = std::max(0, y0); y < std::min(H, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(W, x1); ++x) {
            const double n = fbm(x / scale, y / scale, seed, 4) - 0.5;
            Rgb& p = c.at(x, y);
            p = p * (1 + strength * n);
        }
}

void finish(Canvas& c, std::uint32_t seed, double grain_strength) {
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // Distance from the centre in fractions of width and height. The factor is 1 at the
            // centre; at a corner, hypot(0.5, 0.5)*1.4 ≈ 0.99 squares to 0.98, giving about 0.66.
            const double vignette = 1 - 0.35 * std::pow(std::hypot((x - W / 2.0) / W, (y - H / 2.0) / H) * 1.4, 2);
            Rgb& p = c.at(x, y);
            // Grain goes on after the vignette, so it is as strong in the dark corners; at 0.05
            // each channel moves by at most ±0.025.
            const double g = grain(x, y, seed) * grain_strength;
            p = p * vignette + Rgb{g, g, g};
        }
}

// ---- Scenes ----

// A waterfall drops from a cliff lip (y 292) into a pool (about y 470 to 540), and a river runs
// from the pool to the bottom right.
Canvas cascade() {
    // Layers are painted back to front, so later shapes cover earlier ones; reordering steps
    // changes what shows.
    Canvas c;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            // The gradient reaches its end colour at y 420, and clouds fade with 1 - t, vanishing
            // by then.
            const double t = y / 420.0;
            Rgb sky = mix(hex(0x9FC3D9), hex(0xF2E2C2), clamp01(t));
            const double cloud = smooth(0.55, 0.8, fbm(x / 260.0, y / 90.0, 11));
            c.at(x, y) = mix(sky, hex(0xFBF4E6), cloud * 0.6 * (1 - clamp01(t)));
        }
    // Far hills.
    for (int x = 0; x < W; ++x) {
        // One ridge height per column from noise along x only (y fixed at 0.5), between 180 and
        // 250.
        const double ridge = 250 - 70 * fbm(x / 300.0, 0.5, 21, 4);
        for (int y = static_cast<int>(ridge); y < H; ++y)
            c.over(x, y, mix(hex(0x7A9AA6), hex(0x5E7F73), clamp01((y - ridge) / 200)), 0.95);
    }
    // The cliff around the fall: dark rock from both sides, its lip at y 292.
    polygon(c, {{0, 330}, {140, 280}, {420, 250}, {640, 262}, {762, 292}, {795, 470}, {700, 520}, {380, 560}, {0, 600}},
            hex(0x4B4A3E), 2, 1, {40, 0.9, 31});
    polygon(c, {{884, 292}, {1010, 240}, {1200, 215}, {1376, 230}, {1376, 600}, {1180, 560}, {960, 520}, {940, 470}},
            hex(0x55503F), 2, 1, {40, 0.9, 32});
    // Moss and forest on the cliff tops.
    for (int i = 0; i < 60; ++i) {
        const double x = 20 + i * 23.0 + 10 * lattice(i, 2, 41);
        if (x > 730 && x < 920)
            continue;
        // Bases follow the cliff tops: an arch on the left cliff, a gentler curve right of 884.
        // Columns 730 to 920 are skipped, so no pine stands over the fall.
        const double base = x < 762 ? 300 - 40 * std::sin(x / 500.0 * PI) : 270 - 20 * std::sin((x - 884) / 300.0);
        pine(c, x, base, 60 + 50 * lattice(i, 3, 41), mix(hex(0x20402A), hex(0x2F5A36), lattice(i, 4, 41)), {0, 0, 0},
             i);
    }
    // The fall: a bright trapezoid with streaks.
    paint(c, 755, 285, 950, 480, hex(0xE9F1F2), [](double x, double y) {
        // g runs from 0 at the lip to 1 at y 470. The fall widens from 762..884 to 795..940, the
        // inner edges of the two cliff polygons.
        const double g = clamp01((y - 292) / 178);
        const double left = 762 + 33 * g, right = 884 + 56 * g;
        if (y < 292 || y > 470 || x < left - 2 || x > right + 2)
            return 0.0;
        // Each side fades over 3 px. Noise stretched twenty times taller than wide (x/3, y/60)
        // draws vertical streaks.
        const double edge = std::min(x - left, right - x);
        const double streak = 0.55 + 0.45 * fbm(x / 3.0, y / 60.0, 51, 3);
        return clamp01(edge / 3) * streak;
    });
    // The pool and the river to the bottom right, rippled in long horizontal strokes.
    const std::vector<Point> water = {{640, 520},  {760, 470},  {980, 470}, {1110, 520}, {1376, 640},
                                      {1376, 768}, {1050, 768}, {900, 620}, {700, 580}};
    polygon(c, water, hex(0x3D6F7A), 3, 1, {30, 0.5, 61});
    // Reuses the water polygon's coverage so ripples stay in the water. Noise ten times wider than
    // tall makes long strokes, and smooth keeps only its peaks.
    for (int y = 470; y < H; ++y)
        for (int x = 620; x < W; ++x) {
            const double inside = polygon_coverage(water, x + 0.5, y + 0.5, 3);
            const double ripple = smooth(0.58, 0.8, fbm(x / 50.0, y / 5.0, 62, 4));
            c.over(x, y, hex(0xBFD8DA), inside * ripple * 0.6);
        }
    // Foam where the fall meets the pool.
    for (int i = 0; i < 40; ++i)
        ellipse(c, 800 + 140 * lattice(i, 5, 71), 478 + 30 * lattice(i, 6, 71), 18 + 20 * lattice(i, 7, 71),
                8 + 6 * lattice(i, 8, 71), hex(0xF3F7F6), 6, 0.5);
    // Near bank, grass and stones.
    polygon(c, {{0, 600}, {380, 560}, {700, 580}, {900, 630}, {1050, 768}, {0, 768}}, hex(0x3E5A2C), 2, 1,
            {18, 1.0, 81});
    // Eighteen stones about 55 px apart, in rows jittered between y 680 and 750.
    for (int i = 0; i < 18; ++i)
        ellipse(c, 60 + 55 * i + 20 * lattice(i, 9, 91), 680 + 70 * lattice(i, 10, 91), 22 + 18 * lattice(i, 11, 91),
                12 + 8 * lattice(i, 12, 91), mix(hex(0x6B6558), hex(0x8C8474), lattice(i, 13, 91)), 2);
    // Each scene has its own grain seed, so the grain differs between pictures.
    finish(c, 7, 0.05);
    return c;
}

// A snowy night: a cottage whose chimney smokes at (206, 450), and a smelter at the right whose
// mouth glows at (1157, 430) under its smoke.
Canvas fonte() {
    // The sky haze is added with more blue than red, lightening the gradient unevenly.
    Canvas c;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            Rgb sky = mix(hex(0x0A1426), hex(0x2A3B5C), clamp01(y / 520.0));
            const double haze = fbm(x / 320.0, y / 120.0, 12) * 0.25;
            c.at(x, y) = sky + Rgb{haze * 0.2, haze * 0.25, haze * 0.35};
        }
    // 260 stars as tiny glows in the top 360 rows: radius 0.8 to 2.0 px, strength up to 0.6, all
    // placed by lattice.
    for (int i = 0; i < 260; ++i) {
        const double x = W * lattice(i, 1, 13), y = 360 * lattice(i, 2, 13);
        glow(c, x, y, 0.8 + 1.2 * lattice(i, 3, 13), hex(0xDDE6FF), 0.6 * lattice(i, 4, 13));
    }
    ellipse(c, 420, 120, 34, 34, hex(0xEDEBDD), 2);
    // The wide glow is additive and comes after the disc, so it brightens the disc as well.
    glow(c, 420, 120, 90, hex(0x3A4A70), 0.5);
    // Snowy hills.
    for (int x = 0; x < W; ++x) {
        const double far = 430 - 60 * fbm(x / 400.0, 1.5, 22, 4);
        for (int y = static_cast<int>(far); y < H; ++y)
            c.over(x, y, mix(hex(0x56657F), hex(0x8594AD), clamp01((y - far) / 150)), 1);
    }
    // Pines at 40 px steps with bases from 470 to 500. They come before the near slope, whose snow
    // then covers their feet.
    for (int i = 0; i < 34; ++i) {
        const double x = 40 * i + 30 * lattice(i, 5, 23);
        pine(c, x, 470 + 30 * lattice(i, 6, 23), 70 + 60 * lattice(i, 7, 23), hex(0x17222E), hex(0xC9D3E4), i);
    }
    for (int x = 0; x < W; ++x) {
        const double near = 520 - 30 * std::sin(x / 260.0) - 20 * fbm(x / 150.0, 2.5, 24, 3);
        for (int y = static_cast<int>(near); y < H; ++y)
            c.over(x, y, mix(hex(0xAAB6CC), hex(0xD8E0EC), clamp01((y - near) / 220)), 1);
    }
    // Applied after both slopes, it varies only the snow rows from 480 down.
    texture(c, 0, 480, W, H, 30, 0.25, 25);
    // The cottage: walls, snowy roof, a lit window, the chimney whose top is at (206, 450).
    polygon(c, {{110, 560}, {300, 560}, {300, 640}, {110, 640}}, hex(0x3A2A20), 1);
    // The roof spans 95..315 over walls at 110..300, an overhang of 15 px a side. The chimney and
    // its cap come after, so they stand in front.
    polygon(c, {{95, 565}, {205, 480}, {315, 565}}, hex(0xDCE3EE), 1.5);
    polygon(c, {{194, 450}, {218, 450}, {218, 520}, {194, 520}}, hex(0x40302A), 1);
    polygon(c, {{190, 446}, {222, 446}, {222, 454}, {190, 454}}, hex(0xE4EAF2), 1);
    polygon(c, {{150, 590}, {178, 590}, {178, 618}, {150, 618}}, hex(0xFFC46A), 1);
    glow(c, 164, 604, 30, hex(0xFF9A40), 0.35);
    // The smelter: a stone tower narrowing to its mouth at y 420, the glow spilling out of it.
    polygon(c, {{1060, 640}, {1250, 640}, {1205, 430}, {1110, 430}}, hex(0x3B3530), 1.5, 1, {8, 1.2, 26});
    polygon(c, {{1105, 420}, {1210, 420}, {1210, 438}, {1105, 438}}, hex(0x2C2622), 1, 1, {6, 1.0, 27});
    polygon(c, {{1120, 424}, {1195, 424}, {1190, 436}, {1125, 436}}, hex(0xFFB15A), 1.5);
    polygon(c, {{1130, 560}, {1185, 560}, {1185, 640}, {1130, 640}}, hex(0xE8772C), 2);
    // Two glows, one on the mouth and one on the door.
    glow(c, 1157, 430, 60, hex(0xFF8A3A), 0.55);
    glow(c, 1157, 600, 70, hex(0xFF7A2A), 0.45);
    // Light on the snow in front of the smelter and a shed beside it.
    for (int y = 600; y < H; ++y)
        for (int x = 950; x < W; ++x)
            c.add(x, y, hex(0xFF8A3A), 0.18 * std::exp(-std::pow(std::hypot(x - 1157, (y - 640) * 2) / 180, 2)));
    // The shed is painted after the light on the snow, so it is not lit.
    polygon(c, {{960, 600}, {1060, 600}, {1060, 650}, {960, 650}}, hex(0x2E241E), 1);
    polygon(c, {{950, 604}, {1010, 570}, {1070, 604}}, hex(0xD0D8E6), 1.5);
    finish(c, 8, 0.06);
    return c;
}

// A forge: a stone hearth whose fire burns at (567, 385) under a hood at y 300, embers in a row
// near y 470, an anvil in the foreground.
Canvas forge() {
    Canvas c;
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            c.at(x, y) = mix(hex(0x1B1410), hex(0x2A1E16), fbm(x / 200.0, y / 200.0, 14, 3));
    // Stone walls: blocks shaded by noise.
    for (int y = 0; y < 620; ++y)
        for (int x = 0; x < W; ++x) {
            // Courses 46 px tall and blocks 80 px wide, with odd rows offset by 40 px. col uses
            // the same offset, so each block has one shade.
            const int row = y / 46;
            const int col = (x + (row % 2) * 40) / 80;
            // Within 3 px of a course or block edge the pixel is mortar, darkened to 0.55.
            const double mortar = std::min({std::fmod(y, 46.0), std::fmod(x + (row % 2) * 40, 80.0)}) < 3 ? 0.55 : 1;
            // One shade per block, from 0.75 to 1.25.
            const double shade = 0.75 + 0.5 * lattice(col, row, 15);
            c.at(x, y) = c.at(x, y) * (shade * mortar);
        }
    // The hood and chimney over the hearth.
    polygon(c, {{470, 0}, {664, 0}, {664, 250}, {760, 320}, {374, 320}, {470, 250}}, hex(0x2B211B), 1.5);
    // The hearth: a stone table with an arch, the fire inside.
    polygon(c, {{380, 330}, {754, 330}, {754, 520}, {380, 520}}, hex(0x3A2E26), 1.5);
    texture(c, 370, 320, 760, 525, 10, 1.0, 16);
    // The ellipse and the rectangle below its centre make the dark arch. They are painted after
    // texture, so they stay flat.
    ellipse(c, 567, 400, 150, 70, hex(0x120C09), 2);
    polygon(c, {{417, 400}, {717, 400}, {717, 490}, {417, 490}}, hex(0x120C09), 1.5);
    // The fire: layered flames and the coal bed near y 470.
    for (int i = 0; i < 28; ++i) {
        // 28 flames with x from 470 to 665, heights 50 to 120 and bases at y 478. Alpha 0.7 lets
        // them show through each other.
        const double x = 470 + 195 * lattice(i, 1, 17);
        const double h = 50 + 70 * lattice(i, 2, 17);
        polygon(c, {{x - 16, 478}, {x + 16, 478}, {x + 4 * (lattice(i, 3, 17) - 0.5), 478 - h}},
                mix(hex(0xFF6A1A), hex(0xFFD27A), lattice(i, 4, 17)), 3, 0.7);
    }
    // Sixty coals along y 476 to 488, over the flames' bases.
    for (int i = 0; i < 60; ++i)
        ellipse(c, 440 + 260 * lattice(i, 5, 18), 476 + 12 * lattice(i, 6, 18), 9 + 8 * lattice(i, 7, 18),
                5 + 3 * lattice(i, 8, 18), mix(hex(0x5A1A08), hex(0xFF8A2A), lattice(i, 9, 18)), 2);
    glow(c, 567, 385, 120, hex(0xFF8A3A), 0.8);
    glow(c, 567, 430, 220, hex(0xB0501A), 0.35);
    // The anvil and the floor in front.
    polygon(c, {{0, 620}, {W, 620}, {W, H}, {0, H}}, hex(0x231912), 1);
    texture(c, 0, 615, W, H, 14, 1.0, 19);
    polygon(c,
            {{880, 560},
             {1120, 560},
             {1160, 585},
             {1080, 600},
             {1060, 660},
             {1100, 700},
             {900, 700},
             {940, 660},
             {920, 600},
             {820, 580}},
            hex(0x2B2A2C), 1.5);
    // A thin band across the top of the anvil's face.
    polygon(c, {{880, 560}, {1120, 560}, {1130, 566}, {870, 566}}, hex(0x8A6A50), 1.5);
    // Tools on the wall and a quench barrel.
    for (int i = 0; i < 5; ++i)
        polygon(c, {{180 + i * 36.0, 220}, {186 + i * 36.0, 220}, {186 + i * 36.0, 420}, {180 + i * 36.0, 420}},
                hex(0x463A32), 1);
    ellipse(c, 240, 650, 80, 22, hex(0x3A2A1E), 2);
    polygon(c, {{160, 650}, {320, 650}, {310, 740}, {170, 740}}, hex(0x33251B), 1.5);
    // Firelight over the room.
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
            c.add(x, y, hex(0xFF7A2A), 0.12 * std::exp(-std::pow(std::hypot(x - 567, y - 420) / 420, 2)));
    // Grain seed 9, unlike the other two scenes.
    finish(c, 9, 0.05);
    return c;
}

// ---- JPEG ----

bool write_jpeg(const Canvas& c, const std::filesystem::path& path, int quality) {
    // Interleaved 8-bit RGB, clamped and rounded: a channel of 0.5 becomes 128.
    std::vector<unsigned char> rgb(static_cast<std::size_t>(W) * H * 3);
    for (std::size_t i = 0; i < c.px.size(); ++i) {
        const Rgb p = c.px[i];
        rgb[i * 3 + 0] = static_cast<unsigned char>(std::lround(clamp01(p.r) * 255));
        rgb[i * 3 + 1] = static_cast<unsigned char>(std::lround(clamp01(p.g) * 255));
        rgb[i * 3 + 2] = static_cast<unsigned char>(std::lround(clamp01(p.b) * 255));
    }
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr jerr{};
    // The error manager must be set before jpeg_create_compress. libjpeg's default handler exits
    // the process on a fatal error instead of returning.
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = W;
    cinfo.image_height = H;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // jpeg_set_defaults reads in_color_space, so the size and colour space are set first, and
    // quality after it. TRUE keeps quantisation tables within baseline limits.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    // Huffman tables fitted to the pixels; the same pixels still give the same bytes.
    cinfo.optimize_coding = TRUE;
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // One scanline per call, starting at byte next_scanline*W*3.
        JSAMPROW row = &rgb[static_cast<std::size_t>(cinfo.next_scanline) * W * 3];
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // Succeeds only if fclose succeeds, which flushes the buffered output.
    return std::fclose(file) == 0;
}

// ---- SVG ----

struct PathWriter {
    // d collects path data for all glyphs. scale turns font units into box units, dx shifts each
    // glyph, and baseline flips font y (up) to SVG y (down).
    std::string d;
    double scale = 1, dx = 0, dy = 0, baseline = 0;
    void point(char command, const FT_Vector* v) {
        char buffer[64];
        // One decimal: with scale 0.5, dx 10 and baseline 357, the point (100, 200) becomes "M60.0
        // 257.0".
        std::snprintf(buffer, sizeof buffer, "%c%.1f %.1f", command, dx + v->x * scale, baseline - v->y * scale);
        d += buffer;
    }
    void coords(const FT_Vector* v) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, " %.1f %.1f ", dx + v->x * scale, baseline - v->y * scale);
        d += buffer;
    }
};

int move_to(const FT_Vector* to, void* user) {
    auto* w = static_cast<PathWriter*>(user);
    // FreeType calls this at each contour start. Closing the previous contour with Z first, unless
    // it already ends with one, keeps contours apart.
    if (!w->d.empty() && w->d.back() != 'Z')
        w->d += 'Z';
    w->point('M', to);
    return 0;
}
int line_to(const FT_Vector* to, void* user) {
    static_cast<PathWriter*>(user)->point('L', to);
    return 0;
}
int conic_to(const FT_Vector* control, const FT_Vector* to, void* user) {
    auto* w = static_cast<PathWriter*>(user);
    // A conic segment becomes an SVG quadratic: Q, the control point, then the end point.
    w->point('Q', control);
    w->coords(to);
    return 0;
}
int cubic_to(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
    auto* w = static_cast<PathWriter*>(user);
    // A cubic segment: C, both control points, then the end point.
    w->point('C', c1);
    w->coords(c2);
    w->coords(to);
    return 0;
}

// The word in the font's outlines, filling a 4688 by 714 box: letters as tall as the box, the
// remaining width shared out between them.
bool write_logo(const char* font_path, const std::filesystem::path& path) {
    // The box matches the width, height and viewBox written in the SVG header.
    constexpr double BOX_W = 4688, BOX_H = 714;
    FT_Library library;
    FT_Face face;
    if (FT_Init_FreeType(&library) || FT_New_Face(library, font_path, 0, &face))
        return false;
    const std::string word = "Tessal";
    struct Glyph {
        double advance;
        FT_BBox box;
    };
    std::vector<Glyph> glyphs;
    double pen = 0, top = -1e9, bottom = 1e9, left = 0, right = 0;
    // First pass, in font units. top and bottom span all glyphs, left is the first glyph's ink
    // start, and right is the last glyph's ink end at its pen position.
    for (char ch : word) {
        if (FT_Load_Char(face, static_cast<FT_ULong>(ch), FT_LOAD_NO_SCALE))
            return false;
        FT_BBox box;
        FT_Outline_Get_CBox(&face->glyph->outline, &box);
        glyphs.push_back({static_cast<double>(face->glyph->advance.x), box});
        top = std::max(top, static_cast<double>(box.yMax));
        bottom = std::min(bottom, static_cast<double>(box.yMin));
        if (glyphs.size() == 1)
            left = box.xMin;
        right = pen + box.xMax;
        pen += face->glyph->advance.x;
    }
    // The word's full ink height maps to 714 units. Width left over is shared among the
    // word.size() - 1 gaps, and spacing goes negative if the scaled word is wider than the box.
    const double scale = BOX_H / (top - bottom);
    const double spacing = (BOX_W - (right - left) * scale) / static_cast<double>(word.size() - 1);
    PathWriter writer;
    writer.scale = scale;
    // The highest ink lands at y 0 and the lowest at 714.
    writer.baseline = top * scale;
    // The zero shift and delta leave coordinates untransformed; PathWriter scales them itself.
    const FT_Outline_Funcs funcs{move_to, line_to, conic_to, cubic_to, 0, 0};
    // Starting at -left*scale puts the first glyph's ink at x 0.
    double x = -left * scale;
    for (std::size_t i = 0; i < word.size(); ++i) {
        FT_Load_Char(face, static_cast<FT_ULong>(word[i]), FT_LOAD_NO_SCALE);
        writer.dx = x;
        FT_Outline_Decompose(&face->glyph->outline, &funcs, &writer);
        // Closes each glyph's last contour, since move_to only closes a contour when the next one
        // begins.
        if (!writer.d.empty() && writer.d.back() != 'Z')
            writer.d += 'Z';
        // Scaled advance plus the shared spacing, so the last glyph's ink ends near x 4688.
        x += glyphs[i].advance * scale + spacing;
    }
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"4688\" height=\"714\" viewBox=\"0 0 4688 714\">"
        << "<path fill=\"#120e0a\" d=\"" << writer.d << "\"/></svg>\n";
    return out.good();
}

// An eight-toothed gear outline around a hub, stroked.
std::string gear_svg() {
    std::string d;
    constexpr int TEETH = 8;
    // Centre of the 21-unit view; tooth tips at radius 8.6, roots at 6.6.
    constexpr double C = 10.5, OUTER = 8.6, INNER = 6.6;
    for (int i = 0; i < TEETH * 4; ++i) {
        // Four vertices per tooth: i%4 of 0 and 1 on the tip radius, 2 and 3 on the root radius.
        // The half-step offset centres tooth 0 on angle 0.
        const double angle = (i - 0.5) * 2 * PI / (TEETH * 4);
        const double r = (i % 4 == 0 || i % 4 == 1) ? OUTER : INNER;
        // 48 bytes hold a command letter and two %.2f values below 20.
        char buffer[48];
        std::snprintf(buffer, sizeof buffer, "%c%.2f %.2f", i == 0 ? 'M' : 'L', C + r * std::cos(angle),
                      C + r * std::sin(angle));
        d += buffer;
    }
    d += 'Z';
    return "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"21\" height=\"21\" viewBox=\"0 0 21 21\" fill=\"none\" "
           "stroke=\"#cbb488\" stroke-width=\"1.5\" stroke-linejoin=\"round\"><path d=\"" +
           d + "\"/><circle cx=\"10.5\" cy=\"10.5\" r=\"2.6\"/></svg>\n";
}

// points are in the 14-unit view; the two callers pass a downward and a rightward chevron.
std::string chevron_svg(const char* points) {
    return std::string(
               "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"14\" height=\"14\" viewBox=\"0 0 14 14\" "
               "fill=\"none\" stroke=\"#cbb488\" stroke-width=\"1.6\" stroke-linecap=\"round\" "
               "stroke-linejoin=\"round\"><polyline points=\"") +
           points + "\"/></svg>\n";
}

bool write_text(const std::filesystem::path& path, const std::string& text) {
    // A stream that failed to open also reports not good, so write_text then returns false.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return out.good();
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly a font path and an output folder. A usage error returns 2, a failed write 1.
    if (argc != 3) {
        std::fprintf(stderr, "usage: paint_assets FONT.ttf OUTPUT_FOLDER\n");
        return 2;
    }
    const std::filesystem::path out = argv[2];
    // Without an error_code this throws if the folder cannot be made.
    std::filesystem::create_directories(out);
    // Qualities chosen so each picture weighs between 150 and 220 KB.
    const bool ok = write_jpeg(cascade(), out / "cascade.jpg", 88) && write_jpeg(fonte(), out / "fonte.jpg", 86) &&
                    write_jpeg(forge(), out / "forge.jpg", 90) && write_logo(argv[1], out / "logo.svg") &&
                    write_text(out / "gear.svg", gear_svg()) &&
                    write_text(out / "chevron_down.svg", chevron_svg("3.5,5.25 7,8.75 10.5,5.25")) &&
                    write_text(out / "chevron_right.svg", chevron_svg("5.25,3.5 8.75,7 5.25,10.5"));
    // The && chain stops at the first writer that fails, so the assets after it are not written,
    // and the message names only the folder.
    if (!ok) {
        std::fprintf(stderr, "paint_assets: could not write the assets into %s\n", argv[2]);
        return 1;
    }
    return 0;
}
