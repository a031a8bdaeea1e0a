// The one entry of platform input into the window: the input modality, the window's record of
// the mouse and the modifiers, file drags from other applications turned into internal drags,
// and the routing of each event to keyboard, touch or mouse dispatch; then a drag that leaves
// the window with the left button held is offered to the operating system, once.
//
// Sections: modality and window state, file drops, routing, dragging out.

#include <memory>
#include <utility>
#include <variant>

#include "base/overloaded.hpp"
#include "lumo/platform/platform.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/app_dispatch.hpp"
#include "lumo/window/dispatch_tree.hpp"
#include "lumo/window/drag.hpp"
#include "lumo/window/frame_scheduling.hpp"
#include "lumo/window/mouse_event.hpp"
#include "lumo/window/window.hpp"
#include "window/input_routing.hpp"

namespace lumo {

namespace {

// ---- Modality and window state ----

// The modality a variant sets, by the variant's index; none leaves it as it was.
std::optional<InputModality> modality_of(const PlatformInput& input) {
    return std::visit(base::Overloaded{
                          [](const KeyDownEvent&) -> std::optional<InputModality> { return InputModality::Keyboard; },
                          [](const MouseDownEvent&) -> std::optional<InputModality> { return InputModality::Mouse; },
                          [](const MouseMoveEvent&) -> std::optional<InputModality> { return InputModality::Mouse; },
                          [](const TouchEvent&) -> std::optional<InputModality> { return InputModality::Touch; },
                          [](const auto&) -> std::optional<InputModality> { return std::nullopt; },
                      },
                      input.event);
}

bool is_outside(Point<Pixels> position, Size<Pixels> viewport) {
    return position.x < Pixels(0.0f) || position.y < Pixels(0.0f) || position.x >= viewport.width ||
           position.y >= viewport.height;
}

}  // namespace

DispatchEventResult Window::dispatch_event(PlatformInput input, App& app) {
    std::uint64_t updates_before = invalidator_.update_count();

    if (std::optional<InputModality> modality = modality_of(input); modality && input_->set_modality(*modality)) {
        // Hover depends on the modality; a draw in progress sees the new value anyway.
        if (invalidator_.draw_phase() == DrawPhase::None)
            refresh();
    }

    app.set_propagate_event(true);
    input_->allow_default();

    record_input_state(input);
    if (FileDropEvent* drop = std::get_if<FileDropEvent>(&input.event)) {
        if (std::optional<PlatformInput> rewritten = rewrite_file_drop(*drop, app))
            input = std::move(*rewritten);
    }
    route_input(input, app);
    if (const MouseMoveEvent* move = std::get_if<MouseMoveEvent>(&input.event))
        try_external_drag(*move, app);

    // Input that changed something keeps frames coming while it lasts.
    if (invalidator_.update_count() > updates_before)
        input_rate_tracker_->borrow_mut()->record_input(app.background_executor().now());
    return {app.propagate_event(), input_->default_prevented()};
}

void Window::record_input_state(const PlatformInput& input) {
    auto at = [this](Point<Pixels> position, const Modifiers& modifiers) {
        input_->record_pointer(position, modifiers);
    };
    std::visit(base::Overloaded{
                   [&](const ModifiersChangedEvent& e) { input_->record_modifiers(e.modifiers, e.capslock); },
                   [&](const MouseDownEvent& e) { at(e.position, e.modifiers); },
                   [&](const MouseUpEvent& e) { at(e.position, e.modifiers); },
                   [&](const MouseMoveEvent& e) { at(e.position, e.modifiers); },
                   [&](const MouseExitEvent& e) { input_->record_modifiers(e.modifiers); },
                   [&](const ScrollWheelEvent& e) { at(e.position, e.modifiers); },
                   [&](const PinchEvent& e) { at(e.position, e.modifiers); },
                   [&](const LongPressEvent& e) {
                       input_->move_mouse(e.phase == TouchPhase::Started ? e.start_position : e.position);
                   },
                   [&](const TouchDragEvent& e) { input_->move_mouse(e.start_position); },
                   // Key-downs, key-ups, pressure and touches leave the window's record alone; file
                   // drops set it as they are rewritten.
                   [](const auto&) {},
               },
               input.event);
}

// ---- File drops ----

std::optional<PlatformInput> Window::rewrite_file_drop(FileDropEvent& drop, App& app) {
    auto pressed_move = [](Point<Pixels> position) {
        return PlatformInput{MouseMoveEvent{position, MouseButton::Left, Modifiers{}}};
    };
    return std::visit(base::Overloaded{
                          [&](FileDropEvent::Entered& entered) -> std::optional<PlatformInput> {
                              input_->move_mouse(entered.position);
                              // A drag handed to the operating system that comes back is the same drag.
                              if (!restore_platform_drag(app, window_id()) && !app.active_drag()) {
                                  auto value = std::make_shared<ExternalPaths>(entered.paths);
                                  Entity<ExternalPaths> paths = app.new_entity<ExternalPaths>(
                                      [&](Context<ExternalPaths>&) { return std::move(entered.paths); });
                                  app.active_drag() = AnyDrag{AnyView(paths), std::move(value), entered.position};
                              }
                              return pressed_move(entered.position);
                          },
                          [&](FileDropEvent::Updated& updated) -> std::optional<PlatformInput> {
                              input_->move_mouse(updated.position);
                              return pressed_move(updated.position);
                          },
                          [&](FileDropEvent::Dropped& dropped) -> std::optional<PlatformInput> {
                              // The application comes to the front before the drop lands.
                              app.platform().activate(true);
                              input_->move_mouse(dropped.position);
                              return PlatformInput{MouseUpEvent{MouseButton::Left, dropped.position, Modifiers{}, 1}};
                          },
                          [&](FileDropEvent::Exited&) -> std::optional<PlatformInput> {
                              if (!hand_restored_drag_to_platform(app, window_id()))
                                  app.active_drag().reset();
                              refresh();
                              return std::nullopt;
                          },
                          [&](FileDropEvent::SessionEnded&) -> std::optional<PlatformInput> {
                              (void)end_platform_drag(app, window_id());
                              refresh();
                              return std::nullopt;
                          },
                      },
                      drop.kind);
}

// ---- Routing ----

void Window::route_input(const PlatformInput& input, App& app) {
    auto key = [&](const auto& event) {
        // The keystroke meets the dispatch tree of what is on screen.
        if (invalidator_.is_dirty())
            std::move(draw(app)).clear(app);
        dispatch_key_event(AnyKeyEvent(event), app);
    };
    std::visit(base::Overloaded{
                   [&](const KeyDownEvent& e) { key(e); },
                   [&](const KeyUpEvent& e) { key(e); },
                   [&](const ModifiersChangedEvent& e) { key(e); },
                   [&](const TouchEvent& e) { dispatch_touch_event(e, app); },
                   [&](const auto& e) { dispatch_mouse_event(AnyMouseEvent(e), app); },
               },
               input.event);
}

// ---- Dragging out ----

void Window::try_external_drag(const MouseMoveEvent& move, App& app) {
    if (move.pressed_button != MouseButton::Left || !is_outside(move.position, viewport_size_))
        return;
    if (!app.active_drag() || !platform_window_->can_start_external_drag())
        return;
    // Taken whatever happens next, so that a drag tries to leave at most once.
    ExternalDragPayload provider = std::exchange(app.active_drag()->external_payload, nullptr);
    if (!provider)
        return;
    std::optional<FileDragPaths> payload = provider(*this, app);
    if (!payload)
        return;
    if (platform_window_->start_external_drag(std::move(*payload)) && hand_active_drag_to_platform(app, window_id()))
        refresh();
}

}  // namespace lumo
