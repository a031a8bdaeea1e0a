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
    // Each share of distributed space may be held at 1/64 px.
    const bool held = follows(Deviation::DistributedSpaceHeldAtLayoutUnit);
    const auto share = [held](float space) { return held ? layout_unit(space) : space; };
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
                between = share(free / (track_count - 1));
            break;
        case AlignContent::SpaceAround:
            if (free > 0) {
                between = share(free / track_count);
                leading = share(between / 2);
            }
            break;
        case AlignContent::SpaceEvenly:
            if (free > 0) {
                between = share(free / (track_count + 1));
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

}  // namespace flex_layout::detail::grid
