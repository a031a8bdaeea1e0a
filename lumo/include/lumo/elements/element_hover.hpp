#pragma once
// The two hover tests of an element that tooltips follow: by the mouse position, and by the
// window's hit test. Neither holds while a press on the element is pending.

#include <optional>

#include "lumo/elements/interactivity.hpp"

namespace lumo {

struct ElementHoverTests {
    Hitbox hitbox;
    SharedCell<std::optional<MouseDownEvent>> pending_mouse_down;

    // The mouse inside the bounds (left and top inclusive), outside keyboard modality.
    bool by_position(const Window& window) const;
    // Hitbox::is_hovered.
    bool by_hit_test(const Window& window) const;
};

}  // namespace lumo
