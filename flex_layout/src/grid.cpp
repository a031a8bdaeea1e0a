// Grid layout for the subset the framework emits: a template of n repeated tracks
// (minmax(0, 1fr), minmax(min-content, 1fr) or minmax(0, max-content)), implicit auto tracks,
// and items placed by line, span or automatic placement (row flow, sparse), following the
// placement and track sizing algorithms of CSS Grid Layout (sections 8 and 11).
//
// Sections: tracks, items and placement by line; occupancy; the algorithm; placement; track
// sizing; item sizes; track alignment and item layout; entry point.

#include <algorithm>
#include <array>
#include <cmath>

#include "engine.hpp"

namespace flex_layout::detail {
namespace {

// ---- Tracks, items and placement by line ----
struct Track {
    TrackSizing sizing{};
    float base = 0;
    float limit = INF;
    bool infinitely_growable = false;
    // A column whose unbounded growth limit an item spanning it made finite: the space that item
    // added to all its unbounded columns, which may order the column when free space is shared
    // out (see SpannedGrowthOrdersFreeSpace).
    float spanned_limit = 0;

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
    BoxModel box_model{};
    Size<float> padding_border{};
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
    // Its width before the columns were sized again at the rows' heights.
    std::optional<float> first_width;
    // Held from its column by an auto margin, its height stretched to its first row: its content's
    // percentages resolve against it when the rows are sized again, which take the contributions
    // they first found of it (not its content at its new width), or else that height.
    std::optional<float> held_row_height;
    // Its contributions to its rows (by Contribution) before they are sized again.
    std::array<std::optional<float>, 3> first_row_contributions{};
    // Aligned by baseline: how far the row's shared baseline moves it down, which its row
    // holds as if it were a margin.
    float baseline_shim = 0;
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

// ---- The algorithm ----
enum class Axis { Column, Row };

class GridAlgorithm : ContainerFrame {
public:
    GridAlgorithm(Engine& engine, std::uint32_t slot, const LayoutInput& input) : ContainerFrame(engine, slot, input) {}

    LayoutOutput run() {
        if (height_from_ratio_ && !scrolls_vertically(style_)) {
            // Rows taller than the height the ratio gives grow the box (its min height is
            // auto): the height is found as an auto one, the ratio's as its floor.
            node_size_.height.reset();
        }
        resolve_inner();
        if (input_.run_mode == RunMode::ComputeSize && node_size_.width && node_size_.height)
            return {{*node_size_.width, *node_size_.height}};
        place_items();
        const bool width_given = inner_.width.has_value();
        determine_width();
        if (input_.run_mode == RunMode::ComputeSize && (node_size_.height || input_.axis == RequestedAxis::Width)) {
            // A grid whose height its own ratio gives from that very width takes its rows as
            // its content sizes them there (also with a percentage row gap).
            const bool own_ratio = style_.aspect_ratio && *style_.aspect_ratio > 0;
            const bool rows_from_content = own_ratio && !inner_.height;
            if (!width_given && widths_follow_rows() && intrinsic_width_held_by_max() &&
                follows(Deviation::IntrinsicWidthRowsUnheldByMax)) {
                // Its content's width is found without its max width, which then holds it.
                LayoutInput content_input = input_;
                content_input.sizing_mode = SizingMode::ContentSize;
                const float width = engine_.measure_width(slot_, content_input);
                node_size_.width = fmax(padding_border_.width, clamp_size(width, own_.min.width, own_.max.width));
                inner_.width = *node_size_.width - padding_border_.width;
            } else if (!width_given && widths_follow_rows()) {
                // A height the parent measured from the content (a flex column's item).
                const auto known_inner = inner_.height, known = node_size_.height;
                if (input_.known.height && input_.height_indefinite && !own_.size.height && !height_from_ratio_ &&
                    follows(Deviation::MeasuredHeightLeavesColumnsToContent)) {
                    inner_.height.reset();
                    node_size_.height.reset();
                }
                widen_to_columns_at_row_heights(rows_from_content);
                inner_.height = known_inner;
                node_size_.height = known;
            }
            return {border_box()};
        }
        const bool height_given = inner_.height.has_value();
        height_given_ = height_given;
        size_item_widths();
        if (columns_follow_content_rows() && follows(Deviation::MeasuredHeightLeavesColumnsToContent)) {
            // A height a wrapping column measured from the content: the rows the columns follow
            // are the content's.
            const auto known_inner = inner_.height, known = node_size_.height;
            inner_.height.reset();
            node_size_.height.reset();
            determine_height();
            inner_.height = known_inner;
            node_size_.height = known;
        } else {
            determine_height();
        }
        const bool rows_unheld = (!height_given || content_height_known() || auto_height_measured()) &&
                                 rows_held_by_own_limits() && widths_follow_rows();
        if (rows_unheld)
            unhold_rows_for_columns();
        if (resize_columns_at_row_heights()) {
            for (auto& item : items_)
                item.first_width = item.width;
            // An auto height stays the first rows' total: the rows sized again may overflow it.
            const auto first_inner = inner_.height;
            const auto first_border = node_size_.height;
            // The rows are found again in that height, as a definite one: flexible rows, and rows
            // whose items give them a zero minimum (a zero or a scroll container's auto minimum),
            // share it out up to their content; the others may overflow it.
            rows_resized_ = true;
            size_item_widths();
            if (!follows(Deviation::AutoHeightKeepsFirstRows) && !height_given) {
                inner_.height.reset();
                node_size_.height.reset();
            }
            determine_height();
            if (follows(Deviation::AutoHeightKeepsFirstRows) || height_given) {
                inner_.height = first_inner;
                node_size_.height = first_border;
            }
            // A percentage row gap resolves against that height, the rows sized in it.
            if (!height_given && inner_.height && style_.gap.height.kind == LengthPercentage::Kind::Percent) {
                row_gap_ = resolve_or_zero(style_.gap.height, inner_.height);
                size_tracks(Axis::Row, AvailableSpace::definite(*inner_.height));
            }
            // Auto rows still stretch into that height.
            if (!height_given && inner_.height && follows(Deviation::AutoHeightKeepsFirstRows))
                stretch_auto_tracks(rows_, row_gap_, *inner_.height, style_.align_content);
            if (widths_follow_stretched_rows()) {
                widths_at_row_heights_ = true;
                size_item_widths();
            }
        } else {
            if (rows_unheld)
                determine_height();  // no item took them: the rows in the box's height again
            // Columns no such item sizes (a zero minimum, flexible) still leave its width to the
            // height its row stretches it to.
            if (widths_follow_stretched_rows()) {
                widths_at_row_heights_ = true;
                size_item_widths();
            }
        }
        if (input_.run_mode == RunMode::ComputeSize)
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
    // An auto height's rows sized by their content before a percentage row gap resolves
    // against it: the columns sized again may take the items' rows from these.
    std::vector<Track> content_rows_;
    // A percentage row gap as resolved against the height the grid's own ratio gives: the
    // columns sized again may find the items' rows apart by it.
    std::optional<float> ratio_row_gap_;
    // A width from the content: the columns' total before the grid's min width holds it.
    std::optional<float> content_width_;
    bool rows_at_minimums_ = false;         // rows with an auto minimum take the items' minimum contributions
    bool height_given_ = false;             // the box's height did not come from its rows
    bool rows_resized_ = false;             // the rows are sized again at the items' new widths
    bool widths_at_row_heights_ = false;    // and they are known to the items' widths
    bool fraction_unbounded_ = false;       // the box's min and max size do not bound a flexible track's fraction
    int column_shift_ = 0, row_shift_ = 0;  // tracks before the explicit grid's first line
    // The first item (in row-major order) of the first row's: our baseline.
    std::optional<float> first_baseline_;
    Span baseline_row_{}, baseline_column_{};

    // ---- Placement ----
    // 8.5: placement of every in-flow child, then the implicit tracks it needs.
    void place_items() {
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

    // The item's box model and own sizes against its containing block (its grid area). A side
    // its ratio gives is left to the item's own sizing, which applies min and max first and
    // lets taller content grow it.
    void resolve_item_box(GridItem& item, Size<std::optional<float>> area) {
        item.box_model = engine_.node_box(item.slot, area.width);
        item.padding_border = item.box_model.padding_border();
        item.own = engine_.own_sizes(item.slot, area, item.padding_border, false);
    }

    // The least an item's border box can be (see least_size).
    static Size<float> least(const GridItem& item) { return least_size(item.padding_border, *item.style); }

    // ---- Track sizing ----
    float gaps(std::size_t tracks, float gap) const { return tracks > 1 ? gap * static_cast<float>(tracks - 1) : 0.0f; }

    float span_size(const std::vector<Track>& tracks, Span span, float gap) const {
        float sum = 0;
        for (int i = span.start; i < span.end(); ++i)
            sum += tracks[static_cast<std::size_t>(i)].base;
        return sum + gaps(static_cast<std::size_t>(span.count), gap);
    }

    // Contribution of an item to the tracks it spans: its outer size under a constraint.
    enum class Contribution { Minimum, MinContent, MaxContent };
    float contribution(GridItem& item, Axis axis, Contribution kind) {
        if (axis == Axis::Row && rows_resized_ && item.held_row_height)
            return item.first_row_contributions[static_cast<std::size_t>(kind)].value_or(*item.held_row_height);
        if (axis == Axis::Row) {
            // A minimum its style gives (no content measured) is not moved by the baseline.
            const float shim =
                minimum_from_style(item, axis, kind) && follows(Deviation::StyleMinimumWithoutBaselineShift)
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
        if (follows(Deviation::RatioItemColumnCappedByMaxHeight) && item.style->aspect_ratio &&
            *item.style->aspect_ratio > 0 && !item.own.size.width && item.own.max.height &&
            (item.style->max_size.height.kind == Dimension::Kind::Length || item.area_height) &&
            item.style->size.height.is_auto() && (!stretches_to_row(item) || !item.area_height)) {
            const float margins = item.box_model.margin_sum().width;
            return fmin(width, width_through_ratio(item, carried_max_height(item)) + margins);
        }
        return width;
    }
    // Whether an item's minimum contribution is its set minimum or a scroll container's zero
    // one (the content-based minimum goes only where the item does not scroll in that axis).
    static bool minimum_from_style(const GridItem& item, Axis axis, Contribution kind) {
        const bool col = axis == Axis::Column;
        if (kind != Contribution::Minimum || (col ? item.own.size.width : item.own.size.height))
            return false;
        const bool auto_min = (col ? item.style->min_size.width : item.style->min_size.height).is_auto();
        const bool scrolls = col ? scrolls_horizontally(*item.style) : scrolls_vertically(*item.style);
        return (col ? item.own.min.width : item.own.min.height).has_value() || !auto_min || scrolls;
    }
    float own_contribution(GridItem& item, Axis axis, Contribution kind) {
        const bool col = axis == Axis::Column;
        float margins = col ? item.box_model.margin_sum().width : item.box_model.margin_sum().height;
        auto preferred = col ? item.own.size.width : item.own.size.height;
        if (kind == Contribution::Minimum && !preferred) {
            // The outer size with the item's used minimum as its preferred size.
            auto min = col ? item.own.min.width : item.own.min.height;
            // Its least size: its padding and border (its scrollbars may be squeezed out).
            float padding_border = col ? least(item).width : least(item).height;
            if (min)
                return fmax(*min, padding_border) + margins;
            if (minimum_from_style(item, axis, kind))
                return padding_border + margins;
            const auto& tracks = col ? columns_ : rows_;
            Span span = col ? item.column : item.row;
            bool spans_auto = false, spans_flexible = false;
            for (int i = span.start; i < span.end(); ++i) {
                spans_auto |= tracks[static_cast<std::size_t>(i)].sizing.min == MinTrack::Auto;
                spans_flexible |= tracks[static_cast<std::size_t>(i)].flexible();
            }
            if (!spans_auto || (span.count > 1 && spans_flexible))
                return padding_border + margins;
            // Content-based minimum: the min-content size, capped by the max size.
            LayoutInput child_input;
            child_input.sizing_mode = SizingMode::ContentSize;
            child_input.parent_size = {item.area_width, std::nullopt};
            if (col) {
                // Stretched to its row, or with a set height, its content's width may follow
                // that height (a ratio item's too, and with a percentage height known against
                // the row, whose percentages its content takes).
                if (follows(Deviation::ContentMinimumAtRowHeight))
                    child_input.known.height = item.stretched_height;
                if (!child_input.known.height && item.own.size.height)
                    child_input.known.height =
                        fmax(least(item).height,
                             clamp_size(*item.own.size.height, item.own.min.height, item.own.max.height));
                child_input.available = {AvailableSpace::min_content(), AvailableSpace::max_content()};
            } else {
                child_input.known.width = item.width;
                child_input.available = {AvailableSpace::definite(item.width), AvailableSpace::min_content()};
                // A ratio's height at that width is definite: its content's percentages take it.
                if (item.style->aspect_ratio && *item.style->aspect_ratio > 0)
                    child_input.sizing_mode = SizingMode::InherentSize;
            }
            float measured =
                col ? engine_.measure_width(item.slot, child_input) : engine_.measure_height(item.slot, child_input);
            // A ratio carries a definite height (or the row's, stretched) to the width: at least
            // that wide. Without one, its min height carried so floors the content's width.
            const auto ratio_height = item.own.size.height ? item.own.size.height : item.stretched_height;
            if (col && item.style->aspect_ratio && *item.style->aspect_ratio > 0 &&
                (ratio_height || item.own.min.height)) {
                float height = ratio_height ? clamp_size(*ratio_height, item.own.min.height, item.own.max.height)
                                            : *item.own.min.height;
                measured = fmax(measured, width_through_ratio(item, height));
            }
            // And the width to the height: the content-based minimum of a box with a ratio is
            // its height at that width, held at 1/64 px unless its content is taller.
            if (!col && item.style->aspect_ratio && *item.style->aspect_ratio > 0)
                measured = height_at_width(item, fmax(measured, item.width / *item.style->aspect_ratio));
            auto max = col ? item.own.max.width : item.own.max.height;
            if (max)
                measured = fmin(measured, *max);
            // A ratio carries its percentage max height, known against the row, across as a cap too
            // (not over a set height: its content's width then holds it).
            if (col && item.style->aspect_ratio && *item.style->aspect_ratio > 0 && item.own.max.height &&
                item.style->max_size.height.kind == Dimension::Kind::Percent && !stretches_to_row(item) &&
                item.style->size.height.is_auto())
                measured = fmin(measured, width_through_ratio(item, carried_max_height(item)));
            return measured + margins;
        }
        LayoutInput child_input;
        child_input.sizing_mode = SizingMode::InherentSize;
        child_input.parent_size = {item.area_width, item.area_height};
        if (col)
            child_input.known.height = item.stretched_height;
        AvailableSpace constraint =
            kind == Contribution::MaxContent ? AvailableSpace::max_content() : AvailableSpace::min_content();
        if (col)
            child_input.available = {constraint, AvailableSpace::max_content()};
        else {
            child_input.known.width = item.width;
            child_input.available = {AvailableSpace::definite(item.width), constraint};
        }
        if (col && kind == Contribution::MaxContent && !item.stretched_height && held_ratio_max_content(item) &&
            follows(Deviation::RatioMaxContentThroughHeldHeight))
            return max_content_through_held_height(item, engine_.measure_width(item.slot, child_input)) + margins;
        return (col ? engine_.measure_width(item.slot, child_input)
                    : height_at_width(item, engine_.measure_height(item.slot, child_input))) +
               margins;
    }
    // A ratio item stretched to its row with neither size nor a height limit set: its max-content
    // width is carried to its height, held at 1/64 px, and back.
    bool held_ratio_max_content(const GridItem& item) const {
        if (!ratio_unsized(item) || !stretches_to_row(item) || item.own.min.height || item.own.max.height ||
            item.own.max.width || scrolls_horizontally(*item.style))
            return false;
        for (int i = item.row.start; i < item.row.end(); ++i)
            if (rows_[static_cast<std::size_t>(i)].flexible())
                return false;
        return true;
    }
    // Never below its content's min-content width (nor its min width, which the item's sizing keeps).
    float max_content_through_held_height(const GridItem& item, float max_content) {
        const float width = width_through_ratio(item, layout_unit(max_content / *item.style->aspect_ratio));
        if (width >= max_content)
            return max_content;
        LayoutInput child_input;
        child_input.sizing_mode = SizingMode::ContentSize;
        child_input.parent_size = {item.area_width, std::nullopt};
        child_input.available = {AvailableSpace::min_content(), AvailableSpace::max_content()};
        return fmax(width, engine_.measure_width(item.slot, child_input));
    }

    // The height its width gives a ratio item held from its column by an auto margin (not a
    // taller content's): its width then follows that height.
    float height_at_width(const GridItem& item, float height) const {
        if (!ratio_stretches(item) || aligned_explicitly(item) || !follows(Deviation::RatioRowHeightHeldAtLayoutUnit))
            return height;
        const float through_ratio = item.width / *item.style->aspect_ratio;
        return std::fabs(height - through_ratio) <= 0.001f ? layout_unit(through_ratio) : height;
    }

    // Grows the base sizes (or growth limits) of the given tracks to fit `size`.
    void distribute_extra(std::vector<Track>& tracks, Span span, float gap, float size, bool limits,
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
        std::vector<float> grow(chosen.size(), 0);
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
                auto& track = tracks[chosen[k]];
                // Base sizes grow up to the growth limit; growth limits only when unbounded.
                float cap = limits ? ((track.limit == INF || track.infinitely_growable) ? INF : 0.0f)
                                   : (track.limit == INF ? INF : track.limit - (value(k) + grow[k]));
                float growth = fmin(share, fmax(0.0f, cap));
                if (growth < share)
                    frozen[k] = true;
                grow[k] += growth;
                used += growth;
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
        for (auto& track : tracks) {
            track.base = 0;
            track.limit = INF;
            track.infinitely_growable = false;
            track.spanned_limit = 0;
        }
        const bool min_constraint = space.kind == AvailableSpace::Kind::MinContent;
        const bool max_constraint = space.kind == AvailableSpace::Kind::MaxContent;
        // What an item gives the base size of a track with an auto minimum: under a constraint,
        // its contribution under it. A grid's min- and max-content widths are its columns' base
        // sizes and growth limits found from the items' minimum contributions instead (a scroll
        // container, or an item spanning flexible tracks, gives 0 there). Rows keep the
        // constraint's.
        const bool columns_at_minimums = col && follows(Deviation::ColumnsFromMinimumContributions);
        const Contribution auto_minimum = columns_at_minimums || rows_at_minimums_ ? Contribution::Minimum
                                          : min_constraint                         ? Contribution::MinContent
                                          : max_constraint                         ? Contribution::MaxContent
                                                                                   : Contribution::Minimum;
        // An auto height sizes its auto rows from the items' minimum contributions too (a
        // scrolling item's is none, a min height below the content counts), so that an item
        // spanning such a row still grows it; a ratio item keeps its content unless its style
        // gives its minimum (a set min height, or a scroll container's zero).
        const bool auto_rows_at_minimums = !col && follows(Deviation::AutoRowsFromMinimumContributions);
        const auto auto_minimum_of = [&](const GridItem& item) {
            const bool keeps_content =
                item.style->aspect_ratio && !minimum_from_style(item, Axis::Row, Contribution::Minimum);
            return auto_rows_at_minimums && auto_minimum == Contribution::MaxContent && !keeps_content
                       ? Contribution::Minimum
                       : auto_minimum;
        };

        // 11.5 step 2: items spanning one track that is not flexible.
        std::vector<float> limit_acc(tracks.size(), -INF);
        for (auto& item : items_) {
            Span span = col ? item.column : item.row;
            if (span.count != 1)
                continue;
            auto& track = tracks[static_cast<std::size_t>(span.start)];
            if (track.flexible())
                continue;
            if (track.sizing.min == MinTrack::MinContent)
                track.base = fmax(track.base, contribution(item, axis, Contribution::MinContent));
            else if (track.sizing.min == MinTrack::Auto)
                track.base = fmax(track.base, contribution(item, axis, auto_minimum_of(item)));
            limit_acc[static_cast<std::size_t>(span.start)] = fmax(limit_acc[static_cast<std::size_t>(span.start)],
                                                                   contribution(item, axis, Contribution::MaxContent));
        }
        for (std::size_t i = 0; i < tracks.size(); ++i) {
            if (limit_acc[i] > -INF)
                tracks[i].limit = fmax(tracks[i].base, limit_acc[i]);
        }

        // 11.5 step 3: items spanning several tracks, none flexible, by increasing span.
        int max_span = 1;
        for (auto& item : items_)
            max_span = std::max(max_span, (col ? item.column : item.row).count);
        auto spans_flexible = [&](Span span) {
            for (int i = span.start; i < span.end(); ++i)
                if (tracks[static_cast<std::size_t>(i)].flexible())
                    return true;
            return false;
        };
        for (int span = 2; span <= max_span; ++span) {
            // A growth limit made finite by an earlier span group no longer grows without bound.
            for (auto& track : tracks)
                track.infinitely_growable = false;
            auto pass = [&](bool limits, bool (*affected)(const Track&), Contribution kind) {
                std::vector<float> planned(tracks.size(), -INF);
                bool unordered = false;
                for (auto& item : items_) {
                    Span item_span = col ? item.column : item.row;
                    if (item_span.count != span || spans_flexible(item_span))
                        continue;
                    const float size =
                        contribution(item, axis, !limits && kind == auto_minimum ? auto_minimum_of(item) : kind);
                    distribute_extra(tracks, item_span, gap, size, limits, affected, planned);
                    if (limits) {
                        float extra = size - gaps(static_cast<std::size_t>(span), gap);
                        for (int i = item_span.start; i < item_span.end(); ++i) {
                            const auto& track = tracks[static_cast<std::size_t>(i)];
                            extra -= track.limit == INF || track.infinitely_growable ? track.base : track.limit;
                        }
                        bool bounded = false, unbounded = false;
                        for (int i = item_span.start; i < item_span.end(); ++i) {
                            auto& track = tracks[static_cast<std::size_t>(i)];
                            const bool open = track.limit == INF || track.infinitely_growable;
                            bounded |= !open;
                            unbounded |= open;
                            if (open && affected(track))
                                track.spanned_limit = fmax(track.spanned_limit, extra);
                        }
                        // One that already fits in a bounded track and an unbounded one
                        // leaves the tracks to share free space by their own limits.
                        unordered |=
                            extra <= 0 && bounded && unbounded && follows(Deviation::FittingSpanLeavesTracksUnordered);
                    }
                }
                if (unordered)
                    for (auto& track : tracks)
                        track.spanned_limit = 0;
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
                false, [](const Track& track) { return track.intrinsic_min(); }, auto_minimum);
            pass(
                false, [](const Track& track) { return track.sizing.min == MinTrack::MinContent; },
                Contribution::MinContent);
            pass(
                true, [](const Track& track) { return track.intrinsic_max(); }, Contribution::MinContent);
            pass(
                true, [](const Track& track) { return track.intrinsic_max(); }, Contribution::MaxContent);
        }

        // 11.5 step 4: items crossing flexible tracks grow the flexible tracks' intrinsic minimums
        // by the items' minimum contributions (under a constraint, their contributions under it),
        // then min-content ones by their min-content. Rows too take the minimum contributions
        // here whatever the constraint: the fraction alone brings them to their content, and a
        // max height that holds the grid finds it again from these floors.
        auto grow_flexible = [&](bool (*affected)(const Track&), Contribution kind) {
            std::vector<float> planned(tracks.size(), -INF);
            for (auto& item : items_) {
                Span span = col ? item.column : item.row;
                if (!spans_flexible(span))
                    continue;
                distribute_extra(tracks, span, gap, contribution(item, axis, kind), false, affected, planned);
            }
            for (std::size_t i = 0; i < tracks.size(); ++i)
                if (planned[i] > -INF)
                    tracks[i].base = fmax(tracks[i].base, planned[i]);
        };
        grow_flexible(
            [](const Track& track) { return track.flexible() && track.intrinsic_min(); },
            follows(Deviation::FlexibleTracksFromMinimumContributions) ? Contribution::Minimum : auto_minimum);
        grow_flexible([](const Track& track) { return track.flexible() && track.sizing.min == MinTrack::MinContent; },
                      Contribution::MinContent);

        // 11.5 step 5: unbounded growth limits become the base size.
        for (auto& track : tracks) {
            if (track.limit == INF)
                track.limit = track.base;
            track.limit = fmax(track.limit, track.base);
        }

        // 11.6: maximize tracks.
        float used = gaps(tracks.size(), gap);
        for (auto& track : tracks)
            used += track.base;
        if (max_constraint) {
            for (auto& track : tracks)
                track.base = track.limit;
        } else if (space.is_definite() && space.value > used) {
            // Equal shares, the tracks taken by how far they may grow, each share what is left over
            // the tracks still to come: that freezes tracks at their limits and passes the rest
            // on. A track grown by a spanning item may count the space that item added there.
            float free = space.value - used;
            std::vector<std::size_t> order;
            for (std::size_t i = 0; i < tracks.size(); ++i)
                if (tracks[i].base < tracks[i].limit)
                    order.push_back(i);
            // Flexible tracks take the space left before auto tracks would stretch into it.
            const bool stretching =
                auto_tracks_stretch(tracks, col ? style_.justify_content : style_.align_content) &&
                std::none_of(tracks.begin(), tracks.end(), [](const Track& track) { return track.flexible(); }) &&
                std::any_of(tracks.begin(), tracks.end(), [](const Track& track) {
                    return track.sizing.max == MaxTrack::Auto && track.spanned_limit > 0;
                });
            const bool by_spanned_growth = !stretching && follows(Deviation::SpannedGrowthOrdersFreeSpace);
            auto reach = [&](std::size_t i) {
                return (by_spanned_growth ? fmax(tracks[i].limit, tracks[i].spanned_limit) : tracks[i].limit) -
                       tracks[i].base;
            };
            std::stable_sort(order.begin(), order.end(),
                             [&](std::size_t a, std::size_t b) { return reach(a) < reach(b); });
            // Where the space falls short of their limits, each share may be held at 1/64 px.
            float reaches = 0;
            for (std::size_t i : order)
                reaches += tracks[i].limit - tracks[i].base;
            const bool held = free < reaches && follows(Deviation::GrowthSharesHeldAtLayoutUnit);
            for (std::size_t k = 0; k < order.size(); ++k) {
                auto& track = tracks[order[k]];
                const std::size_t left = order.size() - k;
                const float even = free / static_cast<float>(left);
                const float share = held && left > 1 ? layout_unit(even) : even;
                const float growth = fmin(share, track.limit - track.base);
                track.base += growth;
                free -= growth;
            }
        }

        // 11.7: expand flexible tracks.
        bool any_flexible = false;
        for (auto& track : tracks)
            any_flexible |= track.flexible();
        if (any_flexible && !min_constraint) {
            float fr = 0;
            if (space.is_definite()) {
                fr = find_fraction(tracks, 0, static_cast<int>(tracks.size()), space.value - gaps(tracks.size(), gap));
            } else {
                for (auto& track : tracks)
                    if (track.flexible())
                        fr = fmax(fr, track.base);
                for (auto& item : items_) {
                    Span span = col ? item.column : item.row;
                    if (!spans_flexible(span))
                        continue;
                    float size = contribution(item, axis, Contribution::MaxContent) -
                                 gaps(static_cast<std::size_t>(span.count), gap);
                    fr = fmax(fr, find_fraction(tracks, span.start, span.end(), size));
                }
                // The container's min and max size bound the grid the fraction gives.
                auto min = col ? own_.min.width : own_.min.height;
                auto max = col ? own_.max.width : own_.max.height;
                float padding_border = col ? padding_border_.width : padding_border_.height;
                float total = gaps(tracks.size(), gap);
                for (auto& track : tracks)
                    total += track.flexible() ? fmax(track.base, fr) : track.base;
                if (!fraction_unbounded_ && inherent() && min && total + padding_border < *min)
                    fr = find_fraction(tracks, 0, static_cast<int>(tracks.size()),
                                       *min - padding_border - gaps(tracks.size(), gap));
                else if (!fraction_unbounded_ && inherent() && max && total + padding_border > *max) {
                    // Rows the fraction would take past the max height are sized again in it, as
                    // a definite height: an auto row of items without an automatic minimum (scroll
                    // containers) gives way there too.
                    if (!col && follows(Deviation::RowsPastMaxHeightSizedInIt)) {
                        size_tracks(axis, AvailableSpace::definite(fmax(0.0f, *max - padding_border)));
                        return;
                    }
                    fr = find_fraction(tracks, 0, static_cast<int>(tracks.size()),
                                       *max - padding_border - gaps(tracks.size(), gap));
                }
            }
            // The flexible tracks' edges may sit at 1/64 px along the running sum of their
            // fractions. The sum is kept in double: in float, three thirds of 100 px round up to
            // 100 exactly and the last track takes the 1/64 px the browser leaves out.
            const bool edges_held = follows(Deviation::FlexibleTrackEdgesHeldAtLayoutUnit);
            double reach = 0;
            float placed = 0;
            for (auto& track : tracks) {
                if (!track.flexible() || track.base > fr)
                    continue;
                reach += fr;
                const auto edge =
                    edges_held ? static_cast<float>(std::trunc(reach * 64.0) / 64.0) : static_cast<float>(reach);
                track.base = edge - placed;
                placed = edge;
            }
        }

        // 11.8: stretch auto tracks into the remaining definite space.
        if (space.is_definite())
            stretch_auto_tracks(tracks, gap, space.value, col ? style_.justify_content : style_.align_content);
    }

    // Whether auto tracks stretch into the room left: normal or stretch alignment.
    static bool auto_tracks_stretch(const std::vector<Track>& tracks, std::optional<AlignContent> distribution) {
        return (!distribution || *distribution == AlignContent::Stretch) &&
               std::any_of(tracks.begin(), tracks.end(),
                           [](const Track& track) { return track.sizing.max == MaxTrack::Auto; });
    }

    // Auto tracks share the room the tracks leave in `space`, under normal or stretch alignment.
    void stretch_auto_tracks(std::vector<Track>& tracks, float gap, float space,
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
    static float find_fraction(const std::vector<Track>& tracks, int begin, int end, float space) {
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

    float track_total(const std::vector<Track>& tracks, float gap) const {
        float total = gaps(tracks.size(), gap);
        for (auto& track : tracks)
            total += track.base;
        return total;
    }

    // A content size (a flex base size from the content) reaches the grid's own min size where
    // auto tracks would stretch into it (normal or stretch distribution).
    // (Own sizes are not resolved for a content size: the style's is the border box's.)
    static float content_held_by_min(float border, const Dimension& min, std::optional<float> basis,
                                     const std::vector<Track>& tracks, std::optional<AlignContent> distribution) {
        if (!follows(Deviation::ContentSizeHeldByMinWhereTracksStretch))
            return border;
        const std::optional<float> value = resolve(min, basis);
        if (!value || border >= *value || !auto_tracks_stretch(tracks, distribution))
            return border;
        return *value;
    }

    void determine_width() {
        column_gap_ = resolve_or_zero(style_.gap.width, inner_.width);
        row_gap_ = resolve_or_zero(style_.gap.height, inner_.height);
        if (inner_.width) {
            size_tracks(Axis::Column, AvailableSpace::definite(*inner_.width));
            return;
        }
        AvailableSpace space =
            shrink_space(input_.available.width, box_model_.margin_sum().width + padding_border_.width);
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
        content_width_ = inner;
        float border = inner + padding_border_.width;
        // A width from the content holds the padding and border the ratio carries across.
        if (input_.carries_padding_through_ratio(style_))
            border = fmax(border, padding_border_.height * *style_.aspect_ratio);
        if (inherent())
            border = clamp_size(border, own_.min.width, own_.max.width);
        else
            border = content_held_by_min(border, style_.min_size.width, input_.parent_size.width, columns_,
                                         style_.justify_content);
        border = fmax(border, padding_border_.width);
        inner_.width = border - padding_border_.width;
        node_size_.width = border;
        column_gap_ = resolve_or_zero(style_.gap.width, inner_.width);
        size_tracks(Axis::Column, AvailableSpace::definite(*inner_.width));
    }

    // ---- Item sizes ----
    enum class Alignment { Start, End, Center, Stretch };
    Alignment self_alignment(std::optional<AlignItems> align, bool has_preferred) const {
        // normal behaves as stretch, or as start for a box with a preferred size.
        if (!align || *align == AlignItems::Normal)
            return has_preferred ? Alignment::Start : Alignment::Stretch;
        switch (*align) {
            case AlignItems::End:
            case AlignItems::FlexEnd:
                return Alignment::End;
            case AlignItems::Center:
                return Alignment::Center;
            case AlignItems::Stretch:
                return Alignment::Stretch;
            default:
                return Alignment::Start;  // baseline: from the start, then moved to the row's baseline
        }
    }

    // An item with a ratio and neither size set is stretched like one without: its width to
    // the column (its height following through the ratio), unless align-self: stretch stretches
    // its height to the row, when the width follows the height instead.
    // Under normal alignment its height is still the row's while the columns are sized again,
    // so that its width contribution is the row's height through the ratio.
    bool ratio_unsized(const GridItem& item) const {
        const Style& style = *item.style;
        return style.aspect_ratio && *style.aspect_ratio > 0 && !item.own.size.width && !item.own.size.height;
    }
    // An alignment of its own or the container's: its own normal (kept on a ratio box) is
    // normal whatever the container's align-items.
    bool aligned_explicitly(const GridItem& item) const {
        return item.style->align_self ? *item.style->align_self != AlignItems::Normal : style_.align_items.has_value();
    }
    // So does an auto horizontal margin, which keeps the width from stretching.
    bool ratio_stretches(const GridItem& item) const {
        return ratio_unsized(item) && stretches_to_row(item) &&
               (aligned_explicitly(item) || item.box_model.margin_auto.left || item.box_model.margin_auto.right);
    }
    // A grid of one column laid out first at another width (see LayoutInput::earlier_width): an
    // item filling the column had its width there too.
    std::optional<float> earlier_width_filling_one_column(const GridItem& item) const {
        if (!input_.earlier_width || columns_.size() != 1 || input_.run_mode != RunMode::PerformLayout ||
            item.style->aspect_ratio || item.own.size.width || item.box_model.margin_auto.left ||
            item.box_model.margin_auto.right || percent_besides_margins(*item.style) ||
            item.style->margin.left.kind == LengthPercentageAuto::Kind::Percent ||
            item.style->margin.right.kind == LengthPercentageAuto::Kind::Percent)
            return std::nullopt;
        const float earlier = fmax(least(item).width, clamp_size(*input_.earlier_width - padding_border_.width -
                                                                     item.box_model.margin_sum().width,
                                                                 item.own.min.width, item.own.max.width));
        if (std::fabs(earlier - item.width) <= 0.001f)
            return std::nullopt;
        return earlier;
    }
    // Whether its alignment stretches it to its row (no auto vertical margin holds it).
    bool stretches_to_row(const GridItem& item) const {
        auto align = item.style->align_self ? item.style->align_self : style_.align_items;
        return (!align || *align == AlignItems::Stretch || *align == AlignItems::Normal) &&
               !item.box_model.margin_auto.top && !item.box_model.margin_auto.bottom;
    }
    // Whether a stretched height is just the item's own auto height at its width (its row sized
    // by it alone).
    bool is_own_auto_height(const GridItem& item, float height, Size<float> area) {
        LayoutInput probe;
        probe.sizing_mode = SizingMode::InherentSize;
        probe.parent_size = {area.width, area.height};
        probe.known = {item.width, std::nullopt};
        probe.available = {AvailableSpace::definite(area.width), AvailableSpace::definite(area.height)};
        return fabs(engine_.measure_height(item.slot, probe) - height) <= 0.01f;
    }
    // Its height stretched to a row area that tall, within its limits.
    float stretched_height(const GridItem& item, float area) const {
        return fmax(least(item).height,
                    clamp_size(area - item.box_model.margin_sum().height, item.own.min.height, item.own.max.height));
    }
    // Its max height as the ratio carries it across: a min height above it wins.
    static float carried_max_height(const GridItem& item) {
        return fmax(*item.own.max.height, item.own.min.height.value_or(0.0f));
    }
    // The width a height gives through its ratio, within its limits (a height found from it
    // again may fall just below the one that gave it).
    float width_through_ratio(const GridItem& item, float height) const {
        return fmax(least(item).width,
                    clamp_size(ratio_width(height, *item.style->aspect_ratio), item.own.min.width, item.own.max.width));
    }

    // A width through the ratio stays at least the content's min-content width while the min
    // width is auto (not where the item scrolls horizontally; clipping does not count).
    // `height`, when given, is the item's own height its content is found at. With `through_ratio`
    // the floor is the width its min-content width's height (held at 1/64 px) gives back.
    float floored_at_min_content(const GridItem& item, float width, Size<float> area,
                                 std::optional<float> height = std::nullopt, bool through_ratio = false) {
        if (!item.style->min_size.width.is_auto() || scrolls_horizontally(*item.style))
            return width;
        LayoutInput child_input;
        child_input.sizing_mode = SizingMode::ContentSize;
        // Only its percentage padding and margins resolve (against the width): a percentage max
        // height carried through the ratio must not cap the content's width, whatever its box.
        child_input.parent_size = {area.width, std::nullopt};
        child_input.known.height = height;
        child_input.available = {AvailableSpace::min_content(), AvailableSpace::max_content()};
        float min_content = engine_.measure_width(item.slot, child_input);
        if (through_ratio)
            min_content = width_through_ratio(item, layout_unit(min_content / *item.style->aspect_ratio));
        return fmax(width, item.own.max.width ? fmin(min_content, *item.own.max.width) : min_content);
    }

    // Each item's width in its column area (justify-self is always normal here).
    void size_item_widths() {
        // An item's area spans the space justify-content puts between its columns too.
        column_pos_ = track_positions(columns_, column_gap_, *inner_.width, style_.justify_content);
        for (auto& item : items_) {
            const auto last = static_cast<std::size_t>(item.column.end() - 1);
            float area =
                column_pos_[last] + columns_[last].base - column_pos_[static_cast<std::size_t>(item.column.start)];
            item.area_width = area;
            resolve_item_box(item, {area, std::nullopt});
            const auto& box_model = item.box_model;
            bool auto_margins = box_model.margin_auto.left || box_model.margin_auto.right;
            // A ratio stretches too when neither side is set (the height then follows).
            bool ratio = item.style->aspect_ratio.has_value() &&
                         (!ratio_unsized(item) || !follows(Deviation::UnsizedRatioItemStretchedToColumn));
            std::optional<float> width = item.own.size.width;
            if (!width && !auto_margins && !ratio)
                width = area - box_model.margin_sum().width;
            if (!width) {
                LayoutInput child_input;
                child_input.sizing_mode = SizingMode::InherentSize;
                child_input.parent_size = {area, std::nullopt};
                child_input.available = {AvailableSpace::definite(area), AvailableSpace::max_content()};
                // A ratio's width follows its percentage height only once the row is final (see
                // lay_out_items): its width here is its content's.
                if (rows_resized_ && !item.style->aspect_ratio && wraps_at_percent_height(*item.style))
                    break_lines_at_row(item, child_input);
                // Held from its column by an auto margin, its content's width follows the height its
                // row stretches it to: found at that height once the rows are known (the rows
                // sized again take its width as found without it). So does a percentage height of
                // that row.
                if (widths_at_row_heights_ && width_follows_row_height(item) &&
                    follows(Deviation::AutoMarginItemWidthAtRowHeight)) {
                    // Its percentage sizes resolve against that row.
                    const float row_area = span_size(rows_, item.row, row_gap_);
                    resolve_item_box(item, {area, row_area});
                    child_input.known.height =
                        item.own.size.height
                            ? fmax(least(item).height,
                                   clamp_size(*item.own.size.height, item.own.min.height, item.own.max.height))
                            : stretched_height(item, row_area);
                    resolve_item_box(item, {area, std::nullopt});
                }
                width = engine_.measure_width(item.slot, child_input);
            }
            // A min height carries through the ratio to a stretched width.
            if (ratio_unsized(item) && item.own.min.height)
                width = fmax(*width, *item.own.min.height * *item.style->aspect_ratio);
            // Its fixed max height carries through the ratio as its layout's will, so that its row
            // takes the height at that width.
            if (ratio_unsized(item) && !ratio_stretches(item) && item.own.max.height &&
                item.style->max_size.height.kind == Dimension::Kind::Length)
                width = fmin(*width, width_through_ratio(item, carried_max_height(item)));
            // And its padding and border, the least height it can have, past its column too.
            if (ratio_unsized(item))
                width = fmax(*width, item.padding_border.height * *item.style->aspect_ratio);
            item.width = fmax(least(item).width, clamp_size(*width, item.own.min.width, item.own.max.width));
        }
    }

    // An item held from its column by an auto margin whose content's width follows the height its
    // row gives it (see size_item_widths).
    bool widths_follow_stretched_rows() const {
        return std::any_of(items_.begin(), items_.end(),
                           [&](const GridItem& item) { return width_follows_row_height(item); });
    }
    // Held from its column by an auto margin, its content's width follows the height it has in
    // its row: stretched to it, a percentage of it, or held by a percentage of it.
    bool width_follows_row_height(const GridItem& item) const {
        const Style& style = *item.style;
        if (!(item.box_model.margin_auto.left || item.box_model.margin_auto.right) || item.own.size.width ||
            style.aspect_ratio || !width_follows_stretched_row(item))
            return false;
        if (style.size.height.kind == LengthPercentageAuto::Kind::Percent)
            return true;
        // A set height, held by a percentage min or max height of that row.
        if (item.own.size.height)
            return style.min_size.height.kind == Dimension::Kind::Percent ||
                   style.max_size.height.kind == Dimension::Kind::Percent;
        return stretches_to_row(item);
    }
    // Its content's width, or a wrapping column's lines breaking at that height.
    bool width_follows_stretched_row(const GridItem& item) const {
        return content_width_follows_height(item) || is_wrapping_column(*item.style);
    }

    // Once the rows are sized, a wrapping column's lines break at its row's height (stretched to
    // it, or a percentage of it), and its width is theirs.
    void break_lines_at_row(GridItem& item, LayoutInput& child_input) {
        const float row_area = span_size(rows_, item.row, row_gap_);
        child_input.parent_size.height = row_area;
        if (stretches_to_row(item) && item.style->size.height.is_auto()) {
            resolve_item_box(item, {item.area_width, row_area});  // its limits against the row
            child_input.known.height = stretched_height(item, row_area);
            resolve_item_box(item, {item.area_width, std::nullopt});
        }
    }

    bool spans_only_zero_flexible_columns(const GridItem& item) const {
        for (int i = item.column.start; i < item.column.end(); ++i)
            if (columns_[static_cast<std::size_t>(i)].intrinsic_min() ||
                !columns_[static_cast<std::size_t>(i)].flexible())
                return false;
        return true;
    }

    bool spans_intrinsic_minimum_column(const GridItem& item) const {
        for (int i = item.column.start; i < item.column.end(); ++i)
            if (columns_[static_cast<std::size_t>(i)].intrinsic_min())
                return true;
        return false;
    }

    bool spans_only_fixed_minimum_flexible_columns(const GridItem& item) const {
        for (int i = item.column.start; i < item.column.end(); ++i) {
            const Track& column = columns_[static_cast<std::size_t>(i)];
            if (!column.flexible() || column.intrinsic_min())
                return false;
        }
        return true;
    }

    bool spans_flexible_column(const GridItem& item) const {
        for (int i = item.column.start; i < item.column.end(); ++i)
            if (columns_[static_cast<std::size_t>(i)].flexible())
                return true;
        return false;
    }

    // An item whose width depends on its row's height is sized again once the rows are: a
    // wrapping column stretched to its rows (its lines break at their height), and a ratio whose
    // height is stretched to the row or a percentage of it (the width follows it), and a stretched
    // item, or one with a percentage height, whose content's width follows its height. The
    // columns are sized again with the rows' heights known, then the rows at the
    // new widths. The columns are sized in the grid's width unless another space is given.
    bool resize_columns_at_row_heights(std::optional<AvailableSpace> space = std::nullopt) {
        bool any = false;
        for (auto& item : items_) {
            const Style& style = *item.style;
            // A set width holds a wrapping column's width whatever its lines; one without
            // children has no lines to break.
            const bool column_wrap = is_wrapping_column(style) &&
                                     style.size.width.kind != LengthPercentageAuto::Kind::Length &&
                                     !engine_.children(item.slot).empty();
            // A percentage height resolves against the row instead of stretching to it.
            bool stretched = !item.own.size.height && !style.aspect_ratio && stretches_to_row(item) &&
                             style.size.height.kind != LengthPercentageAuto::Kind::Percent;
            // A wrapping column's lines at its row's height change no column it spans when each is
            // flexible with a fixed minimum in a given width: no contribution sizes those.
            if (column_wrap && !content_width_ && spans_only_fixed_minimum_flexible_columns(item))
                stretched = false;
            // Columns of a zero minimum that share out a definite width take nothing from it.
            const bool content_follows = stretched && style.size.height.is_auto() &&
                                         content_width_follows_height(item) &&
                                         (space || !spans_only_zero_flexible_columns(item));
            bool ratio_percent = style.aspect_ratio && *style.aspect_ratio > 0 &&
                                 style.size.height.kind == LengthPercentageAuto::Kind::Percent &&
                                 style.size.width.kind != LengthPercentageAuto::Kind::Length;
            // A percentage width is indefinite while the columns are sized: such a ratio item
            // counts as one without a width there (in a flexible column, only where its
            // contribution sets the column's minimum, or the fraction, in a width from the content).
            const bool width_unset =
                !item.own.size.width || (style.size.width.kind == LengthPercentageAuto::Kind::Percent &&
                                         (!spans_flexible_column(item) || spans_intrinsic_minimum_column(item) ||
                                          (space && !space->is_definite())));
            // Columns of a zero minimum that share out a definite width take nothing from it.
            const bool stretched_ratio = !ratio_percent && style.aspect_ratio && *style.aspect_ratio > 0 &&
                                         width_unset && !item.own.size.height && stretches_to_row(item) &&
                                         (space || !spans_only_zero_flexible_columns(item));
            // Not stretched (or of a set height), its percentage min height, known against the
            // row, carries through the ratio to its width.
            const bool ratio_percent_min = style.aspect_ratio && *style.aspect_ratio > 0 && width_unset &&
                                           (style.size.height.kind == LengthPercentageAuto::Kind::Length ||
                                            (style.size.height.is_auto() && !stretches_to_row(item))) &&
                                           style.min_size.height.kind == Dimension::Kind::Percent;
            // So does its percentage max height, whatever its alignment.
            const bool ratio_percent_max = style.aspect_ratio && *style.aspect_ratio > 0 && width_unset &&
                                           style.max_size.height.kind == Dimension::Kind::Percent;
            // Columns of a zero minimum that share out a definite width take nothing from it.
            const bool percent_follows =
                !style.aspect_ratio &&
                ((style.size.height.kind == LengthPercentageAuto::Kind::Percent && content_width_follows_height(item) &&
                  (space || !spans_only_zero_flexible_columns(item))) ||
                 (lines_follow_percent_height(item.slot) &&
                  style.size.width.kind != LengthPercentageAuto::Kind::Length));
            // A percentage max height, known against the row, caps the height its content's width
            // follows.
            const bool percent_max_follows = !style.aspect_ratio &&
                                             style.max_size.height.kind == Dimension::Kind::Percent &&
                                             content_width_follows_height(item);
            // So does a percentage min height, known against the row, raise a set height.
            const bool percent_min_follows = !style.aspect_ratio && item.own.size.height &&
                                             style.min_size.height.kind == Dimension::Kind::Percent &&
                                             content_width_follows_height(item);
            // A set width is its contribution whatever its content: no column changes with it.
            const bool width_set = style.size.width.kind == LengthPercentageAuto::Kind::Length;
            if (!(column_wrap && stretched) && !ratio_percent && !stretched_ratio &&
                ((!content_follows && !percent_follows && !percent_max_follows && !percent_min_follows) || width_set) &&
                !ratio_percent_min && !ratio_percent_max)
                continue;
            float area = content_rows_.empty() ? span_size(rows_, item.row, ratio_row_gap_.value_or(row_gap_))
                                               : span_size(content_rows_, item.row, 0.0f);
            // The space align-content puts between the rows belongs to an item spanning them.
            if (content_rows_.empty() && item.row.count > 1 && inner_.height && style_.align_content &&
                distributes_space(*style_.align_content)) {
                const auto pos = track_positions(rows_, row_gap_, *inner_.height, style_.align_content);
                const auto last = static_cast<std::size_t>(item.row.end() - 1);
                area = pos[last] + rows_[last].base - pos[static_cast<std::size_t>(item.row.start)];
            }
            item.area_height = area;
            // Held from its column by an auto margin, a wrapping column its percentage max height
            // breaks there changes no row with its new width: the rows sized again keep its row.
            if (follows(Deviation::AutoMarginItemKeepsFirstRow) && !style.aspect_ratio && is_wrapping_column(style) &&
                style.size.height.is_auto() && style.max_size.height.kind == Dimension::Kind::Percent &&
                style.min_size.height.kind != Dimension::Kind::Percent &&
                (item.box_model.margin_auto.left || item.box_model.margin_auto.right))
                item.held_row_height = area;
            if ((column_wrap && stretched) || stretched_ratio || content_follows) {
                // Its percentage margins count as none while the columns are sized, also in the
                // height stretched to the row.
                resolve_item_box(item, {std::nullopt, area});
                item.stretched_height = stretched_height(item, area);
                if (content_follows && item.style->display == Display::Block &&
                    (item.box_model.margin_auto.left || item.box_model.margin_auto.right) &&
                    follows(Deviation::AutoMarginItemKeepsFirstRow))
                    // A percentage min height resolved against the row raises the item past it,
                    // not the row.
                    item.held_row_height = fmin(*item.stretched_height + item.box_model.margin_sum().height, area);
            }
            any = true;
        }
        if (!any)
            return false;
        for (auto& item : items_) {
            item.area_width.reset();
            resolve_item_box(item, {std::nullopt, item.area_height});
        }
        size_tracks(Axis::Column, space.value_or(AvailableSpace::definite(*inner_.width)));
        for (auto& item : items_)
            item.area_height = item.stretched_height = std::nullopt;
        return true;
    }

    // Whether an item takes part in its start row's baseline alignment (one spanning rows does
    // too). One whose height depends on its row's (a percentage) keeps its place, though it may
    // join by the baseline its content gives it (see PercentHeightItemJoinsBaselineByContent).
    bool shares_baseline(const GridItem& item) const { return aligned_by_baseline(item) && !height_follows_row(item); }
    bool aligned_by_baseline(const GridItem& item) const {
        return either(item.style->align_self, style_.align_items) == AlignItems::Baseline &&
               !item.box_model.margin_auto.top && !item.box_model.margin_auto.bottom;
    }
    static bool height_follows_row(const GridItem& item) {
        const auto percent = [](const Dimension& side) { return side.kind == Dimension::Kind::Percent; };
        return percent(item.style->size.height) || percent(item.style->min_size.height) ||
               percent(item.style->max_size.height);
    }

    // Items aligned by baseline in one start row share the lowest of their baselines; the row
    // is sized with each item's shift (11.5 step 1), found at the item's width.
    void find_baseline_shims() {
        std::vector<float> shared;
        std::vector<std::size_t> sharing;
        for (std::size_t index = 0; index < items_.size(); ++index) {
            auto& item = items_[index];
            item.baseline_shim = 0;
            if (!aligned_by_baseline(item))
                continue;
            std::optional<float> height = item.own.size.height;
            if (height)
                height = fmax(least(item).height, clamp_size(*height, item.own.min.height, item.own.max.height));
            LayoutInput child_input;
            child_input.run_mode = RunMode::PerformLayout;
            child_input.sizing_mode = SizingMode::InherentSize;
            child_input.parent_size = {item.area_width, std::nullopt};
            child_input.known = {item.width, height};
            child_input.available = {AvailableSpace::definite(item.area_width.value_or(item.width)),
                                     AvailableSpace::max_content()};
            LayoutOutput out = engine_.compute(item.slot, child_input);
            const auto own_baseline = engine_.first_baseline(item.slot, out, item.area_width);
            // One whose height follows its row's may join with the baseline its content gives it,
            // its content's height shifted.
            if (height_follows_row(item) &&
                (!own_baseline || !follows(Deviation::PercentHeightItemJoinsBaselineByContent)))
                continue;
            // Kept in the shim until the row's shared baseline is known.
            item.baseline_shim = item.box_model.margin.top + own_baseline.value_or(out.size.height);
            const auto row = static_cast<std::size_t>(item.row.start);
            if (shared.size() <= row)
                shared.resize(row + 1, -INF);
            shared[row] = fmax(shared[row], item.baseline_shim);
            sharing.push_back(index);
        }
        for (auto index : sharing) {
            auto& item = items_[index];
            item.baseline_shim = shared[static_cast<std::size_t>(item.row.start)] - item.baseline_shim;
        }
    }

    // Whether an item's width may follow its row's height through its ratio, neither side set or
    // a percentage height, or through its content (see resize_columns_at_row_heights).
    bool widths_follow_rows() const {
        return std::any_of(items_.begin(), items_.end(), [&](const GridItem& item) {
            const Style& style = *item.style;
            // A percentage width is indefinite while the columns are sized, so counts as auto.
            if (style.aspect_ratio && *style.aspect_ratio > 0 &&
                (style.size.width.is_auto() || style.size.width.kind == LengthPercentageAuto::Kind::Percent) &&
                style.size.height.is_auto())
                return true;
            if (percent_height_ratio(item))
                return true;
            // So does a percentage min height over a set one, known against the row.
            if (style.aspect_ratio && *style.aspect_ratio > 0 &&
                style.min_size.height.kind == Dimension::Kind::Percent &&
                style.size.height.kind == LengthPercentageAuto::Kind::Length &&
                style.size.width.kind != LengthPercentageAuto::Kind::Length)
                return true;
            // A wrapping column breaks its lines at a percentage of its row's height.
            if (!style.aspect_ratio && lines_follow_percent_height(item.slot))
                return true;
            if (!style.aspect_ratio && style.size.height.kind == LengthPercentageAuto::Kind::Percent)
                return content_width_follows_height(item);
            // So does a percentage max height capping the height its content's width follows.
            if (!style.aspect_ratio && style.max_size.height.kind == Dimension::Kind::Percent &&
                content_width_follows_height(item))
                return true;
            // A wrapping column breaks its lines at a percentage max height of its row, stretched or not.
            if (is_wrapping_column(style) && style.max_size.height.kind == Dimension::Kind::Percent)
                return true;
            if (!style.size.height.is_auto() || style.aspect_ratio || !stretches_to_row(item))
                return false;
            // A wrapping column stretched to its row breaks its lines at the row's height (one
            // without children has none).
            return (is_wrapping_column(style) && !engine_.node(item.slot).leaf()) || content_width_follows_height(item);
        });
    }

    // A ratio item with a percentage height or max height and no set width: its width follows the
    // row's height.
    static bool percent_height_ratio(const GridItem& item) {
        const Style& style = *item.style;
        return style.aspect_ratio && *style.aspect_ratio > 0 &&
               (style.size.height.kind == LengthPercentageAuto::Kind::Percent ||
                style.max_size.height.kind == Dimension::Kind::Percent) &&
               style.size.width.kind != LengthPercentageAuto::Kind::Length;
    }

    static bool has_percent_padding(const Style& style) {
        return any_percent(style.padding.left, style.padding.right, style.padding.top, style.padding.bottom);
    }

    // Whether an item's content takes its width from the item's height: a child's ratio carries a
    // percentage height across, or a single-line row or a grid stretches a ratio child with neither
    // size set, or a child stretched by a single-line row or a grid (its rows stretched to that
    // height) is a wrapping column or has content that does so in turn, or a block's or flex
    // row's child with a percentage height (or a block's with a percentage min height and
    // percentage padding) has such content.
    // A set width holds the item's width whatever its content does.
    bool content_width_follows_height(const GridItem& item) const {
        return item.style->size.width.kind != LengthPercentageAuto::Kind::Length &&
               content_follows_height(item.slot, 0);
    }
    // A wrapping column breaking its lines at a percentage of its containing block's height:
    // one without children has no lines whose width could follow it.
    bool lines_follow_percent_height(std::uint32_t slot) const {
        const NodeData& node = engine_.node(slot);
        return wraps_at_percent_height(node.style) && !node.leaf();
    }
    bool content_follows_height(std::uint32_t slot, int depth) const {
        const NodeData& node = engine_.node(slot);
        if (node.child_width_from_height)
            return true;
        const Style& style = node.style;
        const bool row =
            style.display == Display::Flex && style.flex_wrap == FlexWrap::NoWrap &&
            (style.flex_direction == FlexDirection::Row || style.flex_direction == FlexDirection::RowReverse);
        const bool column = style.display == Display::Flex && style.flex_wrap == FlexWrap::NoWrap && !row;
        if ((style.display == Display::Block || column) && depth < 8) {
            // A block child's percentage height follows this height, and its content may in turn
            // (a single-line column's item's too, its basis).
            for (auto child_id : engine_.children(slot)) {
                const std::uint32_t child_slot = slot_index(child_id);
                const Style& child = engine_.node(child_slot).style;
                if (child.display == Display::None || child.position == Position::Absolute)
                    continue;
                // A wrapping column sized by a percentage of this height (its height, min or max
                // height) is laid out again at it: its lines may break there.
                if (lines_follow_percent_height(child_slot))
                    return true;
                // So does a percentage min height where percentage padding has the child laid
                // out again at this height.
                const bool percent_min = child.min_size.height.kind == Dimension::Kind::Percent &&
                                         has_percent_padding(child) &&
                                         follows(Deviation::PercentMinHeightWithPercentPaddingFollowsRow);
                if ((child.size.height.kind == LengthPercentageAuto::Kind::Percent || percent_min) &&
                    !engine_.node(child_slot).leaf() && content_follows_height(child_slot, depth + 1))
                    return true;
            }
            return false;
        }
        // A wrapping row's lines do not stretch its items to its height; only their percentage
        // heights follow it.
        const bool wrapping_row =
            style.display == Display::Flex && style.flex_wrap != FlexWrap::NoWrap &&
            (style.flex_direction == FlexDirection::Row || style.flex_direction == FlexDirection::RowReverse);
        if (!row && !wrapping_row && style.display != Display::Grid)
            return false;
        for (auto child_id : engine_.children(slot)) {
            const std::uint32_t child_slot = slot_index(child_id);
            const Style& child = engine_.node(child_slot).style;
            const auto align = child.align_self ? child.align_self : style.align_items;
            if (child.display == Display::None || child.position == Position::Absolute)
                continue;
            // A child's percentage height follows this height whatever its alignment, and a
            // wrapping column's lines break there.
            if (wraps_at_percent_height(child))
                return true;
            if (child.size.height.kind == LengthPercentageAuto::Kind::Percent && depth < 8 &&
                !engine_.node(child_slot).leaf() && content_follows_height(child_slot, depth + 1))
                return true;
            if (wrapping_row)
                continue;
            // An auto vertical margin holds it from stretching, as its alignment would.
            if (!child.size.height.is_auto() ||
                (align && *align != AlignItems::Stretch && *align != AlignItems::Normal) ||
                child.margin.top.is_auto() || child.margin.bottom.is_auto())
                continue;
            if (child.aspect_ratio && *child.aspect_ratio > 0) {
                // A percentage width counts as auto while the widths are found from the content.
                if (child.size.width.is_auto() || child.size.width.kind == LengthPercentageAuto::Kind::Percent)
                    return true;
                continue;
            }
            if (is_wrapping_column(child) ||
                (depth < 8 && !engine_.node(child_slot).leaf() && content_follows_height(child_slot, depth + 1)))
                return true;
        }
        return false;
    }

    // A width from the content: items whose width follows their row's height give the columns
    // sized again at the rows' heights, under the constraint that sized them first (their
    // fractions found from those contributions too), and the grid takes them. Rows from the
    // content may be left unstretched to a height the grid's ratio gives.
    void widen_to_columns_at_row_heights(bool rows_from_content) {
        const bool auto_height = !inner_.height;
        rows_from_content = rows_from_content && follows(Deviation::RatioGridRowsFromContent);
        if (style_.gap.width.kind == LengthPercentage::Kind::Percent &&
            follows(Deviation::PercentColumnGapNoneWhileWidened)) {
            // The items take their widths, and their rows the heights, from the columns as the
            // content sized them, a percentage gap as none.
            column_gap_ = resolve_or_zero(style_.gap.width, std::nullopt);
            size_tracks(Axis::Column, AvailableSpace::definite(*inner_.width));
        }
        if (content_width_ && *content_width_ < *inner_.width) {
            // Nor are those columns stretched to a min width first.
            size_tracks(Axis::Column, AvailableSpace::definite(*content_width_));
        }
        size_item_widths();
        determine_height();
        if (rows_from_content) {
            // Its flexible rows as its content sizes them, not held by its min and max height.
            fraction_unbounded_ = true;
            size_tracks(Axis::Row, AvailableSpace::max_content());
            fraction_unbounded_ = false;
            // Its auto rows still stretch into the room its min height leaves, also as content
            // (a flex base size).
            const auto min_height =
                inherent() ? own_.min.height
                           : engine_.own_sizes(slot_, input_.parent_size, padding_border_, false).min.height;
            if (min_height)
                stretch_auto_tracks(rows_, row_gap_, fmax(0.0f, *min_height - padding_border_.height),
                                    style_.align_content);
        } else if (auto_height && rows_held_by_own_limits())
            unhold_rows_for_columns();
        const AvailableSpace space =
            shrink_space(input_.available.width, box_model_.margin_sum().width + padding_border_.width);
        column_gap_ = resolve_or_zero(style_.gap.width, std::nullopt);
        std::optional<float> inner;
        if (!space.is_definite()) {
            if (resize_columns_at_row_heights(space))
                inner = track_total(columns_, column_gap_);
        } else if (!follows(Deviation::FitContentFromEachConstraintsRows)) {
            if (resize_columns_at_row_heights(space))
                inner = track_total(columns_, column_gap_);
        } else if (resize_columns_at_row_heights(AvailableSpace::max_content())) {
            // fit-content between the widths found under each constraint, each from the rows its
            // own columns give, not from the rows of the room's width.
            LayoutInput probe = input_;
            probe.available.width = AvailableSpace::max_content();
            const float max_content = engine_.measure_width(slot_, probe) - padding_border_.width;
            probe.available.width = AvailableSpace::min_content();
            const float min_content = engine_.measure_width(slot_, probe) - padding_border_.width;
            inner = fmin(max_content, fmax(min_content, space.value));
        }
        float border = inner.value_or(0.0f) + padding_border_.width;
        // The columns sized again keep the padding and border the ratio carries across too.
        if (inner && input_.carries_padding_through_ratio(style_))
            border = fmax(border, padding_border_.height * *style_.aspect_ratio);
        if (inherent())
            border = clamp_size(border, own_.min.width, own_.max.width);
        else
            border = content_held_by_min(border, style_.min_size.width, input_.parent_size.width, columns_,
                                         style_.justify_content);
        if (inner && space.kind != AvailableSpace::Kind::MinContent &&
            follows(Deviation::MaxContentWidthAtLeastMinContent)) {
            // A ratio item's row may be taller at its min-content width than at its max-content
            // one, and its width through the ratio with it: the max-content width, and so a
            // fit-content one, is never below the min-content width.
            LayoutInput min_content = input_;
            min_content.available.width = AvailableSpace::min_content();
            border = fmax(border, engine_.measure_width(slot_, min_content));
        }
        // The columns sized again replace the first ones, also when narrower: those took the
        // items' widths before their rows were known.
        if (inner) {
            node_size_.width = border;
            inner_.width = border - padding_border_.width;
        }
        column_gap_ = resolve_or_zero(style_.gap.width, inner_.width);
    }

    // Its width asked under an intrinsic constraint, held by its max width, of an auto height
    // that its rows give (no ratio).
    bool intrinsic_width_held_by_max() const {
        return inherent() && own_.max.width && !style_.aspect_ratio && !input_.available.width.is_definite() &&
               !input_.known.height && style_.size.height.is_auto() && style_.min_size.height.is_auto() &&
               style_.max_size.height.is_auto();
    }

    // An auto height held by its min or max height: the columns sized again may see the flexible
    // rows as the content sizes them, not held by those limits, and the room a min height
    // leaves go to the auto rows only.
    bool rows_held_by_own_limits() const {
        return follows(Deviation::ColumnsSeeRowsUnheldByLimits) && !height_from_ratio_ && inner_.height &&
               (own_.min.height || own_.max.height) &&
               std::any_of(rows_.begin(), rows_.end(), [](const Track& row) { return row.flexible(); });
    }
    void unhold_rows_for_columns() {
        fraction_unbounded_ = true;
        size_tracks(Axis::Row, AvailableSpace::max_content());
        fraction_unbounded_ = false;
        stretch_auto_tracks(rows_, row_gap_, *inner_.height, style_.align_content);
    }

    // Whether the known height may be the box's auto height, which its parent found from its
    // content and then held within its min and max height: an absolutely positioned box's, or
    // a flex item's that was neither stretched nor flexed from a definite size (a flex item
    // must still be that height: flexing may have shrunk it; one a wrapping column's line
    // stretched wider is laid out again at that height).
    bool content_height_known() const {
        return input_.height_indefinite && !input_.lines_at_known_height && !own_.size.height && !height_from_ratio_ &&
               own_.max.height && style_.gap.height.kind != LengthPercentage::Kind::Percent;
    }

    // Whether the known height is the box's auto height as its parent measured it (a flex
    // column's item of an auto height): its own limits held it as they hold an auto height.
    bool auto_height_measured() const { return input_.height_indefinite && !own_.size.height && !height_from_ratio_; }
    bool columns_follow_content_rows() const {
        if (!auto_height_measured() || own_.min.height || own_.max.height ||
            style_.gap.height.kind == LengthPercentage::Kind::Percent)
            return false;
        const std::uint32_t parent = engine_.node(slot_).parent;
        return parent != NO_PARENT && is_wrapping_column(engine_.node(parent).style) && widths_follow_rows();
    }

    // A height the parent measured from the content and did not flex away from it holds the rows
    // as the content sized them, each at its limit: no free space is shared out there, which
    // could leave a row short of its limit.
    void keep_rows_at_content_height() {
        if (!input_.height_indefinite || own_.size.height || height_from_ratio_ || rows_resized_ ||
            !follows(Deviation::MeasuredHeightKeepsRowsAtLimits))
            return;
        float content = gaps(rows_.size(), row_gap_);
        for (const auto& row : rows_) {
            if (row.flexible())
                return;
            content += row.limit;
        }
        if (std::abs(content - *inner_.height) > 0.001f)
            return;
        for (auto& row : rows_)
            row.base = row.limit;
    }

    void determine_height() {
        find_baseline_shims();
        const bool flexible_rows =
            std::any_of(rows_.begin(), rows_.end(), [](const Track& row) { return row.flexible(); });
        // A ratio's rows are laid out again at the used height instead (see rows_laid_out_twice).
        if (inner_.height && !rows_resized_ && !flexible_rows && content_height_known() && !rows_laid_out_twice() &&
            follows(Deviation::HeldAutoHeightClipsContentRows)) {
            // An auto height held below its rows' by its max height clips them, sized as the
            // content's, as for any auto height, rather than shrinking them (flexible rows and a
            // second pass still take the held height).
            size_tracks(Axis::Row, AvailableSpace::max_content());
            const float content = track_total(rows_, row_gap_);
            const float held = fmax(clamp_size(content + padding_border_.height, own_.min.height, own_.max.height),
                                    padding_border_.height);
            if (*inner_.height >= content ||
                (style_.position != Position::Absolute && std::abs(held - *node_size_.height) > 0.001f)) {
                size_tracks(Axis::Row, AvailableSpace::definite(*inner_.height));
                keep_rows_at_content_height();
            }
            return;
        }
        if (inner_.height) {
            if (input_.height_indefinite && !own_.size.height && content_rows_.empty() &&
                style_.gap.height.kind == LengthPercentage::Kind::Percent &&
                follows(Deviation::ContentRowsForColumnsWithPercentRowGap)) {
                // The height handed down is the box's auto height, which its parent measured:
                // as for an auto height, the columns sized again take the rows as the content
                // sized them, the percentage gap as none.
                const float gap = row_gap_;
                row_gap_ = 0;
                size_tracks(Axis::Row, AvailableSpace::max_content());
                // Its min height stretches them, as it does an auto height's.
                if (*inner_.height > track_total(rows_, row_gap_))
                    size_tracks(Axis::Row, AvailableSpace::definite(*inner_.height));
                content_rows_ = rows_;
                row_gap_ = gap;
            }
            size_tracks(Axis::Row, AvailableSpace::definite(*inner_.height));
            keep_rows_at_content_height();
            return;
        }
        // An auto height is the content's: rows sized as under a max-content constraint.
        size_tracks(Axis::Row, AvailableSpace::max_content());
        float border = track_total(rows_, row_gap_) + padding_border_.height;
        if (style_.gap.height.kind == LengthPercentage::Kind::Percent &&
            follows(Deviation::ContentRowsForColumnsWithPercentRowGap))
            content_rows_ = rows_;
        bool from_ratio = false;
        if (inherent() && style_.aspect_ratio && *style_.aspect_ratio > 0) {
            content_rows_.clear();
            // The width gives the height through the ratio; while the min height is auto, the
            // min-content height (flexible rows not expanded) still floors it.
            float height = *node_size_.width / *style_.aspect_ratio;
            if (style_.min_size.height.is_auto()) {
                // Percentage gaps take the ratio's height there (which may be held at 1/64 px).
                const float ratio_height =
                    follows(Deviation::RatioHeightHeldForPercentRowGap) ? layout_unit(height) : height;
                const float gap =
                    style_.gap.height.kind == LengthPercentage::Kind::Percent
                        ? resolve_or_zero(style_.gap.height, fmax(0.0f, ratio_height - padding_border_.height))
                        : row_gap_;
                // The rows' floor may take the items' minimum contributions (a min height below
                // the content counts). Items spanning several rows find those gaps there too.
                const float content_gap = row_gap_;
                row_gap_ = gap;
                rows_at_minimums_ = follows(Deviation::RatioRowFloorFromMinimumContributions);
                size_tracks(Axis::Row, AvailableSpace::min_content());
                rows_at_minimums_ = false;
                row_gap_ = content_gap;
                height = fmax(track_total(rows_, gap) + padding_border_.height, height);
                if (style_.gap.height.kind == LengthPercentage::Kind::Percent &&
                    follows(Deviation::RatioRowGapForColumns))
                    ratio_row_gap_ = gap;
            }
            border = height;
            from_ratio = true;
        }
        if (inherent())
            border = clamp_size(border, own_.min.height, own_.max.height);
        else  // a percentage min height may leave the content height alone
            border = content_held_by_min(border, style_.min_size.height,
                                         style_.min_size.height.kind == Dimension::Kind::Percent &&
                                                 follows(Deviation::PercentMinHeightLeavesContentHeight)
                                             ? std::nullopt
                                             : input_.parent_size.height,
                                         rows_, style_.align_content);
        border = fmax(border, padding_border_.height);
        inner_.height = border - padding_border_.height;
        node_size_.height = border;
        if (style_.gap.height.kind == LengthPercentage::Kind::Percent) {
            if (!content_rows_.empty() && *inner_.height > track_total(rows_, row_gap_)) {
                // Its min height stretches the rows the columns are sized again at, the
                // percentage gap still as none.
                size_tracks(Axis::Row, AvailableSpace::definite(*inner_.height));
                content_rows_ = rows_;
            }
            row_gap_ = resolve_or_zero(style_.gap.height, inner_.height);
            size_tracks(Axis::Row, AvailableSpace::definite(*inner_.height));
        } else if (from_ratio || border - padding_border_.height > track_total(rows_, row_gap_)) {
            // A min height leaves room for flexible and auto rows.
            size_tracks(Axis::Row, AvailableSpace::definite(*inner_.height));
        }
    }

    // ---- Track alignment and item layout ----
    static bool distributes_space(AlignContent mode) {
        return mode == AlignContent::SpaceBetween || mode == AlignContent::SpaceAround ||
               mode == AlignContent::SpaceEvenly;
    }

    // 10.5: align-content and justify-content place the tracks in the content box.
    static std::vector<float> track_positions(const std::vector<Track>& tracks, float gap, float size,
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

    // A ratio with an auto min height has the rows laid out once for the content-based
    // minimum and again at the used height, whatever gave that height; not where it scrolls
    // vertically (no such minimum; a clipped height beside a scrolling width keeps it) nor with a
    // percentage row gap, which is resolved again.
    bool rows_laid_out_twice() const {
        return follows(Deviation::RatioGridRowsLaidOutTwice) && style_.aspect_ratio && *style_.aspect_ratio > 0 &&
               style_.min_size.height.is_auto() && !scrolls_vertically(style_) &&
               style_.gap.height.kind != LengthPercentage::Kind::Percent;
    }

    void align_tracks() {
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

    Rect<float> area_of(const GridItem& item) const {
        auto edge = [](const std::vector<float>& pos, const std::vector<Track>& tracks, Span span) {
            float start = pos[static_cast<std::size_t>(span.start)];
            auto last = static_cast<std::size_t>(span.end() - 1);
            return std::pair<float, float>{start, pos[last] + tracks[last].base};
        };
        auto [left, right] = edge(column_pos_, columns_, item.column);
        auto [top, bottom] = edge(row_pos_, rows_, item.row);
        return {left, right, top, bottom};
    }

    // The item's rows took their heights from the content: it was measured before its area had one.
    bool rows_sized_by_content(const GridItem& item) const {
        for (int i = item.row.start; i < item.row.end(); ++i) {
            const Track& row = rows_[static_cast<std::size_t>(i)];
            if (row.intrinsic_min() || row.intrinsic_max() || !height_given_)
                return true;
        }
        return false;
    }

    void lay_out_items() {
        Point<float> origin = box_model_.content_origin();
        // Baseline-aligned items, placed at their area's start until their row's shared
        // baseline is known.
        struct BaselineItem {
            std::size_t item;
            Point<float> location;
            Size<float> size;
            float baseline;  // from the area's top
            float area_top;
        };
        std::vector<BaselineItem> baseline_items;
        std::size_t first_baseline_item = items_.size();
        for (auto& item : items_) {
            Rect<float> area = area_of(item);
            float area_w = area.right - area.left, area_h = area.bottom - area.top;
            resolve_item_box(item, {area_w, area_h});
            const auto& box_model = item.box_model;
            // Height: own, stretched to the area, or the content's at the item's width.
            std::optional<float> height = item.own.size.height;
            bool auto_v = box_model.margin_auto.top || box_model.margin_auto.bottom;
            auto align = self_alignment(item.style->align_self ? item.style->align_self : style_.align_items,
                                        height.has_value() || item.style->aspect_ratio.has_value());
            const bool stretched = !height && align == Alignment::Stretch && !auto_v;
            if (stretched)
                height = area_h - box_model.margin_sum().height;
            if (height)
                height = fmax(least(item).height, clamp_size(*height, item.own.min.height, item.own.max.height));
            if (stretched && item.style->aspect_ratio && *item.style->aspect_ratio > 0 && item.own.size.width &&
                follows(Deviation::StretchedToOwnHeightKeepsRatioBasis)) {
                // Stretched to just its own auto height (its row sized by it), it keeps the layout
                // at that height: the ratio's height stays its children's percentage basis.
                if (is_own_auto_height(item, *height, {area_w, area_h}))
                    height.reset();
            }
            if (item.style->aspect_ratio && *item.style->aspect_ratio > 0 && !item.own.size.width &&
                item.own.size.height && has_percent_height(*item.style)) {
                // A percentage height, or its min or max, resolves only now, against the row: the
                // width follows it, never below the content's min-content width while the min width
                // is auto.
                item.width = floored_at_min_content(item, width_through_ratio(item, *height), {area_w, area_h}, height);
            }
            if (ratio_unsized(item) && !ratio_stretches(item) && item.own.max.height) {
                // A max height known only now, against the row, carries through the ratio.
                item.width = fmin(item.width, width_through_ratio(item, carried_max_height(item)));
            }
            if (ratio_unsized(item) && !ratio_stretches(item) && item.own.min.height &&
                item.style->min_size.height.kind == Dimension::Kind::Percent) {
                // So does a percentage min height, after the max (the min wins), also past its column.
                item.width = fmax(item.width, width_through_ratio(item, *item.own.min.height));
            }
            if (ratio_stretches(item)) {
                height = stretched_height(item, area_h);
                // Under normal alignment (an auto horizontal margin keeps it from the column), a
                // row without an automatic minimum holds no floor at the content's width, nor does
                // one whose minimum the item's own min height gives (or its scrolling).
                bool auto_min_row = false;
                for (int i = item.row.start; i < item.row.end(); ++i)
                    auto_min_row |= rows_[static_cast<std::size_t>(i)].sizing.min == MinTrack::Auto;
                auto_min_row = auto_min_row && !minimum_from_style(item, Axis::Row, Contribution::Minimum);
                const float width = width_through_ratio(item, *height);
                // Held only by an auto margin, the content's min-content width may be found without
                // that height (its percentage heights behave as auto there) and go through the
                // ratio to a held height and back, its max height carried through the ratio
                // capping that floor (stretched explicitly, the content's width wins).
                const bool explicit_stretch = aligned_explicitly(item);
                const bool held_floor = follows(Deviation::AutoMarginRatioItemFloorThroughHeldHeight);
                const bool at_height = explicit_stretch || !held_floor;
                item.width = at_height || auto_min_row
                                 ? floored_at_min_content(item, width, {area_w, area_h},
                                                          at_height ? height : std::nullopt, !at_height)
                                 : width;
                if (!aligned_explicitly(item) && item.own.max.height && held_floor)
                    item.width = fmin(item.width, fmax(width, width_through_ratio(item, carried_max_height(item))));
                // Held only by an auto horizontal margin, its height then follows a width its
                // limits moved through the ratio.
                const float ratio = *item.style->aspect_ratio;
                if (!aligned_explicitly(item) && item.width != *height * ratio &&
                    follows(Deviation::AutoMarginRatioItemHeightFollowsWidth))
                    height = fmax(least(item).height,
                                  clamp_size(item.width / ratio, item.own.min.height, item.own.max.height));
                // Not stretched itself, its height is then its own at that width: taller content
                // grows it past the row while its min height is auto.
                if (!aligned_explicitly(item) && item.style->min_size.height.is_auto() &&
                    !scrolls_vertically(*item.style) && follows(Deviation::AutoMarginRatioItemHeightFollowsWidth))
                    height.reset();
                // Its width held by its limits, a row only as tall as its own auto height there
                // keeps the ratio's height as its children's percentage basis, as above.
                if (height && aligned_explicitly(item) && item.width != ratio_width(*height, ratio) &&
                    follows(Deviation::StretchedToOwnHeightKeepsRatioBasis) &&
                    is_own_auto_height(item, *height, {area_w, area_h}))
                    height.reset();
            }
            LayoutInput child_input;
            child_input.run_mode = RunMode::PerformLayout;
            child_input.sizing_mode = SizingMode::InherentSize;
            child_input.parent_size = {area_w, area_h};
            child_input.known = {item.width, height};
            child_input.available = {AvailableSpace::definite(area_w), AvailableSpace::definite(area_h)};
            if (!follows(Deviation::EarlierLayoutKept))
                ;
            else if (item.first_width && std::fabs(*item.first_width - item.width) > 0.001f)
                child_input.earlier_width = item.first_width;
            else if (const auto earlier = earlier_width_filling_one_column(item))
                child_input.earlier_width = earlier;
            child_input.containing_height_measured =
                rows_sized_by_content(item) && follows(Deviation::PercentHeightMeasuredAsAutoKeepsLayout);
            LayoutOutput out = engine_.compute(item.slot, child_input);
            Size<float> size = out.size;

            auto offset = [](Alignment alignment, float free, bool auto_start, bool auto_end, float m_start) {
                if (auto_start || auto_end) {
                    if (free <= 0)
                        return m_start;
                    if (auto_start && auto_end)
                        return m_start + free / 2;
                    return auto_start ? m_start + free : m_start;
                }
                switch (alignment) {
                    case Alignment::End:
                        return m_start + free;
                    case Alignment::Center:
                        return m_start + free / 2;
                    default:
                        return m_start;
                }
            };
            bool has_width = item.own.size.width.has_value() || item.style->aspect_ratio.has_value();
            float x = offset(has_width ? Alignment::Start : Alignment::Stretch,
                             area_w - size.width - box_model.margin_sum().width, box_model.margin_auto.left,
                             box_model.margin_auto.right, box_model.margin.left);
            float y = offset(align, area_h - size.height - box_model.margin_sum().height, box_model.margin_auto.top,
                             box_model.margin_auto.bottom, box_model.margin.top);
            Point<float> relative = engine_.relative_offset(item.slot, {area_w, area_h});
            const Point<float> location{origin.x + area.left + x + relative.x, origin.y + area.top + y + relative.y};
            engine_.place(item.slot, location, size);
            const auto own_baseline = engine_.first_baseline(item.slot, out, area_w);
            auto baseline = [&] { return own_baseline.value_or(size.height); };
            const auto index = static_cast<std::size_t>(&item - items_.data());
            if (!first_baseline_ || item.row.start < baseline_row_.start ||
                (item.row.start == baseline_row_.start && item.column.start < baseline_column_.start)) {
                first_baseline_ = origin.y + area.top + y + baseline();
                baseline_row_ = item.row;
                baseline_column_ = item.column;
                first_baseline_item = index;
            }
            // An item whose height follows its row's may still align by the baseline its content
            // gives it, once the row is known; the row does not hold its shift.
            if (shares_baseline(item) || (aligned_by_baseline(item) && own_baseline &&
                                          follows(Deviation::PercentHeightItemJoinsBaselineByContent)))
                baseline_items.push_back({index, location, size, y + baseline(), origin.y + area.top});
        }
        if (!baseline_items.empty()) {
            // Items aligned by baseline in the same start row share the lowest of their baselines.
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
            // Items of the first row aligned by baseline give the grid its baseline, their shared
            // one, before the first item in order.
            for (auto& entry : baseline_items)
                if (items_[entry.item].row.start == baseline_row_.start) {
                    first_baseline_ = entry.area_top + shared[static_cast<std::size_t>(baseline_row_.start)];
                    break;
                }
        }
        for (auto child_id : engine_.children(slot_)) {
            auto child = slot_index(child_id);
            if (engine_.node(child).style.display == Display::None)
                engine_.hide_subtree(child);
        }
    }

    // Deviation: an absolutely positioned child always uses the padding box as its containing
    // block (grid placement of absolute children is not supported); its static position is the
    // padding box's start.
    // An absolutely positioned child's grid area along one axis, as [start, end) in the
    // container's border box: lines that exist bound it, any other edge is the padding edge.
    std::pair<float, float> absolute_span(const Line<GridPlacement>& placement, int explicit_count, int shift,
                                          const std::vector<Track>& tracks, const std::vector<float>& pos,
                                          float content_origin, float padding_start, float padding_end) const {
        const int count = static_cast<int>(tracks.size());
        auto line_of = [&](const GridPlacement& edge) -> std::optional<int> {
            if (edge.kind != GridPlacement::Kind::Line || edge.line == 0)
                return std::nullopt;
            int line = std::clamp<int>(edge.line, -MAX_TRACKS, MAX_TRACKS);
            return (line > 0 ? line - 1 : explicit_count + 1 + line) + shift;
        };
        auto exists = [&](std::optional<int> line) {
            return line && *line >= 0 && *line <= count ? line : std::nullopt;
        };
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

    void place_absolute_children() {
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
            auto [top, bottom] = absolute_span(
                style.grid_row, std::min<int>(style_.grid_template_rows.count, MAX_TRACKS), row_shift_, rows_, row_pos_,
                content.y, box_model_.border.top, size.height - box_model_.border.bottom - box_model_.scrollbar.height);
            const Engine::Area area{
                {left, top}, {right - left, bottom - top}, either(style.align_self, style_.align_items)};
            auto static_position = [&](Size<float>) -> Point<float> { return area.origin; };
            engine_.layout_absolute_child(child, size, box_model_, StaticPositionRef(static_position), &area);
        }
    }
};

}  // namespace

// ---- Entry point ----
LayoutOutput Engine::compute_grid(std::uint32_t slot, const LayoutInput& input) {
    return GridAlgorithm(*this, slot, input).run();
}

}  // namespace flex_layout::detail
