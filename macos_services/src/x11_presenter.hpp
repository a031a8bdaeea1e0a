#pragma once
// The window server on an X display: when one is there (DISPLAY set and connectable), a shown
// NSWindow is a real X11 window of its content size showing its layer's presented frames, and
// the input, focus and exposure the display reports on it come back as AppKit events on the
// main queue. Without a display every call here does nothing (the headless presenter).
#include <objc/objc.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace macos_services::x11 {

// A presented frame as its layer holds it: BGRA rows top to bottom, the version of its content
// and the tiles that differ from the content `base_version` (0: any may differ), one flag per
// tile of `tile` pixels, row by row (null: every tile).
struct FramePixels {
    const std::uint8_t* bgra = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t version = 0;
    std::uint64_t base_version = 0;
    std::uint32_t tile = 32;
    const std::uint8_t* changed_tiles = nullptr;
};

// What the display shows of a window: mapped (a window manager unmaps a window it minimises
// or moves to another workspace), fully covered by others, and minimised by the window manager
// (ICCCM's WM_STATE iconic, or EWMH's _NET_WM_STATE_HIDDEN).
struct ServerState {
    bool viewable = false;
    bool fully_obscured = false;
    bool iconic = false;
    bool operator==(const ServerState&) const = default;
};

// Whether a display is there (DISPLAY set and connectable, its screen with a visual of 4-byte
// pixels: on one without, a message on standard error says why no window shows); connects as
// create_window does.
bool display_connected();

// The display's size in pixels, or none without a display.
std::optional<std::pair<std::uint32_t, std::uint32_t>> display_size();

// Where a window's content goes on the display and how a window manager may size it.
struct Placement {
    double left = 0, top = 0;  // the content's top-left corner on the display (y down)
    std::uint32_t width = 0, height = 0;
    bool resizable = false;
    std::uint32_t min_width = 0, min_height = 0;  // while resizable
};

// A new unmapped X11 window for `window` (not retained; `forget` before it goes), or 0 when no
// display is there, named and classed for window managers, which ask it to close through
// WM_DELETE_WINDOW: that reaches `window` as performClose:, a click on its close button. What
// the display shows of it reaches `window_server_state_changed` on the main queue.
// Connects on first need, and again when DISPLAY names another display.
std::uint32_t create_window(id window, const Placement& placement);
// Moves the window where the placement puts it (kept on the X screen as a window manager
// would: all of it when it fits, else its top-left corner) and sets its size hints.
void place(std::uint32_t xid, const Placement& placement);
// Maps or unmaps the window. Mapped without `take_focus`, it asks the window manager to leave
// the keyboard where it is, as a window ordered front without becoming key.
void set_mapped(std::uint32_t xid, bool mapped, bool take_focus = true);
void set_title(std::uint32_t xid, const std::string& title);
void resize(std::uint32_t xid, std::uint32_t width, std::uint32_t height);
// Shows a frame and keeps it to repaint exposed parts. When the window shows the frame's base
// content, only the changed tiles are copied and sent.
void present(std::uint32_t xid, const FramePixels& frame);
// Shows a shape of the X cursor font (a glyph number of <X11/cursorfont.h>) over the window;
// false when the server refused the shape.
bool set_cursor(std::uint32_t xid, std::uint16_t glyph);
// Asks the window manager to minimise the window (ICCCM's WM_CHANGE_STATE to iconic); what it
// does comes back as a change of the window's state.
void iconify(std::uint32_t xid);
// Destroys the X11 window; no event reaches `window` afterwards.
void forget(std::uint32_t xid);

}  // namespace macos_services::x11
