// Keeps a scroll offset inside the content once per frame, before the children are placed.

#include <cmath>

#include "lumo/elements/interactivity.hpp"
#include "lumo/support/float.hpp"

namespace lumo {

namespace {

// Hundredths, halves away from zero: float noise in the layout must not leave a scrollable
// sliver.
Pixels round_to_hundredth(Pixels value) {
    // Using the halves above: a sliver of 0.004 px becomes 0.4, rounds to 0 and scrolls nothing;
    // 12.345 becomes 1234.5, then 1235, so 12.35.
    return Pixels(std::round(value.value * 100.0f) / 100.0f);
}

}  // namespace

Point<Pixels> Interactivity::clamp_scroll_position(const Bounds<Pixels>& bounds, const Style& style,
                                                   Window& window) {
    if (!scroll_offset)
        return {};
    bool pin_to_bottom = false;
    if (scroll_handle) {
        auto state = scroll_handle->state().borrow_mut();
        state->overflow = style.overflow;
        // The pin request lasts one frame: it is read and reset here, so later frames clamp
        // normally.
        pin_to_bottom = std::exchange(state->pin_to_bottom, false);
    }

    Pixels rem_size = window.rem_size();
    float scale = window.scale_factor();
    auto padding = [&](const DefiniteLength& length, Pixels base) {
        float pixels = length.to_pixels(base, rem_size).value;
        // Each padding snaps to whole device pixels: 3.3 px at scale 2 is 6.6, rounds to 7, so 3.5
        // px.
        return Pixels(round_half_toward_zero(pixels * scale) / scale);
    };
    const Edges<DefiniteLength>& paddings = style.padding;
    Pixels horizontal = padding(paddings.left, bounds.size.width) + padding(paddings.right, bounds.size.width);
    Pixels vertical = padding(paddings.top, bounds.size.height) + padding(paddings.bottom, bounds.size.height);

    // Content plus paddings less the visible box: content 500 high, paddings 10 and 10, and bounds
    // 300 high give a furthest vertical scroll of 220.
    Point<Pixels> max_offset{round_to_hundredth(content_size.width + horizontal - bounds.size.width),
                             round_to_hundredth(content_size.height + vertical - bounds.size.height)};
    // The negated comparison turns a NaN into zero, as well as content smaller than the box.
    if (!(max_offset.x > Pixels(0.0f)))
        max_offset.x = Pixels(0.0f);
    if (!(max_offset.y > Pixels(0.0f)))
        max_offset.y = Pixels(0.0f);

    // Offsets are kept between -max and 0: with max 220, -300 becomes -220 and 5 becomes 0.
    auto clamp = [](Pixels offset, Pixels max) {
        // A NaN would otherwise stay in the cell for good.
        if (std::isnan(offset.value) || offset > Pixels(0.0f))
            return Pixels(0.0f);
        if (offset < -max)
            return -max;
        return offset;
    };
    Point<Pixels> clamped;
    {
        auto offset = scroll_offset->borrow_mut();
        clamped.x = clamp(offset->x, max_offset.x);
        clamped.y = pin_to_bottom ? -max_offset.y : clamp(offset->y, max_offset.y);
        *offset = clamped;
    }
    if (scroll_handle) {
        auto state = scroll_handle->state().borrow_mut();
        state->max_offset = max_offset;
        state->bounds = bounds;
    }
    return clamped;
}

}  // namespace lumo
