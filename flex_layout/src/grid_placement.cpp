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

AxisPlacement resolve_placement(const Line<GridPlacement>& placement, int explicit_count) {
    auto line_of = [&](const GridPlacement& edge) -> std::optional<int> {
        if (edge.kind != GridPlacement::Kind::Line || edge.line == 0)
            return std::nullopt;
        int line = std::clamp<int>(edge.line, -MAX_TRACKS, MAX_TRACKS);
        return line > 0 ? line - 1 : explicit_count + 1 + line;
    };
    auto span_of = [](const GridPlacement& edge) {
        return edge.kind == GridPlacement::Kind::Span ? std::clamp<int>(edge.span, 1, MAX_TRACKS) : 0;
    };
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

}  // namespace

// ---- Placement ----
// 8.5: placement of every in-flow child, then the implicit tracks it needs.
void GridAlgorithm::place_items() {
    const int explicit_columns = std::min<int>(style_.grid_template_columns.count, MAX_TRACKS);
    const int explicit_rows = std::min<int>(style_.grid_template_rows.count, MAX_TRACKS);
    std::vector<std::pair<AxisPlacement, AxisPlacement>> placements;
    int min_column = 0, min_row = 0;
    for (auto child_id : engine_.children(slot_)) {
        auto child = slot_index(child_id);
        const Style& style = engine_.node(child).style;
        if (style.display == Display::None || style.position == Position::Absolute)
            continue;
        GridItem item;
        item.slot = child;
        item.style = &style;
        items_.push_back(item);
        auto col = resolve_placement(style.grid_column, explicit_columns);
        auto row = resolve_placement(style.grid_row, explicit_rows);
        if (col.start)
            min_column = std::min(min_column, *col.start);
        if (row.start)
            min_row = std::min(min_row, *row.start);
        placements.emplace_back(col, row);
    }
    // Lines before the explicit grid shift everything so that indices start at 0.
    const int column_shift = -min_column, row_shift = -min_row;
    column_shift_ = column_shift;
    row_shift_ = row_shift;
    int column_count = explicit_columns + column_shift;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto& [col, row] = placements[i];
        if (col.start)
            *col.start += column_shift;
        if (row.start)
            *row.start += row_shift;
        if (col.start)
            column_count = std::max(column_count, *col.start + col.span);
        else
            column_count = std::max(column_count, col.span);
    }
    Occupancy occupied;
    // 1. Items with a definite position on both axes, then 2. those locked to a row, which
    // go around the first.
    std::vector<int> row_cursor;
    auto place_definite = [&](std::size_t i) {
        auto& [col, row] = placements[i];
        Span row_span{*row.start, row.span};
        if (col.start) {
            items_[i].column = {*col.start, col.span};
        } else {
            if (row_cursor.size() <= static_cast<std::size_t>(row_span.start))
                row_cursor.resize(static_cast<std::size_t>(row_span.start) + 1, 0);
            int cursor = row_cursor[static_cast<std::size_t>(row_span.start)];
            while (!occupied.free(row_span, {cursor, col.span}))
                ++cursor;
            items_[i].column = {cursor, col.span};
            column_count = std::max(column_count, cursor + col.span);  // implicit columns as needed
            row_cursor[static_cast<std::size_t>(row_span.start)] = cursor + col.span;
        }
        items_[i].row = row_span;
        items_[i].row_set = items_[i].column_set = true;
        occupied.mark(items_[i].row, items_[i].column);
    };
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (placements[i].first.start && placements[i].second.start)
            place_definite(i);
    for (std::size_t i = 0; i < items_.size(); ++i)
        if (!placements[i].first.start && placements[i].second.start)
            place_definite(i);
    // 4. The remaining items, in order, with a sparse cursor.
    int cursor_row = 0, cursor_column = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        auto& item = items_[i];
        if (item.row_set)
            continue;
        auto& [col, row] = placements[i];
        if (col.start) {
            if (*col.start < cursor_column)
                ++cursor_row;
            cursor_column = *col.start;
            while (!occupied.free({cursor_row, row.span}, {cursor_column, col.span}))
                ++cursor_row;
            item.column = {cursor_column, col.span};
        } else {
            for (;;) {
                while (cursor_column + col.span <= column_count &&
                       !occupied.free({cursor_row, row.span}, {cursor_column, col.span}))
                    ++cursor_column;
                if (cursor_column + col.span <= column_count)
                    break;
                ++cursor_row;
                cursor_column = 0;
            }
            item.column = {cursor_column, col.span};
        }
        item.row = {cursor_row, row.span};
        item.row_set = item.column_set = true;
        occupied.mark(item.row, item.column);
    }

    // Without explicit tracks the grid ends at the last line an item uses (automatic
    // placement still had the columns up to that line).
    int row_count =
        explicit_rows > 0 || !follows(Deviation::ImplicitGridEndsAtLastUsedLine) ? explicit_rows + row_shift : 0;
    if (explicit_columns == 0 && follows(Deviation::ImplicitGridEndsAtLastUsedLine))
        column_count = 0;
    for (auto& item : items_) {
        row_count = std::max(row_count, item.row.end());
        column_count = std::max(column_count, item.column.end());
    }
    auto make_tracks = [](int count, int shift, const GridTemplate& definition) {
        std::vector<Track> tracks(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            bool in_explicit = i >= shift && i < shift + definition.count;
            tracks[static_cast<std::size_t>(i)].sizing =
                in_explicit ? definition.track : TrackSizing{MinTrack::Auto, MaxTrack::Auto};
        }
        return tracks;
    };
    columns_ = make_tracks(column_count, column_shift, style_.grid_template_columns);
    rows_ = make_tracks(row_count, row_shift, style_.grid_template_rows);

    for (auto& item : items_)
        resolve_item_box(item, {});
}

// Deviation: an absolutely positioned child always uses the padding box as its containing
// block (grid placement of absolute children is not supported); its static position is the
// padding box's start.
// An absolutely positioned child's grid area along one axis, as [start, end) in the
// container's border box: lines that exist bound it, any other edge is the padding edge.
std::pair<float, float> GridAlgorithm::absolute_span(const Line<GridPlacement>& placement, int explicit_count,
                                                     int shift, const std::vector<Track>& tracks,
                                                     const std::vector<float>& pos, float content_origin,
                                                     float padding_start, float padding_end) const {
    const int count = static_cast<int>(tracks.size());
    auto line_of = [&](const GridPlacement& edge) -> std::optional<int> {
        if (edge.kind != GridPlacement::Kind::Line || edge.line == 0)
            return std::nullopt;
        int line = std::clamp<int>(edge.line, -MAX_TRACKS, MAX_TRACKS);
        return (line > 0 ? line - 1 : explicit_count + 1 + line) + shift;
    };
    auto exists = [&](std::optional<int> line) { return line && *line >= 0 && *line <= count ? line : std::nullopt; };
    auto span_of = [](const GridPlacement& edge) {
        return edge.kind == GridPlacement::Kind::Span ? std::clamp<int>(edge.span, 1, MAX_TRACKS) : 0;
    };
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
    Size<float> size = border_box();
    const Point<float> content = box_model_.content_origin();
    for (auto child_id : engine_.children(slot_)) {
        auto child = slot_index(child_id);
        const Style& style = engine_.node(child).style;
        if (style.position != Position::Absolute || style.display == Display::None)
            continue;
        // Its containing block is its grid area (the padding box where no line bounds it).
        auto [left, right] =
            absolute_span(style.grid_column, std::min<int>(style_.grid_template_columns.count, MAX_TRACKS),
                          column_shift_, columns_, column_pos_, content.x, box_model_.border.left,
                          size.width - box_model_.border.right - box_model_.scrollbar.width);
        auto [top, bottom] = absolute_span(style.grid_row, std::min<int>(style_.grid_template_rows.count, MAX_TRACKS),
                                           row_shift_, rows_, row_pos_, content.y, box_model_.border.top,
                                           size.height - box_model_.border.bottom - box_model_.scrollbar.height);
        const Engine::Area area{
            {left, top}, {right - left, bottom - top}, either(style.align_self, style_.align_items)};
        auto static_position = [&](Size<float>) -> Point<float> { return area.origin; };
        engine_.layout_absolute_child(child, size, box_model_, StaticPositionRef(static_position), &area);
    }
}

}  // namespace flex_layout::detail::grid
