/*
 * Picks the bounds of a new window. default_bounds takes the active window's current bounds as a
 * base, or else the default bounds of the requested or primary display, or else
 * FALLBACK_WINDOW_AREA. It then hands that base and the display's visible area, or
 * FALLBACK_WINDOW_AREA, to cascade_window_bounds. That function moves the origin by
 * WINDOW_CASCADE_OFFSET and pulls any axis that would run off the area back to the area's edge.
 */
#include "lumo/window/window_placement.hpp"

#include "lumo/platform/platform.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

WindowBounds cascade_window_bounds(const WindowBounds& base, const Bounds<Pixels>& area) {
    Point<Pixels> origin = base.bounds.origin;
    Size<Pixels> size = base.bounds.size;
    Point<Pixels> candidate{origin.x + WINDOW_CASCADE_OFFSET.x, origin.y + WINDOW_CASCADE_OFFSET.y};
    // An axis overflows when the moved window's far edge passes the area's far edge. For example,
    // with an area from x 0 to 1000 and a window 700 wide whose candidate x is 350, the right edge
    // is 1050, so x overflows.
    bool overflows_x = candidate.x + size.width > area.origin.x + area.size.width;
    bool overflows_y = candidate.y + size.height > area.origin.y + area.size.height;
    Point<Pixels> placed = candidate;
    // When both axes overflow the window goes to the area's corner. When one axis overflows, that
    // axis starts at the area's edge and the other keeps the base origin, not the moved candidate.
    if (overflows_x && overflows_y)
        placed = area.origin;
    else if (overflows_x)
        placed = {area.origin.x, origin.y};
    else if (overflows_y)
        placed = {origin.x, area.origin.y};
    // Only the origin changes; the kind and the size come from the base unchanged.
    return WindowBounds{base.kind, Bounds<Pixels>{placed, size}};
}

WindowBounds default_bounds(std::optional<DisplayId> display_id, App& app) {
    // The active window's placement; a failed update leaves no base.
    std::optional<WindowBounds> base;
    // With no active window, or when update_window gives back nothing, base stays empty and the
    // display's default bounds are used instead.
    if (std::optional<AnyWindowHandle> active = app.platform().active_window()) {
        auto bounds = app.update_window(
            *active, [](const AnyView&, Window& window, App&) { return window.platform_window().window_bounds(); });
        if (bounds)
            base = *bounds;
    }
    // 2, 3.
    std::shared_ptr<PlatformDisplay> display =
        display_id ? app.find_display(*display_id) : app.platform().primary_display();
    Bounds<Pixels> area = display ? display->visible_bounds() : FALLBACK_WINDOW_AREA;
    if (!base)
        base = WindowBounds::Windowed(display ? display->default_bounds() : FALLBACK_WINDOW_AREA);
    // 5, 6.
    return cascade_window_bounds(*base, area);
}

}  // namespace lumo
