#pragma once
// The snapping rules of the window's paint operations: logical pixels times the scale factor,
// snapped to whole device pixels so that thin borders, underlines and text stay crisp at every
// scale. Window::paint_* (paint_ops.cpp) are written with these; they are public so that the
// rules can be checked on their own.

#include <cstdint>
#include <optional>

#include "lumo/foundation/geometry.hpp"

namespace lumo::paint {

// Nearest integer, exact halves toward zero (0.5 -> 0, 1.5 -> 1, -1.5 -> -1).
float round_nearest(float value) noexcept;

// A border or decoration thickness in device pixels: 0 stays 0, anything else is at least one
// device pixel (a negative one gives exactly one).
float snap_thickness(Pixels value, float scale) noexcept;

// Origin and far corner each rounded to the nearest device pixel; a far corner below the
// origin is raised to it, so the size is never negative.
Bounds<ScaledPixels> nearest_bounds(const Bounds<Pixels>& bounds, float scale) noexcept;

// Origin floored, far corner ceiled: every device pixel the bounds touch.
Bounds<ScaledPixels> outward_bounds(const Bounds<Pixels>& bounds, float scale) noexcept;

// A glyph's horizontal position in quarter device pixels: the whole pixel column and the
// variant (0 to 3) rasterised for the remaining quarter. Both come from the same floor, so a
// glyph left of the origin lands where it belongs (-0.25 is column -1, variant 3).
struct GlyphColumn {
    float column = 0.0f;
    std::uint8_t variant = 0;
};
GlyphColumn glyph_column(Pixels x, float scale) noexcept;

// The part of a border-only quad that neither the border nor the rounded corners reach, in
// device pixels: the larger of the wide and tall candidates (wide on a tie); none when it is
// empty, in which case the quad is painted whole.
std::optional<Bounds<ScaledPixels>> hollow_interior(const Bounds<ScaledPixels>& bounds,
                                                    const Edges<ScaledPixels>& border_widths,
                                                    const Corners<ScaledPixels>& corner_radii) noexcept;

}  // namespace lumo::paint
