// The div's phases: its Interactivity's around laying out, prepainting and painting the
// children. Children are laid out even under display none, but then neither prepainted nor
// painted; the scroll offset moves them by one element-offset push, made only when non-zero.

#include "lumo/elements/div.hpp"

#include <limits>

#include "lumo/runtime/app.hpp"

namespace lumo {

namespace {

// The provider's cache for this phase, or null without a provider.
std::shared_ptr<const AnyImageCache> provided_cache(const std::unique_ptr<ImageCacheProvider>& provider, Window& window,
                                                    App& app) {
    if (!provider)
        return nullptr;
    return std::make_shared<const AnyImageCache>(provider->provide(window, app));
}

// The pending request of the handle, carried out once its child has bounds.
void apply_scroll_request(ScrollHandleState& state) {
    // The request waits, still pending, until a prepaint has recorded bounds for its child index;
    // it is only reset once it can be carried out, so each request applies once.
    if (!state.pending_request || state.pending_request->child_index >= state.child_bounds.size())
        return;
    const Bounds<Pixels> child = state.child_bounds[state.pending_request->child_index];
    const Bounds<Pixels> viewport = state.bounds;
    ScrollStrategy strategy = state.pending_request->strategy;
    state.pending_request.reset();

    // Only as far as needed: a child larger than the viewport or before it aligns its start.
    auto bring_into_view = [](Pixels& offset, Pixels viewport_start, Pixels viewport_end, Pixels viewport_extent,
                              Pixels child_start, Pixels child_end, Pixels child_extent) {
        // Example: a viewport spanning 0 to 100 with a child at 150 to 180 and offset 0 fails the
        // first test, then 180 > 100 gives offset 100 - 180 = -80, so the child's end meets the
        // viewport's end. A child at 20 to 50 under offset -40 starts at -20, before 0, so the
        // offset becomes -20.
        if (child_extent > viewport_extent || child_start + offset < viewport_start)
            offset = viewport_start - child_start;
        else if (child_end + offset > viewport_end)
            offset = viewport_end - child_end;
    };
    auto offset = state.offset->borrow_mut();
    // AlignToTop sets the vertical offset whatever the vertical overflow is; the horizontal axis
    // is still only adjusted when it scrolls.
    if (strategy == ScrollStrategy::AlignToTop)
        offset->y = viewport.top() - child.top();
    else if (state.overflow.y == Overflow::Scroll)
        bring_into_view(offset->y, viewport.top(), viewport.bottom(), viewport.size.height, child.top(), child.bottom(),
                        child.size.height);
    if (state.overflow.x == Overflow::Scroll)
        bring_into_view(offset->x, viewport.left(), viewport.right(), viewport.size.width, child.left(), child.right(),
                        child.size.width);
}

}  // namespace

// ---- Building ----

Div& Div::track_focus(const FocusHandle& handle) & {
    // Tracking focus makes the div focusable as well as storing the handle.
    interactivity.focusable = true;
    interactivity.focus_handle = handle;
    return *this;
}

DivFrameState::DivFrameState(DivFrameState&& other) noexcept = default;
DivFrameState& DivFrameState::operator=(DivFrameState&& other) noexcept = default;

// ---- Request layout ----

std::pair<LayoutId, DivFrameState> Div::request_layout(const std::optional<GlobalElementId>& global_id, Window& window,
                                                       App& app) {
    // The cache is installed around the children's layout requests only; prepaint and paint ask
    // the provider again.
    return window.with_image_cache(provided_cache(image_cache, window, app), [&] {
        // Built in place: moving the small vector out misleads GCC 12 into a warning at -O2.
        std::pair<LayoutId, DivFrameState> result;
        // The child ids are kept in the frame state, where prepaint reads each child's laid-out
        // bounds back.
        SmallVec<LayoutId, 2>& child_ids = result.second.child_layout_ids;
        result.first = interactivity.request_layout(
            global_id, window, app, [&](const Style& style, Window& inner_window, App& inner_app) {
                for (AnyElement& child : children)
                    child_ids.push_back(child.request_layout(inner_window, inner_app));
                return inner_window.request_layout(style, {child_ids.data(), child_ids.size()});
            });
        return result;
    });
}

// ---- Prepaint ----

std::optional<Hitbox> Div::prepaint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds,
                                    DivFrameState& frame_state, Window& window, App& app) {
    // Obtained here, outside the interactivity callback, and installed later around the children's
    // prepaint and the listener.
    std::shared_ptr<const AnyImageCache> cache = provided_cache(image_cache, window, app);

    // From the block pool: a listening div is prepainted every frame.
    SmallVec<Bounds<Pixels>, 4> listener_bounds;
    // Reserving only when a listener exists keeps the vector unused otherwise.
    if (prepaint_listener)
        listener_bounds.reserve(frame_state.child_layout_ids.size());

    // The anchor's origin is stored without the window's current element offset, so it is relative
    // to that offset.
    if (interactivity.scroll_anchor)
        *interactivity.scroll_anchor->last_origin->borrow_mut() = bounds.origin - window.element_offset();

    Size<Pixels> content_size = bounds.size;
    // Without children the content size is the div's own size; with them it is the span they
    // cover.
    if (!frame_state.child_layout_ids.empty()) {
        constexpr float largest = std::numeric_limits<float>::max();
        // The far corner starts at the origin: children all above and left of it measure to it.
        Point<Pixels> min{Pixels(largest), Pixels(largest)};
        // Example: one child at (10, 10) sized 20 by 20 gives min (10, 10) and max (30, 30), so a
        // content size of 20 by 20.
        Point<Pixels> max{Pixels(0.0f), Pixels(0.0f)};
        std::optional<BorrowCell<ScrollHandleState>::RefMut> handle_state;
        // The handle's child bounds are cleared so that indices in a scroll request match this
        // frame's children.
        if (interactivity.scroll_handle) {
            handle_state.emplace(interactivity.scroll_handle->state().borrow_mut());
            (*handle_state)->child_bounds.clear();
        }
        for (LayoutId child_id : frame_state.child_layout_ids) {
            Bounds<Pixels> child = window.layout_bounds(child_id);
            min = {child.origin.x.min(min.x), child.origin.y.min(min.y)};
            max = {child.right().max(max.x), child.bottom().max(max.y)};
            // With a scroll handle the bounds go to the handle, so a prepaint listener then
            // receives an empty span.
            if (handle_state)
                (*handle_state)->child_bounds.push_back(child);
            else if (prepaint_listener)
                listener_bounds.push_back(child);
        }
        content_size = {max.x - min.x, max.y - min.y};
    }

    // This runs after the loop's block has released its mutable borrow of the handle state, and
    // after the child bounds it needs are recorded.
    if (interactivity.scroll_handle)
        apply_scroll_request(*interactivity.scroll_handle->state().borrow_mut());

    return interactivity.prepaint(
        global_id, bounds, content_size, window, app,
        [&](const Style& style, Point<Pixels> scroll_offset, const std::optional<Hitbox>&, Window& inner_window,
            App& inner_app) {
            // Under display none the children keep their layout but are neither prepainted nor
            // reported to the listener.
            if (style.display == Display::None)
                return;
            inner_window.with_image_cache(cache, [&] {
                auto prepaint_children = [&] {
                    if (child_prepaint_order) {
                        // The order callback picks which children are prepainted and in what
                        // order; any index past the end is skipped.
                        for (std::size_t index : (*child_prepaint_order)(inner_window, inner_app)) {
                            if (index < children.size())
                                (void)children[index].prepaint(inner_window, inner_app);
                        }
                    } else {
                        for (AnyElement& child : children)
                            (void)child.prepaint(inner_window, inner_app);
                    }
                };
                // The offset is pushed only when non-zero, so an unscrolled div adds no
                // element-offset scope.
                if (scroll_offset == Point<Pixels>{})
                    prepaint_children();
                else
                    inner_window.with_absolute_element_offset(inner_window.element_offset() + scroll_offset,
                                                              prepaint_children);
                // The listener runs after all children have been prepainted, still inside the
                // image cache.
                if (prepaint_listener)
                    (*prepaint_listener)({listener_bounds.data(), listener_bounds.size()}, inner_window, inner_app);
            });
        });
}

// ---- Paint ----

void Div::paint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds, DivFrameState&,
                std::optional<Hitbox>& hitbox, Window& window, App& app) {
    window.with_image_cache(provided_cache(image_cache, window, app), [&] {
        // Without a hitbox the hovered state is empty rather than false.
        interactivity.hovered = hitbox ? std::optional<bool>(hitbox->is_hovered(window)) : std::nullopt;
        interactivity.paint(global_id, bounds, hitbox, window, app,
                            [&](const Style& style, Window& inner_window, App& inner_app) {
                                if (style.display == Display::None)
                                    return;
                                for (AnyElement& child : children)
                                    child.paint(inner_window, inner_app);
                            });
    });
}

// ---- Accessibility ----

void Div::write_a11y_info(A11yNode& node) const {
    // The div's configured properties replace the node's, except for the role, bounds and
    // children, which come from the node as it was passed in.
    A11yNode written = interactivity.a11y.properties;
    written.role = node.role;
    written.bounds = node.bounds;
    written.children = std::move(node.children);
    node = std::move(written);
}

void Div::a11y_synthetic_children(A11yNodeBuilder& builder, A11yNodeId parent) {
    // The synthetic children builder is taken out of the interactivity, so it runs once and a
    // later call finds nothing to build.
    if (std::optional<A11ySyntheticChildren> build = std::exchange(interactivity.a11y_synthetic_children, std::nullopt))
        (*build)(builder, parent);
}

}  // namespace lumo
