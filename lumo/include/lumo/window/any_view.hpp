#pragma once
// AnyView: a view entity with its render function, type erased, as a window holds its root, a
// prompt or a dragged item, and as the App hands a window's root to a window update. It names
// the window, the App and the element types only, so that the App's header can speak of views
// without the window's.

#include <optional>
#include <string>
#include <utility>

#include "lumo/runtime/entity_map.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/type_id.hpp"

namespace lumo {

template <class V>
class Context;
class AnyElement;
class App;
class Window;
struct StyleRefinement;
struct ViewElement;

namespace detail {
// Renders the view V (its `render(Window&, Context<V>&)`) inside an update of its entity. A
// is the App, named late because the App sits above the window.
// The element type is a parameter so that this header need not define it.
template <class V, class A, class Element = AnyElement>
Element render_view(const AnyEntity& entity, Window& window, A& app) {
    // The function was chosen from the entity's type: a mismatch is a broken invariant.
    std::optional<Entity<V>> typed = entity.downcast<V>();
    ensure(typed.has_value(), "a view rendered with another type's render function");
    Entity<V> view = std::move(*typed);
    return app.update_entity(view, [&](V& value, auto& cx) { return into_any_element(value.render(window, cx)); });
}
template <class V>
concept RenderedView = requires(V& view, Window& window, Context<V>& cx) {
    view.render(window, cx);
};
}  // namespace detail

// A view entity as a window's root: its handle, type erased, and its render function (a view
// type without one renders nothing).
class AnyView {
public:
    using RenderFn = AnyElement (*)(const AnyEntity&, Window&, App&);

    template <class V>
    explicit AnyView(const Entity<V>& view) : entity_(view.into_any()) {
        if constexpr (detail::RenderedView<V>)
            render_ = &detail::render_view<V, App>;
    }
    explicit AnyView(AnyEntity entity) noexcept : entity_(std::move(entity)) {}

    // The view's element tree for this draw, in the element arena; none without a render.
    std::optional<AnyElement> render(Window& window, App& app) const;

    const AnyEntity& entity() const noexcept { return entity_; }
    EntityId entity_id() const noexcept { return entity_.entity_id(); }
    TypeId entity_type() const noexcept { return entity_.entity_type(); }
    template <class V>
    std::optional<Entity<V>> downcast() const {
        return entity_.downcast<V>();
    }

    // "AnyView { entity: ..., render: <address> }".
    std::string debug_text() const;

    // The view as an element, rendered afresh every frame (view.hpp).
    ViewElement into_element() const;
    // The view as an element laid out as a leaf of the given style, whose earlier output is
    // reused while the view is clean (view.hpp).
    ViewElement cached(StyleRefinement style) const;

private:
    AnyEntity entity_;
    RenderFn render_ = nullptr;
};

}  // namespace lumo
