/*
 * Computes the clip rectangle for a style's overflow setting, shrinking the box by any visible
 * border and clipping only on the axes that are not Visible.
 */
#include "lumo/foundation/style.hpp"

namespace lumo {

std::optional<ContentMask<Pixels>> Style::overflow_mask(const Bounds<Pixels>& bounds, Pixels rem_size) const {
    bool clip_x = overflow.x != Overflow::Visible;
    bool clip_y = overflow.y != Overflow::Visible;
    // When neither axis clips, no mask is returned.
    if (!clip_x && !clip_y)
        return std::nullopt;
    // A border that does not show takes no room from the content.
    Edges<Pixels> border{};
    if (border_color && border_color->a != 0.0f)
        border = border_widths.map([&](FixedLength width) { return width.to_pixels(rem_size); });
    // For example, bounds at (0,0) of 100x50 with 2-pixel visible borders give an inner box at
    // (2,2) of 96x46.
    Bounds<Pixels> inner{{bounds.origin.x + border.left, bounds.origin.y + border.top},
                         {bounds.size.width - border.left - border.right,
                          bounds.size.height - border.top - border.bottom}};
    if (clip_x && clip_y)
        return ContentMask<Pixels>{inner};
    // When only x clips, the mask takes its horizontal span from the outer bounds and its vertical
    // span from the inner box; the last case mirrors this.
    if (clip_x)
        return ContentMask<Pixels>{{{bounds.origin.x, inner.origin.y}, {bounds.size.width, inner.size.height}}};
    return ContentMask<Pixels>{{{inner.origin.x, bounds.origin.y}, {inner.size.width, bounds.size.height}}};
}

}  // namespace lumo
