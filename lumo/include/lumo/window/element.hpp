#pragma once
// The element protocol. An element lives for one draw: it asks for a layout node (request
// layout), is told its bounds and registers what answers input (prepaint), then adds its
// primitives to the scene (paint). `Drawable<E>` owns one element and enforces that order;
// `AnyElement` is the type-erased handle to a Drawable placed in the draw's element arena.
//
// Sections: the Element concept; Drawable and its phases; Empty; IntoElement and
// ParentElement. AnyElement is in any_element.hpp, so that the window can hold elements.

#include <concepts>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/layout_engine.hpp"
#include "lumo/foundation/style.hpp"
#include "lumo/foundation/text_style.hpp"
#include "lumo/runtime/arena.hpp"
#include "lumo/runtime/focus.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/window/accessibility_tree.hpp"
#include "lumo/window/any_element.hpp"
#include "lumo/window/dispatch_tree.hpp"
#include "lumo/window/element_id.hpp"
#include "lumo/window/element_state.hpp"
#include "lumo/window/mouse_event.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

class App;

// ---- The Element concept ----
//
// An element type E declares `LayoutState` (what request layout hands on) and `PrepaintData`
// (what prepaint hands on to paint), and answers:
//   std::optional<ElementId> id() const;
//   std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window&, App&);
//   PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, Window&, App&);
//   void paint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, PrepaintData&, Window&, App&);
// Only Drawable calls these. An element with an accessibility node also answers (each optional):
//   std::optional<A11yRole> a11y_role() const;                   // none: no node
//   void write_a11y_info(A11yNode&) const;                       // the node's properties
//   void a11y_synthetic_children(A11yNodeBuilder&, A11yNodeId);  // nodes without elements
template <class E>
concept Element = std::movable<E> &&
    requires(E& element, const E& const_element, const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds,
             typename E::LayoutState& layout, typename E::PrepaintData& prepaint, Window& window, App& app) {
    { const_element.id() } -> std::same_as<std::optional<ElementId>>;
    { element.request_layout(global_id, window, app) } -> std::same_as<std::pair<LayoutId, typename E::LayoutState>>;
    { element.prepaint(global_id, bounds, layout, window, app) } -> std::same_as<typename E::PrepaintData>;
    { element.paint(global_id, bounds, layout, prepaint, window, app) } -> std::same_as<void>;
};

// ---- Drawable ----

namespace detail {

// Opens the element's accessibility node, when it has a role and its id was not taken yet
// this frame; the id of the node opened.
template <class E>
std::optional<A11yNodeId> open_a11y_node(const E& element, const GlobalElementId& global_id,
                                         const Bounds<Pixels>& bounds, Window& window) {
    if constexpr (requires { element.a11y_role(); }) {
        std::optional<A11yRole> role = element.a11y_role();
        if (!role)
            return std::nullopt;
        A11yNodeId id = global_id.a11y_node_id();
        A11yNode node;
        node.role = *role;
        float scale = window.scale_factor();
        node.bounds = A11yRect{static_cast<double>(bounds.origin.x.value * scale),
                               static_cast<double>(bounds.origin.y.value * scale),
                               static_cast<double>((bounds.origin.x.value + bounds.size.width.value) * scale),
                               static_cast<double>((bounds.origin.y.value + bounds.size.height.value) * scale)};
        if constexpr (requires(A11yNode & n) { element.write_a11y_info(n); })
            element.write_a11y_info(node);
        window.a11y().set_bounds(id, bounds);
        if (!window.a11y().builder().push(id, std::move(node)))
            return std::nullopt;  // a second element with the same global id
        return id;
    } else {
        return std::nullopt;
    }
}

// After the element's children: its synthetic children, then the node closes.
template <class E>
void close_a11y_node(E& element, A11yNodeId id, Window& window) {
    if constexpr (requires(A11yNodeBuilder & builder) { element.a11y_synthetic_children(builder, id); })
        element.a11y_synthetic_children(window.a11y().builder(), id);
    window.a11y().builder().pop();
}

}  // namespace detail

template <class E, class LayoutState, class PrepaintData>
struct ElementDrawPhase {
    struct Fresh {};
    struct LayoutRequested {
        LayoutId layout_id;
        std::optional<GlobalElementId> global_id;
        LayoutState layout;
    };
    struct Measured {
        LayoutId layout_id;
        std::optional<GlobalElementId> global_id;
        Size<AvailableSpace> available_space;
        LayoutState layout;
    };
    struct Prepainted {
        DispatchNodeId node_id;
        std::optional<GlobalElementId> global_id;
        Bounds<Pixels> bounds;
        LayoutState layout;
        PrepaintData prepaint;
    };
    struct Finished {};
    // The index is the phase's tag.
    using Value = std::variant<Fresh, LayoutRequested, Measured, Prepainted, Finished>;
};

template <class E>
class Drawable final : public ElementObject {
public:
    static_assert(Element<E>);
    using LayoutState = typename E::LayoutState;
    using PrepaintData = typename E::PrepaintData;
    using Phases = ElementDrawPhase<E, LayoutState, PrepaintData>;

    explicit Drawable(E element) : element_(std::move(element)) {}

    void* inner_element() noexcept override { return &element_; }
    E& element() noexcept { return element_; }
    std::size_t phase_index() const noexcept { return phase_.index(); }

    LayoutId request_layout(Window& window, App& app) override {
        if (!std::holds_alternative<typename Phases::Fresh>(take_phase()))
            fatal("must call request_layout only once");
        std::optional<GlobalElementId> global_id;
        std::optional<ElementId> id = element_.id();
        if (id) {
            window.push_element_id(std::move(*id));
            global_id = window.global_element_id();
        }
        auto [layout_id, layout] = element_.request_layout(global_id, window, app);
        if (global_id)
            window.pop_element_id();
        phase_.template emplace<typename Phases::LayoutRequested>(layout_id, std::move(global_id), std::move(layout));
        return layout_id;
    }

    Size<Pixels> layout_as_root(Size<AvailableSpace> available_space, Window& window, App& app) override {
        if (std::holds_alternative<typename Phases::Fresh>(phase_))
            request_layout(window, app);
        typename Phases::Value phase = take_phase();
        std::optional<typename Phases::Measured> measured;
        if (auto* requested = std::get_if<typename Phases::LayoutRequested>(&phase)) {
            window.compute_layout(requested->layout_id, available_space, app);
            measured.emplace(requested->layout_id, std::move(requested->global_id), available_space,
                             std::move(requested->layout));
        } else if (auto* previous = std::get_if<typename Phases::Measured>(&phase)) {
            // The same space gives the same layout: skip the work.
            if (!(previous->available_space == available_space))
                window.compute_layout(previous->layout_id, available_space, app);
            previous->available_space = available_space;
            measured.emplace(std::move(*previous));
        } else {
            fatal("cannot measure after painting");
        }
        LayoutId layout_id = measured->layout_id;
        phase_ = std::move(*measured);
        return window.layout_bounds(layout_id).size;
    }

    void prepaint(Window& window, App& app) override {
        typename Phases::Value phase = take_phase();
        LayoutId layout_id;
        std::optional<GlobalElementId> global_id;
        LayoutState* layout = nullptr;
        if (auto* requested = std::get_if<typename Phases::LayoutRequested>(&phase)) {
            layout_id = requested->layout_id;
            global_id = std::move(requested->global_id);
            layout = &requested->layout;
        } else if (auto* measured = std::get_if<typename Phases::Measured>(&phase)) {
            layout_id = measured->layout_id;
            global_id = std::move(measured->global_id);
            layout = &measured->layout;
        } else {
            fatal("must call request_layout before prepaint");
        }
        // The stored global id is reused, not rebuilt.
        if (std::optional<ElementId> id = element_.id())
            window.push_element_id(std::move(*id));
        Bounds<Pixels> bounds = window.layout_bounds(layout_id);
        // Open while the element and its children prepaint, so their nodes become its children.
        std::optional<A11yNodeId> a11y_node;
        if (global_id && window.a11y().is_active_this_frame())
            a11y_node = detail::open_a11y_node(element_, *global_id, bounds, window);
        DispatchNodeId node_id = window.next_dispatch_tree().push_node();
        PrepaintData data = element_.prepaint(global_id, bounds, *layout, window, app);
        window.next_dispatch_tree().pop_node();
        if (a11y_node)
            detail::close_a11y_node(element_, *a11y_node, window);
        if (global_id)
            window.pop_element_id();
        phase_.template emplace<typename Phases::Prepainted>(node_id, std::move(global_id), bounds, std::move(*layout),
                                                             std::move(data));
    }

    void paint(Window& window, App& app) override {
        typename Phases::Value phase = take_phase();
        auto* prepainted = std::get_if<typename Phases::Prepainted>(&phase);
        if (prepainted == nullptr)
            fatal("must call prepaint before paint");
        if (std::optional<ElementId> id = element_.id())
            window.push_element_id(std::move(*id));
        window.next_dispatch_tree().set_active_node(prepainted->node_id);
        element_.paint(prepainted->global_id, prepainted->bounds, prepainted->layout, prepainted->prepaint, window,
                       app);
        if (prepainted->global_id)
            window.pop_element_id();
        phase_.template emplace<typename Phases::Finished>();
    }

private:
    typename Phases::Value take_phase() { return std::exchange(phase_, typename Phases::Fresh{}); }

    E element_;
    typename Phases::Value phase_;
};

// ---- Empty ----

struct Empty {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;

    std::optional<ElementId> id() const { return std::nullopt; }
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window, App&) {
        return {window.request_layout(Style{}, {}), {}};
    }
    PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, Window&, App&) {
        return {};
    }
    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, PrepaintData&, Window&, App&) {}
};

// ---- IntoElement and ParentElement ----

// How a type that cannot have members (a string) converts: a specialization beside its
// element answers `static E convert(T)`.
template <class T>
struct IntoElementFor {};

// A value that converts into an element: an element itself, a type with into_element(), or
// one with an IntoElementFor specialization.
template <class T>
concept IntoElement = std::same_as<std::decay_t<T>, AnyElement> || Element<std::decay_t<T>> || requires(T&& value) {
    { std::forward<T>(value).into_element() } -> Element;
} || requires(T&& value) {
    { IntoElementFor<std::decay_t<T>>::convert(std::forward<T>(value)) } -> Element;
};

template <IntoElement T>
requires(!std::same_as<std::decay_t<T>, AnyElement>) auto into_element(T&& value) {
    if constexpr (Element<std::decay_t<T>>)
        return std::decay_t<T>(std::forward<T>(value));
    else if constexpr (requires { std::forward<T>(value).into_element(); })
        return std::forward<T>(value).into_element();
    else
        return IntoElementFor<std::decay_t<T>>::convert(std::forward<T>(value));
}

template <IntoElement T>
AnyElement into_any_element(T&& value) {
    if constexpr (std::same_as<std::decay_t<T>, AnyElement>)
        return std::forward<T>(value);
    else
        return AnyElement(into_element(std::forward<T>(value)));
}

// Mixed into elements that hold children: Derived exposes `children_mut()`, a container of
// AnyElement.
template <class Derived>
class ParentElement {
public:
    template <class T>
    Derived& child(T&& value) & {
        self().children_mut().push_back(into_any_element(std::forward<T>(value)));
        return self();
    }
    template <class T>
    Derived&& child(T&& value) && {
        return std::move(child(std::forward<T>(value)));
    }
    template <class Range>
    Derived& children(Range&& values) & {
        for (auto&& value : values)
            self().children_mut().push_back(into_any_element(std::forward<decltype(value)>(value)));
        return self();
    }
    template <class Range>
    Derived&& children(Range&& values) && {
        return std::move(children(std::forward<Range>(values)));
    }

private:
    Derived& self() { return static_cast<Derived&>(*this); }
};

// ---- Window's element-facing templates ----
// Declared in window.hpp; defined here, beside the layout engine they need.

template <class F>
LayoutId Window::request_measured_layout(const Style& style, F measure) {
    return layout_engine().request_measured_layout(style, rem_size(), scale_factor(), std::move(measure));
}

static_assert(StylePainter<Window>);

}  // namespace lumo
