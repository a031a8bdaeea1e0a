#pragma once

#include <objc/runtime.h>
// Registration of AppKit's input classes (text input, cursors), after NSView and NSApplication.

namespace macos_services {

void register_text_input_classes();
// NSApplication's sendEvent:, after NSApplication.
void register_event_routing();
// Where sendEvent: and the current input context look: the key window, else the main window;
// and a window's view that takes keys (nil for a nil window).
id event_target_window();
id key_view_of(id window);
void register_cursor_classes();  // called by the one above
// Dragging items and sessions, with the workspace's icons, after NSView and NSWorkspace.
void register_dragging_classes();
// NSEvent, registered with the other AppKit classes (its class methods are asked before any
// event is made).
void register_event_class();
// NSEvent's class methods, added when NSEvent registers.
void add_event_class_methods(Class event);

}  // namespace macos_services
