// Units, shapes, lengths and window placement.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <fmt/core.h>

#include "lumo/foundation/geometry.hpp"

namespace lumo {
namespace {

// min and max follow the total order, in which -0 sorts below +0. min of the two zeros is
// therefore -0 in either argument order, and max is +0. A quiet NaN sorts above 3, so max returns
// it.
TEST(Pixels, MinAndMaxUseTheTotalOrder) {
    EXPECT_TRUE(std::signbit(px(0.0f).min(px(-0.0f)).value));
    EXPECT_TRUE(std::signbit(px(-0.0f).min(px(0.0f)).value));
    EXPECT_FALSE(std::signbit(px(-0.0f).max(px(0.0f)).value));
    EXPECT_TRUE(std::isnan(px(3.0f).max(px(std::numeric_limits<float>::quiet_NaN())).value));
    // Equality stays float equality: cache keys compare sizes that way.
    EXPECT_EQ(px(0.0f), px(-0.0f));
    EXPECT_EQ(total_cmp(px(-0.0f), px(0.0f)), std::strong_ordering::less);
    // Size::min takes the smaller value per axis, so it can mix the two sizes: width from one and
    // height from the other.
    EXPECT_EQ(Size<Pixels>({px(5), px(1)}).min({px(2), px(3)}), (Size<Pixels>{px(2), px(1)}));
}

// 3 + 4 × 2 - 1 = 10. Dividing two pixel values gives a plain float ratio. scale() moves into
// scaled pixels, and rems convert at the given rem size: 1.5 × 16 = 24.
TEST(Units, ArithmeticAndConversions) {
    EXPECT_EQ(px(3) + px(4) * 2.0f - px(1), px(10));
    EXPECT_EQ(px(10) / px(4), 2.5f);
    EXPECT_EQ(px(1.5f).scale(2.0f), scaled_px(3.0f));
    EXPECT_EQ(rems(1.5f).to_pixels(px(16)), px(24));
    EXPECT_EQ(device_px(3) * 2 - device_px(1), device_px(5));
    EXPECT_EQ(px(2.5f).floor(), px(2));
    EXPECT_EQ(scaled_px(2.1f).ceil(), scaled_px(3));
}

// is_zero depends only on the stored value, never on the rem size. rems(0.5) at a rem size of 0
// converts to 0 px but is not zero, while rems(-0.0) counts as zero.
TEST(Lengths, FixedDefiniteAndAuto) {
    struct Case {
        FixedLength length;
        float rem_size;
        float pixels;
        bool zero;
    } cases[] = {
        {FixedLength::px(px(12)), 16, 12, false},      {FixedLength::rems(rems(2)), 16, 32, false},
        {FixedLength::rems(rems(0)), 16, 0, true},     {FixedLength::rems(rems(0)), 123.5f, 0, true},
        {FixedLength::rems(rems(-0.0f)), 10, 0, true}, {FixedLength::px(px(0)), 16, 0, true},
        {FixedLength::rems(rems(0.5f)), 0, 0, false},  // zero by its value only
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.length.to_pixels(px(c.rem_size)), px(c.pixels));
        EXPECT_EQ(c.length.is_zero(), c.zero);
    }
    // A fraction resolves against the parent size, 0.5 × 300 = 150. Rems use the separate rem
    // argument: 2 × 10 = 20.
    DefiniteLength half = DefiniteLength::fraction(0.5f);
    EXPECT_EQ(half.to_pixels(px(300), px(16)), px(150));
    EXPECT_EQ(DefiniteLength(rems(2)).to_pixels(px(300), px(10)), px(20));
    EXPECT_EQ(DefiniteLength(FixedLength::rems(rems(1))).kind, DefiniteLength::Kind::Rems);
    EXPECT_EQ(static_cast<int>(DefiniteLength::Kind::Fraction), 2);
    // A default-constructed Length is auto.
    EXPECT_TRUE(Length().is_auto());
    EXPECT_TRUE(Length::auto_().is_auto());
    // Converting a DefiniteLength to Length keeps its fraction kind, and definite() returns it
    // unchanged.
    Length fraction = half;
    EXPECT_EQ(fraction.kind, Length::Kind::Fraction);
    EXPECT_EQ(fraction.definite(), half);
    EXPECT_EQ(Length(px(4)).definite().fixed(), FixedLength::px(px(4)));
}

// Bounds are half-open: the origin is inside, while the far edges x = 110 and y = 70 are outside.
TEST(Bounds, CornersContainmentAndIntersection) {
    Bounds<Pixels> b{{px(10), px(20)}, {px(100), px(50)}};
    EXPECT_EQ(b.bottom_right(), (Point<Pixels>{px(110), px(70)}));
    EXPECT_EQ(b.center(), (Point<Pixels>{px(60), px(45)}));
    EXPECT_TRUE(b.contains({px(10), px(20)}));
    EXPECT_FALSE(b.contains({px(110), px(20)}));  // the far edge is outside
    EXPECT_FALSE(b.contains({px(9.9f), px(30)}));

    // The overlap spans x 50..110 and y 60..70, giving a size of 60 × 10.
    Bounds<Pixels> other{{px(50), px(60)}, {px(100), px(100)}};
    EXPECT_EQ(b.intersect(other), (Bounds<Pixels>{{px(50), px(60)}, {px(60), px(10)}}));
    Bounds<Pixels> apart{{px(500), px(500)}, {px(10), px(10)}};
    auto none = b.intersect(apart);
    EXPECT_EQ(none.size, (Size<Pixels>{px(0), px(0)}));  // negative extents become zero
    EXPECT_TRUE(none.is_empty());
    EXPECT_FALSE(b.intersects(apart));
    // Zero width alone is enough to make bounds empty.
    EXPECT_TRUE((Bounds<Pixels>{{}, {px(0), px(10)}}).is_empty());
    // The union spans from the smaller origin to the larger far corner, 150, 160 from other.
    EXPECT_EQ(b.union_with(other), Bounds<Pixels>::from_corners({px(10), px(20)}, {px(150), px(160)}));
    // scale() multiplies both origin and size.
    EXPECT_EQ(b.scale(2.0f), (Bounds<ScaledPixels>{{scaled_px(20), scaled_px(40)}, {scaled_px(200), scaled_px(100)}}));

    ContentMask<Pixels> mask{b};
    EXPECT_EQ(mask.intersect({other}).bounds, b.intersect(other));
}

// Each result coordinate is the dot product of one matrix row with the point, plus that row's
// translation. For x: 0·2 + (-1)·3 + 10 = 7. For y: 1·2 + 0·3 + 20 = 22.
TEST(TransformationMatrix, MapsRowByRow) {
    TransformationMatrix m;
    m.rotation_scale[0][0] = 0.0f;
    m.rotation_scale[0][1] = -1.0f;
    m.rotation_scale[1][0] = 1.0f;
    m.rotation_scale[1][1] = 0.0f;
    m.translation[0] = 10.0f;
    m.translation[1] = 20.0f;
    EXPECT_EQ(m.apply({scaled_px(2), scaled_px(3)}), (Point<ScaledPixels>{scaled_px(7), scaled_px(22)}));
    EXPECT_EQ(TransformationMatrix::unit().apply({scaled_px(2), scaled_px(3)}),
              (Point<ScaledPixels>{scaled_px(2), scaled_px(3)}));
}

// Each named constructor sets its kind, with Maximized numbered 1 and Fullscreen 2, and get_bounds
// returns the stored bounds whatever the kind.
TEST(WindowBounds, ConstructorsCarryKindAndBounds) {
    Bounds<Pixels> b{{px(1), px(2)}, {px(3), px(4)}};
    EXPECT_EQ(WindowBounds::Windowed(b).kind, WindowBounds::Kind::Windowed);
    EXPECT_EQ(static_cast<int>(WindowBounds::Maximized(b).kind), 1);
    EXPECT_EQ(static_cast<int>(WindowBounds::Fullscreen(b).kind), 2);
    EXPECT_EQ(WindowBounds::Fullscreen(b).get_bounds(), b);
}

// Device pixels format with a "(device)" tag, and sizes join their two axes with a multiplication
// sign.
TEST(DebugText, DevicePixelsAndTheirSizes) {
    EXPECT_EQ(fmt::format("{}", device_px(12)), "12 px (device)");
    EXPECT_EQ(fmt::format("{}", Size<DevicePixels>{device_px(10), device_px(20)}),
              "Size { 10 px (device) \u00d7 20 px (device) }");
}

}  // namespace
}  // namespace lumo
