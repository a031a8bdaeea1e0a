// Colours: constructors, HSL conversions, blending, opacity and parsing with its errors.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "lumo/foundation/color.hpp"

namespace lumo {
namespace {

TEST(Color, HexConstructorsAndClampingHsla) {
    EXPECT_EQ(rgb(0xFF8000), (Rgba{1.0f, 128.0f / 255.0f, 0.0f, 1.0f}));
    EXPECT_EQ(rgb(0xAAFF8000), rgb(0xFF8000));  // the top byte is ignored
    EXPECT_EQ(rgba(0), (Rgba{0, 0, 0, 0}));
    EXPECT_EQ(rgba(0x12345678), (Rgba{0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 0x78 / 255.0f}));
    EXPECT_EQ(hsla(1.5f, -1.0f, 0.5f, 2.0f), (Hsla{1.0f, 0.0f, 0.5f, 1.0f}));
    EXPECT_EQ(Hsla({0.1f, 0.2f, 0.3f, 0.4f}).alpha(7.0f).a, 1.0f);
    EXPECT_EQ(Hsla({0.1f, 0.2f, 0.3f, 0.8f}).opacity(0.5f).a, 0.4f);
    EXPECT_EQ(Hsla({0.1f, 0.2f, 0.3f, 0.8f}).opacity(-1.0f).a, 0.0f);
    EXPECT_EQ(Hsla({0.1f, 0.2f, 0.3f, 0.8f}).opacity(2.0f).a, 1.0f);
}

// Hsla equality compares bit patterns rather than float values. So +0 and -0 hues differ, and two
// NaN hues with the same bits compare equal, which plain float == would never report.
TEST(Color, HslaEqualityIsBitwise) {
    EXPECT_NE((Hsla{0.0f, 0, 0, 1}), (Hsla{-0.0f, 0, 0, 1}));
    float nan = std::nanf("");
    EXPECT_EQ((Hsla{nan, 0, 0, 1}), (Hsla{nan, 0, 0, 1}));
}

// Each case picks the RGB sector from the hue times six. Fully saturated, half-light colours put
// each primary or secondary at its exact 0/1 channels.
TEST(Color, HslToRgbSectors) {
    struct Case {
        Hsla in;
        Rgba out;
    } cases[] = {
        {{0.0f, 1, 0.5f, 1}, {1, 0, 0, 1}},           {{1.0f, 1, 0.5f, 1}, {1, 0, 0, 1}},  // sector 6 is sector 0
        {{1.0f / 3.0f, 1, 0.5f, 1}, {0, 1, 0, 1}},    {{2.0f / 3.0f, 1, 0.5f, 0.25f}, {0, 0, 1, 0.25f}},
        {{0.5f, 1, 0.5f, 1}, {0, 1, 1, 1}},           {{5.0f / 6.0f, 1, 0.5f, 1}, {1, 0, 1, 1}},
        {{0.25f, 0, 0.3f, 1}, {0.3f, 0.3f, 0.3f, 1}},  // grey: no saturation
        {{-0.1f, 1, 0.5f, 1}, {1, 0, 0, 1}},           // negative sector: (c, 0, x), x clamped
    };
    // Channels are compared within 1e-6 because the sector arithmetic is done in floats. Alpha
    // passes through untouched, so it is compared exactly.
    for (const auto& c : cases) {
        Rgba got = c.in.to_rgb();
        EXPECT_NEAR(got.r, c.out.r, 1e-6f) << c.in.h;
        EXPECT_NEAR(got.g, c.out.g, 1e-6f) << c.in.h;
        EXPECT_NEAR(got.b, c.out.b, 1e-6f) << c.in.h;
        EXPECT_EQ(got.a, c.out.a);
    }
    // A hue of 1 and a hue of 0 must give identical channels, not merely close ones, because
    // sector 6 folds onto sector 0.
    EXPECT_EQ((Hsla{1.0f, 0.7f, 0.4f, 1}).to_rgb(), (Hsla{0.0f, 0.7f, 0.4f, 1}).to_rgb());
}

// Each hex colour goes to HSL and back and must land within 1e-5 per channel. The list covers
// black, white, the primaries, greys, and colours whose maxima tie.
TEST(Color, RgbHslRoundTrips) {
    for (std::uint32_t hex : {0x000000u, 0xFFFFFFu, 0xFF0000u, 0x00FF00u, 0x0000FFu, 0x123456u, 0xFF8000u, 0x7F7F7Fu,
                              0xC0FFEEu, 0x800080u, 0xFFFF00u, 0x010203u}) {
        Rgba color = rgb(hex);
        Rgba back = color.to_hsla().to_rgb();
        EXPECT_NEAR(back.r, color.r, 1e-5f) << std::hex << hex;
        EXPECT_NEAR(back.g, color.g, 1e-5f) << std::hex << hex;
        EXPECT_NEAR(back.b, color.b, 1e-5f) << std::hex << hex;
    }
    // Saturation is 0 at the ends of lightness, hue 0 for greys.
    EXPECT_EQ(rgb(0xFFFFFF).to_hsla(), (Hsla{0, 0, 1, 1}));
    // Black has lightness 0, so saturation is forced to 0 and the grey hue is 0.
    EXPECT_EQ(rgb(0x000000).to_hsla(), (Hsla{0, 0, 0, 1}));
    // Pure red: max minus min is 1 at lightness 0.5, giving saturation 1 and hue 0.
    EXPECT_EQ(rgb(0xFF0000).to_hsla(), (Hsla{0, 1, 0.5f, 1}));
    // Red is tested before green: a colour with equal red and green maxima takes the red form.
    EXPECT_NEAR(rgb(0xFFFF00).to_hsla().h, 1.0f / 6.0f, 1e-6f);
    // Magenta ties red and blue at the maximum; red is tested first, and the red form gives 5/6.
    EXPECT_NEAR(rgb(0xFF00FF).to_hsla().h, 5.0f / 6.0f, 1e-6f);
}

// blend() composites the argument over self using the argument's alpha.
TEST(Color, Blend) {
    Hsla base{0.6f, 0.5f, 0.4f, 0.9f};
    Hsla opaque_top{0.1f, 0.2f, 0.3f, 1.0f};
    // A fully opaque top replaces self entirely, hue, saturation and alpha included.
    EXPECT_EQ(base.blend(opaque_top), opaque_top);  // hue and all, unchanged
    // A top with alpha 0 or below leaves self unchanged, bit for bit.
    EXPECT_EQ(base.blend({0.1f, 0.2f, 0.3f, 0.0f}), base);
    EXPECT_EQ(base.blend({0.1f, 0.2f, 0.3f, -1.0f}), base);

    // White at 0.5 over opaque black mixes to a grey of lightness 0.5 and keeps black's alpha of
    // 1.
    Hsla half = black().blend({0.0f, 0.0f, 1.0f, 0.5f});  // white at half over black
    EXPECT_EQ(half, (Hsla{0.0f, 0.0f, 0.5f, 1.0f}));
    // The mix uses only the top's alpha of 0.5, not self's 0.3. Red and blue therefore each
    // contribute half, giving 0.5, 0, 0.5 in RGB.
    Hsla mixed = Hsla{0.0f, 1.0f, 0.5f, 0.3f}.blend({2.0f / 3.0f, 1.0f, 0.5f, 0.5f});  // red, blue
    Rgba rgb_mixed = mixed.to_rgb();
    EXPECT_NEAR(rgb_mixed.r, 0.5f, 1e-6f);
    EXPECT_NEAR(rgb_mixed.g, 0.0f, 1e-6f);
    EXPECT_NEAR(rgb_mixed.b, 0.5f, 1e-6f);
    EXPECT_EQ(mixed.a, 0.3f);  // self's alpha
}

// Background::opacity multiplies the solid colour's alpha and every stop's alpha by the factor,
// then clamps. Here that gives 0.8 → 0.4, 1 → 0.5 and 0.5 → 0.25. Stop positions, the angle and
// the tag are carried over unchanged.
TEST(Color, BackgroundOpacityAndFillFromRgba) {
    Background gradient = Background::linear_gradient(45.0f, {{0, 0, 0, 1.0f}, 0.0f}, {{0, 0, 1, 0.5f}, 1.0f});
    gradient.solid = {0.3f, 0.3f, 0.3f, 0.8f};
    Background faded = gradient.opacity(0.5f);
    EXPECT_EQ(faded.solid.a, 0.4f);
    EXPECT_EQ(faded.colors[0].color.a, 0.5f);
    EXPECT_EQ(faded.colors[1].color.a, 0.25f);
    EXPECT_EQ(faded.colors[1].percentage, 1.0f);
    EXPECT_EQ(faded.gradient_angle_or_pattern_height, 45.0f);
    EXPECT_EQ(faded.tag, BackgroundTag::LinearGradient);
    // 0.5 × 3 = 1.5, which is clamped to 1.
    EXPECT_EQ(gradient.opacity(3.0f).colors[1].color.a, 1.0f);

    // A Fill built from an Rgba becomes a solid sRGB background holding the colour in HSL form.
    // The angle, the stops and the padding are all left zeroed.
    Fill fill(rgb(0xFF0000));
    EXPECT_EQ(fill.color.tag, BackgroundTag::Solid);
    EXPECT_EQ(fill.color.color_space, ColorSpace::Srgb);
    EXPECT_EQ(fill.color.solid, (Hsla{0, 1, 0.5f, 1}));
    EXPECT_EQ(fill.color.gradient_angle_or_pattern_height, 0.0f);
    EXPECT_EQ(fill.color.colors[0], (LinearColorStop{}));
    EXPECT_EQ(fill.color.pad, 0u);
}

// PrintTo makes gtest name a failing case by its quoted input rather than by raw bytes.
struct ParseCase {
    const char* input;
    Rgba expected;
    friend void PrintTo(const ParseCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }
};

class RgbaParse : public testing::TestWithParam<ParseCase> {};

// The parse error's message is streamed so that a rejected valid form shows why it was rejected.
TEST_P(RgbaParse, Reads) {
    auto parsed = Rgba::parse(GetParam().input);
    ASSERT_TRUE(parsed) << parsed.error().message();
    EXPECT_EQ(*parsed, GetParam().expected);
}

// The 3-, 4-, 6- and 8-digit forms are accepted, with surrounding whitespace trimmed first. The
// short forms double each digit, so #abc gives 0xaa, 0xbb, 0xcc. In the six-digit form, "+f" is
// read as the two-digit value 0x0f.
INSTANTIATE_TEST_SUITE_P(
    Forms, RgbaParse,
    testing::Values(ParseCase{"#fff", {1, 1, 1, 1}}, ParseCase{"#ffffff", {1, 1, 1, 1}},
                    ParseCase{"  #fff\t", {1, 1, 1, 1}}, ParseCase{"\n#FFFFFF ", {1, 1, 1, 1}},
                    ParseCase{"#0000", {0, 0, 0, 0}},
                    ParseCase{"#12345678", {0x12 / 255.0f, 0x34 / 255.0f, 0x56 / 255.0f, 0x78 / 255.0f}},
                    ParseCase{"#1234", {0x11 / 255.0f, 0x22 / 255.0f, 0x33 / 255.0f, 0x44 / 255.0f}},
                    ParseCase{"#abc", {0xaa / 255.0f, 0xbb / 255.0f, 0xcc / 255.0f, 1}},
                    ParseCase{"#+f0000", {0x0f / 255.0f, 0, 0, 1}}));

struct ParseErrorCase {
    std::string input;
    std::string message;
    friend void PrintTo(const ParseErrorCase& c, std::ostream* os) { *os << '"' << c.input << '"'; }
};

class RgbaParseError : public testing::TestWithParam<ParseErrorCase> {};

TEST_P(RgbaParseError, FailsWithTheText) {
    auto parsed = Rgba::parse(GetParam().input);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().message(), GetParam().message);
}

// Suffix of every error about the input's overall shape: a missing leading '#' or an unsupported
// digit count.
const std::string EXPECTED = ". Expected #rgb, #rgba, #rrggbb, or #rrggbbaa";

// Shape errors quote the input exactly as given, untrimmed. Bad digits, including '-' and a '+'
// that is not leading a two-digit component, report the integer parser's message. Non-ASCII bytes
// are checked first: the form is chosen by byte length, and the error names the first component
// whose byte range starts or ends inside a multi-byte sequence. Six such bytes that split evenly
// into whole sequences pass that check and fail as bad digits instead.
INSTANTIATE_TEST_SUITE_P(
    Errors, RgbaParseError,
    testing::Values(ParseErrorCase{"fff", "invalid RGBA hex color: 'fff'" + EXPECTED},
                    ParseErrorCase{"a#fff", "invalid RGBA hex color: 'a#fff'" + EXPECTED},
                    ParseErrorCase{"#12", "invalid RGBA hex color: '#12'" + EXPECTED},
                    ParseErrorCase{" #12 ", "invalid RGBA hex color: ' #12 '" + EXPECTED},  // as given
                    ParseErrorCase{"", "invalid RGBA hex color: ''" + EXPECTED},
                    ParseErrorCase{"#fffff", "invalid RGBA hex color: '#fffff'" + EXPECTED},
                    ParseErrorCase{"#ggg", "invalid digit found in string"},
                    ParseErrorCase{"#-f0000", "invalid digit found in string"},
                    ParseErrorCase{"#+ff", "invalid digit found in string"},  // a lone plus in the one-digit form
                    ParseErrorCase{"#ff+", "invalid digit found in string"},
                    ParseErrorCase{"#f#f", "invalid digit found in string"},
                    ParseErrorCase{"#\xc3\xa9"
                                   "0",
                                   "invalid unicode characters in color: r component of #rgb/#rgba for value: "
                                   "'#\xc3\xa9"
                                   "0'"},
                    ParseErrorCase{"#0\xc3\xa9",
                                   "invalid unicode characters in color: g component of #rgb/#rgba for value: "
                                   "'#0\xc3\xa9'"},
                    ParseErrorCase{"#0000\xe2\x82\xac"
                                   "0",
                                   "invalid unicode characters in color: b component of "
                                   "#rrggbb/#rrggbbaa for value: '#0000\xe2\x82\xac"
                                   "0'"},
                    // A cut sequence at the alpha digit also cuts the blue range's end, so blue reports it
                    // (not well-formed UTF-8, but the check holds for any bytes). The input shows untrimmed.
                    ParseErrorCase{" #000\xa9",
                                   "invalid unicode characters in color: b component of #rgb/#rgba for value: "
                                   "' #000\xa9'"},
                    ParseErrorCase{"#\xe2\x82\xac"
                                   "000",
                                   "invalid unicode characters in color: r component of "
                                   "#rrggbb/#rrggbbaa for value: '#\xe2\x82\xac"
                                   "000'"},
                    ParseErrorCase{"#\xc3\xa9\xc3\xa9\xc3\xa9", "invalid digit found in string"}));

}  // namespace
}  // namespace lumo
