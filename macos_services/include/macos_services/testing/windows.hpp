#pragma once
// What tests drive or read of AppKit's windows: occlusion by other windows, the application's
// current event, and the operations a window was asked for that leave no other trace.

#include <CoreGraphics/CoreGraphics.h>
#include <objc/runtime.h>

#include <cstddef>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace macos_services::testing {

// The window's effective appearance by name ("NSAppearanceNameDarkAqua", ... or any other).
void set_window_appearance(id window, const char* name);
// Covers or uncovers a window; a change of its occlusion state reaches its delegate.
void set_window_occluded(id window, bool occluded);
// The event `currentEvent` answers (not retained; nil for none).
void set_current_event(id event);
// The next `performWindowDragWithEvent:` moves its window by the offset (AppKit coordinates),
// as a user's drag would, before it returns.
void set_next_window_drag(CGPoint offset);
// "close", "miniaturize:", "zoom:", "performWindowDrag", ... in the order they were sent.
std::vector<std::string> window_calls(id window);
// "requestUserAttention:10", ... sent to the application.
std::vector<std::string> application_requests();
// Writes the window's last presented frame (its content view's first layer that presented one)
// as a PNG file; false when nothing was presented yet or the file cannot be written.
bool write_window_png(id window, const std::string& path);
// Runs `hook` on an X display's reader thread whenever it has taken the marks of windows whose
// state it reads, before it asks the server for it (an empty one: nothing). What the hook does
// to the display comes before the answers. It must not set the hook. Setting one waits for a
// running one to end.
void set_x11_state_read_hook(std::function<void()> hook);
// Sets the hook while it lives, and clears it however the scope ends (a failed assertion
// included), so that no later read calls into a finished test's locals: declare it after them.
class X11StateReadHook {
public:
    explicit X11StateReadHook(std::function<void()> hook) { set_x11_state_read_hook(std::move(hook)); }
    ~X11StateReadHook() { set_x11_state_read_hook({}); }
    X11StateReadHook(const X11StateReadHook&) = delete;
    X11StateReadHook& operator=(const X11StateReadHook&) = delete;
};
// What an X display's reader has held at most at once since the last call: windows marked by
// events to be read again, events read from the server and not yet handled, and input events
// handed to the main queue and not yet run there.
struct X11Backlog {
    std::size_t marks = 0;
    std::size_t events = 0;
    std::size_t deliveries = 0;
};
X11Backlog take_x11_largest_backlog();
// Forgets the window list, key and main windows, presentation options and requests.
void reset_windows();

}  // namespace macos_services::testing
