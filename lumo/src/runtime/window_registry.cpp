/*
 * Keeps the app's windows in slots keyed by WindowId, with a side map of their handles, and tracks
 * a drag that can be handed to the platform and back. A slot is reserved empty and then filled by
 * install. During an update its window is moved out: lease pushes the id on the update stack,
 * end_update pops it, and put_back returns the window if the slot still exists. current gives the
 * innermost window being updated.
 */
#include "runtime/window_registry.hpp"

#include <utility>

#include "lumo/support/fatal.hpp"

namespace lumo {

// ---- WindowLease ----

WindowLease::WindowLease() noexcept = default;
WindowLease::WindowLease(std::unique_ptr<Window> window, AnyView root) noexcept
    : window_(std::move(window)), root_(std::move(root)) {}
WindowLease::WindowLease(WindowLease&&) noexcept = default;
WindowLease& WindowLease::operator=(WindowLease&&) noexcept = default;
WindowLease::~WindowLease() = default;

// The root view is dropped before the window is handed out, so the lease holds nothing afterwards.
std::unique_ptr<Window> WindowLease::release() noexcept {
    root_.reset();
    return std::move(window_);
}

// ---- Slots ----

WindowId WindowRegistry::reserve() { return WindowId{windows_.insert(nullptr)}; }

// The handle map is left as it is.
void WindowRegistry::release(WindowId id) { windows_.remove(id.key); }

// Requires a non-null window and an existing slot; the handle is read before the window is moved
// into the slot.
void WindowRegistry::install(WindowId id, std::unique_ptr<Window> window) {
    AnyWindowHandle handle = window->handle();
    *windows_.get(id.key) = std::move(window);
    handles_.insert_or_assign(id, handle);
}

// Gives handles in slot order, only for slots with a recorded handle. A reserved slot not yet
// installed is skipped, while a leased window still counts.
std::vector<AnyWindowHandle> WindowRegistry::handles() const {
    std::vector<AnyWindowHandle> handles;
    handles.reserve(4);
    windows_.for_each([&](SlotKey key, const std::unique_ptr<Window>&) {
        if (auto found = handles_.find(WindowId{key}); found != handles_.end())
            handles.push_back(found->second);
    });
    return handles;
}

SmallVec<SlotKey, 8> WindowRegistry::keys() const {
    SmallVec<SlotKey, 8> keys;
    windows_.for_each([&](SlotKey key, const std::unique_ptr<Window>&) { keys.push_back(key); });
    return keys;
}

// Each window is destroyed as its slot is removed, before the handle map is cleared.
void WindowRegistry::destroy_all() {
    for (SlotKey key : windows_.keys()) {
        std::optional<std::unique_ptr<Window>> window = windows_.remove(key);
        window.reset();
    }
    handles_.clear();
}

// ---- Window updates ----

WindowLease WindowRegistry::lease(WindowId id) {
    // A missing slot, or one left empty by reserve or an earlier lease, gives an empty lease, so a
    // nested update of the same window gets nothing. A window without a root view is fatal.
    std::unique_ptr<Window>* slot = windows_.get(id.key);
    if (slot == nullptr || *slot == nullptr)
        return WindowLease();
    std::unique_ptr<Window> window = std::move(*slot);
    if (!window->root_view())
        fatal("window has no root view");
    // The id is pushed only for a successful lease, and each push needs a matching end_update.
    update_stack_.push_back(id);
    AnyView root = *window->root_view();
    return WindowLease(std::move(window), std::move(root));
}

void WindowRegistry::end_update() noexcept {
    if (!update_stack_.empty())
        update_stack_.pop_back();
}

// Returns false when the slot was removed during the update, for example by remove; the window is
// then destroyed with the argument.
bool WindowRegistry::put_back(WindowId id, std::unique_ptr<Window> window) {
    std::unique_ptr<Window>* slot = windows_.get(id.key);
    if (slot == nullptr)
        return false;  // the window goes with its vanished slot
    *slot = std::move(window);
    return true;
}

// Removing the window that holds the platform hand-off also ends the active drag.
void WindowRegistry::remove(WindowId id) {
    if (platform_drag_ && platform_drag_->window == id) {
        platform_drag_.reset();
        active_drag_.reset();
    }
    handles_.erase(id);
    windows_.remove(id.key);
}

std::optional<WindowId> WindowRegistry::current() const noexcept {
    if (update_stack_.empty())
        return std::nullopt;
    return update_stack_.back();
}

// ---- The drag ----

bool WindowRegistry::hand_active_drag_to_platform(WindowId window) {
    // Moves the active drag into a hand-off for `window`, replacing any earlier hand-off; returns
    // false with no active drag.
    if (!active_drag_)
        return false;
    std::optional<AnyDrag> drag = std::exchange(active_drag_, std::nullopt);
    platform_drag_ = PlatformDragHandOff{window, std::move(drag)};
    return true;
}

// Refills the drag only for an existing hand-off of the same window whose drag was taken back, and
// only from a present active drag.
bool WindowRegistry::hand_restored_drag_to_platform(WindowId window) {
    if (!platform_drag_ || platform_drag_->window != window || platform_drag_->drag)
        return false;
    if (!active_drag_)
        return false;
    platform_drag_->drag = std::exchange(active_drag_, std::nullopt);
    return true;
}

// Takes the drag back out while keeping the hand-off itself, so hand_restored_drag_to_platform can
// refill it later.
bool WindowRegistry::restore_platform_drag(WindowId window) {
    if (!platform_drag_ || platform_drag_->window != window)
        return false;
    std::optional<AnyDrag> drag = std::exchange(platform_drag_->drag, std::nullopt);
    if (!drag)
        return false;
    active_drag_ = std::move(drag);
    return true;
}

// Clears both the hand-off and the active drag, but only for the window that holds the hand-off.
bool WindowRegistry::end_platform_drag(WindowId window) {
    if (!platform_drag_ || platform_drag_->window != window)
        return false;
    platform_drag_.reset();
    active_drag_.reset();
    return true;
}

}  // namespace lumo
