#pragma once
// A window's focus: the focused element's handle id, how often it changed, whether focus
// changes are allowed, the App's focus table it is checked against, and the listeners the draw
// reports a change to. Its operations keep the count in step with the moves: every move and
// every blur counts one, and none happens while focus changes are disabled. What a move means
// for the window (pending keystrokes dropped, a refresh) is Window::focus's and Window::blur's.

#include <cstdint>
#include <memory>
#include <optional>
#include <variant>

#include "lumo/runtime/focus.hpp"
#include "lumo/runtime/subscription.hpp"
#include "lumo/window/dispatch_tree.hpp"
#include "window/observer_set.hpp"

namespace lumo {

class FocusState {
public:
    explicit FocusState(std::shared_ptr<FocusMap> map) : focus_map_(std::move(map)) {}

    std::optional<FocusId> focused() const noexcept { return focus_; }
    // The focus, when its handle is still alive in the focus table.
    std::optional<FocusId> live_focus() const;
    std::uint64_t change_count() const noexcept { return change_count_; }
    bool enabled() const noexcept { return enabled_; }
    void set_enabled(bool enabled) noexcept { enabled_ = enabled; }
    const std::shared_ptr<FocusMap>& focus_map() const noexcept { return focus_map_; }

    // ---- Moves ----
    // Focuses the id; false, and nothing changes, while disabled or when it is focused already.
    bool move_to(FocusId id) noexcept;
    // Clears the focus and counts a change, focused or not; false while disabled.
    bool blur() noexcept;
    // The same, counting a change only when something was focused (the assistive technology's
    // blur).
    bool blur_focused() noexcept;
    // The focus as it is, without counting: what a draw or a test sets up.
    void set_focus_quietly(std::optional<FocusId> id) noexcept { focus_ = id; }

    // ---- Reports ----
    Subscription on_focus_change(Window::FocusListener listener, WindowHost& host);
    Subscription on_focus_lost(Window::Observer listener, WindowHost& host);
    // The focus path of the rendered frame moved, or the window's activity changed, since the
    // previous frame: the focus-lost listeners when the path emptied, then the focus listeners
    // with the paths of an active window. Nothing when neither changed.
    void report(const DispatchTree::FocusPath& previous_path, bool previous_active,
                const DispatchTree::FocusPath& current_path, bool active, Window& window, App& app);

    // Teardown, in the window record's order.
    void release_listeners();

private:
    std::optional<FocusId> focus_;
    std::uint64_t change_count_ = 0;
    bool enabled_ = true;
    std::shared_ptr<FocusMap> focus_map_;
    SubscriberSet<std::monostate, Window::FocusListener> focus_listeners_;
    ObserverSet focus_lost_listeners_;
};

}  // namespace lumo
