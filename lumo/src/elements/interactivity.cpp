// The three phases of an interactive element around its inner step, and the hitbox rule.
// Each phase runs in the element-state scope: with a global id it reads and writes the
// element's InteractiveElementState, without one the steps that need it are skipped.
//
// Sections: helpers; request layout; prepaint; paint; the hitbox rule.

#include "lumo/elements/interactivity.hpp"

// g++ 12 takes the empty state handed in on an element's first frame for an uninitialized one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "lumo/runtime/app.hpp"
#include "lumo/window/drag.hpp"
#include "lumo/window/frame.hpp"

namespace lumo {

// ---- Helpers ----

namespace {

// Runs body(state or null, window) in the element-state scope of the id; the state, created
// empty the first time, is stored for the next frame.
template <class F>
auto with_interactive_state(const std::optional<GlobalElementId>& global_id, Window& window, F&& body) {
    // The outer optional of the slot is present only with a global id; the inner one holds the
    // stored state, if any. The body gets null without an id.
    return window.with_optional_element_state<InteractiveElementState>(
        global_id, [&](auto&& slot, Window& inner_window) {
            std::optional<InteractiveElementState> state;
            if (slot)
                state.emplace(slot->has_value() ? std::move(**slot) : InteractiveElementState{});
            auto result = body(state ? &*state : nullptr, inner_window);
            // The state, possibly changed by the body, goes back to the scope to be kept.
            return std::pair(std::move(result), std::move(state));
        });
}

// The style's text refinement, when it sets anything.
std::optional<TextStyleRefinement> pushed_text_style(const Style& style) {
    // An empty refinement is not pushed at all.
    if (style.text.is_empty())
        return std::nullopt;
    return style.text;
}

// Either axis set to Scroll is enough.
bool scrolls(const StyleRefinement& style) {
    return style.overflow.x == Overflow::Scroll || style.overflow.y == Overflow::Scroll;
}

}  // namespace

// base_style is always allocated, because compute_style_internal dereferences it unconditionally.
Interactivity::Interactivity() : base_style(std::make_unique<StyleRefinement>()) {}

Style Interactivity::compute_style(const std::optional<GlobalElementId>& global_id, const std::optional<Hitbox>& hitbox,
                                   Window& window, App& app) {
    return with_interactive_state(global_id, window, [&](InteractiveElementState* state, Window& inner_window) {
        return compute_style_internal(hitbox, state, inner_window, app);
    });
}

// ---- Request layout ----

LayoutId Interactivity::request_layout(const std::optional<GlobalElementId>& global_id, Window& window, App& app,
                                       RequestLayoutStep inner) {
    return with_interactive_state(global_id, window, [&](InteractiveElementState* state, Window& inner_window) {
        // A drag in progress ends any press: no click, no active style.
        if (state != nullptr && app.active_drag()) {
            if (state->pending_mouse_down)
                *state->pending_mouse_down->borrow_mut() = std::nullopt;
            if (state->clicked_state)
                *state->clicked_state->borrow_mut() = ElementClickedState{};
        }

        // Without element state a focusable element has nowhere to keep its handle.
        if (focusable && !focus_handle && state != nullptr) {
            // The owned handle is created once and kept in state, so the element's focus id stays
            // the same across frames.
            if (!state->owned_focus_handle)
                state->owned_focus_handle.emplace(app.focus_handle());
            FocusHandle handle = *state->owned_focus_handle;
            // Tab settings are applied again on every layout, so changes to tab_stop or tab_index
            // take effect.
            handle.tab_stop(tab_stop);
            if (tab_index)
                handle.tab_index(*tab_index);
            // Setting focus_handle here lets prepaint, paint and should_insert_hitbox see this
            // element as focusable.
            focus_handle = std::move(handle);
        }

        // A scroll handle's cells take precedence. Otherwise a scrolling base style uses cells
        // kept in element state, created on first use.
        if (scroll_handle) {
            scroll_offset = scroll_handle->offset_cell();
            ongoing_scroll = scroll_handle->ongoing_scroll_cell();
        } else if (state != nullptr && scrolls(*base_style)) {
            scroll_offset = ensure_cell(state->scroll_offset);
            ongoing_scroll = ensure_cell(state->ongoing_scroll);
        }

        // There is no hitbox during layout, so hover comes from the flags recorded in state.
        Style style = compute_style_internal(std::nullopt, state, inner_window, app);
        LayoutId layout_id =
            inner_window.with_text_style(pushed_text_style(style), [&] { return inner(style, inner_window, app); });
        return layout_id;
    });
}

// ---- Prepaint ----

std::optional<Hitbox> Interactivity::prepaint(const std::optional<GlobalElementId>& global_id,
                                              const Bounds<Pixels>& bounds, Size<Pixels> element_content_size,
                                              Window& window, App& app, PrepaintStep inner) {
    content_size = element_content_size;

    if (focus_handle) {
        FocusId focus = focus_handle->id();
        // The focused element carries its focus into the next frame.
        if (window.focused() == focus)
            window.next_frame().focus = focus;
        window.next_dispatch_tree().set_focus_id(focus);
        A11y& window_a11y = window.a11y();
        // Accessibility nodes are updated only on frames where accessibility is active.
        if (window_a11y.is_active_this_frame()) {
            if (global_id) {
                A11yNodeId node = global_id->a11y_node_id();
                window_a11y.set_focusable(node, focus);
                if (window.focused() == focus)
                    window_a11y.set_focus(node);
            } else if (window.focused() == focus) {
                // A focused element without an id has no node to focus, so the focus is reported
                // without one.
                window_a11y.report_focus_without_node(focus, "it has no element id");
            }
        }
    }

    if (a11y_active_descendant && global_id && window.a11y().is_active_this_frame())
        window.a11y().set_active_descendant(global_id->a11y_node_id());

    std::optional<Hitbox> hitbox =
        with_interactive_state(global_id, window, [&](InteractiveElementState* state, Window& inner_window) {
            Style style = compute_style_internal(std::nullopt, state, inner_window, app);
            if (state != nullptr) {
                // active is read from the clicked state, which is set outside these phases.
                active = state->clicked_state && state->clicked_state->borrow()->element;
                // Creates the hover cell that compute_style_internal writes when it has a hitbox.
                if (hover_style || group_hover_style)
                    ensure_cell(state->hover_state);
                if (state->active_tooltip) {
                    if (tooltip_builder) {
                        // A live tooltip whose builder still exists is placed on the window again
                        // for this frame.
                        tooltip_id = set_tooltip_on_window(state->active_tooltip, inner_window);
                    } else {
                        // The builder is gone: so is the tooltip it made.
                        if (state->long_press_tooltip)
                            *state->long_press_tooltip->borrow_mut() = false;
                        state->active_tooltip.reset();
                    }
                }
            }

            return inner_window.with_text_style(pushed_text_style(style), [&] {
                return inner_window.with_content_mask(style.overflow_mask(bounds, inner_window.rem_size()), [&] {
                    std::optional<Hitbox> inserted;
                    // The hitbox is inserted under the overflow content mask and text style.
                    if (should_insert_hitbox(style))
                        inserted = inner_window.insert_hitbox(bounds, hitbox_behavior);
                    // The clamped scroll offset is handed to the inner step.
                    Point<Pixels> offset = clamp_scroll_position(bounds, style, inner_window);
                    inner(style, offset, inserted, inner_window, app);
                    return inserted;
                });
            });
        });
    // Checked by paint in debug builds.
    prepainted_ = true;
    return hitbox;
}

// ---- Paint ----

namespace {

// Pops the group's hitbox when the paint of the group's element ends.
struct GroupHitboxScope {
    // Pops the group pushed in paint_content once the element's content, descendants included, has
    // painted.
    const SharedText* group;
    App& app;
    ~GroupHitboxScope() {
        if (group != nullptr)
            GroupHitboxes::pop(*group, app);
    }
};

// Closes the tab group opened for the element's content.
struct TabGroupScope {
    // Null when no group was opened, so the destructor does nothing.
    TabStopMap* tab_stops;
    ~TabGroupScope() {
        if (tab_stops != nullptr)
            tab_stops->end_group();
    }
};

}  // namespace

void Interactivity::paint(const std::optional<GlobalElementId>& global_id, const Bounds<Pixels>& bounds,
                          const std::optional<Hitbox>& hitbox, Window& window, App& app, PaintStep inner) {
#ifndef NDEBUG
    // Only debug builds check that prepaint ran first.
    ensure(prepainted_, "an element painted without being prepainted");
#endif
    with_interactive_state(global_id, window, [&](InteractiveElementState* state, Window& inner_window) {
        Style style = compute_style_internal(hitbox, state, inner_window, app);
        // The group hover listener is registered before the visibility check, so a hidden element
        // still redraws when its group's hover changes.
        paint_hover_group_handler(inner_window, app);
        // A hidden element paints nothing and registers no listeners or tab stop.
        if (style.visibility == Visibility::Hidden)
            return std::monostate{};

        // A tab group opens only when the element is a tab group and has a tab index.
        std::optional<std::ptrdiff_t> tab_group_index = tab_group ? tab_index : std::nullopt;
        inner_window.with_element_opacity(style.opacity, [&] {
            // Style::paint runs the content under the style's text refinement.
            style.paint(bounds, inner_window, app, [&](Window& nested_window, App& inner_app) {
                nested_window.with_content_mask(style.overflow_mask(bounds, nested_window.rem_size()), [&] {
                    TabStopMap& tab_stops = nested_window.next_frame().tab_stops;
                    if (tab_group_index)
                        tab_stops.begin_group(*tab_group_index);
                    // Ends the group after the content has painted, even if painting throws.
                    TabGroupScope tab_group_scope{tab_group_index ? &tab_stops : nullptr};
                    paint_content(global_id, style, hitbox, state, nested_window, inner_app, inner);
                });
            });
        });
        return std::monostate{};
    });
}

void Interactivity::paint_content(const std::optional<GlobalElementId>& global_id, const Style& style,
                                  const std::optional<Hitbox>& hitbox, InteractiveElementState* state, Window& window,
                                  App& app, PaintStep inner) {
    // The tab stop goes in before the content's tab stops, so tab order follows paint order.
    if (focus_handle)
        window.next_frame().tab_stops.insert(*focus_handle);

    std::optional<GroupHitboxScope> group_scope;
    if (hitbox) {
        const std::optional<AnyDrag>& drag = app.active_drag();
        // A drag's cursor overrides the style's cursor. The style's cursor is set only for this
        // element's hitbox.
        if (!drag && style.mouse_cursor)
            window.set_cursor_style(*style.mouse_cursor, hitbox->id);
        else if (drag && drag->cursor_style)
            window.set_cursor_style(*drag->cursor_style);
        if (group) {
            GroupHitboxes::push(*group, hitbox->id, app);
            // Pushed before inner runs, so descendants painted by inner find this group's hitbox.
            group_scope.emplace(&*group, app);
        }
        if (window_control)
            window.next_frame().window_control_hitboxes.emplace_back(*window_control, *hitbox);
        // Mouse and scroll listeners need a hitbox. Without one they are not registered.
        paint_mouse_listeners(*hitbox, state, window, app);
        paint_scroll_listener(*hitbox, style, window, app);
    }

    // Keyboard listeners do not depend on a hitbox.
    paint_keyboard_listeners(window, app);

    if (global_id && !a11y_action_listeners.empty() && window.a11y().is_active_this_frame()) {
        A11yNodeId node = global_id->a11y_node_id();
        for (auto& [action, listener] : a11y_action_listeners)
            window.on_a11y_action(node, action, std::move(listener));
        // The listeners have been moved to the window, so the moved-from entries are dropped.
        a11y_action_listeners.clear();
    }

    // The content paints last, inside the tab group and group hitbox scopes.
    inner(style, window, app);
}

// ---- The hitbox rule ----

bool Interactivity::should_insert_hitbox(const Style& style) const {
    // A hitbox is inserted whenever a style, a listener, focus, scrolling, a group, a window
    // control or a tooltip needs to know about the pointer. Without one, paint_content registers
    // no mouse or scroll listeners.
    return hitbox_behavior != HitboxBehavior::Normal || window_control.has_value() || style.mouse_cursor.has_value() ||
           group.has_value() || scroll_offset != nullptr || focus_handle.has_value() || hover_style != nullptr ||
           group_hover_style.has_value() || hover_listener.has_value() || !mouse_up_listeners.empty() ||
           !mouse_pressure_listeners.empty() || !mouse_down_listeners.empty() || !mouse_move_listeners.empty() ||
           !mouse_exit_listeners.empty() || !file_drop_listeners.empty() || !click_listeners.empty() ||
           !other_click_listeners.empty() || !scroll_wheel_listeners.empty() || !pinch_listeners.empty() ||
           !drop_listeners.empty() || drag_listener.has_value() || !drag_over_styles.empty() ||
           tooltip_builder.has_value();
}

}  // namespace lumo
