// The style of an interactive element in each phase: the base style refined by the state
// styles that hold (focus, hover, drag-over, active, each also through a group), the group
// hitboxes that let a descendant see its group's hover, and the listener that redraws the view
// when that hover changes.

#include <utility>

#include "elements/painted_view.hpp"
#include "lumo/elements/interactivity.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/window/drag.hpp"
#include "lumo/window/frame.hpp"

namespace lumo {

namespace {

// No hover styles under a finger: a touch leaves no pointer behind.
bool style_hovered(HitboxId id, const Window& window) {
    return window.input_modality() != InputModality::Touch && Hitbox{id}.is_hovered(window);
}

// Reads a hover flag recorded in element state during an earlier pass. This serves passes that
// have no hitbox to test. The member pointer selects which flag is read, the group's or the
// element's.
bool recorded_hover(const InteractiveElementState* state, const Window& window, bool ElementHoverState::*flag) {
    return window.input_modality() != InputModality::Touch && state != nullptr && state->hover_state &&
           (*state->hover_state->borrow()).*flag;
}

// Puts the drag back into the App when the style steps that took it out are done.
class DragOnLoan {
public:
    // While the loan lives, app.active_drag() is empty, so the callbacks handed the App see no
    // drag. The destructor puts the drag back even if a callback throws.
    explicit DragOnLoan(App& app) : app_(app), drag_(std::exchange(app.active_drag(), std::nullopt)) {}
    DragOnLoan(const DragOnLoan&) = delete;
    DragOnLoan& operator=(const DragOnLoan&) = delete;
    ~DragOnLoan() { app_.active_drag() = std::move(drag_); }
    // Assumes there was a drag; the only caller checks active_drag() before taking the loan.
    AnyDrag& drag() { return *drag_; }

private:
    App& app_;
    std::optional<AnyDrag> drag_;
};

}  // namespace

Style Interactivity::compute_style_internal(const std::optional<Hitbox>& hitbox, InteractiveElementState* state,
                                            Window& window, App& app) {
    Style style;
    // Later refinements override earlier ones, in this order: base, focus-within, focus,
    // focus-visible, group hover, hover, group drag-over, drag-over, group active, active.
    style.refine(*base_style);

    if (focus_handle) {
        if (focus_within_style && focus_handle->id().contains_focused(window, app))
            style.refine(*focus_within_style);
        bool focused = window.focused() == focus_handle->id();
        if (focus_style && focused)
            style.refine(*focus_style);
        if (focus_visible_style && focused && window.input_modality() == InputModality::Keyboard)
            style.refine(*focus_visible_style);
    }

    // Hover styles do not apply during a drag.
    if (!app.active_drag()) {
        if (group_hover_style) {
            std::optional<HitboxId> group_hitbox = GroupHitboxes::get(group_hover_style->group, app);
            // The group's hitbox exists only while the group's element is painting. In any other
            // pass, the flag recorded in state is used instead.
            bool group_hovered = group_hitbox ? style_hovered(*group_hitbox, window)
                                              : recorded_hover(state, window, &ElementHoverState::group);
            if (group_hovered)
                style.refine(*group_hover_style->style);
        }
        if (hover_style) {
            bool element_hovered = false;
            if (hitbox) {
                element_hovered = style_hovered(hitbox->id, window);
                // Records the live result so that later passes without a hitbox see the same
                // hover.
                if (state != nullptr && state->hover_state)
                    state->hover_state->borrow_mut()->element = element_hovered;
            } else {
                element_hovered = recorded_hover(state, window, &ElementHoverState::element);
            }
            if (element_hovered)
                style.refine(*hover_style);
        }
    }

    // Drag-over styles need this element's hitbox, so they apply only during paint.
    if (hitbox && app.active_drag()) {
        DragOnLoan loan(app);
        AnyDrag& drag = loan.drag();
        // Asked once, whatever the number of entries.
        bool droppable = !drop_filter || (*drop_filter)(drag.value, window, app);
        if (droppable) {
            for (auto& [type, group_style] : group_drag_over_styles) {
                std::optional<HitboxId> group_hitbox = GroupHitboxes::get(group_style.group, app);
                if (group_hitbox && drag.value_type == type && Hitbox{*group_hitbox}.is_hovered(window))
                    style.refine(*group_style.style);
            }
            for (auto& [type, builder] : drag_over_styles)
                if (drag.value_type == type && hitbox->is_hovered(window))
                    style.refine(builder(drag.value, window, app));
        }
    }

    // Without element state there are no active styles.
    if (state == nullptr)
        return style;
    if (group_active_style) {
        // The clicked cell is created here so that it exists for whatever marks a group press.
        if (!state->clicked_state)
            state->clicked_state = make_shared_cell<ElementClickedState>();
        if (state->clicked_state->borrow()->group)
            style.refine(*group_active_style->style);
    }
    // The active style needs a clicked cell that already exists; it is never created here.
    if (active_style && state->clicked_state && state->clicked_state->borrow()->element)
        style.refine(*active_style);
    return style;
}

// Captures the group's hover at paint time. In the capture phase of a later mouse move, a change
// from that value notifies the painted view, so it is redrawn with or without the group-hover
// style.
void Interactivity::paint_hover_group_handler(Window& window, App& app) {
    if (!group_hover_style)
        return;
    std::optional<HitboxId> group_hitbox = GroupHitboxes::get(group_hover_style->group, app);
    if (!group_hitbox)
        return;
    bool was_hovered = Hitbox{*group_hitbox}.is_hovered(window);
    EntityId view = painted_view(window);
    window.on_mouse_event<MouseMoveEvent>(
        [id = *group_hitbox, was_hovered, view](const MouseMoveEvent&, DispatchPhase phase, Window& inner_window,
                                                App& inner_app) {
            if (phase == DispatchPhase::Capture && Hitbox{id}.is_hovered(inner_window) != was_hovered)
                inner_app.notify(view);
        });
}

// ---- Group hitboxes ----

void GroupHitboxes::push(const SharedText& group, HitboxId id, App& app) {
    // Each group name keeps a stack, so with nested elements of the same group the innermost
    // hitbox is on top.
    app.default_global<GroupHitboxes>().stacks[group].push_back(id);
}

void GroupHitboxes::pop(const SharedText& group, App& app) {
    auto& stacks = app.default_global<GroupHitboxes>().stacks;
    auto entry = stacks.find(group);
    // Popping a group never pushed is a hard error. An existing but empty stack pops nothing.
    ensure(entry != stacks.end(), "a group hitbox popped that was never pushed");
    if (!entry->second.empty())
        entry->second.pop_back();
}

std::optional<HitboxId> GroupHitboxes::get(const SharedText& group, App& app) {
    auto& stacks = app.default_global<GroupHitboxes>().stacks;
    auto entry = stacks.find(group);
    if (entry == stacks.end() || entry->second.empty())
        return std::nullopt;
    // The top of the stack is the most recently pushed, innermost hitbox for that group.
    return entry->second.back();
}

}  // namespace lumo
