#include "lumo/window/window.hpp"

#include <cmath>

#include "lumo/runtime/app.hpp"
#include "lumo/support/float.hpp"

namespace lumo {

// ---- WindowInvalidator ----

WindowInvalidator::WindowInvalidator(FrameWaker frame_waker)
    : state_(std::make_shared<BorrowCell<State>>(std::in_place)) {
    state_->borrow_mut()->frame_waker = std::move(frame_waker);
}

bool WindowInvalidator::invalidate_view(EntityId entity, App& app) {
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
    app.push_effect(Effect::notify(entity));
    // Outside the borrow: a waker may draw at once, which reads the invalidator again.
    if (wake)
        wake();
    return true;
}

bool WindowInvalidator::is_dirty() const { return state_->borrow()->dirty; }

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
    FrameWaker wake = state_->borrow()->frame_waker;
    if (wake)
        wake();
}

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

void WindowInvalidator::return_dirty_views_storage(std::unordered_set<EntityId> storage) {
    storage.clear();
    auto state = state_->borrow_mut();
    if (state->dirty_views.empty())
        state->dirty_views = std::move(storage);
}

std::uint64_t WindowInvalidator::update_count() const { return state_->borrow()->update_count; }

std::unordered_set<EntityId> WindowInvalidator::take_dirty_views() {
    return std::exchange(state_->borrow_mut()->dirty_views, {});
}

bool WindowInvalidator::is_view_dirty(EntityId entity) const { return state_->borrow()->dirty_views.contains(entity); }

// ---- Window ----

Window::Window(AnyWindowHandle handle, std::unique_ptr<PlatformWindow> platform_window, App& app)
    : handle_(handle), platform_window_(std::move(platform_window)), focus_map_(app.focus_map()),
      appearance_(platform_window_->appearance()), scale_factor_(platform_window_->scale_factor()),
      viewport_size_(platform_window_->content_size()), text_system_(app.text_system()),
      sprite_atlas_(platform_window_->sprite_atlas()), text_rendering_mode_(app.text_rendering_mode()),
      active_(std::make_shared<bool>(platform_window_->is_active())),
      input_rate_tracker_(
          std::make_shared<BorrowCell<InputRateTracker>>(std::in_place, app.background_executor().now())),
      mouse_position_(platform_window_->mouse_position()), visibility_(platform_window_->visibility()),
      hovered_(std::make_shared<bool>(platform_window_->is_hovered())) {
    rendered_frame_.dispatch_tree = DispatchTree(app.keymap(), app.action_registry());
    next_frame_.dispatch_tree = DispatchTree(app.keymap(), app.action_registry());
    if (std::shared_ptr<PlatformDisplay> display = platform_window_->display())
        display_id_ = display->id();
}

namespace {
// Drops what the value owns now, leaving it moved-from for the member's own destructor.
template <class T>
void release(T& value) {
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
    sprite_atlas_.reset();
    rem_size_override_stack_.clear();
    layout_engine_.reset();
    root_view_.reset();
    element_id_stack_.clear();
    release(text_style_stack_);
    release(rendered_view_stack_);
    release(element_offset_stack_);
    release(content_mask_stack_);
    release(rendered_frame_);
    release(next_frame_);
    release(next_frame_callbacks_);
    release(dirty_views_);
    focus_listeners_ = {};
    focus_lost_listeners_ = {};
    bounds_observers_ = {};
    appearance_observers_ = {};
    button_layout_observers_ = {};
    release(active_);
    visibility_observers_ = {};
    release(hovered_);
    release(needs_present_);
    release(input_rate_tracker_);
    release(gesture_recognizer_);
    long_press_timer_.reset();
    activation_observers_ = {};
    pending_input_.reset();
    pending_input_observers_ = {};
    prompt_.reset();
    release(a11y_);
}

void Window::refresh() {
    if (invalidator_.in_draw_phase())
        return;
    refreshing_ = true;
    invalidator_.set_dirty(true);
}

void Window::blur(App& app) {
    clear_pending_keystrokes(app);
    if (!focus_enabled_)
        return;
    focus_.reset();
    focus_change_count_ += 1;
    refresh();
}

void Window::clear_pending_keystrokes(App& app) {
    if (!pending_input_)
        return;
    // Dropping the record cancels its timeout task.
    pending_input_.reset();
    defer_pending_input_changed(app);
}

void Window::defer_pending_input_changed(App& app) {
    WindowId id = window_id();
    app.defer([id](App& app) {
        (void)app.update_window_id(id,
                                   [](const AnyView&, Window& window, App& app) { window.pending_input_changed(app); });
    });
}

void Window::run_observers(ObserverSet& observers, App& app) {
    auto running = observers;
    running.retain(std::monostate{}, [&](Observer& observer) { return observer(*this, app); });
}

Subscription Window::add_observer(ObserverSet& observers, App& app, Observer observer) {
    auto [subscription, activate] = observers.insert(std::monostate{}, std::move(observer));
    app.defer([activate = std::move(activate)](App&) mutable { activate(); });
    return std::move(subscription);
}

void Window::pending_input_changed(App& app) { run_observers(pending_input_observers_, app); }

Subscription Window::observe_pending_input(App& app, Observer observer) {
    return add_observer(pending_input_observers_, app, std::move(observer));
}

void Window::appearance_changed(App& app) {
    appearance_ = platform_window_->appearance();
    run_observers(appearance_observers_, app);
}

Subscription Window::observe_appearance(App& app, Observer observer) {
    return add_observer(appearance_observers_, app, std::move(observer));
}

Pixels Window::rem_size() const noexcept {
    return rem_size_override_stack_.empty() ? rem_size_ : rem_size_override_stack_.back();
}

TextStyle Window::text_style() const {
    TextStyle style;
    for (const TextStyleRefinement& refinement : text_style_stack_)
        style.refine(refinement);
    return style;
}

ContentMask<Pixels> Window::content_mask() const noexcept {
    if (!content_mask_stack_.empty())
        return content_mask_stack_.back();
    return ContentMask<Pixels>{Bounds<Pixels>{Point<Pixels>{}, viewport_size_}};
}

}  // namespace lumo

namespace lumo {

// ---- Element context and layout ----

Point<Pixels> Window::element_offset() const noexcept {
    if (element_offset_stack_.empty())
        return {};
    return element_offset_stack_.back();
}

LayoutEngine& Window::layout_engine() {
    ensure(layout_engine_.has_value(), "the window has no layout engine");
    return *layout_engine_;
}

LayoutId Window::request_layout(const Style& style, std::span<const LayoutId> children) {
    return layout_engine().request_layout(style, rem_size(), scale_factor_, children);
}

void Window::compute_layout(LayoutId root, Size<AvailableSpace> available_space, App& app) {
    // Out of its slot while measure callbacks run with the window; one placed meanwhile is
    // dropped.
    std::optional<LayoutEngine> engine = std::exchange(layout_engine_, std::nullopt);
    ensure(engine.has_value(), "the window has no layout engine");
    engine->compute_layout(root, available_space, *this, app);
    layout_engine_ = std::move(engine);
}

Bounds<Pixels> Window::layout_bounds(LayoutId id) {
    Bounds<Pixels> bounds = layout_engine().layout_bounds(id, scale_factor_);
    // The bounds are on whole device pixels already; so must the offset be.
    Point<Pixels> offset = element_offset();
    auto snap = [&](Pixels value) {
        return Pixels(round_half_toward_zero(value.value * scale_factor_) / scale_factor_);
    };
    bounds.origin = {bounds.origin.x + snap(offset.x), bounds.origin.y + snap(offset.y)};
    return bounds;
}

}  // namespace lumo
