#pragma once
// ScrollHandle: the scroll state of one scrollable element, shared with the view that made
// it. The element's prepaint records its bounds, the children's bounds and the largest offset
// here, and reads the offset the wheel listener moved; clones share one state.
// ScrollAnchor: a handle and the last layout origin of an element anchored to it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "lumo/foundation/geometry.hpp"
#include "lumo/foundation/style.hpp"
#include "lumo/support/cell.hpp"
#include "lumo/window/gesture_tracking.hpp"

namespace lumo {

// How a pending request brings its child into view.
enum class ScrollStrategy : std::uint8_t {
    // Only as far as needed to show the child, on the axes that scroll.
    BringIntoView = 0,
    // The child's top at the viewport's top.
    AlignToTop = 1,
};

struct ScrollRequest {
    std::size_t child_index = 0;
    ScrollStrategy strategy = ScrollStrategy::BringIntoView;
};

struct ScrollHandleState {
    // As of the last prepaint, in child order.
    std::vector<Bounds<Pixels>> child_bounds;
    std::optional<ScrollRequest> pending_request;
    SharedCell<Point<Pixels>> offset = make_shared_cell<Point<Pixels>>();
    SharedCell<gestures::OngoingScroll> ongoing_scroll = make_shared_cell<gestures::OngoingScroll>();
    Bounds<Pixels> bounds{};
    // Never negative.
    Point<Pixels> max_offset{};
    Point<Overflow> overflow{Overflow::Visible, Overflow::Visible};
    // Pins the vertical offset to the end at the next prepaint, once.
    bool pin_to_bottom = false;
};

class ScrollHandle {
public:
    // Offset (0, 0), an idle axis lock, nothing recorded yet.
    ScrollHandle() : state_(make_shared_cell<ScrollHandleState>()) {}

    Point<Pixels> offset() const { return *state_->borrow()->offset->borrow(); }
    Bounds<Pixels> bounds() const { return state_->borrow()->bounds; }
    Point<Pixels> max_offset() const { return state_->borrow()->max_offset; }

    // The shared record, borrowed one step at a time.
    BorrowCell<ScrollHandleState>& state() const noexcept { return *state_; }
    SharedCell<Point<Pixels>> offset_cell() const { return state_->borrow()->offset; }
    SharedCell<gestures::OngoingScroll> ongoing_scroll_cell() const { return state_->borrow()->ongoing_scroll; }

    friend bool operator==(const ScrollHandle& a, const ScrollHandle& b) noexcept { return a.state_ == b.state_; }

private:
    SharedCell<ScrollHandleState> state_;
};

struct ScrollAnchor {
    ScrollHandle handle;
    // The anchored element's bounds origin minus the element offset, at its last prepaint.
    SharedCell<Point<Pixels>> last_origin = make_shared_cell<Point<Pixels>>();
};

}  // namespace lumo
