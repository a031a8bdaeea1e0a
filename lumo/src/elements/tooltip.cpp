// The tooltip state machine: the listeners that drive it between frames, the delayed show
// and hide tasks, the check the window's draw makes for the tooltip it places, and the
// request handed to the window in prepaint.
//
// The active-tooltip cell is borrowed only to read or to swap its value: a step reads what it
// needs, decides with the cell free, then writes, and a replaced state (with its task) is
// dropped after the borrow has ended.

#include "lumo/elements/tooltip.hpp"

#include "base/overloaded.hpp"

#include "lumo/elements/element_hover.hpp"
#include "lumo/platform/platform.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/support/float.hpp"
#include "lumo/window/frame.hpp"

namespace lumo {

namespace {

// The four phases mirror the alternatives of an active tooltip's state, with None standing for an
// empty cell.
enum class TooltipPhase : std::uint8_t { None, Pending, Shown, Hiding };

struct TooltipSnapshot {
    TooltipPhase phase = TooltipPhase::None;
    std::optional<AnyTooltip> tooltip;
    bool hoverable = false;
};

TooltipSnapshot snapshot(const ActiveTooltipCell& cell) {
    auto state = cell->borrow();
    if (!*state)
        return {};
    return std::visit(base::Overloaded{
                          [](const ActiveTooltip::Pending&) {
                              return TooltipSnapshot{TooltipPhase::Pending, std::nullopt, false};
                          },
                          [](const ActiveTooltip::Shown& shown) {
                              return TooltipSnapshot{TooltipPhase::Shown, shown.tooltip, shown.hoverable};
                          },
                          [](const ActiveTooltip::Hiding& hiding) {
                              // Hiding is reported as hoverable because only a hoverable shown
                              // tooltip enters Hiding, and one leaving Hiding returns to Shown as
                              // hoverable.
                              return TooltipSnapshot{TooltipPhase::Hiding, hiding.tooltip, true};
                          },
                      },
                      (*state)->state);
}

// Swaps the value in and hands the old one back, to be dropped (cancelling its task) with the
// cell free.
std::optional<ActiveTooltip> replace(const ActiveTooltipCell& cell, std::optional<ActiveTooltip> next) {
    auto state = cell->borrow_mut();
    return std::exchange(*state, std::move(next));
}

// A running delay task is the one its own state holds (a replaced state cancels it): it
// leaves the state before the state is dropped, and runs to its end.
template <class S>
void detach_own_task(std::optional<ActiveTooltip>& state) {
    // Detaching moves the task out of the state, so the later drop of that state cancels nothing;
    // a state of another kind is left as it is.
    if (S* own = state ? std::get_if<S>(&state->state) : nullptr)
        std::move(own->task).detach();
}

// Left and top edges in, right and bottom out, in the total order of floats.
bool contains(const Bounds<Pixels>& bounds, Point<Pixels> point) {
    // With an origin x of 10 and a right edge of 30, x = 10 is inside and x = 30 is not.
    return total_cmp(bounds.origin.x, point.x) <= 0 && total_cmp(point.x, bounds.right()) < 0 &&
           total_cmp(bounds.origin.y, point.y) <= 0 && total_cmp(point.y, bounds.bottom()) < 0;
}

task_runtime::Task<void> start_show_task(std::weak_ptr<BorrowCell<std::optional<ActiveTooltip>>> weak,
                                         TooltipCallbacks callbacks, Duration delay, Window& window, App& app) {
    // The task reaches the cell only through a weak reference, locked after the delay; a cell gone
    // by then shows nothing.
    AnyWindowHandle handle = window.handle();
    return app.spawn(
        [weak, callbacks = std::move(callbacks), delay, handle](AsyncApp& cx) -> task_runtime::Future<void> {
            auto timer = cx.background_executor().timer(delay);
            co_await timer;
            // A failed update (window closed, App released or quitting) leaves nothing to show.
            (void)cx.update_window(handle, [&](const AnyView&, Window& inner_window, App& inner_app) {
                ActiveTooltipCell cell = weak.lock();
                if (!cell)
                    return;  // the element state is gone
                {
                    auto state = cell->borrow_mut();
                    // The Pending state still holds this very task; detached first, it is not
                    // cancelled when show_tooltip replaces that state.
                    detach_own_task<ActiveTooltip::Pending>(*state);
                }
                show_tooltip(cell, callbacks, nullptr, inner_window, inner_app);
            });
        });
}

task_runtime::Task<void> start_hide_task(std::weak_ptr<BorrowCell<std::optional<ActiveTooltip>>> weak, Window& window,
                                         App& app) {
    AnyWindowHandle handle = window.handle();
    return app.spawn([weak, handle](AsyncApp& cx) -> task_runtime::Future<void> {
        // If the hide is still wanted after the delay, the state is cleared; moving back over the
        // element or the tooltip replaces the Hiding state earlier, which cancels this task.
        auto timer = cx.background_executor().timer(HOVERABLE_TOOLTIP_HIDE_DELAY);
        co_await timer;
        ActiveTooltipCell cell = weak.lock();
        if (!cell)
            co_return;
        std::optional<ActiveTooltip> old;
        {
            auto state = cell->borrow_mut();
            detach_own_task<ActiveTooltip::Hiding>(*state);
            old = std::exchange(*state, std::nullopt);
        }
        // A refresh is asked for only when something was cleared, so the next draw stops placing
        // the tooltip.
        if (old)
            (void)cx.update_window(handle, [](const AnyView&, Window& inner_window, App&) { inner_window.refresh(); });
    });
}

}  // namespace

bool pointer_over_tooltip(std::optional<TooltipId> tooltip_id, const Window& window) {
    if (!tooltip_id)
        return false;
    // The window reports the id and bounds of the tooltip it placed; only the id this element got
    // from set_tooltip_on_window counts, so another element's tooltip does not.
    std::optional<std::pair<std::uint64_t, Bounds<Pixels>>> placed = window.tooltip_bounds();
    return placed && placed->first == *tooltip_id && contains(placed->second, window.mouse_position());
}

void register_tooltip_listeners(TooltipBuilder builder, std::optional<Duration> delay,
                                std::optional<TooltipId> tooltip_id, const Hitbox& hitbox,
                                InteractiveElementState& element_state, Window& window) {
    // The three cells are created on first registration and kept in the element state, so later
    // registrations reuse the same phase, pending press and long-press flag.
    if (!element_state.active_tooltip)
        element_state.active_tooltip = make_shared_cell<std::optional<ActiveTooltip>>();
    if (!element_state.pending_mouse_down)
        element_state.pending_mouse_down = make_shared_cell<std::optional<MouseDownEvent>>();
    if (!element_state.long_press_tooltip)
        element_state.long_press_tooltip = make_shared_cell<bool>(false);

    ElementHoverTests tests{hitbox, element_state.pending_mouse_down};
    TooltipCallbacks callbacks;
    // The build callback pairs the built view with the builder's hoverable flag, which decides
    // between hiding at once and hiding after a delay.
    callbacks.build = [build = std::move(builder.build), hoverable = builder.hoverable](
                          Window& inner_window, App& app) { return std::pair((*build)(inner_window, app), hoverable); };
    // Two hover tests: by hit test for the event listeners, and by position for the check that
    // runs during the window's draw.
    callbacks.hovered = [tests](const Window& inner_window) { return tests.by_hit_test(inner_window); };
    callbacks.hovered_during_prepaint = [tests](const Window& inner_window) { return tests.by_position(inner_window); };
    register_tooltip_mouse_handlers(element_state.active_tooltip, tooltip_id, std::move(callbacks),
                                    element_state.long_press_tooltip, delay, window);
}

void register_tooltip_mouse_handlers(const ActiveTooltipCell& active_tooltip, std::optional<TooltipId> tooltip_id,
                                     TooltipCallbacks callbacks, const SharedCell<bool>& long_press_tooltip,
                                     std::optional<Duration> delay, Window& window) {
    std::span<const EntityId> views = window.rendered_view_stack();
    ensure(!views.empty(), "tooltip listeners painted while no view is being drawn");
    // The view on top of the stack at paint time is the one notified when a mouse move needs a
    // redraw to change the tooltip.
    EntityId view = views.back();
    Duration show_delay = delay.value_or(DEFAULT_TOOLTIP_DELAY);

    window.on_mouse_event<MouseMoveEvent>([active_tooltip, callbacks, tooltip_id, show_delay, view](
                                              const MouseMoveEvent&, DispatchPhase phase, Window& inner_window,
                                              App& app) {
        handle_tooltip_mouse_move(active_tooltip, callbacks, tooltip_id, view, phase, show_delay, inner_window, app);
    });
    // A press anywhere but on the tooltip closes a shown, non-hoverable tooltip; the listener
    // ignores the phase, so a second call in the same dispatch finds the cell empty and does
    // nothing.
    window.on_mouse_event<MouseDownEvent>(
        [active_tooltip, tooltip_id](const MouseDownEvent&, DispatchPhase, Window& inner_window, App&) {
            if (!pointer_over_tooltip(tooltip_id, inner_window))
                clear_active_tooltip_if_not_hoverable(active_tooltip, inner_window);
        });
    window.on_mouse_event<LongPressEvent>(
        [active_tooltip, callbacks = std::move(callbacks), long_press_tooltip](
            const LongPressEvent& event, DispatchPhase phase, Window& inner_window, App& app) {
            if (phase != DispatchPhase::Bubble)
                return;
            switch (event.phase) {
                case TouchPhase::Started:
                    // A long press shows the tooltip at once, skipping the show delay, unless
                    // another listener already claimed it or the element is not under the pointer.
                    if (inner_window.default_prevented() || !callbacks.hovered(inner_window))
                        return;
                    // The flag set just after this makes the draw's check keep the tooltip,
                    // hovered or not, until the press ends.
                    show_tooltip(active_tooltip, callbacks, &long_press_tooltip, inner_window, app);
                    *long_press_tooltip->borrow_mut() = true;
                    // Claims the long press.
                    inner_window.prevent_default();
                    app.stop_propagation();
                    return;
                case TouchPhase::Moved:
                    return;
                case TouchPhase::Ended:
                case TouchPhase::Cancelled:
                    // Only a press that showed this tooltip ends it: the flag is read and reset in
                    // one step, and a press it did not claim passes on.
                    if (!std::exchange(*long_press_tooltip->borrow_mut(), false))
                        return;
                    clear_active_tooltip(active_tooltip, inner_window);
                    app.stop_propagation();
                    return;
            }
        });
    window.on_mouse_event<ScrollWheelEvent>(
        [active_tooltip, tooltip_id](const ScrollWheelEvent&, DispatchPhase, Window& inner_window, App&) {
            if (!pointer_over_tooltip(tooltip_id, inner_window))
                clear_active_tooltip_if_not_hoverable(active_tooltip, inner_window);
        });
}

void handle_tooltip_mouse_move(const ActiveTooltipCell& active_tooltip, const TooltipCallbacks& callbacks,
                               std::optional<TooltipId> tooltip_id, EntityId view, DispatchPhase phase, Duration delay,
                               Window& window, App& app) {
    TooltipSnapshot now = snapshot(active_tooltip);
    switch (now.phase) {
        case TooltipPhase::None:
            // Only the bubble phase starts a show, so one move starts at most one Pending task;
            // the empty state it replaces has nothing to cancel.
            if (phase == DispatchPhase::Bubble && callbacks.hovered(window)) {
                task_runtime::Task<void> task = start_show_task(active_tooltip, callbacks, delay, window, app);
                replace(active_tooltip, ActiveTooltip{ActiveTooltip::Pending{std::move(task)}});
            }
            return;
        case TooltipPhase::Pending:
            // Leaving before the delay runs out empties the cell in any phase.
            if (!callbacks.hovered(window))
                replace(active_tooltip, std::nullopt);  // cancels the task
            return;
        case TooltipPhase::Shown:
            // Only tell the view: the next draw's check makes the change.
            if (phase == DispatchPhase::Capture && !callbacks.hovered(window) &&
                !(now.hoverable && pointer_over_tooltip(tooltip_id, window)))
                app.notify(view);
            return;
        case TooltipPhase::Hiding:
            // Moving back over the element or onto the tooltip during a hide asks for a redraw, in
            // which the check restores the Shown state.
            if (phase == DispatchPhase::Capture &&
                (callbacks.hovered(window) || pointer_over_tooltip(tooltip_id, window)))
                app.notify(view);
            return;
    }
}

void show_tooltip(const ActiveTooltipCell& active_tooltip, const TooltipCallbacks& callbacks,
                  const SharedCell<bool>* long_press_tooltip, Window& window, App& app) {
    auto [view, hoverable] = callbacks.build(window, app);
    std::weak_ptr<BorrowCell<std::optional<ActiveTooltip>>> weak = active_tooltip;
    SharedCell<bool> long_press = long_press_tooltip != nullptr ? *long_press_tooltip : nullptr;
    // The window calls this check while drawing, with the placed tooltip's bounds, and keeps the
    // tooltip only when it returns true.
    auto check = [weak, hovered_during_prepaint = callbacks.hovered_during_prepaint, long_press, hoverable](
                     const Bounds<Pixels>& bounds, Window& inner_window, App& inner_app) {
        // A long press this tooltip came from keeps it up whatever the pointer does.
        if (long_press && *long_press->borrow())
            return true;
        ActiveTooltipCell cell = weak.lock();
        if (!cell)
            return false;
        bool hovered = hovered_during_prepaint(inner_window);
        if (!hovered && hoverable)
            hovered = contains(bounds, inner_window.mouse_position());
        TooltipSnapshot now = snapshot(cell);
        switch (now.phase) {
            case TooltipPhase::None:
                return false;
            case TooltipPhase::Pending:
                return true;
            case TooltipPhase::Shown:
                if (hovered)
                    return true;
                // When unhovered, a non-hoverable tooltip is cleared at once, and a hoverable one
                // moves to Hiding and stays visible until its hide task runs out the delay.
                if (!hoverable) {
                    clear_active_tooltip(cell, inner_window);
                    return false;
                } else {
                    task_runtime::Task<void> task = start_hide_task(weak, inner_window, inner_app);
                    replace(cell, ActiveTooltip{ActiveTooltip::Hiding{std::move(*now.tooltip), std::move(task)}});
                    return true;
                }
            case TooltipPhase::Hiding:
                if (hovered)  // cancels the hide
                    replace(cell, ActiveTooltip{ActiveTooltip::Shown{std::move(*now.tooltip), true}});
                return true;
        }
        return false;
    };
    // The pointer position at show time travels with the tooltip and is handed to the window's
    // request in set_tooltip_on_window.
    AnyTooltip tooltip{std::move(view), window.mouse_position(), std::move(check)};
    // Whatever state was there is dropped here; a Pending one had its task detached in
    // start_show_task, so the running show is not cancelled.
    replace(active_tooltip, ActiveTooltip{ActiveTooltip::Shown{std::move(tooltip), hoverable}});
    window.refresh();
}

void clear_active_tooltip(const ActiveTooltipCell& active_tooltip, Window& window) {
    std::optional<ActiveTooltip> old = replace(active_tooltip, std::nullopt);
    // A Pending state was never drawn, so emptying it needs no redraw; dropping it still cancels
    // its show task.
    if (old && !std::holds_alternative<ActiveTooltip::Pending>(old->state))
        window.refresh();
}

void clear_active_tooltip_if_not_hoverable(const ActiveTooltipCell& active_tooltip, Window& window) {
    TooltipSnapshot now = snapshot(active_tooltip);
    // Only a shown, non-hoverable tooltip is closed here; hoverable and hiding tooltips are left
    // to the draw's check and the hide delay, and a pending show to the move handler.
    if (now.phase != TooltipPhase::Shown || now.hoverable)
        return;
    replace(active_tooltip, std::nullopt);
    window.refresh();
}

std::optional<TooltipId> set_tooltip_on_window(const ActiveTooltipCell& active_tooltip, Window& window) {
    TooltipSnapshot now = snapshot(active_tooltip);
    // Shown and Hiding tooltips are both placed: a hiding tooltip stays visible until its task
    // empties the cell.
    if (now.phase != TooltipPhase::Shown && now.phase != TooltipPhase::Hiding)
        return std::nullopt;
    // A fresh id for each request; the caller keeps it so pointer_over_tooltip can match the
    // bounds the window later reports.
    TooltipId id = window.next_tooltip_id();
    window.request_tooltip(
        TooltipRequest{id, now.tooltip->view, now.tooltip->mouse_position, now.tooltip->check_visible_and_update});
    return id;
}

}  // namespace lumo
