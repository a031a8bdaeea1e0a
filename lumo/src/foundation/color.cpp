/*
 * Parses CSS-style hex colour strings into RGBA floats and converts between RGB and HSL. It also
 * blends and fades HSL colours and builds the Background variants. Parsing trims the input,
 * requires '#', and chooses a short or long form by byte count. Each component is read by the
 * local hex helpers, with a UTF-8 boundary check first. Every error message quotes the untrimmed
 * input. The HSL helpers clamp their outputs to [0, 1], and blend does its mixing in RGB space.
 */
#include "lumo/foundation/color.hpp"

#include <cmath>
#include <optional>

#include <fmt/core.h>

#include "base/hex.hpp"
#include "lumo/support/utf8.hpp"

namespace lumo {

namespace {

// [0, 1]; NaN stays NaN.
float clamp01(float value) noexcept { return value < 0.0f ? 0.0f : (value > 1.0f ? 1.0f : value); }

// ---- Parsing "#rgb", "#rgba", "#rrggbb", "#rrggbbaa". ----

constexpr std::string_view EXPECTED_FORMATS = "Expected #rgb, #rgba, #rrggbb, or #rrggbbaa";
constexpr std::string_view INVALID_UNICODE = "invalid unicode characters in color";

// An unsigned hexadecimal number of at most two digits, read as a standard integer parse does:
// one leading "+" is allowed when digits follow it, a "-" is a bad digit.
Result<std::uint8_t> parse_hex_byte(std::string_view digits) {
    // Callers pass at most two characters, so the accumulated value is at most 0xff and fits the
    // byte.
    if (digits.empty())
        return fail("cannot parse integer from empty string");
    if (digits.front() == '+' || digits.front() == '-') {
        if (digits.size() == 1)
            return fail("invalid digit found in string");
        if (digits.front() == '+')
            digits.remove_prefix(1);
    }
    unsigned value = 0;
    for (char c : digits) {
        int d = base::hex_digit_value(c);
        if (d < 0)
            return fail("invalid digit found in string");
        value = value * 16 + static_cast<unsigned>(d);
    }
    return static_cast<std::uint8_t>(value);
}

// Component `index` of width `width` bytes in `hex`; `what` names it in the error.
Result<std::uint8_t> component(std::string_view hex, std::size_t index, std::size_t width, std::string_view what,
                               std::string_view input) {
    // Component i covers bytes [i * width, (i + 1) * width). When a multi-byte UTF-8 character
    // straddles that span, the boundary check reports invalid unicode rather than letting a
    // partial character reach the digit parser.
    std::size_t start = index * width;
    std::size_t end = start + width;
    if (!utf8::is_char_boundary(hex, start) || !utf8::is_char_boundary(hex, end))
        return fail("{}: {} for value: '{}'", INVALID_UNICODE, what, input);
    return parse_hex_byte(hex.substr(start, width));
}

}  // namespace

Result<Rgba> Rgba::parse(std::string_view input) {
    std::string_view trimmed = utf8::trim(input);
    // Whitespace is trimmed before the '#' check, so " #fff " parses.
    if (trimmed.empty() || trimmed.front() != '#')
        return fail("invalid RGBA hex color: '{}'. {}", input, EXPECTED_FORMATS);
    std::string_view hex = trimmed.substr(1);

    std::uint8_t channel[4];
    // The switch is on byte length, not character count, so non-ASCII input of a matching length
    // still reaches the boundary check in component.
    switch (hex.size()) {
        case 3:
        case 4: {
            static constexpr std::string_view names[4] = {"r component of #rgb/#rgba", "g component of #rgb/#rgba",
                                                          "b component of #rgb/#rgba", "a component of #rgba"};
            for (std::size_t i = 0; i < 4; ++i) {
                // A form without alpha is fully opaque (0xff).
                if (i == 3 && hex.size() == 3) {
                    channel[i] = 0xff;
                    break;
                }
                auto digit = component(hex, i, 1, names[i], input);
                if (!digit)
                    return std::unexpected(std::move(digit.error()));
                // Multiplying by 17 repeats the digit: 0xa is 10, and 10 * 17 = 170 = 0xaa, so
                // "#a00" equals "#aa0000".
                channel[i] = static_cast<std::uint8_t>(*digit * 17);
            }
            break;
        }
        case 6:
        case 8: {
            static constexpr std::string_view names[4] = {
                "r component of #rrggbb/#rrggbbaa", "g component of #rrggbb/#rrggbbaa",
                "b component of #rrggbb/#rrggbbaa", "a component of #rrggbbaa"};
            for (std::size_t i = 0; i < 4; ++i) {
                if (i == 3 && hex.size() == 6) {
                    channel[i] = 0xff;
                    break;
                }
                auto byte = component(hex, i, 2, names[i], input);
                if (!byte)
                    return std::unexpected(std::move(byte.error()));
                channel[i] = *byte;
            }
            break;
        }
        default:
            return fail("invalid RGBA hex color: '{}'. {}", input, EXPECTED_FORMATS);
    }
    // Each byte maps to [0, 1] by dividing by 255.
    return Rgba{static_cast<float>(channel[0]) / 255.0f, static_cast<float>(channel[1]) / 255.0f,
                static_cast<float>(channel[2]) / 255.0f, static_cast<float>(channel[3]) / 255.0f};
}

// RGB to HSL; alpha copied.
Hsla Rgba::to_hsla() const noexcept {
    // Lightness is the midpoint of the largest and smallest channel, and delta is the chroma.
    float max = std::fmax(r, std::fmax(g, b));
    float min = std::fmin(r, std::fmin(g, b));
    float delta = max - min;
    float l = (max + min) / 2.0f;
    float s;
    // Pure black or white has zero saturation, which also avoids a division by zero in both
    // formulas below.
    if (l == 0.0f || l == 1.0f)
        s = 0.0f;
    else if (l < 0.5f)
        s = delta / (2.0f * l);
    else
        s = delta / (2.0f - 2.0f * l);
    float h;
    if (delta == 0.0f) {
        h = 0.0f;
    } else if (max == r) {
        // fmod keeps the sign of its dividend, so a negative sector is wrapped by adding 6. For
        // example, r = 1, g = 0, b = 0.5 gives -0.5, then 5.5, so h = 5.5 / 6 ≈ 0.917.
        float sector = std::fmod((g - b) / delta, 6.0f);
        if (sector < 0.0f)
            sector += 6.0f;
        h = sector / 6.0f;
    } else if (max == g) {
        h = ((b - r) / delta + 2.0f) / 6.0f;
    } else {
        h = ((r - g) / delta + 4.0f) / 6.0f;
    }
    return {h, s, l, a};
}

// HSL to RGB; alpha copied.
Rgba Hsla::to_rgb() const noexcept {
    // c is the chroma, h6 the hue in sixths of a turn, x the second-largest channel and m the
    // shift that restores lightness. For example, h = 0.5, s = 1, l = 0.5 gives c = 1, h6 = 3 and
    // x = 1, so case 3 yields cyan (0, 1, 1).
    float c = (1.0f - std::fabs(2.0f * l - 1.0f)) * s;
    float h6 = h * 6.0f;
    // This is a remainder by truncation, so it matches fmod(h6, 2) for the in-range hues.
    float h6_mod_2 = h6 - 2.0f * std::trunc(h6 / 2.0f);
    float x = c * (1.0f - std::fabs(h6_mod_2 - 1.0f));
    float m = l - c / 2.0f;
    float rgb[3];
    // Case 6 covers h exactly 1.0. Sector 5 and every out-of-range hue fall to the default.
    switch (saturating_cast<std::int32_t>(std::floor(h6))) {
        case 0:
        case 6:
            rgb[0] = c, rgb[1] = x, rgb[2] = 0.0f;
            break;
        case 1:
            rgb[0] = x, rgb[1] = c, rgb[2] = 0.0f;
            break;
        case 2:
            rgb[0] = 0.0f, rgb[1] = c, rgb[2] = x;
            break;
        case 3:
            rgb[0] = 0.0f, rgb[1] = x, rgb[2] = c;
            break;
        case 4:
            rgb[0] = x, rgb[1] = 0.0f, rgb[2] = c;
            break;
        default:
            rgb[0] = c, rgb[1] = 0.0f, rgb[2] = x;
            break;
    }
    return {clamp01(rgb[0] + m), clamp01(rgb[1] + m), clamp01(rgb[2] + m), a};
}

// Clamps all four inputs into [0, 1]; NaN passes through clamp01 unchanged.
Hsla hsla(float h, float s, float l, float a) noexcept { return {clamp01(h), clamp01(s), clamp01(l), clamp01(a)}; }

Hsla Hsla::alpha(float alpha) const noexcept { return {h, s, l, clamp01(alpha)}; }

Hsla Hsla::opacity(float factor) const noexcept { return {h, s, l, clamp01(a * factor)}; }

// Composites top over this colour. A fully opaque top replaces it, and a fully transparent top
// leaves it unchanged. Otherwise the channels mix in RGB weighted by top's alpha; for example, red
// under blue at 0.25 gives r 0.75 and b 0.25. The result keeps this colour's alpha.
Hsla Hsla::blend(Hsla top) const noexcept {
    if (top.a >= 1.0f)
        return top;
    if (top.a <= 0.0f)
        return *this;
    Rgba under = to_rgb();
    Rgba over = top.to_rgb();
    float keep = 1.0f - top.a;
    Rgba mixed{under.r * keep + over.r * top.a, under.g * keep + over.g * top.a, under.b * keep + over.b * top.a, a};
    Hsla result = mixed.to_hsla();
    result.a = a;
    return result;
}

Background Background::solid_color(Hsla color) noexcept {
    Background background;
    background.solid = color;
    return background;
}

// gradient_angle_or_pattern_height is shared: it holds the angle here, the stripe height for
// PatternSlash and the square size for Checkerboard.
Background Background::linear_gradient(float angle, LinearColorStop from, LinearColorStop to,
                                       ColorSpace space) noexcept {
    Background background;
    background.tag = BackgroundTag::LinearGradient;
    background.color_space = space;
    background.gradient_angle_or_pattern_height = angle;
    background.colors[0] = from;
    background.colors[1] = to;
    return background;
}

Background Background::pattern_slash(Hsla color, float height) noexcept {
    Background background;
    background.tag = BackgroundTag::PatternSlash;
    background.solid = color;
    background.gradient_angle_or_pattern_height = height;
    return background;
}

Background Background::checkerboard(Hsla color, float size) noexcept {
    Background background;
    background.tag = BackgroundTag::Checkerboard;
    background.solid = color;
    background.gradient_angle_or_pattern_height = size;
    return background;
}

// Fades the solid colour and both gradient stops whatever the tag, so switching the tag later
// still shows faded colours.
Background Background::opacity(float factor) const noexcept {
    Background copy = *this;
    copy.solid = solid.opacity(factor);
    copy.colors[0] = colors[0].opacity(factor);
    copy.colors[1] = colors[1].opacity(factor);
    return copy;
}

}  // namespace lumo
