#pragma once
// Registration of AppKit's input classes (text input, cursors), after NSView and NSApplication.

#include <objc/runtime.h>

#include <cstdint>
#include <string>

namespace macos_services {

void register_text_input_classes();
// NSApplication's sendEvent:, after NSApplication.
void register_event_routing();
// Where sendEvent: and the current input context look: the key window, else the main window;
// and a window's view that takes keys (nil for a nil window).
id event_target_window();
id key_view_of(id window);
// The shown window with this number (NSEvent's window), else nil.
id window_with_number(long number);
// The window shows `name`, its view's latest cursor rectangle: on an X display its X11 window
// takes the X cursor-font shape `x11_glyph`.
void window_show_cursor(id window, const std::string& name, std::uint16_t x11_glyph);
void register_cursor_classes();  // called by the one above
// A view going away: its cursor rectangles go with it, so a view made later at its address
// starts with none.
void forget_view_cursors(id view);
// Dragging items and sessions, with the workspace's icons, after NSView and NSWorkspace.
void register_dragging_classes();
// NSEvent, registered with the other AppKit classes (its class methods are asked before any
// event is made).
void register_event_class();
// The event, now carrying the window number (for the window server's events made as key events).
id with_window_number(id event, long number);
// NSEvent's class methods, added when NSEvent registers.
void add_event_class_methods(Class event);

}  // namespace macos_services
