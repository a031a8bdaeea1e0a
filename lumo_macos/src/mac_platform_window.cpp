/*
 * Exposes a Mac window to the platform layer: window_handle hands out its native view as the raw
 * handle, and a titlebar double-click passes on whether the style mask allows resizing and
 * miniaturizing.
 */
#include "lumo_macos/mac_platform_window.hpp"

#include <AppKit/AppKit.h>

#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window_rules.hpp"

namespace lumo_macos {

lumo::Result<lumo::RawWindowHandle> MacPlatformWindow::window_handle() {
    return lumo::RawWindowHandle{static_cast<void*>(window_.native_view())};
}

void MacPlatformWindow::titlebar_double_click() {
    auto mask = msg_send<NSUInteger>(window_.native_window(), "styleMask");
    window_.titlebar_double_click((mask & NSWindowStyleMaskResizable) != 0,
                                  (mask & NSWindowStyleMaskMiniaturizable) != 0);
}

}  // namespace lumo_macos
