#pragma once
// What the window's prompt, tab and saved-state sources need of its state beyond the input
// side's accessors: the handle, the closed flag, simple full screen, the tab callbacks, the
// traffic lights; and the selectors they add to the native classes.

#include <objc/runtime.h>

#include <atomic>
#include <memory>

#include "lumo/platform/window_handle.hpp"
#include "lumo/support/unique_function.hpp"
#include "window_input.hpp"

namespace lumo_macos {

struct WindowTabCallbacks {
    lumo::UniqueFunction<void()> move_tab_to_new_window;
    lumo::UniqueFunction<void()> merge_all_windows;
    lumo::UniqueFunction<void()> select_next_tab;
    lumo::UniqueFunction<void()> select_previous_tab;
    lumo::UniqueFunction<void()> toggle_tab_bar;
};

// State locked for each of these.
lumo::AnyWindowHandle window_handle(MacWindowShared& shared);
std::shared_ptr<std::atomic<bool>> window_closed_flag(MacWindowShared& shared);
bool window_in_simple_fullscreen(MacWindowShared& shared);
WindowTabCallbacks& window_tab_callbacks(MacWindowShared& shared);
// Puts the traffic lights where the window asked for them, after the titlebar changed.
void reposition_traffic_lights(MacWindowShared& shared);

// The tab commands of LUMOWindow, and the two window-state archiver classes' methods.
void add_tab_methods(Class window);
void add_archiver_methods(Class archiver_delegate, Class unarchiver);

}  // namespace lumo_macos
