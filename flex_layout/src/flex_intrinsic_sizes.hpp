#pragma once
// Flex layout: intrinsic sizes, the container's min- and max-content sizes from its items' contributions.

#include "flex_algorithm.hpp"

namespace flex_layout::detail::flex {

// The width of a single-line column asked for its width alone: the widest item's
// fit-content width, without resolving the items' heights (ColumnWidthFromRatioHeightProperty).
template <bool Row>
inline auto FlexAlgorithm<Row>::column_width_only() -> std::optional<Size<float>> {
    const bool width_query =
        setup_.input_.run_mode == RunMode::ComputeSize && setup_.input_.axis == RequestedAxis::Width;
    if (!width_query || row_ || setup_.wrap || found_inner_.width ||
        !follows(Deviation::ColumnWidthFromRatioHeightProperty))
        return std::nullopt;
    return Size<float>{column_widths(found_available_.width, std::nullopt).first, 0.0f};
}

// The border-box width of a single-line column under one constraint, and under a second
// one when asked (each child answers both from one query).
template <bool Row>
inline auto FlexAlgorithm<Row>::column_widths(AvailableSpace space, std::optional<AvailableSpace> second)
    -> std::pair<float, float> {
    float widest = 0, widest_second = 0;
    for_each_item_child([&](std::uint32_t child, const NodeData& node_data, const BoxModel& box_model,
                            Size<float> padding_border) {
        OwnSizes own{};
        if (node_data.traits & SIZES_ITSELF)
            own = setup_.engine_.own_sizes(child, found_basis_, padding_border, false);
        float width = 0, w_second = 0;
        if (own.size.width) {
            width = w_second = fmax(padding_border.width, clamp_size(*own.size.width, own.min.width, own.max.width));
        } else if (plain_leaf(node_data) && !space.is_definite() && (!second || !second->is_definite())) {
            width = setup_.engine_.plain_leaf_answer(child, CacheHead::intrinsic_slot(space))->width;
            if (second)
                w_second = setup_.engine_.plain_leaf_answer(child, CacheHead::intrinsic_slot(*second))->width;
        } else {
            LayoutInput child_input;  // the fit-content width, as sizing_cross asks it
            child_input.sizing_mode = SizingMode::InherentSize;
            child_input.parent_size = found_basis_;
            child_input.available = {space, AvailableSpace::max_content()};
            width = setup_.engine_.measure_in_place(child, child_input, RequestedAxis::Width);
            if (second) {
                child_input.available.width = *second;
                w_second = setup_.engine_.measure_in_place(child, child_input, RequestedAxis::Width);
            }
        }
        widest = fmax(widest, width + box_model.margin.left + box_model.margin.right);
        widest_second = fmax(widest_second, w_second + box_model.margin.left + box_model.margin.right);
    });
    auto border = [&](float content) {
        float border_box = column_width_held_by_ratio(fmax(0.0f, content) + setup_.padding_border_.width);
        if (inherent())
            border_box = clamp_size(border_box, setup_.own_.min.width, setup_.own_.max.width);
        return setup_.at_least(border_box, true);
    };
    return {border(widest), border(widest_second)};
}

// A column's height from the ratio keeps its padding and border, so its width does too,
// also under a percentage width or height that behaves as auto, and as content (a flex base
// size).
template <bool Row>
inline auto FlexAlgorithm<Row>::column_width_held_by_ratio(float border_box) const -> float {
    if (setup_.input_.carries_padding_through_ratio(setup_.style_) && !setup_.own_.size.height &&
        !setup_.own_.size.width)
        return fmax(border_box, setup_.least_border_box().height * *setup_.style_.aspect_ratio);
    return border_box;
}

// A row's two intrinsic widths straight from its children, without building flex items,
// when nothing but their content sizes them: no size, limit or ratio of their own, an auto
// flex basis, no scrolling, and no cross size the row settles for them. Each contributes
// its content width, never below its min-content width (its automatic minimum) nor its
// padding and border, as the flex base sizes and contributions would give.
template <bool Row>
inline auto FlexAlgorithm<Row>::plain_row_widths() -> std::optional<std::pair<float, float>> {
    const bool cross_settled = setup_.ratio_inner_height || (setup_.height_definite_ && found_inner_.height);
    const auto children = setup_.engine_.children(setup_.slot_);
    for (auto child_id : children) {
        const NodeData& node_data = setup_.engine_.node(slot_index(child_id));
        if (!is_item(node_data.style))
            continue;
        const bool sized_apart_from_content = (node_data.traits & SIZES_ITSELF) ||
                                              !node_data.style.flex_basis.is_auto() ||
                                              is_scroll_container(node_data.style);
        if (sized_apart_from_content || (cross_settled && !node_data.leaf()))
            return std::nullopt;
    }
    resolve_gaps();
    float min_sum = 0, min_largest = 0, max_sum = 0;
    std::size_t count = 0;
    for_each_item_child([&](std::uint32_t child, const NodeData& node_data, const BoxModel& box_model,
                            Size<float> item_padding_border) {
        const float padding_border_width = item_padding_border.width;
        const float margin = box_model.margin.left + box_model.margin.right;
        float min_content, max_content;
        if (plain_leaf(node_data)) {
            min_content = setup_.engine_.plain_leaf_answer(child, CacheHead::MIN_CONTENT)->width;
            max_content = setup_.engine_.plain_leaf_answer(child, CacheHead::MAX_CONTENT)->width;
        } else {
            LayoutInput child_input;
            child_input.sizing_mode = SizingMode::ContentSize;
            child_input.parent_size = found_basis_;
            child_input.available = {AvailableSpace::min_content(), found_available_.height};
            min_content = setup_.engine_.measure_in_place(child, child_input, RequestedAxis::Width);
            child_input.available.width = AvailableSpace::max_content();
            max_content = setup_.engine_.measure_in_place(child, child_input, RequestedAxis::Width);
        }
        const float min_main = fmax(min_content, padding_border_width);
        const float min_contribution = fmax(fmax(min_content, min_main), padding_border_width) + margin;
        min_sum += min_contribution;
        min_largest = fmax(min_largest, min_contribution);
        max_sum += fmax(fmax(max_content, min_main), padding_border_width) + margin;
        ++count;
    });
    // A wrapping row's max-content size is never below its min-content size (see
    // row_content_width).
    const float max_content = max_sum + gaps(count);
    return std::pair{main_border_box((setup_.wrap ? min_largest : min_sum + gaps(count))),
                     main_border_box(setup_.wrap ? fmax(max_content, min_largest) : max_content)};
}

// A ratio item with a set width stretched across a single-line row whose height its parent
// handed down (a column's flexed item) rather than set.
template <bool Row>
inline auto FlexAlgorithm<Row>::stretched_ratio_min_unheld(const FlexItem& item) const -> bool {
    const bool stretched_in_single_line_row = row_ && !setup_.wrap && item.stretched && item.definite_cross;
    const bool ratio_width_alone_set = has_aspect_ratio(*item.style) && item.own.size.width &&
                                       !cross_of(item.own.size, row_) && main_of(item.style->min_size, row_).is_auto();
    const bool height_handed_down = !setup_.own_.size.height && setup_.input_.known.height;
    if (!stretched_in_single_line_row || !ratio_width_alone_set || !height_handed_down)
        return false;
    const std::uint32_t parent = setup_.engine_.node(setup_.slot_).parent;
    if (parent == NO_PARENT)
        return false;
    const Style& container = setup_.engine_.node(parent).style;
    return container.display == Display::Flex && (container.flex_direction == FlexDirection::Column ||
                                                  container.flex_direction == FlexDirection::ColumnReverse);
}

// The item's contribution to the container's intrinsic main size (row containers).
template <bool Row>
inline auto FlexAlgorithm<Row>::contribution(FlexItem& item, bool max_content) -> float {
    std::optional<float> preferred = main_of(item.own.size, row_);
    auto transferred = ratio_main(item);
    float size = preferred ? *preferred
                 : transferred
                     ? *transferred
                     : content_main(item, max_content ? AvailableSpace::max_content() : AvailableSpace::min_content());
    float min_main = item.min_main;
    if (stretched_ratio_min_unheld(item) && follows(Deviation::StretchedRatioMinimumUncarried)) {
        // Its automatic minimum here takes nothing through the ratio from the height it is
        // stretched to, when that height is the row's flexed one, not its own (its layout at
        // that height still does).
        const auto stretched = item.definite_cross;
        const auto min_content = item.min_content_main;
        item.definite_cross.reset();
        item.min_content_main.reset();
        min_main = fmax(automatic_minimum(item), main_of(item.padding_border, row_));
        item.definite_cross = stretched;
        item.min_content_main = min_content;
    }
    // A row item's percentage height that behaves as auto counts as auto here too.
    const bool cross_as_auto = cross_of(item.style->size, row_).is_auto() || (row_ && percent_height_as_auto(item));
    const bool carried_through_ratio = has_aspect_ratio(*item.style) && !item.definite_cross && cross_as_auto;
    if (!preferred && !transferred && carried_through_ratio) {
        const float ratio = *item.style->aspect_ratio;
        auto through_ratio = [&](float cross) { return row_ ? cross * ratio : cross / ratio; };
        // A ratio item's cross max carried through the ratio holds its content's contribution.
        if (auto max = cross_of(item.own.max, row_); max && follows(Deviation::CarriedMaxHoldsContribution))
            size = fmin(size, fmax(through_ratio(*max), main_of(item.own.min, row_).value_or(0)));
        // Its cross min carried through the ratio holds its content's contribution too, as
        // it holds its flex base size, also when a main min of its own leaves it out of
        // the automatic minimum.
        const auto& min = cross_of(item.own.min, row_);
        if (min)
            size = fmax(size, fmin(through_ratio(*min), item.max_main.value_or(INF)));
    }
    // 9.9.3: an item that cannot grow keeps at most its flex base size, one that cannot
    // shrink at least that; not for a wrapping container's min-content size (its largest
    // item's own).
    const bool unresolved_percent = item.style->flex_basis.kind == LengthPercentageAuto::Kind::Percent &&
                                    !main_of(found_basis_, row_).has_value() &&
                                    follows(Deviation::UnresolvedPercentBasisLeavesContribution);
    const bool clamped_by_basis = !unresolved_percent && (max_content || !setup_.wrap);
    if (item.flex_grow <= 0 && clamped_by_basis)
        size = fmin(size, item.flex_basis);
    // A basis from the content floors the min-content contribution at the base size found
    // under a min-content constraint, its min-content size: no floor at all, even when this
    // run found the base size under another (a fit-content width).
    if (item.flex_shrink <= 0 && clamped_by_basis && (max_content || !item.content_basis))
        size = fmax(size, item.flex_basis);
    return fmax(clamp_size(size, min_main, item.max_main), main_of(item.padding_border, row_)) + item.margin_main();
}

// A row's content width under a constraint: the sum of its items' contributions (the largest
// min-content one when wrapping); fit-content in a definite space.
template <bool Row>
inline auto FlexAlgorithm<Row>::row_content_width(AvailableSpace space) -> float {
    auto sum_of = [&](bool max_content) {
        float sum = 0;
        for (auto& item : items_)
            sum += contribution(item, max_content);
        return sum + gaps(items_.size());
    };
    auto min_content = [&] {
        if (!setup_.wrap)
            return sum_of(false);
        float widest = 0;
        for (auto& item : items_)
            widest = fmax(widest, contribution(item, false));
        return widest;
    };
    // A wrapping row's min-content size is its widest item's unclamped by its flex base size,
    // which may pass the sum of the max-content contributions that are: its max-content
    // size is never below it.
    auto max_content = [&] { return setup_.wrap ? fmax(sum_of(true), min_content()) : sum_of(true); };
    switch (space.kind) {
        case AvailableSpace::Kind::MaxContent:
            return max_content();
        case AvailableSpace::Kind::MinContent:
            return min_content();
        case AvailableSpace::Kind::Definite: {
            // fit-content: the available space, within min- and max-content.
            float max_content_width = max_content();
            return max_content_width <= space.value ? max_content_width : fmax(min_content(), space.value);
        }
    }
    return 0;
}

}  // namespace flex_layout::detail::flex
