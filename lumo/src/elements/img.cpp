// The image element: the source lookup, the object fits, and the element's three phases
// around the Interactivity procedures.

#include "lumo/elements/img.hpp"

#include <source_location>

#include "lumo/platform/platform.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/support/log.hpp"
#include "lumo/window/use_asset.hpp"

namespace lumo {

namespace {

// The log target under which paint reports an image that failed to paint.
constexpr std::string_view IMG_TARGET = "lumo::elements::img";

// Gives a width by height box whose centre is the centre of bounds. A box larger than bounds gets
// a negative offset and spills out equally on both sides. For example, bounds at (0,0) sized 100
// by 50 with an 80 by 40 box give origin (10,5).
Bounds<Pixels> centred(const Bounds<Pixels>& bounds, float width, float height) {
    float x = bounds.origin.x.value + (bounds.size.width.value - width) * 0.5f;
    float y = bounds.origin.y.value + (bounds.size.height.value - height) * 0.5f;
    return {{px(x), px(y)}, {px(width), px(height)}};
}

// The frame an animation shows now: the next one once the shown one's delay has passed, the
// overshoot counting toward the next; the clock stops while the animation may not run.
void advance_frame(ImgState& state, const RenderImage& image, bool animating, Instant now) {
    const std::size_t frames = image.frame_count();
    // Clamps an index left over from an image with more frames. For example, index 5 with 3 frames
    // becomes 2, and no frames gives 0.
    state.frame_index = frames == 0 ? 0 : std::min(state.frame_index, frames - 1);
    // Clearing the clock means that when animation resumes, the first call only restarts timing,
    // so the paused time is not counted as elapsed.
    if (frames < 2 || !animating) {
        state.last_frame_time.reset();
        return;
    }
    // The first call only starts the clock and does not advance.
    if (!state.last_frame_time) {
        state.last_frame_time = now;
        return;
    }
    Duration elapsed = now - *state.last_frame_time;
    Duration delay = image.frame(state.frame_index).delay;
    if (elapsed >= delay) {
        state.frame_index = (state.frame_index + 1) % frames;
        // For example, with a delay of 100ms and 130ms elapsed, the index steps by one and the
        // clock is set to now minus 30ms. The next frame's delay is then already 30ms in. A call
        // advances at most one frame, however much time has passed.
        state.last_frame_time = now - (elapsed - delay);
    }
}

// The style's missing sides and ratio from the frame's size, the given side keeping the ratio.
void size_from_frame(Style& style, const RenderImage& image, std::size_t frame_index, Pixels rem) {
    float w = 0.0f;
    float h = 0.0f;
    if (frame_index < image.frame_count()) {
        const ImageFrame& frame = image.frame(frame_index);
        // Sizes are in logical pixels: a frame 200 wide at scale factor 2 gives w = 100.
        w = static_cast<float>(frame.width) / image.scale_factor();
        h = static_cast<float>(frame.height) / image.scale_factor();
    }
    // A frame with no width or height has no ratio: it counts as 0 by 0, and every size taken
    // from it is 0 rather than a division by zero.
    bool empty = !(w > 0.0f) || !(h > 0.0f);
    if (empty)
        w = h = 0.0f;
    // scaled(a, b, c) is a*b/c, which keeps the frame's ratio when one side is given.
    auto scaled = [&](float a, float b, float c) { return empty ? 0.0f : a * b / c; };
    // A ratio the style already sets is kept.
    if (!style.aspect_ratio && !empty)
        style.aspect_ratio = w / h;
    Length& width = style.size.width;
    Length& height = style.size.height;
    auto absolute = [](const Length& length) {
        return length.kind == Length::Kind::Pixels || length.kind == Length::Kind::Rems;
    };
    // Both sides auto: the natural width and the natural height, since scaled(h, w, w) is h. A
    // fractional height keeps its value and only the width is filled in.
    if (width.is_auto() && (height.is_auto() || height.kind == Length::Kind::Fraction)) {
        width = Length(lumo::px(w));
        if (height.is_auto())
            height = Length(lumo::px(scaled(h, w, w)));
    } else if (width.is_auto() && absolute(height)) {
        // A pixel or rem height gives width = w * height / h. For example, a 200 by 100 frame with
        // a 50px height gives a 100px width.
        width = Length(lumo::px(scaled(w, height.definite().fixed().to_pixels(rem).value, h)));
    } else if (width.kind == Length::Kind::Fraction && height.is_auto()) {
        // A fractional width with an auto height gets the natural height.
        height = Length(lumo::px(h));
    } else if (absolute(width) && height.is_auto()) {
        // A pixel or rem width gives height = h * width / w. Any other combination of sides is
        // left as it is.
        height = Length(lumo::px(scaled(h, width.definite().fixed().to_pixels(rem).value, w)));
    }
}

// While an image loads: the first layout starts a wake-up for just past the delay; true once the
// delay has passed, when the loading element shows.
bool loading_delay_passed(ImgState& state, Window& window, App& app) {
    Instant now = app.background_executor().now();
    // The comparison is strict, which is why the wake-up below waits one unit past the delay.
    if (state.loading_started)
        return now - state.loading_started->first > IMAGE_LOADING_DELAY;
    // The wake-up notifies the innermost view being drawn, which is the last entry of the rendered
    // view stack.
    std::span<const EntityId> views = window.rendered_view_stack();
    ensure(!views.empty(), "an image laid out while no view is being drawn");
    EntityId view = views.back();
    AnyWindowHandle handle = window.handle();
    task_runtime::Task<void> wake = app.spawn([handle, view](AsyncApp& cx) -> task_runtime::Future<void> {
        // Just past the delay: the loading element shows only on frames strictly later than it,
        // and the frame this wake-up causes must be one.
        auto timer = cx.background_executor().timer(IMAGE_LOADING_DELAY + Duration(1));
        co_await timer;
        // A window or App gone by now has nobody left to show the element to.
        (void)cx.update_window(handle, [view](const AnyView&, Window&, App& inner_app) { inner_app.notify(view); });
    });
    // Storing the start time with the task means later layouts only compare times and never spawn
    // a second wake-up.
    state.loading_started.emplace(now, std::move(wake));
    return false;
}

}  // namespace

// ---- ObjectFit ----

Bounds<Pixels> get_bounds(ObjectFit fit, const Bounds<Pixels>& bounds, Size<std::uint32_t> image_size) {
    float iw = static_cast<float>(image_size.width);
    float ih = static_cast<float>(image_size.height);
    float bw = bounds.size.width.value;
    float bh = bounds.size.height.value;
    // A ratio that is not a number compares false: not wider.
    bool wider = bw / bh > iw / ih;
    // Contain scales the image to fit entirely inside. For example, bounds 200 by 100 with a 100
    // by 100 image are wider, which gives a 100 by 100 box at x offset 50.
    auto contain = [&] { return wider ? centred(bounds, bh / ih * iw, bh) : centred(bounds, bw, bw / iw * ih); };
    switch (fit) {
        case ObjectFit::Fill:
            return bounds;
        case ObjectFit::Contain:
            return contain();
        case ObjectFit::Cover:
            // Cover scales the image to fill the bounds. With the same example it gives 200 by
            // 200, starting 50 above the bounds.
            return wider ? centred(bounds, bw, bw / iw * ih) : centred(bounds, bh / ih * iw, bh);
        case ObjectFit::ScaleDown:
            // ScaleDown keeps the natural size, centred, when the image fits on both sides.
            // Otherwise it behaves as Contain.
            if (bw >= iw && bh >= ih)
                return centred(bounds, iw, ih);
            return contain();
        case ObjectFit::None:
            // None keeps the natural size at the bounds' origin, without centring.
            return {bounds.origin, {px(iw), px(ih)}};
    }
    return bounds;
}

// ---- ImageSource ----

std::optional<ImageResult> ImageSource::use_data(const AnyImageCache* cache, Window& window, App& app) const {
    // Each variant alternative has its own loader. An empty optional is treated by layout_image as
    // still loading, and a result without a value as failed.
    switch (value_.index()) {
        case 0: {
            const Resource& resource = std::get<0>(value_);
            // A cache, when there is one, replaces the window's asset lookup for resources.
            if (cache != nullptr)
                return cache->load(resource, window, app);
            return window.use_asset<AssetLogger<ImageAssetLoader>>(resource, app);
        }
        case 1:
            return ImageResult(std::get<1>(value_));
        case 2:
            return window.use_asset<AssetLogger<ImageDecoder>>(std::get<2>(value_), app);
        default:
            return (*std::get<3>(value_))(window, app);
    }
}

// ---- Img ----

const AnyImageCache* Img::cache(const Window& window) const {
    // The element's own cache takes precedence over the window's cache.
    if (image_cache)
        return &*image_cache;
    return window.image_cache().get();
}

std::pair<LayoutId, ImgLayoutState> Img::request_layout(const std::optional<GlobalElementId>& global_id, Window& window,
                                                        App& app) {
    // layout_image fills this through the captured reference; it is returned beside the layout id.
    ImgLayoutState layout;
    LayoutId id = window.with_optional_element_state<ImgState>(
        global_id, [&](std::optional<std::optional<ImgState>> state, Window& inner_window) {
            // An element with an id on its first frame has a slot with no state yet, so it gets a
            // default ImgState.
            if (state && !*state)
                state->emplace();
            // Without a global id, held is null, and the image has no animation clock and no
            // loading delay.
            ImgState* held = state ? &**state : nullptr;
            LayoutId layout_id = interactivity.request_layout(
                global_id, inner_window, app, [&](const Style& style, Window& nested_window, App& inner_app) {
                    return layout_image(style, held, layout, nested_window, inner_app);
                });
            // The state is handed back so that it is stored for the next frame.
            return std::pair(layout_id, std::move(state).value_or(std::nullopt));
        });
    return {id, std::move(layout)};
}

LayoutId Img::layout_image(Style style, ImgState* img_state, ImgLayoutState& layout, Window& window, App& app) {
    std::optional<ImageResult> data = source.use_data(cache(window), window, app);
    // Animation runs only when reduced motion is off and the window is active.
    bool animating = !app.reduce_motion() && window.is_active();
    std::optional<AnyElement> replacement;

    if (data && data->has_value()) {
        const std::shared_ptr<RenderImage>& image = **data;
        if (img_state != nullptr) {
            advance_frame(*img_state, *image, animating, app.background_executor().now());
            // A loaded image clears the loading start, so that a later reload restarts the delay.
            img_state->loading_started.reset();
            // Without element state, the frame index keeps the layout state's initial value.
            layout.frame_index = img_state->frame_index;
        }
        size_from_frame(style, *image, layout.frame_index, window.rem_size());
        // Another frame is requested only while an animation with several frames can run.
        if (image->frame_count() > 1 && img_state != nullptr && animating)
            window.request_animation_frame();
    } else if (data) {
        // A failed load shows the fallback, if any, and never the loading element.
        if (image_style.fallback)
            replacement = (*image_style.fallback)();
        if (img_state != nullptr)
            img_state->loading_started.reset();
    } else if (img_state != nullptr && loading_delay_passed(*img_state, window, app) && image_style.loading) {
        replacement = (*image_style.loading)();
    }

    // With nothing to show in place of the image, the element is a leaf node.
    if (!replacement)
        return window.request_layout(style, {});
    LayoutId replacement_id = replacement->request_layout(window, app);
    layout.replacement.emplace(std::move(*replacement));
    // The replacement is laid out as the single child.
    return window.request_layout(style, std::span<const LayoutId>(&replacement_id, 1));
}

std::optional<Hitbox> Img::prepaint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds,
                                    ImgLayoutState& layout, Window& window, App& app) {
    return interactivity.prepaint(
        global_id, bounds, bounds.size, window, app,
        [&](const Style&, Point<Pixels>, const std::optional<Hitbox>&, Window& inner_window, App& inner_app) {
            // The replacement is prepainted inside the interactivity step, so it is under the
            // element's content mask and text style.
            if (layout.replacement)
                layout.replacement->prepaint(inner_window, inner_app);
        });
}

void Img::paint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds, ImgLayoutState& layout,
                std::optional<Hitbox>& hitbox, Window& window, App& app) {
    interactivity.paint(
        global_id, bounds, hitbox, window, app, [&](const Style& style, Window& inner_window, App& inner_app) {
            // The image is looked up again rather than kept from layout, so a paint sees the
            // current result.
            std::optional<ImageResult> data = source.use_data(cache(inner_window), inner_window, inner_app);
            if (data && data->has_value()) {
                const std::shared_ptr<RenderImage>& image = **data;
                if (image->frame_count() == 0)
                    return;
                Size<std::uint32_t> size{0, 0};
                if (layout.frame_index < image->frame_count()) {
                    const ImageFrame& frame = image->frame(layout.frame_index);
                    size = {frame.width, frame.height};
                }
                // A zero side would make the fit ratios in get_bounds divide by zero.
                if (size.width == 0 || size.height == 0)
                    return;  // nothing to fit
                Bounds<Pixels> fitted = get_bounds(image_style.object_fit, bounds, size);
                Pixels rem = inner_window.rem_size();
                Corners<Pixels> radii =
                    style.corner_radii.map([&](FixedLength radius) { return radius.to_pixels(rem); });
                std::source_location here = std::source_location::current();
                // Both the element's bounds and the fitted rectangle go to paint_image, together
                // with the frame chosen in layout.
                if (Result<void> painted = inner_window.paint_image(bounds, fitted, radii, image, layout.frame_index,
                                                                    image_style.grayscale);
                    !painted)
                    log::error(IMG_TARGET, "{}:{}: {}", here.file_name(), here.line(), painted.error().message());
                // When an image is painted, the replacement is skipped.
                return;
            }
            if (layout.replacement)
                layout.replacement->paint(inner_window, inner_app);
        });
}

}  // namespace lumo
