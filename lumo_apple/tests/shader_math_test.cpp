// The shaders' mathematics against double-precision oracles, and fragments evaluated at pixel
// centres where the expected picture is known exactly.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "lumo_apple/shader_cpu.hpp"
#include "lumo_apple/shader_source.hpp"

namespace lumo_apple::shaders {
namespace {

// Six corners of the unit square, as two triangles: (0,0),(1,0),(0,1) and (0,1),(1,0),(1,1). Each
// vertex stage below is handed this table in place of a vertex buffer.
constexpr float2 UNIT_CORNERS[6] = {{0, 0}, {1, 0}, {0, 1}, {0, 1}, {1, 0}, {1, 1}};

// --- Oracles

struct Rgb {
    // Kept in double so that float rounding in the code under test stays well inside the
    // tolerances it is checked against.
    double r, g, b;
};

// Reference HSL to RGB in double, by chroma c, the second-largest component x and the lightness
// offset m. Example: h 0.5, s 1, l 0.5 gives hp 3, c 1, x 1 and m 0, so the hp < 4 branch yields
// cyan (0, 1, 1).
Rgb oracle_hsl(double h, double s, double l) {
    const double hp = h * 6.0;
    const double c = (1.0 - std::fabs(2.0 * l - 1.0)) * s;
    const double x = c * (1.0 - std::fabs(std::fmod(hp, 2.0) - 1.0));
    const double m = l - c / 2.0;
    // The starting value is the sextant for hp >= 5, which the if chain leaves alone. For h 1.0,
    // hp is 6, fmod gives 0 and x is 0, so the result is pure red, the same as h 0.
    Rgb rgb{c, 0, x};
    if (hp < 1)
        rgb = {c, x, 0};
    else if (hp < 2)
        rgb = {x, c, 0};
    else if (hp < 3)
        rgb = {0, c, x};
    else if (hp < 4)
        rgb = {0, x, c};
    else if (hp < 5)
        rgb = {x, 0, c};
    return {rgb.r + m, rgb.g + m, rgb.b + m};
}

// Reference signed distance to a box with four equal corner radii r, negative inside. vx and vy
// measure how far the point lies beyond the box once it has been shrunk by r on each side.
double oracle_sdf(double px, double py, double x, double y, double w, double h, double r) {
    const double vx = std::fabs(px - (x + w / 2)) - w / 2 + r;
    const double vy = std::fabs(py - (y + h / 2)) - h / 2 + r;
    // With square corners the oracle returns the larger axis distance rather than the Euclidean
    // one. For the box at (10,20) of size 60x30 and the point (0,10), both vx and vy are 10, so
    // the distance is 10 and not 14.1, and quad_sdf must agree with that.
    if (r == 0)
        return std::max(vx, vy);
    // Outside the shrunk box, hypot gives the distance to its nearest corner. Inside it, the min
    // term gives the negative depth. Example: with r 4, (0,10) has vx = vy = 14, so the distance
    // is 19.8 - 4 = 15.8.
    return std::hypot(std::max(vx, 0.0), std::max(vy, 0.0)) + std::min(std::max(vx, vy), 0.0) - r;
}

Bounds_ScaledPixels bounds_of(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }
Corners_ScaledPixels corners_of(float r) { return {r, r, r, r}; }
Hsla opaque(float h, float s, float l) { return {h, s, l, 1.0f}; }

TEST(ShaderMath, HslaToRgbaAgainstOracle) {
    // Thirteen hues from 0 to 12/12 inclusive, so the wrap back to red at h 1 is covered.
    // Saturation 0 and lightness 0 or 1 give grey, black and white.
    for (int hi = 0; hi <= 12; ++hi)
        for (float s : {0.0f, 0.3f, 1.0f})
            for (float l : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
                const float h = static_cast<float>(hi) / 12.0f;
                // Alpha 0.5 goes in so the check on w shows that alpha passes through unconverted.
                const float4 got = hsla_to_rgba({h, s, l, 0.5f});
                const Rgb want = oracle_hsl(h, s, l);
                EXPECT_NEAR(got.x, want.r, 2e-6) << h << " " << s << " " << l;
                EXPECT_NEAR(got.y, want.g, 2e-6);
                EXPECT_NEAR(got.z, want.b, 2e-6);
                EXPECT_EQ(got.w, 0.5f);
            }
}

TEST(ShaderMath, OklabAgainstKnownValuesAndRoundTrip) {
    // White must map to lightness 1 with zero a and b. Any error in the matrices or the cube root
    // shows up here.
    const float4 white = srgb_to_oklab({1, 1, 1, 1});
    EXPECT_NEAR(white.x, 1.0, 1e-4);
    EXPECT_NEAR(white.y, 0.0, 1e-4);
    EXPECT_NEAR(white.z, 0.0, 1e-4);
    // Pure sRGB red in Oklab (published reference: L 0.62796, a 0.22486, b 0.12585), here with
    // the plain 2.2 gamma, which moves L by well under 1 %.
    const float4 red = srgb_to_oklab({1, 0, 0, 1});
    EXPECT_NEAR(red.x, 0.628, 0.01);
    EXPECT_NEAR(red.y, 0.225, 0.01);
    EXPECT_NEAR(red.z, 0.126, 0.01);
    // The three colours cover a mid blue with partial alpha, yellow, and a near-black where the
    // gamma curve is steepest.
    for (float4 c : {float4{0.2f, 0.5f, 0.9f, 0.3f}, float4{1, 1, 0, 1}, float4{0.05f, 0.05f, 0.05f, 1}}) {
        const float4 back = oklab_to_srgb(srgb_to_oklab(c));
        // Near 0 the 1/2.2 power magnifies float rounding of the linear value (1e-7 becomes 7e-4).
        EXPECT_NEAR(back.x, c.x, 2e-3);
        EXPECT_NEAR(back.y, c.y, 2e-3);
        EXPECT_NEAR(back.z, c.z, 2e-3);
        EXPECT_EQ(back.w, c.w);
    }
}

TEST(ShaderMath, OverAgainstOracleAndTransparentStaysTransparent) {
    const float4 below{0.2f, 0.4f, 0.6f, 0.5f};
    const float4 above{1.0f, 0.0f, 0.5f, 0.25f};
    // The result alpha is above plus below times (1 - above): 0.25 + 0.5 * 0.75 = 0.625.
    const double a = 0.25 + 0.5 * 0.75;
    const float4 got = over(below, above);
    EXPECT_NEAR(got.w, a, 1e-7);
    // Each channel is the alpha-weighted mix divided by the result alpha. Red: (0.25 + 0.075) /
    // 0.625 = 0.52.
    EXPECT_NEAR(got.x, (1.0 * 0.25 + 0.2 * 0.5 * 0.75) / a, 1e-6);
    EXPECT_NEAR(got.y, (0.0 * 0.25 + 0.4 * 0.5 * 0.75) / a, 1e-6);
    EXPECT_NEAR(got.z, (0.5 * 0.25 + 0.6 * 0.5 * 0.75) / a, 1e-6);
    // Two fully transparent inputs give a zero result alpha. The expected all-zero colour means
    // the division by alpha must not produce NaN.
    const float4 clear = over({0.3f, 0.3f, 0.3f, 0.0f}, {0.9f, 0.1f, 0.1f, 0.0f});
    EXPECT_EQ(clear.x, 0.0f);
    EXPECT_EQ(clear.y, 0.0f);
    EXPECT_EQ(clear.z, 0.0f);
    EXPECT_EQ(clear.w, 0.0f);
}

TEST(ShaderMath, RoundedBoxDistanceAgainstOracle) {
    const auto b = bounds_of(10, 20, 60, 30);
    // r 15 is half the box height of 30, so the short sides become full semicircles. The steps of
    // 3.5 and 2.75 sample points inside, on and well outside the box.
    for (float r : {0.0f, 4.0f, 15.0f})
        for (float px = 0; px <= 80; px += 3.5f)
            for (float py = 10; py <= 60; py += 2.75f)
                EXPECT_NEAR(quad_sdf({px, py}, b, corners_of(r)), oracle_sdf(px, py, 10, 20, 60, 30, r), 2e-5)
                    << px << "," << py << " r " << r;
}

TEST(ShaderMath, ErfAndGaussianAgainstOracle) {
    for (float x = -4.0f; x <= 4.0f; x += 0.125f) {
        // The approximation only has to hold to 5e-4 over [-4, 4], where erf already lies within
        // about 2e-8 of ±1.
        EXPECT_NEAR(erf_approx(x), std::erf(static_cast<double>(x)), 5e-4) << x;
        for (float sigma : {0.5f, 2.0f, 7.0f}) {
            const double want =
                std::exp(-double(x) * x / (2.0 * sigma * sigma)) / (std::sqrt(2.0 * std::numbers::pi) * sigma);
            // The tolerance is absolute near zero and relative for the large peaks. With sigma 0.5
            // the peak is about 0.8.
            EXPECT_NEAR(gaussian(x, sigma), want, 1e-6 * (1 + want));
        }
    }
}

TEST(ShaderMath, BlurAlongXIsTheBoxProfileForSquareCorners) {
    // With no corner, the blur across x of a box of half width 10 is Φ(x + 10) − Φ(x − 10).
    const double sigma = 3.0;
    // Normal CDF with standard deviation sigma. The 3.0f passed to blur_along_x is the same sigma.
    auto phi = [&](double u) { return 0.5 + 0.5 * std::erf(u / (std::sqrt(2.0) * sigma)); };
    for (float x = -20; x <= 20; x += 2.5f)
        EXPECT_NEAR(blur_along_x(x, 0.0f, 3.0f, 0.0f, {10.0f, 10.0f}), phi(x + 10.0) - phi(x - 10.0), 1e-3) << x;
}

// --- Fragments at pixel centres

Quad plain_quad(Bounds_ScaledPixels bounds) {
    Quad quad{};
    quad.bounds = bounds;
    // A mask of 4000 px starting at -1000 covers every sampled pixel, so no fragment is clipped by
    // it.
    quad.content_mask.bounds = bounds_of(-1000, -1000, 4000, 4000);
    quad.background.solid = opaque(0.0f, 0.0f, 1.0f);  // white
    return quad;
}

float4 shade_quad(const Quad& quad, float x, float y) {
    const Size_DevicePixels viewport{200, 200};
    // Only vertex 0 is run. Its flat colour outputs are copied into the fragment input, and the
    // fragment position is set directly to the pixel centre under test.
    QuadVertexOutput v = quad_vertex(0, 0, UNIT_CORNERS, &quad, &viewport);
    QuadFragmentInput in{{x, y, 0, 1}, 0, v.border_color, v.background_solid, v.background_color0, v.background_color1};
    return quad_fragment(in, &quad);
}

TEST(ShaderFragments, BorderlessUnroundedQuadIsItsBackgroundUpToTheEdge) {
    Quad quad = plain_quad(bounds_of(10, 10, 20, 20));
    quad.background.solid = {0.6f, 0.5f, 0.4f, 0.8f};
    const float4 want = hsla_to_rgba(quad.background.solid);
    // The samples are half a pixel inside each edge and at x 20 in the middle. Exact equality
    // shows there is no conversion drift between the vertex colour and hsla_to_rgba.
    for (float x : {10.5f, 20.0f, 29.5f})
        for (float y : {10.5f, 29.5f}) {
            const float4 got = shade_quad(quad, x, y);
            EXPECT_EQ(got.x, want.x);
            EXPECT_EQ(got.y, want.y);
            EXPECT_EQ(got.z, want.z);
            EXPECT_EQ(got.w, want.w);  // no anti-aliasing at the edge pixels
        }
}

TEST(ShaderFragments, ZeroWidthSideShowsNoFringe) {
    Quad quad = plain_quad(bounds_of(0, 0, 40, 40));
    quad.corner_radii = corners_of(0);
    // Only the first entry is nonzero. The expectations below show it is the top side.
    quad.border_widths = {2, 0, 0, 0};  // top only
    quad.border_color = opaque(0, 0, 0);
    // The left edge pixel keeps the background (alpha 1), the top edge is black.
    const float4 left = shade_quad(quad, 0.5f, 20.5f);
    EXPECT_FLOAT_EQ(left.x, 1.0f);
    EXPECT_FLOAT_EQ(left.w, 1.0f);
    const float4 top = shade_quad(quad, 20.5f, 0.5f);
    EXPECT_FLOAT_EQ(top.x, 0.0f);
}

TEST(ShaderFragments, ShortDashedSidesKeepTheirEndDashes) {
    struct Case {
        float width;
        float x;
        bool border;
    };
    // Borders 3 wide: a dash period is 9 px. A 14-wide top side (under two periods once the
    // end dash is taken out) shows a dash at each end and a gap in the middle; an 11-wide side
    // leaves no positive gap and stays solid.
    const Case cases[] = {{14, 2.5f, true}, {14, 11.5f, true}, {14, 7.0f, false}, {11, 5.5f, true}};
    for (const auto& c : cases) {
        Quad quad = plain_quad(bounds_of(0, 0, c.width, 40));
        quad.border_style = 1;
        quad.border_widths = {3, 3, 3, 3};
        quad.border_color = opaque(0, 0, 0);
        // Alpha stays 1 either way, because dash and gap both cover an opaque white background.
        const float4 got = shade_quad(quad, c.x, 1.5f);
        if (c.border)
            EXPECT_LT(got.x, 0.05f) << c.width << " at " << c.x;
        else
            EXPECT_GT(got.x, 0.95f) << c.width << " at " << c.x;
        EXPECT_FLOAT_EQ(got.w, 1.0f);
    }
}

TEST(ShaderFragments, TransparentBorderOverTransparentBackgroundStaysTransparent) {
    Quad quad = plain_quad(bounds_of(0, 0, 20, 20));
    quad.background.solid = {0, 0, 0, 0};
    quad.border_color = {0, 0, 0, 0};
    quad.border_widths = {2, 2, 2, 2};
    quad.corner_radii = corners_of(5);
    // The diagonal samples fall outside the rounded corner (0.5), in the curved border (1.5, 3.0)
    // and in the interior (10). Every zero-alpha mix there must stay free of NaN and keep alpha 0.
    for (float x : {0.5f, 1.5f, 3.0f, 10.0f}) {
        const float4 got = shade_quad(quad, x, x);
        EXPECT_FALSE(std::isnan(got.x) || std::isnan(got.w)) << x;
        EXPECT_EQ(got.w, 0.0f);
    }
}

struct GradientCase {
    float angle;
    float w, h;
};

TEST(ShaderFragments, GradientDirectionsAndDither) {
    for (const GradientCase& g : {GradientCase{90, 100, 10}, GradientCase{180, 10, 100}}) {
        Quad quad = plain_quad(bounds_of(0, 0, g.w, g.h));
        quad.background.tag = 1;
        // 90 runs the gradient along x across the 100-wide quad, and 180 runs it along y across
        // the 100-tall one. Both are checked with the same distances.
        quad.background.gradient_angle_or_pattern_height = g.angle;
        quad.background.colors[0] = {opaque(0.0f, 1.0f, 0.5f), 0.0f};       // red
        quad.background.colors[1] = {{0.0f, 1.0f, 0.5f, 1.0f}, 1.0f};       // red again, but
        // The stop at 1.0 from the line above is kept and only the colour is replaced, with hue
        // 2/3, which is blue.
        quad.background.colors[1].color = {2.0f / 3.0f, 1.0f, 0.5f, 1.0f};  // blue
        const bool across = g.angle == 90;
        for (float along : {0.5f, 25.5f, 50.5f, 99.5f}) {
            const float x = across ? along : 5.5f;
            const float y = across ? 5.5f : along;
            const float4 got = shade_quad(quad, x, y);
            // Expected fraction along the 100 px run. At 25.5 the red is 0.745 and the blue 0.255,
            // before dither.
            const float t = along / 100.0f;
            // Red falls and blue rises along the direction, each within the dither's 2/255.
            EXPECT_NEAR(got.x, 1.0f - t, 2.0f / 255.0f + 1e-5f) << g.angle << " at " << along;
            EXPECT_NEAR(got.z, t, 2.0f / 255.0f + 1e-5f) << g.angle << " at " << along;
            EXPECT_NEAR(got.w, 1.0f, 3.0f / 255.0f + 1e-5f);
        }
    }
}

TEST(ShaderFragments, EqualStopsAndZeroPatternsNeverGiveNaN) {
    Quad quad = plain_quad(bounds_of(0, 0, 10, 10));
    quad.background.tag = 1;
    // Both stops sit at 0.5, so the gradient has a zero-length span.
    // gradient_angle_or_pattern_height is still 0 from plain_quad, so tags 2 and 3 get a zero
    // pattern height.
    quad.background.colors[0] = {opaque(0, 1, 0.5f), 0.5f};
    quad.background.colors[1] = {opaque(0.5f, 1, 0.5f), 0.5f};
    for (std::uint32_t tag : {1u, 2u, 3u}) {
        quad.background.tag = tag;
        const float4 got = shade_quad(quad, 5.5f, 5.5f);
        EXPECT_FALSE(std::isnan(got.x) || std::isnan(got.y) || std::isnan(got.z) || std::isnan(got.w)) << tag;
    }
}

float shadow_alpha(const Shadow& shadow, float x, float y) {
    const Size_DevicePixels viewport{200, 200};
    ShadowVertexOutput v = shadow_vertex(0, 0, UNIT_CORNERS, &shadow, &viewport);
    // Only alpha is returned. The shadow colour is black, so coverage times colour alpha is all
    // the tests need.
    return shadow_fragment({{x, y, 0, 1}, v.color, 0}, &shadow).w;
}

TEST(ShaderFragments, ShadowsWithoutBlurAreHardRoundedBoxes) {
    Shadow shadow{};
    shadow.bounds = bounds_of(10, 10, 40, 40);
    shadow.corner_radii = corners_of(8);
    shadow.color = {0, 0, 0, 0.5f};
    EXPECT_FLOAT_EQ(shadow_alpha(shadow, 30, 30), 0.5f);
    EXPECT_FLOAT_EQ(shadow_alpha(shadow, 10.5f, 30), 0.5f);   // half a pixel inside the edge
    // The edge pixel gets half coverage, 0.5 times the colour alpha of 0.5.
    EXPECT_FLOAT_EQ(shadow_alpha(shadow, 10.0f, 30), 0.25f);  // on the edge
    EXPECT_FLOAT_EQ(shadow_alpha(shadow, 9.5f, 30), 0.0f);
    // The corner circle has its centre at (18,18). (11,11) lies 9.9 px from it, beyond the radius
    // of 8.
    EXPECT_FLOAT_EQ(shadow_alpha(shadow, 11, 11), 0.0f);  // cut by the rounded corner
}

TEST(ShaderFragments, BlurredShadowFallsOffSymmetrically) {
    Shadow shadow{};
    shadow.bounds = bounds_of(50, 50, 40, 40);
    shadow.blur_radius = 6;
    shadow.color = {0, 0, 0, 1};
    EXPECT_NEAR(shadow_alpha(shadow, 70, 70), 1.0f, 0.01f);
    // At the box edge, x 50, a blurred step is at its midpoint. x 40 and x 100 are each 10 px
    // outside opposite edges, so they must match.
    EXPECT_NEAR(shadow_alpha(shadow, 50, 70), 0.5f, 0.02f);
    EXPECT_NEAR(shadow_alpha(shadow, 40, 70), shadow_alpha(shadow, 100, 70), 1e-5f);
    // x 30 is 20 px, more than three blur radii, outside the box.
    EXPECT_LT(shadow_alpha(shadow, 30, 70), 0.01f);
}

TEST(ShaderFragments, InsetShadowsOnlyInsideTheElement) {
    Shadow shadow{};
    shadow.inset = 1;
    shadow.element_bounds = bounds_of(20, 20, 60, 60);
    shadow.element_corner_radii = corners_of(10);
    shadow.bounds = bounds_of(30, 30, 40, 40);
    shadow.blur_radius = 4;
    shadow.color = {0, 0, 0, 1};
    EXPECT_EQ(shadow_alpha(shadow, 10, 50), 0.0f);   // outside the element
    // The element's corner circle has its centre at (30,30). (21,21) lies 12.7 px from it, beyond
    // the radius of 10.
    EXPECT_EQ(shadow_alpha(shadow, 21, 21), 0.0f);   // outside its rounded corner
    // x 23 is 7 px outside the shadow box edge at 30, nearly two blur radii, so the inset shadow
    // is almost fully dark there.
    EXPECT_GT(shadow_alpha(shadow, 23, 50), 0.9f);   // inside, far from the shadow's box
    EXPECT_LT(shadow_alpha(shadow, 50, 50), 0.01f);  // inside the box: nothing
}

TEST(ShaderFragments, WavyUnderlineFollowsItsWave) {
    Underline underline{};
    underline.bounds = bounds_of(0, 0, 40, 10);
    underline.thickness = 2;
    underline.wavy = 1;
    underline.color = opaque(0, 0, 0);
    const Size_DevicePixels viewport{200, 200};
    auto v = underline_vertex(0, 0, UNIT_CORNERS, &underline, &viewport);
    // underline is captured by reference, so the change to wavy on a later line reaches the
    // fragment. The vertex output v is not recomputed.
    auto alpha = [&](float x, float y) { return underline_fragment({{x, y, 0, 1}, v.color, 0}, &underline).w; };
    EXPECT_FLOAT_EQ(alpha(0.0f, 5.0f), 1.0f);  // the wave crosses the middle at x 0
    EXPECT_EQ(alpha(0.0f, 9.5f), 0.0f);
    underline.wavy = 0;
    EXPECT_FLOAT_EQ(alpha(0.0f, 9.5f), 1.0f);  // straight: flat colour everywhere
}

TEST(ShaderFragments, SurfacesConvertYCbCrAndGrayscaleSpritesUseRec709) {
    // With both chroma channels at 0.5 there is no colour offset, so mid luma gives mid grey in
    // all three channels.
    EXPECT_NEAR(ycbcr_to_rgb(0.5f, 0.5f, 0.5f).x, 0.5f, 1e-6f);
    EXPECT_NEAR(ycbcr_to_rgb(0.5f, 0.5f, 0.5f).y, 0.5f, 1e-6f);
    EXPECT_NEAR(ycbcr_to_rgb(0.5f, 0.5f, 0.5f).z, 0.5f, 1e-6f);
    EXPECT_EQ(ycbcr_to_rgb(0.5f, 0.5f, 0.5f).w, 1.0f);

    // A 2x1 polychrome atlas (BGRA) with one red and one blue texel, read at the red one.
    const std::uint8_t texels[] = {0, 0, 255, 255, 255, 0, 0, 255};
    texture2d atlas{{texels, 2, 1, 8, 80}};
    PolychromeSprite sprite{};
    sprite.bounds = bounds_of(0, 0, 2, 1);
    sprite.grayscale = 1;
    sprite.opacity = 1;
    // u 0.25 is the centre of the first of two texels, so linear sampling returns pure red.
    // Grayscale then turns it into its Rec. 709 luma, which for pure red is the red weight 0.2126.
    const float4 got = polychrome_sprite_fragment({{0.5f, 0.5f, 0, 1}, {0.25f, 0.5f}, 0}, &sprite, atlas);
    EXPECT_NEAR(got.x, 0.2126f, 1e-6f);
    EXPECT_NEAR(got.y, 0.2126f, 1e-6f);
    EXPECT_NEAR(got.z, 0.2126f, 1e-6f);
}

TEST(ShaderFragments, LinearSamplingAtTexelCentresAndClampedEdges) {
    const std::uint8_t texels[] = {0, 255, 51};  // A8, 3x1
    texture2d t{{texels, 3, 1, 3, 1}};
    // Texel centres sit at u = (i + 0.5) / 3, so these coordinates hit texels 0 and 1 exactly.
    EXPECT_FLOAT_EQ(t.sample({}, {0.5f / 3, 0.5f}).w, 0.0f);
    EXPECT_FLOAT_EQ(t.sample({}, {1.5f / 3, 0.5f}).w, 1.0f);
    EXPECT_FLOAT_EQ(t.sample({}, {1.0f / 3, 0.5f}).w, 0.5f);  // halfway between two centres
    // u 1.0 lies half a texel past the last centre. Clamping gives texel 2, 51 / 255 = 0.2.
    EXPECT_FLOAT_EQ(t.sample({}, {1.0f, 0.5f}).w, 0.2f);      // clamped to the edge texel
    EXPECT_FLOAT_EQ(t.sample({}, {-5.0f, 0.5f}).w, 0.0f);
}

TEST(ShaderFragments, PathCoverageFollowsTheCurve) {
    // st varies as (x / 10, y / 10): derivatives (0.1, 0) along x and (0, 0.1) along y.
    PathRasterizationVertex vertex{};
    vertex.color.solid = opaque(0, 0, 0);
    vertex.bounds = bounds_of(0, 0, 100, 100);
    PathRasterizationFragmentInput input{{5, 5, 0, 1}, {0.5f, 0.9f}, 0};
    // Seven floats per table, matching the 7 passed with them. Entries 4 and 5 hold the st
    // derivatives, and all other entries are zero.
    const float ddx[] = {0, 0, 0, 0, 0.1f, 0.0f, 0};
    const float ddy[] = {0, 0, 0, 0, 0.0f, 0.1f, 0};
    current_derivatives() = {&input, 7, ddx, ddy};
    // The curve is t = s²: a fragment counts as inside when s² is less than t.
    EXPECT_FLOAT_EQ(path_rasterization_fragment(input, &vertex).w, 1.0f);  // s² = 0.25 < t
    input.st_position = {0.9f, 0.2f};
    EXPECT_FLOAT_EQ(path_rasterization_fragment(input, &vertex).w, 0.0f);  // s² = 0.81 > t
    input.st_position = {0.5f, 0.25f};                                     // on the curve
    // On the curve itself the coverage is halfway, which needs the derivatives to scale the
    // distance.
    EXPECT_NEAR(path_rasterization_fragment(input, &vertex).w, 0.5f, 1e-5f);
    // Clearing the derivatives here also keeps them from leaking into later tests. The check after
    // it shows the on-curve point is then drawn fully covered.
    current_derivatives() = {};
    EXPECT_FLOAT_EQ(path_rasterization_fragment(input, &vertex).w, 1.0f);  // no derivatives: solid
}

TEST(ShaderSource, IsTheSharedTextBehindTheMetalPrelude) {
    const std::string_view source = shader_source();
    EXPECT_TRUE(source.starts_with("#include <metal_stdlib>"));
    EXPECT_NE(source.find("#define SHADER_VERTEX vertex"), std::string_view::npos);
    EXPECT_NE(source.find("#ifndef SCENE_H"), std::string_view::npos);
    // Each entry point must appear as a name followed directly by "(", so a mere mention of the
    // name does not count.
    for (std::string_view name : SHADER_ENTRY_POINTS)
        EXPECT_NE(source.find(std::string(name) + "("), std::string_view::npos) << name;
}

}  // namespace
}  // namespace lumo_apple::shaders
