/*
 * Assigns each inserted rectangle a draw order one above the highest order of any earlier
 * rectangle it overlaps. It does this by bucketing rectangles into a fixed COLUMNS by ROWS grid of
 * cells. Each cell keeps its entries sorted by ascending order, and each entry points into bounds_
 * by index. insert reads the covered cells, then writes the new entry into each of them. reset
 * empties only the cells listed in touched_, and cell exposes one cell's entries for reading.
 */
#include "lumo/foundation/bounds_tree.hpp"

#include <algorithm>
#include <cmath>

#include "lumo/support/float.hpp"

namespace lumo {

namespace {

// Floors the coordinate divided by CELL_SIZE and clamps the result into [0, count - 1]; a value
// just below zero floors to -1 and lands in cell 0.
std::int32_t cell_coordinate(float value, std::int32_t count) {
    // Saturating, so far-away (or NaN) coordinates still land in a border cell.
    auto index = saturating_cast<std::int32_t>(std::floor(value / BoundsTree::CELL_SIZE));
    return std::clamp(index, 0, count - 1);
}

// Strict on both axes: bounds that only touch do not overlap.
bool overlaps(const Bounds<ScaledPixels>& a, const Bounds<ScaledPixels>& b) {
    auto below = [](ScaledPixels x, ScaledPixels y) { return total_cmp(x, y) < 0; };
    return below(a.origin.x, b.right()) && below(b.origin.x, a.right()) && below(a.origin.y, b.bottom()) &&
           below(b.origin.y, a.bottom());
}

}  // namespace

// fmin and fmax order each axis, so a rectangle with a negative width or height still gives first
// <= last; if one operand is NaN, fmin and fmax return the other one.
BoundsTree::CellRange BoundsTree::cells_covered(const Bounds<ScaledPixels>& bounds) {
    float x0 = bounds.origin.x.value;
    float x1 = bounds.right().value;
    float y0 = bounds.origin.y.value;
    float y1 = bounds.bottom().value;
    return {cell_coordinate(std::fmin(x0, x1), COLUMNS), cell_coordinate(std::fmax(x0, x1), COLUMNS),
            cell_coordinate(std::fmin(y0, y1), ROWS), cell_coordinate(std::fmax(y0, y1), ROWS)};
}

DrawOrder BoundsTree::insert(const Bounds<ScaledPixels>& bounds) {
    // The grid is allocated on the first insert, and reset keeps it allocated.
    if (cells_.empty())
        cells_.resize(static_cast<std::size_t>(COLUMNS * ROWS));
    CellRange range = cells_covered(bounds);

    // Starting at 0 means a rectangle that overlaps nothing gets order 1, and rectangles that do
    // not overlap may share an order.
    DrawOrder best = 0;
    for (std::int32_t row = range.first_row; row <= range.last_row; ++row) {
        for (std::int32_t column = range.first_column; column <= range.last_column; ++column) {
            // Cells are stored row-major: cell (column, row) is at column + row * COLUMNS.
            const auto& entries = cells_[static_cast<std::size_t>(column + row * COLUMNS)];
            // Highest order first; an entry not above the best cannot raise it, nor can the
            // ones below it.
            for (auto it = entries.rbegin(); it != entries.rend() && it->order > best; ++it) {
                // Cells are coarse, so sharing a cell is not enough; only a real overlap with the
                // stored bounds counts.
                if (overlaps(bounds_[it->index], bounds)) {
                    best = it->order;
                    break;
                }
            }
        }
    }

    DrawOrder order = best + 1;
    // The new rectangle's index into bounds_ is what every cell entry refers back to.
    auto index = static_cast<std::uint32_t>(bounds_.size());
    bounds_.push_back(bounds);

    for (std::int32_t row = range.first_row; row <= range.last_row; ++row) {
        for (std::int32_t column = range.first_column; column <= range.last_column; ++column) {
            auto cell_index = static_cast<std::uint32_t>(column + row * COLUMNS);
            auto& entries = cells_[cell_index];
            if (entries.empty()) {
                // touched_ records each cell the first time it gains an entry, so reset visits
                // only those cells.
                touched_.push_back(cell_index);
                // The pool's smallest block holds four: no smaller steps.
                entries.reserve(4);
            }
            // upper_bound keeps each cell sorted ascending by order, and it places an equal order
            // after the existing ones, which is what the reverse scan above relies on.
            auto at = std::upper_bound(entries.begin(), entries.end(), order,
                                       [](DrawOrder o, const Entry& e) { return o < e.order; });
            entries.insert(at, Entry{order, index});
        }
    }
    return order;
}

void BoundsTree::reset() {
    for (std::uint32_t cell_index : touched_)
        Entries().swap(cells_[cell_index]);
    touched_.clear();
    bounds_.clear();
}

std::span<const BoundsTree::Entry> BoundsTree::cell(std::int32_t column, std::int32_t row) const {
    // Returns an empty span before the first insert and for coordinates outside the grid.
    if (cells_.empty() || column < 0 || column >= COLUMNS || row < 0 || row >= ROWS)
        return {};
    return cells_[static_cast<std::size_t>(column + row * COLUMNS)];
}

}  // namespace lumo
