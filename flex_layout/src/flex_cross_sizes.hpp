#pragma once
// Flex layout: cross sizes, each item's hypothetical and used cross size, baselines, the lines' and the container's
// cross sizes.

#include "flex_algorithm.hpp"

namespace flex_layout::detail::flex {

// Whether an item's height, as the container hands it down, is definite for its children:
// a stretched or style-sized cross size, or a main size flexed in a definite container.
template <bool Row>
inline auto FlexAlgorithm<Row>::item_height_indefinite(const FlexItem& item) const -> bool {
    // A height through the ratio from the flexed width is definite too (a flex row with a
    // ratio takes it from the ratio itself, as content may have grown it).
    if (row_)
        return !is_stretched(item) && !item.own.size.height && !(item.style->aspect_ratio && !is_flex_row(*item.style));
    // A height through the ratio from the item's width is definite, whatever flexed it.
    if (item.style->aspect_ratio && follows(Deviation::RatioItemFlexedHeightDefinite))
        return false;
    // A definite flex basis makes the flexed height definite; a percentage basis against an
    // indefinite height stands for the content, and then a set height does not either.
    const bool definite_basis = resolve(item.style->flex_basis, found_basis_.height).has_value();
    const bool basis_as_content = item.style->flex_basis.kind == LengthPercentageAuto::Kind::Percent && !definite_basis;
    return !setup_.main_definite && (!item.own.size.height || basis_as_content) &&
           !(definite_basis && follows(Deviation::DefiniteBasisFlexedHeightDefinite));
}

// Whether a wrapping column item, handed its flexed height that is not definite, breaks its
// lines there (see LayoutInput::lines_at_known_height): flexed away from its hypothetical
// height, given a set height, or laid out anew at a width its line stretched it to. A grid
// item laid out anew so sizes its rows at that height too.
template <bool Row>
inline auto FlexAlgorithm<Row>::lines_at_known_height(const FlexItem& item, bool widened) const -> bool {
    if (item.style->display == Display::Grid)
        return setup_.wrap && widened;
    if (!is_wrapping_column(*item.style))
        return false;
    return item.own.size.height || std::fabs(item.target_main - item.hypothetical_main) > 0.01f || widened;
}

// A row stretched across a wrapping column's line was laid out first at its fit-content
// width, to find its height (so was a row whose holder's ratio widens it: see
// ratio_holder_fit_layout; so was a grid item before its grid sized its columns again:
// see LayoutInput::earlier_width). An item laid out there at the same main size (its own
// content's: no basis, no growing) in a line of the same cross size, that resolves no
// percentage but its margins (see percent_besides_margins_counted), keeps the cross size it
// took there, with its percentage cross margins resolved against that width under
// EarlierFitPercentCrossMargins (its position takes them at the final width). An item that set that line itself was not
// stretched there: a grid or flex item keeps its content's size, a block is stretched again. Its hypothetical cross
// size is absent when a definite line stretches it before its content is asked. A row whose items an earlier
// fit-content layout may have stretched: single-line, or one line of a wrapping row that keeps such a layout.
template <bool Row>
inline auto FlexAlgorithm<Row>::earlier_fit_may_apply() -> bool {
    return row_ && (!setup_.wrap || (lines_.size() == 1 && (ratio_wrap_fit() || single_line_at_earlier_width() ||
                                                            one_line_at_narrower_earlier_width())));
}

// An item at its own content's main size (no basis, no growing, nothing through a ratio) that
// resolves no percentage but its margins.
template <bool Row>
inline auto FlexAlgorithm<Row>::at_content_main_size(const FlexItem& item) const -> bool {
    return item.style->flex_basis.is_auto() && !(item.flex_grow > 0) && !percent_besides_margins_counted(*item.style) &&
           !main_through_ratio(item);
}

template <bool Row>
inline auto FlexAlgorithm<Row>::stretch_margin_cross(const FlexItem& item, float line_cross,
                                                     std::optional<float> hypothetical_cross) -> float {
    const auto& margin = item.style->margin;
    const bool percent_cross_margin = margin.top.kind == LengthPercentageAuto::Kind::Percent ||
                                      margin.bottom.kind == LengthPercentageAuto::Kind::Percent;
    if (!percent_cross_margin)
        return item.margin_cross();
    return earlier_margin_cross(item, line_cross, hypothetical_cross);
}

// The cross margins of an item with a percentage one, stretched across its line (see
// stretch_margin_cross).
template <bool Row>
auto FlexAlgorithm<Row>::earlier_margin_cross(const FlexItem& item, float line_cross,
                                              std::optional<float> hypothetical_cross) -> float {
    const auto& margin = item.style->margin;
    if (!at_content_main_size(item) || !follows(Deviation::EarlierFitPercentCrossMargins))
        return item.margin_cross();
    if (!earlier_fit_may_apply())
        return earlier_line_margins(item, line_cross).value_or(item.margin_cross());
    // A ratio item is stretched again at the width its grid gave at last.
    if (item.style->aspect_ratio && setup_.input_.earlier_width)
        return item.margin_cross();
    const auto& fit = fit_layout();
    if (!fit || std::fabs(fit->line_cross - line_cross) > 0.001f)
        return item.margin_cross();
    const float margins =
        resolve(margin.top, fit->inner_width).value_or(0.0f) + resolve(margin.bottom, fit->inner_width).value_or(0.0f);
    // A grid's first column pass laid this row out at its content's height: the line
    // stretched the item there.
    if (setup_.own_.size.height || setup_.input_.earlier_width)
        return margins;
    if (!hypothetical_cross)
        return item.margin_cross();
    if (*hypothetical_cross + margins < line_cross - 0.001f)
        return margins;
    const bool keeps_content_size =
        !item.leaf && (item.style->display == Display::Grid || item.style->display == Display::Flex);
    return keeps_content_size ? line_cross - *hypothetical_cross : item.margin_cross();
}

// A percentage besides the margins that may change the item between the two layouts: its min
// and max heights resolve against nothing in both while this row's height is not definite.
template <bool Row>
inline auto FlexAlgorithm<Row>::percent_besides_margins_counted(const Style& style) const -> bool {
    if (setup_.height_definite_)
        return percent_besides_margins(style);
    return any_percent(style.padding.left, style.padding.right, style.padding.top, style.padding.bottom,
                       style.size.width, style.size.height, style.min_size.width, style.max_size.width);
}

// ---- Cross sizes ----
// 9.4 step 7: the hypothetical cross size of each item, laid out at its used main size.
template <bool Row>
inline auto FlexAlgorithm<Row>::determine_hypothetical_cross_sizes() -> void {
    for (auto& item : items_) {
        if (item.definite_cross) {
            item.hypothetical_cross = *item.definite_cross;
            continue;
        }
        if (!row_ && setup_.wrap && !found_inner_.width && follows(Deviation::WrappingColumnWidthAtHeightProperty)) {
            // A wrapping column finding its width (its min- or max-content width, or its
            // fit-content width in a definite room): an item gives its own width there at
            // its height property (a ratio item's carried across, also where a flex basis
            // replaces that height), not at its flexed height.
            LayoutInput child_input;
            child_input.sizing_mode = SizingMode::InherentSize;
            child_input.parent_size = found_basis_;
            child_input.available = {found_available_.width, AvailableSpace::max_content()};
            item.hypothetical_cross = setup_.engine_.measure_in_place(item.slot, child_input, RequestedAxis::Width);
            continue;
        }
        const bool ratio_unsized =
            has_aspect_ratio(*item.style) && all_of_auto(item.style->size.height, item.style->size.width);
        if (!row_ && (!item.stretched || setup_.wrap) && ratio_unsized) {
            // A column's ratio item with an auto height, not stretched: its width is its flexed
            // height's through the ratio, within its own limits, never held by its content's
            // min-content width (a set height holds it). Stretched in a wrapping column, that
            // is the cross size its line takes before stretching it.
            item.hypothetical_cross =
                fmax(item.padding_border.width,
                     clamp_size(item.target_main * *item.style->aspect_ratio, item.own.min.width, item.own.max.width));
            continue;
        }
        if (row_ && plain_leaf(setup_.engine_.node(item.slot))) {
            if (const Size<float>* size =
                    setup_.engine_.plain_leaf_answer(item.slot, CacheHead::AT_WIDTH, item.target_main)) {
                item.hypothetical_cross = size->height;
                continue;
            }
        }
        item.hypothetical_cross = cross_at_main(item, cross_of(found_available_, row_));
    }
}

// The item's cross size laid out at its used main size in the given room across.
template <bool Row>
inline auto FlexAlgorithm<Row>::cross_at_main(FlexItem& item, AvailableSpace cross_space) -> float {
    LayoutInput child_input;
    child_input.sizing_mode = SizingMode::InherentSize;
    child_input.parent_size = found_basis_;
    main_of(child_input.known, row_) = item.target_main;
    child_input.height_indefinite = !row_ && item_height_indefinite(item);
    main_of(child_input.available, row_) = AvailableSpace::definite(item.target_main + item.margin_main());
    cross_of(child_input.available, row_) = cross_space;
    return setup_.engine_.measure_in_place(item.slot, child_input, row_ ? RequestedAxis::Height : RequestedAxis::Width);
}

// A row's block item at the height its ratio and content give it at its width, laid out at its
// width alone, finds that height again itself: it keeps the ratio's height as its children's
// percentage basis (see RowBlockItemKeepsRatioBasis). Stretched to just that height in a row
// whose definite height its parent gave it (not its own height property), it keeps it too.
template <bool Row>
inline auto FlexAlgorithm<Row>::finds_own_ratio_height(FlexItem& item, float height) -> bool {
    const bool block_container_with_ratio =
        item.style->display == Display::Block && has_aspect_ratio(*item.style) && !item.leaf;
    if (!row_ || !block_container_with_ratio || item.own.size.height ||
        !follows(Deviation::RowBlockItemKeepsRatioBasis))
        return false;
    if (!item.definite_cross)
        return std::bit_cast<std::uint32_t>(height) == std::bit_cast<std::uint32_t>(item.hypothetical_cross);
    return !setup_.own_.size.height &&
           std::fabs(cross_at_main(item, cross_of(found_available_, row_)) - height) <= 0.01f;
}

// The baselines of the items aligned by them, laid out at their hypothetical sizes (one
// without a baseline has one synthesized from its border box's bottom edge). Across a
// column the baseline is the items' left edge.
template <bool Row>
inline auto FlexAlgorithm<Row>::determine_baselines() -> void {
    if (!any_baseline_)
        return;
    for (auto& item : items_) {
        if (!baseline_aligned(item))
            continue;
        if (!row_) {
            item.ascent = item.margin_cross_start + (setup_.wrap_reverse ? item.hypothetical_cross : 0.0f);
            continue;
        }
        LayoutInput child_input;
        child_input.run_mode = RunMode::PerformLayout;
        child_input.sizing_mode = SizingMode::InherentSize;
        child_input.parent_size = found_basis_;
        child_input.known = {item.target_main, item.hypothetical_cross};
        child_input.height_indefinite = item_height_indefinite(item);
        child_input.available = {AvailableSpace::definite(item.target_main + item.margin_main()),
                                 found_available_.height};
        if (finds_own_ratio_height(item, item.hypothetical_cross))
            child_input.known.height.reset();
        LayoutOutput out = setup_.engine_.compute(item.slot, child_input);
        float baseline =
            setup_.engine_.first_baseline(item.slot, out, found_inner_.width).value_or(item.hypothetical_cross);
        // A reversed cross axis measures from the bottom.
        item.ascent = item.margin_cross_start + (setup_.wrap_reverse ? item.hypothetical_cross - baseline : baseline);
    }
}

// A line's cross size from its items' hypothetical cross sizes and baselines.
template <bool Row>
inline auto FlexAlgorithm<Row>::line_content_cross(const FlexLine& line) const -> float {
    float largest = 0;
    float descent = -INF;
    for (std::size_t i = line.begin; i < line.end; ++i) {
        const auto& item = items_[i];
        float outer = item.hypothetical_cross + item.margin_cross();
        if (baseline_aligned(item))
            descent = fmax(descent, outer - item.ascent);
        else
            largest = fmax(largest, outer);
    }
    if (descent > -INF)
        largest = fmax(largest, line.max_ascent + descent);
    return largest;
}

// 9.4 step 8: the cross size of each flex line.
template <bool Row>
inline auto FlexAlgorithm<Row>::calculate_line_cross_sizes() -> void {
    for (auto& line : lines_) {
        line.max_ascent = -INF;
        if (!any_baseline_)
            continue;
        for (std::size_t i = line.begin; i < line.end; ++i)
            if (baseline_aligned(items_[i]))
                line.max_ascent = fmax(line.max_ascent, items_[i].ascent);
    }
    auto inner_cross = cross_of(found_inner_, row_);
    if (!setup_.wrap && inner_cross) {
        lines_[0].cross_size = *inner_cross;
        return;
    }
    for (auto& line : lines_)
        line.cross_size = line_content_cross(line);
    if (!setup_.wrap && inherent()) {
        float padding_border = cross_of(setup_.padding_border_, row_);
        auto min = cross_of(setup_.own_.min, row_);
        auto max = cross_of(setup_.own_.max, row_);
        lines_[0].cross_size =
            clamp_size(lines_[0].cross_size, min ? std::optional<float>(*min - padding_border) : std::nullopt,
                       max ? std::optional<float>(*max - padding_border) : std::nullopt);
    }
}

// 9.4 step 15: the container's cross size.
template <bool Row>
inline auto FlexAlgorithm<Row>::determine_container_cross_size() -> void {
    if (cross_of(found_inner_, row_))
        return;
    float sum = 0;
    for (auto& line : lines_)
        sum += line.cross_size;
    if (lines_.size() > 1)
        sum += found_cross_gap_ * static_cast<float>(lines_.size() - 1);
    if (!row_ && setup_.wrap && found_available_.width.kind != AvailableSpace::Kind::MaxContent) {
        // 9.9.2: a column-wrap container's min-content width is its largest item's; in a
        // definite width it fits between that and its lines' sum.
        float largest = 0;
        for (auto& item : items_)
            largest = fmax(largest, item.hypothetical_cross + item.margin_cross());
        sum = found_available_.width.is_definite() ? fmin(sum, fmax(largest, found_available_.width.value)) : largest;
    }
    float border = fmax(0.0f, sum) + cross_of(setup_.padding_border_, row_);  // see main_border_box
    border = row_ ? height_through_ratio(border) : column_width_held_by_ratio(border);
    if (inherent())
        border = clamp_size(border, cross_of(setup_.own_.min, row_), cross_of(setup_.own_.max, row_));
    border = setup_.at_least(border, !row_);
    cross_of(found_inner_, row_) = fmax(0.0f, border - cross_of(setup_.padding_border_, row_));
    cross_of(found_size_, row_) = border;
    // A single line is as long across as the container (here grown to its ratio's height).
    if (!setup_.wrap)
        lines_[0].cross_size = *cross_of(found_inner_, row_);
    if (setup_.style_.gap.height.kind == LengthPercentage::Kind::Percent ||
        setup_.style_.gap.width.kind == LengthPercentage::Kind::Percent)
        resolve_gaps();
}

template <bool Row>
inline auto FlexAlgorithm<Row>::free_cross_space() const -> float {
    float free = *cross_of(found_inner_, row_);
    for (auto& line : lines_)
        free -= line.cross_size;
    if (lines_.size() > 1)
        free -= found_cross_gap_ * static_cast<float>(lines_.size() - 1);
    return free;
}

// 9.4 step 9: align-content: stretch grows the lines into the container's cross size.
// Deviation, kept without a switch (see the README): applied against the container's final
// cross size (after min/max).
template <bool Row>
inline auto FlexAlgorithm<Row>::stretch_lines() -> void {
    if (!setup_.wrap || align_content() != AlignContent::Stretch)
        return;
    float free = free_cross_space();
    if (free <= 0)
        return;
    for (auto& line : lines_)
        line.cross_size += free / static_cast<float>(lines_.size());
}

// 9.4 step 11: the used cross size of each item.
// An item whose width neither a size of its own, a settled one nor a ratio gives.
template <bool Row>
inline auto FlexAlgorithm<Row>::width_from_content(const FlexItem& item) -> bool {
    return !item.definite_cross && !item.own.size.width && !has_aspect_ratio(*item.style);
}

template <bool Row>
inline auto FlexAlgorithm<Row>::determine_used_cross_sizes() -> void {
    for (auto& line : lines_) {
        for (std::size_t i = line.begin; i < line.end; ++i) {
            auto& item = items_[i];
            if (is_stretched(item)) {
                item.used_cross = fmax(
                    cross_of(item.padding_border, row_),
                    clamp_size(line.cross_size - stretch_margin_cross(item, line.cross_size, item.hypothetical_cross),
                               cross_of(item.own.min, row_), cross_of(item.own.max, row_)));
            } else if (!row_ && setup_.wrap && width_from_content(item) &&
                       line.cross_size - item.margin_cross() > item.hypothetical_cross) {
                // A wrapping column's item fits its content to its line's width, which a wider
                // item may have made larger than the container's (its height stays the one
                // found at the container's width).
                item.used_cross = cross_at_main(item, AvailableSpace::definite(line.cross_size));
                // Its baseline, its left edge, moves with that width; the line's stays.
                if (baseline_aligned(item) && setup_.wrap_reverse &&
                    follows(Deviation::WrapReverseBaselineMovesWithWidth))
                    item.ascent = item.margin_cross_start + item.used_cross;
            } else {
                item.used_cross = item.hypothetical_cross;
            }
        }
    }
}

}  // namespace flex_layout::detail::flex
