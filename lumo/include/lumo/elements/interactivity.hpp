#pragma once
// Interactivity: everything that makes an element interactive (state styles, mouse, keyboard
// and accessibility listeners, focus, scrolling, tooltip, hitbox settings), shared by the div
// and the image element, with its three phase procedures around an element-specific inner
// step. InteractiveElementState is what an element with an id keeps from frame to frame; its
// cells are shared with the listeners a paint registers, so a listener of this frame sees
// what the next frame's phases read and write.
//
// Sections: click events and small records; listener types; tooltip records; the element
// state; Interactivity; group hitboxes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "task_runtime/task.hpp"

#include "lumo/elements/scroll_handle.hpp"
#include "lumo/foundation/cursor_style.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/layout_engine.hpp"
#include "lumo/foundation/style.hpp"
#include "lumo/platform/accessibility.hpp"
#include "lumo/platform/action.hpp"
#include "lumo/platform/platform_dispatcher.hpp"
#include "lumo/platform/platform_input.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/runtime/focus.hpp"
#include "lumo/runtime/key_context.hpp"
#include "lumo/support/cell.hpp"
#include "lumo/support/function_ref.hpp"
#include "lumo/support/shared_text.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/support/type_id.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo/window/accessibility_tree.hpp"
#include "lumo/window/element_id.hpp"
#include "lumo/window/gesture_tracking.hpp"
#include "lumo/window/hit_test.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

class App;

// ---- Click events and small records ----

enum class KeyboardButton : std::uint8_t { Enter = 0, Space = 1 };

// A click made with the mouse: the press and the release that completed it.
struct MouseClickEvent {
    MouseDownEvent down;
    MouseUpEvent up;
    friend bool operator==(const MouseClickEvent&, const MouseClickEvent&) = default;
};

// A click made with enter or space on the focused element, at the element's bounds.
struct KeyboardClickEvent {
    KeyboardButton button = KeyboardButton::Enter;
    Bounds<Pixels> bounds{};
    friend bool operator==(const KeyboardClickEvent&, const KeyboardClickEvent&) = default;
};

// By default a keyboard click of enter with zero bounds.
struct ClickEvent {
    std::variant<KeyboardClickEvent, MouseClickEvent> value;

    bool is_keyboard() const noexcept { return std::holds_alternative<KeyboardClickEvent>(value); }
    const MouseClickEvent* mouse() const noexcept { return std::get_if<MouseClickEvent>(&value); }
    const KeyboardClickEvent* keyboard() const noexcept { return std::get_if<KeyboardClickEvent>(&value); }
    friend bool operator==(const ClickEvent&, const ClickEvent&) = default;
};

// A group's name and the style it gives while the group is in a state.
struct GroupStyle {
    SharedText group;
    std::unique_ptr<StyleRefinement> style;
};

// A dragged value, type erased, with its type.
struct DraggedValue {
    TypeId type;
    std::shared_ptr<void> value;

    template <class T>
    static DraggedValue of(std::shared_ptr<T> value) {
        return {TypeId::of<T>(), std::move(value)};
    }
};

// Starts a drag: the view drawn under the pointer (from the value and the cursor offset) and
// an optional callback told the value when the drag ends.
struct DragListener {
    UniqueFunction<AnyView(const std::shared_ptr<void>& value, Point<Pixels> cursor_offset, Window&, App&)> build_view;
    // Empty for none.
    UniqueFunction<void(const std::shared_ptr<void>& value)> on_end;
};

// Pressed state kept across frames: a press that began on the group, on the element.
struct ElementClickedState {
    bool group = false;
    bool element = false;
    friend bool operator==(const ElementClickedState&, const ElementClickedState&) = default;
};

// Hover state recorded at the last paint or mouse move.
struct ElementHoverState {
    bool group = false;
    bool element = false;
    friend bool operator==(const ElementHoverState&, const ElementHoverState&) = default;
};

// A keyboard click in the making: armed by enter or space going down, and the window's focus
// change count then, so that a focus move in between cancels it.
struct KeyboardPressState {
    bool armed = false;
    std::uint64_t focus_change_count = 0;
};

// The accessibility properties an element writes into its node; a node exists only with a role.
struct A11yRecord {
    std::optional<A11yRole> role;
    // Every property but the role, the bounds and the children.
    A11yNode properties;
};

// ---- Listener types ----

// The lists an element fills while it is built, dropped with it every frame: their storage
// comes from the block pool.
template <class T>
using ListenerList = std::vector<T, block_pool::Allocator<T>>;

template <class E>
using ElementMouseListener = UniqueFunction<void(const E&, DispatchPhase, const Hitbox&, Window&, App&)>;
template <class E>
using ElementKeyListener = UniqueFunction<void(const E&, DispatchPhase, Window&, App&)>;
using ElementModifiersListener = UniqueFunction<void(const ModifiersChangedEvent&, Window&, App&)>;
using ElementActionListener = UniqueFunction<void(const Action&, DispatchPhase, Window&, App&)>;
using ClickListener = std::shared_ptr<UniqueFunction<void(const ClickEvent&, Window&, App&)>>;
using DropListener = UniqueFunction<void(const std::shared_ptr<void>& value, Window&, App&)>;
using DropFilter = UniqueFunction<bool(const std::shared_ptr<void>& value, Window&, App&)>;
using DragOverStyleBuilder = UniqueFunction<StyleRefinement(const std::shared_ptr<void>& value, Window&, App&)>;
using HoverListener = UniqueFunction<void(bool hovered, Window&, App&)>;
using A11ySyntheticChildren = UniqueFunction<void(A11yNodeBuilder&, A11yNodeId parent)>;

// ---- Tooltip records ----

using TooltipId = std::uint64_t;

struct TooltipBuilder {
    std::shared_ptr<UniqueFunction<AnyView(Window&, App&)>> build;
    bool hoverable = false;
};

// A tooltip being shown: its view, the mouse position when it was shown, and the check the
// window's draw makes at the bounds it chose.
struct AnyTooltip {
    AnyView view;
    Point<Pixels> mouse_position{};
    std::function<bool(const Bounds<Pixels>&, Window&, App&)> check_visible_and_update;
};

struct ActiveTooltip {
    // The show delay runs; dropping the task cancels it.
    struct Pending {
        task_runtime::Task<void> task;
    };
    struct Shown {
        AnyTooltip tooltip;
        bool hoverable = false;
    };
    // A hoverable tooltip the pointer has left; the hide delay runs.
    struct Hiding {
        AnyTooltip tooltip;
        task_runtime::Task<void> task;
    };
    std::variant<Pending, Shown, Hiding> state;
};

// ---- The element state ----

// Kept per global element id; a null cell is one not created yet.
struct InteractiveElementState {
    SharedCell<ElementClickedState> clicked_state;
    SharedCell<ElementHoverState> hover_state;
    SharedCell<bool> hover_listener_state;
    SharedCell<std::optional<MouseDownEvent>> pending_mouse_down;
    SharedCell<KeyboardPressState> press_state;
    SharedCell<Point<Pixels>> scroll_offset;
    SharedCell<gestures::OngoingScroll> ongoing_scroll;
    SharedCell<std::optional<ActiveTooltip>> active_tooltip;
    SharedCell<bool> long_press_tooltip;
    std::optional<FocusHandle> owned_focus_handle;
};

// ---- Interactivity ----

class Interactivity {
public:
    // The inner steps of the phases.
    using RequestLayoutStep = FunctionRef<LayoutId(const Style&, Window&, App&)>;
    using PrepaintStep =
        FunctionRef<void(const Style&, Point<Pixels> scroll_offset, const std::optional<Hitbox>&, Window&, App&)>;
    using PaintStep = FunctionRef<void(const Style&, Window&, App&)>;

    // Every list empty, every option none; the base style a default refinement.
    Interactivity();

    // ---- The phases (interactivity.cpp) ----
    LayoutId request_layout(const std::optional<GlobalElementId>& global_id, Window& window, App& app,
                            RequestLayoutStep inner);
    // The inserted hitbox, or none.
    std::optional<Hitbox> prepaint(const std::optional<GlobalElementId>& global_id, const Bounds<Pixels>& bounds,
                                   Size<Pixels> content_size, Window& window, App& app, PrepaintStep inner);
    void paint(const std::optional<GlobalElementId>& global_id, const Bounds<Pixels>& bounds,
               const std::optional<Hitbox>& hitbox, Window& window, App& app, PaintStep inner);
    // Whether anything of the element answers the mouse.
    bool should_insert_hitbox(const Style& style) const;

    // ---- The style (interactive_style.cpp) ----
    // A default style refined by the base style, then by the state styles that hold.
    Style compute_style_internal(const std::optional<Hitbox>& hitbox, InteractiveElementState* element_state,
                                 Window& window, App& app);
    // The same in the element-state scope of the global id (interactivity.cpp).
    Style compute_style(const std::optional<GlobalElementId>& global_id, const std::optional<Hitbox>& hitbox,
                        Window& window, App& app);
    // Redraws the view when the hover state of the element's group changes.
    void paint_hover_group_handler(Window& window, App& app);

    // ---- Listeners (element_listeners.cpp) ----
    void paint_mouse_listeners(const Hitbox& hitbox, InteractiveElementState* element_state, Window& window, App& app);
    void paint_keyboard_listeners(Window& window, App& app);

    // ---- Scrolling ----
    // The scroll offset the children are placed at, kept within the content (scroll_clamp.cpp).
    Point<Pixels> clamp_scroll_position(const Bounds<Pixels>& bounds, const Style& style, Window& window);
    // The wheel listener (scroll_listener.cpp).
    void paint_scroll_listener(const Hitbox& hitbox, const Style& style, Window& window, App& app);

    // ---- Fields ----
    std::optional<ElementId> element_id;
    std::optional<SharedText> group;
    std::optional<KeyContext> key_context;
    std::optional<bool> active;
    std::optional<bool> hovered;
    std::optional<TooltipId> tooltip_id;
    Size<Pixels> content_size{};
    std::unique_ptr<StyleRefinement> base_style;
    std::unique_ptr<StyleRefinement> focus_style;
    std::unique_ptr<StyleRefinement> focus_within_style;
    std::unique_ptr<StyleRefinement> focus_visible_style;
    std::unique_ptr<StyleRefinement> hover_style;
    std::unique_ptr<StyleRefinement> active_style;
    std::optional<GroupStyle> group_hover_style;
    std::optional<GroupStyle> group_active_style;
    ListenerList<std::pair<TypeId, DragOverStyleBuilder>> drag_over_styles;
    ListenerList<std::pair<TypeId, GroupStyle>> group_drag_over_styles;
    ListenerList<ElementMouseListener<MouseDownEvent>> mouse_down_listeners;
    ListenerList<ElementMouseListener<MouseUpEvent>> mouse_up_listeners;
    ListenerList<ElementMouseListener<MousePressureEvent>> mouse_pressure_listeners;
    ListenerList<ElementMouseListener<MouseMoveEvent>> mouse_move_listeners;
    ListenerList<ElementMouseListener<MouseExitEvent>> mouse_exit_listeners;
    ListenerList<ElementMouseListener<FileDropEvent>> file_drop_listeners;
    ListenerList<ElementMouseListener<ScrollWheelEvent>> scroll_wheel_listeners;
    ListenerList<ElementMouseListener<PinchEvent>> pinch_listeners;
    ListenerList<ElementKeyListener<KeyDownEvent>> key_down_listeners;
    ListenerList<ElementKeyListener<KeyUpEvent>> key_up_listeners;
    ListenerList<ElementModifiersListener> modifiers_changed_listeners;
    ListenerList<std::pair<ActionTypeId, ElementActionListener>> action_listeners;
    ListenerList<std::pair<TypeId, DropListener>> drop_listeners;
    ListenerList<ClickListener> click_listeners;
    ListenerList<ClickListener> other_click_listeners;
    ListenerList<std::pair<A11yAction, A11yActionListener>> a11y_action_listeners;
    std::optional<DropFilter> drop_filter;
    std::optional<std::pair<DraggedValue, DragListener>> drag_listener;
    std::optional<HoverListener> hover_listener;
    bool hover_listener_any_modality = false;
    std::optional<TooltipBuilder> tooltip_builder;
    std::optional<Duration> tooltip_delay;
    bool focusable = false;
    std::optional<FocusHandle> focus_handle;
    std::optional<std::ptrdiff_t> tab_index;
    bool tab_group = false;
    bool tab_stop = false;
    std::optional<ScrollHandle> scroll_handle;
    std::optional<ScrollAnchor> scroll_anchor;
    SharedCell<Point<Pixels>> scroll_offset;
    SharedCell<gestures::OngoingScroll> ongoing_scroll;
    HitboxBehavior hitbox_behavior = HitboxBehavior::Normal;
    std::optional<WindowControlArea> window_control;
    A11yRecord a11y;
    bool a11y_active_descendant = false;
    std::optional<A11ySyntheticChildren> a11y_synthetic_children;

private:
    // The steps of paint inside the box, the overflow mask and the tab group.
    void paint_content(const std::optional<GlobalElementId>& global_id, const Style& style,
                       const std::optional<Hitbox>& hitbox, InteractiveElementState* state, Window& window, App& app,
                       PaintStep inner);

    // Paint checks it in debug builds: listeners and hitboxes come from prepaint.
    bool prepainted_ = false;
};

// A shown or hiding tooltip handed to the window as this frame's request, with the request's
// id; none for no tooltip or one still pending (tooltip.cpp).
std::optional<TooltipId> set_tooltip_on_window(const SharedCell<std::optional<ActiveTooltip>>& active_tooltip,
                                               Window& window);

// ---- Group hitboxes ----

// An App global: per group name, the stack of hitboxes of the elements painting under that
// name now, innermost last. Entries are never removed; a stack may become empty.
struct GroupHitboxes {
    std::unordered_map<SharedText, SmallVec<HitboxId, 1>> stacks;

    static void push(const SharedText& group, HitboxId id, App& app);
    // Fatal for a name never pushed.
    static void pop(const SharedText& group, App& app);
    static std::optional<HitboxId> get(const SharedText& group, App& app);
};

}  // namespace lumo
