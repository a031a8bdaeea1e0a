#pragma once
// What the sources that reach into a window's state share (window.cpp, window_native.cpp,
// window_handlers.cpp, window_features.cpp): the count the native objects hold, the native
// geometry, the traffic lights, the system's strings and settings, and the handler tables the
// class building adds.

#include <CoreGraphics/CoreGraphics.h>
#include <objc/runtime.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lumo/foundation/geometry.hpp"
#include "system_classes.hpp"
#include "task_runtime/future.hpp"
#include "window_state.hpp"

namespace lumo_macos {

using WindowSharedPtr = std::shared_ptr<MacWindowShared>;

// ---- Strings and system settings (window_native.cpp) ----
id application();
std::optional<std::string> text_of(id string);
// An entry of the user's global domain, as text.
std::optional<std::string> global_setting(const char* key);

// ---- The count (window_native.cpp) ----
// The window and the view each hold a heap copy of the shared pointer in their "windowState".
void store_count(id object, WindowSharedPtr shared);
// A count of the caller's own for its whole run; null once the object let its count go.
WindowSharedPtr state_of(id object);

// ---- Native geometry (window_native.cpp) ----
float scale_of(id window);
lumo::Bounds<lumo::Pixels> bounds_of(id window);
lumo::Size<lumo::Pixels> content_size_of(id window);
bool occlusion_visible(id window);

// ---- Traffic lights (window_features.cpp; state locked) ----
void move_traffic_light(MacWindowState& s);
void restore_traffic_light(MacWindowState& s);

// ---- Handler tables (window_handlers.cpp) ----
// The delegate notifications and overrides of LUMOWindow and LUMOPanel.
void add_window_handlers(Class window_or_panel);
// The layer, size and appearance handlers of LUMOView.
void add_view_handlers(Class view);
void add_blurred_view_methods(Class blurred_view);

// Runs `work` in a task on the main thread (state locked; nothing without an executor).
template <class F>
void spawn_on_main(MacWindowState& s, F work) {
    if (!s.foreground)
        return;
    s.foreground
        ->spawn([](F job) -> task_runtime::Future<void> {
            job();
            co_return;
        }(std::move(work)))
        .detach();
}

}  // namespace lumo_macos
