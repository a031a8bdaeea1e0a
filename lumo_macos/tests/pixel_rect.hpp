// A rectangle in logical pixels from its origin and size, as the window tests write them.
#pragma once

#include <lumo/foundation/geometry.hpp>

namespace lumo_macos_tests {

inline lumo::Bounds<lumo::Pixels> rect(float x, float y, float w, float h) {
    return {{lumo::Pixels(x), lumo::Pixels(y)}, {lumo::Pixels(w), lumo::Pixels(h)}};
}

}  // namespace lumo_macos_tests
