// Grid placement: every in-flow child placed by line, span or automatic placement (row flow,
// sparse), the implicit tracks it needs, and the areas of absolutely positioned children.

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

#include "grid.hpp"

namespace flex_layout::detail::grid {

namespace {

// A placement on one axis before automatic placement: a definite start (as a line index of
// the explicit grid, possibly negative) or none, and a span.
struct AxisPlacement {
    std::optional<int> start;
    int span = 1;
};

// An edge's line as an index of the explicit grid's lines (a negative line counts from its end),
// none for an auto edge or a span.
std::optional<int> line_index(const GridPlacement& edge, int explicit_count) {
    if (edge.kind != GridPlacement::Kind::Line || edge.line == 0)
        return std::nullopt;
    int line = std::clamp<int>(edge.line, -MAX_TRACKS, MAX_TRACKS);
    return line > 0 ? line - 1 : explicit_count + 1 + line;
}

// An edge's span, 0 when it is none.
int span_of(const GridPlacement& edge) {
    return edge.kind == GridPlacement::Kind::Span ? std::clamp<int>(edge.span, 1, MAX_TRACKS) : 0;
}

AxisPlacement resolve_placement(const Line<GridPlacement>& placement, int explicit_count) {
    auto line_of = [&](const GridPlacement& edge) { return line_index(edge, explicit_count); };
    auto start = line_of(placement.start);
    auto end = line_of(placement.end);
    if (start && end) {
        if (*end < *start)
            std::swap(start, end);
        return {*start, std::max(1, *end - *start)};
    }
    if (start)
        return {*start, span_of(placement.end) ? span_of(placement.end) : 1};
    if (end) {
        int span = span_of(placement.start) ? span_of(placement.start) : 1;
        return {*end - span, span};
    }
    int span =
        span_of(placement.start) ? span_of(placement.start) : (span_of(placement.end) ? span_of(placement.end) : 1);
    return {std::nullopt, span};
}

// ---- Occupancy ----
// Occupied cells, rows growing as items land in them; columns outside a row count as free.
class Occupancy {
public:
    bool free(Span row, Span column) const {
        for (int r = row.start; r < row.end() && r < static_cast<int>(rows_.size()); ++r) {
            const auto& cells = rows_[static_cast<std::size_t>(r)];
            for (int c = column.start; c < column.end() && c < static_cast<int>(cells.size()); ++c)
                if (cells[static_cast<std::size_t>(c)])
                    return false;
        }
        return true;
    }
    void mark(Span row, Span column) {
        if (static_cast<int>(rows_.size()) < row.end())
            rows_.resize(static_cast<std::size_t>(row.end()));
        for (int r = row.start; r < row.end(); ++r) {
            auto& cells = rows_[static_cast<std::size_t>(r)];
            if (static_cast<int>(cells.size()) < column.end())
                cells.resize(static_cast<std::size_t>(column.end()), 0);
            for (int c = column.start; c < column.end(); ++c)
                cells[static_cast<std::size_t>(c)] = 1;
        }
    }

private:
    std::vector<std::vector<std::uint8_t>> rows_;
};

// One run's placements before automatic placement: each item's on both axes, the tracks before
// the explicit grid's first line, and the columns automatic placement fills.
struct Placements {
    std::vector<std::pair<AxisPlacement, AxisPlacement>> axes;  // column, row; indices from 0
    int column_shift = 0, row_shift = 0;
    int column_count = 0;
    // No item has a line of its own or spans more than one track: each goes to the next cell.
    bool in_order = true;
};

// Every in-flow child becomes an item, its lines resolved; lines before the explicit grid shift
// everything so that indices start at 0.
Placements collect_items(Engine& engine, std::uint32_t slot, int explicit_columns, int explicit_rows,
                         std::optional<AlignItems> align_items, std::vector<GridItem>& items, ItemsSummary& summary) {
    Placements placements;
    const auto children = engine.children(slot);
    items.reserve(children.size());
    placements.axes.reserve(children.size());
    int min_column = 0, min_row = 0;
    for (auto child_id : children) {
        const auto child = slot_index(child_id);
        const NodeData& node = engine.node(child);
        const Style& style = node.style;
        summary.hidden |= style.display == Display::None;
        summary.absolute |= style.position == Position::Absolute;
        if (style.display == Display::None || style.position == Position::Absolute)
            continue;
        summary.ratio_or_container |= style.aspect_ratio || !node.leaf();
        summary.inline_auto_margin |= style.margin.left.is_auto() || style.margin.right.is_auto();
        summary.baseline |= either(style.align_self, align_items) == AlignItems::Baseline;
        GridItem& item = items.emplace_back();
        item.slot = child;
        item.traits = node.traits;
        item.style = &style;
        const AxisPlacement column = resolve_placement(style.grid_column, explicit_columns);
        const AxisPlacement row = resolve_placement(style.grid_row, explicit_rows);
        if (column.start)
            min_column = std::min(min_column, *column.start);
        if (row.start)
            min_row = std::min(min_row, *row.start);
        placements.in_order = placements.in_order && !column.start && !row.start && column.span == 1 && row.span == 1;
        placements.axes.emplace_back(column, row);
    }
    placements.column_shift = -min_column;
    placements.row_shift = -min_row;
    placements.column_count = explicit_columns + placements.column_shift;
    if (placements.in_order) {
        // No line and no span: nothing shifts, and a column at least holds them.
        if (!placements.axes.empty())
            placements.column_count = std::max(placements.column_count, 1);
        return placements;
    }
    for (auto& [column, row] : placements.axes) {
        if (column.start)
            *column.start += placements.column_shift;
        if (row.start)
            *row.start += placements.row_shift;
        placements.column_count =
            std::max(placements.column_count, column.start ? *column.start + column.span : column.span);
    }
    return placements;
}

// 1. Items with a definite position on both axes, then 2. those locked to a row, which go around
// the first.
void place_locked_items(std::vector<GridItem>& items, Placements& placements, Occupancy& occupied) {
    std::vector<int> row_cursor;
    auto place_locked = [&](std::size_t i) {
        auto& [column, row] = placements.axes[i];
        const Span row_span{*row.start, row.span};
        if (column.start) {
            items[i].column = {*column.start, column.span};
        } else {
            const auto cursor_row = static_cast<std::size_t>(row_span.start);
            if (row_cursor.size() <= cursor_row)
                row_cursor.resize(cursor_row + 1, 0);
            int cursor = row_cursor[cursor_row];
            while (!occupied.free(row_span, {cursor, column.span}))
                ++cursor;
            items[i].column = {cursor, column.span};
            // Implicit columns as needed.
            placements.column_count = std::max(placements.column_count, cursor + column.span);
            row_cursor[cursor_row] = cursor + column.span;
        }
        items[i].row = row_span;
        items[i].row_set = true;
        occupied.mark(items[i].row, items[i].column);
    };
    for (std::size_t i = 0; i < items.size(); ++i)
        if (placements.axes[i].first.start && placements.axes[i].second.start)
            place_locked(i);
    for (std::size_t i = 0; i < items.size(); ++i)
        if (!placements.axes[i].first.start && placements.axes[i].second.start)
            place_locked(i);
}

// 4. The remaining items, in order, with a sparse cursor.
void place_auto_items(std::vector<GridItem>& items, const Placements& placements, Occupancy& occupied) {
    int cursor_row = 0, cursor_column = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        GridItem& item = items[i];
        if (item.row_set)
            continue;
        const auto& [column, row] = placements.axes[i];
        if (column.start) {
            if (*column.start < cursor_column)
                ++cursor_row;
            cursor_column = *column.start;
            while (!occupied.free({cursor_row, row.span}, {cursor_column, column.span}))
                ++cursor_row;
            item.column = {cursor_column, column.span};
        } else {
            for (;;) {
                while (cursor_column + column.span <= placements.column_count &&
                       !occupied.free({cursor_row, row.span}, {cursor_column, column.span}))
                    ++cursor_column;
                if (cursor_column + column.span <= placements.column_count)
                    break;
                ++cursor_row;
                cursor_column = 0;
            }
            item.column = {cursor_column, column.span};
        }
        item.row = {cursor_row, row.span};
        item.row_set = true;
        occupied.mark(item.row, item.column);
    }
}

// Automatic placement of items none of which has a line or a span: each in the next cell, row
// by row, as the sparse cursor would put them.
void place_in_order(std::vector<GridItem>& items, int column_count) {
    int column = 0, row = 0;
    for (auto& item : items) {
        item.column = {column, 1};
        item.row = {row, 1};
        item.row_set = true;
        if (++column == column_count) {
            column = 0;
            ++row;
        }
    }
}

std::vector<Track> make_tracks(int count, int shift, const GridTemplate& definition) {
    std::vector<Track> tracks(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const bool in_explicit = i >= shift && i < shift + definition.count;
        tracks[static_cast<std::size_t>(i)].sizing =
            in_explicit ? definition.track : TrackSizing{MinTrack::Auto, MaxTrack::Auto};
    }
    return tracks;
}

}  // namespace

// ---- Placement ----
// 8.5: placement of every in-flow child, then the implicit tracks it needs.
void GridAlgorithm::place_items() {
    const int explicit_columns = std::min<int>(style_.grid_template_columns.count, MAX_TRACKS);
    const int explicit_rows = std::min<int>(style_.grid_template_rows.count, MAX_TRACKS);
    Placements placements =
        collect_items(engine_, slot_, explicit_columns, explicit_rows, style_.align_items, items_, summary_);
    column_shift_ = placements.column_shift;
    row_shift_ = placements.row_shift;
    if (placements.in_order) {
        place_in_order(items_, placements.column_count);
    } else {
        Occupancy occupied;
        place_locked_items(items_, placements, occupied);
        place_auto_items(items_, placements, occupied);
    }
    // Without explicit tracks the grid ends at the last line an item uses (automatic
    // placement still had the columns up to that line).
    const bool ends_at_last_line = follows(Deviation::ImplicitGridEndsAtLastUsedLine);
    int row_count = explicit_rows > 0 || !ends_at_last_line ? explicit_rows + row_shift_ : 0;
    int column_count = explicit_columns == 0 && ends_at_last_line ? 0 : placements.column_count;
    for (auto& item : items_) {
        row_count = std::max(row_count, item.row.end());
        column_count = std::max(column_count, item.column.end());
        summary_.row_span = std::max(summary_.row_span, item.row.count);
        summary_.column_span = std::max(summary_.column_span, item.column.count);
        resolve_item_box(item, {});
    }
    columns_ = make_tracks(column_count, column_shift_, style_.grid_template_columns);
    rows_ = make_tracks(row_count, row_shift_, style_.grid_template_rows);
}

// An absolutely positioned child's grid area along one axis, as [start, end) in the
// container's border box: lines that exist bound it, any other edge is the padding edge.
std::pair<float, float> GridAlgorithm::absolute_span(const Line<GridPlacement>& placement, int explicit_count,
                                                     int shift, const std::vector<Track>& tracks,
                                                     const std::vector<float>& pos, float content_origin,
                                                     float padding_start, float padding_end) const {
    const int count = static_cast<int>(tracks.size());
    auto line_of = [&](const GridPlacement& edge) -> std::optional<int> {
        const auto line = line_index(edge, explicit_count);
        return line ? std::optional<int>(*line + shift) : std::nullopt;
    };
    auto exists = [&](std::optional<int> line) { return line && *line >= 0 && *line <= count ? line : std::nullopt; };
    // Lines and spans resolve as for an item in flow; a line that then does not exist is auto.
    auto start = line_of(placement.start);
    auto end = line_of(placement.end);
    if (start && end) {
        if (*end < *start)
            std::swap(start, end);
        if (*end == *start)
            end = *start + 1;
    } else if (start && span_of(placement.end))
        end = *start + span_of(placement.end);
    else if (end && span_of(placement.start))
        start = *end - span_of(placement.start);
    start = exists(start);
    end = exists(end);
    auto start_of = [&](int line) { return content_origin + pos[static_cast<std::size_t>(line)]; };
    auto end_of = [&](int line) {
        if (line == 0)
            return start_of(0);
        const auto track = static_cast<std::size_t>(line - 1);
        return content_origin + pos[track] + tracks[track].base;
    };
    const float from = start ? start_of(*start) : padding_start;
    const float to = end && (!start || *end > *start) ? end_of(*end) : padding_end;
    return {from, fmax(from, to)};
}

void GridAlgorithm::place_absolute_children() {
    if (!summary_.absolute)
        return;
    Size<float> size = border_box();
    const Point<float> content = box_model_.content_origin();
    const Size<float> scrollport = box_model_.scrollport(size);
    for (auto child_id : engine_.children(slot_)) {
        auto child = slot_index(child_id);
        const Style& style = engine_.node(child).style;
        if (style.position != Position::Absolute || style.display == Display::None)
            continue;
        // Its containing block is its grid area (the padding box where no line bounds it).
        auto [left, right] = absolute_span(
            style.grid_column, std::min<int>(style_.grid_template_columns.count, MAX_TRACKS), column_shift_, columns_,
            column_pos_, content.x, box_model_.border.left, box_model_.border.left + scrollport.width);
        auto [top, bottom] =
            absolute_span(style.grid_row, std::min<int>(style_.grid_template_rows.count, MAX_TRACKS), row_shift_, rows_,
                          row_pos_, content.y, box_model_.border.top, box_model_.border.top + scrollport.height);
        const Engine::Area area{
            {left, top}, {right - left, bottom - top}, either(style.align_self, style_.align_items)};
        auto static_position = [&](Size<float>) -> Point<float> { return area.origin; };
        engine_.layout_absolute_child(child, size, box_model_, StaticPositionRef(static_position), &area);
    }
}

}  // namespace flex_layout::detail::grid
