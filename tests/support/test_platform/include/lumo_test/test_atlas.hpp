#pragma once
// TestAtlas: an in-memory sprite atlas. Tiles are packed in rows into one 1024-pixel-wide
// texture per kind (index 0), tile ids count up from 0 in insertion order, and the raster
// bytes are kept so tests can look at what was uploaded. Thread-safe.

#include <cstddef>
#include <mutex>
#include <optional>
#include <unordered_map>

#include "lumo/platform/platform_atlas.hpp"

namespace lumo_test {

class TestAtlas final : public lumo::PlatformAtlas {
public:
    static constexpr std::int32_t TEXTURE_WIDTH = 1024;

    lumo::Result<std::optional<lumo::AtlasTile>> get_or_insert_with(const lumo::AtlasKey& key,
                                                                    lumo::AtlasBuild build) override;
    void remove(const lumo::AtlasKey& key) override;

    std::size_t tile_count() const;
    // How many times a build callback was called.
    int build_calls() const;
    std::optional<lumo::AtlasRaster> raster(const lumo::AtlasKey& key) const;

private:
    struct Entry {
        lumo::AtlasTile tile;
        lumo::AtlasRaster raster;
    };
    struct Shelf {
        std::int32_t x = 0;
        std::int32_t y = 0;
        std::int32_t row_height = 0;
    };

    mutable std::mutex mutex_;
    std::unordered_map<lumo::AtlasKey, Entry> entries_;
    Shelf shelves_[3];
    lumo::TileId next_tile_id_ = 0;
    int build_calls_ = 0;
};

}  // namespace lumo_test
