#pragma once
// The draw-order grid. Each bounds painted in a frame gets an order one above the highest
// order of the earlier bounds it overlaps (1 when it overlaps none), so a primitive draws
// above what it covers while primitives that cover nothing in common can share an order
// and be batched together.
//
// A uniform grid of 64 by 64 scaled-pixel cells over 0..8192 on each axis; bounds beyond
// it land in the border cells. Each cell lists (order, index) sorted by order, so a query
// only looks at nearby bounds and, per cell, only at orders above the best found so far.

#include <cstdint>
#include <span>
#include <vector>

#include "lumo/foundation/geometry.hpp"
#include "lumo/support/block_pool.hpp"

namespace lumo {

// The draw order of a scene primitive. The grid never hands out 0.
using DrawOrder = std::uint32_t;

class BoundsTree {
public:
    static constexpr std::int32_t COLUMNS = 128;
    static constexpr std::int32_t ROWS = 128;
    static constexpr float CELL_SIZE = 64.0f;

    struct Entry {
        DrawOrder order;
        std::uint32_t index;  // into the list of inserted bounds
        friend constexpr bool operator==(const Entry&, const Entry&) noexcept = default;
    };

    DrawOrder insert(const Bounds<ScaledPixels>& bounds);

    // Forgets every bounds. Only the cells used since the last reset are visited; their lists
    // go back to the block pool, the rest of the storage is kept for the next frame.
    void reset();

    // What a cell lists (empty before the first insertion); for diagnostics and tests.
    std::span<const Entry> cell(std::int32_t column, std::int32_t row) const;

private:
    struct CellRange {
        std::int32_t first_column, last_column, first_row, last_row;
    };
    static CellRange cells_covered(const Bounds<ScaledPixels>& bounds);

    // A cell's list comes from the block pool and goes back at the reset: the next frame's bounds
    // may fall in other cells (drifting particles), whose lists then come from the pool again
    // rather than from the system.
    using Entries = std::vector<Entry, block_pool::Allocator<Entry>>;
    std::vector<Entries> cells_;          // column + row * COLUMNS; built on first insert
    std::vector<std::uint32_t> touched_;  // cells that went from empty to non-empty
    std::vector<Bounds<ScaledPixels>> bounds_;
};

}  // namespace lumo
