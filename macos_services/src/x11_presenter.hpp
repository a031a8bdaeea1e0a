#pragma once
// The window server on an X display: when one is there (DISPLAY set and connectable), a shown
// NSWindow is a real X11 window of its content size showing its layer's presented frames, and
// the input, focus and exposure the display reports on it come back as AppKit events on the
// main queue. Without a display every call here does nothing (the headless presenter).
#include <objc/objc.h>

#include <cstdint>
#include <string>

namespace macos_services::x11 {

// Whether a display is there (DISPLAY set and connectable); connects as create_window does.
bool display_connected();

// A new unmapped X11 window for `window` (not retained; `forget` before it goes), or 0 when no
// display is there. Connects on first need, and again when DISPLAY names another display.
std::uint32_t create_window(id window, std::uint32_t width, std::uint32_t height);
void set_mapped(std::uint32_t xid, bool mapped);
void set_title(std::uint32_t xid, const std::string& title);
void resize(std::uint32_t xid, std::uint32_t width, std::uint32_t height);
// Shows a frame (BGRA rows top to bottom) and keeps it to repaint exposed parts.
void present(std::uint32_t xid, std::uint32_t width, std::uint32_t height, const std::uint8_t* bgra);
// Shows a shape of the X cursor font (a glyph number of <X11/cursorfont.h>) over the window;
// true when the server took it.
bool set_cursor(std::uint32_t xid, std::uint16_t glyph);
// Destroys the X11 window; no event reaches `window` afterwards.
void forget(std::uint32_t xid);

}  // namespace macos_services::x11
