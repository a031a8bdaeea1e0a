#pragma once
// A window's focus: the focused element's handle id, how often it changed, whether focus
// changes are allowed, the App's focus table it is checked against, and the listeners the draw
// tells of a change. Only Window::focus and Window::blur change the focus with its side effects
// (pending keystrokes dropped, a refresh); set_focus_quietly is the bare assignment.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "lumo/runtime/focus.hpp"
#include "lumo/runtime/subscription.hpp"
#include "window/observer_set.hpp"

namespace lumo {

struct FocusState {
    explicit FocusState(std::shared_ptr<FocusMap> map) : focus_map(std::move(map)) {}

    // The focus set as it is, without what Window::focus does on a change.
    void set_focus_quietly(std::optional<FocusId> id) noexcept { focus = id; }

    std::optional<FocusId> focus;
    std::uint64_t change_count = 0;
    bool enabled = true;
    std::shared_ptr<FocusMap> focus_map;
    SubscriberSet<std::monostate, Window::FocusListener> focus_listeners;
    ObserverSet focus_lost_listeners;
};

}  // namespace lumo
