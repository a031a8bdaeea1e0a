#pragma once
// The input side of a native window: the fields of its state that keys, the input method, the
// mouse, cursors and drags use, the accessors window_native.cpp gives those handlers, and the selector
// tables they add to the window, panel and view classes.

#include <objc/runtime.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "lumo/platform/executor.hpp"
#include "lumo/platform/platform_input.hpp"
#include "lumo/platform/platform_input_handler.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo_macos {

struct MacWindowShared;

struct WindowInputState {
    WindowInputState() = default;
    WindowInputState(const WindowInputState&) = delete;
    WindowInputState& operator=(const WindowInputState&) = delete;
    ~WindowInputState();  // releases the retained mouse-down

    lumo::UniqueFunction<lumo::DispatchEventResult(lumo::PlatformInput)> input_callback;
    std::unique_ptr<lumo::PlatformInputHandler> input_handler;
    // Keys.
    std::optional<lumo::KeyDownEvent> last_key_equivalent;
    std::optional<lumo::Keystroke> keystroke_for_do_command;  // only inside the input method's turn
    std::optional<bool> do_command_result;
    // Pointer.
    bool first_mouse = false;
    std::optional<lumo::PlatformInput> previous_modifiers_changed;
    std::uint64_t synthetic_drag_counter = 0;
    bool external_files_dragged = false;
    id last_left_mouse_down = nil;  // retained
    std::uint8_t cursor_style = 0;
};

// Given by window_native.cpp. The state is reached only under its mutex, except the native objects,
// which do not change after creation.
std::shared_ptr<MacWindowShared> window_shared_of(id native_window_or_view);
// The same, a fatal stop when the object holds no window state.
std::shared_ptr<MacWindowShared> shared_of(id native_window_or_view);
std::mutex& window_mutex(MacWindowShared& shared);
WindowInputState& window_input(MacWindowShared& shared);
id window_native_window(MacWindowShared& shared);
id window_native_view(MacWindowShared& shared);
bool window_closed(MacWindowShared& shared);
std::optional<lumo::ForegroundExecutor> window_foreground(MacWindowShared& shared);  // state locked
std::shared_ptr<std::atomic<bool>> window_cursor_visible(MacWindowShared& shared);   // state locked

// The selectors of window_keys.cpp, window_mouse.cpp and drag.cpp.
void add_key_methods(Class view);
void add_mouse_methods(Class view);
void add_drag_methods(Class window_or_panel);

// Runs the input callback with the state unlocked and puts it back (one installed meanwhile is
// dropped); handled means a callback ran and did not ask to propagate.
bool run_input_callback(MacWindowShared& shared, lumo::PlatformInput input);

}  // namespace lumo_macos
