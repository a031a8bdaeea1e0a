// The view element's phases, with the cache decision of a cached view.

#include <fmt/format.h>

#include "lumo/runtime/app.hpp"
#include "lumo/runtime/app_dispatch.hpp"
#include "lumo/window/view_element.hpp"

namespace lumo {

namespace {

// Runs f with the refreshing flag set, so that every cached view inside misses as well.
template <class F>
decltype(auto) refreshing(Window& window, F&& f) {
    // The destructor puts back the previous flag even when f throws, so nested calls each restore
    // the value they found.
    struct Restore {
        Window& window;
        bool previous;
        ~Restore() { window.set_refreshing(previous); }
    } restore{window, window.is_refreshing()};
    window.set_refreshing(true);
    return std::forward<F>(f)();
}

}  // namespace

// A view without a render function renders nothing.
std::optional<AnyElement> AnyView::render(Window& window, App& app) const {
    if (render_ == nullptr)
        return std::nullopt;
    return render_(entity_, window, app);
}

std::string AnyView::debug_text() const {
    return fmt::format("AnyView {{ entity: {}, render: {} }}", entity_.debug_text(),
                       reinterpret_cast<const void*>(render_));
}

// The view is consumed, so a second render of the same element fails the ensure; a view that
// renders nothing becomes an Empty element.
AnyElement ViewElement::render(Window& window, App& app) {
    ensure(view.has_value(), "the view was rendered already");
    AnyView rendered = *std::exchange(view, std::nullopt);
    std::optional<AnyElement> element = rendered.render(window, app);
    if (!element)
        return AnyElement(Empty{});
    return std::move(*element);
}

std::pair<LayoutId, ViewElement::LayoutState> ViewElement::request_layout(const std::optional<GlobalElementId>&,
                                                                          Window& window, App& app) {
    // Three paths. Without an entity id, the view is rendered and laid out now as a component. A
    // cached view with a style becomes a leaf laid out from that style alone, with its element
    // left empty until prepaint. Any other view renders and lays out its child now, inside
    // with_rendered_view.
    if (!entity_id)
        return as_component(window, [&]() -> std::pair<LayoutId, LayoutState> {
            AnyElement element = render(window, app);
            LayoutId layout_id = element.request_layout(window, app);
            return {layout_id, std::move(element)};
        });
    return window.with_rendered_view(*entity_id, [&]() -> std::pair<LayoutId, LayoutState> {
        if (cached_style) {
            // A leaf here: the view renders in prepaint, if at all.
            Style style;
            style.refine(*cached_style);
            return {window.request_layout(style, {}), std::nullopt};
        }
        AnyElement element = render(window, app);
        LayoutId layout_id = element.request_layout(window, app);
        return {layout_id, std::move(element)};
    });
}

ViewElement::PrepaintData ViewElement::prepaint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds,
                                                LayoutState& element, Window& window, App& app) {
    if (!entity_id)
        return as_component(window, [&]() -> PrepaintData {
            ensure(element.has_value(), "a component without its element at prepaint");
            element->prepaint(window, app);
            return std::move(element);
        });
    // The view id goes on the next dispatch tree before either path. The element made in
    // request_layout is prepainted when present; a cached view has none and goes to
    // prepaint_cached.
    window.next_dispatch_tree().set_view_id(*entity_id);
    return window.with_rendered_view(*entity_id, [&]() -> PrepaintData {
        if (element) {
            element->prepaint(window, app);
            return std::move(element);
        }
        ensure(global_id.has_value(), "a cached view without a global id");
        return prepaint_cached(*global_id, bounds, window, app);
    });
}

ViewElement::PrepaintData ViewElement::prepaint_cached(const GlobalElementId& global_id, Bounds<Pixels> bounds,
                                                       Window& window, App& app) {
    return window.with_element_state<ViewElementState>(
        global_id, [&](std::optional<ViewElementState> state, Window&) -> std::pair<PrepaintData, ViewElementState> {
            ContentMask<Pixels> content_mask = window.content_mask();
            TextStyle text_style = window.text_style();
            // The stored state is reused only when bounds, content mask and text style match, the
            // view is not dirty and the window is not refreshing. Reuse copies the earlier
            // prepaint output and records where the copy landed. The returned element stays empty,
            // which tells paint to reuse as well.
            if (state && state->bounds == bounds && state->content_mask == content_mask &&
                state->text_style == text_style && !window.dirty_views().contains(*entity_id) &&
                !window.is_refreshing()) {
                PrepaintPosition start = window.prepaint_index();
                window.reuse_prepaint(state->prepaint_range);
                // The window goes on observing what the view read when it rendered.
                app.entities().extend_accessed(state->accessed_entities);
                state->prepaint_range = {start, window.prepaint_index()};
                return {std::nullopt, std::move(*state)};
            }
            state.reset();
            return refreshing(window, [&]() -> std::pair<PrepaintData, ViewElementState> {
                PrepaintPosition start = window.prepaint_index();
                // A miss renders, lays out as a root in the bounds' size and prepaints at
                // bounds.origin as an absolute offset, recording which entities were read so that
                // a later reuse can keep observing them.
                auto [element, accessed] = detect_accessed_entities(app, [&](App& detecting) {
                    AnyElement rendered = render(window, detecting);
                    rendered.layout_as_root(definite_space(bounds.size), window, detecting);
                    window.with_absolute_element_offset(bounds.origin,
                                                        [&] { (void)rendered.prepaint(window, detecting); });
                    return rendered;
                });
                ViewElementState fresh;
                fresh.bounds = bounds;
                fresh.content_mask = content_mask;
                fresh.text_style = std::move(text_style);
                fresh.accessed_entities = std::move(accessed);
                fresh.prepaint_range = {start, window.prepaint_index()};
                return {std::move(element), std::move(fresh)};
            });
        });
}

void ViewElement::paint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels>, LayoutState&,
                        PrepaintData& element, Window& window, App& app) {
    if (!entity_id) {
        as_component(window, [&] {
            ensure(element.has_value(), "a component without its element at paint");
            element->paint(window, app);
        });
        return;
    }
    window.with_rendered_view(*entity_id, [&] {
        if (!cached_style) {
            ensure(element.has_value(), "an uncached view without its element at paint");
            element->paint(window, app);
            return;
        }
        ensure(global_id.has_value(), "a cached view without a global id");
        window.with_element_state<ViewElementState>(*global_id, [&](std::optional<ViewElementState> state, Window&) {
            ensure(state.has_value(), "a cached view without its state at paint");
            PaintPosition start = window.paint_index();
            // A fresh element from prepaint is painted under refreshing; an empty one means a
            // cache hit, so the earlier paint range is copied. The range is recorded either way
            // for the next frame's reuse.
            if (element)
                refreshing(window, [&] { element->paint(window, app); });
            else
                window.reuse_paint(state->paint_range);
            state->paint_range = {start, window.paint_index()};
            return std::pair(std::monostate{}, std::move(*state));
        });
    });
}

}  // namespace lumo
