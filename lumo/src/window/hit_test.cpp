/*
 * Hit-tests a point against a frame's hitboxes and picks the cursor style from that result. A
 * captured hitbox counts as hovered whatever the hit test says, and keyboard modality hovers
 * nothing else.
 */
#include "lumo/window/hit_test.hpp"

#include <algorithm>

#include "lumo/window/frame.hpp"
#include "lumo/window/window.hpp"

namespace lumo {

bool HitTestResult::hovers(HitboxId id) const noexcept {
    // The count is clamped to the list size, so an oversized hover_count still searches only ids
    // that exist.
    auto hovered_end = hit_ids.begin() + static_cast<std::ptrdiff_t>(std::min(hover_count, hit_ids.size()));
    return std::find(hit_ids.begin(), hovered_end, id) != hovered_end;
}

HitTestResult hit_test(std::span<const Hitbox> hitboxes, Point<Pixels> position) {
    HitTestResult result;
    std::optional<std::size_t> hover_count;
    // Later hitboxes lie on top, so the walk runs backwards. Example: A, B
    // (BlockMouseExceptScroll) and C all contain the point, giving hit_ids C, B, A with
    // hover_count 2. A is still hit, for scrolls, but is not hovered. Were B BlockMouse instead,
    // the walk would stop at B.
    for (auto it = hitboxes.rbegin(); it != hitboxes.rend(); ++it) {
        if (!it->bounds.intersect(it->content_mask).contains(position))
            continue;
        result.hit_ids.push_back(it->id);
        if (it->behavior == HitboxBehavior::BlockMouseExceptScroll && !hover_count)
            hover_count = result.hit_ids.size();
        if (it->behavior == HitboxBehavior::BlockMouse)
            break;
    }
    result.hover_count = hover_count.value_or(result.hit_ids.size());
    return result;
}

std::optional<CursorStyle> resolve_cursor_style(std::span<const CursorStyleRequest> requests,
                                                const HitTestResult& mouse_hit_test,
                                                std::optional<HitboxId> captured_hitbox) {
    std::optional<CursorStyle> found;
    for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
        // A request tied to no hitbox wins outright, even over a hitbox request that comes after
        // it in the list.
        if (!it->hitbox_id)
            return it->style;
        if (!found && (it->hitbox_id == captured_hitbox || mouse_hit_test.hovers(*it->hitbox_id)))
            found = it->style;
    }
    return found;
}

bool Hitbox::is_hovered(const Window& window) const {
    if (window.captured_hitbox() == id)
        return true;
    if (window.input_modality() == InputModality::Keyboard)
        return false;
    return window.mouse_hit_test().hovers(id);
}

HitTestResult Frame::hit_test(Point<Pixels> position) const { return lumo::hit_test(hitboxes, position); }

std::optional<CursorStyle> Frame::cursor_style(const Window& window) const {
    return resolve_cursor_style(cursor_styles, window.mouse_hit_test(), window.captured_hitbox());
}

}  // namespace lumo
