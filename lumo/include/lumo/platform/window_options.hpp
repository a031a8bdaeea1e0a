#pragma once
// WindowOptions: what the caller of App::open_window asks of a new window. The window reads it
// once while it is built: most of it goes to the platform in a WindowParams, the rest is
// applied to the opened window or kept by the window's frame scheduling.

#include <chrono>
#include <memory>
#include <optional>

#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/image.hpp"
#include "lumo/platform/platform_display.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/support/shared_text.hpp"

namespace lumo {

struct WindowOptions {
    // None: the default placement (cascaded from the active window) is chosen.
    std::optional<WindowBounds> window_bounds;
    std::optional<TitlebarOptions> titlebar;
    bool focus = true;
    bool show = true;
    WindowKind kind = WindowKind::Normal;
    bool is_movable = true;
    bool is_resizable = true;
    bool is_minimizable = true;
    // Passed to the platform unchanged (the macOS window does not use it).
    bool content_blocks_titlebar_drag = false;
    std::optional<DisplayId> display_id;
    WindowBackgroundAppearance window_background = WindowBackgroundAppearance::Opaque;
    std::optional<SharedText> app_id;
    std::optional<Size<Pixels>> window_min_size;
    // None asks for server-side decorations.
    std::optional<WindowDecorations> window_decorations;
    std::optional<SharedText> tabbing_identifier;
    std::shared_ptr<Image> icon;
    // The shortest interval between frames of an inactive window without an input burst.
    std::optional<std::chrono::nanoseconds> min_frame_interval;
};

}  // namespace lumo
