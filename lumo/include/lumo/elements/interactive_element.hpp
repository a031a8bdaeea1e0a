#pragma once
// InteractiveElement<T> and StatefulInteractiveElement<T>: the builders that fill the
// Interactivity of an element (T gives `interactivity_mut()`): state styles and groups, mouse,
// key and action listeners, drop targets and tab order. The stateful half needs state
// kept from frame to frame (clicks, drags, hover reports, the active style), so only an
// element with an id mixes it in. Every builder returns the element, on an lvalue or an
// rvalue alike.
//
// A style builder is f(StyleRefinement) -> StyleRefinement, given a default refinement.

#include <memory>
#include <utility>

#include "lumo/elements/interactivity.hpp"
#include "lumo/foundation/style.hpp"
#include "lumo/platform/action.hpp"
#include "lumo/platform/platform_input.hpp"
#include "lumo/runtime/key_context.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/support/type_id.hpp"
#include "lumo/window/hit_test.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

namespace detail {

template <class F>
std::unique_ptr<StyleRefinement> build_style(F&& f) {
    return std::make_unique<StyleRefinement>(std::forward<F>(f)(StyleRefinement{}));
}

// A mouse listener of the element that acts in one phase, while the element is hovered.
template <class E, class F>
ElementMouseListener<E> hovered_in_phase(DispatchPhase wanted, F f) {
    return [f = std::move(f), wanted](const E& event, DispatchPhase phase, const Hitbox& hitbox, Window& window,
                                      App& app) mutable {
        if (phase == wanted && hitbox.is_hovered(window))
            f(event, window, app);
    };
}

template <class E, class F>
ElementKeyListener<E> key_in_phase(DispatchPhase wanted, F f) {
    return [f = std::move(f), wanted](const E& event, DispatchPhase phase, Window& window, App& app) mutable {
        if (phase == wanted)
            f(event, window, app);
    };
}

template <class A, class F>
std::pair<ActionTypeId, ElementActionListener> action_in_phase(DispatchPhase wanted, F f) {
    return {action_type_id<A>(),
            [f = std::move(f), wanted](const Action& action, DispatchPhase phase, Window& window, App& app) mutable {
                // Dispatch hands a listener only actions of its type.
                if (phase == wanted)
                    f(static_cast<const A&>(action), window, app);
            }};
}

}  // namespace detail

// The rvalue form of a builder: the lvalue form, moved out.
#define LUMO_RVALUE_BUILDER(name)                                  \
    template <class... Args>                                       \
    T&& name(Args&&... args)&& {                                   \
        return std::move(this->name(std::forward<Args>(args)...)); \
    }

template <class T>
class InteractiveElement {
public:
    // ---- Groups and state styles ----

    // Publishes the element's hitbox under the name to its descendants while it paints.
    T& group(SharedText name) & {
        record().group = std::move(name);
        return self();
    }
    LUMO_RVALUE_BUILDER(group)

    // While the element is hovered (not while a drag is active).
    template <class F>
    T& hover(F&& f) & {
        record().hover_style = detail::build_style(std::forward<F>(f));
        return self();
    }
    LUMO_RVALUE_BUILDER(hover)

    // While the innermost enclosing element of the group is hovered.
    template <class F>
    T& group_hover(SharedText group, F&& f) & {
        record().group_hover_style = GroupStyle{std::move(group), detail::build_style(std::forward<F>(f))};
        return self();
    }
    LUMO_RVALUE_BUILDER(group_hover)

    // While the element's focus handle is focused.
    template <class F>
    T& focus(F&& f) & {
        record().focus_style = detail::build_style(std::forward<F>(f));
        return self();
    }
    LUMO_RVALUE_BUILDER(focus)

    // While the element or a descendant is focused.
    template <class F>
    T& in_focus(F&& f) & {
        record().focus_within_style = detail::build_style(std::forward<F>(f));
        return self();
    }
    LUMO_RVALUE_BUILDER(in_focus)

    // While the element is focused and the keyboard was the last input.
    template <class F>
    T& focus_visible(F&& f) & {
        record().focus_visible_style = detail::build_style(std::forward<F>(f));
        return self();
    }
    LUMO_RVALUE_BUILDER(focus_visible)

    // While a drag of an S is over the element: f(StyleRefinement, const S&, Window&, App&).
    template <class S, class F>
    T& drag_over(F f) & {
        record().drag_over_styles.emplace_back(
            TypeId::of<S>(), [f = std::move(f)](const std::shared_ptr<void>& value, Window& window, App& app) mutable {
                return f(StyleRefinement{}, *static_cast<const S*>(value.get()), window, app);
            });
        return self();
    }
    template <class S, class F>
    T&& drag_over(F f) && {
        return std::move(drag_over<S>(std::move(f)));
    }

    // While a drag of an S is over the innermost enclosing element of the group.
    template <class S, class F>
    T& group_drag_over(SharedText group, F&& f) & {
        record().group_drag_over_styles.emplace_back(
            TypeId::of<S>(), GroupStyle{std::move(group), detail::build_style(std::forward<F>(f))});
        return self();
    }
    template <class S, class F>
    T&& group_drag_over(SharedText group, F&& f) && {
        return std::move(group_drag_over<S>(std::move(group), std::forward<F>(f)));
    }

    // Nothing beneath the element is hovered or hit through it.
    T& block_mouse() & {
        record().hitbox_behavior = HitboxBehavior::BlockMouse;
        return self();
    }
    LUMO_RVALUE_BUILDER(block_mouse)

    // ---- Mouse: f(const Event&, Window&, App&), while the element is hovered ----

    // A press of that button, in the bubble phase.
    template <class F>
    T& on_mouse_down(MouseButton button, F f) & {
        record().mouse_down_listeners.push_back(detail::hovered_in_phase<MouseDownEvent>(
            DispatchPhase::Bubble,
            [button, f = std::move(f)](const MouseDownEvent& event, Window& window, App& app) mutable {
                if (event.button == button)
                    f(event, window, app);
            }));
        return self();
    }
    LUMO_RVALUE_BUILDER(on_mouse_down)

    // A press of any button, in the bubble phase.
    template <class F>
    T& on_any_mouse_down(F f) & {
        record().mouse_down_listeners.push_back(
            detail::hovered_in_phase<MouseDownEvent>(DispatchPhase::Bubble, std::move(f)));
        return self();
    }
    LUMO_RVALUE_BUILDER(on_any_mouse_down)

    // A press of any button, in the capture phase (before any descendant sees it).
    template <class F>
    T& capture_any_mouse_down(F f) & {
        record().mouse_down_listeners.push_back(
            detail::hovered_in_phase<MouseDownEvent>(DispatchPhase::Capture, std::move(f)));
        return self();
    }
    LUMO_RVALUE_BUILDER(capture_any_mouse_down)

    // A release of that button, in the bubble phase.
    template <class F>
    T& on_mouse_up(MouseButton button, F f) & {
        record().mouse_up_listeners.push_back(detail::hovered_in_phase<MouseUpEvent>(
            DispatchPhase::Bubble,
            [button, f = std::move(f)](const MouseUpEvent& event, Window& window, App& app) mutable {
                if (event.button == button)
                    f(event, window, app);
            }));
        return self();
    }
    LUMO_RVALUE_BUILDER(on_mouse_up)

    // A release of any button, in the capture phase.
    template <class F>
    T& capture_any_mouse_up(F f) & {
        record().mouse_up_listeners.push_back(
            detail::hovered_in_phase<MouseUpEvent>(DispatchPhase::Capture, std::move(f)));
        return self();
    }
    LUMO_RVALUE_BUILDER(capture_any_mouse_up)

    template <class F>
    T& on_mouse_move(F f) & {
        record().mouse_move_listeners.push_back(
            detail::hovered_in_phase<MouseMoveEvent>(DispatchPhase::Bubble, std::move(f)));
        return self();
    }
    LUMO_RVALUE_BUILDER(on_mouse_move)

    template <class F>
    T& on_scroll_wheel(F f) & {
        record().scroll_wheel_listeners.push_back(
            detail::hovered_in_phase<ScrollWheelEvent>(DispatchPhase::Bubble, std::move(f)));
        return self();
    }
    LUMO_RVALUE_BUILDER(on_scroll_wheel)

    // ---- Drops: f(const S&, Window&, App&) when a drag of an S is released over the element ----

    template <class S, class F>
    T& on_drop(F f) & {
        record().drop_listeners.emplace_back(
            TypeId::of<S>(), [f = std::move(f)](const std::shared_ptr<void>& value, Window& window, App& app) mutable {
                f(*static_cast<const S*>(value.get()), window, app);
            });
        return self();
    }
    template <class S, class F>
    T&& on_drop(F f) && {
        return std::move(on_drop<S>(std::move(f)));
    }

    // Whether the dragged value may be dropped here; a refusal also drops the drag-over styles.
    T& can_drop(DropFilter filter) & {
        record().drop_filter.emplace(std::move(filter));
        return self();
    }
    LUMO_RVALUE_BUILDER(can_drop)

    // ---- Keys and actions, on the element's dispatch node ----

    T& key_context(KeyContext context) & {
        record().key_context = std::move(context);
        return self();
    }
    LUMO_RVALUE_BUILDER(key_context)

    // f(const KeyDownEvent&, Window&, App&), in the bubble phase.
    template <class F>
    T& on_key_down(F f) & {
        record().key_down_listeners.push_back(detail::key_in_phase<KeyDownEvent>(DispatchPhase::Bubble, std::move(f)));
        return self();
    }
    LUMO_RVALUE_BUILDER(on_key_down)

    template <class F>
    T& capture_key_down(F f) & {
        record().key_down_listeners.push_back(detail::key_in_phase<KeyDownEvent>(DispatchPhase::Capture, std::move(f)));
        return self();
    }
    LUMO_RVALUE_BUILDER(capture_key_down)

    template <class F>
    T& on_key_up(F f) & {
        record().key_up_listeners.push_back(detail::key_in_phase<KeyUpEvent>(DispatchPhase::Bubble, std::move(f)));
        return self();
    }
    LUMO_RVALUE_BUILDER(on_key_up)

    template <class F>
    T& capture_key_up(F f) & {
        record().key_up_listeners.push_back(detail::key_in_phase<KeyUpEvent>(DispatchPhase::Capture, std::move(f)));
        return self();
    }
    LUMO_RVALUE_BUILDER(capture_key_up)

    // f(const ModifiersChangedEvent&, Window&, App&).
    template <class F>
    T& on_modifiers_changed(F f) & {
        record().modifiers_changed_listeners.emplace_back(std::move(f));
        return self();
    }
    LUMO_RVALUE_BUILDER(on_modifiers_changed)

    // f(const A&, Window&, App&), in the bubble phase.
    template <class A, class F>
    T& on_action(F f) & {
        record().action_listeners.push_back(detail::action_in_phase<A>(DispatchPhase::Bubble, std::move(f)));
        return self();
    }
    template <class A, class F>
    T&& on_action(F f) && {
        return std::move(on_action<A>(std::move(f)));
    }

    template <class A, class F>
    T& capture_action(F f) & {
        record().action_listeners.push_back(detail::action_in_phase<A>(DispatchPhase::Capture, std::move(f)));
        return self();
    }
    template <class A, class F>
    T&& capture_action(F f) && {
        return std::move(capture_action<A>(std::move(f)));
    }

    // ---- Tab order ----

    // Given to the element's own focus handle, and the index of its tab group.
    T& tab_index(std::ptrdiff_t index) & {
        record().tab_index = index;
        return self();
    }
    LUMO_RVALUE_BUILDER(tab_index)

    T& tab_stop(bool stop) & {
        record().tab_stop = stop;
        return self();
    }
    LUMO_RVALUE_BUILDER(tab_stop)

    // The element's descendants form one group in tab order, at its tab index.
    T& tab_group() & {
        record().tab_group = true;
        return self();
    }
    LUMO_RVALUE_BUILDER(tab_group)

private:
    Interactivity& record() { return self().interactivity_mut(); }
    T& self() { return static_cast<T&>(*this); }
};

template <class T>
class StatefulInteractiveElement {
public:
    // While a press that began on the element is held.
    template <class F>
    T& active(F&& f) & {
        record().active_style = detail::build_style(std::forward<F>(f));
        return self();
    }
    LUMO_RVALUE_BUILDER(active)

    // While a press that began on the group's hovered element is held.
    template <class F>
    T& group_active(SharedText group, F&& f) & {
        record().group_active_style = GroupStyle{std::move(group), detail::build_style(std::forward<F>(f))};
        return self();
    }
    LUMO_RVALUE_BUILDER(group_active)

    // f(const ClickEvent&, Window&, App&): a left press released over the element (moved 2 px
    // or less), or enter or space on the focused element.
    template <class F>
    T& on_click(F f) & {
        record().click_listeners.push_back(
            block_pool::make_shared<UniqueFunction<void(const ClickEvent&, Window&, App&)>>(std::move(f)));
        return self();
    }
    LUMO_RVALUE_BUILDER(on_click)

    // The same for any button but the left one.
    template <class F>
    T& on_other_click(F f) & {
        record().other_click_listeners.push_back(
            block_pool::make_shared<UniqueFunction<void(const ClickEvent&, Window&, App&)>>(std::move(f)));
        return self();
    }
    LUMO_RVALUE_BUILDER(on_other_click)

    // f(bool hovered, Window&, App&) when the pointer enters or leaves the element.
    template <class F>
    T& on_hover(F f) & {
        record().hover_listener.emplace(std::move(f));
        return self();
    }
    LUMO_RVALUE_BUILDER(on_hover)

    // A left press moved more than 2 px drags the value: build(const S&, Point<Pixels> cursor
    // offset, Window&, App&) -> AnyView draws it under the pointer.
    template <class S, class F>
    T& on_drag(std::shared_ptr<S> value, F build) & {
        return set_drag(std::move(value), std::move(build), {});
    }
    // The same, and on_end(const S&) once the drag ends.
    template <class S, class F, class G>
    T& on_drag(std::shared_ptr<S> value, F build, G on_end) & {
        return set_drag(std::move(value), std::move(build),
                        [on_end = std::move(on_end)](const std::shared_ptr<void>& erased) mutable {
                            on_end(*static_cast<const S*>(erased.get()));
                        });
    }
    LUMO_RVALUE_BUILDER(on_drag)

private:
    Interactivity& record() { return self().interactivity_mut(); }
    T& self() { return static_cast<T&>(*this); }

private:
    template <class S, class F>
    T& set_drag(std::shared_ptr<S> value, F build, UniqueFunction<void(const std::shared_ptr<void>&)> on_end) {
        DragListener listener{[build = std::move(build)](const std::shared_ptr<void>& erased, Point<Pixels> offset,
                                                         Window& window, App& app) mutable {
                                  return build(*static_cast<const S*>(erased.get()), offset, window, app);
                              },
                              std::move(on_end)};
        record().drag_listener.emplace(DraggedValue::of(std::move(value)), std::move(listener));
        return self();
    }
};

#undef LUMO_RVALUE_BUILDER

}  // namespace lumo
