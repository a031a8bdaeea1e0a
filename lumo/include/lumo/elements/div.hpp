#pragma once
// Div: the general container, a box styled by a StyleRefinement that holds child elements
// and carries an Interactivity. `div()` makes an empty one; giving it an id makes a
// Stateful<Div>, the same code with per-element state kept from frame to frame.

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

#include "lumo/elements/image_cache.hpp"
#include "lumo/elements/interactive_element.hpp"
#include "lumo/elements/interactivity.hpp"
#include "lumo/elements/styled.hpp"
#include "lumo/elements/tooltip.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo/window/element.hpp"

namespace lumo {

class App;

// What request layout hands to prepaint and paint: the children's layout ids, in child order.
struct DivFrameState {
    SmallVec<LayoutId, 2> child_layout_ids;

    DivFrameState() = default;
    DivFrameState(const DivFrameState&) = default;
    DivFrameState& operator=(const DivFrameState&) = default;
    // Out of line: inlined into its callers, GCC 12 warns falsely at -O2 of reading past the
    // small vector's inline ids.
    DivFrameState(DivFrameState&& other) noexcept;
    DivFrameState& operator=(DivFrameState&& other) noexcept;
};

// An element with an id: runs its element's code, which then keeps element state.
template <class E>
class Stateful;

class Div : public ParentElement<Div>, public Styled<Div>, public InteractiveElement<Div> {
public:
    using LayoutState = DivFrameState;
    using PrepaintData = std::optional<Hitbox>;
    using PrepaintListener = UniqueFunction<void(std::span<const Bounds<Pixels>>, Window&, App&)>;
    using ChildPrepaintOrder = UniqueFunction<SmallVec<std::size_t, 8>(Window&, App&)>;

    Div() = default;
    Div(Div&&) noexcept = default;
    Div& operator=(Div&&) noexcept = default;

    Interactivity interactivity;
    SmallVec<AnyElement, 2> children;
    std::optional<PrepaintListener> prepaint_listener;
    std::unique_ptr<ImageCacheProvider> image_cache;
    std::optional<ChildPrepaintOrder> child_prepaint_order;

    // ---- Building ----
    SmallVec<AnyElement, 2>& children_mut() { return children; }
    Interactivity& interactivity_mut() { return interactivity; }
    // Gives the div an id: it keeps element state from now on.
    Stateful<Div> id(ElementId id) &&;
    // The div becomes focusable with a clone of the handle, dropping any held before.
    Div& track_focus(const FocusHandle& handle) &;
    Div&& track_focus(const FocusHandle& handle) && { return std::move(track_focus(handle)); }
    // The div keeps a focus handle in its element state (with an id; without one it has none).
    Div& focusable() & {
        interactivity.focusable = true;
        return *this;
    }
    Div&& focusable() && { return std::move(focusable()); }
    // The div scrolls by the handle's offset and records its state there.
    Div& track_scroll(const ScrollHandle& handle) & {
        interactivity.scroll_handle = handle;
        return *this;
    }
    Div&& track_scroll(const ScrollHandle& handle) && { return std::move(track_scroll(handle)); }
    Div& on_prepaint(PrepaintListener listener) & {
        prepaint_listener.emplace(std::move(listener));
        return *this;
    }
    Div&& on_prepaint(PrepaintListener listener) && { return std::move(on_prepaint(std::move(listener))); }
    Div& with_image_cache(std::unique_ptr<ImageCacheProvider> provider) & {
        image_cache = std::move(provider);
        return *this;
    }
    Div&& with_image_cache(std::unique_ptr<ImageCacheProvider> provider) && {
        return std::move(with_image_cache(std::move(provider)));
    }
    Div& with_child_prepaint_order(ChildPrepaintOrder order) & {
        child_prepaint_order.emplace(std::move(order));
        return *this;
    }
    Div&& with_child_prepaint_order(ChildPrepaintOrder order) && {
        return std::move(with_child_prepaint_order(std::move(order)));
    }

    // ---- The element (div.cpp) ----
    std::optional<ElementId> id() const { return interactivity.element_id; }
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>& global_id, Window& window,
                                                    App& app);
    PrepaintData prepaint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds,
                          LayoutState& frame_state, Window& window, App& app);
    void paint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds, LayoutState& frame_state,
               PrepaintData& hitbox, Window& window, App& app);

    // ---- Accessibility ----
    std::optional<A11yRole> a11y_role() const { return interactivity.a11y.role; }
    void write_a11y_info(A11yNode& node) const;
    void a11y_synthetic_children(A11yNodeBuilder& builder, A11yNodeId parent);
};

template <>
class Stateful<Div> : public ParentElement<Stateful<Div>>,
                      public Styled<Stateful<Div>>,
                      public InteractiveElement<Stateful<Div>>,
                      public StatefulInteractiveElement<Stateful<Div>>,
                      public TooltipSetters<Stateful<Div>> {
public:
    using LayoutState = Div::LayoutState;
    using PrepaintData = Div::PrepaintData;

    explicit Stateful(Div element) : element_(std::move(element)) {}

    Div& element() noexcept { return element_; }
    SmallVec<AnyElement, 2>& children_mut() { return element_.children; }
    Interactivity& interactivity_mut() { return element_.interactivity; }
    Stateful& track_focus(const FocusHandle& handle) & {
        element_.track_focus(handle);
        return *this;
    }
    Stateful&& track_focus(const FocusHandle& handle) && { return std::move(track_focus(handle)); }
    Stateful& focusable() & {
        element_.focusable();
        return *this;
    }
    Stateful&& focusable() && { return std::move(focusable()); }
    Stateful& track_scroll(const ScrollHandle& handle) & {
        element_.track_scroll(handle);
        return *this;
    }
    Stateful&& track_scroll(const ScrollHandle& handle) && { return std::move(track_scroll(handle)); }
    Stateful& on_prepaint(Div::PrepaintListener listener) & {
        element_.on_prepaint(std::move(listener));
        return *this;
    }
    Stateful&& on_prepaint(Div::PrepaintListener listener) && { return std::move(on_prepaint(std::move(listener))); }

    std::optional<ElementId> id() const { return element_.id(); }
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>& global_id, Window& window,
                                                    App& app) {
        return element_.request_layout(global_id, window, app);
    }
    PrepaintData prepaint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds,
                          LayoutState& frame_state, Window& window, App& app) {
        return element_.prepaint(global_id, bounds, frame_state, window, app);
    }
    void paint(const std::optional<GlobalElementId>& global_id, Bounds<Pixels> bounds, LayoutState& frame_state,
               PrepaintData& hitbox, Window& window, App& app) {
        element_.paint(global_id, bounds, frame_state, hitbox, window, app);
    }
    std::optional<A11yRole> a11y_role() const { return element_.a11y_role(); }
    void write_a11y_info(A11yNode& node) const { element_.write_a11y_info(node); }
    void a11y_synthetic_children(A11yNodeBuilder& builder, A11yNodeId parent) {
        element_.a11y_synthetic_children(builder, parent);
    }

private:
    Div element_;
};

inline Stateful<Div> Div::id(ElementId id) && {
    interactivity.element_id = std::move(id);
    return Stateful<Div>(std::move(*this));
}

// An empty div.
inline Div div() { return Div(); }

}  // namespace lumo
