/*
 * Tests the Window paint calls that turn drawing requests in logical pixels into scene primitives
 * at the window's scale factor: quads, shadows, glyph and emoji sprites, underlines and
 * strikethroughs, layers and whole styles. Each test uses paint to open a fresh 800 by 600 window,
 * set its scale and draw inside update_window, and then reads window.scene(). The glyph tests also
 * inspect the test sprite atlas. FailingGlyphTest gives the app a scripted text system whose
 * raster bounds fail.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lumo/text/line_painting.hpp"
#include "lumo_test/test_atlas.hpp"
#include "runtime/app_fixture.hpp"
#include "text/scripted_text_system.hpp"

namespace lumo::app_test {
namespace {

// Checked at compile time: Window satisfies both painter concepts used by styles and line
// painting.
static_assert(StylePainter<Window>);
static_assert(LinePainter<Window>);

// Builds device-pixel bounds from an origin and a size, to compare against scene primitives.
Bounds<ScaledPixels> scaled(float x, float y, float w, float h) {
    return {{ScaledPixels(x), ScaledPixels(y)}, {ScaledPixels(w), ScaledPixels(h)}};
}

class WindowPaintTest : public AppTest {
protected:
    using AppTest::AppTest;

    // Runs f(window, app) on a fresh 800 by 600 window at the scale factor.
    template <class F>
    void paint(float scale, F&& f) {
        // Opens a new window on each call, so state_ belongs to the last window painted.
        AnyWindowHandle window = open_window();
        auto done = app().update_window(window, [&](const AnyView&, Window& w, App& app) {
            w.set_scale_factor(scale);
            f(w, app);
        });
        ASSERT_TRUE(done.has_value());
        state_ = window_state(window);
    }
    // Resolves the system UI font through the app's text system, which FailingGlyphTest replaces.
    FontId font() { return app().text_system()->resolve_font(Font{SharedText::from_static(".SystemUIFont")}); }
    std::shared_ptr<lumo_test::TestWindowState> state_;
};

// At scale 2, radii of 3 become 6. Border widths of 0.2, 0, 2 and 0.6 become 0.4, 0, 4 and 1.2,
// and are expected as 1, 0, 4 and 1: a nonzero width is never drawn thinner than one pixel, and
// zero stays zero. The 5 by 5 mask becomes 10 by 10.
TEST_F(WindowPaintTest, QuadsSnapToTheNearestDevicePixelsUnderTheMaskAndOpacity) {
    paint(2.0f, [&](Window& window, App&) {
        PaintQuad quad;
        quad.bounds = {{px(1.3f), px(2.6f)}, {px(10.2f), px(5.1f)}};
        quad.corner_radii = Corners<Pixels>::all(px(3));
        quad.background = Background::solid_color(Hsla{0.0f, 1.0f, 0.5f, 1.0f});
        quad.border_widths = {px(0.2f), px(0), px(2), px(0.6f)};
        quad.border_color = Hsla{0.6f, 1.0f, 0.5f, 0.8f};
        quad.border_style = BorderStyle::Dashed;
        // An opacity of 0.5 halves both alphas, 1 to 0.5 for the background and 0.8 to 0.4 for the
        // border.
        window.with_element_opacity(0.5f, [&] {
            window.with_content_mask(ContentMask<Pixels>{{{px(0), px(0)}, {px(5), px(5)}}},
                                     [&] { window.paint_quad(quad); });
        });
        window.paint_quad(quad);

        ASSERT_EQ(window.scene().quads().size(), 2u);
        const Quad& masked = window.scene().quads()[0];
        // (2.6, 5.2) to (23, 15.4) at scale 2, each corner rounded to the nearest pixel.
        EXPECT_EQ(masked.bounds, scaled(3, 5, 20, 10));
        EXPECT_EQ(masked.content_mask.bounds, scaled(0, 0, 10, 10));
        EXPECT_EQ(masked.corner_radii, Corners<ScaledPixels>::all(ScaledPixels(6)));
        EXPECT_EQ(masked.border_widths,
                  (Edges<ScaledPixels>{ScaledPixels(1), ScaledPixels(0), ScaledPixels(4), ScaledPixels(1)}));
        EXPECT_EQ(masked.background.solid.a, 0.5f);
        EXPECT_EQ(masked.border_color.a, 0.4f);
        EXPECT_EQ(masked.border_style, BorderStyle::Dashed);
        const Quad& plain = window.scene().quads()[1];
        // Without a mask, the quad is clipped to the whole window, 800 by 600 times 2.
        EXPECT_EQ(plain.content_mask.bounds, scaled(0, 0, 1600, 1200));
        EXPECT_EQ(plain.background.solid.a, 1.0f);
    });
}

// The list holds one drop and one inset shadow; each paint call draws only the shadows of its own
// kind, so each adds exactly one.
TEST_F(WindowPaintTest, DropAndInsetShadowsEachTakeTheirOwnKind) {
    paint(1.0f, [&](Window& window, App&) {
        Bounds<Pixels> bounds{{px(10), px(10)}, {px(20), px(20)}};
        Corners<Pixels> radii = Corners<Pixels>::all(px(2));
        BoxShadows shadows;
        shadows.push_back(BoxShadow{Hsla{0, 0, 0, 0.8f}, {px(1), px(2)}, px(3), px(1), false});
        shadows.push_back(BoxShadow{Hsla{0, 0, 0, 1.0f}, {px(0), px(0)}, px(4), px(0), true});
        std::span<const BoxShadow> list(shadows.data(), shadows.size());
        window.with_element_opacity(0.5f, [&] { window.paint_drop_shadows(bounds, radii, list); });
        window.paint_inset_shadows(bounds, radii, list);

        ASSERT_EQ(window.scene().shadows().size(), 2u);
        const Shadow& drop = window.scene().shadows()[0];
        EXPECT_EQ(drop.inset, 0u);
        // The element at (10, 10) is 20 by 20. An offset of (1, 2) and a spread of 1 give origin
        // (10 + 1 - 1, 10 + 2 - 1) = (10, 11) and size 20 + 2 = 22.
        EXPECT_EQ(drop.bounds, scaled(10, 11, 22, 22));
        EXPECT_EQ(drop.blur_radius, ScaledPixels(3));
        // Shadow alpha 0.8 under element opacity 0.5.
        EXPECT_EQ(drop.color.a, 0.4f);
        EXPECT_EQ(drop.element_bounds, scaled(10, 10, 20, 20));
        EXPECT_EQ(drop.corner_radii, Corners<ScaledPixels>::all(ScaledPixels(2)));
        const Shadow& inset = window.scene().shadows()[1];
        EXPECT_EQ(inset.inset, 1u);
        // An inset shadow covers exactly the element's bounds.
        EXPECT_EQ(inset.bounds, scaled(10, 10, 20, 20));
        EXPECT_EQ(inset.blur_radius, ScaledPixels(4));
    });
}

TEST_F(WindowPaintTest, GlyphsComeFromTheAtlasAtTheirDevicePixelPosition) {
    paint(2.0f, [&](Window& window, App&) {
        FontId id = font();
        Hsla ink{0.0f, 0.0f, 0.0f, 1.0f};
        ASSERT_TRUE(window.paint_glyph({px(10.3f), px(20)}, id, 'A', px(16), ink).has_value());
        // White space has an empty raster: nothing is drawn, and that is no error.
        ASSERT_TRUE(window.paint_glyph({px(30), px(20)}, id, ' ', px(16), ink).has_value());

        ASSERT_EQ(window.scene().monochrome_sprites().size(), 1u);
        EXPECT_TRUE(window.scene().subpixel_sprites().empty());
        const MonochromeSprite& sprite = window.scene().monochrome_sprites()[0];
        // Raster at scale 32: origin (0, -26), size 16 by 32; the origin scales to (20.6, 40).
        EXPECT_EQ(sprite.bounds, scaled(20, 14, 16, 32));
        EXPECT_EQ(sprite.color, ink);
        EXPECT_EQ(sprite.content_mask.bounds, scaled(0, 0, 1600, 1200));

        RenderGlyphParams params{id, 'A', px(16), {2, 0}, 2.0f, false, false, 0};
        auto atlas = std::static_pointer_cast<lumo_test::TestAtlas>(window.platform_window().sprite_atlas());
        std::optional<AtlasRaster> stored = atlas->raster(AtlasKey{params});
        ASSERT_TRUE(stored.has_value());
        // One byte per pixel for a 16 by 32 monochrome raster.
        EXPECT_EQ(stored->bytes.size(), 16u * 32u);
        EXPECT_EQ(sprite.tile.texture_id.kind, AtlasTextureKind::Monochrome);

        // The same glyph again is found in the atlas.
        int builds = atlas->build_calls();
        ASSERT_TRUE(window.paint_glyph({px(10.3f), px(40)}, id, 'A', px(16), ink).has_value());
        EXPECT_EQ(atlas->build_calls(), builds);
    });
}

// The element opacity is stored on the polychrome sprite itself, not folded into a colour.
TEST_F(WindowPaintTest, EmojiArePolychromeWithTheWindowsOpacity) {
    paint(1.0f, [&](Window& window, App&) {
        FontId id = font();
        window.with_element_opacity(0.5f, [&] {
            ASSERT_TRUE(window.paint_emoji({px(4.7f), px(20)}, id, 0x1F600, px(16)).has_value());
        });
        ASSERT_EQ(window.scene().polychrome_sprites().size(), 1u);
        const PolychromeSprite& sprite = window.scene().polychrome_sprites()[0];
        EXPECT_EQ(sprite.opacity, 0.5f);
        // 4.7 rounds to 5; the raster origin is (0, -13).
        EXPECT_EQ(sprite.bounds, scaled(5, 20 - 13, 8, 16));
        auto atlas = std::static_pointer_cast<lumo_test::TestAtlas>(window.platform_window().sprite_atlas());
        RenderGlyphParams params{id, 0x1F600, px(16), {0, 0}, 1.0f, true, false, 0};
        std::optional<AtlasRaster> stored = atlas->raster(AtlasKey{params});
        ASSERT_TRUE(stored.has_value());
        // Four bytes per pixel for the 8 by 16 colour raster.
        EXPECT_EQ(stored->bytes.size(), 8u * 16u * 4u);
    });
}

// Each case gives the inputs in logical pixels, and then the bounds width, height and thickness
// expected in device pixels.
struct DecorationCase {
    const char* name;
    float scale;
    float thickness;
    float width;
    bool wavy;
    bool strikethrough;
    // Expected, in device pixels; no primitive when the height is 0.
    float bounds_width;
    float height;
    float scaled_thickness;
};

class DecorationTest : public WindowPaintTest, public ::testing::WithParamInterface<DecorationCase> {};

TEST_P(DecorationTest, LengthsRoundHalfTowardZeroAndAtLeastOnePixel) {
    const DecorationCase& c = GetParam();
    paint(c.scale, [&](Window& window, App&) {
        Point<Pixels> origin{px(3.3f), px(4.4f)};
        if (c.strikethrough)
            window.paint_strikethrough(origin, px(c.width), StrikethroughStyle{std::nullopt, px(c.thickness)});
        else
            window.with_element_opacity(0.5f, [&] {
                window.paint_underline(origin, px(c.width),
                                       UnderlineStyle{Hsla{0.3f, 1.0f, 0.5f, 1.0f}, px(c.thickness), c.wavy});
            });
        // Either a zero height or a zero width means no primitive is added.
        if (c.height == 0.0f || c.bounds_width == 0.0f) {
            EXPECT_TRUE(window.scene().underlines().empty()) << c.name;
            return;
        }
        ASSERT_EQ(window.scene().underlines().size(), 1u) << c.name;
        const Underline& line = window.scene().underlines()[0];
        // No halves here, so the nearest pixel is std::round's.
        Point<ScaledPixels> snapped{ScaledPixels(std::round(3.3f * c.scale)), ScaledPixels(std::round(4.4f * c.scale))};
        EXPECT_EQ(line.bounds.origin, snapped) << c.name;
        EXPECT_EQ(line.bounds.size.width, ScaledPixels(c.bounds_width)) << c.name;
        EXPECT_EQ(line.bounds.size.height, ScaledPixels(c.height)) << c.name;
        EXPECT_EQ(line.thickness, ScaledPixels(c.scaled_thickness)) << c.name;
        EXPECT_EQ(line.wavy, c.wavy ? 1u : 0u) << c.name;
        if (c.strikethrough) {
            // A strikethrough without a colour is drawn in transparent black, and is not affected
            // by opacity.
            EXPECT_EQ(line.color, transparent_black()) << c.name;
        } else {
            EXPECT_EQ(line.color.a, 0.5f) << c.name;
        }
    });
}

// Traced: 10.5 rounds down to 10 and 1.5 to 1. At scale 2, 10.25 gives 20.5, which becomes 20, and
// 1.5 gives thickness 3, with a wavy height of 9. 0.2 is raised to one pixel. A zero thickness or
// width draws nothing. 0.75 at scale 2 is 1.5, which becomes 1.
const DecorationCase DECORATION_CASES[] = {
    {"half_rounds_down", 1.0f, 1.5f, 10.5f, false, false, 10, 1, 1},
    {"scaled_and_wavy", 2.0f, 1.5f, 10.25f, true, false, 20, 9, 3},
    {"thin_is_one_pixel", 1.0f, 0.2f, 7.0f, false, false, 7, 1, 1},
    {"zero_thickness_draws_nothing", 1.0f, 0.0f, 7.0f, false, false, 7, 0, 0},
    {"zero_width_draws_nothing", 1.0f, 1.0f, 0.0f, false, false, 0, 1, 1},
    {"strikethrough_without_colour", 2.0f, 0.75f, 5.0f, false, true, 10, 1, 1},
};

INSTANTIATE_TEST_SUITE_P(Decorations, DecorationTest, ::testing::ValuesIn(DECORATION_CASES),
                         [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(WindowPaintTest, LayersCoverTheVisiblePartOfTheirBoundsInDevicePixels) {
    paint(2.0f, [&](Window& window, App&) {
        // Scaled by 2, the layer spans 20.6 to 220.6 across and 41.4 to 141.4 down. Its bounds are
        // widened to whole pixels: origin (20, 41), size 201 by 101.
        Result<void> inside = window.paint_layer({{px(10.3f), px(20.7f)}, {px(100), px(50)}}, [&]() -> Result<void> {
            window.paint_quad(PaintQuad{{{px(12), px(22)}, {px(5), px(5)}}, {}, Background::solid_color(black())});
            return {};
        });
        EXPECT_TRUE(inside.has_value());
        // A layer wholly outside the window adds no operations, but its closure still runs and its
        // value is returned.
        int ran_outside = window.paint_layer({{px(900), px(0)}, {px(10), px(10)}}, [] { return 7; });
        EXPECT_EQ(ran_outside, 7);

        auto operations = window.scene().operations();
        ASSERT_EQ(operations.size(), 3u);
        ASSERT_TRUE(std::holds_alternative<LayerStart>(operations[0]));
        EXPECT_EQ(std::get<LayerStart>(operations[0]).bounds,
                  (Bounds<DevicePixels>{{device_px(20), device_px(41)}, {device_px(201), device_px(101)}}));
        EXPECT_TRUE(std::holds_alternative<Primitive>(operations[1]));
        EXPECT_TRUE(std::holds_alternative<LayerEnd>(operations[2]));
    });
}

// Style::paint applies the style's text colour while the children paint, and restores it
// afterwards; with_rem_size restores the rem size the same way.
TEST_F(WindowPaintTest, StylesPaintThroughTheWindowWithTheirTextStyleForTheChildren) {
    paint(1.0f, [&](Window& window, App& app) {
        Style style;
        style.background = Fill(Hsla{0.0f, 1.0f, 0.5f, 1.0f});
        style.border_widths = Edges<FixedLength>::all(FixedLength::px(px(1)));
        style.border_color = Hsla{0.6f, 1.0f, 0.5f, 1.0f};
        style.box_shadow.push_back(BoxShadow{Hsla{0, 0, 0, 0.5f}, {}, px(2), px(0), false});
        style.box_shadow.push_back(BoxShadow{Hsla{0, 0, 0, 0.5f}, {}, px(2), px(0), true});
        style.text.color = Hsla{0.1f, 0.2f, 0.3f, 1.0f};
        window.set_rem_size(px(10));
        std::vector<std::string> kinds;
        // The child paints its own quad inside this closure.
        style.paint({{px(10), px(10)}, {px(50), px(20)}}, window, app, [&](Window& w, App&) {
            EXPECT_EQ(w.text_style().color, (Hsla{0.1f, 0.2f, 0.3f, 1.0f}));
            w.with_rem_size(px(20), [&] { EXPECT_EQ(w.rem_size(), px(20)); });
            w.paint_quad(PaintQuad{{{px(12), px(12)}, {px(4), px(4)}}, {}, Background::solid_color(black())});
        });
        EXPECT_EQ(window.text_style().color, TextStyle().color);
        EXPECT_EQ(window.rem_size(), px(10));
        for (const PaintOperation& operation : window.scene().operations())
            kinds.push_back(std::visit(
                [](const auto& step) -> std::string {
                    using S = std::decay_t<decltype(step)>;
                    // Every operation that is not a primitive is named layer, so any layer start
                    // or end would show up in kinds.
                    if constexpr (std::is_same_v<S, Primitive>)
                        return std::holds_alternative<Shadow>(step) ? (std::get<Shadow>(step).inset ? "inset" : "drop")
                                                                    : "quad";
                    else
                        return "layer";
                },
                operation));
        // The border has a transparent interior, so it is drawn as four bands: top, bottom, left, right.
        EXPECT_EQ(kinds, (std::vector<std::string>{"drop", "quad", "inset", "quad", "quad", "quad", "quad", "quad"}));
    });
}

class FailingGlyphTest : public WindowPaintTest {
protected:
    // Delegates so that the same scripted text system is both passed to the base and kept in
    // text_.
    FailingGlyphTest() : FailingGlyphTest(std::make_shared<lumo_test::ScriptedTextSystem>()) {}
    explicit FailingGlyphTest(std::shared_ptr<lumo_test::ScriptedTextSystem> text)
        : WindowPaintTest(text), text_(std::move(text)) {}
    std::shared_ptr<lumo_test::ScriptedTextSystem> text_;
};

TEST_F(FailingGlyphTest, ARasterBoundsErrorIsReturnedAndNothingIsDrawn) {
    // The failure is scripted before paint opens the window.
    text_->fail_raster_bounds("no raster for this glyph");
    paint(1.0f, [&](Window& window, App&) {
        Result<void> glyph = window.paint_glyph({px(1), px(10)}, font(), 'A', px(12), black());
        ASSERT_FALSE(glyph.has_value());
        EXPECT_EQ(glyph.error().message(), "no raster for this glyph");
        // Emoji use the same raster bounds and fail the same way, and nothing reaches the scene.
        EXPECT_FALSE(window.paint_emoji({px(1), px(10)}, font(), 0x1F600, px(12)).has_value());
        EXPECT_TRUE(window.scene().operations().empty());
    });
}

}  // namespace
}  // namespace lumo::app_test
