/*
 * Moves and clears a window's focus id, keeping a count of the changes, and registers the
 * listeners that report on focus. When the focus path or the window's activity changes between
 * frames, report calls the focus-lost observers first if the path became empty, then calls each
 * focus listener with one WindowFocusEvent.
 */
#include "window/focus_state.hpp"

#include <algorithm>
#include <utility>

#include "lumo/window/frame.hpp"

namespace lumo {

std::optional<FocusId> FocusState::live_focus() const {
    if (focus_ && FocusHandle::for_id(*focus_, focus_map_))
        return focus_;
    return std::nullopt;
}

bool FocusState::move_to(FocusId id) noexcept {
    if (!enabled_ || focus_ == id)
        return false;
    focus_ = id;
    change_count_ += 1;
    return true;
}

bool FocusState::blur() noexcept {
    if (!enabled_)
        return false;
    focus_.reset();
    change_count_ += 1;
    return true;
}

bool FocusState::blur_focused() noexcept {
    if (!enabled_)
        return false;
    // The focus is cleared and true is returned even when nothing was focused; only the count
    // depends on there having been a focus.
    if (focus_)
        change_count_ += 1;
    focus_.reset();
    return true;
}

Subscription FocusState::on_focus_change(Window::FocusListener listener, WindowHost& host) {
    return add_deferred(focus_listeners_, host, std::move(listener));
}

Subscription FocusState::on_focus_lost(Window::Observer listener, WindowHost& host) {
    return add_observer(focus_lost_listeners_, host, std::move(listener));
}

void FocusState::report(const DispatchTree::FocusPath& previous_path, bool previous_active,
                        const DispatchTree::FocusPath& current_path, bool active, Window& window, App& app) {
    // Equal paths and unchanged activity mean there is nothing to report, and no listener runs.
    if (std::ranges::equal(previous_path, current_path) && previous_active == active)
        return;
    // Focus-lost observers run only on a change from a non-empty path to an empty one, and they
    // run before the change listeners.
    if (!previous_path.empty() && current_path.empty())
        run_observers(focus_lost_listeners_, window, app);
    WindowFocusEvent event;
    // The path of an inactive window is left out, so a window that becomes inactive reports its
    // previous path and an empty current one.
    if (previous_active)
        event.previous_focus_path = previous_path;
    if (active)
        event.current_focus_path = current_path;
    // The listeners are run through a local copy of the set rather than through the member.
    auto running = focus_listeners_;
    running.retain(std::monostate{}, [&](Window::FocusListener& listener) { return listener(event, window, app); });
}

void FocusState::release_listeners() {
    focus_listeners_ = {};
    focus_lost_listeners_ = {};
}

}  // namespace lumo
