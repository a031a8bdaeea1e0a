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
      sprite_atlas_(platform_window_->sprite_atlas()), active_(std::make_shared<bool>(platform_window_->is_active())),
      input_rate_tracker_(
          std::make_shared<BorrowCell<InputRateTracker>>(std::in_place, app.background_executor().now())),
      mouse_position_(platform_window_->mouse_position()), visibility_(platform_window_->visibility()),
      hovered_(std::make_shared<bool>(platform_window_->is_hovered())) {
    if (std::shared_ptr<PlatformDisplay> display = platform_window_->display())
        display_id_ = display->id();
}

namespace {
// Drops what the value owns now, leaving it moved-from for the member's own destructor.
template <class T>
void release(T& value) {
    T released = std::move(value);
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
    activation_observers_ = {};
    pending_input_.reset();
    pending_input_observers_ = {};
    prompt_.reset();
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

bool Window::is_action_available(const Action& action, App& app) {
    (void)action;
    (void)app;
    // Action listeners on the focus path are registered by the elements of a rendered frame;
    // before a frame has been rendered no node has any.
    return false;
}

void Window::dispatch_action(BoxedAction action, App& app) {
    WindowId id = window_id();
    app.defer([id, action = std::move(action)](App& app) mutable {
        (void)app.update_window_id(
            id, [&](const AnyView&, Window& window, App& app) { window.dispatch_action_on_node(*action, app); });
    });
}

void Window::dispatch_action_on_node(const Action& action, App& app) {
    App::GlobalActionListeners global = app.global_action_listeners(action.type_id());
    app.set_propagate_event(true);
    app.dispatch_global_action_listeners(global, action, DispatchPhase::Capture);
    if (!app.propagate_event())
        return;
    // The path listeners of the rendered frame run between the two global phases.
    app.dispatch_global_action_listeners(global, action, DispatchPhase::Bubble);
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

// ---- Painting ----

namespace {

// Logical pixels to scaled pixels, snapped outwards to whole device pixels.
Bounds<ScaledPixels> scale_outwards(const Bounds<Pixels>& bounds, float scale) {
    Point<ScaledPixels> origin{ScaledPixels(std::floor(bounds.origin.x.value * scale)),
                               ScaledPixels(std::floor(bounds.origin.y.value * scale))};
    Point<ScaledPixels> far{ScaledPixels(std::ceil(bounds.right().value * scale)),
                            ScaledPixels(std::ceil(bounds.bottom().value * scale))};
    return Bounds<ScaledPixels>::from_corners(origin, far);
}

std::int32_t to_device(float value) { return saturating_cast<std::int32_t>(value); }

// A decoration length in device pixels: rounded half toward zero, and at least one pixel
// unless it is zero.
float decoration_length(float scaled) {
    if (scaled == 0.0f)
        return 0.0f;
    return total_max(round_half_toward_zero(scaled), 1.0f);
}

constexpr float SUBPIXEL_VARIANTS_X = 4.0f;

}  // namespace

void Window::push_layer(const Bounds<Pixels>& bounds) {
    float scale = scale_factor_;
    std::int32_t left = to_device(std::floor(bounds.origin.x.value * scale));
    std::int32_t top = to_device(std::floor(bounds.origin.y.value * scale));
    std::int32_t right = to_device(std::ceil(bounds.right().value * scale));
    std::int32_t bottom = to_device(std::ceil(bounds.bottom().value * scale));
    Bounds<DevicePixels> device{{DevicePixels(left), DevicePixels(top)},
                                {DevicePixels(std::max(right - left, 0)), DevicePixels(std::max(bottom - top, 0))}};
    next_frame_.scene.push_layer(device);
}

void Window::paint_quad(const PaintQuad& quad) {
    float scale = scale_factor_;
    float opacity = element_opacity_;
    Quad primitive;
    primitive.border_style = quad.border_style;
    primitive.bounds = scale_outwards(quad.bounds, scale);
    primitive.content_mask = content_mask().scale(scale);
    primitive.background = quad.background.opacity(opacity);
    primitive.border_color = quad.border_color.opacity(opacity);
    primitive.corner_radii = quad.corner_radii.map([scale](Pixels r) { return r.scale(scale); });
    primitive.border_widths = quad.border_widths.map([scale](Pixels w) {
        ScaledPixels scaled = w.scale(scale);
        return w.value == 0.0f ? scaled : scaled.max(ScaledPixels(1.0f));
    });
    next_frame_.scene.insert_primitive(primitive);
}

void Window::paint_drop_shadows(const Bounds<Pixels>& bounds, const Corners<Pixels>& corner_radii,
                                std::span<const BoxShadow> shadows) {
    paint_shadows(bounds, corner_radii, shadows, false);
}

void Window::paint_inset_shadows(const Bounds<Pixels>& bounds, const Corners<Pixels>& corner_radii,
                                 std::span<const BoxShadow> shadows) {
    paint_shadows(bounds, corner_radii, shadows, true);
}

void Window::paint_shadows(const Bounds<Pixels>& bounds, const Corners<Pixels>& corner_radii,
                           std::span<const BoxShadow> shadows, bool inset) {
    float scale = scale_factor_;
    ContentMask<ScaledPixels> mask = content_mask().scale(scale);
    Corners<ScaledPixels> radii = corner_radii.map([scale](Pixels r) { return r.scale(scale); });
    for (const BoxShadow& shadow : shadows) {
        if (shadow.inset != inset)
            continue;
        Bounds<Pixels> shadow_bounds{
            {bounds.origin.x + shadow.offset.x - shadow.spread_radius,
             bounds.origin.y + shadow.offset.y - shadow.spread_radius},
            {bounds.size.width + shadow.spread_radius * 2.0f, bounds.size.height + shadow.spread_radius * 2.0f}};
        Shadow primitive;
        primitive.blur_radius = shadow.blur_radius.scale(scale);
        primitive.bounds = scale_outwards(shadow_bounds, scale);
        primitive.corner_radii = radii;
        primitive.content_mask = mask;
        primitive.color = shadow.color.opacity(element_opacity_);
        primitive.element_bounds = bounds.scale(scale);
        primitive.element_corner_radii = radii;
        primitive.inset = inset ? 1 : 0;
        next_frame_.scene.insert_primitive(primitive);
    }
}

Result<void> Window::paint_glyph(Point<Pixels> origin, FontId font_id, GlyphId glyph_id, Pixels font_size, Hsla color) {
    return paint_sprite_glyph(origin, font_id, glyph_id, font_size, color);
}

Result<void> Window::paint_emoji(Point<Pixels> origin, FontId font_id, GlyphId glyph_id, Pixels font_size) {
    return paint_sprite_glyph(origin, font_id, glyph_id, font_size, std::nullopt);
}

// A colour means a monochrome glyph tinted with it; none means a colour (emoji) glyph.
Result<void> Window::paint_sprite_glyph(Point<Pixels> origin, FontId font_id, GlyphId glyph_id, Pixels font_size,
                                        std::optional<Hsla> color) {
    float scale = scale_factor_;
    Point<ScaledPixels> glyph_origin = origin.scale(scale);
    const std::shared_ptr<TextSystem>& text_system = text_system_.text_system();
    const std::shared_ptr<PlatformTextSystem>& platform_text = text_system->platform_text_system();
    bool is_emoji = !color.has_value();

    RenderGlyphParams params;
    params.font_id = font_id;
    params.glyph_id = glyph_id;
    params.font_size = font_size;
    params.scale_factor = scale;
    params.is_emoji = is_emoji;
    if (!is_emoji) {
        float x = glyph_origin.x.value;
        float fraction = x - std::trunc(x);
        params.subpixel_variant = {saturating_cast<std::uint8_t>(std::floor(fraction * SUBPIXEL_VARIANTS_X)), 0};
        params.subpixel_rendering =
            platform_window_->allows_subpixel_text() &&
            platform_text->recommended_rendering_mode(font_id, font_size) == TextRenderingMode::Subpixel;
        params.dilation = platform_text->glyph_dilation_for_color(*color);
    }

    Result<Bounds<DevicePixels>> raster_bounds = text_system->raster_bounds(params);
    if (!raster_bounds)
        return std::unexpected(std::move(raster_bounds.error()));
    if (raster_bounds->is_empty())
        return {};

    Bounds<DevicePixels> raster = *raster_bounds;
    Result<std::optional<AtlasTile>> tile =
        sprite_atlas_->get_or_insert_with(AtlasKey{params}, [&]() -> Result<std::optional<AtlasRaster>> {
            Result<GlyphRaster> glyph = platform_text->rasterize_glyph(params, raster);
            if (!glyph)
                return std::unexpected(std::move(glyph.error()));
            return AtlasRaster{glyph->size, std::move(glyph->bytes)};
        });
    if (!tile)
        return std::unexpected(std::move(tile.error()));
    if (!*tile)
        return {};

    Bounds<ScaledPixels> bounds{
        {ScaledPixels(std::floor(glyph_origin.x.value) + static_cast<float>(raster.origin.x.value)),
         ScaledPixels(std::floor(glyph_origin.y.value) + static_cast<float>(raster.origin.y.value))},
        {ScaledPixels(static_cast<float>(raster.size.width.value)),
         ScaledPixels(static_cast<float>(raster.size.height.value))}};
    ContentMask<ScaledPixels> mask = content_mask().scale(scale);

    if (is_emoji) {
        PolychromeSprite sprite;
        sprite.opacity = element_opacity_;
        sprite.bounds = bounds;
        sprite.content_mask = mask;
        sprite.tile = **tile;
        next_frame_.scene.insert_primitive(sprite);
    } else if (params.subpixel_rendering) {
        SubpixelSprite sprite;
        sprite.bounds = bounds;
        sprite.content_mask = mask;
        sprite.color = color->opacity(element_opacity_);
        sprite.tile = **tile;
        next_frame_.scene.insert_primitive(sprite);
    } else {
        MonochromeSprite sprite;
        sprite.bounds = bounds;
        sprite.content_mask = mask;
        sprite.color = color->opacity(element_opacity_);
        sprite.tile = **tile;
        next_frame_.scene.insert_primitive(sprite);
    }
    return {};
}

void Window::paint_underline(Point<Pixels> origin, Pixels width, const UnderlineStyle& style) {
    paint_line_decoration(origin, width, style.thickness, style.wavy, style.color);
}

void Window::paint_strikethrough(Point<Pixels> origin, Pixels width, const StrikethroughStyle& style) {
    paint_line_decoration(origin, width, style.thickness, false, style.color);
}

void Window::paint_line_decoration(Point<Pixels> origin, Pixels width, Pixels thickness, bool wavy,
                                   std::optional<Hsla> color) {
    float scale = scale_factor_;
    float scaled_thickness = decoration_length(thickness.value * scale);
    float scaled_width = decoration_length(width.value * scale);
    float height = wavy ? scaled_thickness * 3.0f : scaled_thickness;
    Underline primitive;
    primitive.bounds = {origin.scale(scale), {ScaledPixels(scaled_width), ScaledPixels(height)}};
    primitive.content_mask = content_mask().scale(scale);
    primitive.color = color.value_or(transparent_black()).opacity(element_opacity_);
    primitive.thickness = ScaledPixels(scaled_thickness);
    primitive.wavy = wavy ? 1 : 0;
    next_frame_.scene.insert_primitive(primitive);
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
    layout_engine().compute_layout(root, available_space, *this, app);
}

Bounds<Pixels> Window::layout_bounds(LayoutId id) {
    Bounds<Pixels> bounds = layout_engine().layout_bounds(id, scale_factor_);
    Point<Pixels> offset = element_offset();
    bounds.origin = {bounds.origin.x + offset.x, bounds.origin.y + offset.y};
    return bounds;
}

}  // namespace lumo
