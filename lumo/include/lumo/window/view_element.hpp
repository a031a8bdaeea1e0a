#pragma once
// A view as an element: it renders the view into an element tree in request layout and runs
// that tree's phases with the view on the stack of views being drawn, its dispatch node tied
// to the view. (View caching builds on this.)

#include <optional>
#include <utility>

#include "lumo/window/element.hpp"

namespace lumo {

struct ViewElement {
    using LayoutState = std::optional<AnyElement>;
    using PrepaintData = std::optional<AnyElement>;

    AnyView view;

    std::optional<ElementId> id() const { return ElementId::view(view.entity_id()); }

    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window, App& app) {
        return window.with_rendered_view(view.entity_id(), [&]() -> std::pair<LayoutId, LayoutState> {
            std::optional<AnyElement> element = view.render(window, app);
            if (!element)
                element.emplace(Empty{});
            LayoutId layout_id = element->request_layout(window, app);
            return {layout_id, std::move(element)};
        });
    }

    PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState& element, Window& window,
                          App& app) {
        window.next_dispatch_tree().set_view_id(view.entity_id());
        window.with_rendered_view(view.entity_id(), [&] { element->prepaint(window, app); });
        return std::move(element);
    }

    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, PrepaintData& element,
               Window& window, App& app) {
        window.with_rendered_view(view.entity_id(), [&] { element->paint(window, app); });
    }
};

}  // namespace lumo
