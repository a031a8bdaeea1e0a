#pragma once
// Where a new window opens when its options give no bounds: one step down and to the right of
// the active window, kept inside the display's usable area.

#include <optional>

#include "lumo/foundation/geometry.hpp"
#include "lumo/platform/platform_display.hpp"

namespace lumo {

class App;

// How far a new window is moved from the one it cascades from.
inline constexpr Point<Pixels> WINDOW_CASCADE_OFFSET{Pixels(25.0f), Pixels(25.0f)};
// The display area and window size used when no display is known.
inline constexpr Bounds<Pixels> FALLBACK_WINDOW_AREA{{Pixels(0.0f), Pixels(0.0f)}, {Pixels(1536.0f), Pixels(1095.0f)}};

// The cascade on its own: `base` moved by the cascade offset. When the moved window would pass
// the area's far edge on an axis, that axis takes the area's origin and the other axis keeps
// the base's origin, uncascaded. The variant and size of `base` are kept.
WindowBounds cascade_window_bounds(const WindowBounds& base, const Bounds<Pixels>& area);

// The default placement: cascaded from the active window's bounds, else from the display's
// proposal, on the given display (the primary one without an id).
WindowBounds default_bounds(std::optional<DisplayId> display_id, App& app);

}  // namespace lumo
