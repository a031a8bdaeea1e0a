/*
 * Packs rasterised tiles into shelves, one set of shelves per texture kind, and caches them by
 * key. It also counts how many builds ran, so tests can check the caching. get_or_insert_with
 * looks the key up under the mutex, runs the build unlocked, then locks again and checks once more
 * before placing the tile. The other members only read or erase the map under that same mutex.
 * Positions are never reclaimed: remove drops the entry but leaves the shelf where it was.
 */
#include "lumo_test/test_atlas.hpp"

#include <algorithm>

namespace lumo_test {

using namespace lumo;

Result<std::optional<AtlasTile>> TestAtlas::get_or_insert_with(const AtlasKey& key, AtlasBuild build) {
    {
        std::lock_guard lock(mutex_);
        if (auto found = entries_.find(key); found != entries_.end())
            return found->second.tile;
        // Counted before the build runs. A build that fails or yields nothing still counts, and so
        // do two builds of one key racing each other.
        ++build_calls_;
    }
    // The build may rasterise through the text system; it runs without the lock.
    auto built = build();
    if (!built)
        return std::unexpected(std::move(built.error()));
    // An empty result means there is nothing to draw. No tile is placed and nothing is cached, so
    // the next call for this key builds again.
    if (!*built)
        return std::optional<AtlasTile>();
    AtlasRaster raster = std::move(**built);

    std::lock_guard lock(mutex_);
    // Another thread may have inserted the key while this build ran unlocked. Its tile is returned
    // and this raster is dropped.
    if (auto found = entries_.find(key); found != entries_.end())
        return found->second.tile;
    AtlasTextureKind kind = key.texture_kind();
    Shelf& shelf = shelves_[static_cast<std::size_t>(kind)];
    std::int32_t width = raster.size.width.value;
    std::int32_t height = raster.size.height.value;
    // Shelf packing: a tile that would run past the texture's right edge starts a new row below
    // the tallest tile of the current row. E.g. with a row at x 100 whose tallest tile is 20 high,
    // a tile that does not fit goes to x 0, and y rises by 20.
    if (shelf.x + width > TEXTURE_WIDTH) {
        shelf.x = 0;
        shelf.y += shelf.row_height;
        shelf.row_height = 0;
    }
    AtlasTile tile;
    // Each texture kind has a single texture, index 0. Tile ids rise across all kinds.
    tile.texture_id = AtlasTextureId{0, kind};
    tile.tile_id = next_tile_id_++;
    tile.padding = 0;
    tile.bounds = {{device_px(shelf.x), device_px(shelf.y)}, raster.size};
    shelf.x += width;
    shelf.row_height = std::max(shelf.row_height, height);
    entries_.emplace(key, Entry{tile, std::move(raster)});
    return tile;
}

void TestAtlas::remove(const AtlasKey& key) {
    std::lock_guard lock(mutex_);
    entries_.erase(key);
}

std::size_t TestAtlas::tile_count() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

int TestAtlas::build_calls() const {
    std::lock_guard lock(mutex_);
    return build_calls_;
}

// Returns a copy of the kept raster, so tests can inspect the pixels a build produced.
std::optional<AtlasRaster> TestAtlas::raster(const AtlasKey& key) const {
    std::lock_guard lock(mutex_);
    if (auto found = entries_.find(key); found != entries_.end())
        return found->second.raster;
    return std::nullopt;
}

}  // namespace lumo_test
