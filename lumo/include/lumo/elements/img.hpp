#pragma once
// Img: the element that shows a picture. A box like a div without children, with its own
// Interactivity, an image source, an image style and an optional image cache. Every frame it
// looks its image up (the first lookup starts the load), sizes its layout node from the
// image, steps an animation by elapsed time, shows a loading element once the image has been
// loading for more than 200 ms and a fallback element when the load failed, and paints the
// current frame fitted into its bounds.
//
// Sections: ObjectFit; ImageSource; ImageStyle and the per-element records; Img.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "task_runtime/task.hpp"

#include "lumo/elements/image_cache.hpp"
#include "lumo/elements/image_loaders.hpp"
#include "lumo/elements/interactive_element.hpp"
#include "lumo/elements/interactivity.hpp"
#include "lumo/elements/styled.hpp"
#include "lumo/elements/tooltip.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/image.hpp"
#include "lumo/foundation/render_image.hpp"
#include "lumo/platform/platform_dispatcher.hpp"
#include "lumo/runtime/asset_cache.hpp"
#include "lumo/window/element.hpp"

namespace lumo {

class App;

// ---- ObjectFit ----

// How an image fills the element's bounds.
enum class ObjectFit : std::uint8_t { Fill = 0, Contain = 1, Cover = 2, ScaleDown = 3, None = 4 };

// Where an image of `image_size` device pixels lies for the fit inside `bounds`; it may reach
// past them (Cover, None), and painting crops it.
Bounds<Pixels> get_bounds(ObjectFit fit, const Bounds<Pixels>& bounds, Size<std::uint32_t> image_size);

// ---- ImageSource ----

// Where an Img gets its image. Copies share what they hold.
class ImageSource {
public:
    using Loader = std::function<std::optional<ImageResult>(Window&, App&)>;

    // A URI, a file or an embedded asset, through the image cache or the App's asset cache.
    ImageSource(Resource resource) : value_(std::move(resource)) {}  // NOLINT: a source is its payload
    // Already decoded: shown at once.
    ImageSource(std::shared_ptr<RenderImage> image) : value_(std::move(image)) {}  // NOLINT
    // Encoded bytes of a known format, decoded through the App's asset cache.
    ImageSource(std::shared_ptr<Image> image) : value_(std::move(image)) {}  // NOLINT
    static ImageSource from_loader(Loader loader) {
        return ImageSource(Value(std::in_place_index<3>, std::make_shared<const Loader>(std::move(loader))));
    }

    // The image, its failure, or none while it loads. A pending asset load tells the view
    // being drawn when it ends.
    std::optional<ImageResult> use_data(const AnyImageCache* cache, Window& window, App& app) const;

    const Resource* resource() const noexcept { return std::get_if<0>(&value_); }

private:
    using Value =
        std::variant<Resource, std::shared_ptr<RenderImage>, std::shared_ptr<Image>, std::shared_ptr<const Loader>>;
    explicit ImageSource(Value value) : value_(std::move(value)) {}
    Value value_;
};

// ---- ImageStyle and the per-element records ----

// Builds the loading or fallback element afresh for each frame that shows it.
using ImageReplacementBuilder = std::function<AnyElement()>;

struct ImageStyle {
    bool grayscale = false;
    ObjectFit object_fit = ObjectFit::Contain;
    std::optional<ImageReplacementBuilder> loading;
    std::optional<ImageReplacementBuilder> fallback;
};

// Kept across frames for an Img with an id.
struct ImgState {
    std::size_t frame_index = 0;
    // When the current frame started to show.
    std::optional<Instant> last_frame_time;
    // When the source was first seen loading, and the task that wakes the view once the
    // loading delay has passed; dropping it cancels the task.
    std::optional<std::pair<Instant, task_runtime::Task<void>>> loading_started;
};

// From layout to prepaint and paint of one frame.
struct ImgLayoutState {
    std::size_t frame_index = 0;
    // The loading or fallback element laid out this frame.
    std::optional<AnyElement> replacement;
};

// How long a source may load before the loading element shows.
inline constexpr Duration IMAGE_LOADING_DELAY = std::chrono::milliseconds(200);

// ---- Img ----

class Img : public Styled<Img>,
            public InteractiveElement<Img>,
            public StatefulInteractiveElement<Img>,
            public TooltipSetters<Img> {
public:
    using LayoutState = ImgLayoutState;
    using PrepaintData = std::optional<Hitbox>;

    explicit Img(ImageSource image_source) : source(std::move(image_source)) {}
    Img(Img&&) noexcept = default;
    Img& operator=(Img&&) noexcept = default;

    Interactivity interactivity;
    ImageSource source;
    ImageStyle image_style;
    std::optional<AnyImageCache> image_cache;

    // ---- Building ----
    Interactivity& interactivity_mut() { return interactivity; }
    // With an id the image keeps its animation and loading state, and may show a tooltip.
    Img&& id(ElementId id) && {
        interactivity.element_id = std::move(id);
        return std::move(*this);
    }
    Img&& grayscale(bool grayscale) && {
        image_style.grayscale = grayscale;
        return std::move(*this);
    }
    Img&& object_fit(ObjectFit fit) && {
        image_style.object_fit = fit;
        return std::move(*this);
    }
    Img&& with_loading(ImageReplacementBuilder loading) && {
        image_style.loading.emplace(std::move(loading));
        return std::move(*this);
    }
    Img&& with_fallback(ImageReplacementBuilder fallback) && {
        image_style.fallback.emplace(std::move(fallback));
        return std::move(*this);
    }
    Img&& with_image_cache(AnyImageCache cache) && {
        image_cache.emplace(std::move(cache));
        return std::move(*this);
    }

    // ---- The element (img.cpp) ----
    std::optional<ElementId> id() const { return interactivity.element_id; }
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>& global_id, Window& window,
                                                    App& app);
    PrepaintData prepaint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds, LayoutState& layout,
                          Window& window, App& app);
    void paint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds, LayoutState& layout,
               PrepaintData& hitbox, Window& window, App& app);

private:
    // The image's own cache, else the innermost one the window holds, else none.
    const AnyImageCache* cache(const Window& window) const;
    // The layout step with the computed style; the state is null without an id.
    LayoutId layout_image(Style style, ImgState* state, ImgLayoutState& layout, Window& window, App& app);
};

inline Img img(ImageSource source) { return Img(std::move(source)); }

}  // namespace lumo
