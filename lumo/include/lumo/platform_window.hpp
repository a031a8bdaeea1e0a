#pragma once
// What the platform needs to open a native window, and the native window itself as the
// framework sees it.

#include <cstdint>
#include <memory>
#include <optional>

#include "lumo/geometry.hpp"
#include "lumo/image.hpp"
#include "lumo/platform_display.hpp"
#include "lumo/shared_text.hpp"

namespace lumo {

enum class WindowKind : std::uint8_t { Normal = 0, PopUp = 1, PopUpWithOptions = 2, Floating = 3, Dialog = 4 };

// The application's or a window's appearance; unknown system appearances read as Light.
enum class WindowAppearance : std::uint8_t { Light = 0, VibrantLight = 1, Dark = 2, VibrantDark = 3 };

enum class WindowBackgroundAppearance : std::uint8_t { Opaque = 0, Transparent = 1, Blurred = 2 };

struct TitlebarOptions {
    std::optional<SharedText> title;
    bool appears_transparent = false;
    std::optional<Point<Pixels>> traffic_light_position;
};

// The record the framework hands to Platform::open_window; the platform owns it afterwards.
struct WindowParams {
    Bounds<Pixels> bounds;  // the chosen placement's bounds, without its kind
    std::optional<TitlebarOptions> titlebar;
    WindowKind kind = WindowKind::Normal;
    bool is_movable = true;
    bool content_blocks_titlebar_drag = false;
    bool is_resizable = true;
    bool is_minimizable = true;
    bool focus = true;
    bool show = true;
    std::optional<DisplayId> display_id;
    std::optional<Size<Pixels>> window_min_size;
    std::optional<SharedText> tabbing_identifier;
    std::optional<SharedText> app_id;
    std::shared_ptr<Image> icon;
};

// One native window. Owned exclusively by the framework's Window; every operation and
// callback runs on the main thread.
class PlatformWindow {
public:
    virtual ~PlatformWindow() = default;

    // The window operations (geometry, state, input, callbacks, drawing) are declared here,
    // in their fixed order, by the window interface.
};

}  // namespace lumo
