// The splash paintings: the particle hash and formulas against values computed apart from this
// code, the placement over a box, and the embedded pictures read back through the JPEG decoder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <vector>

#include "launcher_window/pictures.hpp"
#include "launcher_window/splash.hpp"
#include "lumo/platform/image_decoding.hpp"

namespace launcher::splash {
namespace {

using namespace std::chrono_literals;

// The values are compared with exact float equality, so the hash must give bit-for-bit the same
// result. Any change to its mixing, to the order of its operations or to how the integer becomes a
// float fails these rows. The last row puts the largest 32-bit value in both seed and particle.
TEST(ParticleRandom, MatchesValuesComputedApart) {
    struct Case {
        std::uint32_t seed, channel, particle;
        float value;
    };
    // Wrapping arithmetic included: the last row overflows every product.
    const Case cases[] = {
        {1u, 0u, 0u, 0.2348330020904541f},      {1u, 3u, 7u, 0.19613760709762573f},
        {7920u, 5u, 12u, 0.31730592250823975f}, {15839u, 7u, 69u, 0.32027554512023926f},
        {31u, 2u, 219u, 0.1584930419921875f},   {4294967295u, 1u, 4294967295u, 0.24376296997070312f},
    };
    // The failure message names only the seed and channel, so rows that share both can only be
    // told apart by their expected value.
    for (const Case& c : cases)
        EXPECT_EQ(particle_random(c.seed, c.channel, c.particle), c.value) << c.seed << " " << c.channel;
}

// The counts are taken at time zero and pin how many particles each painting's emitters produce.
// The names tie each PAINTINGS index to the name that picture() is looked up by.
TEST(Sprites, CountsPerPainting) {
    EXPECT_EQ(sprites(PAINTINGS[0], 0s).size(), 104u);
    EXPECT_EQ(sprites(PAINTINGS[1], 0s).size(), 429u);
    EXPECT_EQ(sprites(PAINTINGS[2], 0s).size(), 89u);
    EXPECT_EQ(PAINTINGS[0].name, "cascade");
    EXPECT_EQ(PAINTINGS[1].name, "fonte");
    EXPECT_EQ(PAINTINGS[2].name, "forge");
}

// One particle of every kind at t = 1.7, computed apart in double precision.
TEST(Sprites, FormulasOfEveryKind) {
    // Each case names one particle by painting and index, and gives the full Sprite expected at
    // 1.7 s.
    struct Case {
        const char* kind;
        std::size_t painting, index;
        Sprite expected;
    };
    const Case cases[] = {
        {"falls",
         0,
         0,
         {798.8410820319779f, 329.96966457366943f, 2.2276360988616943f, 40.62893295288086f, 0xf4f8fa23, 1.5f}},
        {"spray",
         0,
         50,
         {881.202903282734f, 476.44692379168043f, 41.517349892432705f, 29.062144924702892f, 0xebf2f547,
          12.455204967729811f}},
        {"glints", 0, 73, {1138.3733441854517f, 660.0282221016962f, 16.573310256004333f, 2.0f, 0xf4f8fa98, 0.5f}},
        {"smoke",
         1,
         17,
         {1097.506596915395f, 278.01455638900364f, 79.13883800499835f, 79.13883800499835f, 0x8a8f9650,
          27.69859330174942f}},
        {"glow",
         1,
         28,
         {1121.864119637734f, 394.8641196377338f, 70.27176072453243f, 70.27176072453243f, 0xff9a4a6f,
          56.217408579625946f}},
        {"sparks",
         1,
         34,
         {1152.2073118168626f, 363.42590109329217f, 2.9849298715591432f, 2.9849298715591432f, 0xffd82cb9, 1.5f}},
        {"flakes",
         1,
         396,
         {305.78159806007085f, 548.1701271057129f, 5.097329854965209f, 5.097329854965209f, 0xf6f8ffd8, 2.0f}},
    };
    for (const Case& c : cases) {
        // at() throws on an index past the end, so a change in particle counts shows up as a
        // failed case rather than a read out of bounds.
        const Sprite got = sprites(PAINTINGS[c.painting], 1700ms).at(c.index);
        SCOPED_TRACE(c.kind);
        // Positions get a wider tolerance than sizes because coordinates in the hundreds or
        // thousands lose more float precision against the double-precision reference.
        EXPECT_NEAR(got.x, c.expected.x, 2e-3);
        EXPECT_NEAR(got.y, c.expected.y, 2e-3);
        EXPECT_NEAR(got.width, c.expected.width, 1e-4);
        EXPECT_NEAR(got.height, c.expected.height, 1e-4);
        // Colour is a packed integer and must match exactly; on failure it is printed in hex.
        EXPECT_EQ(got.color, c.expected.color) << std::hex << got.color;
        EXPECT_NEAR(got.blur, c.expected.blur, 1e-4);
    }
}

// Particles depend only on the painting and the time: two calls with the same inputs must give
// equal vectors, compared with Sprite's operator==.
TEST(Sprites, SameInputsSameParticles) {
    for (const Painting& painting : PAINTINGS)
        EXPECT_EQ(sprites(painting, 12250ms), sprites(painting, 12250ms)) << painting.name;
    // Half a second apart, the fonte particles must differ, so the time really feeds into the
    // formulas.
    EXPECT_NE(sprites(PAINTINGS[1], 1s), sprites(PAINTINGS[1], 1500ms));
}

TEST(Sprites, FlakesAreSpreadOverThePictureAtTheStart) {
    // The flakes start at index 59: 28 smoke puffs plus 1 glow plus 30 sparks.
    const auto all = sprites(PAINTINGS[1], 0s);
    // fonte: two smokes (28), the glow, 30 sparks, then the 370 flakes.
    const std::vector<Sprite> flakes(all.begin() + 59, all.end());
    ASSERT_EQ(flakes.size(), 370u);
    // The bounds start far outside the picture, so the first flake replaces every one of them.
    float top = 1e9f, bottom = -1e9f, left = 1e9f, right = -1e9f;
    for (const Sprite& s : flakes) {
        EXPECT_EQ(s.color, 0xF6F8FFD8u);
        top = std::min(top, s.y), bottom = std::max(bottom, s.y);
        left = std::min(left, s.x), right = std::max(right, s.x);
    }
    // At time zero the flakes cover the 1376 by 768 picture. The highest one sits just above the
    // top edge, from -10 up to but not including 0, and the lowest one lies between 760 and 778.
    // Horizontally they stay inside 0 to 1376, reaching within 20 of the left edge and past 1350
    // on the right.
    EXPECT_GE(top, -10.0f);
    EXPECT_LT(bottom, 778.0f);
    EXPECT_LT(top, 0.0f);
    EXPECT_GT(bottom, 760.0f);
    EXPECT_GE(left, 0.0f);
    EXPECT_LT(right, 1376.0f);
    EXPECT_LT(left, 20.0f);
    EXPECT_GT(right, 1350.0f);
}

// Two smokes give 28 sprites, 14 each. In the swapped list the first smoke of the ordered list
// moves to position 1, so its first puff lands at index 14 of b.
TEST(Sprites, EmitterOrderChangesTheParticles) {
    const Emitter ordered[] = {Smoke{0.8f, 206, 450}, Smoke{1.2f, 1152, 395}};
    const Emitter swapped[] = {Smoke{1.2f, 1152, 395}, Smoke{0.8f, 206, 450}};
    const auto a = sprites(Painting{"a", ordered}, 2s);
    const auto b = sprites(Painting{"b", swapped}, 2s);
    ASSERT_EQ(a.size(), 28u);
    // The same puff of the first smoke, drawn with the seed of position 0 and then of position 1.
    EXPECT_NE(a[0], b[14]);
}

// Cover scales the 1376 by 768 picture to fill the box. For 1120 by 630 the scale is 630/768 =
// 0.8203125, the width 1376 × 0.8203125 = 1128.75, and x = (1120 − 1128.75)/2 = −4.375. Exact
// equality holds because these are exact binary fractions.
TEST(Cover, CropsTheOverflowEquallyOnBothSides) {
    const Cover window = cover(1120.0f, 630.0f);
    EXPECT_EQ(window.scale, 0.8203125f);
    EXPECT_EQ(window.width, 1128.75f);
    EXPECT_EQ(window.height, 630.0f);
    EXPECT_EQ(window.x, -4.375f);
    EXPECT_EQ(window.y, 0.0f);

    // For 688 by 768 the height ratio of 1 beats the width ratio of 0.5. The picture keeps its
    // 1376 width, centred at x = (688 − 1376)/2 = −344.
    const Cover tall = cover(688.0f, 768.0f);
    EXPECT_EQ(tall.scale, 1.0f);
    EXPECT_EQ(tall.x, -344.0f);
    EXPECT_EQ(tall.y, 0.0f);
}

TEST(PaintingLayout, HiddenPaintingHasOnlyThePicture) {
    // With the second argument at 0.0f only the cover is laid out. At 0.5f the forge's full 89
    // sprites come back.
    const PaintingLayout hidden = painting_layout(2, 0.0f, 1120.0f, 630.0f, 3s);
    EXPECT_TRUE(hidden.sprites.empty());
    EXPECT_EQ(hidden.picture, cover(1120.0f, 630.0f));
    EXPECT_EQ(painting_layout(2, 0.5f, 1120.0f, 630.0f, 3s).sprites.size(), 89u);
}

TEST(PaintingLayout, SpritesShareThePicturesScaleAndOffset) {
    const Cover c = cover(1120.0f, 630.0f);
    const PaintingLayout layout = painting_layout(0, 1.0f, 1120.0f, 630.0f, 4s);
    const Sprite first = sprites(PAINTINGS[0], 4s)[0];
    ASSERT_FALSE(layout.sprites.empty());
    // Exact equality means painting_layout must map each sprite as cover offset plus picture
    // coordinate times scale, in this same float expression.
    EXPECT_EQ(layout.sprites[0].left, c.x + first.x * c.scale);
    EXPECT_EQ(layout.sprites[0].top, c.y + first.y * c.scale);
    EXPECT_EQ(layout.sprites[0].width, first.width * c.scale);
    EXPECT_EQ(layout.sprites[0].height, first.height * c.scale);
}

TEST(SpritePaint, FillAndHaloByBlur) {
    // This full-size cover has scale 1 and offset 0; the last check uses it to show that a
    // sprite's left is then its x unchanged.
    const Cover c = cover(1376.0f, 768.0f);
    struct Case {
        float blur;
        bool fill, shadow;
    };
    // The rows mark where the two parts change. A blur of 0 gives a fill alone, blurs from 0.6 up
    // to 2.0 give both fill and shadow, and 2.01 gives the shadow alone.
    const Case cases[] = {{0.0f, true, false}, {0.6f, true, true}, {2.0f, true, true}, {2.01f, false, true}};
    for (const Case& k : cases) {
        // Every case is painted over a cover of 688 by 384, half the picture size, whose scale is
        // 0.5.
        const SpritePaint paint = sprite_paint({10, 20, 3, 4, 0x80402010, k.blur}, cover(688.0f, 384.0f));
        SCOPED_TRACE(k.blur);
        EXPECT_EQ(paint.fill.has_value(), k.fill);
        ASSERT_EQ(paint.shadow.has_value(), k.shadow);
        if (k.fill) {
            EXPECT_EQ(paint.fill->color, lumo::Fill(lumo::rgba(0x80402010)).color);
        }
        if (k.shadow) {
            EXPECT_EQ(paint.shadow->color, lumo::rgba(0x80402010).to_hsla());
            EXPECT_EQ(paint.shadow->blur_radius, lumo::px(k.blur * 0.5f));
            EXPECT_EQ(paint.shadow->spread_radius, lumo::px(0.0f));
            EXPECT_FALSE(paint.shadow->inset);
        }
    }
    EXPECT_EQ(sprite_paint({10, 20, 3, 4, 0, 0}, c).left, 10.0f);
}

// elapsed keeps nanosecond resolution even thirty days past the start. A current instant earlier
// than the start gives zero, never a negative duration.
TEST(Elapsed, NanosecondsSinceTheStartAndNoneBefore) {
    const lumo::Instant start{};
    EXPECT_EQ(elapsed(start, start + 2500ms), 2500ms);
    EXPECT_EQ(elapsed(start + 30 * 24h, start + 30 * 24h + 33ms + 1ns), 33ms + 1ns);
    EXPECT_EQ(elapsed(start + 1s, start), 0ns);
}

// After 30 days open the particles move at every frame, as in the first minute, and the glow
// pulses as smoothly as in the first hour: a float of seconds would move them in quarter-second
// steps, the glow jumping several times its normal step.
TEST(Sprites, AMonthOpenMovesAsSmoothlyAsTheFirstHour) {
    static constexpr AnimationTime FRAME = 33ms;
    static constexpr AnimationTime MONTH = 30 * 24h;
    std::vector<Sprite> before, now;
    sprites(PAINTINGS[1], MONTH, before);
    int changed = 0;
    // Frames 1 to 299 each compare with the one before, so all 299 steps must change something.
    for (int frame = 1; frame < 300; ++frame) {
        sprites(PAINTINGS[1], MONTH + frame * FRAME, now);
        changed += now != before;
        // The swap keeps the last frame in before and hands its buffer to the output overload for
        // reuse on the next frame.
        std::swap(before, now);
    }
    EXPECT_EQ(changed, 299);

    // The glow's largest change of size from one frame to the next, over an hour of frames.
    static constexpr Emitter GLOW[] = {Glow{230, 0xFFA04A, 567, 385}};
    // This returns the largest frame-to-frame change in the width of the single glow sprite over
    // one hour of 33 ms frames starting at from. A month in, it must match the first hour within
    // 0.1%.
    auto largest_step = [](AnimationTime from) {
        std::vector<Sprite> glow;
        sprites(Painting{"glow", GLOW}, from, glow);
        float last = glow[0].width, largest = 0.0f;
        for (AnimationTime t = from + FRAME; t < from + 1h; t += FRAME) {
            sprites(Painting{"glow", GLOW}, t, glow);
            largest = std::max(largest, std::abs(glow[0].width - last));
            last = glow[0].width;
        }
        return largest;
    };
    const float first_hour = largest_step(0s);
    EXPECT_GT(first_hour, 0.0f);
    EXPECT_NEAR(largest_step(MONTH), first_hour, first_hour * 1e-3f);
}

TEST(Pictures, BaselineJpegsOfThePicturesSize) {
    for (const Painting& painting : PAINTINGS) {
        const auto bytes = picture(painting.name);
        SCOPED_TRACE(std::string(painting.name));
        EXPECT_GE(bytes.size(), 150'000u);
        EXPECT_LE(bytes.size(), 225'000u);
        // JFIF with a baseline frame header: SOF0 (FF C0), 8-bit, 768 rows, 1376 columns, 3 components.
        ASSERT_GE(bytes.size(), 4u);
        // FF D8 is the JPEG start-of-image marker.
        EXPECT_EQ(bytes[0], 0xFF);
        EXPECT_EQ(bytes[1], 0xD8);
        const std::array<std::uint8_t, 2> sof0 = {0xFF, 0xC0};
        const auto at = std::search(bytes.begin(), bytes.end(), sof0.begin(), sof0.end());
        ASSERT_NE(at, bytes.end());
        // The frame header's bytes after the marker and its two-byte length: precision 8, height
        // 0x0300 = 768, width 0x0560 = 1376, and 3 components.
        const std::array<std::uint8_t, 6> frame = {8, 0x03, 0x00, 0x05, 0x60, 3};
        EXPECT_TRUE(std::equal(frame.begin(), frame.end(), at + 4));

        auto frames = lumo::decode_static_image(bytes, lumo::ImageFormat::Jpeg);
        ASSERT_TRUE(frames.has_value());
        ASSERT_EQ(frames->size(), 1u);
        EXPECT_EQ((*frames)[0].width, 1376u);
        EXPECT_EQ((*frames)[0].height, 768u);
    }
    // decode_paintings returns one image per painting in PAINTINGS order, so index 1 holds the
    // fonte bytes.
    const auto images = decode_paintings();
    ASSERT_EQ(images.size(), 3u);
    EXPECT_EQ(images[1]->format(), lumo::ImageFormat::Jpeg);
    EXPECT_EQ(images[1]->bytes().size(), picture("fonte").size());
}

// The fire of the forge lies under its glow, the fall of the cascade under its streaks.
TEST(Pictures, ScenesLieUnderTheirEmitters) {
    auto pixel = [](std::string_view name, int x, int y) {
        auto frames = lumo::decode_static_image(picture(name), lumo::ImageFormat::Jpeg);
        const auto& f = (*frames)[0];
        // Decoded pixels are row-major with 4 bytes each, and red is read at offset 2 and blue at
        // 0. For forge at (567, 430): (430 × 1376 + 567) × 4 = 2368988.
        const std::size_t at = (static_cast<std::size_t>(y) * f.width + x) * 4;
        return std::array<int, 3>{f.pixels[at + 2], f.pixels[at + 1], f.pixels[at]};  // R, G, B
    };
    const auto fire = pixel("forge", 567, 430);
    // Fire must be strongly red: red above 200 and at least 80 more than blue.
    EXPECT_GT(fire[0], 200);
    EXPECT_GT(fire[0], fire[2] + 80);
    const auto fall = pixel("cascade", 830, 380);
    EXPECT_GT(fall[0], 170);
    EXPECT_GT(fall[2], 170);
    const auto smelter = pixel("fonte", 1157, 430);
    EXPECT_GT(smelter[0], smelter[2] + 60);
    const auto sky = pixel("fonte", 700, 60);
    EXPECT_LT(sky[0], 80);
}

// An unknown picture name must end the process with a message that names it.
TEST(PicturesDeathTest, UnknownNameStops) { EXPECT_DEATH(picture("brume"), "peinture inconnue : brume"); }

TEST(Icons, EmbeddedSvgsAndGoldLogo) {
    const auto logo = window::logo();
    const std::string text(logo->bytes().begin(), logo->bytes().end());
    EXPECT_EQ(logo->format(), lumo::ImageFormat::Svg);
    // The logo is checked by text search: the viewBox and the gold colour must be present and
    // #120e0a absent.
    EXPECT_NE(text.find("viewBox=\"0 0 4688 714\""), std::string::npos);
    EXPECT_NE(text.find("#cbb488"), std::string::npos);
    EXPECT_EQ(text.find("#120e0a"), std::string::npos);
    for (const char* name : {"gear", "chevron_down", "chevron_right"}) {
        const auto image = window::icon(name);
        const std::string svg(image->bytes().begin(), image->bytes().end());
        EXPECT_NE(svg.find("stroke=\"#cbb488\""), std::string::npos) << name;
    }
    // The gear icon's width attribute must appear within its first 60 bytes.
    EXPECT_NE(std::string(reinterpret_cast<const char*>(window::icon("gear")->bytes().data()), 60).find("width=\"21\""),
              std::string::npos);
    const auto fonts = window::embedded_fonts();
    ASSERT_EQ(fonts.size(), 2u);
    // Two fonts are embedded. The first reports is_owned() false, and the second must hold more
    // than 100,000 bytes.
    EXPECT_FALSE(fonts[0].is_owned());
    EXPECT_GT(fonts[1].bytes().size(), 100'000u);
}

}  // namespace
}  // namespace launcher::splash
