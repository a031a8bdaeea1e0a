#pragma once
// For tests: the scripted input method behind NSTextInputContext. With a Latin source it
// inserts printable keys and turns Escape, Return, Tab, Delete and the arrows into commands;
// with the Japanese input mode a letter starts a composition shown as marked text (romaji read
// as hiragana), Return commits it and Escape cancels it. A repeated vowel with press-and-hold
// on opens the accent menu and types nothing. It calls its client synchronously from inside
// handleEvent:, as AppKit does. Product code never includes this.

#include <objc/objc.h>

#include <string>
#include <vector>

namespace macos_services::testing {

// The user's press-and-hold setting (on by default).
void set_press_and_hold(bool enabled);
// What the input contexts did, in order: "handleEvent: keyDown a", "handleEvent: type 1",
// "accent menu", "invalidateCharacterCoordinates".
std::vector<std::string> input_context_log();
// Times orderFrontCharacterPalette: was sent to the application.
int character_palette_requests();
// Forgets compositions, the log and the settings above.
void reset_text_input();

}  // namespace macos_services::testing

namespace macos_services::testing {

// Whether NSCursor has AppKit's private cursors (_windowResizeNorthWestSouthEastCursor and
// _windowResizeNorthEastSouthWestCursor; true by default). Without, it does not respond to their
// selectors, and sending one stops the process, as on a system that lacks them.
void set_private_cursors_available(bool available);
// NSCursor's class-method name of a cursor ("arrowCursor", ...), empty for anything else.
std::string cursor_name(id cursor);
// The view's cursor rectangles as "cursorName", rebuilt through resetCursorRects when its
// window invalidated them.
std::vector<std::string> cursor_rects(id view);
// Times invalidateCursorRectsForView: was sent for the view. The rectangles are rebuilt from
// the main queue, as AppKit's event loop does.
int cursor_rect_invalidations(id view);
// The cursor a window shows (its views' latest cursor rectangle's, "" before any), and the X
// cursor-font shape its X11 window shows for it on an X display (-1 when it has none).
std::string shown_cursor(id window);
int x11_cursor_glyph(id window);
// The current modifier flags (NSEvent's class method) and the window's mouse location.
void set_current_modifier_flags(unsigned long flags);
void set_mouse_location(id window, double x, double y);
// A dragging info as AppKit hands a destination: its location in window coordinates, its
// source (nil from another application), and a pasteboard whose file names are the paths (no
// names at all when `paths` is empty and `has_names` false). One reference, for the caller.
id make_dragging_info(double x, double y, id source, const std::vector<std::string>& paths, bool has_names = true);

}  // namespace macos_services::testing
