#include "lumo/window/element.hpp"

namespace lumo {

// A caller learns whether the focused element lies inside the subtree it just prepainted.
std::optional<FocusHandle> AnyElement::prepaint(Window& window, App& app) {
    bool focus_claimed_before = window.next_frame_focus().has_value();
    object_->prepaint(window, app);
    if (!focus_claimed_before && window.next_frame_focus())
        return FocusHandle::for_id(*window.next_frame_focus(), window.focus_map());
    return std::nullopt;
}

std::optional<FocusHandle> AnyElement::prepaint_as_root(Point<Pixels> origin, Size<AvailableSpace> available_space,
                                                        Window& window, App& app) {
    layout_as_root(available_space, window, app);
    return window.with_absolute_element_offset(origin, [&] { return prepaint(window, app); });
}

}  // namespace lumo
