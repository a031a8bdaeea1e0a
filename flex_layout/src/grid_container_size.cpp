// The grid's width and height from its tracks, and the columns sized again at the rows' heights
// for items whose width follows their row's height.

#include <algorithm>
#include <cmath>
#include <vector>

#include "grid.hpp"

namespace flex_layout::detail::grid {

// A border-box width within the grid's own limits: its min and max in its layout; a content size
// held only by its min size (see content_held_by_min).
float GridAlgorithm::width_within_limits(float border) const {
    if (inherent())
        return clamp_size(border, own_.min.width, own_.max.width);
    return content_held_by_min(border, style_.min_size.width, input_.parent_size.width, columns_,
                               style_.justify_content);
}

void GridAlgorithm::determine_width() {
    column_gap_ = resolve_or_zero(style_.gap.width, inner_.width);
    row_gap_ = resolve_or_zero(style_.gap.height, inner_.height);
    if (inner_.width) {
        size_tracks(Axis::Column, AvailableSpace::definite(*inner_.width));
        return;
    }
    AvailableSpace space = shrink_space(input_.available.width, box_model_.margin_sum().width + padding_border_.width);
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
        border = fmax(border, least_border_box().height * *style_.aspect_ratio);
    border = at_least(width_within_limits(border), true);
    inner_.width = fmax(0.0f, border - padding_border_.width);
    node_size_.width = border;
    column_gap_ = resolve_or_zero(style_.gap.width, inner_.width);
    size_tracks(Axis::Column, AvailableSpace::definite(*inner_.width));
}

// An item whose width depends on its row's height is sized again once the rows are: a
// wrapping column stretched to its rows (its lines break at their height), and a ratio whose
// height is stretched to the row or a percentage of it (the width follows it), and a stretched
// item, or one with a percentage height, whose content's width follows its height. The
// columns are sized again with the rows' heights known, then the rows at the
// new widths. The columns are sized in the grid's width unless another space is given.
bool GridAlgorithm::resize_columns_at_row_heights(std::optional<AvailableSpace> space) {
    // Leaves without a ratio have no width to follow their rows' heights (see row_following).
    if (!summary_.ratio_or_container)
        return false;
    bool any = false;
    for (auto& item : items_) {
        const RowFollowing how = row_following(item, space);
        if (!how.again)
            continue;
        take_row_height(item, how);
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

// How an item's width follows its row's height, for the columns sized again at the rows'
// heights (in `space`, else in the grid's width).
GridAlgorithm::RowFollowing GridAlgorithm::row_following(const GridItem& item,
                                                         std::optional<AvailableSpace> space) const {
    const Style& style = *item.style;
    // A leaf without a ratio has no width to follow its row's height.
    if (!style.aspect_ratio && engine_.node(item.slot).leaf())
        return {};
    // Columns of a zero minimum that share out a definite width take nothing from it.
    const bool columns_take_width = space || !spans_only_zero_flexible_columns(item);
    // A set width holds a wrapping column's width whatever its lines; one without children has
    // no lines to break.
    const bool width_set = style.size.width.kind == LengthPercentageAuto::Kind::Length;
    const bool column_wrap = is_wrapping_column(style) && !width_set && !engine_.children(item.slot).empty();
    // A percentage height resolves against the row instead of stretching to it.
    const bool percent_height = style.size.height.kind == LengthPercentageAuto::Kind::Percent;
    bool stretched = !item.own.size.height && !style.aspect_ratio && stretches_to_row(item) && !percent_height;
    // A wrapping column's lines at its row's height change no column it spans when each is
    // flexible with a fixed minimum in a given width: no contribution sizes those.
    if (column_wrap && !content_width_ && spans_only_fixed_minimum_flexible_columns(item))
        stretched = false;
    const bool content_follows =
        stretched && style.size.height.is_auto() && content_width_follows_height(item) && columns_take_width;
    RowFollowing how;
    const RowFollowing ratio = ratio_row_following(item, space, columns_take_width);
    how.again = (column_wrap && stretched) || ratio.again ||
                ((content_follows || content_follows_percent_of_row(item, columns_take_width)) && !width_set);
    how.stretched = (column_wrap && stretched) || ratio.stretched || content_follows;
    how.content = content_follows;
    return how;
}

// A ratio item's width following its row's height: a percentage height, its percentage min or
// max height known against the row, or stretched to its row with neither size set.
GridAlgorithm::RowFollowing GridAlgorithm::ratio_row_following(const GridItem& item,
                                                               std::optional<AvailableSpace> space,
                                                               bool columns_take_width) const {
    const Style& style = *item.style;
    if (!style.aspect_ratio || !(*style.aspect_ratio > 0))
        return {};
    const bool width_not_set = style.size.width.kind != LengthPercentageAuto::Kind::Length;
    const bool ratio_percent = style.size.height.kind == LengthPercentageAuto::Kind::Percent && width_not_set;
    // A percentage width is indefinite while the columns are sized: such a ratio item counts as
    // one without a width there (in a flexible column, only where its contribution sets the
    // column's minimum, or the fraction, in a width from the content).
    const bool percent_width_unset =
        !spans_flexible_column(item) || spans_intrinsic_minimum_column(item) || (space && !space->is_definite());
    const bool width_unset =
        !item.own.size.width || (style.size.width.kind == LengthPercentageAuto::Kind::Percent && percent_width_unset);
    const bool stretched_ratio =
        !ratio_percent && width_unset && !item.own.size.height && stretches_to_row(item) && columns_take_width;
    // Not stretched (or of a set height), its percentage min height, known against the row,
    // carries through the ratio to its width.
    const bool unstretched_or_set = style.size.height.kind == LengthPercentageAuto::Kind::Length ||
                                    (style.size.height.is_auto() && !stretches_to_row(item));
    const bool ratio_percent_min =
        width_unset && unstretched_or_set && style.min_size.height.kind == Dimension::Kind::Percent;
    // So does its percentage max height, whatever its alignment.
    const bool ratio_percent_max = width_unset && style.max_size.height.kind == Dimension::Kind::Percent;
    RowFollowing how;
    how.again = ratio_percent || stretched_ratio || ratio_percent_min || ratio_percent_max;
    how.stretched = stretched_ratio;
    return how;
}

// An item without a ratio whose content's width follows a percentage of its row's height: its
// percentage height, a percentage max height capping it, or a percentage min height raising a
// set one (or a wrapping column breaking its lines at a percentage of the row).
bool GridAlgorithm::content_follows_percent_of_row(const GridItem& item, bool columns_take_width) const {
    const Style& style = *item.style;
    if (style.aspect_ratio)
        return false;
    const bool percent_height = style.size.height.kind == LengthPercentageAuto::Kind::Percent;
    if (percent_height && content_width_follows_height(item) && columns_take_width)
        return true;
    if (lines_follow_percent_height(item.slot) && style.size.width.kind != LengthPercentageAuto::Kind::Length)
        return true;
    const bool percent_max = style.max_size.height.kind == Dimension::Kind::Percent;
    const bool percent_min_over_set = item.own.size.height && style.min_size.height.kind == Dimension::Kind::Percent;
    return (percent_max || percent_min_over_set) && content_width_follows_height(item);
}

// An item whose width follows its row's height takes the row's height as its area's (and,
// stretched, as its own) while the columns are sized again.
void GridAlgorithm::take_row_height(GridItem& item, const RowFollowing& how) {
    const Style& style = *item.style;
    float area = content_rows_.empty() ? span_size(rows_, item.row, ratio_row_gap_.value_or(row_gap_))
                                       : span_size(content_rows_, item.row, 0.0f);
    // The space align-content puts between the rows belongs to an item spanning them.
    const bool distributes = style_.align_content && distributes_space(*style_.align_content);
    if (content_rows_.empty() && item.row.count > 1 && inner_.height && distributes) {
        const auto pos = track_positions(rows_, row_gap_, *inner_.height, style_.align_content);
        const auto last = static_cast<std::size_t>(item.row.end() - 1);
        area = pos[last] + rows_[last].base - pos[static_cast<std::size_t>(item.row.start)];
    }
    item.area_height = area;
    const bool auto_margin = item.box_model.margin_auto.left || item.box_model.margin_auto.right;
    const bool keeps_first_row = auto_margin && follows(Deviation::AutoMarginItemKeepsFirstRow);
    // Held from its column by an auto margin, a wrapping column its percentage max height breaks
    // there changes no row with its new width: the rows sized again keep its row.
    if (keeps_first_row && !style.aspect_ratio && breaks_lines_at_percent_max_height_alone(style))
        item.held_row_height = area;
    if (!how.stretched)
        return;
    // Its percentage margins count as none while the columns are sized, also in the height
    // stretched to the row.
    resolve_item_box(item, {std::nullopt, area});
    item.stretched_height = stretched_height(item, area);
    // A percentage min height resolved against the row raises the item past it, not the row.
    if (how.content && item.style->display == Display::Block && keeps_first_row)
        item.held_row_height = fmin(*item.stretched_height + item.box_model.margin_sum().height, area);
}

// A wrapping column of an auto height whose lines break at its percentage max height, with no
// percentage min height.
bool GridAlgorithm::breaks_lines_at_percent_max_height_alone(const Style& style) {
    return is_wrapping_column(style) && style.size.height.is_auto() &&
           style.max_size.height.kind == Dimension::Kind::Percent &&
           style.min_size.height.kind != Dimension::Kind::Percent;
}

// Items aligned by baseline in one start row share the lowest of their baselines; the row
// is sized with each item's shift (11.5 step 1), found at the item's width.
void GridAlgorithm::find_baseline_shims() {
    if (!summary_.baseline)
        return;  // no shim was ever set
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
        if (height_follows_row(item) && (!own_baseline || !follows(Deviation::PercentHeightItemJoinsBaselineByContent)))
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

// A width from the content: items whose width follows their row's height give the columns
// sized again at the rows' heights, under the constraint that sized them first (their
// fractions found from those contributions too), and the grid takes them. Rows from the
// content may be left unstretched to a height the grid's ratio gives.
void GridAlgorithm::widen_to_columns_at_row_heights(bool rows_from_content) {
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
        const auto min_height = inherent()
                                    ? own_.min.height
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
        border = fmax(border, least_border_box().height * *style_.aspect_ratio);
    border = width_within_limits(border);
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
        inner_.width = fmax(0.0f, border - padding_border_.width);
    }
    column_gap_ = resolve_or_zero(style_.gap.width, inner_.width);
}

// Its width asked under an intrinsic constraint, held by its max width, of an auto height
// that its rows give (or its ratio, floored by them).
bool GridAlgorithm::intrinsic_width_held_by_max() const {
    return inherent() && own_.max.width && !input_.available.width.is_definite() && !input_.known.height &&
           style_.size.height.is_auto() && style_.min_size.height.is_auto() && style_.max_size.height.is_auto();
}

// An auto height held by its min or max height: the columns sized again may see the flexible
// rows as the content sizes them, not held by those limits, and the room a min height
// leaves go to the auto rows only.
bool GridAlgorithm::rows_held_by_own_limits() const {
    return follows(Deviation::ColumnsSeeRowsUnheldByLimits) && !height_from_ratio_ && inner_.height &&
           (own_.min.height || own_.max.height) &&
           std::any_of(rows_.begin(), rows_.end(), [](const Track& row) { return row.flexible(); });
}

void GridAlgorithm::unhold_rows_for_columns() {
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
bool GridAlgorithm::content_height_known() const {
    return input_.height_indefinite && !input_.lines_at_known_height && !own_.size.height && !height_from_ratio_ &&
           own_.max.height && style_.gap.height.kind != LengthPercentage::Kind::Percent;
}

bool GridAlgorithm::columns_follow_content_rows() const {
    if (!auto_height_measured() || own_.min.height || own_.max.height ||
        style_.gap.height.kind == LengthPercentage::Kind::Percent)
        return false;
    const std::uint32_t parent = engine_.node(slot_).parent;
    return parent != NO_PARENT && is_wrapping_column(engine_.node(parent).style) && widths_follow_rows();
}

// A height the parent measured from the content and did not flex away from it holds the rows
// as the content sized them, each at its limit: no free space is shared out there, which
// could leave a row short of its limit.
void GridAlgorithm::keep_rows_at_content_height() {
    const bool height_measured = input_.height_indefinite && !own_.size.height && !height_from_ratio_;
    if (!height_measured || rows_resized_ || !follows(Deviation::MeasuredHeightKeepsRowsAtLimits))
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

void GridAlgorithm::determine_height() {
    find_baseline_shims();
    const bool flexible_rows = std::any_of(rows_.begin(), rows_.end(), [](const Track& row) { return row.flexible(); });
    // A ratio's rows are laid out again at the used height instead (see rows_laid_out_twice).
    const bool rows_sized_once = !rows_resized_ && !flexible_rows && !rows_laid_out_twice();
    if (inner_.height && rows_sized_once && content_height_known() &&
        follows(Deviation::HeldAutoHeightClipsContentRows)) {
        // An auto height held below its rows' by its max height clips them, sized as the
        // content's, as for any auto height, rather than shrinking them (flexible rows and a
        // second pass still take the held height).
        size_tracks(Axis::Row, AvailableSpace::max_content());
        const float content = track_total(rows_, row_gap_);
        const float held =
            at_least(clamp_size(content + padding_border_.height, own_.min.height, own_.max.height), false);
        if (*inner_.height >= content ||
            (style_.position != Position::Absolute && std::abs(held - *node_size_.height) > 0.001f)) {
            size_tracks(Axis::Row, AvailableSpace::definite(*inner_.height));
            keep_rows_at_content_height();
        }
        return;
    }
    if (inner_.height) {
        size_rows_in_known_height();
        return;
    }
    size_rows_for_auto_height();
}

// The rows in a known height.
void GridAlgorithm::size_rows_in_known_height() {
    const bool height_measured = input_.height_indefinite && !own_.size.height;
    const bool percent_row_gap = style_.gap.height.kind == LengthPercentage::Kind::Percent;
    if (height_measured && content_rows_.empty() && percent_row_gap &&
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
}

// An auto height is the content's: rows sized as under a max-content constraint (a ratio's
// height from the width, floored by its rows).
void GridAlgorithm::size_rows_for_auto_height() {
    size_tracks(Axis::Row, AvailableSpace::max_content());
    float border = track_total(rows_, row_gap_) + padding_border_.height;
    if (style_.gap.height.kind == LengthPercentage::Kind::Percent &&
        follows(Deviation::ContentRowsForColumnsWithPercentRowGap))
        content_rows_ = rows_;
    bool from_ratio = false;
    if (inherent() && style_.aspect_ratio && *style_.aspect_ratio > 0) {
        content_rows_.clear();
        border = height_from_ratio_floored_by_rows();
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
    border = at_least(border, false);
    inner_.height = fmax(0.0f, border - padding_border_.height);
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

// The width gives the height through the ratio; while the min height is auto, the min-content
// height (flexible rows not expanded) still floors it.
float GridAlgorithm::height_from_ratio_floored_by_rows() {
    float height = *node_size_.width / *style_.aspect_ratio;
    if (style_.min_size.height.is_auto()) {
        // Percentage gaps take the ratio's height there (which may be held at 1/64 px).
        const float ratio_height = follows(Deviation::RatioHeightHeldForPercentRowGap) ? layout_unit(height) : height;
        const float gap = style_.gap.height.kind == LengthPercentage::Kind::Percent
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
        if (style_.gap.height.kind == LengthPercentage::Kind::Percent && follows(Deviation::RatioRowGapForColumns))
            ratio_row_gap_ = gap;
    }
    return height;
}

// A ratio with an auto min height has the rows laid out once for the content-based
// minimum and again at the used height, whatever gave that height; not where it scrolls
// vertically (no such minimum; a clipped height beside a scrolling width keeps it) nor with a
// percentage row gap, which is resolved again.
bool GridAlgorithm::rows_laid_out_twice() const {
    return follows(Deviation::RatioGridRowsLaidOutTwice) && style_.aspect_ratio && *style_.aspect_ratio > 0 &&
           style_.min_size.height.is_auto() && !scrolls_vertically(style_) &&
           style_.gap.height.kind != LengthPercentage::Kind::Percent;
}

}  // namespace flex_layout::detail::grid
