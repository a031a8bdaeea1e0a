// Grid track sizing along one axis: the items' contributions, base sizes and growth limits,
// spanning items, flexible tracks and the free space left.

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "grid.hpp"

namespace flex_layout::detail::grid {

float GridAlgorithm::span_size(const std::vector<Track>& tracks, Span span, float gap) const {
    float sum = 0;
    for (int i = span.start; i < span.end(); ++i)
        sum += tracks[static_cast<std::size_t>(i)].base;
    return sum + gaps(static_cast<std::size_t>(span.count), gap);
}

float GridAlgorithm::contribution(GridItem& item, Axis axis, Contribution kind) {
    if (axis == Axis::Row && rows_resized_ && item.held_row_height)
        return item.first_row_contributions[static_cast<std::size_t>(kind)].value_or(*item.held_row_height);
    if (axis == Axis::Row) {
        // A minimum its style gives (no content measured) is not moved by the baseline.
        const float shim = minimum_from_style(item, axis, kind) && follows(Deviation::StyleMinimumWithoutBaselineShift)
                               ? 0.0f
                               : item.baseline_shim;
        const float outer = own_contribution(item, axis, kind) + shim;
        if (!rows_resized_)
            item.first_row_contributions[static_cast<std::size_t>(kind)] = outer;
        return outer;
    }
    const float width = own_contribution(item, axis, kind);
    // A ratio item with neither size set that its alignment does not stretch: its fixed max
    // height, or a percentage one once its row is known, carried through the ratio, caps it.
    // So does a stretched one's fixed max height until the columns are sized again at its
    // row's height.
    const bool ratio_width_unset =
        has_aspect_ratio(*item.style) && !item.own.size.width && item.style->size.height.is_auto();
    const bool max_height_known =
        item.own.max.height && (item.style->max_size.height.kind == Dimension::Kind::Length || item.area_height);
    auto unstretched = [&] { return !stretches_to_row(item) || !item.area_height; };
    if (ratio_width_unset && max_height_known && unstretched() &&
        follows(Deviation::RatioItemColumnCappedByMaxHeight)) {
        const float margins = item.box_model.margin_sum().width;
        return fmin(width, width_through_ratio(item, carried_max_height(item)) + margins);
    }
    return width;
}

// Whether an item's minimum contribution is its set minimum or a scroll container's zero
// one (the content-based minimum goes only where the item does not scroll in that axis).
bool GridAlgorithm::minimum_from_style(const GridItem& item, Axis axis, Contribution kind) {
    const bool col = axis == Axis::Column;
    if (kind != Contribution::Minimum || (col ? item.own.size.width : item.own.size.height))
        return false;
    const bool auto_min = (col ? item.style->min_size.width : item.style->min_size.height).is_auto();
    const bool scrolls = col ? scrolls_horizontally(*item.style) : scrolls_vertically(*item.style);
    return (col ? item.own.min.width : item.own.min.height).has_value() || !auto_min || scrolls;
}

float GridAlgorithm::own_contribution(GridItem& item, Axis axis, Contribution kind) {
    const bool col = axis == Axis::Column;
    const float margins = col ? item.box_model.margin_sum().width : item.box_model.margin_sum().height;
    const auto preferred = col ? item.own.size.width : item.own.size.height;
    if (kind == Contribution::Minimum && !preferred)
        return minimum_contribution(item, axis) + margins;
    const AvailableSpace constraint =
        kind == Contribution::MaxContent ? AvailableSpace::max_content() : AvailableSpace::min_content();
    if (!(col && item.stretched_height))
        if (const Size<float>* answer = plain_leaf_answer(item, axis, constraint))
            return (col ? answer->width : answer->height) + margins;
    LayoutInput child_input;
    child_input.sizing_mode = SizingMode::InherentSize;
    child_input.parent_size = {item.area_width, item.area_height};
    if (col) {
        child_input.known.height = item.stretched_height;
        child_input.available = {constraint, AvailableSpace::max_content()};
    } else {
        child_input.known.width = width_for_rows(item);
        child_input.available = {AvailableSpace::definite(*child_input.known.width), constraint};
    }
    const bool max_content_width = col && kind == Contribution::MaxContent;
    if (max_content_width && !item.stretched_height && held_ratio_max_content(item) &&
        follows(Deviation::RatioMaxContentThroughHeldHeight))
        return max_content_through_held_height(item, engine_.measure_width(item.slot, child_input)) + margins;
    return (col ? engine_.measure_width(item.slot, child_input)
                : height_at_width(item, engine_.measure_height(item.slot, child_input))) +
           margins;
}

const Size<float>* GridAlgorithm::plain_leaf_answer(const GridItem& item, Axis axis, AvailableSpace constraint) {
    const NodeData& node = engine_.node(item.slot);
    if (!(node.traits & KEEPS_PLAIN) || (node.traits & LIMITED_LEAF) || !node.leaf())
        return nullptr;
    if (axis == Axis::Column)
        return engine_.plain_leaf_answer(item.slot, CacheHead::intrinsic_slot(constraint));
    return engine_.plain_leaf_answer(item.slot, CacheHead::AT_WIDTH, width_for_rows(item));
}

// The outer size with the item's used minimum as its preferred size, its margins left out.
float GridAlgorithm::minimum_contribution(GridItem& item, Axis axis) {
    const bool col = axis == Axis::Column;
    const auto min = col ? item.own.min.width : item.own.min.height;
    // Its least size: its padding and border (its scrollbars may be squeezed out).
    const float padding_border = col ? least(item).width : least(item).height;
    if (min)
        return fmax(*min, padding_border);
    if (minimum_from_style(item, axis, Contribution::Minimum))
        return padding_border;
    const auto& tracks = col ? columns_ : rows_;
    const Span span = col ? item.column : item.row;
    bool spans_auto = false, spans_flexible = false;
    for (int i = span.start; i < span.end(); ++i) {
        spans_auto |= tracks[static_cast<std::size_t>(i)].sizing.min == MinTrack::Auto;
        spans_flexible |= tracks[static_cast<std::size_t>(i)].flexible();
    }
    if (!spans_auto || (span.count > 1 && spans_flexible))
        return padding_border;
    return content_based_minimum(item, axis);
}

// The min-content size, capped by the max size (a ratio carrying sizes across).
float GridAlgorithm::content_based_minimum(GridItem& item, Axis axis) {
    const bool col = axis == Axis::Column;
    const bool ratio = item.style->aspect_ratio && *item.style->aspect_ratio > 0;
    LayoutInput child_input;
    child_input.sizing_mode = SizingMode::ContentSize;
    child_input.parent_size = {item.area_width, std::nullopt};
    if (col) {
        // Stretched to its row, or with a set height, its content's width may follow that height
        // (a ratio item's too, and with a percentage height known against the row, whose
        // percentages its content takes).
        if (follows(Deviation::ContentMinimumAtRowHeight))
            child_input.known.height = item.stretched_height;
        if (!child_input.known.height && item.own.size.height)
            child_input.known.height =
                fmax(least(item).height, clamp_size(*item.own.size.height, item.own.min.height, item.own.max.height));
        child_input.available = {AvailableSpace::min_content(), AvailableSpace::max_content()};
    } else {
        child_input.known.width = width_for_rows(item);
        child_input.available = {AvailableSpace::definite(*child_input.known.width), AvailableSpace::min_content()};
        // A ratio's height at that width is definite: its content's percentages take it.
        if (ratio)
            child_input.sizing_mode = SizingMode::InherentSize;
    }
    const Size<float>* answer =
        child_input.known.height ? nullptr : plain_leaf_answer(item, axis, AvailableSpace::min_content());
    float measured = answer ? (col ? answer->width : answer->height)
                     : col  ? engine_.measure_width(item.slot, child_input)
                            : engine_.measure_height(item.slot, child_input);
    // A ratio carries a definite height (or the row's, stretched) to the width: at least that
    // wide. Without one, its min height carried so floors the content's width.
    const auto ratio_height = item.own.size.height ? item.own.size.height : item.stretched_height;
    if (col && ratio && (ratio_height || item.own.min.height)) {
        const float height =
            ratio_height ? clamp_size(*ratio_height, item.own.min.height, item.own.max.height) : *item.own.min.height;
        measured = fmax(measured, width_through_ratio(item, height));
    }
    // And the width to the height: the content-based minimum of a box with a ratio is its height
    // at that width, held at 1/64 px unless its content is taller.
    if (!col && ratio)
        measured = height_at_width(item, fmax(measured, width_for_rows(item) / *item.style->aspect_ratio));
    const auto max = col ? item.own.max.width : item.own.max.height;
    if (max)
        measured = fmin(measured, *max);
    // A ratio carries its percentage max height, known against the row, across as a cap too (not
    // over a set height: its content's width then holds it).
    if (col && ratio_capped_by_percent_max_height(item))
        measured = fmin(measured, width_through_ratio(item, carried_max_height(item)));
    return measured;
}

// A ratio item, not stretched to its row and without a set height, whose percentage max height
// is known against the row.
bool GridAlgorithm::ratio_capped_by_percent_max_height(const GridItem& item) const {
    const Style& style = *item.style;
    return style.aspect_ratio && *style.aspect_ratio > 0 && item.own.max.height &&
           style.max_size.height.kind == Dimension::Kind::Percent && style.size.height.is_auto() &&
           !stretches_to_row(item);
}

// A ratio item stretched to its row with neither size nor a height limit set: its max-content
// width is carried to its height, held at 1/64 px, and back.
bool GridAlgorithm::held_ratio_max_content(const GridItem& item) const {
    const bool limited = item.own.min.height || item.own.max.height || item.own.max.width;
    if (!ratio_unsized(item) || !stretches_to_row(item) || limited || scrolls_horizontally(*item.style))
        return false;
    for (int i = item.row.start; i < item.row.end(); ++i)
        if (rows_[static_cast<std::size_t>(i)].flexible())
            return false;
    return true;
}

// Never below its content's min-content width (nor its min width, which the item's sizing keeps).
float GridAlgorithm::max_content_through_held_height(GridItem& item, float max_content) {
    const float width = width_through_ratio(item, layout_unit(max_content / *item.style->aspect_ratio));
    if (width >= max_content)
        return max_content;
    LayoutInput child_input;
    child_input.sizing_mode = SizingMode::ContentSize;
    child_input.parent_size = {item.area_width, std::nullopt};
    child_input.available = {AvailableSpace::min_content(), AvailableSpace::max_content()};
    const float held = fmax(width, engine_.measure_width(item.slot, child_input));
    item.held_max_content = max_content;
    item.held_width = held;
    return held;
}

// The width an item's rows measure it at: its own, but where its column holds it at its held
// max-content width, its max-content width, where its content does not wrap: its row takes the
// ratio's height there, not a content that the held width wraps taller.
float GridAlgorithm::width_for_rows(const GridItem& item) const {
    const bool held = item.width >= item.held_width - 0.001f && item.width < item.held_max_content;
    return held ? item.held_max_content : item.width;
}

// The height a ratio item's width gives its rows, held at 1/64 px (not a taller content's):
// measured at its max-content width for its held column (see width_for_rows), or held from its
// column by an auto margin, where its width then follows that height.
float GridAlgorithm::height_at_width(const GridItem& item, float height) const {
    if (width_for_rows(item) != item.width) {
        const float through_ratio = item.held_max_content / *item.style->aspect_ratio;
        return height <= through_ratio + 0.001f ? layout_unit(through_ratio) : height;
    }
    if (!ratio_stretches(item) || aligned_explicitly(item) || !follows(Deviation::RatioRowHeightHeldAtLayoutUnit))
        return height;
    const float through_ratio = item.width / *item.style->aspect_ratio;
    return std::fabs(height - through_ratio) <= 0.001f ? layout_unit(through_ratio) : height;
}

// Grows the base sizes (or growth limits) of the given tracks to fit `size`.
namespace {

// distribute_extra for an item spanning one track, without the lists the general case keeps: the
// same steps with one track. Out of line: the walks over every item that call it keep fewer
// registers live (measured, instructions a node of a grid of text items).
[[gnu::noinline]] void grow_one_track(const Track& track, float size, bool limits, bool (*affected)(const Track&),
                                      float& planned) {
    if (!affected(track))
        return;
    const float value = limits ? (track.limit == INF ? track.base : track.limit) : track.base;
    const float extra = size - value;
    if (extra <= 0) {
        planned = fmax(planned, value);
        return;
    }
    float grow = 0;
    if (extra > 1e-6f) {
        const float cap = limits ? ((track.limit == INF || track.infinitely_growable) ? INF : 0.0f)
                                 : (track.limit == INF ? INF : track.limit - value);
        grow = fmin(extra, fmax(0.0f, cap));
        // Past its limit, the only track takes the rest.
        if (extra - grow > 1e-6f)
            grow += extra - grow;
    }
    planned = fmax(planned, value + grow);
}

// The `count` tracks given (the kth is tracks[track(k)], in order along the axis), each with how
// far it may grow (room(k)) or, `by_group`, how far its run may (see Track::group_start), sorted
// by that, stably: only those `taken`. A run's room sums its tracks' shares of what spanning items
// gave it, which a float may leave a hair off another run's: held to 1/64 px, equal runs keep
// their order.
template <class TrackOf, class Room, class Taken>
std::vector<std::pair<float, std::size_t>> by_room(const std::vector<Track>& tracks, std::size_t count, bool by_group,
                                                   TrackOf track, Room room, Taken taken) {
    std::vector<std::pair<float, std::size_t>> order;  // (room, k)
    order.reserve(count);
    for (std::size_t start = 0, end = 0; start < count; start = end) {
        float sum = 0;
        for (end = start; end < count && (end == start || (by_group && !tracks[track(end)].group_start)); ++end)
            sum += room(end);
        if (by_group)
            sum = std::round(sum * 64.0f) / 64.0f;
        for (std::size_t k = start; k < end; ++k)
            if (taken(k))
                order.emplace_back(sum, k);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    return order;
}

}  // namespace

void GridAlgorithm::distribute_extra(std::vector<Track>& tracks, Span span, float gap, float size, bool limits,
                                     bool (*affected)(const Track&), std::vector<float>& planned) {
    if (span.count == 1) [[likely]] {
        const auto track = static_cast<std::size_t>(span.start);
        grow_one_track(tracks[track], size, limits, affected, planned[track]);
        return;
    }
    distribute_across(tracks, span, gap, size, limits, affected, planned);
}

// distribute_extra over several tracks, apart: the one-track case stays small enough to inline
// into the walks over every item.
void GridAlgorithm::distribute_across(std::vector<Track>& tracks, Span span, float gap, float size, bool limits,
                                      bool (*affected)(const Track&), std::vector<float>& planned) {
    std::vector<std::size_t> chosen;
    float current = gaps(static_cast<std::size_t>(span.count), gap);
    for (int i = span.start; i < span.end(); ++i) {
        auto& track = tracks[static_cast<std::size_t>(i)];
        current += limits ? (track.limit == INF ? track.base : track.limit) : track.base;
        if (affected(track))
            chosen.push_back(static_cast<std::size_t>(i));
    }
    if (chosen.empty())
        return;
    auto value = [&](std::size_t k) {
        auto& track = tracks[chosen[k]];
        return limits ? (track.limit == INF ? track.base : track.limit) : track.base;
    };
    float extra = size - current;
    if (extra <= 0) {
        // No increase, yet an infinite growth limit the item spans becomes finite (its base).
        for (std::size_t k = 0; k < chosen.size(); ++k)
            planned[chosen[k]] = fmax(planned[chosen[k]], value(k));
        return;
    }
    // Equally, each up to its limit, the tracks taken by how far they may grow, each share what is
    // left over the tracks still to come (a run of several tracks by how far the run may grow, as
    // free space is shared; see TrackGroupsOrderFreeSpace). Base sizes grow up to the growth limit;
    // growth limits only when unbounded.
    auto cap = [&](std::size_t k) {
        const Track& track = tracks[chosen[k]];
        if (limits)
            return track.limit == INF || track.infinitely_growable ? INF : 0.0f;
        return track.limit == INF ? INF : fmax(0.0f, track.limit - track.base);
    };
    const auto order = by_room(
        tracks, chosen.size(), !limits && follows(Deviation::TrackGroupsOrderFreeSpace),
        [&](std::size_t k) { return chosen[k]; }, cap, [](std::size_t) { return true; });
    std::vector<float> grow(chosen.size(), 0);
    for (std::size_t n = 0; n < order.size() && extra > 1e-6f; ++n) {
        const std::size_t k = order[n].second;
        grow[k] = fmin(extra / static_cast<float>(order.size() - n), cap(k));
        extra -= grow[k];
    }
    if (extra > 1e-6f) {
        // Past the growth limits: to the tracks whose maximum is intrinsic, else to all.
        std::vector<std::size_t> past;
        for (std::size_t k = 0; k < chosen.size(); ++k)
            if (tracks[chosen[k]].intrinsic_max())
                past.push_back(k);
        if (past.empty())
            for (std::size_t k = 0; k < chosen.size(); ++k)
                past.push_back(k);
        for (auto k : past)
            grow[k] += extra / static_cast<float>(past.size());
    }
    for (std::size_t k = 0; k < chosen.size(); ++k)
        planned[chosen[k]] = fmax(planned[chosen[k]], value(k) + grow[k]);
}

// 11.3 to 11.8: the track sizing algorithm along one axis.
void GridAlgorithm::size_tracks(Axis axis, AvailableSpace space) {
    const TrackSizingPass pass = track_sizing_pass(axis, space);
    auto& tracks = axis == Axis::Column ? columns_ : rows_;
    // 11.4: initialise.
    for (auto& track : tracks) {
        track.base = 0;
        track.limit = INF;
        track.infinitely_growable = false;
    }
    size_to_single_span_items(tracks, pass);
    if ((axis == Axis::Column ? summary_.column_span : summary_.row_span) > 1 &&
        follows(Deviation::TrackGroupsOrderFreeSpace))
        mark_track_groups(tracks, axis);
    size_to_spanning_items(tracks, pass);
    // 11.5 step 4: items crossing flexible tracks grow the flexible tracks' intrinsic minimums
    // by the items' minimum contributions (under a constraint, their contributions under it),
    // then min-content ones by their min-content. Rows too take the minimum contributions
    // here whatever the constraint: the fraction alone brings them to their content, and a
    // max height that holds the grid finds it again from these floors.
    grow_flexible_tracks(
        tracks, pass, [](const Track& track) { return track.flexible() && track.intrinsic_min(); },
        follows(Deviation::FlexibleTracksFromMinimumContributions) ? Contribution::Minimum : pass.auto_minimum);
    grow_flexible_tracks(
        tracks, pass, [](const Track& track) { return track.flexible() && track.sizing.min == MinTrack::MinContent; },
        Contribution::MinContent);
    // 11.5 step 5: unbounded growth limits become the base size.
    for (auto& track : tracks) {
        if (track.limit == INF)
            track.limit = track.base;
        track.limit = fmax(track.limit, track.base);
    }
    maximize_tracks(tracks, pass);
    if (!expand_flexible_tracks(tracks, pass))
        return;
    // 11.8: stretch auto tracks into the remaining definite space.
    if (space.is_definite())
        stretch_auto_tracks(tracks, pass.gap, space.value,
                            axis == Axis::Column ? style_.justify_content : style_.align_content);
}

GridAlgorithm::TrackSizingPass GridAlgorithm::track_sizing_pass(Axis axis, AvailableSpace space) const {
    const bool col = axis == Axis::Column;
    TrackSizingPass pass{axis,
                         space,
                         col ? column_gap_ : row_gap_,
                         space.kind == AvailableSpace::Kind::MinContent,
                         space.kind == AvailableSpace::Kind::MaxContent,
                         Contribution::Minimum,
                         false};
    // What an item gives the base size of a track with an auto minimum: under a constraint,
    // its contribution under it. A grid's min- and max-content widths are its columns' base
    // sizes and growth limits found from the items' minimum contributions instead (a scroll
    // container, or an item spanning flexible tracks, gives 0 there). Rows keep the
    // constraint's.
    const bool columns_at_minimums = col && follows(Deviation::ColumnsFromMinimumContributions);
    pass.auto_minimum = columns_at_minimums || rows_at_minimums_ ? Contribution::Minimum
                        : pass.min_constraint                    ? Contribution::MinContent
                        : pass.max_constraint                    ? Contribution::MaxContent
                                                                 : Contribution::Minimum;
    pass.auto_rows_at_minimums = !col && follows(Deviation::AutoRowsFromMinimumContributions);
    return pass;
}

// An auto height sizes its auto rows from the items' minimum contributions too (a scrolling
// item's is none, a min height below the content counts), so that an item spanning such a row
// still grows it; a ratio item keeps its content unless its style gives its minimum (a set min
// height, or a scroll container's zero).
GridAlgorithm::Contribution GridAlgorithm::auto_minimum_of(const GridItem& item, const TrackSizingPass& pass) const {
    if (!pass.auto_rows_at_minimums || pass.auto_minimum != Contribution::MaxContent)
        return pass.auto_minimum;
    const bool keeps_content = item.style->aspect_ratio && !minimum_from_style(item, Axis::Row, Contribution::Minimum);
    return keeps_content ? pass.auto_minimum : Contribution::Minimum;
}

bool GridAlgorithm::spans_flexible(const std::vector<Track>& tracks, Span span) {
    for (int i = span.start; i < span.end(); ++i)
        if (tracks[static_cast<std::size_t>(i)].flexible())
            return true;
    return false;
}

// 11.5 step 2: items spanning one track that is not flexible.
void GridAlgorithm::size_to_single_span_items(std::vector<Track>& tracks, const TrackSizingPass& pass) {
    if (std::all_of(tracks.begin(), tracks.end(), [](const Track& track) { return track.flexible(); }))
        return;  // every item spans a flexible track
    std::vector<float> limit_acc(tracks.size(), -INF);
    for (auto& item : items_) {
        const Span span = pass.axis == Axis::Column ? item.column : item.row;
        if (span.count != 1)
            continue;
        auto& track = tracks[static_cast<std::size_t>(span.start)];
        if (track.flexible())
            continue;
        if (track.sizing.min == MinTrack::MinContent)
            track.base = fmax(track.base, contribution(item, pass.axis, Contribution::MinContent));
        else if (track.sizing.min == MinTrack::Auto)
            track.base = fmax(track.base, contribution(item, pass.axis, auto_minimum_of(item, pass)));
        float& limit = limit_acc[static_cast<std::size_t>(span.start)];
        limit = fmax(limit, contribution(item, pass.axis, Contribution::MaxContent));
    }
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (limit_acc[i] > -INF)
            tracks[i].limit = fmax(tracks[i].base, limit_acc[i]);
    }
}

// 11.5 step 3: items spanning several tracks, none flexible, by increasing span.
void GridAlgorithm::size_to_spanning_items(std::vector<Track>& tracks, const TrackSizingPass& pass) {
    const int max_span = pass.axis == Axis::Column ? summary_.column_span : summary_.row_span;
    for (int span = 2; span <= max_span; ++span) {
        // A growth limit made finite by an earlier span group no longer grows without bound.
        for (auto& track : tracks)
            track.infinitely_growable = false;
        grow_for_span_group(
            tracks, pass, span, false, [](const Track& track) { return track.intrinsic_min(); }, pass.auto_minimum);
        grow_for_span_group(
            tracks, pass, span, false, [](const Track& track) { return track.sizing.min == MinTrack::MinContent; },
            Contribution::MinContent);
        grow_for_span_group(
            tracks, pass, span, true, [](const Track& track) { return track.intrinsic_max(); },
            Contribution::MinContent);
        grow_for_span_group(
            tracks, pass, span, true, [](const Track& track) { return track.intrinsic_max(); },
            Contribution::MaxContent);
    }
}

// One step of the items spanning `span` tracks: their base sizes (or growth limits, `limits`)
// grown to fit the items' contributions of that kind.
void GridAlgorithm::grow_for_span_group(std::vector<Track>& tracks, const TrackSizingPass& pass, int span, bool limits,
                                        bool (*affected)(const Track&), Contribution kind) {
    std::vector<float> planned(tracks.size(), -INF);
    for (auto& item : items_) {
        const Span item_span = pass.axis == Axis::Column ? item.column : item.row;
        if (item_span.count != span || spans_flexible(tracks, item_span))
            continue;
        const float size =
            contribution(item, pass.axis, !limits && kind == pass.auto_minimum ? auto_minimum_of(item, pass) : kind);
        distribute_extra(tracks, item_span, pass.gap, size, limits, affected, planned);
    }
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        if (planned[i] == -INF)
            continue;
        if (limits) {
            if (tracks[i].limit == INF)
                tracks[i].infinitely_growable = true;
            tracks[i].limit = planned[i];
        } else {
            tracks[i].base = planned[i];
            if (tracks[i].limit != INF)
                tracks[i].limit = fmax(tracks[i].limit, tracks[i].base);
        }
    }
}

void GridAlgorithm::grow_flexible_tracks(std::vector<Track>& tracks, const TrackSizingPass& pass,
                                         bool (*affected)(const Track&), Contribution kind) {
    // No track to grow (flexible columns with a fixed minimum): the columns' contributions would
    // measure every item for nothing. Rows still take them, which keeps their first contributions.
    if (pass.axis == Axis::Column && std::none_of(tracks.begin(), tracks.end(), affected))
        return;
    if (std::none_of(tracks.begin(), tracks.end(), [](const Track& track) { return track.flexible(); }))
        return;  // no item spans a flexible track
    std::vector<float> planned(tracks.size(), -INF);
    for (auto& item : items_) {
        const Span span = pass.axis == Axis::Column ? item.column : item.row;
        if (!spans_flexible(tracks, span))
            continue;
        distribute_extra(tracks, span, pass.gap, contribution(item, pass.axis, kind), false, affected, planned);
    }
    for (std::size_t i = 0; i < tracks.size(); ++i)
        if (planned[i] > -INF)
            tracks[i].base = fmax(tracks[i].base, planned[i]);
}

// 11.6: maximize tracks.
void GridAlgorithm::maximize_tracks(std::vector<Track>& tracks, const TrackSizingPass& pass) {
    float used = gaps(tracks.size(), pass.gap);
    for (auto& track : tracks)
        used += track.base;
    if (pass.max_constraint) {
        for (auto& track : tracks)
            track.base = track.limit;
        return;
    }
    if (!pass.space.is_definite() || !(pass.space.value > used))
        return;
    if (std::none_of(tracks.begin(), tracks.end(), [](const Track& track) { return track.base < track.limit; }))
        return;  // every track at its limit: nothing to order
    // Equal shares, the tracks taken by how far they may grow, each share what is left over the
    // tracks still to come: that freezes tracks at their limits and passes the rest on. Tracks
    // that no item's edge separates count how far their run may grow, and may come after a wider
    // track: where auto tracks are to stretch, what they leave goes first to the auto tracks still
    // short of their limits, taken in the same order; else it stays free.
    const float free = pass.space.value - used;
    if (!follows(Deviation::TrackGroupsOrderFreeSpace)) {
        share_free_space(tracks, free, false, false);
        return;
    }
    mark_track_groups(tracks, pass.axis);
    const float left = share_free_space(tracks, free, true, false);
    const auto distribution = pass.axis == Axis::Column ? style_.justify_content : style_.align_content;
    if (left > 0 && auto_tracks_stretch(tracks, distribution) &&
        std::none_of(tracks.begin(), tracks.end(), [](const Track& track) { return track.flexible(); }))
        share_free_space(tracks, left, true, true);
}

// Marks, once a layout, where each run of tracks starts: at each repeat's (or the implicit
// tracks') first track and at each in-flow item's edges.
void GridAlgorithm::mark_track_groups(std::vector<Track>& tracks, Axis axis) {
    const bool col = axis == Axis::Column;
    bool& marked = col ? column_groups_marked_ : row_groups_marked_;
    if (marked)
        return;
    marked = true;
    const int shift = col ? column_shift_ : row_shift_;
    const int count =
        std::min<int>(col ? style_.grid_template_columns.count : style_.grid_template_rows.count, MAX_TRACKS);
    std::size_t joined = 0;  // tracks no edge separates from the one before yet
    for (std::size_t i = 0; i < tracks.size(); ++i) {
        const auto line = static_cast<int>(i);
        tracks[i].group_start = line == 0 || line == shift || line == shift + count;
        joined += !tracks[i].group_start;
    }
    // Once every track starts a run of its own, the other items change nothing (in a grid of
    // many items, the first few).
    for (auto item = items_.begin(); joined > 0 && item != items_.end(); ++item) {
        const Span span = col ? item->column : item->row;
        for (const int line : {span.start, span.end()}) {
            if (line < 0 || line >= static_cast<int>(tracks.size()))
                continue;
            Track& track = tracks[static_cast<std::size_t>(line)];
            joined -= !track.group_start;
            track.group_start = true;
        }
    }
}

// Shares `free` out as maximize_tracks says, the tracks ordered by how far their run may grow or by
// their own limits alone, only the auto ones or every one; returns what is left.
float GridAlgorithm::share_free_space(std::vector<Track>& tracks, float free, bool by_group, bool auto_only) {
    const auto order = by_room(
        tracks, tracks.size(), by_group, [](std::size_t i) { return i; },
        [&](std::size_t i) { return tracks[i].limit - tracks[i].base; },
        [&](std::size_t i) {
            return tracks[i].base < tracks[i].limit && (!auto_only || tracks[i].sizing.max == MaxTrack::Auto);
        });
    // Where the space falls short of their limits, each share may be held at 1/64 px.
    float reaches = 0;
    for (const auto& [room, i] : order)
        reaches += tracks[i].limit - tracks[i].base;
    const bool held = free < reaches && follows(Deviation::GrowthSharesHeldAtLayoutUnit);
    for (std::size_t k = 0; k < order.size(); ++k) {
        auto& track = tracks[order[k].second];
        const std::size_t left = order.size() - k;
        const float even = free / static_cast<float>(left);
        const float share = held && left > 1 ? layout_unit(even) : even;
        const float growth = fmin(share, track.limit - track.base);
        track.base += growth;
        free -= growth;
    }
    return free;
}

// 11.7: expand flexible tracks. False when the tracks were sized again instead (rows a fraction
// takes past the max height).
bool GridAlgorithm::expand_flexible_tracks(std::vector<Track>& tracks, const TrackSizingPass& pass) {
    const bool any_flexible =
        std::any_of(tracks.begin(), tracks.end(), [](const Track& track) { return track.flexible(); });
    if (!any_flexible || pass.min_constraint)
        return true;
    float fr = 0;
    if (pass.space.is_definite()) {
        fr =
            find_fraction(tracks, 0, static_cast<int>(tracks.size()), pass.space.value - gaps(tracks.size(), pass.gap));
    } else if (const std::optional<float> found = fraction_in_indefinite_space(tracks, pass)) {
        fr = *found;
    } else {
        return false;
    }
    // The flexible tracks' edges may sit at 1/64 px along the running sum of their fractions.
    // The sum is kept in double, so that a held edge truncates the exact sum: in float, three
    // thirds of 100 px round up to 100 exactly and the last edge would not be held below it.
    const bool edges_held = follows(Deviation::FlexibleTrackEdgesHeldAtLayoutUnit);
    double reach = 0;
    float placed = 0;
    for (auto& track : tracks) {
        if (!track.flexible() || track.base > fr)
            continue;
        reach += fr;
        const auto edge = edges_held ? static_cast<float>(std::trunc(reach * 64.0) / 64.0) : static_cast<float>(reach);
        track.base = edge - placed;
        placed = edge;
    }
    return true;
}

// 11.7.1 in an indefinite space: the largest fraction the flexible tracks' base sizes and the
// items crossing them ask for, within the container's min and max size. None when the rows were
// sized again in the max height instead.
std::optional<float> GridAlgorithm::fraction_in_indefinite_space(std::vector<Track>& tracks,
                                                                 const TrackSizingPass& pass) {
    const bool col = pass.axis == Axis::Column;
    float fr = 0;
    for (auto& track : tracks)
        if (track.flexible())
            fr = fmax(fr, track.base);
    for (auto& item : items_) {
        const Span span = col ? item.column : item.row;
        if (!spans_flexible(tracks, span))
            continue;
        const float size = contribution(item, pass.axis, Contribution::MaxContent) -
                           gaps(static_cast<std::size_t>(span.count), pass.gap);
        fr = fmax(fr, find_fraction(tracks, span.start, span.end(), size));
    }
    // The container's min and max size bound the grid the fraction gives.
    const auto min = col ? own_.min.width : own_.min.height;
    const auto max = col ? own_.max.width : own_.max.height;
    const float padding_border = col ? padding_border_.width : padding_border_.height;
    const bool bounded = !fraction_unbounded_ && inherent();
    float total = gaps(tracks.size(), pass.gap);
    for (auto& track : tracks)
        total += track.flexible() ? fmax(track.base, fr) : track.base;
    if (bounded && min && total + padding_border < *min)
        return find_fraction(tracks, 0, static_cast<int>(tracks.size()),
                             *min - padding_border - gaps(tracks.size(), pass.gap));
    if (!bounded || !max || !(total + padding_border > *max))
        return fr;
    // Rows the fraction would take past the max height are sized again in it, as a definite
    // height: an auto row of items without an automatic minimum (scroll containers) gives way
    // there too.
    if (!col && follows(Deviation::RowsPastMaxHeightSizedInIt)) {
        size_tracks(pass.axis, AvailableSpace::definite(fmax(0.0f, *max - padding_border)));
        return std::nullopt;
    }
    return find_fraction(tracks, 0, static_cast<int>(tracks.size()),
                         *max - padding_border - gaps(tracks.size(), pass.gap));
}

// Whether auto tracks stretch into the room left: normal or stretch alignment.
bool GridAlgorithm::auto_tracks_stretch(const std::vector<Track>& tracks, std::optional<AlignContent> distribution) {
    return (!distribution || *distribution == AlignContent::Stretch) &&
           std::any_of(tracks.begin(), tracks.end(),
                       [](const Track& track) { return track.sizing.max == MaxTrack::Auto; });
}

// Auto tracks share the room the tracks leave in `space`, under normal or stretch alignment.
void GridAlgorithm::stretch_auto_tracks(std::vector<Track>& tracks, float gap, float space,
                                        std::optional<AlignContent> distribution) const {
    if (distribution && *distribution != AlignContent::Stretch)
        return;
    float total = gaps(tracks.size(), gap);
    std::size_t autos = 0;
    for (auto& track : tracks) {
        total += track.base;
        autos += track.sizing.max == MaxTrack::Auto;
    }
    if (autos == 0 || space <= total)
        return;
    // Each takes its share of what is left, which may be held at 1/64 px, and the last the rest.
    const bool held = follows(Deviation::StretchedTrackSharesHeldAtLayoutUnit);
    float free = space - total;
    for (auto& track : tracks) {
        if (track.sizing.max != MaxTrack::Auto)
            continue;
        const float even = free / static_cast<float>(autos);
        const float share = autos == 1 ? free : held ? layout_unit(even) : even;
        track.base += share;
        free -= share;
        --autos;
    }
}

// 11.7.1: find the size of an fr over tracks [begin, end) filling `space`.
float GridAlgorithm::find_fraction(const std::vector<Track>& tracks, int begin, int end, float space) {
    std::vector<bool> inflexible(tracks.size(), false);
    for (;;) {
        float leftover = space;
        float factors = 0;
        for (int i = begin; i < end; ++i) {
            auto& track = tracks[static_cast<std::size_t>(i)];
            if (track.flexible() && !inflexible[static_cast<std::size_t>(i)])
                factors += 1;
            else
                leftover -= track.base;
        }
        float fr = fmax(0.0f, leftover) / fmax(1.0f, factors);
        bool again = false;
        for (int i = begin; i < end; ++i) {
            auto& track = tracks[static_cast<std::size_t>(i)];
            if (track.flexible() && !inflexible[static_cast<std::size_t>(i)] && track.base > fr) {
                inflexible[static_cast<std::size_t>(i)] = true;
                again = true;
            }
        }
        if (!again)
            return fr;
    }
}

float GridAlgorithm::track_total(const std::vector<Track>& tracks, float gap) const {
    float total = gaps(tracks.size(), gap);
    for (auto& track : tracks)
        total += track.base;
    return total;
}

// A content size (a flex base size from the content) reaches the grid's own min size where
// auto tracks would stretch into it (normal or stretch distribution).
// (Own sizes are not resolved for a content size: the style's is the border box's.)
float GridAlgorithm::content_held_by_min(float border, const Dimension& min, std::optional<float> basis,
                                         const std::vector<Track>& tracks, std::optional<AlignContent> distribution) {
    if (!follows(Deviation::ContentSizeHeldByMinWhereTracksStretch))
        return border;
    const std::optional<float> value = resolve(min, basis);
    if (!value || border >= *value || !auto_tracks_stretch(tracks, distribution))
        return border;
    return *value;
}

}  // namespace flex_layout::detail::grid
