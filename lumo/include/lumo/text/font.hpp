#pragma once
// Font records exchanged with the platform text system: the font request, the platform's id
// for it, its metrics, and the description of one glyph raster.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/text_style.hpp"
#include "lumo/support/hash.hpp"
#include "lumo/support/shared_text.hpp"

namespace lumo {

// Chosen by the platform text system; equality and hashing are the number's.
struct FontId {
    std::uint64_t value = 0;
    friend constexpr bool operator==(const FontId&, const FontId&) noexcept = default;
    friend constexpr auto operator<=>(const FontId&, const FontId&) noexcept = default;
};

// The platform's glyph number within a font.
using GlyphId = std::uint32_t;

// A font request. Equal when all five fields are equal (the weight as a float).
struct Font {
    SharedText family{};  // may be an alias the platform resolves, such as ".IvkSans"
    FontFeatures features{};
    std::optional<FontFallbacks> fallbacks{};
    float weight = 400.0f;  // 400 is the normal weight
    FontStyle style = FontStyle::Normal;

    friend bool operator==(const Font&, const Font&) = default;
};

void hash_append(Hasher& hasher, const Font& font) noexcept;

// The platform's metrics of one font, in font units.
struct FontMetrics {
    std::uint32_t units_per_em = 0;
    float ascent = 0.0f;
    float descent = 0.0f;
    float line_gap = 0.0f;
    float underline_position = 0.0f;
    float underline_thickness = 0.0f;
    float cap_height = 0.0f;
    float x_height = 0.0f;
    Bounds<float> bounding_box{};  // the lower corner and the size
};

// One glyph raster: the key of the raster-bounds cache and of the sprite atlas for glyphs.
// Fields in this order, which is also the hashing order; equal field by field, the floats
// compared as floats.
struct RenderGlyphParams {
    FontId font_id;
    GlyphId glyph_id = 0;
    Pixels font_size;
    Point<std::uint8_t> subpixel_variant;  // quarter-pixel steps, 0 to 3
    float scale_factor = 1.0f;
    bool is_emoji = false;
    bool subpixel_rendering = false;
    std::uint8_t dilation = 0;  // 0 to 4

    friend bool operator==(const RenderGlyphParams&, const RenderGlyphParams&) = default;
};

void hash_append(Hasher& hasher, const RenderGlyphParams& params) noexcept;

// The contents of one font file: borrowed for the program's lifetime, or owned.
class FontData {
public:
    static FontData borrowed(std::span<const std::uint8_t> bytes) { return FontData(bytes); }
    static FontData owned(std::vector<std::uint8_t> bytes) { return FontData(std::move(bytes)); }

    std::span<const std::uint8_t> bytes() const noexcept {
        if (auto* owned = std::get_if<std::vector<std::uint8_t>>(&data_))
            return *owned;
        return std::get<std::span<const std::uint8_t>>(data_);
    }
    bool is_owned() const noexcept { return std::holds_alternative<std::vector<std::uint8_t>>(data_); }

private:
    explicit FontData(std::span<const std::uint8_t> bytes) : data_(bytes) {}
    explicit FontData(std::vector<std::uint8_t> bytes) : data_(std::move(bytes)) {}
    std::variant<std::span<const std::uint8_t>, std::vector<std::uint8_t>> data_;
};

}  // namespace lumo

template <>
struct std::hash<lumo::FontId> {
    std::size_t operator()(lumo::FontId font) const noexcept { return std::hash<std::uint64_t>{}(font.value); }
};
template <>
struct std::hash<lumo::Font> {
    std::size_t operator()(const lumo::Font& font) const noexcept {
        lumo::Hasher hasher;
        hash_append(hasher, font);
        return hasher.finish();
    }
};
template <>
struct std::hash<lumo::RenderGlyphParams> {
    std::size_t operator()(const lumo::RenderGlyphParams& params) const noexcept {
        lumo::Hasher hasher;
        hash_append(hasher, params);
        return hasher.finish();
    }
};
