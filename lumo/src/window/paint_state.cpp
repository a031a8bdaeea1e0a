/*
 * Implements the paint state's out-of-line operations. Layout runs with the engine lifted out of
 * its slot. Mouse listeners and input handlers are lent to input dispatch and handed back. Frame
 * turnover takes two calls: finish_next_frame seals the frame being drawn and carries element
 * state and global ids forward, then swap_frames puts it on screen and empties the old rendered
 * frame for reuse. frame_swaps_ counts the swaps, so a returned listener list can tell whether its
 * frame is still the rendered one. The context getters report the innermost pushed value, or a
 * default when nothing is pushed.
 */
#include "window/paint_state.hpp"

#include <algorithm>
#include <utility>

#include "lumo/support/fatal.hpp"

namespace lumo {

// Each frame gets its own dispatch tree built from the same keymap and action registry, so either
// one can be the rendered frame after a swap.
PaintState::PaintState(std::shared_ptr<TextSystem> shared_text_system, std::shared_ptr<PlatformAtlas> atlas,
                       std::shared_ptr<BorrowCell<TextRenderingMode>> rendering_mode, DispatchTree::KeymapCell keymap,
                       std::shared_ptr<const ActionRegistry> action_registry)
    : text_system_(std::move(shared_text_system)), sprite_atlas_(std::move(atlas)),
      text_rendering_mode_(std::move(rendering_mode)), rendered_frame_(DispatchTree(keymap, action_registry)),
      next_frame_(DispatchTree(keymap, action_registry)) {}

LayoutEngine& PaintState::layout_engine() {
    ensure(layout_engine_.has_value(), "the window has no layout engine");
    return *layout_engine_;
}

void PaintState::compute_layout(LayoutId root, Size<AvailableSpace> available_space, Window& window, App& app) {
    // While the engine is out, a measure callback that calls layout_engine() fails its ensure
    // instead of re-entering the engine in use.
    std::optional<LayoutEngine> engine = std::exchange(layout_engine_, std::nullopt);
    ensure(engine.has_value(), "the window has no layout engine");
    engine->compute_layout(root, available_space, window, app);
    layout_engine_ = std::move(engine);
}

std::vector<std::optional<MouseListener>> PaintState::take_mouse_listeners() {
    std::vector<std::optional<MouseListener>> listeners = std::move(rendered_frame_.mouse_listeners);
    // A moved-from vector's contents are unspecified, so it is cleared to leave the rendered frame
    // with no listeners while they are lent out.
    rendered_frame_.mouse_listeners.clear();
    return listeners;
}

void PaintState::give_back_mouse_listeners(std::vector<std::optional<MouseListener>> listeners,
                                           std::uint64_t swaps_before) {
    // A listener that drew the window swapped in a frame with listeners of its own: those stay,
    // and the old list (now the next frame's, already cleared) is dropped.
    if (frame_swaps_ == swaps_before)
        rendered_frame_.mouse_listeners = std::move(listeners);
}

void PaintState::give_back_input_handler(std::unique_ptr<PlatformInputHandler> handler) {
    auto& handlers = rendered_frame_.input_handlers;
    // The search runs from the back for a null slot, which a taken handler left behind: with [A,
    // null, B] the handler fills index 1; with no null slot it is appended.
    auto empty = std::find(handlers.rbegin(), handlers.rend(), nullptr);
    if (empty != handlers.rend())
        *empty = std::move(handler);
    else
        handlers.push_back(std::move(handler));
}

void PaintState::finish_next_frame() {
    // The scene is sealed last, after layout, text caches, element state and ids have been
    // settled.
    layout_engine().clear();
    text_system_.finish_frame();
    carry_element_states();
    std::swap(global_ids_previous_, global_ids_made_);
    // After the swap this holds the ids from two draws ago, which no longer match anything.
    global_ids_made_.clear();
    next_frame_.scene.finish();
}

void PaintState::swap_frames() {
    // After the swap the next frame is the old rendered frame, so any element state that
    // finish_next_frame did not carry over is dropped here with everything else.
    std::swap(rendered_frame_, next_frame_);
    ++frame_swaps_;
    next_frame_.element_states.clear();
    next_frame_.accessed_element_states.clear();
    next_frame_.dispatch_tree.clear();
    next_frame_.scene.clear();
    next_frame_.input_handlers.clear();
    next_frame_.tooltip_requests.clear();
    next_frame_.deferred_draws.clear();
    next_frame_.focus.reset();
    next_frame_.hitboxes.clear();
    next_frame_.window_control_hitboxes.clear();
    next_frame_.cursor_styles.clear();
    next_frame_.mouse_listeners.clear();
    next_frame_.tab_stops.clear();
}

GlobalElementId PaintState::make_global_id(std::span<const ElementId> path, bool in_draw) {
    if (!in_draw)
        return GlobalElementId(path);
    const std::size_t at = global_ids_made_.size();
    // During a draw, position in the request order decides the match: the third id asked for (at =
    // 2) reuses the previous draw's third id when both paths are equal, otherwise a fresh id is
    // built.
    if (at < global_ids_previous_.size() && std::ranges::equal(global_ids_previous_[at].ids(), path))
        global_ids_made_.push_back(global_ids_previous_[at]);
    else
        global_ids_made_.push_back(GlobalElementId(path));
    return global_ids_made_.back();
}

Point<Pixels> PaintState::element_offset() const noexcept {
    if (element_offset_stack_.empty())
        return {};
    return element_offset_stack_.back();
}

std::optional<Pixels> PaintState::rem_size_override() const noexcept {
    if (rem_size_override_stack_.empty())
        return std::nullopt;
    return rem_size_override_stack_.back();
}

std::shared_ptr<const AnyImageCache> PaintState::image_cache() const {
    return image_cache_stack_.empty() ? nullptr : image_cache_stack_.back();
}

std::optional<ContentMask<Pixels>> PaintState::innermost_content_mask() const {
    if (content_mask_stack_.empty())
        return std::nullopt;
    return content_mask_stack_.back();
}

float PaintState::multiply_element_opacity(float factor) noexcept {
    float previous = element_opacity_;
    // With opacity 0.8 and factor 0.5 the opacity becomes 0.4, and 0.8 is returned for
    // restore_element_opacity.
    element_opacity_ *= factor;
    return previous;
}

namespace {
// Drops what the value owns now, leaving it moved-from for the member's own destructor.
template <class T>
void release_paint_part(T& value) {
    [[maybe_unused]] T released = std::move(value);
}
}  // namespace

void PaintState::release_atlas_and_layout() {
    sprite_atlas_.reset();
    rem_size_override_stack_.clear();
    layout_engine_.reset();
}

void PaintState::release_frames() {
    // The id stack is only cleared, while the other stacks and both frames are moved out, so what
    // they own is freed now rather than by their destructors.
    element_id_stack_.clear();
    release_paint_part(text_style_stack_);
    release_paint_part(rendered_view_stack_);
    release_paint_part(element_offset_stack_);
    release_paint_part(content_mask_stack_);
    release_paint_part(rendered_frame_);
    release_paint_part(next_frame_);
}

}  // namespace lumo
