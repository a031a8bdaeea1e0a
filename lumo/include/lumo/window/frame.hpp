#pragma once
// A window's frame: what one draw produced (scene, dispatch tree, hitboxes, listeners, element
// states), with the deferred draws and tooltip requests recorded into it. The window keeps
// two, the rendered one answering input while the next is drawn; code that reads a frame
// includes this header.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "lumo/foundation/cursor_style.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/scene.hpp"
#include "lumo/foundation/text_style.hpp"
#include "lumo/platform/platform_input_handler.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/runtime/entity_map.hpp"
#include "lumo/runtime/focus.hpp"
#include "lumo/window/any_element.hpp"
#include "lumo/window/dispatch_tree.hpp"
#include "lumo/window/element_id.hpp"
#include "lumo/window/element_state.hpp"
#include "lumo/window/hit_test.hpp"
#include "lumo/window/mouse_event.hpp"
#include "lumo/window/tab_stop.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

// An element drawn after the main tree (lower priorities first), with the context that was
// current when it was registered.
struct DeferredDraw {
    // Empty when carried over from the previous frame by view reuse.
    std::optional<AnyElement> element;
    std::size_t priority = 0;
    DispatchNodeId parent_node;
    std::optional<EntityId> current_view;
    std::vector<ElementId> element_id_stack;
    std::vector<TextStyleRefinement> text_style_stack;
    Pixels rem_size{16.0f};
    std::optional<ContentMask<Pixels>> content_mask;
    Point<Pixels> absolute_offset{};
    // What its prepaint and paint recorded, for reuse by the next frame.
    PrepaintRange prepaint_range;
    PaintRange paint_range;
};

// A tooltip asked for during prepaint: the view to show at the mouse, and the check that it
// is still wanted at the bounds the draw chose.
struct TooltipRequest {
    std::uint64_t id = 0;
    AnyView view;
    Point<Pixels> mouse_position{};
    std::function<bool(const Bounds<Pixels>&, Window&, App&)> check_visible;
};

// What one draw produced: the rendered frame answers input between draws while the next
// frame is filled by the draw in progress.
struct Frame {
    explicit Frame(DispatchTree tree) : dispatch_tree(std::move(tree)) {}

    // The hitboxes under the position (hit_test.cpp).
    HitTestResult hit_test(Point<Pixels> position) const;
    // The cursor the requests ask for under the window's mouse hit test; none when none applies.
    std::optional<CursorStyle> cursor_style(const Window& window) const;

    // Claimed during prepaint by the element that tracks the focused handle.
    std::optional<FocusId> focus;
    bool window_active = false;
    ElementStateMap element_states;
    // Every key read or written in the frame, duplicates kept.
    std::vector<ElementStateKey> accessed_element_states;
    DispatchTree dispatch_tree;
    Scene scene;
    std::vector<DeferredDraw> deferred_draws;
    // A slot is emptied when its handler is handed to the platform window.
    std::vector<std::unique_ptr<PlatformInputHandler>> input_handlers;
    std::vector<std::optional<TooltipRequest>> tooltip_requests;
    // In registration order: inner (painted on top) hitboxes come last.
    std::vector<Hitbox> hitboxes;
    std::vector<CursorStyleRequest> cursor_styles;
    // In registration order; the hitboxes are also in `hitboxes`.
    std::vector<std::pair<WindowControlArea, Hitbox>> window_control_hitboxes;
    // A slot is empty only while dispatch holds the list.
    std::vector<std::optional<MouseListener>> mouse_listeners;
    TabStopMap tab_stops;
};

// The event given to focus listeners: the focus paths before and after the draw, root first.
struct WindowFocusEvent {
    DispatchTree::FocusPath previous_focus_path;
    DispatchTree::FocusPath current_focus_path;
};

}  // namespace lumo
