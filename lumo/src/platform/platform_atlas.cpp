/*
 * Chooses which atlas texture each kind of key is stored in, and feeds keys to a hasher for
 * lookup.
 */
#include "lumo/platform/platform_atlas.hpp"

namespace lumo {

// The emoji check comes before the subpixel check, so subpixel emoji still go to the polychrome
// texture.
AtlasTextureKind AtlasKey::texture_kind() const noexcept {
    if (auto* glyph = std::get_if<RenderGlyphParams>(&key)) {
        if (glyph->is_emoji)
            return AtlasTextureKind::Polychrome;
        if (glyph->subpixel_rendering)
            return AtlasTextureKind::Subpixel;
        return AtlasTextureKind::Monochrome;
    }
    if (std::holds_alternative<SvgAtlasKey>(key))
        return AtlasTextureKind::Monochrome;
    return AtlasTextureKind::Polychrome;
}

void hash_append(Hasher& hasher, const AtlasKey& key) noexcept {
    // The alternative's index goes in first, so keys of different kinds hash different input even
    // when their fields match.
    hasher.write_usize(key.key.index());
    if (auto* glyph = std::get_if<RenderGlyphParams>(&key.key)) {
        hash_append(hasher, *glyph);
    } else if (auto* svg = std::get_if<SvgAtlasKey>(&key.key)) {
        hasher.write_str(svg->path.view());
        hash_append(hasher, svg->size);
    } else if (auto* image = std::get_if<ImageAtlasKey>(&key.key)) {
        hasher.write_u64(image->image_id);
        hasher.write_usize(image->frame_index);
    }
}

}  // namespace lumo
