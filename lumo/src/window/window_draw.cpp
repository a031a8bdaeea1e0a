// Window::draw, in its ordered steps, and what it calls: the deferred passes, the overlay
// (prompt, then drag, then tooltip), text input, focus events, and the arena token.

#include <algorithm>
#include <numeric>

#include "lumo/platform/platform.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/app_dispatch.hpp"
#include "lumo/support/log.hpp"
#include "lumo/window/accessibility_tree.hpp"
#include "lumo/window/drag.hpp"
#include "lumo/window/view_element.hpp"
#include "lumo/window/window.hpp"
#include "window/focus_state.hpp"
#include "window/input_routing.hpp"
#include "window/observer_set.hpp"
#include "window/paint_state.hpp"

namespace lumo {

namespace {

// The focus path of the frame's claimed focus, root first; empty without one.
DispatchTree::FocusPath focus_path_of(const Frame& frame) {
    if (!frame.focus)
        return {};
    return frame.dispatch_tree.focus_path(*frame.focus);
}

constexpr std::size_t MAX_DEFERRED_PASSES = 10;
constexpr std::string_view WINDOW_TARGET = "lumo::window";

Size<AvailableSpace> min_content_space() { return {AvailableSpace::min_content(), AvailableSpace::min_content()}; }

// Indices of entries [begin, end) by ascending priority; equal priorities keep their order.
SmallVec<std::size_t, 8> by_priority(const std::vector<DeferredDraw>& draws, std::size_t begin, std::size_t end) {
    SmallVec<std::size_t, 8> order(end - begin);
    std::iota(order.begin(), order.end(), begin);
    std::ranges::stable_sort(order, {}, [&](std::size_t i) { return draws[i].priority; });
    return order;
}

}  // namespace

void ArenaClearNeeded::clear(App& app) && {
    if (&app.element_arena() != arena_)
        fatal("ArenaClearNeeded::clear called with a different App than the draw ran against");
    auto arena = arena_->borrow_mut();
    if (arena->open_scopes() == 0)
        arena->force_clear();
    else
        log::debug("lumo::arena", "deferring arena clear; {} enclosing scope(s) still active", arena->open_scopes());
}

void Window::defer_draw(AnyElement element, Point<Pixels> absolute_offset, std::size_t priority) {
    DeferredDraw draw;
    draw.element.emplace(std::move(element));
    draw.priority = priority;
    draw.parent_node = paint_->next_frame().dispatch_tree.active_node();
    if (std::span<const EntityId> views = paint_->rendered_view_stack(); !views.empty())
        draw.current_view = views.back();
    std::span<const ElementId> ids = paint_->element_id_stack();
    draw.element_id_stack.assign(ids.begin(), ids.end());
    draw.text_style_stack = paint_->text_style_stack();
    draw.rem_size = rem_size();
    draw.content_mask = paint_->innermost_content_mask();
    draw.absolute_offset = absolute_offset;
    paint_->next_frame().deferred_draws.push_back(std::move(draw));
}

void Window::request_animation_frame() {
    std::span<const EntityId> views = paint_->rendered_view_stack();
    ensure(!views.empty(), "request_animation_frame called outside of a view's draw");
    EntityId view = views.back();
    next_frame_callbacks_->push_back([view](Window&, App& app) { app.notify(view); });
    platform_window_->schedule_frame();
    invalidator_.wake_platform();
}

Subscription Window::on_focus_change(App& app, FocusListener listener) {
    return focus_->on_focus_change(std::move(listener), app);
}

Subscription Window::on_focus_lost(App& app, Observer listener) {
    return focus_->on_focus_lost(std::move(listener), app);
}

ArenaClearNeeded Window::draw(App& app) {
    // Enter the element arena; a borrowed arena stops the draw.
    BorrowCell<Arena>& arena_cell = app.element_arena();
    (void)arena_cell.borrow_mut();
    std::optional<ElementArenaScope> arena_scope(std::in_place, arena_cell);

    if (platform_window_->needs_refresh())
        refresh();
    mark_dirty_views();
    // The App collects exactly what this draw reads.
    app.entities().accessed_entities().clear();
    // The waker is not called.
    invalidator_.set_dirty(false);
    // The platform's input handler comes back to the frame it was taken from.
    if (std::unique_ptr<PlatformInputHandler> handler = platform_window_->take_input_handler())
        paint_->give_back_input_handler(std::move(handler));
    invalidator_.set_draw_phase(DrawPhase::Prepaint);
    tooltip_bounds_.reset();
    begin_a11y_frame();
    // Lay out, prepaint and paint the root view and the deferred draws into the next frame.
    draw_roots(app);
    end_a11y_frame();
    // Record what the frame was drawn against and what text input it asks for.
    paint_->clear_dirty_views();
    paint_->next_frame().window_active = *active_;
    update_text_input();
    // Finish the frame: layout, text caches and element states carried over, scene sealed.
    paint_->finish_next_frame();
    invalidator_.set_draw_phase(DrawPhase::Focus);
    DispatchTree::FocusPath previous_path = focus_path_of(paint_->rendered_frame());
    bool previous_active = paint_->rendered_frame().window_active;
    // Swap the frames; the old rendered frame keeps its storage for the next draw.
    paint_->swap_frames();
    std::optional<FocusId> focus_before_events = focus_->focused();
    focus_->report(previous_path, previous_active, focus_path_of(paint_->rendered_frame()),
                   paint_->rendered_frame().window_active, *this, app);
    // Entities read by the call itself are not this draw's.
    {
        auto accessed = std::move(app.entities().accessed_entities());
        record_entities_accessed(app, handle_, invalidator_, accessed);
        app.entities().accessed_entities() = std::move(accessed);
    }
    // An inactive window leaves the cursor alone.
    if (*active_)
        app.platform().set_cursor_style(paint_->rendered_frame().cursor_style(*this).value_or(CursorStyle::Arrow));
    // The draw is over; a focus moved by a focus listener draws again.
    refreshing_ = false;
    invalidator_.set_draw_phase(DrawPhase::None);
    if (focus_->focused() != focus_before_events)
        refresh();
    *needs_present_ = true;
    arena_scope->exit();
    arena_scope.reset();
    return ArenaClearNeeded(arena_cell);
}

void Window::mark_dirty_views() {
    ViewIdSet notified = invalidator_.take_dirty_views();
    const DispatchTree& tree = paint_->rendered_frame().dispatch_tree;
    for (EntityId view : notified) {
        std::optional<DispatchNodeId> node = tree.view_node(view);
        // Every view on the way to the root, up to the first one already marked.
        for (std::optional<DispatchNodeId> at = node; at; at = tree.node(*at).parent) {
            const std::optional<EntityId>& id = tree.node(*at).view_id;
            if (id && !paint_->mark_dirty_view(*id))
                break;
        }
    }
    invalidator_.return_dirty_views_storage(std::move(notified));
}

void Window::draw_roots(App& app) {
    // The root, laid out to fill the viewport.
    ensure(root_view_.has_value(), "the window has no root view");
    layout_engine();
    AnyElement root(ViewElement{*root_view_});
    LayoutId root_id = root.request_layout(*this, app);
    layout_engine().stretch_auto_size_to_fill(root_id, viewport_size_, scale_factor_);
    root.prepaint_as_root({}, definite_space(viewport_size_), *this, app);
    ensure(paint_->element_id_stack().empty(), "element-id stack not empty after the root's prepaint");
    // Prepaint the deferred draws and the overlay, then hit-test the mouse against the frame.
    prepaint_deferred_draws(app);
    std::optional<AnyElement> overlay = prepaint_overlay(app);
    input_->hit_test(paint_->next_frame());
    // Paint the root and the deferred draws.
    invalidator_.set_draw_phase(DrawPhase::Paint);
    root.paint(*this, app);
    ensure(paint_->element_id_stack().empty(), "element-id stack not empty after the root's paint");
    paint_deferred_draws(app);
    if (overlay)
        overlay->paint(*this, app);
}

void Window::prepaint_deferred_draws(App& app) {
    std::vector<DeferredDraw>& draws = paint_->next_frame().deferred_draws;
    std::size_t begin = 0;
    std::size_t passes = 0;
    while (begin < draws.size()) {
        if (passes == MAX_DEFERRED_PASSES)
            fatal("Exceeded maximum (10) deferred depth");
        ++passes;
        std::size_t end = draws.size();
        for (std::size_t index : by_priority(draws, begin, end)) {
            // The list may grow while an entry prepaints: reach the entry by index each time.
            paint_->set_element_id_stack(draws[index].element_id_stack);
            paint_->set_text_style_stack(draws[index].text_style_stack);
            paint_->next_frame().dispatch_tree.set_active_node(draws[index].parent_node);
            std::optional<AnyElement> element = std::move(draws[index].element);
            PrepaintPosition start = prepaint_index();
            if (!element) {
                // Carried over by view reuse: its recorded output is copied.
                reuse_prepaint(draws[index].prepaint_range);
                draws[index].prepaint_range = {start, prepaint_index()};
                continue;
            }
            std::optional<EntityId> view = draws[index].current_view;
            Pixels rem = draws[index].rem_size;
            Point<Pixels> offset = draws[index].absolute_offset;
            auto run = [&] {
                with_rem_size(rem,
                              [&] { with_absolute_element_offset(offset, [&] { element->prepaint(*this, app); }); });
            };
            if (view)
                with_rendered_view(*view, run);
            else
                run();
            draws[index].element = std::move(element);
            draws[index].prepaint_range = {start, prepaint_index()};
        }
        begin = end;
    }
    paint_->clear_element_id_stack();
    paint_->clear_text_style_stack();
}

void Window::paint_deferred_draws(App& app) {
    std::vector<DeferredDraw> draws = std::move(paint_->next_frame().deferred_draws);
    for (std::size_t index : by_priority(draws, 0, draws.size())) {
        DeferredDraw& draw = draws[index];
        paint_->set_element_id_stack(draw.element_id_stack);
        paint_->next_frame().dispatch_tree.set_active_node(draw.parent_node);
        PaintPosition start = paint_index();
        if (!draw.element) {
            reuse_paint(draw.paint_range);
            draw.paint_range = {start, paint_index()};
            continue;
        }
        auto run = [&] {
            with_content_mask(draw.content_mask,
                              [&] { with_rem_size(draw.rem_size, [&] { draw.element->paint(*this, app); }); });
        };
        if (draw.current_view)
            with_rendered_view(*draw.current_view, run);
        else
            run();
        draw.paint_range = {start, paint_index()};
    }
    paint_->next_frame().deferred_draws = std::move(draws);
    paint_->clear_element_id_stack();
}

std::optional<AnyElement> Window::prepaint_overlay(App& app) {
    // A prompt covers everything, then a dragged item, then a tooltip.
    if (std::optional<AnyView> prompt = std::exchange(prompt_, std::nullopt)) {
        AnyElement element(ViewElement{*prompt});
        LayoutId id = element.request_layout(*this, app);
        layout_engine().stretch_auto_size_to_fill(id, viewport_size_, scale_factor_);
        element.prepaint_as_root({}, definite_space(viewport_size_), *this, app);
        prompt_ = std::move(prompt);  // one set meanwhile is dropped
        return element;
    }
    if (std::optional<AnyDrag> drag = std::exchange(app.active_drag(), std::nullopt)) {
        AnyElement element(ViewElement{drag->view});
        Point<Pixels> mouse = input_->mouse_position();
        Point<Pixels> origin{mouse.x - drag->cursor_offset.x, mouse.y - drag->cursor_offset.y};
        element.prepaint_as_root(origin, min_content_space(), *this, app);
        app.active_drag() = std::move(drag);
        return element;
    }
    return prepaint_tooltip(app);
}

std::optional<AnyElement> Window::prepaint_tooltip(App& app) {
    auto& requests = paint_->next_frame().tooltip_requests;
    for (std::size_t i = requests.size(); i-- > 0;) {
        if (!requests[i]) {
            log::error(WINDOW_TARGET, "Unexpectedly absent TooltipRequest");
            continue;
        }
        AnyElement element(ViewElement{requests[i]->view});
        Size<Pixels> size = element.layout_as_root(min_content_space(), *this, app);
        Point<Pixels> mouse = requests[i]->mouse_position;
        Point<Pixels> origin{mouse.x + px(1), mouse.y + px(1)};
        // Past the right or bottom edge the tooltip goes to the other side of the mouse, but
        // never past the left or top edge.
        if (origin.x + size.width > viewport_size_.width) {
            origin.x = mouse.x - size.width - px(1);
            if (origin.x < px(0))
                origin.x = px(0);
        }
        if (origin.y + size.height > viewport_size_.height) {
            origin.y = mouse.y - size.height - px(1);
            if (origin.y < px(0))
                origin.y = px(0);
        }
        Bounds<Pixels> bounds{origin, size};
        if (!requests[i]->check_visible || !requests[i]->check_visible(bounds, *this, app))
            continue;
        with_absolute_element_offset(origin, [&] { element.prepaint(*this, app); });
        tooltip_bounds_.emplace(requests[i]->id, bounds);
        return element;
    }
    return std::nullopt;
}

void Window::update_text_input() {
    bool state = false;
    TextInputConfiguration configuration;
    auto& handlers = paint_->next_frame().input_handlers;
    auto last = std::find_if(handlers.rbegin(), handlers.rend(), [](const auto& h) { return h != nullptr; });
    if (last != handlers.rend()) {
        state = (*last)->takes_text_input();
        platform_window_->set_input_handler(std::move(*last));
    }
    if (std::unique_ptr<PlatformInputHandler> handler = platform_window_->take_input_handler()) {
        configuration = handler->text_input_configuration();
        platform_window_->set_input_handler(std::move(handler));
    }
    if (input_->text_input_configuration_changed(configuration))
        platform_window_->set_text_input_configuration(configuration);
    if (input_->text_input_state_changed(state)) {
        // Sent negated, as the platform windows of this system have always received it; the
        // macOS window ignores the call.
        platform_window_->text_input_state_changed(!state);
    }
}

}  // namespace lumo
