#pragma once
// Hitboxes and hit testing: the rectangles elements register in prepaint, which of them lie
// under the mouse (topmost first) and which of those count as hovered, and the cursor style
// that follows from the frame's cursor requests.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "lumo/foundation/cursor_style.hpp"
#include "lumo/foundation/geometry.hpp"
#include "lumo/support/small_vector.hpp"

namespace lumo {

class Window;

// Unique for the window's life: taken from a counter that is never reset.
using HitboxId = std::uint64_t;

enum class HitboxBehavior : std::uint8_t {
    Normal = 0,
    // Nothing under this hitbox is hit.
    BlockMouse = 1,
    // Nothing under it counts as hovered, but what lies under it is still hit (for scrolling).
    BlockMouseExceptScroll = 2,
};

struct Hitbox {
    HitboxId id = 0;
    Bounds<Pixels> bounds{};
    // The content mask in force at registration.
    Bounds<Pixels> content_mask{};
    HitboxBehavior behavior = HitboxBehavior::Normal;

    // Captured, or under the mouse among the hovered ids while the mouse (not the keyboard)
    // was the last input.
    bool is_hovered(const Window& window) const;
    friend constexpr bool operator==(const Hitbox&, const Hitbox&) noexcept = default;
};

struct HitTestResult {
    // Topmost first; eight without allocating.
    SmallVec<HitboxId, 8> hit_ids;
    // How many leading ids count as hovered.
    std::size_t hover_count = 0;

    // Whether the id is among the hovered ones.
    bool hovers(HitboxId id) const noexcept;
    friend bool operator==(const HitTestResult& a, const HitTestResult& b) noexcept {
        return a.hover_count == b.hover_count &&
               std::equal(a.hit_ids.begin(), a.hit_ids.end(), b.hit_ids.begin(), b.hit_ids.end());
    }
};

// A cursor style asked for over a hitbox, or over the whole window without one.
struct CursorStyleRequest {
    std::optional<HitboxId> hitbox_id;
    CursorStyle style = CursorStyle::Arrow;
};

// The hitboxes under the position, newest first: edges left and top inclusive, right and
// bottom exclusive, inside the hitbox's content mask; a BlockMouse hitbox ends the walk.
HitTestResult hit_test(std::span<const Hitbox> hitboxes, Point<Pixels> position);

// Any window-wide request wins (the last one); otherwise the last request whose hitbox is
// captured or hovered by the hit test, whatever the input modality.
std::optional<CursorStyle> resolve_cursor_style(std::span<const CursorStyleRequest> requests,
                                                const HitTestResult& mouse_hit_test,
                                                std::optional<HitboxId> captured_hitbox);

}  // namespace lumo
