#pragma once
// The App's windows: the slots that own them, the handle of each, the stack of window updates
// running, and the drag in progress with its hand-off to the platform when it leaves a window.
//
// Invariants kept here: a window is in its slot, out of it for exactly one running update (its
// slot empty, its id on the update stack), or gone with its slot and handle; a hand-off names
// the window the drag left through and goes when that window goes.

#include <cstddef>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lumo/platform/window_handle.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/support/slot_map.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/window/drag.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

class WindowRegistry {
public:
    // ---- Slots ----
    // An empty slot for a window being opened; freed again when it cannot open.
    WindowId reserve();
    void release(WindowId id);
    // The opened window into its reserved slot, with its handle.
    void install(WindowId id, std::unique_ptr<Window> window);
    std::size_t count() const noexcept { return windows_.size(); }
    // Every window in slot order, also those whose update is running.
    std::vector<AnyWindowHandle> handles() const;
    // f(Window&) for every window in its slot, in slot order; a window leased by a running
    // update is skipped. The keys are taken first: a window may open or close meanwhile.
    template <class F>
    void for_each_present(F&& f) {
        for (SlotKey key : keys()) {
            std::unique_ptr<Window>* slot = windows_.get(key);
            if (slot != nullptr && *slot != nullptr)
                f(**slot);
        }
    }
    // Destroys every window, leased or not, in slot order, and forgets their handles.
    void destroy_all();

    // ---- Window updates ----
    // The window out of its slot, with a clone of its root view, its id on the update stack;
    // an empty lease when the slot is gone or empty. A window without a root view is fatal.
    WindowLease lease(WindowId id);
    // The end of an update: the window's id leaves the stack.
    void end_update() noexcept;
    // Puts the window back; false (and the window is destroyed) when its slot vanished.
    bool put_back(WindowId id, std::unique_ptr<Window> window);
    // The window goes: its hand-off, handle and slot.
    void remove(WindowId id);
    // Updates that are not leases (the opening of a window) mark their window the same way.
    void begin_update(WindowId id) { update_stack_.push_back(id); }
    std::span<const WindowId> update_stack() const noexcept { return update_stack_; }
    // The window whose update is innermost, if any.
    std::optional<WindowId> current() const noexcept;

    // ---- The drag ----
    std::optional<AnyDrag>& active_drag() noexcept { return active_drag_; }
    const std::optional<PlatformDragHandOff>& platform_drag() const noexcept { return platform_drag_; }
    bool hand_active_drag_to_platform(WindowId window);
    bool hand_restored_drag_to_platform(WindowId window);
    bool restore_platform_drag(WindowId window);
    bool end_platform_drag(WindowId window);

private:
    // Kept inline for the few windows an application has, so that a frame's flush allocates
    // nothing.
    SmallVec<SlotKey, 8> keys() const;

    // A slot holds null while an update has the window.
    SlotMap<std::unique_ptr<Window>> windows_;
    std::unordered_map<WindowId, AnyWindowHandle> handles_;
    std::vector<WindowId> update_stack_;
    std::optional<AnyDrag> active_drag_;
    std::optional<PlatformDragHandOff> platform_drag_;
};

}  // namespace lumo
