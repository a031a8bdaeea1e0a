#pragma once
// A window's paint state: the frame on screen and the one being drawn, and the element context
// a draw pushes and pops (element ids, rendered views, offsets, rem sizes, text styles, image
// caches, content masks, opacity), with the layout engine and the text system elements lay out
// and shape with. The draw, the paint operations, element state and frame reuse work on it;
// input dispatch only reads the rendered frame. Every stack is empty between draws.

#include <cstdint>
#include <memory>
#include <optional>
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

struct PaintState {
    PaintState(std::shared_ptr<TextSystem> shared_text_system, std::shared_ptr<PlatformAtlas> atlas,
               std::shared_ptr<BorrowCell<TextRenderingMode>> rendering_mode)
        : text_system(std::move(shared_text_system)), sprite_atlas(std::move(atlas)),
          text_rendering_mode(std::move(rendering_mode)) {}

    WindowTextSystem text_system;
    std::shared_ptr<PlatformAtlas> sprite_atlas;
    std::shared_ptr<BorrowCell<TextRenderingMode>> text_rendering_mode;
    // Out of its slot while compute_layout runs measure callbacks.
    std::optional<LayoutEngine> layout_engine{std::in_place};

    Frame rendered_frame{DispatchTree{}};
    Frame next_frame{DispatchTree{}};
    // Counts draws, so that dispatch knows whether the frame it took listeners from is still
    // the rendered one.
    std::uint64_t frame_swaps = 0;
    HitboxId next_hitbox_id = 0;
    // The views found dirty at the start of the draw in progress.
    ViewIdSet dirty_views;

    // The element context, innermost last.
    SmallVec<ElementId, 32> element_id_stack;
    std::vector<EntityId> rendered_view_stack;
    std::vector<Point<Pixels>> element_offset_stack;
    std::vector<Pixels> rem_size_override_stack;
    std::vector<TextStyleRefinement> text_style_stack;
    std::vector<std::shared_ptr<const AnyImageCache>> image_cache_stack;
    std::vector<ContentMask<Pixels>> content_mask_stack;
    float element_opacity = 1.0f;
    // Map nodes whose state was lent out: putting a state back reuses one instead of
    // allocating a node, so element state moves between the frames without allocating.
    std::vector<ElementStateMap::node_type> spare_state_nodes;
    // The global ids made in this draw and in the previous one, in the order they were asked
    // for: elements come in the same order every frame, so the id made at the same place last
    // time usually has the same path and is shared instead of built again.
    std::vector<GlobalElementId> global_ids_made;
    std::vector<GlobalElementId> global_ids_previous;
};

}  // namespace lumo
