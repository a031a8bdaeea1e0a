#pragma once
// Flex layout: base sizes, each item's flex base size, hypothetical main size and limits, and the container's main
// size.

#include "flex_algorithm.hpp"

namespace flex_layout::detail::flex {

// 9.2.3 E: when the main size depends on the cross size (a column) and the cross size is
// not definite, the item is sized with its fit-content cross size, its own limits applied.
// Answered where it lies, not as a copy (see clamp_size).
template <bool Row>
inline auto FlexAlgorithm<Row>::sizing_cross(FlexItem& item) -> const std::optional<float>& {
    static constexpr std::optional<float> NONE;
    // A row's leaf item is as wide as its content whatever its height (its ratio aside), so
    // that its width queries share one cache entry.
    if (row_)
        return item.style->aspect_ratio || !item.leaf ? item.definite_cross : NONE;
    if (item.definite_cross)
        return item.definite_cross;
    if (!item.fit_cross) {
        LayoutInput child_input;
        child_input.sizing_mode = SizingMode::InherentSize;
        child_input.parent_size = found_basis_;
        main_of(child_input.available, row_) = AvailableSpace::max_content();
        cross_of(child_input.available, row_) = cross_of(found_available_, row_);
        // The flex basis stands in for the main size: a ratio must not carry the height
        // property across when a basis other than auto replaces it. A container's content is
        // as wide as it is without the item's height too (see ContainerFitWidthWithoutOwnHeight:
        // a stretched ratio child or a percentage height inside gives no width).
        const bool container_height_aside =
            !item.leaf && item.own.size.height && follows(Deviation::ContainerFitWidthWithoutOwnHeight);
        const bool replaced = item.style->size.width.is_auto() && !item.style->size.height.is_auto() &&
                              (item.style->aspect_ratio ? !item.style->flex_basis.is_auto() : container_height_aside);
        if (replaced)
            child_input.sizing_mode = SizingMode::ContentSize;
        // Nor does a percentage min height carry through a ratio to that width: the flexed
        // height holds it later.
        if (item.style->aspect_ratio && item.style->min_size.height.kind == Dimension::Kind::Percent &&
            follows(Deviation::PercentMinHeightLeftOutOfRatioWidth))
            child_input.parent_size.height.reset();
        item.fit_cross = setup_.engine_.measure_in_place(item.slot, child_input, RequestedAxis::Width);
        if (replaced)
            item.fit_cross =
                fmax(item.padding_border.width, clamp_size(*item.fit_cross, item.own.min.width, item.own.max.width));
    }
    return item.fit_cross;
}

// An input asking an item for its content size along the main axis under a constraint.
template <bool Row>
inline auto FlexAlgorithm<Row>::content_input(FlexItem& item, AvailableSpace main_space) -> LayoutInput {
    LayoutInput child_input;
    child_input.sizing_mode = SizingMode::ContentSize;
    child_input.parent_size = found_basis_;
    // Part by part: the item's cross size may have just been stored.
    if (const auto& cross = sizing_cross(item))
        cross_of(child_input.known, row_) = *cross;
    main_of(child_input.available, row_) = main_space;
    cross_of(child_input.available, row_) = cross_of(found_available_, row_);
    return child_input;
}

template <bool Row>
inline auto FlexAlgorithm<Row>::content_main(FlexItem& item, AvailableSpace main_space) -> float {
    // A run asks for the same two intrinsic sizes at several steps: kept on the item.
    std::optional<float>* memo = main_space.kind == AvailableSpace::Kind::MaxContent   ? &item.max_content_main
                                 : main_space.kind == AvailableSpace::Kind::MinContent ? &item.min_content_main
                                                                                       : nullptr;
    if (memo && *memo)
        return **memo;
    if (const Size<float>* kept = kept_content(item, main_space)) {
        const float size = main_of(*kept, row_);
        if (memo)
            *memo = size;
        return size;
    }
    auto child_input = content_input(item, main_space);
    float size =
        setup_.engine_.measure_in_place(item.slot, child_input, row_ ? RequestedAxis::Width : RequestedAxis::Height);
    if (memo)
        *memo = size;
    return size;
}

// What content_main would find in the item's head, found without building its question.
template <bool Row>
inline auto FlexAlgorithm<Row>::kept_content(FlexItem& item, AvailableSpace main_space) -> const Size<float>* {
    const auto& cross = sizing_cross(item);
    const AvailableSpace width = row_ ? main_space : cross_of(found_available_, row_);
    unsigned which = CacheHead::intrinsic_slot(width);
    if (cross) {
        if (row_)  // a known height: not a plain question
            return nullptr;
        which = CacheHead::AT_WIDTH;
    }
    if (!which)
        return nullptr;
    return setup_.engine_.kept_answer(item.slot, which, row_ ? RequestedAxis::Width : RequestedAxis::Height,
                                      cross.value_or(0.0f));
}

// ---- Minimum and definite cross sizes ----
// The main size a definite cross size gives through the item's aspect ratio.
template <bool Row>
inline auto FlexAlgorithm<Row>::ratio_main(const FlexItem& item) const -> std::optional<float> {
    if (!item.style->aspect_ratio || *item.style->aspect_ratio <= 0 || !item.definite_cross)
        return std::nullopt;
    float ratio = *item.style->aspect_ratio;
    return row_ ? ratio_width(*item.definite_cross, ratio) : *item.definite_cross / ratio;
}

// 4.5: the automatic minimum size of a flex item in the main axis.
template <bool Row>
inline auto FlexAlgorithm<Row>::automatic_minimum(FlexItem& item) -> float {
    // A scroll container has none, unless it clips along the main axis (a clip paired with
    // scroll stays a clip, and that axis never scrolls).
    if (is_scroll_container(*item.style) &&
        ((row_ ? item.style->overflow.x : item.style->overflow.y) != Overflow::Clip ||
         !follows(Deviation::ClippedScrollItemKeepsAutomaticMinimum)))
        return 0;
    // The content's min-content size, and a cross size carried through the ratio.
    auto transferred = ratio_main(item);
    float content = 0;
    if (!row_ && !transferred && item.style->aspect_ratio && *item.style->aspect_ratio > 0) {
        // A column's ratio item without a settled width: its min-content height is the
        // ratio's from the width its content takes in the room across (not through its
        // own height, which is what flexes); content taller than that at that width (a
        // container's, or a measured leaf's text) raises it.
        LayoutInput child_input;
        child_input.sizing_mode = SizingMode::ContentSize;
        child_input.parent_size = found_basis_;
        child_input.available = {found_available_.width, AvailableSpace::max_content()};
        const float width = setup_.engine_.measure_width(item.slot, child_input);
        content = width / *item.style->aspect_ratio;
        // A percentage height that behaves as auto is not auto: the content does not grow
        // the ratio's height.
        const bool grows = !percent_height_as_auto(item) || !follows(Deviation::PercentHeightAsAutoHoldsRatioMinimum);
        if (grows && !item.leaf && !item.style->size.height.is_auto()) {
            // Its content is laid out at that width, not at its own height's through the
            // ratio (and its children's percentage margins resolve against it).
            child_input.known.width = width;
            child_input.available = {AvailableSpace::definite(width), AvailableSpace::min_content()};
            content = fmax(content, setup_.engine_.measure_in_place(item.slot, child_input, RequestedAxis::Height));
        } else if (grows && (!item.leaf || item.style->size.height.is_auto())) {
            content = fmax(content, content_main(item, AvailableSpace::min_content()));
        } else if (grows && setup_.engine_.node(item.slot).has_context &&
                   follows(Deviation::MeasuredRatioLeafTextRaisesMinimum)) {
            // A measured leaf with a height of its own: its text at that width, not that
            // height, raises it.
            const Size<float> gutter = scrollbar_gutter(*item.style);
            const float inner = fmax(0.0f, width - item.padding_border.width - gutter.width);
            const Size<float> text = setup_.engine_.measure(
                {inner, std::nullopt}, {AvailableSpace::definite(inner), AvailableSpace::max_content()},
                setup_.engine_.id_of(item.slot), *item.style);
            content = fmax(content, fmax(0.0f, text.height) + item.padding_border.height + gutter.height);
        }
    } else {
        content = content_main(item, AvailableSpace::min_content());
    }
    if (item.style->aspect_ratio && *item.style->aspect_ratio > 0) {
        // A ratio box's min-content size is at least its cross size carried through the
        // ratio, also when its main size is set (the specified size suggestion below still
        // caps it). A column's, its height at its width, stays within the cross min and max
        // carried across; a row's width only holds the carried min, and only without a
        // settled cross size (see RowRatioMinimumHoldsCarriedMinOnly).
        const float ratio = *item.style->aspect_ratio;
        auto carry = [&](const std::optional<float>& cross) -> std::optional<float> {
            if (!cross)
                return std::nullopt;
            return row_ ? *cross * ratio : *cross / ratio;
        };
        if (transferred) {
            // A percentage height that behaves as auto leaves the ratio's height unfloored (a
            // width's floor stays).
            const bool percent_as_auto = !row_ &&
                                         main_of(item.style->size, row_).kind == LengthPercentageAuto::Kind::Percent &&
                                         !main_of(item.own.size, row_);
            content = percent_as_auto ? *transferred : fmax(content, *transferred);
        }
        if (!row_ || !follows(Deviation::RowRatioMinimumHoldsCarriedMinOnly))
            content = clamp_size(content, carry(cross_of(item.own.min, row_)), carry(cross_of(item.own.max, row_)));
        else if (!transferred)
            content = fmax(content, carry(cross_of(item.own.min, row_)).value_or(0.0f));
    }
    const auto& max_main = main_of(item.own.max, row_);
    if (max_main)
        content = fmin(content, *max_main);
    // Specified size suggestion (or the one transferred through the aspect ratio).
    if (auto specified = main_of(item.own.size, row_))
        content = fmin(content, *specified);
    return content;
}

// The container's inner cross size as its items may take it as definite.
template <bool Row>
inline auto FlexAlgorithm<Row>::definite_inner_cross() const -> std::optional<float> {
    // The ratio's height still makes a stretched item's height definite.
    auto inner_cross = either(setup_.ratio_inner_height, cross_of(found_inner_, row_));
    // Until the row knows its height is the one its content grew it to, its stretched
    // items take the ratio's height, as that content was found (see keep_row_ratio_basis).
    if (row_ && ratio_basis_kept_)
        inner_cross = found_basis_.height;
    // A row's height found from its content (as its parent hands it down) is not definite:
    // its stretched items are sized as if it were unknown.
    if (row_ && !setup_.ratio_inner_height && !setup_.height_definite_)
        inner_cross.reset();
    return inner_cross;
}

// An item's cross size when its own style or a stretch settles it before its main size.
template <bool Row>
inline auto FlexAlgorithm<Row>::determine_definite_cross(FlexItem& item, const std::optional<float>& inner_cross)
    -> void {
    const auto& cross_pref = cross_of(item.own.size, row_);
    if (cross_pref) {
        item.definite_cross = clamp_size(*cross_pref, cross_of(item.own.min, row_), cross_of(item.own.max, row_));
    } else if (!setup_.wrap && inner_cross && is_stretched(item)) {
        // 9.8: a stretched item of a single-line container with a definite cross size has a
        // definite cross size.
        item.definite_cross = fmax(cross_of(item.padding_border, row_),
                                   clamp_size(*inner_cross - stretch_margin_cross(item, *inner_cross, std::nullopt),
                                              cross_of(item.own.min, row_), cross_of(item.own.max, row_)));
    }
}

// ---- Kept main sizes and flex bases ----
// A single-line row keeps its items' main sizes at a width it was given, when only that
// width feeds them: its items' content widths and limits do not depend on the row's height
// (leaves other than grids and single-line columns, without a ratio; a percentage height is
// not theirs while their content is asked, and only a grid's measure is offered the
// height). A later run at that width (the final layout after a height query, typically)
// takes them instead of flexing the items again.
template <bool Row>
inline auto FlexAlgorithm<Row>::keep_main_sizes() -> void {
    if (!row_ || setup_.wrap)
        return;
    for (const auto& item : items_)
        if (item.leaf ? item.style->aspect_ratio || item.style->display == Display::Grid
                      : !width_independent_of_height(setup_.engine_.node(item.slot)))
            return;
    float* kept = setup_.engine_.keep_item_values(setup_.slot_, *found_inner_.width, items_.size());
    for (const auto& item : items_)
        *kept++ = item.target_main;
}

template <bool Row>
inline auto FlexAlgorithm<Row>::reuse_main_sizes() -> bool {
    if (!row_ || setup_.wrap || !found_inner_.width)
        return false;
    const float* kept = setup_.engine_.kept_item_values(setup_.slot_, *found_inner_.width, items_.size());
    if (!kept)
        return false;
    // Taken before any cross size is found: that may lay this row out at an earlier width,
    // which keeps its own values and may move these.
    for (auto& item : items_)
        item.target_main = *kept++;
    const auto inner_cross = definite_inner_cross();
    for (auto& item : items_)
        determine_definite_cross(item, inner_cross);
    lines_.push_back({0, items_.size()});
    return true;
}

template <bool Row>
inline auto FlexAlgorithm<Row>::keep_flex_bases() -> void {
    if (row_ || !found_inner_.width)
        return;
    for (const auto& item : items_)
        if ((setup_.engine_.node(item.slot).traits & USES_CONTAINING) || item.style->display == Display::Grid ||
            item.style->flex_basis.kind == LengthPercentageAuto::Kind::Percent)
            return;
    float* kept = setup_.engine_.keep_item_values(setup_.slot_, *found_inner_.width, items_.size() * KEPT_PER_ITEM);
    for (const auto& item : items_) {
        *kept++ = item.flex_basis;
        *kept++ = item.hypothetical_main;
        *kept++ = item.min_main;
        *kept++ = item.max_main.value_or(0.0f);
        *kept++ = item.max_main ? 1.0f : 0.0f;
    }
}

template <bool Row>
inline auto FlexAlgorithm<Row>::reuse_flex_bases() -> bool {
    if (row_ || !found_inner_.width)
        return false;
    const float* kept =
        setup_.engine_.kept_item_values(setup_.slot_, *found_inner_.width, items_.size() * KEPT_PER_ITEM);
    if (!kept)
        return false;
    const auto inner_cross = definite_inner_cross();
    for (auto& item : items_) {
        determine_definite_cross(item, inner_cross);
        item.flex_basis = kept[0];
        item.hypothetical_main = kept[1];
        item.min_main = kept[2];
        item.max_main = kept[4] != 0.0f ? std::optional<float>(kept[3]) : std::nullopt;
        kept += KEPT_PER_ITEM;
    }
    return true;
}

// ---- Flex base sizes and the main size ----
// 9.2 step 3: flex base size and hypothetical main size of each item.
template <bool Row>
inline auto FlexAlgorithm<Row>::determine_flex_base_sizes() -> void {
    const auto inner_cross = definite_inner_cross();
    for (auto& item : items_) {
        determine_definite_cross(item, inner_cross);

        std::optional<float> basis = resolve(item.style->flex_basis, main_of(found_basis_, row_));
        if (item.style->flex_basis.is_auto())
            basis = main_of(item.own.size, row_);
        const float padding_border_main = main_of(item.padding_border, row_);
        item.content_basis = !basis && !(has_aspect_ratio(*item.style) && item.definite_cross);
        determine_flex_base_size(item, basis);
        determine_main_limits(item, !basis);
        const bool column_ratio_item = !row_ && has_aspect_ratio(*item.style) && item.style->size.height.is_auto();
        if (column_ratio_item && !basis && follows(Deviation::RatioBasisHeldAtLayoutUnit)) {
            item.flex_basis = layout_unit(item.flex_basis);
            item.min_main = layout_unit(item.min_main);
        }
        item.hypothetical_main = fmax(clamp_size(item.flex_basis, item.min_main, item.max_main), padding_border_main);
    }
}

template <bool Row>
inline auto FlexAlgorithm<Row>::determine_flex_base_size(FlexItem& item, const std::optional<float>& basis) -> void {
    const float padding_border_main = main_of(item.padding_border, row_);
    if (basis) {
        // A: a definite flex basis.
        item.flex_basis = fmax(*basis, padding_border_main);
    } else if (has_aspect_ratio(*item.style) && item.definite_cross) {
        // B: the cross size through the aspect ratio (a border box, so never below the
        // padding and border: the flexing starts from there).
        float ratio = *item.style->aspect_ratio;
        item.flex_basis =
            fmax(row_ ? ratio_width(*item.definite_cross, ratio) : *item.definite_cross / ratio, padding_border_main);
    } else {
        // C, D, E: the item's max-content size (min-content under a min-content
        // constraint); in a column the height follows from the width it gets.
        AvailableSpace space = main_of(found_available_, row_);
        if (row_)
            space = space.kind == AvailableSpace::Kind::MinContent ? AvailableSpace::min_content()
                                                                   : AvailableSpace::max_content();
        item.flex_basis = content_main(item, space);
        if (!row_ && has_aspect_ratio(*item.style)) {
            // A ratio item's auto height, or a basis standing for its content, is its
            // width's through the ratio: taller content acts only through its automatic
            // minimum.
            if (const auto& cross = sizing_cross(item); cross && follows(Deviation::RatioBasisIgnoresContent))
                item.flex_basis = *cross / *item.style->aspect_ratio;
        }
    }
}

// A scroll container along the main axis has no automatic minimum.
template <bool Row>
inline auto FlexAlgorithm<Row>::scrolls_along_main(const FlexItem& item) -> bool {
    return is_scroll_container(*item.style) &&
           (row_ ? item.style->overflow.x : item.style->overflow.y) != Overflow::Clip;
}

// A ratio item whose main size comes from its cross size through the ratio: neither side set
// nor settled.
template <bool Row>
inline auto FlexAlgorithm<Row>::main_through_unset_ratio(const FlexItem& item) -> bool {
    return has_aspect_ratio(*item.style) && main_of(item.style->size, row_).is_auto() && !item.definite_cross;
}

// A row's ratio item with a set width, whose height (auto, or a percentage behaving as auto) is
// held only by a max height and no min width.
template <bool Row>
inline auto FlexAlgorithm<Row>::set_width_capped_by_carried_max(const FlexItem& item) -> bool {
    const bool height_as_auto = cross_of(item.style->size, row_).is_auto() || percent_height_as_auto(item);
    const bool set_width = has_aspect_ratio(*item.style) && !main_of(item.style->size, row_).is_auto();
    const bool held_only_by_max = !item.definite_cross && !main_of(item.own.min, row_) && cross_of(item.own.max, row_);
    return row_ && set_width && height_as_auto && held_only_by_max;
}

template <bool Row>
inline auto FlexAlgorithm<Row>::determine_main_limits(FlexItem& item, bool basis_from_content) -> void {
    const float padding_border_main = main_of(item.padding_border, row_);
    const auto& min_style = main_of(item.own.min, row_);
    if (min_style)
        item.min_main = *min_style;
    else if (main_of(item.style->min_size, row_).is_auto())
        item.min_main = automatic_minimum(item);
    else
        item.min_main = 0;  // a percentage against an indefinite size
    item.min_main = fmax(item.min_main, padding_border_main);
    // Without an automatic minimum, neither this floor.
    const bool scrolls_main = scrolls_along_main(item) && follows(Deviation::ScrollItemWithoutCarriedFloors);
    if (main_through_unset_ratio(item) && !scrolls_main && main_of(item.style->min_size, row_).is_auto()) {
        // A main size from the ratio: the cross side never goes below its padding and
        // border, nor, through the ratio, does the main side (see RatioPaddingFloorHeldByMax).
        // It counts in the automatic minimum: a main min of its own leaves it out.
        float ratio = *item.style->aspect_ratio;
        float padding_border_cross = cross_of(item.padding_border, row_);
        const float held_by =
            follows(Deviation::RatioPaddingFloorHeldByMax) ? main_of(item.own.max, row_).value_or(INF) : INF;
        item.min_main =
            fmax(item.min_main, fmin(row_ ? padding_border_cross * ratio : padding_border_cross / ratio, held_by));
    }
    item.max_main = main_of(item.own.max, row_);
    const bool cross_as_auto = cross_of(item.style->size, row_).is_auto() || (row_ && percent_height_as_auto(item));
    if (main_through_unset_ratio(item) && cross_as_auto) {
        carry_cross_limits(item, basis_from_content, scrolls_main);
    } else if (set_width_capped_by_carried_max(item) && follows(Deviation::SetWidthMinimumCappedByCarriedMax)) {
        // With a set width, the height's max carried through the ratio still caps the
        // automatic minimum (a percentage height that behaves as auto counts as auto); a min
        // height above that max wins over it, carried so too.
        const float carried_max = fmax(*cross_of(item.own.max, row_), cross_of(item.own.min, row_).value_or(0.0f)) *
                                  *item.style->aspect_ratio;
        item.min_main = fmax(padding_border_main, fmin(item.min_main, carried_max));
    }
}

// The cross min and max carry through the ratio to the main size (the carried min never above
// the own max, the carried max never below the own min); a row item's percentage height that
// behaves as auto counts as auto.
template <bool Row>
inline auto FlexAlgorithm<Row>::carry_cross_limits(FlexItem& item, bool basis_from_content, bool scrolls_main) -> void {
    const float padding_border_main = main_of(item.padding_border, row_);
    float ratio = *item.style->aspect_ratio;
    auto carry = [&](float cross) { return row_ ? cross * ratio : cross / ratio; };
    if (auto max = cross_of(item.own.max, row_)) {
        // The carried max holds the sizes the content gives (a flex base size from the
        // content, an automatic minimum), not the flexed size; the own min raises it for the
        // minimum, and for the basis too without ContentBasisUnraisedByOwnMin.
        const float carried_max = fmax(carry(*max), main_of(item.own.min, row_).value_or(0));
        if (basis_from_content)
            item.flex_basis = fmax(
                fmin(item.flex_basis, follows(Deviation::ContentBasisUnraisedByOwnMin) ? carry(*max) : carried_max),
                padding_border_main);
        if (!main_of(item.own.min, row_))
            item.min_main = fmax(padding_border_main, fmin(item.min_main, carried_max));
    }
    if (auto min = cross_of(item.own.min, row_)) {
        const float carried_min = fmin(carry(*min), item.max_main.value_or(INF));
        // It counts in the automatic minimum: a main min of its own leaves it out, and so does
        // scrolling along the main axis (no automatic minimum).
        if (main_of(item.style->min_size, row_).is_auto() && !scrolls_main)
            item.min_main = fmax(item.min_main, carried_min);
        // The content's max-content size is held by the carried min too, as a leaf's
        // measured size is (above a carried max it holds as well).
        if (basis_from_content)
            item.flex_basis = fmax(item.flex_basis, carried_min);
    }
}

// 9.2 step 4: the container's main size, when its own style does not give it.
// Deviation: an intrinsic main size sums the items' min- or max-content contributions
// (the largest min-content one when wrapping) instead of the flex-fraction method of
// 9.9.1, kept without a switch (see the README); the results agree except for unusual flex bases.
template <bool Row>
inline auto FlexAlgorithm<Row>::determine_main_size() -> void {
    if (main_of(found_inner_, row_))
        return;
    float inner = 0;
    if (row_) {
        inner = row_content_width(main_of(found_available_, row_));
    } else {
        // A column's auto height is its content's: the longest line of hypothetical sizes,
        // lines breaking only at a definite max height.
        std::optional<float> limit = wrap_limit();
        if (ratio_line_limit())
            limit = fmin(limit.value_or(INF), *ratio_line_limit());
        inner = longest_line(setup_.wrap ? limit : std::nullopt);
    }
    float border = main_border_box(inner);
    main_of(found_inner_, row_) = fmax(0.0f, border - main_of(setup_.padding_border_, row_));
    main_of(found_size_, row_) = border;
    if (setup_.style_.gap.width.kind == LengthPercentage::Kind::Percent ||
        setup_.style_.gap.height.kind == LengthPercentage::Kind::Percent)
        resolve_gaps();
}

// The border-box main size around a content size, within the box's own limits.
template <bool Row>
inline auto FlexAlgorithm<Row>::main_border_box(float inner) const -> float {
    // Content that negative margins leave below nothing counts as none: the padding, border
    // and scrollbar stay.
    float border = fmax(0.0f, inner) + main_of(setup_.padding_border_, row_);
    if (!row_)
        border = height_through_ratio(border);
    // The height through the ratio holds the padding and border: so does the width.
    else if (setup_.input_.carries_padding_through_ratio(setup_.style_) && !found_size_.height)
        border = fmax(border, setup_.least_border_box().height * *setup_.style_.aspect_ratio);
    if (inherent())
        border = clamp_size(border, main_of(setup_.own_.min, row_), main_of(setup_.own_.max, row_));
    return setup_.at_least(border, row_);
}

// An auto height from a width through the container's own aspect ratio; taller content
// still grows it while its min height is auto (see ScrollingRatioRowKeepsRatioHeight).
template <bool Row>
inline auto FlexAlgorithm<Row>::height_through_ratio(float content_height) const -> float {
    // Its content's size alone leaves the ratio out, as a block's does.
    if (!setup_.style_.aspect_ratio || *setup_.style_.aspect_ratio <= 0 || !found_size_.width || !inherent())
        return content_height;
    float height = *found_size_.width / *setup_.style_.aspect_ratio;
    const bool scrolling_row_held =
        row_ && scrolls_vertically(setup_.style_) && follows(Deviation::ScrollingRatioRowKeepsRatioHeight);
    const bool grows = setup_.style_.min_size.height.is_auto() && !scrolling_row_held;
    return grows ? fmax(height, content_height) : height;
}

}  // namespace flex_layout::detail::flex
