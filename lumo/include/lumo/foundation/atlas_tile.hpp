#pragma once
// Where a glyph or image raster lives in the GPU atlas. These records sit inside the sprite
// instance records (see scene.hpp), so their layout is the shaders'.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "lumo/foundation/geometry.hpp"

namespace lumo {

enum class AtlasTextureKind : std::uint32_t { Monochrome = 0, Polychrome = 1, Subpixel = 2 };

struct AtlasTextureId {
    std::uint32_t index = 0;
    AtlasTextureKind kind = AtlasTextureKind::Monochrome;
    friend constexpr bool operator==(const AtlasTextureId&, const AtlasTextureId&) noexcept = default;
};

using TileId = std::uint32_t;

struct AtlasTile {
    AtlasTextureId texture_id{};
    TileId tile_id = 0;
    std::uint32_t padding = 0;  // pixels of padding around the content
    Bounds<DevicePixels> bounds{};
    friend constexpr bool operator==(const AtlasTile&, const AtlasTile&) noexcept = default;
};

static_assert(std::is_standard_layout_v<AtlasTextureId> && sizeof(AtlasTextureId) == 8);
static_assert(offsetof(AtlasTextureId, kind) == 4);
static_assert(std::is_standard_layout_v<AtlasTile> && sizeof(AtlasTile) == 32);
static_assert(offsetof(AtlasTile, tile_id) == 8);
static_assert(offsetof(AtlasTile, padding) == 12);
static_assert(offsetof(AtlasTile, bounds) == 16);

}  // namespace lumo
