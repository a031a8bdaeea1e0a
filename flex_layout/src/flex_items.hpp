#pragma once
// Flex layout: collecting items and lines, the container's set-up, its items, their percentage basis and gaps, and the
// flex lines.

#include "flex_algorithm.hpp"

namespace flex_layout::detail::flex {

// ---- The set-up ----
// The set-up step: a column's width first, the content box, the items' percentage basis and
// what the ratio settles. Nothing after it writes these (see FlexSetup).
template <bool Row>
inline FlexSetup<Row>::FlexSetup(Engine& engine, std::uint32_t slot, const LayoutInput& input)
    : ContainerFrame(engine, slot, input), reverse(style_.flex_direction == FlexDirection::RowReverse ||
                                                   style_.flex_direction == FlexDirection::ColumnReverse),
      wrap(style_.flex_wrap != FlexWrap::NoWrap), wrap_reverse(style_.flex_wrap == FlexWrap::WrapReverse) {
    size_width_first();
    resolve_inner();
    basis = percent_basis();
    main_definite = row_ ? inner_.width.has_value() : height_definite_;
    if constexpr (Row)
        settle_row_ratio_height();
    else
        settle_column_ratio_height();
}

template <bool Row>
inline auto FlexSetup<Row>::available_at(const Size<std::optional<float>>& inner) const -> Size<AvailableSpace> {
    auto axis = [&](std::optional<float> side, AvailableSpace outer, float margins, float padding_border) {
        if (side)
            return AvailableSpace::definite(*side);
        return shrink_space(outer, margins + padding_border);
    };
    return {axis(inner.width, input_.available.width, box_model_.margin_sum().width, padding_border_.width),
            axis(inner.height, input_.available.height, box_model_.margin_sum().height, padding_border_.height)};
}

template <bool Row>
inline auto FlexSetup<Row>::gaps_at(const Size<std::optional<float>>& inner,
                                    const Size<std::optional<float>>& items_basis, bool ratio_basis_kept) const
    -> Size<float> {
    // Percentage gaps against an indefinite size count as 0, also once the content has
    // given the height; a height from the ratio is their basis.
    const bool ratio_height = (ratio_inner_height || ratio_basis_kept) && follows(Deviation::RatioRowGapAtGrownHeight);
    return {resolve_or_zero(style_.gap.width, inner.width),
            resolve_or_zero(style_.gap.height, height_definite_ && !ratio_height ? inner.height : items_basis.height)};
}

template <bool Row>
inline auto FlexSetup<Row>::ratio_with_auto_height() const -> bool {
    return has_aspect_ratio(style_) && style_.size.height.is_auto();
}

template <bool Row>
inline auto FlexSetup<Row>::handed_definite_height() const -> bool {
    return input_.known.height && !input_.height_indefinite;
}

// A layout (not a content query) of a box whose content may grow its height.
template <bool Row>
inline auto FlexSetup<Row>::lays_out_unscrolled() const -> bool {
    return inherent() && !scrolls_vertically(style_);
}

// Handed down a definite height while its ratio alone would give one.
template <bool Row>
inline auto FlexSetup<Row>::handed_height_over_ratio() const -> bool {
    return handed_definite_height() && ratio_height_auto();
}

// The content box's height through the ratio at the width found, within the min and max height.
template <bool Row>
inline auto FlexSetup<Row>::ratio_inner_height_at(const OwnSizes& own) const -> float {
    return fmax(0.0f, clamp_size(*node_size_.width / *style_.aspect_ratio, own.min.height, own.max.height) -
                          padding_border_.height);
}

template <bool Row>
inline auto FlexSetup<Row>::size_width_first() -> void {
    if (node_size_.width || input_.axis == RequestedAxis::Width)
        return;
    if (!row_) {
        // A column's width comes first (as CSS sizes a shrink-to-fit box), so that its items'
        // heights are those they have at that width, stretched or limited by a max width.
        node_size_.width = engine_.measure_width(slot_, input_);
        // A height from the ratio keeps its padding and border: the width keeps them too.
        if (ratio_with_auto_height() && inherent())
            node_size_.width = fmax(*node_size_.width, clamp_size(least_border_box().height * *style_.aspect_ratio,
                                                                  own_.min.width, own_.max.width));
        // Its height then comes from the ratio at that width, as when its width is given: a
        // floor its content grows, its wrapping lines breaking there.
        if (ratio_with_auto_height() && style_.min_size.height.is_auto() && !node_size_.height && inherent()) {
            node_size_.height =
                fmax(clamp_size(*node_size_.width / *style_.aspect_ratio, own_.min.height, own_.max.height),
                     least_border_box().height);
            height_from_ratio_ = true;
        }
    } else if (inherent() && ratio_with_auto_height() && !is_scroll_container(style_)) {
        // A shrink-to-fit row with a ratio takes its width first too: the ratio's height at
        // that width is the one its stretched items take, so their content does not grow it.
        node_size_.width = engine_.measure_width(slot_, input_);
    }
}

template <bool Row>
inline auto FlexSetup<Row>::settle_row_ratio_height() -> void {
    const bool ratio_height_unsettled =
        has_aspect_ratio(style_) && !own_.size.height && node_size_.width && !handed_definite_height();
    if (inherent() && ratio_height_unsettled) {
        // The height the ratio gives is definite for the items (their percentages, a stretched
        // item's size), but content taller than it grows the box while its min height is
        // auto: found from the content (when the parent has not yet), the ratio's as its floor.
        // A percentage height that behaves as auto takes the ratio's and never grows, nor
        // does a box that scrolls vertically (one that only clips so beside a scroll does).
        ratio_inner_height = ratio_inner_height_at(own_);
        basis.height = ratio_inner_height;
        if (!input_.known.height && style_.min_size.height.is_auto() && style_.size.height.is_auto() &&
            !scrolls_vertically(style_)) {
            node_size_.height.reset();
            inner_.height.reset();
        }
    } else if (lays_out_unscrolled() && handed_height_over_ratio() && in_row_keeping_grown_height() &&
               follows(Deviation::RatioBasisKeptAtGrownHeight)) {
        // Handed down a height (stretched, its parent's line sized by content), a row takes
        // its ratio's height as its items' percentage basis until it knows whether that is the
        // very height its content grew it to (see keep_row_ratio_basis).
        basis.height = ratio_inner_height_at(own_);
        ratio_basis = true;
    }
}

template <bool Row>
inline auto FlexSetup<Row>::settle_column_ratio_height() -> void {
    const bool floored_by_ratio =
        input_.known.height ? input_.height_indefinite && ratio_height_auto() : height_from_ratio_;
    const bool content_query = wrap && !inherent() && !input_.known.height;
    const bool keeps_grown_layout = lays_out_unscrolled() && follows(Deviation::RatioBasisKeptAtGrownHeight);
    if (lays_out_unscrolled() && floored_by_ratio) {
        floor_column_at_ratio_height();
    } else if (wrap && keeps_grown_layout && input_.known.height && ratio_height_auto()) {
        // Handed down the very height its content grew it to (stretched to a line it alone
        // sized, say), a wrapping column keeps the lines it broke at its ratio's height, and
        // that height as its items' percentage basis; any other height breaks them anew (see
        // keep_lines_at_ratio_height, keep_ratio_basis). A column's item is laid out anew at its flexed height: its
        // lines break there, and its items' percentages resolve against it.
        if (!in_column_flex()) {
            ratio_line_limit = ratio_inner_height_at(own_);
            basis.height = ratio_line_limit;
            ratio_basis = true;
        }
    } else if (!wrap && !in_column_flex() && keeps_grown_layout && handed_height_over_ratio()) {
        // Handed down a height, a column takes its ratio's height as its items' percentage
        // basis until it knows whether that is the very height its content grew it to (see
        // keep_ratio_basis). A column's item is laid out anew at its flexed height, which is
        // their basis then (their percentage gaps, offsets and sizes).
        basis.height = ratio_inner_height_at(own_);
        ratio_basis = true;
    } else if (content_query && !scrolls_vertically(style_) && node_size_.width && ratio_with_auto_height()) {
        // Its content height at a width (a flex base size, a minimum): the lines break at the
        // ratio's height, as they will in its layout, not as one line.
        ratio_line_limit = ratio_inner_height_at(engine_.own_sizes(slot_, input_.parent_size, padding_border_, false));
    } else if (content_query && style_.size.height.kind == LengthPercentageAuto::Kind::Length &&
               follows(Deviation::WrappingColumnContentBreaksAtSetHeight)) {
        // Its content height (a flex item's automatic minimum): the lines break at its own
        // height, as they will in its layout; a percentage height leaves them in one line.
        const OwnSizes own = engine_.own_sizes(slot_, input_.parent_size, padding_border_, false);
        if (own.size.height)
            ratio_line_limit =
                fmax(0.0f, clamp_size(*own.size.height, own.min.height, own.max.height) - padding_border_.height);
    }
}

// A column's height from the ratio is its floor: while its min height is auto, its content's
// height grows it, before its items flex (the height stays definite; see grow_to_content). The
// ratio's height stays the basis of the items' percentages, also once content grew the box and
// its parent hands that height down; a wrapping column breaks its lines there, and grows to its
// longest line.
template <bool Row>
inline auto FlexSetup<Row>::floor_column_at_ratio_height() -> void {
    const float height = input_.known.height
                             ? clamp_size(*node_size_.width / *style_.aspect_ratio, own_.min.height, own_.max.height)
                             : *node_size_.height;
    basis.height = fmax(0.0f, height - padding_border_.height);
    if (wrap)
        ratio_line_limit = basis.height;
    grow_to_content = !input_.known.height;
    // Handed down as a height its content gave (an absolute box's), it stays definite for the
    // items' flexed heights.
    if (follows(Deviation::RatioColumnHeightDefiniteForItems))
        main_definite = true;
}

// The container's parent's style; none at the root.
template <bool Row>
inline auto FlexSetup<Row>::parent_style() const -> const Style* {
    const std::uint32_t parent = engine_.node(slot_).parent;
    return parent == NO_PARENT ? nullptr : &engine_.node(parent).style;
}

// Whether this container is an item of a flex column (of either direction).
template <bool Row>
inline auto FlexSetup<Row>::in_column_flex() const -> bool {
    const Style* parent = parent_style();
    return parent && parent->display == Display::Flex &&
           (parent->flex_direction == FlexDirection::Column || parent->flex_direction == FlexDirection::ColumnReverse);
}

// The parent's style when this container is an item of a single-line flex column; none otherwise.
template <bool Row>
inline auto FlexSetup<Row>::single_line_column_parent() const -> const Style* {
    const Style* parent = parent_style();
    return in_column_flex() && parent->flex_wrap == FlexWrap::NoWrap ? parent : nullptr;
}

template <bool Row>
inline auto FlexSetup<Row>::in_row_keeping_grown_height() const -> bool {
    const Style* parent = parent_style();
    if (!parent)
        return false;
    const Style& style = *parent;
    if (style.display == Display::Grid)
        return true;
    if (style.display != Display::Flex ||
        (style.flex_direction != FlexDirection::Row && style.flex_direction != FlexDirection::RowReverse))
        return false;
    // A percentage height the row could not resolve is auto, also when it hands its items
    // the height it was flexed to.
    const bool auto_height =
        style.size.height.is_auto() || (style.size.height.kind == Dimension::Kind::Percent &&
                                        (!input_.parent_size.height || input_.parent_percent_height_auto));
    return style.flex_wrap != FlexWrap::NoWrap || (auto_height && !style.aspect_ratio);
}

template <bool Row>
inline auto FlexSetup<Row>::ratio_height_auto() const -> bool {
    return ratio_with_auto_height() && style_.min_size.height.is_auto() && node_size_.width;
}

// ---- The items ----
template <bool Row>
inline auto FlexAlgorithm<Row>::keep_lines_at_ratio_height() -> void {
    if (ratio_line_limit() && setup_.handed_definite_height() && !setup_.grow_to_content &&
        std::fabs(grown_height() - *found_size_.height) > 0.01f)
        ratio_lines_kept_ = false;
}

// Handed down the very height its content grew it to (stretched to a line it alone sized,
// say), a column keeps its ratio's height as its items' percentage basis (see
// RatioBasisKeptAtGrownHeight); any other height is their basis, and their flex bases are
// found again.
template <bool Row>
inline auto FlexAlgorithm<Row>::keep_ratio_basis() -> void {
    if (row_ || !ratio_basis_kept_ || std::fabs(grown_height() - *found_size_.height) <= 0.01f)
        return;
    ratio_basis_kept_ = false;
    find_items_again();
}

// The items found again against the percentage basis as it now stands.
template <bool Row>
inline auto FlexAlgorithm<Row>::find_items_again() -> void {
    found_basis_ = percent_basis();
    items_.clear();
    generate_flex_items();
    determine_available_space();
    determine_flex_base_sizes();
}

// A row's counterpart, once its lines know their content: any other height than the one its
// content grew it to is its items' basis, and they are sized again.
template <bool Row>
inline auto FlexAlgorithm<Row>::keep_row_ratio_basis() -> void {
    if (!row_ || !ratio_basis_kept_)
        return;
    float content = 0;
    for (const auto& line : lines_)
        content += line_content_cross(line);
    if (lines_.size() > 1)
        content += found_cross_gap_ * static_cast<float>(lines_.size() - 1);
    const float grown =
        clamp_size(fmax(*found_size_.width / *setup_.style_.aspect_ratio, content + setup_.padding_border_.height),
                   setup_.own_.min.height, setup_.own_.max.height);
    if (std::fabs(grown - *found_size_.height) <= 0.01f)
        return;
    ratio_basis_kept_ = false;
    lines_.clear();
    find_items_again();
    collect_flex_lines();
    for (auto& line : lines_)
        resolve_flexible_lengths(line);
    determine_hypothetical_cross_sizes();
    determine_baselines();
    calculate_line_cross_sizes();
}

template <bool Row>
inline auto FlexAlgorithm<Row>::in_wrapping_column_flex(std::uint32_t slot) const -> bool {
    const std::uint32_t parent = setup_.engine_.node(slot).parent;
    // An absolute box is no item of the column: it was not measured among its lines.
    if (parent == NO_PARENT || setup_.engine_.node(slot).style.position == Position::Absolute)
        return false;
    return is_wrapping_column(setup_.engine_.node(parent).style);
}

// A column whose height comes from its ratio: its items' hypothetical heights, their
// percentages resolved against the ratio's height, grow it past that height (the longest
// line's, lines breaking at the ratio's height when it wraps).
template <bool Row>
inline auto FlexAlgorithm<Row>::grow_to_content() -> void {
    const float content = grown_height();
    if (content > *found_size_.height) {
        found_size_.height = content;
        resolve_inner();
    }
}

template <bool Row>
inline auto FlexAlgorithm<Row>::grown_height() const -> float {
    const float line = longest_line(ratio_line_limit());
    const float ratio_height = *found_size_.width / *setup_.style_.aspect_ratio;
    return clamp_size(fmax(ratio_height, line + setup_.padding_border_.height), setup_.own_.min.height,
                      setup_.own_.max.height);
}

// The gaps against the sizes and basis found so far (percentages resolve anew once a size is
// known).
template <bool Row>
inline auto FlexAlgorithm<Row>::resolve_gaps() -> void {
    const Size<float> gap = setup_.gaps_at(found_inner_, found_basis_, ratio_basis_kept_);
    found_main_gap_ = main_of(gap, row_);
    found_cross_gap_ = cross_of(gap, row_);
}

// A child's box model where it lies, unless percentages need it resolved (a copy is read
// back wider than the stores that made it, and stalls). Good until the next child's.
template <bool Row>
inline auto FlexAlgorithm<Row>::box_of(std::uint32_t child, const NodeData& node_data) -> const BoxModel& {
    if (!(node_data.traits & PERCENT_BOX))
        return setup_.engine_.resolved_box(child);
    resolved_box_ = box_model(node_data.style, found_inner_.width);
    return resolved_box_;
}

template <bool Row>
inline auto FlexAlgorithm<Row>::generate_flex_items() -> void {
    resolve_gaps();
    const auto children = setup_.engine_.children(setup_.slot_);
    items_.reserve(children.size());
    for (auto child_id : children) {
        auto child = slot_index(child_id);
        const NodeData& node_data = setup_.engine_.node(child);
        const Style& style = node_data.style;
        if (!is_item(style)) {
            out_of_flow_ = true;
            continue;
        }
        FlexItem& item = items_.emplace_back();
        item.slot = child;
        item.style = &style;
        item.leaf = node_data.leaf();
        item.flex_grow = style.flex_grow;
        item.flex_shrink = style.flex_shrink;
        const BoxModel& box_model = box_of(child, node_data);
        const Size<float> item_padding_border = padding_border(node_data, box_model);
        item.padding_border = least_size(item_padding_border, style);
        // Without a size, min, max or ratio of its own nothing resolves: the node's copy of
        // them need not be read.
        if (node_data.traits & SIZES_ITSELF)
            item.own = setup_.engine_.own_sizes(child, found_basis_, item_padding_border, false);
        else
            item.own = {};
        item.frozen = false;
        item.ascent = 0;
        // A ratio item's own normal (kept for grids) stretches a flex item.
        const auto own_align = style.align_self.value_or(setup_.style_.align_items.value_or(AlignItems::Stretch));
        item.align =
            directional(own_align == AlignItems::Normal ? AlignItems::Stretch : own_align, setup_.wrap_reverse);
        const auto& margin = box_model.margin;
        const auto& margin_auto = box_model.margin_auto;
        // Main sides along the row or column, cross sides across it, each pair in the order
        // the container's direction and wrap give.
        auto ordered = [](auto first, auto second, bool reversed) {
            return reversed ? std::pair{second, first} : std::pair{first, second};
        };
        const bool reverse = setup_.reverse, wrap_reverse = setup_.wrap_reverse;
        std::tie(item.margin_main_start, item.margin_main_end) =
            row_ ? ordered(margin.left, margin.right, reverse) : ordered(margin.top, margin.bottom, reverse);
        std::tie(item.auto_main_start, item.auto_main_end) =
            row_ ? ordered(margin_auto.left, margin_auto.right, reverse)
                 : ordered(margin_auto.top, margin_auto.bottom, reverse);
        std::tie(item.margin_cross_start, item.margin_cross_end) =
            row_ ? ordered(margin.top, margin.bottom, wrap_reverse) : ordered(margin.left, margin.right, wrap_reverse);
        std::tie(item.auto_cross_start, item.auto_cross_end) =
            row_ ? ordered(margin_auto.top, margin_auto.bottom, wrap_reverse)
                 : ordered(margin_auto.left, margin_auto.right, wrap_reverse);
        // Stretching asks whether the cross-size property is auto, not whether a size is known.
        item.stretched = item.align == AlignItems::Stretch && cross_of(style.size, row_).is_auto() &&
                         !item.auto_cross_start && !item.auto_cross_end;
        item.baseline = item.align == AlignItems::Baseline && !item.auto_cross_start && !item.auto_cross_end;
        any_baseline_ = any_baseline_ || item.baseline;
    }
}

template <bool Row>
inline auto FlexAlgorithm<Row>::items_use_percentages() const -> bool {
    return std::ranges::any_of(items_, [&](const FlexItem& item) {
        return (setup_.engine_.node(item.slot).traits & USES_CONTAINING) != 0 ||
               item.style->flex_basis.kind == LengthPercentageAuto::Kind::Percent;
    });
}

// 9.2 step 2: the space the items may fill on each axis, at the sizes found so far.
template <bool Row>
inline auto FlexAlgorithm<Row>::determine_available_space() -> void {
    found_available_ = setup_.available_at(found_inner_);
}

// The longest line of the items' hypothetical outer main sizes, lines breaking where one
// would pass `limit` (a single line without it).
template <bool Row>
inline auto FlexAlgorithm<Row>::longest_line(std::optional<float> limit) const -> float {
    float line = 0, longest = 0;
    std::size_t count = 0;
    for (const auto& item : items_) {
        const float outer = item.hypothetical_main + item.margin_main();
        if (limit && count > 0 && line + found_main_gap_ + outer > *limit + 0.001f) {
            longest = fmax(longest, line);
            line = 0;
            count = 0;
        }
        line += (count > 0 ? found_main_gap_ : 0) + outer;
        ++count;
    }
    return fmax(longest, line);
}

// A column breaks its lines at its own max height even when it is sized by its content; a
// larger min height wins over it there too.
template <bool Row>
inline auto FlexAlgorithm<Row>::wrap_limit() const -> std::optional<float> {
    if (row_ || !setup_.wrap)
        return std::nullopt;
    auto max = resolve(setup_.style_.max_size.height, setup_.input_.parent_size.height);
    if (!max)
        return std::nullopt;
    const auto min = resolve(setup_.style_.min_size.height, setup_.input_.parent_size.height);
    return fmax(0.0f,
                fmax(fmax(*max, min.value_or(0.0f)), setup_.padding_border_.height) - setup_.padding_border_.height);
}

// ---- Flex lines and flexible lengths ----
// 9.3 step 5: collect items into flex lines.
template <bool Row>
inline auto FlexAlgorithm<Row>::collect_flex_lines() -> void {
    // A column whose height its content gave breaks its lines only at a limit (its ratio's
    // height, its max height), as that content height was found: not again at that height,
    // which a negative margin may have made shorter than a line's running sum; but at a
    // height its parent handed down for another reason, there (see lines_at_known_height).
    const bool content_height = !row_ && !setup_.main_definite && !setup_.input_.lines_at_known_height;
    float limit = ratio_line_limit().value_or(content_height ? INF : *main_of(found_inner_, row_));
    if (auto max = wrap_limit())
        limit = fmin(limit, *max);
    if (!setup_.wrap) {
        lines_.push_back({0, items_.size()});
        return;
    }
    std::size_t begin = 0;
    float length = 0;
    for (std::size_t i = 0; i < items_.size(); ++i) {
        float outer = items_[i].hypothetical_main + items_[i].margin_main();
        if (i > begin && length + found_main_gap_ + outer > limit + 0.001f) {
            lines_.push_back({begin, i});
            begin = i;
            length = 0;
        }
        length += (i > begin ? found_main_gap_ : 0) + outer;
    }
    if (begin < items_.size() || lines_.empty())
        lines_.push_back({begin, items_.size()});
}

}  // namespace flex_layout::detail::flex
