#pragma once
// The window server's side of `screencapture -l<number>`: once a window has a number, this
// process answers other programs' requests for a window's last presented frame on a local
// socket of its own in the user's window-server folder.
#include <objc/objc.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "x11_presenter.hpp"

namespace macos_services {

struct WindowPixels {
    std::uint32_t width = 0;  // 0: no such window here
    std::uint32_t height = 0;
    std::vector<std::uint8_t> bgra;
};

// Starts answering (once per process); `lookup` finds a window's pixels by number.
void serve_window_pixels(std::function<WindowPixels(std::uint64_t number)> lookup);
// A layer presented a frame: a shown window on an X display holding it shows the frame.
void window_layer_presented(id layer, const x11::FramePixels& frame);
// The X display changed what it shows of the window's X11 window (on the main queue): the
// window follows it, minimised while the window manager has it iconic, and posts the
// notifications AppKit posts (occlusion, minimising) when they change.
void window_server_state_changed(id window, const x11::ServerState& state);
// The application's hide: and unhide:: its shown windows go from the screen and come back.
void set_application_hidden(bool hidden);
// The folder the sockets are in: $TMPDIR (or /tmp)/macos_services-<uid>.
std::string window_server_folder();

}  // namespace macos_services
