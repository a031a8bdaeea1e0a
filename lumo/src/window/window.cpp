/*
 * Implements the window's invalidator and the Window's own methods. The invalidator keeps its
 * dirty flag, dirty views, update count, draw phase and frame waker in one BorrowCell behind a
 * shared_ptr. Its methods borrow only inside a block and call the waker after the borrow has
 * ended. The Window hands most queries and the element-context stacks to its owned parts: paint
 * state, input routing, focus state and platform window state. Its destructor releases those parts
 * in a fixed order, and content masks and clipped layers are intersected with the current mask, so
 * nesting only narrows them.
 */
#include "lumo/window/window.hpp"

#include <algorithm>
#include <cmath>

#include "lumo/platform/executor.hpp"
#include "lumo/platform/platform_window.hpp"
#include "lumo/support/float.hpp"
#include "lumo/window/accessibility_tree.hpp"
#include "lumo/window/frame.hpp"
#include "lumo/window/frame_scheduling.hpp"
#include "lumo/window/window_host.hpp"
#include "window/focus_state.hpp"
#include "window/input_routing.hpp"
#include "window/observer_set.hpp"
#include "window/paint_state.hpp"
#include "window/platform_window_state.hpp"

namespace lumo {

// ---- WindowInvalidator ----

WindowInvalidator::WindowInvalidator(FrameWaker frame_waker)
    : state_(std::make_shared<BorrowCell<State>>(std::in_place)) {
    state_->borrow_mut()->frame_waker = std::move(frame_waker);
}

// The view is always recorded and the update counted. During a draw phase it stops there and
// returns false, with no dirty flag, no notify and no wake. Otherwise the notify is queued on
// every call, while the waker runs only for the call that turns the window dirty.
bool WindowInvalidator::invalidate_view(EntityId entity, WindowHost& host) {
    FrameWaker wake;
    {
        auto state = state_->borrow_mut();
        state->dirty_views.insert(entity);
        state->update_count += 1;
        if (state->draw_phase != DrawPhase::None)
            return false;
        bool was_dirty = std::exchange(state->dirty, true);
        if (!was_dirty)
            wake = state->frame_waker;
    }
    host.queue_notify(entity);
    // Outside the borrow: a waker may draw at once, which reads the invalidator again.
    if (wake)
        wake();
    return true;
}

bool WindowInvalidator::is_dirty() const { return state_->borrow()->dirty; }

// Clearing touches only the flag; setting counts an update and wakes the frame only on the change
// from clean to dirty.
void WindowInvalidator::set_dirty(bool dirty) {
    FrameWaker wake;
    {
        auto state = state_->borrow_mut();
        if (!dirty) {
            state->dirty = false;
            return;
        }
        state->update_count += 1;
        if (!std::exchange(state->dirty, true))
            wake = state->frame_waker;
    }
    if (wake)
        wake();
}

DrawPhase WindowInvalidator::draw_phase() const { return state_->borrow()->draw_phase; }

void WindowInvalidator::set_draw_phase(DrawPhase phase) { state_->borrow_mut()->draw_phase = phase; }

void WindowInvalidator::wake_platform() {
    // The waker is copied, and the temporary borrow ends with this statement, before the call.
    FrameWaker wake = state_->borrow()->frame_waker;
    if (wake)
        wake();
}

// A window that is already dirty wakes the new waker at once, so an invalidation made before it
// was set still gets a frame.
void WindowInvalidator::set_frame_waker(FrameWaker frame_waker) {
    FrameWaker wake;
    {
        auto state = state_->borrow_mut();
        state->frame_waker = std::move(frame_waker);
        if (state->dirty)
            wake = state->frame_waker;
    }
    if (wake)
        wake();
}

// The cleared set is put back only when the live set is empty, keeping its allocation; if views
// were marked meanwhile, the storage is dropped and those marks stay.
void WindowInvalidator::return_dirty_views_storage(ViewIdSet storage) {
    storage.clear();
    auto state = state_->borrow_mut();
    if (state->dirty_views.empty())
        state->dirty_views = std::move(storage);
}

std::uint64_t WindowInvalidator::update_count() const { return state_->borrow()->update_count; }

// Leaves an empty set behind, so later invalidations start a new one.
ViewIdSet WindowInvalidator::take_dirty_views() { return std::exchange(state_->borrow_mut()->dirty_views, {}); }

bool WindowInvalidator::is_view_dirty(EntityId entity) const { return state_->borrow()->dirty_views.contains(entity); }

// ---- Window ----

Window::Window(AnyWindowHandle handle, std::unique_ptr<PlatformWindow> platform_window, WindowHost& host)
    : handle_(handle), platform_window_(std::move(platform_window)), needs_present_(std::make_shared<bool>(false)),
      next_frame_callbacks_(std::make_shared<std::vector<NextFrameCallback>>()),
      active_(std::make_shared<bool>(platform_window_->is_active())),
      input_rate_tracker_(
          std::make_shared<BorrowCell<InputRateTracker>>(std::in_place, host.background_executor().now())),
      scale_factor_(platform_window_->scale_factor()), viewport_size_(platform_window_->content_size()),
      paint_(std::make_unique<PaintState>(host.text_system(), platform_window_->sprite_atlas(),
                                          host.text_rendering_mode(), host.keymap(), host.action_registry())),
      input_(std::make_unique<InputRouting>(platform_window_->mouse_position())),
      focus_(std::make_unique<FocusState>(host.focus_map())),
      platform_state_(std::make_unique<PlatformWindowState>(*platform_window_)), a11y_(std::make_unique<A11y>()) {}

namespace {
// Drops what the value owns now, leaving it moved-from for the member's own destructor.
template <class T>
void release(T& value) {
    // The moved-to local is destroyed when the function returns.
    [[maybe_unused]] T released = std::move(value);
}
}  // namespace

// The owned parts go in the order the window record lists them: the invalidator, then the
// platform window (its callbacks hold clones of the shared cells below, so they are released
// before the cells), its atlas, the layout engine, the root view, the element
// stacks, the frames, the shared lists and the observer sets. C++ would destroy the members
// in the reverse of their declaration order, which is not this one. The text system's cache,
// held by value, goes with the plain members afterwards.
Window::~Window() {
    release(invalidator_);
    platform_window_.reset();
    paint_->release_atlas_and_layout();
    root_view_.reset();
    paint_->release_frames();
    release(next_frame_callbacks_);
    focus_->release_listeners();
    platform_state_->release_observers();
    release(active_);
    release(needs_present_);
    release(input_rate_tracker_);
    input_->release_touch();
    platform_state_->release_activation_observers();
    input_->release_pending_input();
    prompt_.reset();
    release(a11y_);
}

// Ignored during a draw phase. The flag is set before set_dirty, because the waker it may call can
// draw at once.
void Window::refresh() {
    if (invalidator_.in_draw_phase())
        return;
    refreshing_ = true;
    invalidator_.set_dirty(true);
}

// Pending keystrokes are dropped first; a refresh follows only when focus_->blur() returns true.
void Window::blur(App& app) {
    clear_pending_keystrokes(app);
    if (focus_->blur())
        refresh();
}

void Window::clear_pending_keystrokes(App& app) {
    if (input_->drop_pending_input())
        defer_pending_input_changed(app);
}

void Window::defer_pending_input_changed(App& app) {
    WindowId id = window_id();
    // The deferred callback captures the window id rather than the window and finds it again
    // through run_window_update; the result of that update is discarded.
    host_of(app).defer([id](App& deferred) {
        (void)host_of(deferred).run_window_update(id,
                                                  [](Window& window, App& cx) { window.pending_input_changed(cx); });
    });
}

void run_observers(ObserverSet& observers, Window& window, App& app) {
    // Runs the observers over a copy of the set; retain keeps in that copy those whose callback
    // returns true.
    auto running = observers;
    running.retain(std::monostate{}, [&](Window::Observer& observer) { return observer(window, app); });
}

void Window::pending_input_changed(App& app) { input_->pending_input_changed(*this, app); }

Subscription Window::observe_pending_input(App& app, Observer observer) {
    return input_->observe_pending_input(std::move(observer), host_of(app));
}

void Window::appearance_changed(App& app) {
    platform_state_->read_appearance(*platform_window_);
    platform_state_->notify(PlatformWindowState::Observers::Appearance, *this, app);
}

Subscription Window::observe_appearance(App& app, Observer observer) {
    return platform_state_->observe(PlatformWindowState::Observers::Appearance, std::move(observer), host_of(app));
}

Pixels Window::rem_size() const noexcept { return paint_->rem_size_override().value_or(rem_size_); }

TextStyle Window::text_style() const {
    TextStyle style;
    // Refinements apply from the bottom of the stack up, so an inner one overrides an outer one.
    for (const TextStyleRefinement& refinement : paint_->text_style_stack())
        style.refine(refinement);
    return style;
}

ContentMask<Pixels> Window::content_mask() const noexcept {
    if (std::optional<ContentMask<Pixels>> innermost = paint_->innermost_content_mask())
        return *innermost;
    // With no mask pushed, the mask is the whole viewport from the origin.
    return ContentMask<Pixels>{Bounds<Pixels>{Point<Pixels>{}, viewport_size_}};
}

}  // namespace lumo

namespace lumo {

// ---- Element context and layout ----

Point<Pixels> Window::element_offset() const noexcept { return paint_->element_offset(); }

LayoutEngine& Window::layout_engine() { return paint_->layout_engine(); }

LayoutId Window::request_layout(const Style& style, std::span<const LayoutId> children) {
    // The engine receives the current rem size and scale factor with the style.
    return layout_engine().request_layout(style, rem_size(), scale_factor_, children);
}

void Window::compute_layout(LayoutId root, Size<AvailableSpace> available_space, App& app) {
    paint_->compute_layout(root, available_space, *this, app);
}

Bounds<Pixels> Window::layout_bounds(LayoutId id) {
    Bounds<Pixels> bounds = layout_engine().layout_bounds(id, scale_factor_);
    // The bounds are on whole device pixels already; so must the offset be.
    Point<Pixels> offset = element_offset();
    // Rounds to whole device pixels, with halves going toward zero. E.g. at scale 2, an offset of
    // 10.3 gives 20.6, then 21, then 10.5; an offset of 10.25 gives 20.5, then 20, then 10.0.
    auto snap = [&](Pixels value) {
        return Pixels(round_half_toward_zero(value.value * scale_factor_) / scale_factor_);
    };
    bounds.origin = {bounds.origin.x + snap(offset.x), bounds.origin.y + snap(offset.y)};
    return bounds;
}

}  // namespace lumo

namespace lumo {

// ---- Queries the header answers through the parts ----

ArenaClearNeeded::ArenaClearNeeded(BorrowCell<Arena>& arena) noexcept : arena_(&arena) {}

void Window::activate_window() { platform_window_->activate(); }
void Window::start_window_move() { platform_window_->start_window_move(); }
Result<RawWindowHandle> Window::window_handle() { return platform_window_->window_handle(); }

void Window::request_tooltip(TooltipRequest request) {
    paint_->next_frame().tooltip_requests.emplace_back(std::move(request));
}
const ViewIdSet& Window::dirty_views() const noexcept { return paint_->dirty_views(); }
Point<Pixels> Window::mouse_position() const noexcept { return input_->mouse_position(); }
void Window::set_mouse_position(Point<Pixels> position) noexcept { input_->move_mouse(position); }
std::span<const EntityId> Window::rendered_view_stack() const noexcept { return paint_->rendered_view_stack(); }
void Window::on_next_frame(NextFrameCallback callback) { next_frame_callbacks_->push_back(std::move(callback)); }
bool Window::has_next_frame_callbacks() const noexcept { return !next_frame_callbacks_->empty(); }
Scene& Window::scene() noexcept { return paint_->scene(); }
const Frame& Window::rendered_frame() const noexcept { return paint_->rendered_frame(); }
Frame& Window::next_frame() noexcept { return paint_->next_frame(); }
DispatchTree& Window::next_dispatch_tree() noexcept { return paint_->next_frame().dispatch_tree; }
const DispatchTree& Window::rendered_dispatch_tree() const noexcept { return paint_->rendered_frame().dispatch_tree; }
std::optional<FocusId> Window::next_frame_focus() const noexcept { return paint_->next_frame().focus; }
const std::shared_ptr<FocusMap>& Window::focus_map() const noexcept { return focus_->focus_map(); }

void Window::push_element_id(ElementId id) { paint_->push_element_id(std::move(id)); }
void Window::pop_element_id() { paint_->pop_element_id(); }
std::span<const ElementId> Window::element_id_stack() const noexcept { return paint_->element_id_stack(); }
GlobalElementId Window::global_element_id() const {
    // The id also depends on whether a draw phase is running.
    return paint_->make_global_id(paint_->element_id_stack(), invalidator_.in_draw_phase());
}

std::optional<FocusId> Window::focused() const noexcept { return focus_->focused(); }
std::uint64_t Window::focus_change_count() const noexcept { return focus_->change_count(); }
bool Window::focus_enabled() const noexcept { return focus_->enabled(); }

const std::optional<PendingInput>& Window::pending_input() const noexcept { return input_->pending_input(); }
bool Window::has_pending_input() const noexcept { return input_->has_pending_input(); }
Modifiers Window::modifiers() const noexcept { return input_->modifiers(); }
bool Window::capslock() const noexcept { return input_->capslock(); }

std::optional<DisplayId> Window::display_id() const noexcept { return platform_state_->display_id(); }
WindowVisibility Window::visibility() const noexcept { return platform_state_->visibility(); }
bool Window::is_hovered() const noexcept { return platform_state_->is_hovered(); }
WindowAppearance Window::appearance() const noexcept { return platform_state_->appearance(); }

WindowTextSystem& Window::text_system() noexcept { return paint_->text_system(); }
std::shared_ptr<const AnyImageCache> Window::image_cache() const { return paint_->image_cache(); }
float Window::element_opacity() const noexcept { return paint_->element_opacity(); }

void Window::set_cursor_style(CursorStyle style, std::optional<HitboxId> hitbox) {
    // Cursor styles accumulate in the next frame, each with the hitbox it applies to, or none.
    paint_->next_frame().cursor_styles.push_back({hitbox, style});
}
const HitTestResult& Window::mouse_hit_test() const noexcept { return input_->mouse_hit_test(); }
std::optional<HitboxId> Window::captured_hitbox() const noexcept { return input_->captured_hitbox(); }
void Window::set_captured_hitbox(std::optional<HitboxId> hitbox) noexcept { input_->capture(hitbox); }
InputModality Window::input_modality() const noexcept { return input_->modality(); }
bool Window::default_prevented() const noexcept { return input_->default_prevented(); }
void Window::prevent_default() noexcept { input_->prevent_default(); }

const TouchGestureRecognizer& Window::gesture_recognizer() const noexcept { return input_->gesture_recognizer(); }
bool Window::has_long_press_timer() const noexcept { return input_->has_long_press_timer(); }

// ---- Element state and frame reuse, kept by the paint state ----

std::unique_ptr<ElementStateBox> Window::take_element_state(const ElementStateKey& key) {
    return paint_->take_element_state(key);
}
void Window::put_element_state(const ElementStateKey& key, std::unique_ptr<ElementStateBox> box) {
    paint_->put_element_state(key, std::move(box));
}
PrepaintPosition Window::prepaint_index() { return paint_->prepaint_index(); }
PaintPosition Window::paint_index() { return paint_->paint_index(); }
// The paint state is given the current focus along with the range to reuse.
void Window::reuse_prepaint(const PrepaintRange& range) { paint_->reuse_prepaint(range, focus_->focused()); }
void Window::reuse_paint(const PaintRange& range) { paint_->reuse_paint(range); }

std::vector<KeyContext> Window::context_stack() const {
    const DispatchTree& tree = paint_->rendered_frame().dispatch_tree;
    // An empty rendered tree gives no contexts; otherwise they are the contexts along the dispatch
    // path to the focused node.
    if (tree.len() == 0)
        return {};
    return tree.context_stack_of(tree.dispatch_path(focus_node_id_in_rendered_frame(focus_->focused())));
}

// ---- The element-context stacks ----

void Window::push_rem_size(Pixels rem_size) { paint_->push_rem_size(rem_size); }
void Window::pop_rem_size() { paint_->pop_rem_size(); }
void Window::push_element_offset(Point<Pixels> offset) { paint_->push_element_offset(offset); }
void Window::pop_element_offset() { paint_->pop_element_offset(); }
void Window::push_rendered_view(EntityId view) { paint_->push_rendered_view(view); }
void Window::pop_rendered_view() { paint_->pop_rendered_view(); }
void Window::push_text_style(TextStyleRefinement style) { paint_->push_text_style(std::move(style)); }
void Window::pop_text_style() { paint_->pop_text_style(); }
void Window::push_image_cache(std::shared_ptr<const AnyImageCache> cache) {
    paint_->push_image_cache(std::move(cache));
}
void Window::pop_image_cache() { paint_->pop_image_cache(); }
void Window::push_content_mask(const ContentMask<Pixels>& mask) {
    // Each pushed mask is intersected with the current one, so nested masks only shrink.
    paint_->push_content_mask(mask.intersect(content_mask()));
}
void Window::pop_content_mask() { paint_->pop_content_mask(); }

float Window::multiply_element_opacity(float factor) { return paint_->multiply_element_opacity(factor); }
void Window::restore_element_opacity(float previous) { paint_->restore_element_opacity(previous); }

bool Window::push_clipped_layer(const Bounds<Pixels>& bounds) {
    // A layer is pushed only when the clipped area has positive width and height, and the negated
    // comparisons treat NaN as empty. The caller must call pop_layer only when this returns true.
    Bounds<Pixels> clipped = bounds.intersect(content_mask().bounds);
    if (!(clipped.size.width > Pixels(0.0f)) || !(clipped.size.height > Pixels(0.0f)))
        return false;
    push_layer(clipped);
    return true;
}
void Window::pop_layer() { paint_->scene().pop_layer(); }

void Window::add_mouse_listener(MouseListener listener) {
    // Mouse listeners, like the key listeners below, register on the next frame, not on the
    // rendered one.
    paint_->next_frame().mouse_listeners.emplace_back(std::move(listener));
}

void Window::add_key_listener(KeyListener listener) {
    paint_->next_frame().dispatch_tree.on_key_event(std::move(listener));
}

}  // namespace lumo
