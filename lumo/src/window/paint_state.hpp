#pragma once
// A window's paint state: the frame on screen and the one being drawn, and the element context
// a draw pushes and pops (element ids, rendered views, offsets, rem sizes, text styles, image
// caches, content masks, opacity), with the layout engine and the text system elements lay out
// and shape with. Its operations keep the frames' invariants: every stack is empty between
// draws, element state moves between the frames without allocating, the frames swap once a
// draw (counted, so that dispatch knows whether the frame it took listeners from is still the
// rendered one) and the next frame starts empty. Input dispatch only reads the rendered frame,
// and takes its mouse listeners and input handlers out and back through operations.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/layout_engine.hpp"
#include "lumo/foundation/text_style.hpp"
#include "lumo/platform/platform_atlas.hpp"
#include "lumo/support/cell.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/text/window_text_system.hpp"
#include "lumo/window/element_id.hpp"
#include "lumo/window/element_state.hpp"
#include "lumo/window/frame.hpp"
#include "lumo/window/hit_test.hpp"

namespace lumo {

class PaintState {
public:
    PaintState(std::shared_ptr<TextSystem> shared_text_system, std::shared_ptr<PlatformAtlas> atlas,
               std::shared_ptr<BorrowCell<TextRenderingMode>> rendering_mode, DispatchTree::KeymapCell keymap,
               std::shared_ptr<const ActionRegistry> action_registry);

    // ---- What elements lay out, shape and rasterize with ----
    WindowTextSystem& text_system() noexcept { return text_system_; }
    PlatformAtlas& atlas() noexcept { return *sprite_atlas_; }
    TextRenderingMode text_rendering_mode() const { return *text_rendering_mode_->borrow(); }
    LayoutEngine& layout_engine();
    // Lays the tree out with the engine out of its slot, so that measure callbacks get the
    // window; one placed meanwhile is dropped.
    void compute_layout(LayoutId root, Size<AvailableSpace> available_space, Window& window, App& app);

    // ---- The frames ----
    const Frame& rendered_frame() const noexcept { return rendered_frame_; }
    Frame& next_frame() noexcept { return next_frame_; }
    const Frame& next_frame() const noexcept { return next_frame_; }
    // The scene being filled (the next frame's).
    Scene& scene() noexcept { return next_frame_.scene; }
    std::uint64_t frame_swaps() const noexcept { return frame_swaps_; }
    HitboxId next_hitbox_id() noexcept { return next_hitbox_id_++; }
    // The rendered frame's mouse listeners, moved out so that listeners may use the window
    // freely; they go back unless a draw swapped in a frame with listeners of its own meanwhile.
    std::vector<std::optional<MouseListener>> take_mouse_listeners();
    void give_back_mouse_listeners(std::vector<std::optional<MouseListener>> listeners, std::uint64_t swaps_before);
    // The platform's input handler comes back to the frame it was taken from.
    void give_back_input_handler(std::unique_ptr<PlatformInputHandler> handler);
    // Ends the next frame: layout, text caches and element states carried over, ids kept for
    // the next draw, scene sealed.
    void finish_next_frame();
    // The next frame goes on screen; the old rendered frame keeps its storage, emptied, for the
    // next draw.
    void swap_frames();

    // ---- The views found dirty at the start of the draw in progress ----
    const ViewIdSet& dirty_views() const noexcept { return dirty_views_; }
    // Whether the view was not marked yet.
    bool mark_dirty_view(EntityId view) { return dirty_views_.insert(view).second; }
    void clear_dirty_views() noexcept { dirty_views_.clear(); }

    // ---- Element state (element_state.cpp) ----
    std::unique_ptr<ElementStateBox> take_element_state(const ElementStateKey& key);
    void put_element_state(const ElementStateKey& key, std::unique_ptr<ElementStateBox> box);

    // ---- Frame positions and reuse (element_state.cpp) ----
    PrepaintPosition prepaint_index();
    PaintPosition paint_index();
    // The focus is the window's of the moment: a reused stretch that holds it claims it.
    void reuse_prepaint(const PrepaintRange& range, std::optional<FocusId> focus);
    void reuse_paint(const PaintRange& range);

    // ---- The element context ----
    void push_element_id(ElementId id) { element_id_stack_.push_back(std::move(id)); }
    void pop_element_id() { element_id_stack_.pop_back(); }
    std::span<const ElementId> element_id_stack() const noexcept {
        return {element_id_stack_.data(), element_id_stack_.size()};
    }
    // A deferred draw's ids replace the stack while it draws.
    void set_element_id_stack(std::span<const ElementId> ids) { element_id_stack_.assign(ids.begin(), ids.end()); }
    void clear_element_id_stack() noexcept { element_id_stack_.clear(); }
    // The id of the path: during a draw, shared with the id made at the same place in the
    // previous draw when the path is the same.
    GlobalElementId make_global_id(std::span<const ElementId> path, bool in_draw);

    void push_rendered_view(EntityId view) { rendered_view_stack_.push_back(view); }
    void pop_rendered_view() { rendered_view_stack_.pop_back(); }
    std::span<const EntityId> rendered_view_stack() const noexcept { return rendered_view_stack_; }

    void push_element_offset(Point<Pixels> offset) { element_offset_stack_.push_back(offset); }
    void pop_element_offset() { element_offset_stack_.pop_back(); }
    // The innermost pushed offset, else none.
    Point<Pixels> element_offset() const noexcept;
    std::size_t element_offset_depth() const noexcept { return element_offset_stack_.size(); }

    void push_rem_size(Pixels rem_size) { rem_size_override_stack_.push_back(rem_size); }
    void pop_rem_size() { rem_size_override_stack_.pop_back(); }
    std::optional<Pixels> rem_size_override() const noexcept;

    void push_text_style(TextStyleRefinement style) { text_style_stack_.push_back(std::move(style)); }
    void pop_text_style() { text_style_stack_.pop_back(); }
    const std::vector<TextStyleRefinement>& text_style_stack() const noexcept { return text_style_stack_; }
    void set_text_style_stack(const std::vector<TextStyleRefinement>& styles) { text_style_stack_ = styles; }
    void clear_text_style_stack() noexcept { text_style_stack_.clear(); }

    void push_image_cache(std::shared_ptr<const AnyImageCache> cache) {
        image_cache_stack_.push_back(std::move(cache));
    }
    void pop_image_cache() { image_cache_stack_.pop_back(); }
    std::shared_ptr<const AnyImageCache> image_cache() const;

    // The mask given is pushed as it is: the window intersects it with the current one first.
    void push_content_mask(const ContentMask<Pixels>& mask) { content_mask_stack_.push_back(mask); }
    void pop_content_mask() { content_mask_stack_.pop_back(); }
    std::optional<ContentMask<Pixels>> innermost_content_mask() const;

    float element_opacity() const noexcept { return element_opacity_; }
    // Multiplies the opacity by the factor; the previous value is returned for restoring.
    float multiply_element_opacity(float factor) noexcept;
    void restore_element_opacity(float previous) noexcept { element_opacity_ = previous; }

    // ---- Teardown, in the window record's order ----
    void release_atlas_and_layout();
    void release_frames();

private:
    // Moves the states the next frame asked for out of the rendered frame.
    void carry_element_states();

    WindowTextSystem text_system_;
    std::shared_ptr<PlatformAtlas> sprite_atlas_;
    std::shared_ptr<BorrowCell<TextRenderingMode>> text_rendering_mode_;
    // Out of its slot while compute_layout runs measure callbacks.
    std::optional<LayoutEngine> layout_engine_{std::in_place};

    Frame rendered_frame_;
    Frame next_frame_;
    std::uint64_t frame_swaps_ = 0;
    HitboxId next_hitbox_id_ = 0;
    ViewIdSet dirty_views_;

    // The element context, innermost last.
    SmallVec<ElementId, 32> element_id_stack_;
    std::vector<EntityId> rendered_view_stack_;
    std::vector<Point<Pixels>> element_offset_stack_;
    std::vector<Pixels> rem_size_override_stack_;
    std::vector<TextStyleRefinement> text_style_stack_;
    std::vector<std::shared_ptr<const AnyImageCache>> image_cache_stack_;
    std::vector<ContentMask<Pixels>> content_mask_stack_;
    float element_opacity_ = 1.0f;
    // Map nodes whose state was lent out: putting a state back reuses one instead of
    // allocating a node, so element state moves between the frames without allocating.
    std::vector<ElementStateMap::node_type> spare_state_nodes_;
    // The global ids made in this draw and in the previous one, in the order they were asked
    // for: elements come in the same order every frame, so the id made at the same place last
    // time usually has the same path and is shared instead of built again.
    std::vector<GlobalElementId> global_ids_made_;
    std::vector<GlobalElementId> global_ids_previous_;
};

}  // namespace lumo
