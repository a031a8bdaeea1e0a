#pragma once
// Test set-ups that play the part of another subsystem on a window's owned parts, through the
// parts' own headers: a draw focusing an element, key dispatch leaving pending input.

#include <gtest/gtest.h>

#include <utility>

#include "lumo/runtime/app.hpp"
#include "window/focus_state.hpp"
#include "window/input_routing.hpp"

namespace lumo::window_parts {

// Sets the window's focus without what Window::focus does on a change.
inline void set_focus_quietly(App& app, const AnyWindowHandle& window, FocusId focus) {
    auto done =
        app.update_window(window, [&](const AnyView&, Window& w, App&) { w.focus_state().set_focus_quietly(focus); });
    EXPECT_TRUE(done.has_value());
}

// Leaves pending input typed under the focus, waiting on the timer.
inline void set_pending_input(App& app, const AnyWindowHandle& window, FocusId focus,
                              task_runtime::Task<void>&& timer) {
    auto done = app.update_window(window, [&](const AnyView&, Window& w, App&) {
        PendingInput pending;
        pending.focus = focus;
        pending.timer.emplace(std::move(timer));
        w.input_routing().wait_for_more_input(std::move(pending));
    });
    EXPECT_TRUE(done.has_value());
}

inline bool has_pending_input(App& app, const AnyWindowHandle& window) {
    return *app.update_window(window, [](const AnyView&, Window& w, App&) { return w.has_pending_input(); });
}

}  // namespace lumo::window_parts
