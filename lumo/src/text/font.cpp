/*
 * Feeds fonts and glyph render parameters into a Hasher field by field, in a fixed order, so equal
 * values produce equal streams.
 */
#include "lumo/text/font.hpp"

namespace lumo {

void hash_append(Hasher& hasher, const Font& font) noexcept {
    hasher.write_str(font.family.view());
    // Each list's length is written before its items, so an empty feature list followed by fields
    // cannot produce the same stream as a list holding those bytes.
    auto features = font.features.entries();
    hasher.write_usize(features.size());
    for (const auto& feature : features) {
        hasher.write_str(feature.tag.view());
        hasher.write_u32(feature.value);
    }
    // Presence is written before the fallbacks, so no fallbacks (false) and an empty fallback list
    // (true, then 0) hash differently.
    hasher.write_bool(font.fallbacks.has_value());
    if (font.fallbacks) {
        auto families = font.fallbacks->families();
        hasher.write_usize(families.size());
        for (const auto& family : families)
            hasher.write_str(family.view());
    }
    hasher.write_f32(font.weight);
    hasher.write_u8(static_cast<std::uint8_t>(font.style));
}

void hash_append(Hasher& hasher, const RenderGlyphParams& params) noexcept {
    hasher.write_u64(params.font_id.value);
    hasher.write_u32(params.glyph_id);
    hasher.write_f32(params.font_size.value);
    hasher.write_u8(params.subpixel_variant.x);
    hasher.write_u8(params.subpixel_variant.y);
    hasher.write_f32(params.scale_factor);
    hasher.write_bool(params.is_emoji);
    hasher.write_bool(params.subpixel_rendering);
    hasher.write_u8(params.dilation);
}

}  // namespace lumo
