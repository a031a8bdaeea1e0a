/*
 * Tests how paint calls turn logical geometry into device-pixel primitives. The first suite calls
 * the snapping helpers in paint directly: rounding, border thickness, rectangle snapping, glyph
 * positions within quarter pixels and the hollow interior of a rounded border. PaintOpsTest then
 * opens a test window, sets its scale factor and runs paint operations inside update_window,
 * reading the resulting scene and the test sprite atlas. SubpixelDecisionTest repeats one glyph
 * paint over a table of window and text-system settings.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lumo/foundation/render_image.hpp"
#include "lumo/text/text_system.hpp"
#include "lumo/window/element.hpp"
#include "lumo/window/frame.hpp"
#include "lumo/window/paint_ops.hpp"
#include "lumo_test/fake_text_system.hpp"
#include "lumo_test/test_atlas.hpp"
#include "runtime/app_fixture.hpp"

namespace lumo::app_test {
namespace {

// Builds device-space bounds from an origin and a size, to compare against what the helpers and
// the scene hold.
Bounds<ScaledPixels> scaled(float x, float y, float w, float h) {
    return {{ScaledPixels(x), ScaledPixels(y)}, {ScaledPixels(w), ScaledPixels(h)}};
}
// Builds the matching bounds in logical pixels; paint operations multiply these by the window's
// scale factor.
Bounds<Pixels> logical(float x, float y, float w, float h) { return {{px(x), px(y)}, {px(w), px(h)}}; }

// ---- Snapping rules ----

TEST(PaintSnapping, RoundingIsNearestWithHalvesTowardZero) {
    // Ties go toward zero (0.5 to 0, 2.5 to 2, -1.5 to -1), and anything past a half goes to the
    // nearest whole number (0.51 to 1, -1.51 to -2).
    const std::pair<float, float> cases[] = {{0.5f, 0.0f}, {0.51f, 1.0f},  {1.5f, 1.0f},
                                             {2.5f, 2.0f}, {-1.5f, -1.0f}, {-1.51f, -2.0f}};
    for (auto [in, out] : cases)
        EXPECT_EQ(paint::round_nearest(in), out) << in;
}

// The width times the scale is rounded as above, and any nonzero width ends at one pixel or more.
// For example, 1.51 at scale 2 is 3.02, which rounds to 3.
TEST(PaintSnapping, ThicknessesNeverFallBelowOneDevicePixel) {
    struct Case {
        float width, scale, expected;
    };
    const Case cases[] = {
        {1.0f, 1.5f, 1.0f},   // 1.5 rounds to 1
        {1.0f, 2.5f, 2.0f},   // 2.5 rounds to 2
        {0.2f, 1.0f, 1.0f},   // thin borders stay visible
        {0.0f, 2.0f, 0.0f},   // no border stays none
        {-3.0f, 2.0f, 1.0f},  // a negative width is one pixel
        {1.51f, 2.0f, 3.0f},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paint::snap_thickness(px(c.width), c.scale), c.expected) << c.width << " at " << c.scale;
}

TEST(PaintSnapping, RectanglesSnapNearestOrOutward) {
    // 10.5 rounds to 10 and 20.5 to 20.
    EXPECT_EQ(paint::nearest_bounds(logical(10.5f, 0, 10, 1), 1.0f), scaled(10, 0, 10, 1));
    // A far corner that rounds below the origin gives size 0, never a negative size.
    EXPECT_EQ(paint::nearest_bounds(logical(5, 5, -3, -0.4f), 1.0f), scaled(5, 5, 0, 0));
    // The origin and the far corner are rounded separately, and the size is their difference. At
    // scale 2, x 1.3 becomes 2.6 and rounds to 3, and the far x 11.5 becomes 23, giving width 20.
    // y 2.6 becomes 5.2 and rounds to 5, and the far y 7.7 becomes 15.4 and rounds to 15, giving
    // height 10.
    EXPECT_EQ(paint::nearest_bounds(logical(1.3f, 2.6f, 10.2f, 5.1f), 2.0f), scaled(3, 5, 20, 10));
    // The outward rectangle covers every touched pixel: the content-mask rule.
    EXPECT_EQ(paint::outward_bounds(logical(0.3f, 0.3f, 10, 10), 1.0f), scaled(0, 0, 11, 11));
    // Outward snapping floors the origin and ceils the far corner. At scale 2, x -0.5 becomes -1
    // and the far x 0.5 becomes 1, giving width 2. The far y, 1 - 4 = -3, lies above the origin,
    // so the height is 0.
    EXPECT_EQ(paint::outward_bounds(logical(-0.5f, 1, 1, -4), 2.0f), scaled(-1, 2, 2, 0));
}

// The device x is rounded to a quarter. The column is the whole number at or below it, and the
// variant counts the quarters above the column. At scale 2, -0.125 becomes -0.25, so the column is
// -1 and the variant is 3, since -1 + 0.75 = -0.25.
TEST(PaintSnapping, GlyphsSitAtQuarterDevicePixels) {
    struct Case {
        float x, scale, column;
        std::uint8_t variant;
    };
    const Case cases[] = {
        {10.3f, 1.0f, 10.0f, 1},    // 10.25
        {10.4f, 1.0f, 10.0f, 2},    // 10.5
        {10.9f, 1.0f, 11.0f, 0},    // 11
        {10.3f, 2.0f, 20.0f, 2},    // 20.5
        {-0.125f, 2.0f, -1.0f, 3},  // -0.25: one column left, three quarters in
        {-2.6f, 1.0f, -3.0f, 2},    // -2.5
    };
    for (const Case& c : cases) {
        paint::GlyphColumn column = paint::glyph_column(px(c.x), c.scale);
        EXPECT_EQ(column.column, c.column) << c.x << " at " << c.scale;
        EXPECT_EQ(column.variant, c.variant) << c.x << " at " << c.scale;
    }
}

// Each side is inset one device pixel past its border, and along one axis also past the larger
// corner radius on that side; the larger of the two candidate areas is kept. For 'wide' (50 by
// 100, border 1, radius 10), insetting y by 11 gives 46 by 78, while insetting x gives 28 by 96,
// so the first wins. Borders of 30 on a height of 50 leave nothing.
TEST(PaintSnapping, HollowInteriorIsTheLargerCandidate) {
    struct Case {
        const char* name;
        Bounds<ScaledPixels> bounds;
        Edges<ScaledPixels> borders;
        Corners<ScaledPixels> radii;
        std::optional<Bounds<ScaledPixels>> expected;
    };
    auto edges = [](float w) { return Edges<ScaledPixels>::all(ScaledPixels(w)); };
    auto corners = [](float r) { return Corners<ScaledPixels>::all(ScaledPixels(r)); };
    const Bounds<ScaledPixels> wide_quad = scaled(0, 0, 100, 50);
    const Bounds<ScaledPixels> tall_quad = scaled(0, 0, 50, 100);
    const Case cases[] = {
        // Square corners: both candidates are the same, the wide one is taken.
        {"tied", wide_quad, edges(2), corners(0), scaled(3, 3, 94, 44)},
        // Radii beyond the borders: the candidate that loses the radius along the long side wins.
        {"wide", tall_quad, edges(1), corners(10), scaled(2, 11, 46, 78)},
        {"tall", wide_quad, edges(1), corners(10), scaled(11, 2, 78, 46)},
        {"left_corners", wide_quad, edges(1), Corners<ScaledPixels>{ScaledPixels(20), {}, {}, ScaledPixels(20)},
         scaled(21, 2, 77, 46)},
        {"none", wide_quad, edges(30), corners(0), std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(paint::hollow_interior(c.bounds, c.borders, c.radii), c.expected) << c.name;
}

// ---- The operations on a window ----

class PaintOpsTest : public AppTest {
protected:
    template <class F>
    void paint(float scale, F&& f) {
        AnyWindowHandle window = open_window();
        auto done = app().update_window(window, [&](const AnyView&, Window& w, App& app) {
            w.set_scale_factor(scale);
            f(w, app);
        });
        ASSERT_TRUE(done.has_value());
    }
    // Resolves a font by family name through the app's text system; glyph tests reuse the returned
    // id in their atlas keys.
    FontId font() { return app().text_system()->resolve_font(Font{SharedText::from_static(".SystemUIFont")}); }
    // The test window's atlas is a TestAtlas, whose rasters and build count the tests inspect.
    std::shared_ptr<lumo_test::TestAtlas> atlas(Window& window) {
        return std::static_pointer_cast<lumo_test::TestAtlas>(window.platform_window().sprite_atlas());
    }
};

// Every band keeps the full quad bounds and is cut out by its content mask. The bands are the quad
// minus its hollow interior, which for border 2 is inset by 3 as in the 'tied' case, so each band
// is 3 pixels thick rather than 2.
TEST_F(PaintOpsTest, ABorderOnlyQuadIsDrawnAsFourBandsAroundItsInterior) {
    paint(1.0f, [&](Window& window, App&) {
        PaintQuad quad;
        quad.bounds = logical(0, 0, 100, 50);
        quad.border_widths = Edges<Pixels>::all(px(2));
        quad.border_color = Hsla{0, 0, 0, 1};
        window.paint_quad(quad);
        ASSERT_EQ(window.scene().quads().size(), 4u);
        const Bounds<ScaledPixels> bands[] = {scaled(0, 0, 100, 3), scaled(0, 47, 100, 3), scaled(0, 3, 3, 44),
                                              scaled(97, 3, 3, 44)};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(window.scene().quads()[i].content_mask.bounds, bands[i]) << i;
            EXPECT_EQ(window.scene().quads()[i].bounds, scaled(0, 0, 100, 50)) << i;
        }
    });
}

TEST_F(PaintOpsTest, BandsOutsideTheMaskAreSkippedAndVisibleBackgroundsStayWhole) {
    paint(1.0f, [&](Window& window, App&) {
        PaintQuad quad;
        quad.bounds = logical(0, 0, 100, 50);
        // With no border the interior is inset by one pixel, so the bands are one pixel wide.
        // Under the 50 by 2 mask, the top band keeps (0, 0, 50, 1) and the left band keeps only
        // its row at y 1, while the bottom and right bands fall outside and are dropped.
        window.with_content_mask(ContentMask<Pixels>{logical(0, 0, 50, 2)}, [&] { window.paint_quad(quad); });
        // A transparent quad without a border still goes through one-pixel bands: under this mask
        // only the top band and the head of the left one show.
        ASSERT_EQ(window.scene().quads().size(), 2u);
        EXPECT_EQ(window.scene().quads()[0].content_mask.bounds, scaled(0, 0, 50, 1));
        EXPECT_EQ(window.scene().quads()[1].content_mask.bounds, scaled(0, 1, 1, 1));

        quad.background = Background::linear_gradient(0.0f, {Hsla{0, 0, 0, 0}, 0.0f}, {Hsla{0, 0, 0, 0.5f}, 1.0f});
        quad.border_widths = Edges<Pixels>::all(px(2));
        window.paint_quad(quad);
        // A gradient with one visible stop is visible: one quad under the whole window.
        ASSERT_EQ(window.scene().quads().size(), 3u);
        // With no mask set, the quad's mask is the whole 800 by 600 window.
        EXPECT_EQ(window.scene().quads()[2].content_mask.bounds, scaled(0, 0, 800, 600));
        // Under opacity 0 the same gradient is invisible, so bands again.
        window.with_element_opacity(0.0f, [&] { window.paint_quad(quad); });
        // Four unmasked bands are added to the three earlier quads.
        EXPECT_EQ(window.scene().quads().size(), 7u);
    });
}

TEST_F(PaintOpsTest, InsetShadowsShrinkTheirCornersByTheSpread) {
    paint(2.0f, [&](Window& window, App&) {
        BoxShadows shadows;
        shadows.push_back(BoxShadow{Hsla{0, 0, 0, 1}, {px(1), px(0)}, px(2), px(3), true});
        window.paint_inset_shadows(logical(10, 10, 20, 20), Corners<Pixels>{px(2), px(5), px(2), px(2)},
                                   {shadows.data(), shadows.size()});
        ASSERT_EQ(window.scene().shadows().size(), 1u);
        const Shadow& shadow = window.scene().shadows()[0];
        // At scale 2 the element is (20, 20, 40, 40). Shrinking it by the spread of 6 gives (26,
        // 26, 28, 28), and the x offset of 2 moves it to (28, 26). The radii 4, 10, 4, 4 minus 6
        // clamp to 0, 4, 0, 0, while the element keeps its own radii, and the blur of 2 becomes 4.
        EXPECT_EQ(shadow.bounds, scaled(28, 26, 28, 28));
        // A spread beyond the radius makes that corner square.
        EXPECT_EQ(shadow.corner_radii,
                  (Corners<ScaledPixels>{ScaledPixels(0), ScaledPixels(4), ScaledPixels(0), ScaledPixels(0)}));
        EXPECT_EQ(shadow.element_corner_radii,
                  (Corners<ScaledPixels>{ScaledPixels(4), ScaledPixels(10), ScaledPixels(4), ScaledPixels(4)}));
        EXPECT_EQ(shadow.element_bounds, scaled(20, 20, 40, 40));
        EXPECT_EQ(shadow.blur_radius, ScaledPixels(4));
    });
}

TEST_F(PaintOpsTest, AWavyUnderlineIsThreeThicknessesHigh) {
    paint(2.0f, [&](Window& window, App&) {
        // At scale 2 the thickness is 2. x 1.25 becomes 2.5 and rounds to 2, y 3 becomes 6, the
        // width 10 becomes 20, and the height is three thicknesses, 6.
        window.paint_underline({px(1.25f), px(3)}, px(10), UnderlineStyle{std::nullopt, px(1), true});
        ASSERT_EQ(window.scene().underlines().size(), 1u);
        const Underline& line = window.scene().underlines()[0];
        EXPECT_EQ(line.thickness, ScaledPixels(2));
        EXPECT_EQ(line.bounds, scaled(2, 6, 20, 6));
        EXPECT_EQ(line.wavy, 1u);
    });
}

// The sprite's device x equals the column from glyph_column, and the atlas holds a raster keyed by
// the matching variant, so both come from the same rounding of the position.
TEST_F(PaintOpsTest, GlyphsTakeTheirVariantAndColumnFromOneRounding) {
    struct Case {
        float x, scale;
        std::uint8_t variant;
        float device_x;  // the raster origin is 0 on x
    };
    const Case cases[] = {{10.3f, 1.0f, 1, 10.0f}, {10.4f, 1.0f, 2, 10.0f}, {-0.125f, 2.0f, 3, -1.0f}};
    for (const Case& c : cases) {
        paint(c.scale, [&](Window& window, App&) {
            FontId id = font();
            ASSERT_TRUE(window.paint_glyph({px(c.x), px(20)}, id, 'A', px(16), Hsla{0, 0, 0, 1}).has_value());
            ASSERT_EQ(window.scene().monochrome_sprites().size(), 1u);
            EXPECT_EQ(window.scene().monochrome_sprites()[0].bounds.origin.x, ScaledPixels(c.device_x)) << c.x;
            RenderGlyphParams params{id, 'A', px(16), {c.variant, 0}, c.scale, false, false, 0};
            EXPECT_TRUE(atlas(window)->raster(AtlasKey{params}).has_value()) << c.x;
        });
    }
}

// Element opacity 1.5 leaves the glyph alpha at 0.8, as if the factor were capped at 1, while the
// emoji sprite carries 1.5 unchanged.
TEST_F(PaintOpsTest, OpacityIsClampedForGlyphsButNotForSprites) {
    paint(1.0f, [&](Window& window, App&) {
        window.with_element_opacity(1.5f, [&] {
            ASSERT_TRUE(window.paint_glyph({px(1), px(20)}, font(), 'A', px(16), Hsla{0, 0, 0, 0.8f}).has_value());
            ASSERT_TRUE(window.paint_emoji({px(1), px(20)}, font(), 0x1F600, px(16)).has_value());
        });
        EXPECT_EQ(window.scene().monochrome_sprites()[0].color.a, 0.8f);
        EXPECT_EQ(window.scene().polychrome_sprites()[0].opacity, 1.5f);
    });
}

// One row of the table: the window background, whether the platform window allows subpixel text,
// the app's rendering mode, the text system's recommended mode and the expected outcome.
struct SubpixelCase {
    const char* name;
    WindowBackgroundAppearance appearance;
    bool allows;
    TextRenderingMode window_mode;
    TextRenderingMode recommended;
    bool subpixel;
};

class SubpixelDecisionTest : public PaintOpsTest, public ::testing::WithParamInterface<SubpixelCase> {};

// The recommendation and the app mode are set before the window opens, and the window state then
// gets the background and the permission. The glyph lands in subpixel_sprites only when a row
// expects it, and the atlas raster key carries the same subpixel flag.
TEST_P(SubpixelDecisionTest, SubpixelGlyphsNeedAnOpaqueWindowThatAllowsThemAndTheModeAsking) {
    const SubpixelCase& c = GetParam();
    std::static_pointer_cast<lumo_test::FakeTextSystem>(app().text_system()->platform_text_system())
        ->set_recommended_rendering_mode(c.recommended);
    *app().text_rendering_mode()->borrow_mut() = c.window_mode;
    AnyWindowHandle handle = open_window();
    std::shared_ptr<lumo_test::TestWindowState> state = window_state(handle);
    state->background_appearance = c.appearance;
    state->allows_subpixel_text = c.allows;
    auto done = app().update_window(handle, [&](const AnyView&, Window& window, App&) {
        FontId id = font();
        ASSERT_TRUE(window.paint_glyph({px(1), px(20)}, id, 'A', px(16), Hsla{0, 0, 0, 1}).has_value());
        EXPECT_EQ(window.scene().subpixel_sprites().size(), c.subpixel ? 1u : 0u);
        EXPECT_EQ(window.scene().monochrome_sprites().size(), c.subpixel ? 0u : 1u);
        RenderGlyphParams params{id, 'A', px(16), {0, 0}, 1.0f, false, c.subpixel, 0};
        EXPECT_TRUE(atlas(window)->raster(AtlasKey{params}).has_value());
    });
    ASSERT_TRUE(done.has_value());
}

using Mode = TextRenderingMode;
// Per the rows, PlatformDefault defers to the recommendation and an explicit window mode overrides
// it. Subpixel text also needs an opaque background and the window's permission.
const SubpixelCase SUBPIXEL_CASES[] = {
    {"recommended", WindowBackgroundAppearance::Opaque, true, Mode::PlatformDefault, Mode::Subpixel, true},
    {"window_mode_wins", WindowBackgroundAppearance::Opaque, true, Mode::Subpixel, Mode::Grayscale, true},
    {"window_grayscale", WindowBackgroundAppearance::Opaque, true, Mode::Grayscale, Mode::Subpixel, false},
    {"not_allowed", WindowBackgroundAppearance::Opaque, false, Mode::Subpixel, Mode::Subpixel, false},
    {"transparent", WindowBackgroundAppearance::Transparent, true, Mode::Subpixel, Mode::Subpixel, false},
    {"recommended_grayscale", WindowBackgroundAppearance::Opaque, true, Mode::PlatformDefault, Mode::Grayscale, false},
};
// Each instance is named after its case.
INSTANTIATE_TEST_SUITE_P(Modes, SubpixelDecisionTest, ::testing::ValuesIn(SUBPIXEL_CASES),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

// One frame at 4 bytes per pixel, so a 40 by 20 image yields a 40 by 20 tile.
std::shared_ptr<RenderImage> test_image(std::uint32_t width, std::uint32_t height) {
    SmallVec<ImageFrame, 1> frames;
    frames.push_back(ImageFrame{width, height, std::vector<std::uint8_t>(width * height * 4, 0x80)});
    return std::make_shared<RenderImage>(std::move(frames));
}

TEST_F(PaintOpsTest, ImagesShowTheCropOfTheirTileThatTheElementShows) {
    paint(2.0f, [&](Window& window, App&) {
        std::shared_ptr<RenderImage> image = test_image(40, 20);
        Bounds<Pixels> element = logical(10, 10, 40, 20);
        // Only this first call asks for grayscale, and its radius of 50 is far beyond what the
        // element can hold.
        ASSERT_TRUE(window.paint_image(element, element, Corners<Pixels>::all(px(50)), image, 0, true).has_value());
        // Twice as wide as the element and centred: the middle half of the tile's width.
        ASSERT_TRUE(
            window.paint_image(element, logical(-10, 10, 80, 20), Corners<Pixels>{}, image, 0, false).has_value());
        // Nothing of it inside the element: nothing painted.
        ASSERT_TRUE(
            window.paint_image(element, logical(60, 10, 80, 20), Corners<Pixels>{}, image, 0, false).has_value());

        ASSERT_EQ(window.scene().polychrome_sprites().size(), 2u);
        // Three calls with the same image and frame build its tile once.
        EXPECT_EQ(atlas(window)->build_calls(), 1);
        const PolychromeSprite& whole = window.scene().polychrome_sprites()[0];
        const PolychromeSprite& cropped = window.scene().polychrome_sprites()[1];
        EXPECT_EQ(whole.bounds, scaled(20, 20, 80, 40));
        EXPECT_EQ(whole.grayscale, 1u);
        // Radii limited to half the smaller side (10), then scaled.
        EXPECT_EQ(whole.corner_radii, Corners<ScaledPixels>::all(ScaledPixels(20)));
        Bounds<DevicePixels> tile = whole.tile.bounds;
        EXPECT_EQ(tile.size, (Size<DevicePixels>{device_px(40), device_px(20)}));
        // The image spans x -10 to 70. The element shows 10 to 50, which is a quarter to three
        // quarters of the image, so tile columns 10 to 30 of 40. The sprite bounds are the
        // element's bounds, scaled.
        EXPECT_EQ(cropped.tile.bounds, (Bounds<DevicePixels>{{tile.origin.x + device_px(10), tile.origin.y},
                                                             {device_px(20), device_px(20)}}));
        EXPECT_EQ(cropped.bounds, scaled(20, 20, 80, 40));
    });
}

// Frame index 1 on a one-frame image must abort with this message.
TEST_F(PaintOpsTest, AnImageFrameIndexOutOfRangeStops) {
    EXPECT_DEATH(paint(1.0f,
                       [&](Window& window, App&) {
                           Bounds<Pixels> element = logical(0, 0, 4, 4);
                           (void)window.paint_image(element, element, {}, test_image(4, 4), 1, false);
                       }),
                 "It's the caller's job to pass a valid frame index");
}

// 16 times 1.618034 is 25.89, which rounds to 26; two rems give exactly 32.
TEST_F(PaintOpsTest, LineHeightRoundsTheTextStylesLineHeight) {
    paint(1.0f, [&](Window& window, App&) {
        window.set_rem_size(px(16));
        // One rem at 16 pixels times 1.618034.
        EXPECT_EQ(window.line_height(), px(26));
        TextStyleRefinement refinement;
        refinement.line_height = DefiniteLength(Rems(2.0f));
        window.with_text_style(refinement, [&] { EXPECT_EQ(window.line_height(), px(32)); });
    });
}

}  // namespace
}  // namespace lumo::app_test
