#pragma once
// AnyImageCache: the hook through which a cache other than the App's asset cache serves
// resource images: the entity that holds the cache and a plain load function. A div that
// provides one pushes it on the window's image-cache stack for its whole subtree.

#include <optional>

#include "lumo/elements/image_loaders.hpp"
#include "lumo/runtime/asset_cache.hpp"
#include "lumo/runtime/entity_map.hpp"

namespace lumo {

class App;
class Window;

class AnyImageCache {
public:
    // None while the image loads.
    using LoadFn = std::optional<ImageResult> (*)(const AnyEntity& cache, const Resource& resource, Window& window,
                                                  App& app);

    AnyImageCache(AnyEntity entity, LoadFn load_fn) : entity_(std::move(entity)), load_(load_fn) {}

    std::optional<ImageResult> load(const Resource& resource, Window& window, App& app) const {
        return load_(entity_, resource, window, app);
    }
    const AnyEntity& entity() const noexcept { return entity_; }

private:
    AnyEntity entity_;
    LoadFn load_;
};

// Gives a div's subtree its image cache; asked once in each phase.
class ImageCacheProvider {
public:
    virtual ~ImageCacheProvider() = default;
    virtual AnyImageCache provide(Window& window, App& app) = 0;
};

}  // namespace lumo
