// Grid alignment: the tracks placed by justify-content and align-content.

#include <cmath>
#include <vector>

#include "grid.hpp"

namespace flex_layout::detail::grid {

// ---- Track alignment and item layout ----
bool GridAlgorithm::distributes_space(AlignContent mode) {
    return mode == AlignContent::SpaceBetween || mode == AlignContent::SpaceAround || mode == AlignContent::SpaceEvenly;
}

// 10.5: align-content and justify-content place the tracks in the content box.
std::vector<float> GridAlgorithm::track_positions(const std::vector<Track>& tracks, float gap, float size,
                                                  std::optional<AlignContent> mode) {
    float free = size;
    for (auto& track : tracks)
        free -= track.base;
    free -= tracks.size() > 1 ? gap * static_cast<float>(tracks.size() - 1) : 0.0f;
    float leading = 0, between = 0;
    auto track_count = static_cast<float>(tracks.size());
    auto align = mode.value_or(AlignContent::Start);
    // No track to distribute space between: space-around and space-evenly fall back to
    // (safely) center, though space-evenly may put its one share before the missing tracks.
    if (tracks.empty() && (align == AlignContent::SpaceAround ||
                           (align == AlignContent::SpaceEvenly && !follows(Deviation::EmptyGridSpaceEvenlyAtEnd))))
        align = free > 0 ? AlignContent::Center : AlignContent::Start;
    // Each share of distributed space may be held at 1/64 px; the space itself is then taken at
    // the nearest 1/64 px, as tracks held there leave it, or a float's hair below it would cost
    // every share a whole 1/64 px.
    const bool held = follows(Deviation::DistributedSpaceHeldAtLayoutUnit);
    const auto share = [held](float space) { return held ? layout_unit(space) : space; };
    const float shared = held ? nearest_layout_unit(free) : free;
    switch (align) {
        case AlignContent::End:
        case AlignContent::FlexEnd:
            leading = free;
            break;
        case AlignContent::Center:
            leading = free / 2;
            break;
        case AlignContent::SpaceBetween:
            if (free > 0 && tracks.size() > 1)
                between = share(shared / (track_count - 1));
            break;
        case AlignContent::SpaceAround:
            if (free > 0) {
                between = share(shared / track_count);
                leading = share(between / 2);
            }
            break;
        case AlignContent::SpaceEvenly:
            if (free > 0) {
                between = share(shared / (track_count + 1));
                leading = between;
            }
            break;
        default:
            break;
    }
    std::vector<float> pos(tracks.size() + 1);
    float position = leading;
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        pos[i] = position;
        position += tracks[i].base + gap + between;
    }
    pos[tracks.size()] = tracks.empty() ? leading : position - gap - between;
    return pos;
}

void GridAlgorithm::align_tracks() {
    column_pos_ = track_positions(columns_, column_gap_, *inner_.width, style_.justify_content);
    row_pos_ = track_positions(rows_, row_gap_, *inner_.height, style_.align_content);
    if (rows_laid_out_twice() && !rows_resized_ && rows_.size() > 1) {
        // The space the first layout put between rows stays in their gaps when the second
        // distributes the rest (not when items follow the rows' heights, the rows being sized
        // again then).
        const float between = row_pos_[1] - row_pos_[0] - rows_[0].base - row_gap_;
        if (between > 0)
            row_pos_ = track_positions(rows_, row_gap_ + between, *inner_.height, style_.align_content);
    }
}

Rect<float> GridAlgorithm::area_of(const GridItem& item) const {
    auto edge = [](const std::vector<float>& pos, const std::vector<Track>& tracks, Span span) {
        float start = pos[static_cast<std::size_t>(span.start)];
        auto last = static_cast<std::size_t>(span.end() - 1);
        return std::pair<float, float>{start, pos[last] + tracks[last].base};
    };
    auto [left, right] = edge(column_pos_, columns_, item.column);
    auto [top, bottom] = edge(row_pos_, rows_, item.row);
    return {left, right, top, bottom};
}

// Places a laid-out item in its area by its self-alignment and auto margins, and notes what
// baseline alignment needs: whether it gives the grid its first baseline (the first item in
// row-major order) and whether it aligns by baseline with its row.
void GridAlgorithm::place_in_area(const GridItem& item, const Rect<float>& area, const LayoutOutput& out,
                                  Alignment align, Point<float> origin, std::vector<PlacedItem>& baseline_items,
                                  std::size_t& first_baseline_item) {
    const auto& box_model = item.box_model;
    const Size<float> size = out.size;
    const float area_w = area.right - area.left, area_h = area.bottom - area.top;
    const bool has_width = item.own.size.width.has_value() || item.style->aspect_ratio.has_value();
    const float x = offset_in_area(has_width ? Alignment::Start : Alignment::Stretch,
                                   area_w - size.width - box_model.margin_sum().width, box_model.margin_auto.left,
                                   box_model.margin_auto.right, box_model.margin.left);
    const float y = offset_in_area(align, area_h - size.height - box_model.margin_sum().height,
                                   box_model.margin_auto.top, box_model.margin_auto.bottom, box_model.margin.top);
    const Point<float> relative = engine_.relative_offset(item.slot, {area_w, area_h});
    const Point<float> location{origin.x + area.left + x + relative.x, origin.y + area.top + y + relative.y};
    engine_.place(item.slot, location, size);
    const bool first = !first_baseline_ || item.row.start < baseline_row_.start ||
                       (item.row.start == baseline_row_.start && item.column.start < baseline_column_.start);
    const bool by_baseline = aligned_by_baseline(item);
    if (!first && !by_baseline)
        return;
    const auto own_baseline = engine_.first_baseline(item.slot, out, area_w);
    const float baseline = own_baseline.value_or(size.height);
    const auto index = static_cast<std::size_t>(&item - items_.data());
    if (first) {
        first_baseline_ = origin.y + area.top + y + baseline;
        baseline_row_ = item.row;
        baseline_column_ = item.column;
        first_baseline_item = index;
    }
    // An item whose height follows its row's may still align by the baseline its content gives
    // it, once the row is known; the row does not hold its shift.
    if (shares_baseline(item) ||
        (by_baseline && own_baseline && follows(Deviation::PercentHeightItemJoinsBaselineByContent)))
        baseline_items.push_back({index, location, size, y + baseline, origin.y + area.top});
}

// Where a box starts in its area along one axis, given the room it leaves.
float GridAlgorithm::offset_in_area(Alignment alignment, float free, bool auto_start, bool auto_end,
                                    float margin_start) {
    if (auto_start || auto_end) {
        if (free <= 0)
            return margin_start;
        if (auto_start && auto_end)
            return margin_start + free / 2;
        return auto_start ? margin_start + free : margin_start;
    }
    switch (alignment) {
        case Alignment::End:
            return margin_start + free;
        case Alignment::Center:
            return margin_start + free / 2;
        default:
            return margin_start;
    }
}

// Items aligned by baseline in the same start row share the lowest of their baselines.
void GridAlgorithm::share_row_baselines(const std::vector<PlacedItem>& baseline_items,
                                        std::size_t first_baseline_item) {
    if (baseline_items.empty())
        return;
    std::vector<float> shared(rows_.size(), -INF);
    for (auto& entry : baseline_items) {
        auto& row_baseline = shared[static_cast<std::size_t>(items_[entry.item].row.start)];
        row_baseline = fmax(row_baseline, entry.baseline);
    }
    for (auto& entry : baseline_items) {
        const float shift = shared[static_cast<std::size_t>(items_[entry.item].row.start)] - entry.baseline;
        engine_.place(items_[entry.item].slot, {entry.location.x, entry.location.y + shift}, entry.size);
        if (entry.item == first_baseline_item)
            *first_baseline_ += shift;
    }
    // Items of the first row aligned by baseline give the grid its baseline, their shared one,
    // before the first item in order.
    for (auto& entry : baseline_items)
        if (items_[entry.item].row.start == baseline_row_.start) {
            first_baseline_ = entry.area_top + shared[static_cast<std::size_t>(baseline_row_.start)];
            break;
        }
}

}  // namespace flex_layout::detail::grid
