#pragma once
// Flex layout: earlier layouts, the layouts at another width that a row keeps what it took in (see
// stretch_margin_cross, lay_out_item).

#include "flex_algorithm.hpp"

namespace flex_layout::detail::flex {

// A ratio item without a width of its own: its width follows the height it is stretched to,
// which the margins change, so it is laid out anew at the final width.
template <bool Row>
inline auto FlexAlgorithm<Row>::main_through_ratio(const FlexItem& item) -> bool {
    return item.style->aspect_ratio && *item.style->aspect_ratio > 0 && item.style->size.width.is_auto();
}

// A wrapping row its grid first laid out wider held its one line there too.
template <bool Row>
inline auto FlexAlgorithm<Row>::single_line_at_earlier_width() const -> bool {
    return setup_.input_.earlier_width && setup_.input_.known.width &&
           *setup_.input_.earlier_width >= *setup_.input_.known.width;
}

// A wrapping row its grid first laid out narrower (at its max-content width of that pass,
// typically, its items' widths following the rows since): whether its items stood in one line
// there, as now. Found once per run, from a run at that width.
template <bool Row>
inline auto FlexAlgorithm<Row>::one_line_at_narrower_earlier_width() -> bool {
    if (!setup_.input_.earlier_width || !setup_.input_.known.width)
        return false;
    if (!one_line_earlier_) {
        const float width = *setup_.input_.earlier_width;
        LayoutInput input = setup_.input_;
        input.run_mode = RunMode::ComputeSize;
        input.axis = RequestedAxis::Both;
        input.known = {width, std::nullopt};
        input.available.width = AvailableSpace::definite(width + setup_.box_model_.margin_sum().width);
        input.earlier_width.reset();
        FlexAlgorithm earlier_run(setup_.engine_, setup_.slot_, input);
        earlier_run.run();
        one_line_earlier_ = earlier_run.lines_.size() == 1;
    }
    return *one_line_earlier_;
}

// This row's inner width and line cross size as its wrapping column parent measured it (the
// parent's item being the row or a block holding it), when its final width differs from
// that; found once per run.
template <bool Row>
inline auto FlexAlgorithm<Row>::fit_layout() -> const std::optional<FitLayout>& {
    if (fit_layout_found_)
        return fit_layout_;
    fit_layout_found_ = true;
    if (setup_.input_.known.width && setup_.input_.earlier_width && !setup_.style_.aspect_ratio) {
        fit_layout_ = earlier_width_fit_layout();
        return fit_layout_;
    }
    if (setup_.input_.known.width && ratio_wrap_fit()) {
        fit_layout_ = ratio_wrap_fit_layout();
        return fit_layout_;
    }
    if (!setup_.input_.known.width || setup_.style_.aspect_ratio)
        return fit_layout_;
    LayoutInput fit_input;
    float inset = 0;  // across, from the column's item's border box to this row's
    std::uint32_t item = setup_.slot_;
    if (in_wrapping_column_flex(setup_.slot_) || fit_in_single_line_column()) {
        fit_input = column_fit_question();
    } else {
        item = fit_holder(inset);
        if (item == NO_PARENT) {
            fit_layout_ = ratio_holder_fit_layout();
            return fit_layout_;
        }
        const float margins = box_model(setup_.engine_.node(item).style, std::nullopt).margin_sum().width;
        // As wide as the item is now at most: a fit-content width above that is the width now.
        fit_input.available = {AvailableSpace::definite(*setup_.input_.known.width + inset + margins),
                               AvailableSpace::max_content()};
        if (automatic_minimum_measured(setup_.engine_.node(item).parent))
            fit_input.available.width = AvailableSpace::max_content();
    }
    // A row its column grows was laid out at another height there (a row that is the
    // column's item itself, of an auto height within no limits, finds that from the height
    // its content gives there instead).
    const bool own_height_limited = setup_.own_.size.height || setup_.own_.min.height || setup_.own_.max.height;
    if (setup_.engine_.node(item).style.flex_grow > 0 && (item != setup_.slot_ || own_height_limited))
        return fit_layout_;
    float width = setup_.engine_.measure_width(item, fit_input);
    // A set width answers the question as it stands, the set height aside.
    if (item == setup_.slot_ && setup_.own_.size.height && setup_.own_.size.width)
        width = *setup_.own_.size.width;
    if (item == setup_.slot_ && setup_.own_.size.height)
        width = setup_.at_least(clamp_size(width, setup_.own_.min.width, setup_.own_.max.width), true);
    width -= inset;
    if (std::fabs(width - *setup_.input_.known.width) > 0.001f)
        fit_layout_ = layout_at_width(width, setup_.input_.available.width);
    else if (item == setup_.slot_ && fit_input.available.width.kind == AvailableSpace::Kind::MaxContent)
        fit_layout_ = padding_unresolved_fit_layout(fit_input, width);
    return fit_layout_;
}

// The question this row's column parent asked it for its width (see sizing_cross): a set
// height is set aside there.
template <bool Row>
inline auto FlexAlgorithm<Row>::column_fit_question() const -> LayoutInput {
    LayoutInput fit_input;
    fit_input.sizing_mode = setup_.own_.size.height ? SizingMode::ContentSize : SizingMode::InherentSize;
    fit_input.parent_size = setup_.input_.parent_size;
    fit_input.available = {setup_.input_.available.width, AvailableSpace::max_content()};
    // A column, wrapping or not, hands its width down less the item's margins, which the question
    // takes off again.
    if (setup_.input_.available.width.is_definite())
        fit_input.available.width =
            AvailableSpace::definite(setup_.input_.available.width.value + setup_.box_model_.margin_sum().width);
    // A wrapping column whose width its content gave asked its items at max-content
    // first: that layout is the one kept.
    if (in_wrapping_column_flex(setup_.slot_) &&
        (width_measured_from_content(setup_.engine_.node(setup_.slot_).parent) ||
         automatic_minimum_measured(setup_.engine_.node(setup_.slot_).parent)))
        fit_input.available.width = AvailableSpace::max_content();
    return fit_input;
}

// Asked at max-content for the width it has now, this row had no width for its percentage
// padding there: its content then filled the width now held by that padding (up to its max
// width). None where that padding was the same.
template <bool Row>
inline auto FlexAlgorithm<Row>::padding_unresolved_fit_layout(const LayoutInput& fit_input, float width)
    -> std::optional<FitLayout> {
    const float padding_then = detail::box_model(setup_.style_, std::nullopt).padding_border().width;
    if (std::fabs(padding_then - setup_.padding_border_.width) <= 0.001f)
        return std::nullopt;
    LayoutInput content_input = fit_input;
    content_input.sizing_mode = SizingMode::ContentSize;
    const float content = setup_.engine_.measure_width(setup_.slot_, content_input) - setup_.padding_border_.width;
    const float width_then =
        fmax(padding_then, clamp_size(content + padding_then, setup_.own_.min.width, setup_.own_.max.width));
    const float inner_then = fmax(0.0f, width_then - padding_then);
    if (std::fabs(inner_then - (width - setup_.padding_border_.width)) <= 0.001f)
        return std::nullopt;
    FitLayout fit = layout_at_width(width, setup_.input_.available.width);
    fit.inner_width = inner_then;
    return fit;
}

// This row's layout at a border-box width: its inner width and its content's height there.
template <bool Row>
inline auto FlexAlgorithm<Row>::layout_at_width(float width, AvailableSpace available_width,
                                                bool percent_height_as_auto) -> FitLayout {
    LayoutInput height_input;
    height_input.sizing_mode = SizingMode::InherentSize;
    height_input.parent_size = setup_.input_.parent_size;
    if (percent_height_as_auto)
        height_input.parent_size.height.reset();
    height_input.known.width = width;
    height_input.available = {available_width, AvailableSpace::max_content()};
    const float height = setup_.engine_.measure_in_place(setup_.slot_, height_input, RequestedAxis::Height);
    return FitLayout{fmax(0.0f, width - setup_.padding_border_.width),
                     fmax(0.0f, height - setup_.padding_border_.height)};
}

// A wrapping row with a ratio that a single-line column does not stretch: the column
// found its height with the row at its content's max-content width (all in one line),
// and its width is that height's through the ratio.
template <bool Row>
inline auto FlexAlgorithm<Row>::ratio_wrap_fit() const -> bool {
    return setup_.wrap && has_aspect_ratio(setup_.style_) && fit_in_single_line_column() &&
           all_of_auto(setup_.style_.size.width, setup_.style_.size.height);
}

// This row's layout at that max-content width, when its final width differs.
template <bool Row>
inline auto FlexAlgorithm<Row>::ratio_wrap_fit_layout() -> std::optional<FitLayout> {
    LayoutInput width_input;
    width_input.sizing_mode = SizingMode::ContentSize;
    width_input.parent_size = setup_.input_.parent_size;
    width_input.available = {AvailableSpace::max_content(), AvailableSpace::max_content()};
    const float width = setup_.engine_.measure_width(setup_.slot_, width_input);
    if (std::fabs(width - *setup_.input_.known.width) <= 0.001f)
        return std::nullopt;
    return layout_at_width(width, setup_.input_.available.width);
}

// This row's layout at the width its grid gave it before sizing its columns again.
template <bool Row>
inline auto FlexAlgorithm<Row>::earlier_width_fit_layout() -> std::optional<FitLayout> {
    // A percentage height found nothing to resolve against there: that line was the content's.
    const bool percent_height = setup_.style_.size.height.kind == LengthPercentageAuto::Kind::Percent;
    const float width = *setup_.input_.earlier_width;
    return layout_at_width(width, AvailableSpace::definite(width + setup_.box_model_.margin_sum().width),
                           percent_height);
}

// A wrapping row its grid first laid out wider, in more than one line: where its lines broke
// there as they do now (every item at its own content's main size, no percentage gap), an
// item whose line was as long across there as now keeps the cross margins it took at that
// width (see stretch_margin_cross); none otherwise.
template <bool Row>
auto FlexAlgorithm<Row>::earlier_line_margins(const FlexItem& item, float line_cross) const -> std::optional<float> {
    if (!row_ || !setup_.wrap || lines_.size() < 2 || !single_line_at_earlier_width() || any_baseline_ ||
        item.style->aspect_ratio || setup_.style_.gap.width.kind == LengthPercentage::Kind::Percent)
        return std::nullopt;
    const float width = fmax(0.0f, *setup_.input_.earlier_width - setup_.padding_border_.width);
    auto margins = [&](const LengthPercentageAuto& start, const LengthPercentageAuto& end) {
        return resolve(start, width).value_or(0.0f) + resolve(end, width).value_or(0.0f);
    };
    const std::size_t index = static_cast<std::size_t>(&item - items_.data());
    std::size_t line = 0, begin = 0;
    float length = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const FlexItem& other = items_[i];
        if (!at_content_main_size(other))
            return std::nullopt;
        const float outer = other.hypothetical_main + margins(other.style->margin.left, other.style->margin.right);
        if (i > begin && length + found_main_gap_ + outer > width + 0.001f) {
            if (lines_[line].end != i)
                return std::nullopt;
            ++line;
            begin = i;
            length = 0;
        }
        length += (i > begin ? found_main_gap_ : 0) + outer;
    }
    if (line + 1 != lines_.size())
        return std::nullopt;
    const auto& item_line =
        *std::find_if(lines_.begin(), lines_.end(), [&](const FlexLine& l) { return index < l.end; });
    float cross_then = 0;
    for (std::size_t i = item_line.begin; i < item_line.end; ++i)
        cross_then = fmax(cross_then, items_[i].hypothetical_cross +
                                          margins(items_[i].style->margin.top, items_[i].style->margin.bottom));
    if (std::fabs(cross_then - line_cross) > 0.001f)
        return std::nullopt;
    return margins(item.style->margin.top, item.style->margin.bottom);
}

// A single-line column asks an item it does not stretch for its height at its fit-content
// width (its flex base size from its content, or its automatic minimum);
// stretched items of ratio inside may make it wider afterwards.
template <bool Row>
inline auto FlexAlgorithm<Row>::fit_in_single_line_column() const -> bool {
    const Style* column = setup_.single_line_column_parent();
    if (!column)
        return false;
    const Style& parent = *column;
    const auto align = setup_.style_.align_self.value_or(parent.align_items.value_or(AlignItems::Stretch));
    if (align == AlignItems::Stretch || align == AlignItems::Normal)
        return false;
    // A set height is asked about only for its automatic minimum, within a column whose own
    // height its items give.
    return !setup_.own_.size.height ||
           (setup_.style_.flex_shrink > 0 && setup_.style_.min_size.height.is_auto() && parent.size.height.is_auto());
}

// A wrapping column that is a row's item of an auto width and an automatic minimum width
// (nothing clips it): the row asked its min-content width for that minimum, found with its
// items laid out at their max-content widths (WrappingColumnMinimumAtMaxContent).
template <bool Row>
inline auto FlexAlgorithm<Row>::automatic_minimum_measured(std::uint32_t column) const -> bool {
    const NodeData& node = setup_.engine_.node(column);
    const std::uint32_t parent = node.parent;
    const bool width_unset = node.style.size.width.is_auto() && node.style.min_size.width.is_auto();
    const bool visible = node.style.overflow.x == Overflow::Visible && node.style.overflow.y == Overflow::Visible;
    if (parent == NO_PARENT || !is_wrapping_column(node.style) || node.style.position == Position::Absolute ||
        !follows(Deviation::WrappingColumnMinimumAtMaxContent))
        return false;
    return width_unset && visible && is_flex_row(setup_.engine_.node(parent).style);
}

// Whether a box's auto width was measured from its content (max-content): it is a flex
// row's item, or fills blocks up to one, none of them with a width or basis of its own.
template <bool Row>
inline auto FlexAlgorithm<Row>::width_measured_from_content(std::uint32_t box) const -> bool {
    for (; box != NO_PARENT; box = setup_.engine_.node(box).parent) {
        const Style& style = setup_.engine_.node(box).style;
        if (!style.size.width.is_auto() || style.position == Position::Absolute)
            return false;
        const std::uint32_t parent = setup_.engine_.node(box).parent;
        if (parent == NO_PARENT)
            return false;
        const Style& parent_style = setup_.engine_.node(parent).style;
        if (parent_style.display == Display::Flex)
            return (parent_style.flex_direction == FlexDirection::Row ||
                    parent_style.flex_direction == FlexDirection::RowReverse) &&
                   style.flex_basis.is_auto();
        if (parent_style.display != Display::Block)
            return false;
    }
    return false;
}

// The wrapping column's item holding this row through blocks (or the other boxes
// passes_width_to_child names) sized by their content alone or by a percentage width alone,
// with nothing across that resolves a percentage (so the row is as wide as the item less their
// padding, borders and margins, added to inset); none when there is no such chain. The item
// itself may limit its width or size its height: its fit-content width, measured with those, is
// the one it was laid out at.
template <bool Row>
inline auto FlexAlgorithm<Row>::fit_holder(float& inset) const -> std::uint32_t {
    if ((setup_.engine_.node(setup_.slot_).traits & USES_CONTAINING) || setup_.own_.size.width)
        return NO_PARENT;
    inset = setup_.box_model_.margin_sum().width;
    bool percent_width = false;
    for (std::uint32_t box = setup_.engine_.node(setup_.slot_).parent; box != NO_PARENT;
         box = setup_.engine_.node(box).parent) {
        const NodeData& node = setup_.engine_.node(box);
        const bool column_item = in_wrapping_column_flex(box);
        const bool only_percent_width = node.style.display == Display::Block && sized_by_percent_width_alone(node);
        const bool width_kept_in_column = column_item && fit_width_measured_without_containing(node.style);
        const bool sized_apart = only_percent_width || sized_by_ratio_alone(node) || width_kept_in_column;
        const bool sized_by_containing = (node.traits & (SIZES_ITSELF | USES_CONTAINING)) && !sized_apart;
        if (!passes_width_to_child(box) || node.style.position == Position::Absolute || sized_by_containing)
            return NO_PARENT;
        percent_width |= only_percent_width;
        const BoxModel box_model_of_block = box_model(node.style, std::nullopt);
        inset += box_model_of_block.padding_border().width;
        // A percentage width was auto while the column measured its width from its content,
        // as the fit question asks it; against a width known then, it filled that.
        if (in_wrapping_column_flex(box))
            return !percent_width || width_measured_from_content(node.parent) ? box : NO_PARENT;
        inset += box_model_of_block.margin_sum().width;
    }
    return NO_PARENT;
}

// A block whose ratio is all it sizes itself by: an auto width fills its container as
// without it (its height alone follows the width).
template <bool Row>
inline auto FlexAlgorithm<Row>::sized_by_ratio_alone(const NodeData& node) -> bool {
    const Style& style = node.style;
    return style.display == Display::Block && style.aspect_ratio && !(node.traits & USES_CONTAINING) &&
           all_of_auto(style.size.width, style.size.height, style.min_size.width, style.min_size.height,
                       style.max_size.width, style.max_size.height);
}

// A block, a grid of one column (no child placed in another), or a single-line
// column stretching its one child: the child fills its width.
template <bool Row>
inline auto FlexAlgorithm<Row>::passes_width_to_child(std::uint32_t box) const -> bool {
    const Style& style = setup_.engine_.node(box).style;
    if (style.display == Display::Block)
        return true;
    if (style.display == Display::Grid)
        return style.grid_template_columns.count <= 1 &&
               std::ranges::all_of(setup_.engine_.children(box), [&](NodeId child) {
                   const Style& child_style = setup_.engine_.node(slot_index(child)).style;
                   return child_style.grid_column.start.kind == GridPlacement::Kind::Auto &&
                          child_style.grid_column.end.kind == GridPlacement::Kind::Auto;
               });
    if (setup_.engine_.children(box).size() != 1)
        return false;
    if (style.display != Display::Flex || style.flex_wrap != FlexWrap::NoWrap ||
        (style.flex_direction != FlexDirection::Column && style.flex_direction != FlexDirection::ColumnReverse))
        return false;
    const Style& child = setup_.engine_.node(slot_index(setup_.engine_.children(box)[0])).style;
    const auto align = child.align_self.value_or(style.align_items.value_or(AlignItems::Stretch));
    return (align == AlignItems::Stretch || align == AlignItems::Normal) &&
           child.margin.left.kind != LengthPercentageAuto::Kind::Auto &&
           child.margin.right.kind != LengthPercentageAuto::Kind::Auto;
}

// A wrapping column's item whose fit-content width is found without its containing block:
// no width, no ratio with a height to carry across, and no percentage across but a max width
// (which only caps the width the column's line gives it anyway).
template <bool Row>
inline auto FlexAlgorithm<Row>::fit_width_measured_without_containing(const Style& style) -> bool {
    const bool ratio_width_from_height =
        style.aspect_ratio && !all_of_auto(style.size.height, style.min_size.height, style.max_size.height);
    return style.size.width.is_auto() && !ratio_width_from_height &&
           !any_percent(style.min_size.width, style.margin.left, style.margin.right, style.padding.left,
                        style.padding.right);
}

// A box whose only size of its own is a percentage width.
template <bool Row>
inline auto FlexAlgorithm<Row>::sized_by_percent_width_alone(const NodeData& node) -> bool {
    const Style& style = node.style;
    return style.size.width.kind == Dimension::Kind::Percent && !(node.traits & PERCENT_BOX) && !style.aspect_ratio &&
           all_of_auto(style.size.height, style.min_size.width, style.min_size.height, style.max_size.width,
                       style.max_size.height);
}

// A block with a ratio and nothing else sized, holding this row alone through blocks with
// nothing resolving a percentage nor vertical margins: its height is found with the row at
// its max-content width, then its width is that height's through the ratio. This row's
// layout at that first width, when the holder's width is the ratio's (not stretched).
template <bool Row>
inline auto FlexAlgorithm<Row>::ratio_holder_fit_layout() -> std::optional<FitLayout> {
    if ((setup_.engine_.node(setup_.slot_).traits & USES_CONTAINING) || setup_.own_.size.width ||
        setup_.box_model_.margin_sum().height != 0)
        return std::nullopt;
    float inset = setup_.box_model_.margin_sum().width;  // across, from the holder's border box to this row's
    float inset_height = 0;                              // down, from the holder's border box to this row's
    for (std::uint32_t box = setup_.engine_.node(setup_.slot_).parent; box != NO_PARENT;
         box = setup_.engine_.node(box).parent) {
        const NodeData& node = setup_.engine_.node(box);
        const Style& style = node.style;
        if (style.display != Display::Block || style.position == Position::Absolute ||
            (node.traits & USES_CONTAINING) || setup_.engine_.children(box).size() != 1)
            return std::nullopt;
        const BoxModel box_model_of_block = box_model(style, std::nullopt);
        inset += box_model_of_block.padding_border().width;
        inset_height += box_model_of_block.padding_border().height;
        const bool ratio_only = style.aspect_ratio && *style.aspect_ratio > 0 &&
                                all_of_auto(style.size.width, style.size.height, style.min_size.width,
                                            style.min_size.height, style.max_size.width, style.max_size.height);
        if (ratio_only) {
            LayoutInput width_input;
            width_input.sizing_mode = SizingMode::InherentSize;
            width_input.parent_size = setup_.input_.parent_size;
            width_input.available = {AvailableSpace::max_content(), AvailableSpace::max_content()};
            const float width =
                fmin(setup_.engine_.measure_width(setup_.slot_, width_input), *setup_.input_.known.width);
            if (std::fabs(width - *setup_.input_.known.width) <= 0.001f)
                return std::nullopt;
            const FitLayout fit =
                layout_at_width(width, AvailableSpace::definite(width + setup_.box_model_.margin_sum().width));
            const float height = fit.line_cross + setup_.padding_border_.height;
            const float holder_width = *setup_.input_.known.width + inset;
            if (std::fabs((height + inset_height) * *style.aspect_ratio - holder_width) > 0.05f)
                return std::nullopt;
            return fit;
        }
        if ((node.traits & SIZES_ITSELF) || box_model_of_block.margin_sum().height != 0)
            return std::nullopt;
        inset += box_model_of_block.margin_sum().width;
    }
    return std::nullopt;
}

// A row stretched across its parent's line (or flexed in a column) was first laid out at its
// content's height, to find that line (or its flex base size and minimum): an item that is a row with percentage
// vertical margins inside keeps what it took at its width there (see stretch_margin_cross), which differs when the
// items' widths follow this row's height (a ratio item's, say). Found before any item is laid out, as that run lays
// out their content again.
template <bool Row>
inline auto FlexAlgorithm<Row>::find_earlier_mains() -> void {
    const bool single_line_row = row_ && !setup_.wrap;
    const bool auto_height_handed_down =
        setup_.handed_definite_height() && setup_.style_.size.height.is_auto() && !setup_.style_.aspect_ratio;
    auto an_item_keeps = [&] {
        return std::ranges::any_of(items_, [&](const FlexItem& item) { return keeps_earlier_main(item); });
    };
    auto parent_keeps = [&] { return setup_.in_row_keeping_grown_height() || width_set_across_single_line_column(); };
    if (!single_line_row || !auto_height_handed_down || !an_item_keeps() || !parent_keeps())
        return;
    LayoutInput content_height_input = setup_.input_;
    content_height_input.run_mode = RunMode::ComputeSize;
    content_height_input.axis = RequestedAxis::Both;
    content_height_input.known.height.reset();
    FlexAlgorithm content_height_run(setup_.engine_, setup_.slot_, content_height_input);
    content_height_run.run();
    if (content_height_run.items_.size() != items_.size())
        return;
    earlier_mains_.assign(items_.size(), std::numeric_limits<float>::quiet_NaN());
    for (std::size_t i = 0; i < items_.size(); ++i) {
        const float width = content_height_run.items_[i].target_main;
        if (keeps_earlier_main(items_[i]) && std::fabs(width - items_[i].target_main) > 0.001f)
            earlier_mains_[i] = width;
    }
}

// An item of a single-line column whose width is not its content's: set, or stretched.
template <bool Row>
inline auto FlexAlgorithm<Row>::width_set_across_single_line_column() const -> bool {
    const Style* column = setup_.single_line_column_parent();
    if (!column)
        return false;
    const Style& parent = *column;
    if (setup_.own_.size.width)
        return true;
    const auto align = setup_.style_.align_self.value_or(parent.align_items.value_or(AlignItems::Stretch));
    return (align == AlignItems::Stretch || align == AlignItems::Normal) && !setup_.box_model_.margin_auto.left &&
           !setup_.box_model_.margin_auto.right;
}

// A single-line row item with a percentage vertical margin on a child.
template <bool Row>
inline auto FlexAlgorithm<Row>::keeps_earlier_main(const FlexItem& item) const -> bool {
    const Style& style = *item.style;
    if (item.leaf || !is_flex_row(style) || style.flex_wrap != FlexWrap::NoWrap)
        return false;
    return std::ranges::any_of(setup_.engine_.children(item.slot), [&](NodeId child) {
        const Style& child_style = setup_.engine_.node(slot_index(child)).style;
        return child_style.margin.top.kind == LengthPercentageAuto::Kind::Percent ||
               child_style.margin.bottom.kind == LengthPercentageAuto::Kind::Percent;
    });
}

}  // namespace flex_layout::detail::flex
