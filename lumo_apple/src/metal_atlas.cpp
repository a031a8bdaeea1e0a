#include "lumo_apple/metal_atlas.hpp"

#include <Metal/Metal.h>

#include <algorithm>
#include <utility>

#include "base/fatal.hpp"
#include "objc_send.hpp"

namespace lumo_apple {

namespace {

[[noreturn]] void unreachable() { base::fatal("internal error: entered unreachable code"); }

}  // namespace

MetalAtlasTexture::MetalAtlasTexture(lumo::AtlasTextureId assigned_id, id texture, std::int32_t width,
                                     std::int32_t height)
    : allocator(width, height), texture_id(assigned_id), metal_texture(texture) {}

MetalAtlasTexture::MetalAtlasTexture(MetalAtlasTexture&& other) noexcept
    : allocator(std::move(other.allocator)), texture_id(other.texture_id),
      metal_texture(std::exchange(other.metal_texture, nullptr)), live_keys(other.live_keys) {}

MetalAtlasTexture& MetalAtlasTexture::operator=(MetalAtlasTexture&& other) noexcept {
    if (this != &other) {
        if (metal_texture)
            send(metal_texture, "release");
        allocator = std::move(other.allocator);
        texture_id = other.texture_id;
        metal_texture = std::exchange(other.metal_texture, nullptr);
        live_keys = other.live_keys;
    }
    return *this;
}

MetalAtlasTexture::~MetalAtlasTexture() {
    if (metal_texture)
        send(metal_texture, "release");
}

MetalAtlas::MetalAtlas(id device, bool shared_storage)
    : device_(send<id>(device, "retain")), shared_storage_(shared_storage) {}

MetalAtlas::~MetalAtlas() {
    monochrome_.textures.clear();
    polychrome_.textures.clear();
    send(device_, "release");
}

AtlasTextureList<MetalAtlasTexture>& MetalAtlas::list_for(lumo::AtlasTextureKind kind) {
    switch (kind) {
        case lumo::AtlasTextureKind::Monochrome:
            return monochrome_;
        case lumo::AtlasTextureKind::Polychrome:
            return polychrome_;
        default:
            unreachable();
    }
}

std::optional<std::pair<std::uint32_t, Allocation>> MetalAtlas::allocate(AtlasTextureList<MetalAtlasTexture>& list,
                                                                         lumo::AtlasTextureKind kind,
                                                                         lumo::Size<lumo::DevicePixels> size) {
    const std::int32_t w = size.width.value;
    const std::int32_t h = size.height.value;
    // 4. The newest textures first.
    for (std::size_t slot = list.textures.size(); slot-- > 0;) {
        auto& texture = list.textures[slot];
        if (!texture)
            continue;
        if (auto allocation = texture->allocator.allocate(w, h))
            return std::pair{static_cast<std::uint32_t>(slot), *allocation};
    }

    // 5. A new texture. What no texture could hold is refused before one is made, so that a
    // failed attempt leaves no empty texture behind (every frame would make another).
    if (w < 1 || h < 1 || w > MAX_TEXTURE_SIDE || h > MAX_TEXTURE_SIDE)
        return std::nullopt;
    const std::int32_t texture_width = std::min(std::max(w, MIN_TEXTURE_SIDE), MAX_TEXTURE_SIDE);
    const std::int32_t texture_height = std::min(std::max(h, MIN_TEXTURE_SIDE), MAX_TEXTURE_SIDE);
    id descriptor = send<id>(reinterpret_cast<id>(objc_getClass("MTLTextureDescriptor")), "new");
    send(descriptor, "setWidth:", static_cast<NSUInteger>(texture_width));
    send(descriptor, "setHeight:", static_cast<NSUInteger>(texture_height));
    send(descriptor, "setPixelFormat:",
         kind == lumo::AtlasTextureKind::Monochrome ? MTLPixelFormatA8Unorm : MTLPixelFormatBGRA8Unorm);
    send(descriptor, "setUsage:", MTLTextureUsageShaderRead);
    send(descriptor, "setStorageMode:", shared_storage_ ? MTLStorageModeShared : MTLStorageModeManaged);
    id metal_texture = send<id>(device_, "newTextureWithDescriptor:", descriptor);
    send(descriptor, "release");
    if (!metal_texture)
        return std::nullopt;

    std::uint32_t index;
    if (!list.free_list.empty()) {
        index = list.free_list.back();
        list.free_list.pop_back();
    } else {
        index = static_cast<std::uint32_t>(list.textures.size());
        list.textures.emplace_back();
    }
    auto& slot = list.textures[index];
    slot.emplace(lumo::AtlasTextureId{index, kind}, metal_texture, texture_width, texture_height);
    auto allocation = slot->allocator.allocate(w, h);
    if (!allocation) {
        // Cannot happen for a size checked above; never keep an empty texture all the same.
        slot.reset();
        list.free_list.push_back(index);
        return std::nullopt;
    }
    return std::pair{index, *allocation};
}

lumo::Result<std::optional<lumo::AtlasTile>> MetalAtlas::get_or_insert_with(const lumo::AtlasKey& key,
                                                                            lumo::AtlasBuild build) {
    std::lock_guard lock(mutex_);
    // 1. A key already in the atlas answers its tile.
    if (auto it = tiles_.find(key); it != tiles_.end())
        return it->second;
    // 2. Otherwise the raster is built; a build that answers nothing stores nothing.
    auto built = build();
    if (!built)
        return std::unexpected(std::move(built.error()));
    if (!*built)
        return std::optional<lumo::AtlasTile>{};
    const lumo::AtlasRaster& raster = **built;

    // 3. Glyphs by emoji, icons monochrome, images polychrome.
    const auto kind = key.texture_kind();
    auto& list = list_for(kind);

    // 4-5. Room in an existing texture of the kind, else in a new one.
    auto found = allocate(list, kind, raster.size);
    if (!found)
        return lumo::fail("failed to allocate");
    auto& [index, allocation] = *found;
    auto& texture = *list.textures[index];

    // 6. The tile: the texture counts one more key.
    texture.live_keys += 1;
    lumo::AtlasTile tile;
    tile.texture_id = texture.texture_id;
    tile.tile_id = allocation.id;
    tile.padding = 0;
    tile.bounds = {{lumo::DevicePixels(allocation.rectangle.min_x), lumo::DevicePixels(allocation.rectangle.min_y)},
                   raster.size};

    // 7. The raster's bytes are uploaded into the tile's rectangle.
    const auto w = static_cast<NSUInteger>(raster.size.width.value);
    const auto h = static_cast<NSUInteger>(raster.size.height.value);
    NSUInteger bytes_per_row;
    switch (send<MTLPixelFormat>(texture.metal_texture, "pixelFormat")) {
        case MTLPixelFormatA8Unorm:
        case MTLPixelFormatR8Unorm:
            bytes_per_row = w;
            break;
        case MTLPixelFormatRGBA8Unorm:
        case MTLPixelFormatBGRA8Unorm:
            bytes_per_row = 4 * w;
            break;
        default:
            base::fatal("not implemented");
    }
    // The upload reads h full rows: a raster shorter than its size would be read past its end.
    base::ensure(raster.bytes.size() >= bytes_per_row * h, "atlas raster is smaller than its size");
    send(texture.metal_texture, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:",
         MTLRegionMake2D(static_cast<NSUInteger>(tile.bounds.origin.x.value),
                         static_cast<NSUInteger>(tile.bounds.origin.y.value), w, h),
         NSUInteger{0}, static_cast<const void*>(raster.bytes.data()), bytes_per_row);

    // 8. The key remembers its tile.
    tiles_.emplace(key, tile);
    return tile;
}

void MetalAtlas::remove(const lumo::AtlasKey& key) {
    std::lock_guard lock(mutex_);
    // 1. The key's tile is forgotten; an unknown key does nothing.
    auto it = tiles_.find(key);
    if (it == tiles_.end())
        return;
    const lumo::AtlasTile tile = it->second;
    tiles_.erase(it);
    // 2-3. The texture that holds the tile, among those of its kind.
    auto& list = list_for(tile.texture_id.kind);
    for (std::size_t slot = 0; slot < list.textures.size(); ++slot) {
        auto& texture = list.textures[slot];
        if (!texture || texture->texture_id != tile.texture_id)
            continue;
        // 4. Its space goes back to the allocator; a texture left without keys is freed.
        texture->allocator.deallocate(tile.tile_id);
        texture->live_keys -= 1;
        if (texture->live_keys == 0) {
            list.free_list.push_back(static_cast<std::uint32_t>(slot));
            texture.reset();
        }
        return;
    }
}

id MetalAtlas::metal_texture(lumo::AtlasTextureId texture_id) {
    std::lock_guard lock(mutex_);
    auto& list = list_for(texture_id.kind);
    base::ensure(texture_id.index < list.textures.size() && list.textures[texture_id.index],
                 "no atlas texture in that slot");
    return send<id>(list.textures[texture_id.index]->metal_texture, "retain");
}

}  // namespace lumo_apple
