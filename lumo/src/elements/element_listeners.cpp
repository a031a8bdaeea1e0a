// The listeners an element registers in paint for the next frame: its own mouse listeners,
// focus on press, hover restyling, drop, press, drag start, clicks by mouse and keyboard, the
// hover listener and the pressed flags behind the active styles; then its key, modifier and
// action listeners with its key context.
//
// A listener keeps nothing of the frame but values and shared cells: the window and the App
// come in as arguments, and what lives across frames sits in the element state's cells.
//
// Sections: any element (focus, its own listeners, hover restyling, drop); elements with state
// (press, drag start, clicks, hover reports, pressed flags); hover tests; mouse listeners (the
// steps in registration order); keyboard listeners.

#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "elements/painted_view.hpp"
#include "lumo/elements/element_hover.hpp"
#include "lumo/elements/interactivity.hpp"
#include "lumo/elements/tooltip.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/window/drag.hpp"
#include "lumo/window/frame.hpp"

namespace lumo {

namespace {

bool press_pending(const SharedCell<std::optional<MouseDownEvent>>& pending) {
    return pending && pending->borrow()->has_value();
}

// The hover listener's test: keyboard input hides the pointer unless the element asked
// otherwise.
bool hovered_for_listener(const Hitbox& hitbox, const Window& window, bool any_modality) {
    if (!any_modality)
        return hitbox.is_hovered(window);
    return window.captured_hitbox() == hitbox.id || window.mouse_hit_test().hovers(hitbox.id);
}

// Enter or space with no modifier held.
std::optional<KeyboardButton> click_key(const Keystroke& keystroke) {
    if (keystroke.modifiers.number_of_modifiers() != 0)
        return std::nullopt;
    if (keystroke.key == "enter")
        return KeyboardButton::Enter;
    if (keystroke.key == "space")
        return KeyboardButton::Space;
    return std::nullopt;
}

void call_all(const ListenerList<ClickListener>& listeners, const ClickEvent& event, Window& window, App& app) {
    for (const ClickListener& listener : listeners)
        (*listener)(event, window, app);
}

template <class E>
void register_element_listeners(ListenerList<ElementMouseListener<E>>& listeners, const Hitbox& hitbox,
                                Window& window) {
    for (ElementMouseListener<E>& listener : listeners)
        window.on_mouse_event<E>([listener = std::move(listener), hitbox](const E& event, DispatchPhase phase,
                                                                          Window& inner_window, App& app) mutable {
            listener(event, phase, hitbox, inner_window, app);
        });
    listeners.clear();
}

// ---- Any element: focus, its own listeners, hover restyling, drop ----

// Focus on press. The innermost focusable element acts first and prevents the default, so its
// ancestors keep neither the focus nor a pressed flag.
void paint_focus_on_press(const FocusHandle& focus_handle, const Hitbox& hitbox, Window& window) {
    window.on_mouse_event<MouseDownEvent>([handle = focus_handle, hitbox](const MouseDownEvent&, DispatchPhase phase,
                                                                          Window& inner_window, App& inner_app) {
        if (phase == DispatchPhase::Bubble && hitbox.is_hovered(inner_window) && !inner_window.default_prevented()) {
            inner_window.focus(handle, inner_app);
            inner_window.prevent_default();
        }
    });
}

void paint_own_mouse_listeners(Interactivity& element, const Hitbox& hitbox, Window& window) {
    register_element_listeners(element.mouse_down_listeners, hitbox, window);
    register_element_listeners(element.mouse_up_listeners, hitbox, window);
    register_element_listeners(element.mouse_pressure_listeners, hitbox, window);
    register_element_listeners(element.mouse_move_listeners, hitbox, window);
    register_element_listeners(element.mouse_exit_listeners, hitbox, window);
    register_element_listeners(element.file_drop_listeners, hitbox, window);
    register_element_listeners(element.scroll_wheel_listeners, hitbox, window);
    register_element_listeners(element.pinch_listeners, hitbox, window);
}

// Hover restyling: the view redraws when one of the element's hover flags (its own, or its
// group's) changes.
void paint_hover_flag(const SharedCell<ElementHoverState>& hover, bool ElementHoverState::*flag, HitboxId hitbox,
                      Window& window) {
    window.on_mouse_event<MouseMoveEvent>(
        [hover, flag, hitbox, view = painted_view(window)](const MouseMoveEvent&, DispatchPhase phase,
                                                           Window& inner_window, App& inner_app) {
            if (phase != DispatchPhase::Capture)
                return;
            bool now_hovered = Hitbox{hitbox}.is_hovered(inner_window);
            if ((*hover->borrow()).*flag == now_hovered)
                return;
            (*hover->borrow_mut()).*flag = now_hovered;
            inner_app.notify(view);
        });
}

void paint_hover_restyling(Interactivity& element, const Hitbox& hitbox, InteractiveElementState& state, Window& window,
                           App& app) {
    if (element.hover_style)
        paint_hover_flag(ensure_cell(state.hover_state), &ElementHoverState::element, hitbox.id, window);
    if (element.group_hover_style)
        if (std::optional<HitboxId> group_hitbox = GroupHitboxes::get(element.group_hover_style->group, app))
            paint_hover_flag(ensure_cell(state.hover_state), &ElementHoverState::group, *group_hitbox, window);
}

// Drop: the first entry of the dragged type takes the drag, whatever the filter says.
void paint_drop_listener(Interactivity& element, const Hitbox& hitbox, Window& window) {
    auto filter = element.drop_filter ? block_pool::make_shared<DropFilter>(std::move(*element.drop_filter)) : nullptr;
    element.drop_filter.reset();
    window.on_mouse_event<MouseUpEvent>(
        [listeners = std::move(element.drop_listeners), filter, hitbox](const MouseUpEvent&, DispatchPhase phase,
                                                                        Window& inner_window, App& inner_app) mutable {
            if (phase != DispatchPhase::Bubble || !inner_app.active_drag() || !hitbox.is_hovered(inner_window))
                return;
            TypeId dragged = inner_app.active_drag()->value_type;
            for (auto& [type, listener] : listeners) {
                if (type != dragged)
                    continue;
                std::optional<AnyDrag> drag = std::exchange(inner_app.active_drag(), std::nullopt);
                if (!filter || (*filter)(drag->value, inner_window, inner_app)) {
                    listener(drag->value, inner_window, inner_app);
                    inner_window.refresh();
                    inner_app.stop_propagation();
                }
                return;
            }
        });
    element.drop_listeners.clear();
}

// ---- Elements with state: press, drag start, clicks, hover reports, pressed flags ----

using PendingPress = SharedCell<std::optional<MouseDownEvent>>;
using SharedClickListeners = std::shared_ptr<ListenerList<ClickListener>>;

// Press: recorded by every hovered element, so each ancestor may click too.
void paint_press_recorder(const PendingPress& pending, const Hitbox& hitbox, bool takes_other, Window& window) {
    window.on_mouse_event<MouseDownEvent>(
        [pending, hitbox, takes_other](const MouseDownEvent& event, DispatchPhase phase, Window& inner_window, App&) {
            if (phase != DispatchPhase::Bubble)
                return;
            if ((event.button != MouseButton::Left && !takes_other) || !hitbox.is_hovered(inner_window))
                return;
            *pending->borrow_mut() = event;
            inner_window.refresh();
        });
}

// The drag the listener starts, its view built for the pointer's offset in the element.
AnyDrag start_drag(std::pair<DraggedValue, DragListener> drag, Point<Pixels> cursor_offset,
                   std::optional<CursorStyle> cursor, Window& window, App& app) {
    auto& [value, listener] = drag;
    AnyView view = listener.build_view(value.value, cursor_offset, window, app);
    AnyDrag started(std::move(view), value.value, cursor_offset);
    started.value_type = value.type;
    started.cursor_style = cursor;
    if (listener.on_end)
        started.on_end =
            DragEndCallback([on_end = std::move(listener.on_end), value = value.value]() mutable { on_end(value); });
    return started;
}

// Drag start: past 2 px from the press; a frame starts at most one drag per element.
void paint_drag_start(Interactivity& element, const PendingPress& pending,
                      const SharedCell<ElementClickedState>& clicked, const Hitbox& hitbox, Window& window) {
    std::optional<std::pair<DraggedValue, DragListener>> drag = std::move(element.drag_listener);
    element.drag_listener.reset();
    window.on_mouse_event<MouseMoveEvent>(
        [pending, clicked, hitbox, drag = std::move(drag), cursor = element.base_style->mouse_cursor](
            const MouseMoveEvent& event, DispatchPhase phase, Window& inner_window, App& app) mutable {
            if (phase != DispatchPhase::Bubble || !drag || app.active_drag())
                return;
            std::optional<MouseDownEvent> press = *pending->borrow();
            if (!press)
                return;
            Point<Pixels> moved = event.position - press->position;
            if (!(std::hypot(moved.x.value, moved.y.value) > 2.0f))
                return;
            std::pair<DraggedValue, DragListener> taken = std::move(*drag);
            drag.reset();
            if (press->button != MouseButton::Left)
                return;
            *clicked->borrow_mut() = ElementClickedState{};
            app.active_drag() =
                start_drag(std::move(taken), event.position - hitbox.bounds.origin, cursor, inner_window, app);
            pending->borrow_mut()->reset();
            inner_window.refresh();
            app.stop_propagation();
        });
}

// Keyboard click: enter or space going down arms it, going up clicks, unless the focus moved
// between the two.
void paint_keyboard_click(const SharedCell<KeyboardPressState>& keyboard_press, const SharedClickListeners& clicks,
                          Bounds<Pixels> bounds, Window& window) {
    window.on_key_event<KeyDownEvent>(
        [keyboard_press](const KeyDownEvent& event, DispatchPhase phase, Window& inner_window, App&) {
            if (phase != DispatchPhase::Bubble || inner_window.default_prevented())
                return;
            *keyboard_press->borrow_mut() = {click_key(event.keystroke).has_value(), inner_window.focus_change_count()};
        });
    window.on_key_event<KeyUpEvent>(
        [keyboard_press, clicks, bounds](const KeyUpEvent& event, DispatchPhase phase, Window& inner_window, App& app) {
            if (phase != DispatchPhase::Bubble || inner_window.default_prevented())
                return;
            KeyboardPressState was = std::exchange(*keyboard_press->borrow_mut(), KeyboardPressState{});
            std::optional<KeyboardButton> key = click_key(event.keystroke);
            if (!key || !was.armed || was.focus_change_count != inner_window.focus_change_count())
                return;
            call_all(*clicks, ClickEvent{KeyboardClickEvent{*key, bounds}}, inner_window, app);
        });
}

// Mouse click: the press is taken in the capture phase, kept only when released over the
// element, and clicks in the bubble phase.
void paint_mouse_click(const PendingPress& pending, const Hitbox& hitbox, const SharedClickListeners& clicks,
                       const SharedClickListeners& other_clicks, Window& window) {
    window.on_mouse_event<MouseUpEvent>(
        [pending, hitbox, clicks, other_clicks, held = std::optional<MouseDownEvent>()](
            const MouseUpEvent& event, DispatchPhase phase, Window& inner_window, App& app) mutable {
            if (phase == DispatchPhase::Capture) {
                std::optional<MouseDownEvent> press = std::exchange(*pending->borrow_mut(), std::nullopt);
                if (!press)
                    return;
                if (hitbox.is_hovered(inner_window))
                    held = press;
                inner_window.refresh();
                return;
            }
            std::optional<MouseDownEvent> press = std::exchange(held, std::nullopt);
            if (!press)
                return;
            ClickEvent click{MouseClickEvent{*press, event}};
            call_all(press->button == MouseButton::Left ? *clicks : *other_clicks, click, inner_window, app);
        });
}

void paint_click_listeners(Interactivity& element, const Hitbox& hitbox, InteractiveElementState& state,
                           Window& window) {
    const PendingPress& pending = ensure_cell(state.pending_mouse_down);
    const SharedCell<KeyboardPressState>& keyboard_press = ensure_cell(state.press_state);
    const SharedCell<ElementClickedState>& clicked = ensure_cell(state.clicked_state);
    SharedClickListeners clicks =
        block_pool::make_shared<ListenerList<ClickListener>>(std::move(element.click_listeners));
    SharedClickListeners other_clicks =
        block_pool::make_shared<ListenerList<ClickListener>>(std::move(element.other_click_listeners));
    element.click_listeners.clear();
    element.other_click_listeners.clear();
    paint_press_recorder(pending, hitbox, !other_clicks->empty(), window);
    paint_drag_start(element, pending, clicked, hitbox, window);
    // Only the element focused at paint listens for keys.
    if (element.focus_handle && window.focused() == element.focus_handle->id())
        paint_keyboard_click(keyboard_press, clicks, hitbox.bounds, window);
    paint_mouse_click(pending, hitbox, clicks, other_clicks, window);
}

void paint_hover_listener(Interactivity& element, const Hitbox& hitbox, InteractiveElementState& state, Window& window,
                          App& app) {
    const SharedCell<bool>& reported = ensure_cell(state.hover_listener_state);
    const SharedCell<std::optional<MouseDownEvent>>& pending = ensure_cell(state.pending_mouse_down);
    auto listener = block_pool::make_shared<HoverListener>(std::move(*element.hover_listener));
    element.hover_listener.reset();
    bool any_modality = element.hover_listener_any_modality;

    // A hover change since the last report (the element moved under the pointer, say) is
    // reported once this draw is over.
    if (!press_pending(pending)) {
        bool hovered = !app.active_drag() && hovered_for_listener(hitbox, window, any_modality);
        if (hovered != *reported->borrow()) {
            app.defer([window_handle = window.handle(), reported, listener, hovered](App& inner_app) {
                (void)inner_app.update_window(window_handle,
                                              [&](const AnyView&, Window& inner_window, App& nested_app) {
                                                  if (hovered == *reported->borrow())
                                                      return;
                                                  *reported->borrow_mut() = hovered;
                                                  (*listener)(hovered, inner_window, nested_app);
                                              });
            });
        }
    }

    window.on_mouse_event<MouseMoveEvent>(
        [reported, pending, listener, hitbox, any_modality](const MouseMoveEvent&, DispatchPhase phase,
                                                            Window& inner_window, App& inner_app) {
            if (phase != DispatchPhase::Bubble)
                return;
            bool hovered = !press_pending(pending) && !inner_app.active_drag() &&
                           hovered_for_listener(hitbox, inner_window, any_modality);
            if (hovered == *reported->borrow())
                return;
            *reported->borrow_mut() = hovered;
            (*listener)(hovered, inner_window, inner_app);
        });
    window.on_mouse_event<MouseExitEvent>(
        [reported, listener](const MouseExitEvent&, DispatchPhase phase, Window& inner_window, App& inner_app) {
            if (phase != DispatchPhase::Bubble || !*reported->borrow())
                return;
            *reported->borrow_mut() = false;
            (*listener)(false, inner_window, inner_app);
        });
}

// Pressed flags, behind the active styles: a press on the element, or on its hovered group,
// sets them; a release anywhere clears them.
void paint_pressed_flags(Interactivity& element, const Hitbox& hitbox, InteractiveElementState& state, Window& window,
                         App& app) {
    const SharedCell<ElementClickedState>& clicked = ensure_cell(state.clicked_state);
    window.on_mouse_event<MouseUpEvent>(
        [clicked](const MouseUpEvent&, DispatchPhase phase, Window& inner_window, App&) {
            if (phase != DispatchPhase::Capture)
                return;
            if (*clicked->borrow() == ElementClickedState{})
                return;
            *clicked->borrow_mut() = ElementClickedState{};
            inner_window.refresh();
        });
    std::optional<HitboxId> active_group =
        element.group_active_style ? GroupHitboxes::get(element.group_active_style->group, app) : std::nullopt;
    window.on_mouse_event<MouseDownEvent>(
        [clicked, active_group, hitbox](const MouseDownEvent&, DispatchPhase phase, Window& inner_window, App&) {
            if (phase != DispatchPhase::Bubble || inner_window.default_prevented())
                return;
            bool pressed_element = hitbox.is_hovered(inner_window);
            bool group_pressed = active_group && Hitbox{*active_group}.is_hovered(inner_window);
            if (!pressed_element && !group_pressed)
                return;
            *clicked->borrow_mut() = ElementClickedState{group_pressed, pressed_element};
            inner_window.refresh();
        });
}

}  // namespace

// ---- Hover tests ----

bool ElementHoverTests::by_position(const Window& window) const {
    if (window.input_modality() == InputModality::Keyboard || press_pending(pending_mouse_down))
        return false;
    return hitbox.bounds.contains(window.mouse_position());
}

bool ElementHoverTests::by_hit_test(const Window& window) const {
    return !press_pending(pending_mouse_down) && hitbox.is_hovered(window);
}

// ---- Mouse listeners ----

void Interactivity::paint_mouse_listeners(const Hitbox& hitbox, InteractiveElementState* state, Window& window,
                                          App& app) {
    if (focus_handle)
        paint_focus_on_press(*focus_handle, hitbox, window);
    paint_own_mouse_listeners(*this, hitbox, window);
    if (state != nullptr)
        paint_hover_restyling(*this, hitbox, *state, window, app);
    if (!drop_listeners.empty())
        paint_drop_listener(*this, hitbox, window);

    if (state == nullptr) {
        // Clicks, drags, hover reports and pressed flags need state kept across frames.
        click_listeners.clear();
        other_click_listeners.clear();
        drag_listener.reset();
        hover_listener.reset();
        tooltip_builder.reset();
        return;
    }
    if (!click_listeners.empty() || !other_click_listeners.empty() || drag_listener)
        paint_click_listeners(*this, hitbox, *state, window);
    if (hover_listener)
        paint_hover_listener(*this, hitbox, *state, window, app);
    if (std::optional<TooltipBuilder> builder = std::exchange(tooltip_builder, std::nullopt))
        register_tooltip_listeners(std::move(*builder), tooltip_delay, tooltip_id, hitbox, *state, window);
    paint_pressed_flags(*this, hitbox, *state, window, app);
}

// ---- Keyboard listeners ----

void Interactivity::paint_keyboard_listeners(Window& window, App&) {
    DispatchTree& tree = window.next_dispatch_tree();
    if (key_context)
        tree.set_key_context(*key_context);
    for (ElementKeyListener<KeyDownEvent>& listener : key_down_listeners)
        window.on_key_event<KeyDownEvent>(std::move(listener));
    key_down_listeners.clear();
    for (ElementKeyListener<KeyUpEvent>& listener : key_up_listeners)
        window.on_key_event<KeyUpEvent>(std::move(listener));
    key_up_listeners.clear();
    for (ElementModifiersListener& listener : modifiers_changed_listeners)
        tree.on_modifiers_changed(block_pool::make_shared<ElementModifiersListener>(std::move(listener)));
    modifiers_changed_listeners.clear();
    for (auto& [type, listener] : action_listeners)
        tree.on_action(type, block_pool::make_shared<ElementActionListener>(std::move(listener)));
    action_listeners.clear();
}

}  // namespace lumo
