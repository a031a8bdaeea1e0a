#pragma once
// Flex layout: alignment, free space along the main axis, align-self and align-content, placing the items and the
// absolute children.

#include "flex_algorithm.hpp"

namespace flex_layout::detail::flex {

template <bool Row>
inline auto FlexAlgorithm<Row>::align_content() const -> AlignContent {
    // normal behaves as stretch in a flex container.
    return directional(setup_.style_.align_content.value_or(AlignContent::Stretch), setup_.wrap_reverse);
}

// ---- Alignment ----
template <bool Row>
inline auto FlexAlgorithm<Row>::justify_content() const -> JustifyContent {
    auto justify = directional(setup_.style_.justify_content.value_or(AlignContent::FlexStart), setup_.reverse);
    return justify == AlignContent::Stretch ? AlignContent::FlexStart : justify;
}

// 9.5 step 12: distribute the remaining free space along the main axis.
template <bool Row>
inline auto FlexAlgorithm<Row>::distribute_remaining_free_space() -> void {
    float inner_main = *main_of(found_inner_, row_);
    for (auto& line : lines_) {
        std::size_t item_count = line.end - line.begin;
        float free = inner_main - gaps(item_count);
        std::size_t autos = 0;
        for (std::size_t i = line.begin; i < line.end; ++i) {
            free -= items_[i].target_main + items_[i].margin_main();
            autos += items_[i].auto_main_start + items_[i].auto_main_end;
        }
        Distribution distribution{};
        if (free > 0 && autos > 0) {
            float each = free / static_cast<float>(autos);
            for (std::size_t i = line.begin; i < line.end; ++i) {
                if (items_[i].auto_main_start)
                    items_[i].margin_main_start = each;
                if (items_[i].auto_main_end)
                    items_[i].margin_main_end = each;
            }
        } else {
            distribution = distribute(justify_content(), free, item_count, setup_.reverse);
        }
        float position = distribution.leading;
        for (std::size_t i = line.begin; i < line.end; ++i) {
            auto& item = items_[i];
            position += item.margin_main_start;
            item.offset_main = position;
            position += item.target_main + item.margin_main_end + found_main_gap_ + distribution.between;
        }
    }
}

// 9.6 steps 13 and 14: cross-axis auto margins, then align-self, within each line.
template <bool Row>
inline auto FlexAlgorithm<Row>::align_items_in_lines() -> void {
    for (auto& line : lines_) {
        for (std::size_t i = line.begin; i < line.end; ++i) {
            auto& item = items_[i];
            float outer = item.used_cross + item.margin_cross();
            float free = line.cross_size - outer;
            if (item.auto_cross_start || item.auto_cross_end) {
                if (free > 0) {
                    if (item.auto_cross_start && item.auto_cross_end)
                        item.margin_cross_start += free / 2;
                    else if (item.auto_cross_start)
                        item.margin_cross_start += free;
                }
                item.offset_cross = item.margin_cross_start;
                continue;
            }
            switch (item.align) {
                case AlignItems::Baseline:
                    item.offset_cross = line.max_ascent - item.ascent + item.margin_cross_start;
                    break;
                case AlignItems::FlexEnd:
                    item.offset_cross = item.margin_cross_start + free;
                    break;
                case AlignItems::Center:
                    item.offset_cross = item.margin_cross_start + free / 2;
                    break;
                default:
                    item.offset_cross = item.margin_cross_start;
                    break;
            }
        }
    }
}

// 9.6 step 16: align the lines with align-content.
template <bool Row>
inline auto FlexAlgorithm<Row>::align_flex_lines() -> void {
    Distribution distribution{};
    if (setup_.wrap) {
        auto mode = align_content();
        if (mode == AlignContent::Stretch)
            mode = AlignContent::FlexStart;
        distribution = distribute(mode, free_cross_space(), lines_.size(), setup_.wrap_reverse);
    }
    float position = distribution.leading;
    for (auto& line : lines_) {
        line.offset_cross = position;
        position += line.cross_size + found_cross_gap_ + distribution.between;
    }
}

// ---- Placement ----
// The item laid out at its used sizes (a leaf is just that size: no input is built for it).
template <bool Row>
inline auto FlexAlgorithm<Row>::lay_out_item(FlexItem& item) -> LayoutOutput {
    Size<float> size;
    main_of(size, row_) = item.target_main;
    cross_of(size, row_) = item.used_cross;
    if (setup_.engine_.node(item.slot).traits & SETTLED_LEAF)
        return setup_.engine_.settled_leaf(size);
    LayoutInput child_input;
    child_input.run_mode = RunMode::PerformLayout;
    child_input.sizing_mode = SizingMode::InherentSize;
    child_input.parent_size = found_basis_;
    child_input.known = {size.width, size.height};
    child_input.height_indefinite = item_height_indefinite(item);
    child_input.lines_at_known_height = !row_ && child_input.height_indefinite &&
                                        lines_at_known_height(item, item.used_cross != item.hypothetical_cross);
    child_input.parent_percent_height_auto =
        setup_.style_.size.height.kind == Dimension::Kind::Percent && !setup_.own_.size.height;
    child_input.available = {AvailableSpace::definite(*found_inner_.width),
                             AvailableSpace::definite(*found_inner_.height)};
    if (finds_own_ratio_height(item, item.used_cross))
        child_input.known.height.reset();
    if (!earlier_mains_.empty()) {
        const float earlier = earlier_mains_[static_cast<std::size_t>(&item - items_.data())];
        if (earlier == earlier)
            child_input.earlier_width = earlier;
    }
    return setup_.engine_.compute(item.slot, child_input);
}

template <bool Row>
inline auto FlexAlgorithm<Row>::place_items() -> void {
    find_earlier_mains();
    float inner_main = *main_of(found_inner_, row_);
    float inner_cross = *cross_of(found_inner_, row_);
    Point<float> origin = setup_.box_model_.content_origin();
    for (auto& line : lines_) {
        for (std::size_t i = line.begin; i < line.end; ++i) {
            auto& item = items_[i];
            float main_offset = item.offset_main;
            float cross_offset = line.offset_cross + item.offset_cross;
            if (setup_.reverse)
                main_offset = inner_main - main_offset - item.target_main;
            if (setup_.wrap_reverse)
                cross_offset = inner_cross - cross_offset - item.used_cross;
            LayoutOutput out = lay_out_item(item);
            Size<float> size = out.size;
            Point<float> relative = setup_.engine_.relative_offset(item.slot, found_basis_);
            Point<float> location = row_ ? Point<float>{origin.x + main_offset, origin.y + cross_offset}
                                         : Point<float>{origin.x + cross_offset, origin.y + main_offset};
            setup_.engine_.place(item.slot, {location.x + relative.x, location.y + relative.y}, size);
            // Our baseline: the first line's baseline-aligned items', else its startmost
            // item's (the first line and item as the writing mode orders them: a reversed
            // axis starts from its last; a column wrapping in reverse starts from its leftmost line).
            const FlexLine& first_line = setup_.wrap_reverse ? lines_.back() : lines_.front();
            const std::size_t startmost = setup_.reverse ? line.end - 1 : line.begin;
            // A reversed row meets its startmost item last: an aligned item's baseline, which
            // every aligned item of the line shares, holds. A column's baseline is its
            // startmost item's, aligned or not (items share no baseline across it).
            if (&line == &first_line &&
                (row_ ? !first_baseline_from_aligned_ && (i == startmost || baseline_aligned(item)) : i == startmost)) {
                first_baseline_ =
                    location.y +
                    setup_.engine_.first_baseline(item.slot, out, found_inner_.width).value_or(size.height);
                first_baseline_from_aligned_ = baseline_aligned(item);
            }
        }
    }
    if (!out_of_flow_)
        return;
    for (auto child_id : setup_.engine_.children(setup_.slot_)) {
        auto child = slot_index(child_id);
        if (setup_.engine_.node(child).style.display == Display::None)
            setup_.engine_.hide_subtree(child);
    }
}

// 4.1: an absolutely positioned child's static position is that of a sole flex item.
template <bool Row>
inline auto FlexAlgorithm<Row>::place_absolute_children() -> void {
    if (!out_of_flow_)
        return;
    Size<float> size = border_box();
    float inner_main = *main_of(found_inner_, row_);
    float inner_cross = *cross_of(found_inner_, row_);
    Point<float> origin = setup_.box_model_.content_origin();
    for (auto child_id : setup_.engine_.children(setup_.slot_)) {
        auto child = slot_index(child_id);
        const Style& style = setup_.engine_.node(child).style;
        if (style.position != Position::Absolute || style.display == Display::None)
            continue;
        auto static_position = [&](Size<float> outer) -> Point<float> {
            // Alone on its line the box is centred by space-around and space-evenly even
            // when it overflows: no safe fallback for a static position.
            auto justify = justify_content();
            if ((justify == AlignContent::SpaceAround || justify == AlignContent::SpaceEvenly) &&
                follows(Deviation::StaticPositionUnsafeCentre))
                justify = AlignContent::Center;
            float main_offset = distribute(justify, inner_main - main_of(outer, row_), 1, setup_.reverse).leading;
            if (setup_.reverse)
                main_offset = inner_main - main_offset - main_of(outer, row_);
            // Baseline has no line to share here: it falls back to start.
            auto own = style.align_self.value_or(setup_.style_.align_items.value_or(AlignItems::Stretch));
            auto align = directional(own == AlignItems::Baseline ? AlignItems::Start : own, setup_.wrap_reverse);
            float free = inner_cross - cross_of(outer, row_);
            float cross_offset = align == AlignItems::FlexEnd ? free : align == AlignItems::Center ? free / 2 : 0;
            if (setup_.wrap_reverse)
                cross_offset = inner_cross - cross_offset - cross_of(outer, row_);
            return row_ ? Point<float>{origin.x + main_offset, origin.y + cross_offset}
                        : Point<float>{origin.x + cross_offset, origin.y + main_offset};
        };
        setup_.engine_.layout_absolute_child(child, size, setup_.box_model_, StaticPositionRef(static_position));
    }
}

}  // namespace flex_layout::detail::flex
