#pragma once
// Window: one per platform window, owned by the App in its window slots. Code that works on a
// window gets it beside the App through a window update (App::update_window_id), which takes
// the window out of its slot for the duration.
//
// This header is the window as the runtime, the platform glue and views call it: identity, the
// invalidator, frame and focus queries, the element context, the paint operations, event entry
// and the draw. The state behind it sits in owned parts declared in the window layer's private
// headers (lumo/src/window): the paint state (both frames and the element-context stacks),
// input routing (mouse, modifiers, pending keystrokes, touch), focus, the platform window's
// observers, and the accessibility tree. Element-facing templates that need the frame's types
// (element state, key and mouse listeners, measured layout) are defined in
// lumo/window/element.hpp.
//
// Sections (in Window): owned parts, identity, frames, element context, layout, element state,
// frame reuse, focus, pending multi-keystroke input, keyboard dispatch, platform window state,
// appearance, actions, geometry, rem size and text style, painting, event entry, mouse input,
// touch gestures, accessibility, element-context stacks; then template members.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <type_traits>
#include <unordered_set>
#include <utility>
#include <variant>
#include <vector>

#include "lumo/foundation/geometry.hpp"
#include "lumo/platform/window_handle.hpp"
#include "lumo/runtime/entity_map.hpp"
#include "lumo/support/block_pool.hpp"
#include "lumo/support/dependent_on.hpp"
#include "lumo/support/error.hpp"
#include "lumo/support/fatal.hpp"
#include "lumo/support/unique_function.hpp"
#include "lumo/window/any_view.hpp"

namespace task_runtime {
template <class T>
class Task;
}  // namespace task_runtime

namespace lumo {

template <class T>
class BorrowCell;
template <class Signature>
class UniqueFunction;
template <class V>
class Context;

class A11y;
class Action;
class AnyElement;
class AnyKeyEvent;
class AnyMouseEvent;
class App;
class Arena;
class DispatchTree;
class FocusHandle;
class FocusMap;
class InputRateTracker;
class KeyContext;
class Keymap;
class PlatformWindow;
class RenderImage;
class Scene;
class Subscription;
class TouchGestureRecognizer;
class Window;
class WindowTextSystem;
enum class A11yAction : std::uint8_t;
enum class CursorStyle : std::uint8_t;
enum class HitboxBehavior : std::uint8_t;
enum class WindowAppearance : std::uint8_t;
enum class WindowVisibility : std::uint8_t;
struct A11yActionRequest;
struct AvailableSpace;
struct BoxShadow;
struct DispatchEventResult;
struct DispatchNodeId;
struct DisplayId;
struct FocusId;
struct FontId;
struct Frame;
struct HitTestResult;
struct Hitbox;
struct Hsla;
struct LayoutId;
struct Modifiers;
struct KeyDispatch;
struct Keystroke;
struct PlatformInput;
struct FileDropEvent;
struct MouseMoveEvent;
struct ElementStateKey;
class ElementStateBox;
template <class S>
class TypedElementStateBox;
enum class WindowControlArea : std::uint8_t;
struct PaintPosition;
struct PaintQuad;
struct PendingInput;
struct PrepaintPosition;
struct RawWindowHandle;
struct RecognizedTouchGesture;
struct RenderGlyphParams;
struct Replay;
struct StrikethroughStyle;
struct Style;
struct StyleRefinement;
struct TextStyle;
struct TextStyleRefinement;
struct TooltipRequest;
struct TouchEvent;
struct UnderlineStyle;
struct WindowOptions;
class ElementId;
class GlobalElementId;
struct ViewElement;
// Defined by the image element's layer; the window only stacks handles to it.
class AnyImageCache;
class WindowHost;
// The window's owned parts (lumo/src/window).
class PaintState;
class InputRouting;
class FocusState;
class PlatformWindowState;

using GlyphId = std::uint32_t;
// The layout engine of lumo/foundation/layout_engine.hpp, over this window and the App.
template <class W, class A>
class BasicLayoutEngine;
using LayoutEngine = BasicLayoutEngine<Window, App>;
// The frame ranges of lumo/window/element_state.hpp.
template <class Position>
struct FrameRange;
using PrepaintRange = FrameRange<PrepaintPosition>;
using PaintRange = FrameRange<PaintPosition>;
using A11yNodeId = std::uint64_t;
using HitboxId = std::uint64_t;
// The same alias as lumo/platform/platform_window.hpp's, so this header need not include it.
using FrameWaker = std::function<void()>;
// A11yActionListener of lumo/window/accessibility_tree.hpp, spelled out.
using WindowA11yActionListener =
    UniqueFunction<void(const std::optional<std::variant<std::string, double>>&, Window&, App&)>;

class App;
struct ViewElement;
// Defined by the image element's layer; the window only stacks handles to it.
class AnyImageCache;

// The phase given to mouse, key and action listeners: listeners run root to leaf in Capture,
// then leaf to root in Bubble. As one byte: 1 Capture, 0 Bubble.
enum class DispatchPhase : std::uint8_t { Bubble = 0, Capture = 1 };

// Where a draw is; None between draws. One byte.
enum class DrawPhase : std::uint8_t { None = 0, Prepaint = 1, Paint = 2, Focus = 3 };

// A set of views. Its entries come from the block pool: every frame inserts the views notified
// since the last one again.
using ViewIdSet =
    std::unordered_set<EntityId, std::hash<EntityId>, std::equal_to<EntityId>, block_pool::Allocator<EntityId>>;

// Decides when a window needs a frame. Shared between the window and the App, which keeps a
// clone for every entity the window's last draw read, so a change of that entity marks the
// window dirty. The record sits in a single-borrower cell; a second borrow is fatal.
class WindowInvalidator {
public:
    // An empty waker stands for none (the macOS window gives none: its display link draws).
    explicit WindowInvalidator(FrameWaker frame_waker = {});

    // Records the entity as a dirty view and counts an update. During a draw nothing else
    // happens and the answer is false; otherwise the window becomes dirty, the entity's
    // observers are notified (a Notify effect), the frame waker runs on the clean-to-dirty
    // edge, and the answer is true.
    bool invalidate_view(EntityId entity, WindowHost& host);

    bool is_dirty() const;
    // False clears the flag; true sets it, counts an update and wakes the frame source on the
    // clean-to-dirty edge.
    void set_dirty(bool dirty);

    // Calls the frame waker, if there is one, dirty or not.
    void wake_platform();
    // Replaces the waker; a waker installed while the window is dirty is called once.
    void set_frame_waker(FrameWaker frame_waker);

    bool in_draw_phase() const { return draw_phase() != DrawPhase::None; }
    DrawPhase draw_phase() const;
    void set_draw_phase(DrawPhase phase);
    std::uint64_t update_count() const;
    // The views marked dirty since the last call.
    ViewIdSet take_dirty_views();
    // Gives back the storage of a set taken by take_dirty_views, emptied.
    void return_dirty_views_storage(ViewIdSet storage);
    bool is_view_dirty(EntityId entity) const;

private:
    struct State {
        ViewIdSet dirty_views;
        FrameWaker frame_waker;
        std::uint64_t update_count = 0;
        DrawPhase draw_phase = DrawPhase::None;
        bool dirty = true;  // a new window has never been drawn
    };
    std::shared_ptr<BorrowCell<State>> state_;
};

// The kind of the last key-down, mouse-down, mouse-move or touch event. One byte.
enum class InputModality : std::uint8_t { Mouse = 0, Keyboard = 1, Touch = 2 };

// The event given to focus listeners: the focus paths before and after the draw, root first
// (lumo/window/frame.hpp).
struct WindowFocusEvent;

// Returned by the draw: its caller clears the App's element arena with it once the frame has
// been handed to the platform window, since the scene may still point into the elements.
class [[nodiscard]] ArenaClearNeeded {
public:
    explicit ArenaClearNeeded(BorrowCell<Arena>& arena) noexcept;
    // The token must come from a draw against this App.
    void clear(App& app) &&;

private:
    BorrowCell<Arena>* arena_;
};

class Window {
public:
    using Observer = UniqueFunction<bool(Window&, App&)>;
    using NextFrameCallback = UniqueFunction<void(Window&, App&)>;
    using FocusListener = UniqueFunction<bool(const WindowFocusEvent&, Window&, App&)>;
    using VisibilityObserver = UniqueFunction<bool(WindowVisibility, Window&, App&)>;

    // The one way to make a window (window_construction.cpp): opens the platform window at the
    // options' placement, or the default one, builds the record and installs the platform
    // callbacks; the error of the platform when it cannot open one. Does not draw: the opener
    // sets the root view and draws the first frame.
    static Result<std::unique_ptr<Window>> create(AnyWindowHandle handle, WindowOptions options, App& app);
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    // Releases the owned parts in a fixed order, the platform window (with its callbacks)
    // right after the invalidator.
    ~Window();

    // ---- Owned parts ----
    // Their types are complete only in the window layer's private headers (lumo/src/window),
    // which the window's own files and tests include.
    PaintState& paint_state() noexcept { return *paint_; }
    const PaintState& paint_state() const noexcept { return *paint_; }
    InputRouting& input_routing() noexcept { return *input_; }
    const InputRouting& input_routing() const noexcept { return *input_; }
    FocusState& focus_state() noexcept { return *focus_; }
    const FocusState& focus_state() const noexcept { return *focus_; }
    PlatformWindowState& platform_state() noexcept { return *platform_state_; }
    const PlatformWindowState& platform_state() const noexcept { return *platform_state_; }

    // ---- Identity ----
    const AnyWindowHandle& handle() const noexcept { return handle_; }
    WindowId window_id() const noexcept { return handle_.window_id; }
    const std::optional<AnyView>& root_view() const noexcept { return root_view_; }
    void set_root_view(AnyView view) { root_view_.emplace(std::move(view)); }
    PlatformWindow& platform_window() noexcept { return *platform_window_; }

    // Brings the window to the front and makes it key.
    void activate_window();
    // A move of the window by the user with the mouse (from a mouse-down listener).
    void start_window_move();
    // The native window, for code that needs it.
    std::expected<RawWindowHandle, Error> window_handle();

    // Marks the window to be closed: the end of the window update that holds it tears it down.
    void remove_window() noexcept { removed_ = true; }
    bool is_removed() const noexcept { return removed_; }

    // ---- Frames ----
    WindowInvalidator& invalidator() noexcept { return invalidator_; }
    const WindowInvalidator& invalidator() const noexcept { return invalidator_; }
    // Builds the next frame from the root view and swaps it in (see window_draw.cpp).
    ArenaClearNeeded draw(App& app);
    // Unless a draw is running: everything is drawn anew at the next frame.
    void refresh();
    // During a view's draw: that view is notified at the start of the next frame.
    void request_animation_frame();
    // Registers an element to prepaint and paint after the main tree, at this context.
    void defer_draw(AnyElement element, Point<Pixels> absolute_offset, std::size_t priority);
    void request_tooltip(TooltipRequest request);
    // Ids for tooltip requests, counting up by one per request.
    std::uint64_t next_tooltip_id() noexcept { return next_tooltip_id_++; }
    // A view drawn over the whole window, before a drag or a tooltip.
    void set_prompt(std::optional<AnyView> prompt) { prompt_ = std::move(prompt); }
    std::optional<std::pair<std::uint64_t, Bounds<Pixels>>> tooltip_bounds() const { return tooltip_bounds_; }
    const ViewIdSet& dirty_views() const noexcept;
    bool is_active() const noexcept { return *active_; }
    void set_active(bool active) noexcept { *active_ = active; }
    Point<Pixels> mouse_position() const noexcept;
    void set_mouse_position(Point<Pixels> position) noexcept;
    // The views whose draw is running, innermost last.
    std::span<const EntityId> rendered_view_stack() const noexcept;
    template <class F>
    decltype(auto) with_rendered_view(EntityId view, F&& f);
    // Called with each focus change of a draw; false unregisters.
    Subscription on_focus_change(App& app, FocusListener listener);
    Subscription on_focus_lost(App& app, Observer listener);
    bool is_refreshing() const noexcept { return refreshing_; }
    void set_refreshing(bool refreshing) noexcept { refreshing_ = refreshing; }
    bool needs_present() const noexcept { return *needs_present_; }
    void set_needs_present(bool needs) noexcept { *needs_present_ = needs; }
    // Queued until the next frame is drawn.
    void on_next_frame(NextFrameCallback callback);
    bool has_next_frame_callbacks() const noexcept;
    // The cells shared with the request-frame callback.
    const std::shared_ptr<std::vector<NextFrameCallback>>& next_frame_callbacks() const noexcept {
        return next_frame_callbacks_;
    }
    const std::shared_ptr<bool>& active_cell() const noexcept { return active_; }
    const std::shared_ptr<bool>& needs_present_cell() const noexcept { return needs_present_; }
    const std::shared_ptr<BorrowCell<InputRateTracker>>& input_rate_tracker() const noexcept {
        return input_rate_tracker_;
    }
    // The scene being filled (the next frame's). Frame is lumo/window/frame.hpp.
    Scene& scene() noexcept;
    const Frame& rendered_frame() const noexcept;
    Frame& next_frame() noexcept;
    DispatchTree& next_dispatch_tree() noexcept;
    const DispatchTree& rendered_dispatch_tree() const noexcept;
    std::optional<FocusId> next_frame_focus() const noexcept;
    const std::shared_ptr<FocusMap>& focus_map() const noexcept;

    // ---- Element context ----
    // Ids of the enclosing identified elements, outermost first.
    void push_element_id(ElementId id);
    void pop_element_id();
    std::span<const ElementId> element_id_stack() const noexcept;
    // A snapshot of the whole element-id stack.
    GlobalElementId global_element_id() const;
    // The offset added to layout bounds: the innermost pushed one, else none.
    Point<Pixels> element_offset() const noexcept;
    // Runs f with the offset pushed as it is, not added to the current one.
    template <class F>
    decltype(auto) with_absolute_element_offset(Point<Pixels> offset, F&& f);

    // ---- Layout ----
    // A node for the style over the children (a leaf without them), at this rem size and scale.
    LayoutId request_layout(const Style& style, std::span<const LayoutId> children);
    // A leaf sized by `measure(known, available, window, app)` during compute_layout
    // (defined in lumo/window/element.hpp).
    template <class F>
    LayoutId request_measured_layout(const Style& style, F measure);
    // Lays the tree out with the engine out of its slot, so that measure callbacks get the
    // window; layout calls from inside one are fatal.
    void compute_layout(LayoutId root, Size<AvailableSpace> available_space, App& app);
    // The node's laid-out bounds, moved by the current element offset snapped to whole device
    // pixels.
    Bounds<Pixels> layout_bounds(LayoutId id);
    LayoutEngine& layout_engine();

    // ---- Element state (element_state.cpp) ----
    // f(std::optional<S> previous, Window&) -> std::pair<R, S>. The state is carried into the
    // next frame; one that no element asks for in a frame is dropped after it.
    template <class S, class F>
    auto with_element_state(const GlobalElementId& id, F&& f);
    // f(std::optional<std::optional<S>>, Window&) -> std::pair<R, std::optional<S>>: the outer
    // option is empty without an id, and then nothing is stored.
    template <class S, class F>
    auto with_optional_element_state(const std::optional<GlobalElementId>& id, F&& f);

    // ---- Frame reuse (element_state.cpp) ----
    PrepaintPosition prepaint_index();
    PaintPosition paint_index();
    // Copy (or move, for callbacks) the rendered frame's output in the range into the next
    // frame; each stretch can be taken once per frame.
    void reuse_prepaint(const PrepaintRange& range);
    void reuse_paint(const PaintRange& range);
    // The key contexts from the root to the focused node of the rendered frame.
    std::vector<KeyContext> context_stack() const;
    // The asset's output once loaded; while it loads, none, and the view being drawn is told
    // when it arrives (use_asset.hpp).
    template <class A>
    std::optional<typename A::Output> use_asset(const typename A::Source& source, App& app);

    // ---- Focus (window_focus.cpp) ----
    std::optional<FocusId> focused() const noexcept;
    std::uint64_t focus_change_count() const noexcept;
    bool focus_enabled() const noexcept;
    // Drops pending keystrokes; with focus changes enabled, clears the focus and refreshes.
    void blur(App& app);
    // Unless focus is disabled or already there: focuses the handle's element, drops pending
    // keystrokes and refreshes (the focus events fire in the next draw).
    void focus(const FocusHandle& handle, App& app);
    // The rendered frame's node of the focus; the root (node 0) for none or one without a node.
    DispatchNodeId focus_node_id_in_rendered_frame(std::optional<FocusId> focus) const;
    // The focus, when its handle is still alive in the focus table.
    std::optional<FocusId> live_focus() const;

    // ---- Pending multi-keystroke input ----
    // The record is InputRouting's (lumo/src/window/input_routing.hpp).
    const std::optional<PendingInput>& pending_input() const noexcept;
    bool has_pending_input() const noexcept;
    // Drops pending input, if any (its keystrokes, focus and timeout), and defers telling the
    // pending-input observers.
    void clear_pending_keystrokes(App& app);
    // Queues a window update that runs the pending-input observers.
    void defer_pending_input_changed(App& app);
    // Runs the pending-input observers now.
    void pending_input_changed(App& app);
    // Called with the window and the App after pending input changes; false unregisters. Active
    // from the next effect on.
    Subscription observe_pending_input(App& app, Observer observer);

    // ---- Keyboard dispatch (key_dispatch.cpp) ----
    // A KeyDownEvent, KeyUpEvent or ModifiersChangedEvent against the rendered frame: along the
    // focused path to the keymap's bindings, else to the key and modifier listeners. The
    // outcome is the App's propagate flag. The caller draws first when the window is dirty.
    void dispatch_key_event(const AnyKeyEvent& event, App& app);
    // The key listeners of the path (capture root first, then bubble), the modifier listeners
    // for a modifier change, then the keystroke observers.
    void finish_dispatch_key_event(const AnyKeyEvent& event, std::span<const DispatchNodeId> path,
                                   std::span<const KeyContext> context_stack, App& app);
    void dispatch_key_down_up_event(const AnyKeyEvent& event, std::span<const DispatchNodeId> path, App& app);
    // Key-downs only: tells the keystroke observers, with the action that handled it if any.
    void dispatch_keystroke_observers(const AnyKeyEvent& event, const Action* action,
                                      std::span<const KeyContext> context_stack, App& app);
    // Dispatches abandoned keystrokes again, each as if typed alone.
    void replay_pending_input(std::span<Replay> replays, App& app);
    // The end of the pending-input timeout: the pending keystrokes are replayed unless the focus
    // moved since they were typed, in which case they are dropped silently.
    void pending_input_timed_out(App& app);
    // Adds a listener for key events of type E (KeyDownEvent or KeyUpEvent) to the active node
    // of the next frame's dispatch tree (during paint).
    template <class E, class F>
    void on_key_event(F listener);
    Modifiers modifiers() const noexcept;
    bool capslock() const noexcept;

    // ---- Platform window state (window_callbacks.cpp) ----
    std::optional<DisplayId> display_id() const noexcept;
    WindowVisibility visibility() const noexcept;
    bool is_hovered() const noexcept;
    // Re-reads the scale factor, content size, display and mouse position from the platform
    // window, refreshes (outside a draw) and runs the bounds observers.
    void bounds_changed(App& app);

    // ---- Appearance ----
    WindowAppearance appearance() const noexcept;
    // Re-reads the platform window's appearance and runs the appearance observers.
    void appearance_changed(App& app);
    Subscription observe_appearance(App& app, Observer observer);

    // ---- Actions ----
    // Whether a listener for the action's type sits on the focus path of the last rendered
    // frame. Global listeners are not consulted.
    bool is_action_available(const Action& action, App& app);
    // Queues the dispatch of the action along the path of the element focused now; a window
    // gone by then is logged at the caller's place.
    void dispatch_action(std::unique_ptr<Action> action, App& app,
                         std::source_location where = std::source_location::current());
    // Runs the action's listeners now along the node's path: global capture, path capture, path
    // bubble, global bubble, until one handles it (clears the App's propagate flag).
    void dispatch_action_on_node(DispatchNodeId node, const Action& action, App& app);

    // ---- Geometry, rem size and text style ----
    float scale_factor() const noexcept { return scale_factor_; }
    // Normally read from the platform window on a bounds change (bounds_changed); a test or a
    // headless caller may set it.
    void set_scale_factor(float scale) noexcept { scale_factor_ = scale; }
    Size<Pixels> viewport_size() const noexcept { return viewport_size_; }
    // The innermost rem-size override, else the window's rem size.
    Pixels rem_size() const noexcept;
    void set_rem_size(Pixels rem_size) noexcept { rem_size_ = rem_size; }
    template <class F>
    decltype(auto) with_rem_size(std::optional<Pixels> rem_size, F&& f);

    WindowTextSystem& text_system() noexcept;
    // The default text style refined by the stack, outermost first.
    TextStyle text_style() const;
    // Runs f with the refinement pushed on the text-style stack (just runs f without one).
    // The refinement's type is a parameter only so that this header need not define it.
    template <class F, class Refinement = TextStyleRefinement>
    decltype(auto) with_text_style(std::optional<std::type_identity_t<Refinement>> style, F&& f);
    // The innermost image cache pushed, else null.
    std::shared_ptr<const AnyImageCache> image_cache() const;
    // Runs f with the cache pushed (just runs f with null).
    template <class F>
    decltype(auto) with_image_cache(std::shared_ptr<const AnyImageCache> cache, F&& f);

    // ---- Painting ----
    // The innermost content mask, else the whole window.
    ContentMask<Pixels> content_mask() const noexcept;
    // Runs f with the mask (intersected with the current one) pushed.
    template <class F>
    decltype(auto) with_content_mask(std::optional<ContentMask<Pixels>> mask, F&& f);
    float element_opacity() const noexcept;
    // Runs f with the element opacity multiplied by the given one.
    template <class F>
    decltype(auto) with_element_opacity(std::optional<float> opacity, F&& f);

    // Runs f inside a scene layer over the bounds, clipped to the content mask; without a
    // layer when nothing of the bounds is visible.
    template <class F>
    decltype(auto) paint_layer(const Bounds<Pixels>& bounds, F&& f);

    void paint_quad(const PaintQuad& quad);
    void paint_drop_shadows(const Bounds<Pixels>& bounds, const Corners<Pixels>& corner_radii,
                            std::span<const BoxShadow> shadows);
    void paint_inset_shadows(const Bounds<Pixels>& bounds, const Corners<Pixels>& corner_radii,
                             std::span<const BoxShadow> shadows);
    // A glyph whose origin is on the baseline.
    Result<void> paint_glyph(Point<Pixels> origin, FontId font_id, GlyphId glyph_id, Pixels font_size, Hsla color);
    Result<void> paint_emoji(Point<Pixels> origin, FontId font_id, GlyphId glyph_id, Pixels font_size);
    void paint_underline(Point<Pixels> origin, Pixels width, const UnderlineStyle& style);
    void paint_strikethrough(Point<Pixels> origin, Pixels width, const StrikethroughStyle& style);
    // The visible part of the fitted image (where the whole image would lie) inside the
    // element's bounds, from the frame's atlas tile cropped to that part.
    Result<void> paint_image(const Bounds<Pixels>& bounds, const Bounds<Pixels>& fitted_bounds,
                             const Corners<Pixels>& corner_radii, const std::shared_ptr<RenderImage>& image,
                             std::size_t frame_index, bool grayscale);
    // The current text style's line height in logical pixels, rounded.
    Pixels line_height() const;

    // ---- Event entry (event_dispatch.cpp) ----
    // Every platform input event: updates the modality, the mouse position and the modifiers,
    // turns file drags into internal drags and routes the event to keyboard, touch or mouse
    // dispatch. Returns whether propagation was left on and whether a listener prevented the
    // default.
    DispatchEventResult dispatch_event(PlatformInput input, App& app);

    // ---- Mouse input (mouse_dispatch.cpp) ----
    // Appends a hitbox under the current content mask to the next frame (during prepaint).
    Hitbox insert_hitbox(const Bounds<Pixels>& bounds, HitboxBehavior behavior);
    // Asks for a cursor style over the hitbox, or over the whole window without one.
    void set_cursor_style(CursorStyle style, std::optional<HitboxId> hitbox = std::nullopt);
    // Adds a listener for events of type E to the next frame (during paint). Registration
    // order is paint order, so the bubble phase reaches the innermost element first. E is a
    // MouseEvent of lumo/window/mouse_event.hpp.
    template <class E, class F>
    void on_mouse_event(F listener);
    // Runs the rendered frame's mouse listeners for the event: capture in registration order,
    // then bubble in reverse, while propagation is on; then ends a drag on mouse-up.
    void dispatch_mouse_event(const AnyMouseEvent& event, App& app);
    const HitTestResult& mouse_hit_test() const noexcept;
    std::optional<HitboxId> captured_hitbox() const noexcept;
    void set_captured_hitbox(std::optional<HitboxId> hitbox) noexcept;
    InputModality input_modality() const noexcept;
    bool default_prevented() const noexcept;
    void prevent_default() noexcept;

    // ---- Touch gestures (touch_dispatch.cpp) ----
    // The touch steps of event entry: the record goes to the recognizer, the touch-down report
    // and the recognized gestures are dispatched, the long-press timer follows the finger and
    // a running fling keeps ticking.
    void dispatch_touch_event(const TouchEvent& event, App& app);
    // One gesture as mouse-like input; a claim of a touch drag or a long press by a listener
    // that prevented the default moves the recognizer's finger to it.
    void dispatch_recognized_touch_gesture(const RecognizedTouchGesture& gesture, App& app);
    // One fling step at the start of the next frame; at most one is queued at a time.
    void schedule_touch_momentum_tick();
    // The task that fires the long press of the finger after `remaining`.
    task_runtime::Task<void> schedule_long_press_timer(std::chrono::nanoseconds remaining, std::uint64_t touch_id,
                                                       App& app,
                                                       std::source_location caller = std::source_location::current());
    const TouchGestureRecognizer& gesture_recognizer() const noexcept;
    bool has_long_press_timer() const noexcept;

    // ---- Accessibility (window_a11y.cpp) ----
    A11y& a11y() noexcept { return *a11y_; }
    const A11y& a11y() const noexcept { return *a11y_; }
    // Registers the listener for the node and action for the frame being drawn.
    void on_a11y_action(A11yNodeId id, A11yAction action, WindowA11yActionListener listener);
    // A request of the assistive technology, against the last drawn frame: the node's
    // listeners for the action, else a click at the node's centre, focus or blur.
    void handle_a11y_action(const A11yActionRequest& request, App& app);

    // ---- Element-context stacks, pushed and popped by the templates above ----
    void push_rem_size(Pixels rem_size);
    void pop_rem_size();
    void push_element_offset(Point<Pixels> offset);
    void pop_element_offset();
    void push_rendered_view(EntityId view);
    void pop_rendered_view();
    void push_text_style(TextStyleRefinement style);
    void pop_text_style();
    void push_image_cache(std::shared_ptr<const AnyImageCache> cache);
    void pop_image_cache();
    // Pushes the mask intersected with the current one.
    void push_content_mask(const ContentMask<Pixels>& mask);
    void pop_content_mask();
    // Multiplies the element opacity by the factor; the returned previous value is restored
    // by restore_element_opacity.
    float multiply_element_opacity(float factor);
    void restore_element_opacity(float previous);
    // A scene layer over the bounds clipped to the content mask; false (and no layer) when
    // nothing of them is visible.
    bool push_clipped_layer(const Bounds<Pixels>& bounds);
    void pop_layer();

    // Out-of-line halves of the element-state templates: the box under the key, out of both
    // frames' maps (null when neither holds one), recording the access; and its return.
    std::unique_ptr<ElementStateBox> take_element_state(const ElementStateKey& key);
    void put_element_state(const ElementStateKey& key, std::unique_ptr<ElementStateBox> box);
    // Append the listener to the next frame (on_mouse_event; on_key_event, at the active node).
    void add_mouse_listener(UniqueFunction<void(const AnyMouseEvent&, DispatchPhase, Window&, App&)> listener);
    void add_key_listener(
        std::shared_ptr<UniqueFunction<void(const AnyKeyEvent&, DispatchPhase, Window&, App&)>> listener);

private:
    // Reads what the record starts from off the opened platform window and the host's services.
    Window(AnyWindowHandle handle, std::unique_ptr<PlatformWindow> platform_window, WindowHost& host);
    // The platform callbacks other than request-frame, each reaching the window through a window
    // update of the App (window_callbacks.cpp).
    void install_close_callback(App& app);
    // The accessibility adapter's callbacks and their tasks; nothing when turned off.
    void install_a11y_adapter(App& app);
    // Around a draw: whether it builds a tree, and the tree handed to the platform.
    void begin_a11y_frame();
    void end_a11y_frame();
    void install_platform_callbacks(App& app);
    void active_status_changed(bool active, App& app);
    void visibility_changed(WindowVisibility visibility, App& app);
    // The first registered window-control area whose hitbox is under the mouse, hovered or not.
    std::optional<WindowControlArea> hit_test_window_control() const;

    // Whether the platform window's input handler exists and takes text now.
    bool input_handler_takes_text();
    void dispatch_keystroke_interceptors(const Keystroke& keystroke, std::span<const KeyContext> context_stack,
                                         App& app);
    // The task that replays the pending input after the duration, unless it is dropped first
    // (by a later key, or a focus move) or the focus moved meanwhile.
    task_runtime::Task<void> start_pending_input_timeout(std::chrono::nanoseconds timeout, App& app);
    // The steps of dispatch_key_event: the event's keystroke, if it has one; the wait for a longer
    // binding's next key; the selected bindings' actions, true when one stopped the event.
    std::optional<Keystroke> keystroke_of(const AnyKeyEvent& event, App& app);
    void wait_for_more_keys(KeyDispatch& result, PendingInput& current, bool typed_text, App& app);
    bool run_bound_actions(const AnyKeyEvent& event, DispatchNodeId node, BorrowCell<Keymap>& keymap,
                           const KeyDispatch& result, App& app);

    // The steps of dispatch_event (event_dispatch.cpp).
    void record_input_state(const PlatformInput& input);
    std::optional<PlatformInput> rewrite_file_drop(FileDropEvent& drop, App& app);
    void route_input(const PlatformInput& input, App& app);
    void try_external_drag(const MouseMoveEvent& move, App& app);

    void push_layer(const Bounds<Pixels>& bounds);
    void paint_shadows(const Bounds<Pixels>& bounds, const Corners<Pixels>& corner_radii,
                       std::span<const BoxShadow> shadows, bool inset);
    // A glyph's device-pixel bounds and atlas tile, none for a glyph without pixels, in a record
    // (paint_ops.cpp; base/expected.hpp says why).
    struct PlacedGlyph;
    struct GlyphPlacement;
    std::expected<GlyphPlacement, Error> place_glyph(const RenderGlyphParams& params, float x, float y);
    bool uses_subpixel_text(FontId font_id, Pixels font_size);
    // The outward device-pixel rectangle of the current content mask.
    ContentMask<ScaledPixels> scaled_content_mask() const noexcept;
    void paint_line_decoration(Point<Pixels> origin, Pixels width, Pixels thickness, bool wavy,
                               std::optional<Hsla> color);

    // The steps of draw (window_draw.cpp).
    void mark_dirty_views();
    void draw_roots(App& app);
    void prepaint_deferred_draws(App& app);
    void paint_deferred_draws(App& app);
    std::optional<AnyElement> prepaint_overlay(App& app);
    std::optional<AnyElement> prepaint_tooltip(App& app);
    void update_text_input();

    // Identity, the frame source and the window's geometry; everything else is in the parts.
    AnyWindowHandle handle_;
    std::optional<AnyView> root_view_;
    bool removed_ = false;
    bool refreshing_ = false;
    WindowInvalidator invalidator_;
    std::unique_ptr<PlatformWindow> platform_window_;
    std::shared_ptr<bool> needs_present_;
    std::shared_ptr<std::vector<NextFrameCallback>> next_frame_callbacks_;
    std::shared_ptr<bool> active_;
    std::shared_ptr<BorrowCell<InputRateTracker>> input_rate_tracker_;
    float scale_factor_ = 1.0f;
    Size<Pixels> viewport_size_{};
    Pixels rem_size_{16.0f};
    std::optional<AnyView> prompt_;
    std::optional<std::pair<std::uint64_t, Bounds<Pixels>>> tooltip_bounds_;
    std::uint64_t next_tooltip_id_ = 0;

    std::unique_ptr<PaintState> paint_;
    std::unique_ptr<InputRouting> input_;
    std::unique_ptr<FocusState> focus_;
    std::unique_ptr<PlatformWindowState> platform_state_;
    std::unique_ptr<A11y> a11y_;
};

// ---- Template members ----
// Each pushes onto a stack of the paint state, runs f and pops again, also when f throws.

namespace detail {
template <void (Window::*Pop)()>
struct PopOnExit {
    Window& window;
    ~PopOnExit() { (window.*Pop)(); }
};
}  // namespace detail

template <class F>
decltype(auto) Window::with_rem_size(std::optional<Pixels> rem_size, F&& f) {
    if (!rem_size)
        return std::forward<F>(f)();
    push_rem_size(*rem_size);
    detail::PopOnExit<&Window::pop_rem_size> pop{*this};
    return std::forward<F>(f)();
}

template <class F>
decltype(auto) Window::with_absolute_element_offset(Point<Pixels> offset, F&& f) {
    push_element_offset(offset);
    detail::PopOnExit<&Window::pop_element_offset> pop{*this};
    return std::forward<F>(f)();
}

template <class F>
decltype(auto) Window::with_rendered_view(EntityId view, F&& f) {
    push_rendered_view(view);
    detail::PopOnExit<&Window::pop_rendered_view> pop{*this};
    return std::forward<F>(f)();
}

template <class F, class Refinement>
decltype(auto) Window::with_text_style(std::optional<std::type_identity_t<Refinement>> style, F&& f) {
    if (!style)
        return std::forward<F>(f)();
    push_text_style(std::move(*style));
    detail::PopOnExit<&Window::pop_text_style> pop{*this};
    return std::forward<F>(f)();
}

template <class F>
decltype(auto) Window::with_image_cache(std::shared_ptr<const AnyImageCache> cache, F&& f) {
    if (!cache)
        return std::forward<F>(f)();
    push_image_cache(std::move(cache));
    detail::PopOnExit<&Window::pop_image_cache> pop{*this};
    return std::forward<F>(f)();
}

template <class F>
decltype(auto) Window::with_content_mask(std::optional<ContentMask<Pixels>> mask, F&& f) {
    if (!mask)
        return std::forward<F>(f)();
    push_content_mask(*mask);
    detail::PopOnExit<&Window::pop_content_mask> pop{*this};
    return std::forward<F>(f)();
}

template <class F>
decltype(auto) Window::with_element_opacity(std::optional<float> opacity, F&& f) {
    if (!opacity)
        return std::forward<F>(f)();
    struct Restore {
        Window& window;
        float previous;
        ~Restore() { window.restore_element_opacity(previous); }
    } restore{*this, multiply_element_opacity(*opacity)};
    return std::forward<F>(f)();
}

template <class F>
decltype(auto) Window::paint_layer(const Bounds<Pixels>& bounds, F&& f) {
    if (!push_clipped_layer(bounds))
        return std::forward<F>(f)();
    detail::PopOnExit<&Window::pop_layer> pop{*this};
    return std::forward<F>(f)();
}

template <class S, class F>
auto Window::with_element_state(const GlobalElementId& id, F&& f) {
    using Key = typename detail::DependentOn<S, ElementStateKey>::type;
    using Box = typename detail::DependentOn<S, ElementStateBox>::type;
    Key key{id, TypeId::of<S>()};
    std::unique_ptr<Box> box = take_element_state(key);
    if (!box) {
        auto [result, state] = std::forward<F>(f)(std::optional<S>(), *this);
        put_element_state(key, std::make_unique<TypedElementStateBox<S>>(std::move(state)));
        return std::move(result);
    }
    // The key holds the type, so this guards the store's own consistency.
    auto* typed = dynamic_cast<TypedElementStateBox<S>*>(box.get());
    if (typed == nullptr)
        fatal("invalid element state type for id, requested \"" + TypeId::of<S>().name() + "\"");
    if (!typed->value)
        fatal("reentrant call to with_element_state for the same state type and element id");
    std::optional<S> previous = std::exchange(typed->value, std::nullopt);
    auto [result, state] = std::forward<F>(f)(std::move(previous), *this);
    typed->value.emplace(std::move(state));
    put_element_state(key, std::move(box));
    return std::move(result);
}

template <class S, class F>
auto Window::with_optional_element_state(const std::optional<GlobalElementId>& optional_id, F&& f) {
    const std::optional<typename detail::DependentOn<S, GlobalElementId>::type>& id = optional_id;
    if (!id) {
        auto [result, dropped] = std::forward<F>(f)(std::optional<std::optional<S>>(), *this);
        return std::move(result);
    }
    return with_element_state<S>(*id, [&](std::optional<S> previous, Window& window) {
        auto [result, state] = std::forward<F>(f)(std::optional<std::optional<S>>(std::move(previous)), window);
        if (!state)
            fatal("you must return some state when you pass some element id");
        return std::pair(std::move(result), std::move(*state));
    });
}

// The listeners take the erased event as `auto`, so that this header need not define it; the
// registering code has it.
template <class E, class F>
void Window::on_key_event(F listener) {
    add_key_listener(block_pool::make_shared<UniqueFunction<void(const AnyKeyEvent&, DispatchPhase, Window&, App&)>>(
        [listener = std::move(listener)](const auto& event, DispatchPhase phase, Window& window, App& app) mutable {
            if (const E* typed = event.template downcast<E>())
                listener(*typed, phase, window, app);
        }));
}

template <class E, class F>
void Window::on_mouse_event(F listener) {
    add_mouse_listener(
        [listener = std::move(listener)](const auto& event, DispatchPhase phase, Window& window, App& app) mutable {
            if (const E* typed = event.template get<E>())
                listener(*typed, phase, window, app);
        });
}

}  // namespace lumo
