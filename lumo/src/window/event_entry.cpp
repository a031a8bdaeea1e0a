// The entry of platform input: the input modality, the window's modifier state, and the route
// of keys to keyboard dispatch (against what is on screen) and of mouse events to the mouse
// listeners. Touch input and file drops are not routed here.

#include <type_traits>

#include "lumo/runtime/app.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

DispatchEventResult Window::dispatch_event(PlatformInput event, App& app) {
    std::optional<InputModality> modality;
    if (std::holds_alternative<KeyDownEvent>(event.event))
        modality = InputModality::Keyboard;
    else if (std::holds_alternative<MouseDownEvent>(event.event) || std::holds_alternative<MouseMoveEvent>(event.event))
        modality = InputModality::Mouse;
    if (modality && *modality != input_modality_) {
        input_modality_ = *modality;
        if (!invalidator_.in_draw_phase())
            refresh();
    }
    app.set_propagate_event(true);
    default_prevented_ = false;

    std::visit(
        [&](const auto& input) {
            using E = std::decay_t<decltype(input)>;
            if constexpr (std::is_same_v<E, KeyDownEvent> || std::is_same_v<E, KeyUpEvent> ||
                          std::is_same_v<E, ModifiersChangedEvent>) {
                if constexpr (std::is_same_v<E, ModifiersChangedEvent>) {
                    modifiers_ = input.modifiers;
                    capslock_ = input.capslock;
                }
                // A key meets the dispatch tree of what is on screen.
                if (invalidator_.is_dirty()) {
                    ArenaClearNeeded clear = draw(app);
                    std::move(clear).clear(app);
                }
                dispatch_key_event(AnyKeyEvent(input), app);
            } else if constexpr (MouseEvent<E>) {
                if constexpr (requires { input.position; })
                    mouse_position_ = input.position;
                dispatch_mouse_event(AnyMouseEvent(input), app);
            }
        },
        event.event);
    return DispatchEventResult{app.propagate_event(), default_prevented_};
}

}  // namespace lumo
