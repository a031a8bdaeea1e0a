#pragma once
// Colours and fills. Every colour in styles, text runs and primitives is an Hsla; the GPU
// converts to RGB itself. Rgba is the form colours are written in (hex numbers, "#rrggbb").
// Background is shared field for field with the renderer's instance records.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

#include "base/expected.hpp"
#include "lumo/support/error.hpp"
#include "lumo/support/float.hpp"
#include "lumo/support/hash.hpp"

namespace lumo {

struct Hsla;

struct Rgba {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;
    float a = 0.0f;

    // What a reader of colour settings says it expects.
    static constexpr std::string_view EXPECTING = "a string in the format #rrggbb or #rrggbbaa";

    // "#rgb", "#rgba", "#rrggbb" or "#rrggbbaa", with white space around it allowed.
    static std::expected<Rgba, Error> parse(std::string_view text);

    Hsla to_hsla() const noexcept;
    friend constexpr bool operator==(const Rgba&, const Rgba&) noexcept = default;
};
// Its own factory names it while it is incomplete: the check stands here (base/expected.hpp).
static_assert(base::FlagOutsideValues<Rgba, Error>);

// 0xRRGGBB (top byte ignored), opaque.
constexpr Rgba rgb(std::uint32_t hex) noexcept {
    return {static_cast<float>((hex >> 16) & 0xff) / 255.0f, static_cast<float>((hex >> 8) & 0xff) / 255.0f,
            static_cast<float>(hex & 0xff) / 255.0f, 1.0f};
}
// 0xRRGGBBAA.
constexpr Rgba rgba(std::uint32_t hex) noexcept {
    return {static_cast<float>((hex >> 24) & 0xff) / 255.0f, static_cast<float>((hex >> 16) & 0xff) / 255.0f,
            static_cast<float>((hex >> 8) & 0xff) / 255.0f, static_cast<float>(hex & 0xff) / 255.0f};
}

// Hue, saturation, lightness, alpha, each meant to lie in 0..1 (hue 1 is a full turn).
struct Hsla {
    float h = 0.0f;
    float s = 0.0f;
    float l = 0.0f;
    float a = 0.0f;

    // Same colour, alpha `alpha` clamped to [0, 1].
    Hsla alpha(float alpha) const noexcept;
    // Same colour, alpha times `factor`, the product clamped to [0, 1].
    Hsla opacity(float factor) const noexcept;
    // `top` drawn over this colour; the result keeps this colour's alpha.
    Hsla blend(Hsla top) const noexcept;
    Rgba to_rgb() const noexcept;
    bool is_transparent() const noexcept { return a == 0.0f; }

    // Equal exactly when the four components have identical bit patterns.
    friend constexpr bool operator==(const Hsla& x, const Hsla& y) noexcept {
        return total_eq(x.h, y.h) && total_eq(x.s, y.s) && total_eq(x.l, y.l) && total_eq(x.a, y.a);
    }
};

// Each argument clamped to [0, 1].
Hsla hsla(float h, float s, float l, float a) noexcept;
constexpr Hsla black() noexcept { return {0.0f, 0.0f, 0.0f, 1.0f}; }
constexpr Hsla white() noexcept { return {0.0f, 0.0f, 1.0f, 1.0f}; }
constexpr Hsla transparent_black() noexcept { return {0.0f, 0.0f, 0.0f, 0.0f}; }

inline void hash_append(Hasher& h, const Hsla& c) noexcept {
    // Bit patterns, matching ==.
    h.write_u32(static_cast<std::uint32_t>(total_order_key(c.h)));
    h.write_u32(static_cast<std::uint32_t>(total_order_key(c.s)));
    h.write_u32(static_cast<std::uint32_t>(total_order_key(c.l)));
    h.write_u32(static_cast<std::uint32_t>(total_order_key(c.a)));
}

struct LinearColorStop {
    Hsla color{};
    float percentage = 0.0f;  // 0 to 1 along the gradient

    LinearColorStop opacity(float factor) const noexcept { return {color.opacity(factor), percentage}; }
    friend constexpr bool operator==(const LinearColorStop& x, const LinearColorStop& y) noexcept {
        return x.color == y.color && x.percentage == y.percentage;
    }
};

enum class BackgroundTag : std::uint32_t { Solid = 0, LinearGradient = 1, PatternSlash = 2, Checkerboard = 3 };

// The space in which a gradient interpolates.
enum class ColorSpace : std::uint32_t { Srgb = 0, Oklab = 1 };

// A solid colour, a two-stop linear gradient, or a pattern (slash stripes, checkerboard) drawn
// in `solid`. 72 bytes, laid out as the renderer reads it.
struct Background {
    BackgroundTag tag = BackgroundTag::Solid;
    ColorSpace color_space = ColorSpace::Srgb;
    Hsla solid{};
    float gradient_angle_or_pattern_height = 0.0f;  // degrees, or the stripe / cell height
    LinearColorStop colors[2]{};
    std::uint32_t pad = 0;

    static Background solid_color(Hsla color) noexcept;
    static Background linear_gradient(float angle, LinearColorStop from, LinearColorStop to,
                                      ColorSpace space = ColorSpace::Srgb) noexcept;
    static Background pattern_slash(Hsla color, float height) noexcept;
    static Background checkerboard(Hsla color, float size) noexcept;

    // The solid colour's and both stops' alphas times `factor` (clamped to [0, 1]).
    Background opacity(float factor) const noexcept;

    friend bool operator==(const Background& x, const Background& y) noexcept {
        return x.tag == y.tag && x.color_space == y.color_space && x.solid == y.solid &&
               x.gradient_angle_or_pattern_height == y.gradient_angle_or_pattern_height && x.colors[0] == y.colors[0] &&
               x.colors[1] == y.colors[1];
    }
};

static_assert(std::is_standard_layout_v<Hsla> && sizeof(Hsla) == 16);
static_assert(std::is_standard_layout_v<LinearColorStop> && sizeof(LinearColorStop) == 20);
static_assert(std::is_standard_layout_v<Background> && sizeof(Background) == 72);
static_assert(offsetof(Background, color_space) == 4);
static_assert(offsetof(Background, solid) == 8);
static_assert(offsetof(Background, gradient_angle_or_pattern_height) == 24);
static_assert(offsetof(Background, colors) == 28);
static_assert(offsetof(Background, pad) == 68);

// What a style's background holds: a colour fill.
struct Fill {
    Background color{};

    Fill() = default;
    Fill(Background background) noexcept : color(background) {}
    Fill(Hsla solid) noexcept : color(Background::solid_color(solid)) {}
    // Solid, sRGB, the colour converted to HSL; angle, stops and pad zeroed.
    Fill(Rgba solid) noexcept : color(Background::solid_color(solid.to_hsla())) {}

    friend bool operator==(const Fill&, const Fill&) noexcept = default;
};

}  // namespace lumo
