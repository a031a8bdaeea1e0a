#pragma once
// MetalAtlas: the window's glyph, icon and image rasters in Metal textures, each texture
// carved by its own bucketed allocator. One mutex guards everything, the caller's build
// callback and the upload included; the renderer reads textures under it while encoding.

#include <objc/objc.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lumo/platform/platform_atlas.hpp"
#include "lumo_apple/bucketed_atlas_allocator.hpp"

namespace lumo_apple {

// Slots of optional textures (slot index = texture index) and the free slots, last in first out.
template <class T>
struct AtlasTextureList {
    std::vector<std::optional<T>> textures;
    std::vector<std::uint32_t> free_list;
};

class MetalAtlasTexture {
public:
    // Takes the texture's one reference.
    MetalAtlasTexture(lumo::AtlasTextureId texture_id, id texture, std::int32_t width, std::int32_t height);
    MetalAtlasTexture(MetalAtlasTexture&& other) noexcept;
    MetalAtlasTexture& operator=(MetalAtlasTexture&& other) noexcept;
    ~MetalAtlasTexture();

    BucketedAtlasAllocator allocator;
    lumo::AtlasTextureId texture_id;
    id metal_texture = nullptr;  // owned, released with the record
    std::uint32_t live_keys = 0;
};

class MetalAtlas final : public lumo::PlatformAtlas {
public:
    // Retains the device. Shared storage when the device is of the Apple1 family.
    MetalAtlas(id device, bool shared_storage);
    ~MetalAtlas() override;
    MetalAtlas(const MetalAtlas&) = delete;
    MetalAtlas& operator=(const MetalAtlas&) = delete;

    lumo::Result<std::optional<lumo::AtlasTile>> get_or_insert_with(const lumo::AtlasKey& key,
                                                                    lumo::AtlasBuild build) override;
    void remove(const lumo::AtlasKey& key) override;
    // The texture of a tile, retained for the caller (fatal for a slot that holds none).
    id metal_texture(lumo::AtlasTextureId texture_id);

    // Textures refused before one is made: what no fresh texture could hold.
    static constexpr std::int32_t MAX_TEXTURE_SIDE = 16384;
    static constexpr std::int32_t MIN_TEXTURE_SIDE = 1024;

private:
    AtlasTextureList<MetalAtlasTexture>& list_for(lumo::AtlasTextureKind kind);
    std::optional<std::pair<std::uint32_t, Allocation>> allocate(AtlasTextureList<MetalAtlasTexture>& list,
                                                                 lumo::AtlasTextureKind kind,
                                                                 lumo::Size<lumo::DevicePixels> size);

    std::mutex mutex_;
    AtlasTextureList<MetalAtlasTexture> monochrome_;
    AtlasTextureList<MetalAtlasTexture> polychrome_;
    id device_;
    std::unordered_map<lumo::AtlasKey, lumo::AtlasTile> tiles_;
    bool shared_storage_;
};

}  // namespace lumo_apple
