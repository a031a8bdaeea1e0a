#pragma once
// PlatformAtlas: the GPU textures that hold glyph, icon and image rasters. Shared by an
// atomically counted pointer between a window's painting (main thread) and its renderer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <variant>
#include <vector>

#include "lumo/foundation/atlas_tile.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/support/error.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo/text/font.hpp"

namespace lumo {

// A rasterised SVG icon at one size.
struct SvgAtlasKey {
    SharedText path;
    Size<DevicePixels> size;
    friend bool operator==(const SvgAtlasKey&, const SvgAtlasKey&) = default;
};

// One frame of a decoded image.
struct ImageAtlasKey {
    std::uint64_t image_id = 0;
    std::size_t frame_index = 0;
    friend constexpr bool operator==(const ImageAtlasKey&, const ImageAtlasKey&) noexcept = default;
};

struct AtlasKey {
    std::variant<RenderGlyphParams, SvgAtlasKey, ImageAtlasKey> key;

    // The texture kind the key asks for: colour glyphs and images polychrome, subpixel
    // glyphs subpixel, other glyphs and icons monochrome.
    AtlasTextureKind texture_kind() const noexcept;
    friend bool operator==(const AtlasKey&, const AtlasKey&) = default;
};

void hash_append(Hasher& hasher, const AtlasKey& key) noexcept;

// What a build callback gives on a miss: nothing to draw, or the raster's size and bytes.
struct AtlasRaster {
    Size<DevicePixels> size;
    std::vector<std::uint8_t> bytes;
};
using AtlasBuild = UniqueFunction<Result<std::optional<AtlasRaster>>()>;

class PlatformAtlas {
public:
    virtual ~PlatformAtlas() = default;

    // The tile stored for the key. On a miss calls `build`: none stores nothing and answers
    // none, an error is passed on, a raster is uploaded into a texture of the key's kind and
    // its new tile stored and returned.
    virtual Result<std::optional<AtlasTile>> get_or_insert_with(const AtlasKey& key, AtlasBuild build) = 0;
    // Forgets the key's tile and frees its space.
    virtual void remove(const AtlasKey& key) = 0;
};

}  // namespace lumo

template <>
struct std::hash<lumo::AtlasKey> {
    std::size_t operator()(const lumo::AtlasKey& key) const noexcept {
        lumo::Hasher hasher;
        hash_append(hasher, key);
        return hasher.finish();
    }
};
