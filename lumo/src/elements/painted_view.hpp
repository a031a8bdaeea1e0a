#pragma once
// The view whose paint registers an element's listeners: the one they notify.

#include "lumo/support/fatal.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

// Paint always runs inside a view, so an empty stack is a broken invariant.
inline EntityId painted_view(const Window& window) {
    std::span<const EntityId> views = window.rendered_view_stack();
    ensure(!views.empty(), "an element painted outside of any view");
    return views.back();
}

}  // namespace lumo
