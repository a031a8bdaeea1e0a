// Grid item layout: each item's width in its column area, what its width follows, and its layout
// in its area.

#include <algorithm>
#include <cmath>
#include <vector>

#include "grid.hpp"

namespace flex_layout::detail::grid {

// The item's box model and own sizes against its containing block (its grid area). A side
// its ratio gives is left to the item's own sizing, which applies min and max first and
// lets taller content grow it.
// Nothing of its box or sizes resolves against its area: resolved once (a fresh item's empty box
// and sizes are already its own when it has none).
void GridAlgorithm::resolve_box_in_area(GridItem& item, const Size<std::optional<float>>& area) {
    item.box_resolved = true;
    if ((item.traits & EMPTY_BOX) && !(item.traits & SIZES_ITSELF))
        return;
    item.box_model = engine_.node_box(item.slot, area.width);
    item.padding_border = item.box_model.padding_border();
    item.own = engine_.own_sizes(item.slot, area, item.padding_border, false);
}

GridAlgorithm::Alignment GridAlgorithm::self_alignment(std::optional<AlignItems> align, bool has_preferred) const {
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
bool GridAlgorithm::ratio_unsized(const GridItem& item) const {
    const Style& style = *item.style;
    return style.aspect_ratio && *style.aspect_ratio > 0 && !item.own.size.width && !item.own.size.height;
}

// An alignment of its own or the container's: its own normal (kept on a ratio box) is
// normal whatever the container's align-items.
bool GridAlgorithm::aligned_explicitly(const GridItem& item) const {
    return item.style->align_self ? *item.style->align_self != AlignItems::Normal : style_.align_items.has_value();
}

// So does an auto horizontal margin, which keeps the width from stretching.
bool GridAlgorithm::ratio_stretches(const GridItem& item) const {
    return ratio_unsized(item) && stretches_to_row(item) &&
           (aligned_explicitly(item) || item.box_model.margin_auto.left || item.box_model.margin_auto.right);
}

// A grid of one column laid out first at another width (see LayoutInput::earlier_width): an
// item filling the column had its width there too.
std::optional<float> GridAlgorithm::earlier_width_filling_one_column(const GridItem& item) const {
    const bool one_column_layout =
        input_.earlier_width && columns_.size() == 1 && input_.run_mode == RunMode::PerformLayout;
    if (!one_column_layout)
        return std::nullopt;  // before the item's style is read
    const Style& style = *item.style;
    const bool auto_margin = item.box_model.margin_auto.left || item.box_model.margin_auto.right;
    const bool percent_margin = style.margin.left.kind == LengthPercentageAuto::Kind::Percent ||
                                style.margin.right.kind == LengthPercentageAuto::Kind::Percent;
    const bool fills_column = !style.aspect_ratio && !item.own.size.width && !auto_margin && !percent_margin;
    // A flex row's percentage height counts as auto in the earlier layout (see
    // earlier_width_fit_layout), which keeps its line only where the content gives that line.
    if (!fills_column || percent_besides_margins(style, is_flex_row(style)))
        return std::nullopt;
    const float earlier = fmax(
        least(item).width, clamp_size(*input_.earlier_width - padding_border_.width - item.box_model.margin_sum().width,
                                      item.own.min.width, item.own.max.width));
    if (std::fabs(earlier - item.width) <= 0.001f)
        return std::nullopt;
    return earlier;
}

// Whether its alignment stretches it to its row (no auto vertical margin holds it).
bool GridAlgorithm::stretches_to_row(const GridItem& item) const {
    auto align = item.style->align_self ? item.style->align_self : style_.align_items;
    return (!align || *align == AlignItems::Stretch || *align == AlignItems::Normal) &&
           !item.box_model.margin_auto.top && !item.box_model.margin_auto.bottom;
}

// Whether a stretched height is just the item's own auto height at its width (its row sized
// by it alone).
bool GridAlgorithm::is_own_auto_height(const GridItem& item, float height, Size<float> area) {
    LayoutInput probe;
    probe.sizing_mode = SizingMode::InherentSize;
    probe.parent_size = {area.width, area.height};
    probe.known = {item.width, std::nullopt};
    probe.available = {AvailableSpace::definite(area.width), AvailableSpace::definite(area.height)};
    return fabs(engine_.measure_height(item.slot, probe) - height) <= 0.01f;
}

// Its height stretched to a row area that tall, within its limits.
float GridAlgorithm::stretched_height(const GridItem& item, float area) const {
    return fmax(least(item).height,
                clamp_size(area - item.box_model.margin_sum().height, item.own.min.height, item.own.max.height));
}

// Its max height as the ratio carries it across: a min height above it wins.
float GridAlgorithm::carried_max_height(const GridItem& item) {
    return fmax(*item.own.max.height, item.own.min.height.value_or(0.0f));
}

// The width a height gives through its ratio, within its limits (a height found from it
// again may fall just below the one that gave it).
float GridAlgorithm::width_through_ratio(const GridItem& item, float height) const {
    return fmax(least(item).width,
                clamp_size(ratio_width(height, *item.style->aspect_ratio), item.own.min.width, item.own.max.width));
}

// A width through the ratio stays at least the content's min-content width while the min
// width is auto (not where the item scrolls horizontally; clipping does not count).
// `height`, when given, is the item's own height its content is found at. With `through_ratio`
// the floor is the width its min-content width's height (held at 1/64 px) gives back.
float GridAlgorithm::floored_at_min_content(const GridItem& item, float width, Size<float> area,
                                            std::optional<float> height, bool through_ratio) {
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
void GridAlgorithm::size_item_widths() {
    // An item's area spans the space justify-content puts between its columns too.
    column_pos_ = track_positions(columns_, column_gap_, *inner_.width, style_.justify_content);
    for (auto& item : items_) {
        const auto last = static_cast<std::size_t>(item.column.end() - 1);
        float area = column_pos_[last] + columns_[last].base - column_pos_[static_cast<std::size_t>(item.column.start)];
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
            width = fmax(*width, least(item).height * *item.style->aspect_ratio);
        item.width = fmax(least(item).width, clamp_size(*width, item.own.min.width, item.own.max.width));
    }
}

// An item held from its column by an auto margin whose content's width follows the height its
// row gives it (see size_item_widths).
bool GridAlgorithm::widths_follow_stretched_rows() const {
    return summary_.inline_auto_margin && std::any_of(items_.begin(), items_.end(), [&](const GridItem& item) {
               return width_follows_row_height(item);
           });
}

// Held from its column by an auto margin, its content's width follows the height it has in
// its row: stretched to it, a percentage of it, or held by a percentage of it.
bool GridAlgorithm::width_follows_row_height(const GridItem& item) const {
    const Style& style = *item.style;
    const bool auto_margin = item.box_model.margin_auto.left || item.box_model.margin_auto.right;
    if (!auto_margin || item.own.size.width || style.aspect_ratio || !width_follows_stretched_row(item))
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
bool GridAlgorithm::width_follows_stretched_row(const GridItem& item) const {
    return content_width_follows_height(item) || is_wrapping_column(*item.style);
}

// Once the rows are sized, a wrapping column's lines break at its row's height (stretched to
// it, or a percentage of it), and its width is theirs.
void GridAlgorithm::break_lines_at_row(GridItem& item, LayoutInput& child_input) {
    const float row_area = span_size(rows_, item.row, row_gap_);
    child_input.parent_size.height = row_area;
    if (stretches_to_row(item) && item.style->size.height.is_auto()) {
        resolve_item_box(item, {item.area_width, row_area});  // its limits against the row
        child_input.known.height = stretched_height(item, row_area);
        resolve_item_box(item, {item.area_width, std::nullopt});
    }
}

bool GridAlgorithm::spans_only_zero_flexible_columns(const GridItem& item) const {
    for (int i = item.column.start; i < item.column.end(); ++i)
        if (columns_[static_cast<std::size_t>(i)].intrinsic_min() || !columns_[static_cast<std::size_t>(i)].flexible())
            return false;
    return true;
}

bool GridAlgorithm::spans_intrinsic_minimum_column(const GridItem& item) const {
    for (int i = item.column.start; i < item.column.end(); ++i)
        if (columns_[static_cast<std::size_t>(i)].intrinsic_min())
            return true;
    return false;
}

bool GridAlgorithm::spans_only_fixed_minimum_flexible_columns(const GridItem& item) const {
    for (int i = item.column.start; i < item.column.end(); ++i) {
        const Track& column = columns_[static_cast<std::size_t>(i)];
        if (!column.flexible() || column.intrinsic_min())
            return false;
    }
    return true;
}

bool GridAlgorithm::spans_flexible_column(const GridItem& item) const {
    for (int i = item.column.start; i < item.column.end(); ++i)
        if (columns_[static_cast<std::size_t>(i)].flexible())
            return true;
    return false;
}

bool GridAlgorithm::aligned_by_baseline(const GridItem& item) const {
    return either(item.style->align_self, style_.align_items) == AlignItems::Baseline &&
           !item.box_model.margin_auto.top && !item.box_model.margin_auto.bottom;
}

bool GridAlgorithm::height_follows_row(const GridItem& item) {
    const auto percent = [](const Dimension& side) { return side.kind == Dimension::Kind::Percent; };
    return percent(item.style->size.height) || percent(item.style->min_size.height) ||
           percent(item.style->max_size.height);
}

// Whether an item's width may follow its row's height through its ratio, neither side set or
// a percentage height, or through its content (see resize_columns_at_row_heights).
bool GridAlgorithm::widths_follow_rows() const {
    return std::any_of(items_.begin(), items_.end(), [&](const GridItem& item) {
        const Style& style = *item.style;
        // A percentage width is indefinite while the columns are sized, so counts as auto.
        const bool width_as_auto =
            style.size.width.is_auto() || style.size.width.kind == LengthPercentageAuto::Kind::Percent;
        if (has_aspect_ratio(style) && width_as_auto && style.size.height.is_auto())
            return true;
        if (percent_height_ratio(item))
            return true;
        // So does a percentage min height over a set one, known against the row.
        const bool percent_min_over_set_height = style.min_size.height.kind == Dimension::Kind::Percent &&
                                                 style.size.height.kind == LengthPercentageAuto::Kind::Length;
        if (has_aspect_ratio(style) && percent_min_over_set_height &&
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
bool GridAlgorithm::percent_height_ratio(const GridItem& item) {
    const Style& style = *item.style;
    return style.aspect_ratio && *style.aspect_ratio > 0 &&
           (style.size.height.kind == LengthPercentageAuto::Kind::Percent ||
            style.max_size.height.kind == Dimension::Kind::Percent) &&
           style.size.width.kind != LengthPercentageAuto::Kind::Length;
}

bool GridAlgorithm::has_percent_padding(const Style& style) {
    return any_percent(style.padding.left, style.padding.right, style.padding.top, style.padding.bottom);
}

// Whether an item's content takes its width from the item's height: a child's ratio carries a
// percentage height across, or a single-line row or a grid stretches a ratio child with neither
// size set, or a child stretched by a single-line row or a grid (its rows stretched to that
// height) is a wrapping column or has content that does so in turn, or a block's or flex
// row's child with a percentage height (or a block's with a percentage min height and
// percentage padding) has such content.
// A set width holds the item's width whatever its content does.
bool GridAlgorithm::content_width_follows_height(const GridItem& item) const {
    return item.style->size.width.kind != LengthPercentageAuto::Kind::Length && content_follows_height(item.slot, 0);
}

// A wrapping column breaking its lines at a percentage of its containing block's height:
// one without children has no lines whose width could follow it.
bool GridAlgorithm::lines_follow_percent_height(std::uint32_t slot) const {
    const NodeData& node = engine_.node(slot);
    return wraps_at_percent_height(node.style) && !node.leaf();
}

bool GridAlgorithm::content_follows_height(std::uint32_t slot, int depth) const {
    const NodeData& node = engine_.node(slot);
    if (node.child_width_from_height)
        return true;
    const Style& style = node.style;
    const bool row = style.display == Display::Flex && style.flex_wrap == FlexWrap::NoWrap &&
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
        const bool aligned = align && *align != AlignItems::Stretch && *align != AlignItems::Normal;
        const bool auto_vertical_margin = child.margin.top.is_auto() || child.margin.bottom.is_auto();
        if (!child.size.height.is_auto() || aligned || auto_vertical_margin)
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

// The item's rows took their heights from the content: it was measured before its area had one.
bool GridAlgorithm::rows_sized_by_content(const GridItem& item) const {
    for (int i = item.row.start; i < item.row.end(); ++i) {
        const Track& row = rows_[static_cast<std::size_t>(i)];
        if (row.intrinsic_min() || row.intrinsic_max() || !height_given_)
            return true;
    }
    return false;
}

void GridAlgorithm::lay_out_items() {
    const Point<float> origin = box_model_.content_origin();
    std::vector<PlacedItem> baseline_items;
    std::size_t first_baseline_item = items_.size();
    for (auto& item : items_) {
        const Rect<float> area = area_of(item);
        const Size<float> area_size{area.right - area.left, area.bottom - area.top};
        resolve_item_box(item, {area_size.width, area_size.height});
        // Height: own, stretched to the area, or the content's at the item's width.
        const Alignment align =
            self_alignment(item.style->align_self ? item.style->align_self : style_.align_items,
                           item.own.size.height.has_value() || item.style->aspect_ratio.has_value());
        const std::optional<float> height = height_in_area(item, area_size, align);
        const LayoutOutput out = engine_.compute(item.slot, item_input(item, area_size, height));
        place_in_area(item, area, out, align, origin, baseline_items, first_baseline_item);
    }
    share_row_baselines(baseline_items, first_baseline_item);
    if (!summary_.hidden)
        return;
    for (auto child_id : engine_.children(slot_)) {
        auto child = slot_index(child_id);
        if (engine_.node(child).style.display == Display::None)
            engine_.hide_subtree(child);
    }
}

// The height the item is laid out at in its area (none: its content's at its width), and its
// width once its row is known (a ratio carries a height found only now).
std::optional<float> GridAlgorithm::height_in_area(GridItem& item, Size<float> area, Alignment align) {
    const auto& box_model = item.box_model;
    std::optional<float> height = item.own.size.height;
    const bool auto_v = box_model.margin_auto.top || box_model.margin_auto.bottom;
    const bool stretched = !height && align == Alignment::Stretch && !auto_v;
    if (stretched)
        height = area.height - box_model.margin_sum().height;
    if (height)
        height = fmax(least(item).height, clamp_size(*height, item.own.min.height, item.own.max.height));
    if (!item.style->aspect_ratio || !(*item.style->aspect_ratio > 0))
        return height;
    if (stretched && item.own.size.width && follows(Deviation::StretchedToOwnHeightKeepsRatioBasis)) {
        // Stretched to just its own auto height (its row sized by it), it keeps the layout at that
        // height: the ratio's height stays its children's percentage basis.
        if (is_own_auto_height(item, *height, area))
            height.reset();
    }
    if (!item.own.size.width && item.own.size.height && has_percent_height(*item.style)) {
        // A percentage height, or its min or max, resolves only now, against the row: the width
        // follows it, never below the content's min-content width while the min width is auto.
        item.width = floored_at_min_content(item, width_through_ratio(item, *height), area, height);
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
    if (ratio_stretches(item))
        height = ratio_stretched_height(item, area);
    return height;
}

// A ratio item with neither size set stretched to its row (see ratio_stretches): its height
// there, and its width through the ratio.
std::optional<float> GridAlgorithm::ratio_stretched_height(GridItem& item, Size<float> area) {
    std::optional<float> height = stretched_height(item, area.height);
    // Under normal alignment (an auto horizontal margin keeps it from the column), a row without
    // an automatic minimum holds no floor at the content's width, nor does one whose minimum the
    // item's own min height gives (or its scrolling).
    bool auto_min_row = false;
    for (int i = item.row.start; i < item.row.end(); ++i)
        auto_min_row |= rows_[static_cast<std::size_t>(i)].sizing.min == MinTrack::Auto;
    auto_min_row = auto_min_row && !minimum_from_style(item, Axis::Row, Contribution::Minimum);
    const float width = width_through_ratio(item, *height);
    // Held only by an auto margin, the content's min-content width may be found without that
    // height (its percentage heights behave as auto there) and go through the ratio to a held
    // height and back, its max height carried through the ratio capping that floor (stretched
    // explicitly, the content's width wins).
    const bool explicit_stretch = aligned_explicitly(item);
    const bool held_floor = follows(Deviation::AutoMarginRatioItemFloorThroughHeldHeight);
    const bool at_height = explicit_stretch || !held_floor;
    item.width = at_height || auto_min_row
                     ? floored_at_min_content(item, width, area, at_height ? height : std::nullopt, !at_height)
                     : width;
    if (!explicit_stretch && item.own.max.height && held_floor)
        item.width = fmin(item.width, fmax(width, width_through_ratio(item, carried_max_height(item))));
    // Held only by an auto horizontal margin, its height then follows a width its limits moved
    // through the ratio.
    const float ratio = *item.style->aspect_ratio;
    const bool follows_width = follows(Deviation::AutoMarginRatioItemHeightFollowsWidth);
    if (!explicit_stretch && item.width != *height * ratio && follows_width)
        height = fmax(least(item).height, clamp_size(item.width / ratio, item.own.min.height, item.own.max.height));
    // Not stretched itself, its height is then its own at that width: taller content grows it
    // past the row while its min height is auto.
    if (!explicit_stretch && grows_with_content(*item.style) && follows_width)
        height.reset();
    // Its width held by its limits, a row only as tall as its own auto height there keeps the
    // ratio's height as its children's percentage basis, as a stretched item of a set width does.
    const bool stretched_off_ratio = height && explicit_stretch && item.width != ratio_width(*height, ratio);
    if (stretched_off_ratio && follows(Deviation::StretchedToOwnHeightKeepsRatioBasis) &&
        is_own_auto_height(item, *height, area))
        height.reset();
    return height;
}

// Whether content taller than its height grows the box: its min height is auto and it does not
// scroll vertically.
bool GridAlgorithm::grows_with_content(const Style& style) {
    return style.min_size.height.is_auto() && !scrolls_vertically(style);
}

// The question the item is laid out with in its area.
LayoutInput GridAlgorithm::item_input(const GridItem& item, Size<float> area, std::optional<float> height) const {
    LayoutInput child_input;
    child_input.run_mode = RunMode::PerformLayout;
    child_input.sizing_mode = SizingMode::InherentSize;
    child_input.parent_size = {area.width, area.height};
    child_input.known = {item.width, height};
    child_input.available = {AvailableSpace::definite(area.width), AvailableSpace::definite(area.height)};
    if (!follows(Deviation::EarlierLayoutKept))
        ;
    else if (item.first_width && std::fabs(*item.first_width - item.width) > 0.001f)
        child_input.earlier_width = item.first_width;
    else if (const auto earlier = earlier_width_filling_one_column(item))
        child_input.earlier_width = earlier;
    child_input.containing_height_measured =
        rows_sized_by_content(item) && follows(Deviation::PercentHeightMeasuredAsAutoKeepsLayout);
    return child_input;
}

}  // namespace flex_layout::detail::grid
