// Grid layout for the subset the framework emits: a template of n repeated tracks
// (minmax(0, 1fr), minmax(min-content, 1fr) or minmax(0, max-content)), implicit auto tracks,
// and items placed by line, span or automatic placement (row flow, sparse), following the
// placement and track sizing algorithms of CSS Grid Layout (sections 8 and 11).

#include <algorithm>
#include <cmath>

#include "engine.hpp"

namespace flex_layout::detail {
namespace {

struct Track {
    TrackSizing sizing{};
    float base = 0;
    float limit = INF;
    bool infinitely_growable = false;

    bool flexible() const { return sizing.max == MaxTrack::Fraction; }
    bool intrinsic_min() const { return sizing.min != MinTrack::Zero; }
    bool intrinsic_max() const { return sizing.max != MaxTrack::Fraction; }
};

struct Span {
    int start = 0;  // track index
    int count = 1;
    int end() const { return start + count; }
};

struct GridItem {
    std::uint32_t slot = 0;
    const Style* style = nullptr;
    BoxModel bm{};
    Size<float> pb{};
    OwnSizes own{};
    Span column{};
    Span row{};
    bool column_set = false;
    bool row_set = false;
    float width = 0;  // border box, once the columns are sized
    float height = 0;
    // Its containing block is its grid area: percentages resolve against the area's width once
    // the columns are sized (before, they count as indefinite).
    std::optional<float> area_width;
    // Set for a second column pass: the row area's height and the height stretched to it.
    std::optional<float> area_height, stretched_height;
    Point<float> location{};
};

// A placement on one axis before automatic placement: a definite start (as a line index of
// the explicit grid, possibly negative) or none, and a span.
struct AxisPlacement {
    std::optional<int> start;
    int span = 1;
};

// Lines and spans beyond this many tracks are held to it, so that a stray value cannot make
// the grid allocate without bound.
constexpr int MAX_TRACKS = 1000;

AxisPlacement resolve_placement(const Line<GridPlacement>& p, int explicit_count) {
    auto line_of = [&](const GridPlacement& g) -> std::optional<int> {
        if (g.kind != GridPlacement::Kind::Line || g.line == 0)
            return std::nullopt;
        int line = std::clamp<int>(g.line, -MAX_TRACKS, MAX_TRACKS);
        return line > 0 ? line - 1 : explicit_count + 1 + line;
    };
    auto span_of = [](const GridPlacement& g) {
        return g.kind == GridPlacement::Kind::Span ? std::clamp<int>(g.span, 1, MAX_TRACKS) : 0;
    };
    auto s = line_of(p.start);
    auto e = line_of(p.end);
    if (s && e) {
        if (*e < *s)
            std::swap(s, e);
        return {*s, std::max(1, *e - *s)};
    }
    if (s)
        return {*s, span_of(p.end) ? span_of(p.end) : 1};
    if (e) {
        int span = span_of(p.start) ? span_of(p.start) : 1;
        return {*e - span, span};
    }
    int span = span_of(p.start) ? span_of(p.start) : (span_of(p.end) ? span_of(p.end) : 1);
    return {std::nullopt, span};
}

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

enum class Axis { Column, Row };

class GridAlgorithm : ContainerFrame {
public:
    GridAlgorithm(Engine& e, std::uint32_t slot, const LayoutInput& in) : ContainerFrame(e, slot, in) {}

    LayoutOutput run() {
        if (height_from_ratio_ && !is_scroll_container(style_)) {
            // Rows taller than the height the ratio gives grow the box (its min height is
            // auto): the height is found as an auto one, the ratio's as its floor.
            node_size_.height.reset();
        }
        resolve_inner();
        if (in_.run_mode == RunMode::ComputeSize && node_size_.width && node_size_.height)
            return {{*node_size_.width, *node_size_.height}};
        place_items();
        determine_width();
        if (in_.run_mode == RunMode::ComputeSize && (node_size_.height || in_.axis == RequestedAxis::Width))
            return {border_box()};
        const bool height_given = inner_.height.has_value();
        size_item_widths();
        determine_height();
        if (resize_columns_at_row_heights()) {
            // An auto height stays the first rows' total (as browsers have it): the rows sized
            // again may overflow it.
            const auto first_inner = inner_.height;
            const auto first_border = node_size_.height;
            if (!height_given) {
                inner_.height.reset();
                node_size_.height.reset();
            }
            size_item_widths();
            determine_height();
            inner_.height = first_inner;
            node_size_.height = first_border;
        }
        if (in_.run_mode == RunMode::ComputeSize)
            return {border_box()};
        align_tracks();
        lay_out_items();
        place_absolute_children();
        LayoutOutput out{border_box()};
        out.first_baseline = first_baseline_;
        return out;
    }

private:
    std::vector<GridItem> items_;
    std::vector<Track> columns_, rows_;
    std::vector<float> column_pos_, row_pos_;  // start of each track in the content box
    float column_gap_ = 0, row_gap_ = 0;
    // The first item (in row-major order) of the first row's: our baseline.
    std::optional<float> first_baseline_;
    Span baseline_row_{}, baseline_column_{};

    // 8.5: placement of every in-flow child, then the implicit tracks it needs.
    void place_items() {
        const int explicit_columns = std::min<int>(style_.grid_template_columns.count, MAX_TRACKS);
        const int explicit_rows = std::min<int>(style_.grid_template_rows.count, MAX_TRACKS);
        std::vector<std::pair<AxisPlacement, AxisPlacement>> placements;
        int min_column = 0, min_row = 0;
        for (auto c : e_.children(slot_)) {
            auto child = slot_index(c);
            const Style& s = e_.node(child).style;
            if (s.display == Display::None || s.position == Position::Absolute)
                continue;
            GridItem item;
            item.slot = child;
            item.style = &s;
            items_.push_back(item);
            auto col = resolve_placement(s.grid_column, explicit_columns);
            auto row = resolve_placement(s.grid_row, explicit_rows);
            if (col.start)
                min_column = std::min(min_column, *col.start);
            if (row.start)
                min_row = std::min(min_row, *row.start);
            placements.emplace_back(col, row);
        }
        // Lines before the explicit grid shift everything so that indices start at 0.
        const int column_shift = -min_column, row_shift = -min_row;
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
        // 1. Items with a definite position on both axes, and 2. those locked to a row.
        std::vector<int> row_cursor;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            auto& [col, row] = placements[i];
            if (!row.start)
                continue;
            Span r{*row.start, row.span};
            if (col.start) {
                items_[i].column = {*col.start, col.span};
            } else {
                if (row_cursor.size() <= static_cast<std::size_t>(r.start))
                    row_cursor.resize(static_cast<std::size_t>(r.start) + 1, 0);
                int c = row_cursor[static_cast<std::size_t>(r.start)];
                while (!occupied.free(r, {c, col.span}))
                    ++c;
                items_[i].column = {c, col.span};
                column_count = std::max(column_count, c + col.span);  // implicit columns as needed
                row_cursor[static_cast<std::size_t>(r.start)] = c + col.span;
            }
            items_[i].row = r;
            items_[i].row_set = items_[i].column_set = true;
            occupied.mark(items_[i].row, items_[i].column);
        }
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

        int row_count = explicit_rows + row_shift;
        for (auto& item : items_)
            row_count = std::max(row_count, item.row.end());
        auto make_tracks = [](int count, int shift, const GridTemplate& t) {
            std::vector<Track> tracks(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                bool in_explicit = i >= shift && i < shift + t.count;
                tracks[static_cast<std::size_t>(i)].sizing =
                    in_explicit ? t.track : TrackSizing{MinTrack::Auto, MaxTrack::Auto};
            }
            return tracks;
        };
        columns_ = make_tracks(column_count, column_shift, style_.grid_template_columns);
        rows_ = make_tracks(row_count, row_shift, style_.grid_template_rows);

        for (auto& item : items_)
            resolve_item_box(item, {});
    }

    // The item's box model and own sizes against its containing block (its grid area). A side
    // its ratio gives is left to the item's own sizing, which applies min and max first and
    // lets taller content grow it.
    void resolve_item_box(GridItem& item, Size<std::optional<float>> area) {
        item.bm = e_.node_box(item.slot, area.width);
        item.pb = item.bm.padding_border();
        item.own = e_.own_sizes(item.slot, area, item.pb, false);
    }

    float gaps(std::size_t tracks, float gap) const { return tracks > 1 ? gap * static_cast<float>(tracks - 1) : 0.0f; }

    float span_size(const std::vector<Track>& tracks, Span s, float gap) const {
        float sum = 0;
        for (int i = s.start; i < s.end(); ++i)
            sum += tracks[static_cast<std::size_t>(i)].base;
        return sum + gaps(static_cast<std::size_t>(s.count), gap);
    }

    // Contribution of an item to the tracks it spans: its outer size under a constraint.
    enum class Contribution { Minimum, MinContent, MaxContent };
    float contribution(GridItem& item, Axis axis, Contribution kind) {
        const bool col = axis == Axis::Column;
        float margins = col ? item.bm.margin_sum().width : item.bm.margin_sum().height;
        auto preferred = col ? item.own.size.width : item.own.size.height;
        if (kind == Contribution::Minimum && !preferred) {
            // The outer size with the item's used minimum as its preferred size.
            auto min = col ? item.own.min.width : item.own.min.height;
            float pb = col ? item.pb.width : item.pb.height;
            if (min)
                return fmax(*min, pb) + margins;
            bool auto_min = (col ? item.style->min_size.width : item.style->min_size.height).is_auto();
            if (!auto_min || is_scroll_container(*item.style))
                return pb + margins;
            const auto& tracks = col ? columns_ : rows_;
            Span s = col ? item.column : item.row;
            bool spans_auto = false, spans_flexible = false;
            for (int i = s.start; i < s.end(); ++i) {
                spans_auto |= tracks[static_cast<std::size_t>(i)].sizing.min == MinTrack::Auto;
                spans_flexible |= tracks[static_cast<std::size_t>(i)].flexible();
            }
            if (!spans_auto || (s.count > 1 && spans_flexible))
                return pb + margins;
            // Content-based minimum: the min-content size, capped by the max size.
            LayoutInput in;
            in.sizing_mode = SizingMode::ContentSize;
            in.parent_size = {item.area_width, std::nullopt};
            if (col)
                in.available = {AvailableSpace::min_content(), AvailableSpace::max_content()};
            else {
                in.known.width = item.width;
                in.available = {AvailableSpace::definite(item.width), AvailableSpace::min_content()};
            }
            float v = col ? e_.measure_width(item.slot, in) : e_.measure_height(item.slot, in);
            // A ratio carries a definite height to the width: at least that wide.
            if (col && item.style->aspect_ratio && *item.style->aspect_ratio > 0 && item.own.size.height) {
                float h = clamp_size(*item.own.size.height, item.own.min.height, item.own.max.height);
                v = fmax(v, width_through_ratio(item, h));
            }
            auto max = col ? item.own.max.width : item.own.max.height;
            if (max)
                v = fmin(v, *max);
            return v + margins;
        }
        LayoutInput in;
        in.sizing_mode = SizingMode::InherentSize;
        in.parent_size = {item.area_width, item.area_height};
        if (col)
            in.known.height = item.stretched_height;
        AvailableSpace constraint =
            kind == Contribution::MaxContent ? AvailableSpace::max_content() : AvailableSpace::min_content();
        if (col)
            in.available = {constraint, AvailableSpace::max_content()};
        else {
            in.known.width = item.width;
            in.available = {AvailableSpace::definite(item.width), constraint};
        }
        return (col ? e_.measure_width(item.slot, in) : e_.measure_height(item.slot, in)) + margins;
    }

    // Grows the base sizes (or growth limits) of the given tracks to fit `size`.
    void distribute_extra(std::vector<Track>& tracks, Span s, float gap, float size, bool limits,
                          bool (*affected)(const Track&), std::vector<float>& planned) {
        std::vector<std::size_t> chosen;
        float current = gaps(static_cast<std::size_t>(s.count), gap);
        for (int i = s.start; i < s.end(); ++i) {
            auto& t = tracks[static_cast<std::size_t>(i)];
            current += limits ? (t.limit == INF ? t.base : t.limit) : t.base;
            if (affected(t))
                chosen.push_back(static_cast<std::size_t>(i));
        }
        float extra = size - current;
        if (extra <= 0 || chosen.empty())
            return;
        std::vector<float> grow(chosen.size(), 0);
        auto value = [&](std::size_t k) {
            auto& t = tracks[chosen[k]];
            return limits ? (t.limit == INF ? t.base : t.limit) : t.base;
        };
        // Equally, each up to its limit; what is left goes to all of them.
        std::vector<bool> frozen(chosen.size(), false);
        while (extra > 1e-6f) {
            std::size_t open = 0;
            for (std::size_t k = 0; k < chosen.size(); ++k)
                open += !frozen[k];
            if (open == 0)
                break;
            float share = extra / static_cast<float>(open);
            float used = 0;
            for (std::size_t k = 0; k < chosen.size(); ++k) {
                if (frozen[k])
                    continue;
                auto& t = tracks[chosen[k]];
                // Base sizes grow up to the growth limit; growth limits only when unbounded.
                float cap = limits ? ((t.limit == INF || t.infinitely_growable) ? INF : 0.0f)
                                   : (t.limit == INF ? INF : t.limit - (value(k) + grow[k]));
                float g = fmin(share, fmax(0.0f, cap));
                if (g < share)
                    frozen[k] = true;
                grow[k] += g;
                used += g;
            }
            extra -= used;
            if (used <= 0)
                break;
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
    void size_tracks(Axis axis, AvailableSpace space) {
        const bool col = axis == Axis::Column;
        auto& tracks = col ? columns_ : rows_;
        float gap = col ? column_gap_ : row_gap_;
        // 11.4: initialise.
        for (auto& t : tracks) {
            t.base = 0;
            t.limit = INF;
            t.infinitely_growable = false;
        }
        const bool min_constraint = space.kind == AvailableSpace::Kind::MinContent;
        const bool max_constraint = space.kind == AvailableSpace::Kind::MaxContent;

        // 11.5 step 2: items spanning one track that is not flexible.
        std::vector<float> limit_acc(tracks.size(), -INF);
        for (auto& item : items_) {
            Span s = col ? item.column : item.row;
            if (s.count != 1)
                continue;
            auto& t = tracks[static_cast<std::size_t>(s.start)];
            if (t.flexible())
                continue;
            if (t.sizing.min == MinTrack::MinContent)
                t.base = fmax(t.base, contribution(item, axis, Contribution::MinContent));
            else if (t.sizing.min == MinTrack::Auto)
                t.base = fmax(t.base, contribution(item, axis,
                                                   min_constraint   ? Contribution::MinContent
                                                   : max_constraint ? Contribution::MaxContent
                                                                    : Contribution::Minimum));
            limit_acc[static_cast<std::size_t>(s.start)] =
                fmax(limit_acc[static_cast<std::size_t>(s.start)], contribution(item, axis, Contribution::MaxContent));
        }
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            if (limit_acc[i] > -INF)
                tracks[i].limit = fmax(tracks[i].base, limit_acc[i]);
        }

        // 11.5 step 3: items spanning several tracks, none flexible, by increasing span.
        int max_span = 1;
        for (auto& item : items_)
            max_span = std::max(max_span, (col ? item.column : item.row).count);
        auto spans_flexible = [&](Span s) {
            for (int i = s.start; i < s.end(); ++i)
                if (tracks[static_cast<std::size_t>(i)].flexible())
                    return true;
            return false;
        };
        for (int span = 2; span <= max_span; ++span) {
            auto pass = [&](bool limits, bool (*affected)(const Track&), Contribution kind) {
                std::vector<float> planned(tracks.size(), -INF);
                for (auto& item : items_) {
                    Span s = col ? item.column : item.row;
                    if (s.count != span || spans_flexible(s))
                        continue;
                    distribute_extra(tracks, s, gap, contribution(item, axis, kind), limits, affected, planned);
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
            };
            pass(
                false, [](const Track& t) { return t.intrinsic_min(); },
                min_constraint   ? Contribution::MinContent
                : max_constraint ? Contribution::MaxContent
                                 : Contribution::Minimum);
            pass(
                false, [](const Track& t) { return t.sizing.min == MinTrack::MinContent; }, Contribution::MinContent);
            if (max_constraint)
                pass(
                    false, [](const Track& t) { return t.sizing.min == MinTrack::Auto; }, Contribution::MaxContent);
            pass(
                true, [](const Track& t) { return t.intrinsic_max(); }, Contribution::MinContent);
            pass(
                true, [](const Track& t) { return t.intrinsic_max(); }, Contribution::MaxContent);
        }

        // 11.5 step 4: items crossing flexible tracks grow the flexible tracks' intrinsic minimums
        // (auto ones by the items' minimum contributions, min-content ones by their min-content).
        auto grow_flexible = [&](bool (*affected)(const Track&), Contribution kind) {
            std::vector<float> planned(tracks.size(), -INF);
            for (auto& item : items_) {
                Span s = col ? item.column : item.row;
                if (!spans_flexible(s))
                    continue;
                distribute_extra(tracks, s, gap, contribution(item, axis, kind), false, affected, planned);
            }
            for (std::size_t i = 0; i < tracks.size(); ++i)
                if (planned[i] > -INF)
                    tracks[i].base = fmax(tracks[i].base, planned[i]);
        };
        grow_flexible([](const Track& t) { return t.flexible() && t.sizing.min == MinTrack::Auto; },
                      min_constraint   ? Contribution::MinContent
                      : max_constraint ? Contribution::MaxContent
                                       : Contribution::Minimum);
        grow_flexible([](const Track& t) { return t.flexible() && t.sizing.min == MinTrack::MinContent; },
                      Contribution::MinContent);

        // 11.5 step 5: unbounded growth limits become the base size.
        for (auto& t : tracks) {
            if (t.limit == INF)
                t.limit = t.base;
            t.limit = fmax(t.limit, t.base);
        }

        // 11.6: maximize tracks.
        float used = gaps(tracks.size(), gap);
        for (auto& t : tracks)
            used += t.base;
        if (max_constraint) {
            for (auto& t : tracks)
                t.base = t.limit;
        } else if (space.is_definite() && space.value > used) {
            float free = space.value - used;
            while (free > 1e-6f) {
                std::size_t open = 0;
                for (auto& t : tracks)
                    open += t.base < t.limit;
                if (open == 0)
                    break;
                float share = free / static_cast<float>(open);
                float given = 0;
                for (auto& t : tracks) {
                    if (t.base >= t.limit)
                        continue;
                    float g = fmin(share, t.limit - t.base);
                    t.base += g;
                    given += g;
                }
                free -= given;
                if (given <= 0)
                    break;
            }
        }

        // 11.7: expand flexible tracks.
        bool any_flexible = false;
        for (auto& t : tracks)
            any_flexible |= t.flexible();
        if (any_flexible && !min_constraint) {
            float fr = 0;
            if (space.is_definite()) {
                fr = find_fraction(tracks, 0, static_cast<int>(tracks.size()), space.value - gaps(tracks.size(), gap));
            } else {
                for (auto& t : tracks)
                    if (t.flexible())
                        fr = fmax(fr, t.base);
                for (auto& item : items_) {
                    Span s = col ? item.column : item.row;
                    if (!spans_flexible(s))
                        continue;
                    float size = contribution(item, axis, Contribution::MaxContent) -
                                 gaps(static_cast<std::size_t>(s.count), gap);
                    fr = fmax(fr, find_fraction(tracks, s.start, s.end(), size));
                }
                // The container's min and max size bound the grid the fraction gives.
                auto min = col ? own_.min.width : own_.min.height;
                auto max = col ? own_.max.width : own_.max.height;
                float pb = col ? pb_.width : pb_.height;
                float total = gaps(tracks.size(), gap);
                for (auto& t : tracks)
                    total += t.flexible() ? fmax(t.base, fr) : t.base;
                if (inherent() && min && total + pb < *min)
                    fr =
                        find_fraction(tracks, 0, static_cast<int>(tracks.size()), *min - pb - gaps(tracks.size(), gap));
                else if (inherent() && max && total + pb > *max)
                    fr =
                        find_fraction(tracks, 0, static_cast<int>(tracks.size()), *max - pb - gaps(tracks.size(), gap));
            }
            for (auto& t : tracks)
                if (t.flexible())
                    t.base = fmax(t.base, fr);
        }

        // 11.8: stretch auto tracks into the remaining definite space.
        auto distribution = col ? style_.justify_content : style_.align_content;
        if (space.is_definite() && (!distribution || *distribution == AlignContent::Stretch)) {
            float total = gaps(tracks.size(), gap);
            std::size_t autos = 0;
            for (auto& t : tracks) {
                total += t.base;
                autos += t.sizing.max == MaxTrack::Auto;
            }
            if (autos > 0 && space.value > total) {
                float each = (space.value - total) / static_cast<float>(autos);
                for (auto& t : tracks)
                    if (t.sizing.max == MaxTrack::Auto)
                        t.base += each;
            }
        }
    }

    // 11.7.1: find the size of an fr over tracks [begin, end) filling `space`.
    static float find_fraction(const std::vector<Track>& tracks, int begin, int end, float space) {
        std::vector<bool> inflexible(tracks.size(), false);
        for (;;) {
            float leftover = space;
            float factors = 0;
            for (int i = begin; i < end; ++i) {
                auto& t = tracks[static_cast<std::size_t>(i)];
                if (t.flexible() && !inflexible[static_cast<std::size_t>(i)])
                    factors += 1;
                else
                    leftover -= t.base;
            }
            float fr = fmax(0.0f, leftover) / fmax(1.0f, factors);
            bool again = false;
            for (int i = begin; i < end; ++i) {
                auto& t = tracks[static_cast<std::size_t>(i)];
                if (t.flexible() && !inflexible[static_cast<std::size_t>(i)] && t.base > fr) {
                    inflexible[static_cast<std::size_t>(i)] = true;
                    again = true;
                }
            }
            if (!again)
                return fr;
        }
    }

    float track_total(const std::vector<Track>& tracks, float gap) const {
        float total = gaps(tracks.size(), gap);
        for (auto& t : tracks)
            total += t.base;
        return total;
    }

    void determine_width() {
        column_gap_ = resolve_or_zero(style_.gap.width, inner_.width);
        row_gap_ = resolve_or_zero(style_.gap.height, inner_.height);
        if (inner_.width) {
            size_tracks(Axis::Column, AvailableSpace::definite(*inner_.width));
            return;
        }
        AvailableSpace space = shrink_space(in_.available.width, bm_.margin_sum().width + pb_.width);
        float inner = 0;
        if (space.is_definite()) {
            // fit-content: the available space, within min- and max-content.
            size_tracks(Axis::Column, AvailableSpace::max_content());
            float max_c = track_total(columns_, column_gap_);
            if (max_c <= space.value)
                inner = max_c;
            else {
                size_tracks(Axis::Column, AvailableSpace::min_content());
                inner = fmax(track_total(columns_, column_gap_), space.value);
            }
        } else {
            size_tracks(Axis::Column, space);
            inner = track_total(columns_, column_gap_);
        }
        float border = inner + pb_.width;
        if (inherent())
            border = clamp_size(border, own_.min.width, own_.max.width);
        border = fmax(border, pb_.width);
        inner_.width = border - pb_.width;
        node_size_.width = border;
        column_gap_ = resolve_or_zero(style_.gap.width, inner_.width);
        size_tracks(Axis::Column, AvailableSpace::definite(*inner_.width));
    }

    enum class Alignment { Start, End, Center, Stretch };
    Alignment self_alignment(std::optional<AlignItems> a, bool has_preferred) const {
        // normal behaves as stretch, or as start for a box with a preferred size.
        if (!a)
            return has_preferred ? Alignment::Start : Alignment::Stretch;
        switch (*a) {
            case AlignItems::End:
            case AlignItems::FlexEnd:
                return Alignment::End;
            case AlignItems::Center:
                return Alignment::Center;
            case AlignItems::Stretch:
                return Alignment::Stretch;
            default:
                return Alignment::Start;  // Deviation: baseline behaves as start (no baselines).
        }
    }

    // An item with a ratio and neither size set is stretched like one without: its width to
    // the column (its height following through the ratio), unless its height is stretched to
    // the row, when the width follows the height instead (as browsers have it).
    bool ratio_unsized(const GridItem& item) const {
        const Style& s = *item.style;
        return s.aspect_ratio && *s.aspect_ratio > 0 && !item.own.size.width && !item.own.size.height;
    }
    bool ratio_stretches(const GridItem& item) const { return ratio_unsized(item) && stretches_to_row(item); }
    // Whether its alignment stretches it to its row (no auto vertical margin holds it).
    bool stretches_to_row(const GridItem& item) const {
        auto a = item.style->align_self ? item.style->align_self : style_.align_items;
        return (!a || *a == AlignItems::Stretch) && !item.bm.margin_auto.top && !item.bm.margin_auto.bottom;
    }
    // Its height stretched to a row area that tall, within its limits.
    float stretched_height(const GridItem& item, float area) const {
        return fmax(item.pb.height,
                    clamp_size(area - item.bm.margin_sum().height, item.own.min.height, item.own.max.height));
    }
    // The width a height gives through its ratio, within its limits.
    float width_through_ratio(const GridItem& item, float height) const {
        return fmax(item.pb.width,
                    clamp_size(height * *item.style->aspect_ratio, item.own.min.width, item.own.max.width));
    }

    // Each item's width in its column area (justify-self is always normal here).
    void size_item_widths() {
        for (auto& item : items_) {
            float area = span_size(columns_, item.column, column_gap_);
            item.area_width = area;
            resolve_item_box(item, {area, std::nullopt});
            const auto& m = item.bm;
            bool auto_margins = m.margin_auto.left || m.margin_auto.right;
            // A ratio stretches too when neither side is set (the height then follows).
            bool ratio = item.style->aspect_ratio.has_value() && !ratio_unsized(item);
            std::optional<float> w = item.own.size.width;
            if (!w && !auto_margins && !ratio)
                w = area - m.margin_sum().width;
            if (!w) {
                LayoutInput in;
                in.sizing_mode = SizingMode::InherentSize;
                in.parent_size = {area, std::nullopt};
                in.available = {AvailableSpace::definite(area), AvailableSpace::max_content()};
                w = e_.measure_width(item.slot, in);
            }
            item.width = fmax(item.pb.width, clamp_size(*w, item.own.min.width, item.own.max.width));
        }
    }

    // An item whose width depends on its row's height is sized again once the rows are: a
    // wrapping column stretched to its rows (its lines break at their height), and a ratio whose
    // height is stretched to the row or a percentage of it (the width follows it). The columns are sized again with
    // the rows' heights known (as browsers do), then the rows at the new widths.
    bool resize_columns_at_row_heights() {
        bool any = false;
        for (auto& item : items_) {
            const Style& s = *item.style;
            bool column_wrap =
                s.display == Display::Flex && s.flex_wrap != FlexWrap::NoWrap &&
                (s.flex_direction == FlexDirection::Column || s.flex_direction == FlexDirection::ColumnReverse);
            bool stretched = !item.own.size.height && !s.aspect_ratio && stretches_to_row(item);
            bool ratio_percent = s.aspect_ratio && *s.aspect_ratio > 0 &&
                                 s.size.height.kind == LengthPercentageAuto::Kind::Percent &&
                                 s.size.width.kind != LengthPercentageAuto::Kind::Length;
            const bool stretched_ratio = !ratio_percent && ratio_stretches(item);
            if (!(column_wrap && stretched) && !ratio_percent && !stretched_ratio)
                continue;
            float area = span_size(rows_, item.row, row_gap_);
            item.area_height = area;
            if ((column_wrap && stretched) || stretched_ratio)
                item.stretched_height = stretched_height(item, area);
            any = true;
        }
        if (!any)
            return false;
        for (auto& item : items_) {
            item.area_width.reset();
            resolve_item_box(item, {std::nullopt, item.area_height});
        }
        size_tracks(Axis::Column, AvailableSpace::definite(*inner_.width));
        for (auto& item : items_)
            item.area_height = item.stretched_height = std::nullopt;
        return true;
    }

    void determine_height() {
        if (inner_.height) {
            size_tracks(Axis::Row, AvailableSpace::definite(*inner_.height));
            return;
        }
        // An auto height is the content's: rows sized as under a max-content constraint.
        size_tracks(Axis::Row, AvailableSpace::max_content());
        float border = track_total(rows_, row_gap_) + pb_.height;
        if (inherent() && style_.aspect_ratio && *style_.aspect_ratio > 0) {
            // The width gives the height through the ratio; taller rows still grow it while the
            // min height is auto.
            float h = *node_size_.width / *style_.aspect_ratio;
            border = style_.min_size.height.is_auto() ? fmax(border, h) : h;
        }
        if (inherent())
            border = clamp_size(border, own_.min.height, own_.max.height);
        border = fmax(border, pb_.height);
        inner_.height = border - pb_.height;
        node_size_.height = border;
        if (style_.gap.height.kind == LengthPercentage::Kind::Percent) {
            row_gap_ = resolve_or_zero(style_.gap.height, inner_.height);
            size_tracks(Axis::Row, AvailableSpace::definite(*inner_.height));
        } else if (border - pb_.height > track_total(rows_, row_gap_)) {
            // A min height leaves room for flexible and auto rows.
            size_tracks(Axis::Row, AvailableSpace::definite(*inner_.height));
        }
    }

    // 10.5: align-content and justify-content place the tracks in the content box.
    static std::vector<float> track_positions(const std::vector<Track>& tracks, float gap, float size,
                                              std::optional<AlignContent> mode) {
        float free = size;
        for (auto& t : tracks)
            free -= t.base;
        free -= tracks.size() > 1 ? gap * static_cast<float>(tracks.size() - 1) : 0.0f;
        float leading = 0, between = 0;
        auto n = static_cast<float>(tracks.size());
        switch (mode.value_or(AlignContent::Start)) {
            case AlignContent::End:
            case AlignContent::FlexEnd:
                leading = free;
                break;
            case AlignContent::Center:
                leading = free / 2;
                break;
            case AlignContent::SpaceBetween:
                if (free > 0 && tracks.size() > 1)
                    between = free / (n - 1);
                break;
            case AlignContent::SpaceAround:
                if (free > 0) {
                    between = free / n;
                    leading = between / 2;
                }
                break;
            case AlignContent::SpaceEvenly:
                if (free > 0) {
                    between = free / (n + 1);
                    leading = between;
                }
                break;
            default:
                break;
        }
        std::vector<float> pos(tracks.size() + 1);
        float p = leading;
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            pos[i] = p;
            p += tracks[i].base + gap + between;
        }
        pos[tracks.size()] = p - gap - between;
        return pos;
    }

    void align_tracks() {
        column_pos_ = track_positions(columns_, column_gap_, *inner_.width, style_.justify_content);
        row_pos_ = track_positions(rows_, row_gap_, *inner_.height, style_.align_content);
    }

    Rect<float> area_of(const GridItem& item) const {
        auto edge = [](const std::vector<float>& pos, const std::vector<Track>& tracks, Span s) {
            float start = pos[static_cast<std::size_t>(s.start)];
            auto last = static_cast<std::size_t>(s.end() - 1);
            return std::pair<float, float>{start, pos[last] + tracks[last].base};
        };
        auto [l, r] = edge(column_pos_, columns_, item.column);
        auto [t, b] = edge(row_pos_, rows_, item.row);
        return {l, r, t, b};
    }

    void lay_out_items() {
        Point<float> origin = bm_.content_origin();
        for (auto& item : items_) {
            Rect<float> area = area_of(item);
            float area_w = area.right - area.left, area_h = area.bottom - area.top;
            resolve_item_box(item, {area_w, area_h});
            const auto& m = item.bm;
            // Height: own, stretched to the area, or the content's at the item's width.
            std::optional<float> h = item.own.size.height;
            bool auto_v = m.margin_auto.top || m.margin_auto.bottom;
            auto align = self_alignment(item.style->align_self ? item.style->align_self : style_.align_items,
                                        h.has_value() || item.style->aspect_ratio.has_value());
            if (!h && align == Alignment::Stretch && !auto_v)
                h = area_h - m.margin_sum().height;
            if (h)
                h = fmax(item.pb.height, clamp_size(*h, item.own.min.height, item.own.max.height));
            if (item.style->aspect_ratio && *item.style->aspect_ratio > 0 && !item.own.size.width &&
                item.own.size.height && item.style->size.height.kind == LengthPercentageAuto::Kind::Percent) {
                // A percentage height resolves only now, against the row: the width follows it.
                item.width = width_through_ratio(item, *h);
            }
            if (ratio_stretches(item)) {
                h = stretched_height(item, area_h);
                item.width = width_through_ratio(item, *h);
            }
            LayoutInput in;
            in.run_mode = RunMode::PerformLayout;
            in.sizing_mode = SizingMode::InherentSize;
            in.parent_size = {area_w, area_h};
            in.known = {item.width, h};
            in.available = {AvailableSpace::definite(area_w), AvailableSpace::definite(area_h)};
            LayoutOutput out = e_.compute(item.slot, in);
            Size<float> size = out.size;

            auto offset = [](Alignment a, float free, bool auto_start, bool auto_end, float m_start) {
                if (auto_start || auto_end) {
                    if (free <= 0)
                        return m_start;
                    if (auto_start && auto_end)
                        return m_start + free / 2;
                    return auto_start ? m_start + free : m_start;
                }
                switch (a) {
                    case Alignment::End:
                        return m_start + free;
                    case Alignment::Center:
                        return m_start + free / 2;
                    default:
                        return m_start;
                }
            };
            bool has_w = item.own.size.width.has_value() || item.style->aspect_ratio.has_value();
            float x = offset(has_w ? Alignment::Start : Alignment::Stretch, area_w - size.width - m.margin_sum().width,
                             m.margin_auto.left, m.margin_auto.right, m.margin.left);
            float y = offset(align, area_h - size.height - m.margin_sum().height, m.margin_auto.top,
                             m.margin_auto.bottom, m.margin.top);
            Point<float> rel = e_.relative_offset(item.slot, {area_w, area_h});
            e_.place(item.slot, {origin.x + area.left + x + rel.x, origin.y + area.top + y + rel.y}, size);
            if (!first_baseline_ || item.row.start < baseline_row_.start ||
                (item.row.start == baseline_row_.start && item.column.start < baseline_column_.start)) {
                first_baseline_ =
                    origin.y + area.top + y + e_.first_baseline(item.slot, out, inner_.width).value_or(size.height);
                baseline_row_ = item.row;
                baseline_column_ = item.column;
            }
        }
        for (auto c : e_.children(slot_)) {
            auto child = slot_index(c);
            if (e_.node(child).style.display == Display::None)
                e_.hide_subtree(child);
        }
    }

    // Deviation: an absolutely positioned child always uses the padding box as its containing
    // block (grid placement of absolute children is not supported); its static position is the
    // padding box's start.
    void place_absolute_children() {
        Size<float> size = border_box();
        for (auto c : e_.children(slot_)) {
            auto child = slot_index(c);
            const Style& s = e_.node(child).style;
            if (s.position != Position::Absolute || s.display == Display::None)
                continue;
            auto static_position = [&](Size<float>) -> Point<float> { return {bm_.border.left, bm_.border.top}; };
            e_.layout_absolute_child(child, size, bm_, StaticPositionRef(static_position));
        }
    }
};

}  // namespace

LayoutOutput Engine::compute_grid(std::uint32_t slot, const LayoutInput& input) {
    return GridAlgorithm(*this, slot, input).run();
}

}  // namespace flex_layout::detail
