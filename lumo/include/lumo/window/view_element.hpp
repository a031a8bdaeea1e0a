#pragma once
// A view as an element. Uncached, it renders the view in request layout and runs the rendered
// tree's phases with the view on the stack of views being drawn and its dispatch node tied to
// the view. Cached, it is a leaf of its cached style in its parent's layout and renders in
// prepaint only when something it depends on changed; otherwise it copies the previous
// frame's prepaint and paint output of the view (view.cpp).

#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "lumo/window/element.hpp"

namespace lumo {

// Kept between frames under a cached view element's global id.
struct ViewElementState {
    // What the output depends on besides the entities.
    Bounds<Pixels> bounds{};
    ContentMask<Pixels> content_mask{};
    TextStyle text_style;
    // The entities first read in their draw while the view last rendered.
    std::unordered_set<EntityId> accessed_entities;
    PrepaintRange prepaint_range;
    // All zero until the view has painted once.
    PaintRange paint_range;
};

struct ViewElement {
    using LayoutState = std::optional<AnyElement>;
    using PrepaintData = std::optional<AnyElement>;

    explicit ViewElement(AnyView of_view, std::optional<StyleRefinement> cached_as = std::nullopt)
        : cached_style(std::move(cached_as)), entity_id(of_view.entity_id()), view(std::move(of_view)) {}
    // A stateless component: no entity id, so it is known by its type name and never cached.
    static ViewElement component(AnyView of_view) {
        ViewElement element(std::move(of_view));
        element.entity_id.reset();
        return element;
    }

    // The type name a component is known by on the element-id stack.
    static constexpr std::string_view COMPONENT_NAME = "lumo::view::AnyView";

    std::optional<ElementId> id() const {
        return entity_id ? std::optional(ElementId::view(*entity_id)) : std::nullopt;
    }

    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>& global_id, Window& window,
                                                    App& app);
    PrepaintData prepaint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds, LayoutState& element,
                          Window& window, App& app);
    void paint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds, LayoutState& layout,
               PrepaintData& element, Window& window, App& app);

    // Present: drawn cached.
    std::optional<StyleRefinement> cached_style;
    // Absent for a component.
    std::optional<EntityId> entity_id;
    // Taken out when the view renders.
    std::optional<AnyView> view;

private:
    // The view's tree for this draw; a view type without a render gives an empty element.
    AnyElement render(Window& window, App& app);
    // Runs f with the component's name pushed on the element-id stack.
    template <class F>
    decltype(auto) as_component(Window& window, F&& f) {
        window.push_element_id(ElementId::name(SharedText(COMPONENT_NAME)));
        struct Pop {
            Window& window;
            ~Pop() { window.pop_element_id(); }
        } pop{window};
        return std::forward<F>(f)();
    }
    PrepaintData prepaint_cached(const GlobalElementId& global_id, Bounds<Pixels> bounds, Window& window, App& app);
};

inline ViewElement AnyView::into_element() const { return ViewElement(*this); }
inline ViewElement AnyView::cached(StyleRefinement style) const { return ViewElement(*this, std::move(style)); }

}  // namespace lumo
