#pragma once
// Flex layout: resolving flexible lengths, each line's items grown or shrunk into the line.

#include "flex_algorithm.hpp"

namespace flex_layout::detail::flex {

// 9.7 step 4 c and d: an unfrozen item's share of the remaining free space, held within its
// limits (the content box never goes below zero). Returns its violation.
template <bool Row>
inline auto FlexAlgorithm<Row>::flex_item(FlexItem& item, float remaining, bool growing, float factor_sum,
                                          float scaled_sum) -> float {
    if (remaining == 0) {
        item.target_main = item.flex_basis;
    } else if (growing) {
        item.target_main = item.flex_basis + remaining * (item.flex_grow / factor_sum);
    } else {
        float scaled = item.flex_shrink * (item.flex_basis - main_of(item.padding_border, row_));
        item.target_main =
            scaled_sum > 0 ? item.flex_basis - std::fabs(remaining) * (scaled / scaled_sum) : item.flex_basis;
    }
    float clamped =
        fmax(clamp_size(item.target_main, item.min_main, item.max_main), main_of(item.padding_border, row_));
    item.violation = clamped - item.target_main;
    // A share that takes an item to its limit exactly may miss it by a float's last bit: no
    // violation.
    if (std::fabs(item.violation) < 1e-4f && follows(Deviation::LimitMetWithinFloatError))
        item.violation = 0;
    if (!growing && item.violation == 0 && remaining != 0 && follows(Deviation::ShrunkItemHeldAtLayoutUnit))
        clamped = nearest_layout_unit(clamped);
    item.target_main = clamped;
    return item.violation;
}

// 9.7 step 4 e: with no violation in total every item freezes, else those whose violation has
// its sign.
template <bool Row>
inline auto FlexAlgorithm<Row>::over_flexed(const FlexItem& item, float total) -> bool {
    return total == 0 || (total > 0 && item.violation > 0) || (total < 0 && item.violation < 0);
}

// 9.7: resolve the flexible lengths of one line.
template <bool Row>
inline auto FlexAlgorithm<Row>::resolve_flexible_lengths(FlexLine& line) -> void {
    float inner_main = *main_of(found_inner_, row_);
    std::size_t item_count = line.end - line.begin;
    float used = gaps(item_count);
    for (std::size_t i = line.begin; i < line.end; ++i)
        used += items_[i].hypothetical_main + items_[i].margin_main();
    // 1. Determine the used flex factor.
    bool growing = used < inner_main;

    // What step 4 needs of the items as they stand, found in the same pass as the step
    // that last changed them (one pass over the line instead of one per sum).
    float free = 0, factor_sum = 0, scaled_sum = 0;
    bool any = false;
    auto begin_tally = [&] {
        free = inner_main - gaps(item_count);
        factor_sum = scaled_sum = 0;
        any = false;
    };
    auto tally = [&](const FlexItem& item) {
        free -= (item.frozen ? item.target_main : item.flex_basis) + item.margin_main();
        if (item.frozen)
            return;
        any = true;
        factor_sum += growing ? item.flex_grow : item.flex_shrink;
        scaled_sum += item.flex_shrink * (item.flex_basis - main_of(item.padding_border, row_));
    };

    // 2. Size inflexible items, and 3. calculate the initial free space.
    begin_tally();
    for (std::size_t i = line.begin; i < line.end; ++i) {
        auto& item = items_[i];
        float factor = growing ? item.flex_grow : item.flex_shrink;
        item.target_main = item.flex_basis;
        const bool past_hypothetical =
            growing ? item.flex_basis > item.hypothetical_main : item.flex_basis < item.hypothetical_main;
        item.frozen = factor <= 0 || past_hypothetical;
        if (item.frozen)
            item.target_main = item.hypothetical_main;
        tally(item);
    }
    const float initial_free = free;

    // 4. Loop until no item is left to flex. A round freezes at least one item, so there are
    // at most as many rounds as items, also should a NaN freeze none.
    for (std::size_t round = 0; round < item_count; ++round) {
        // a. Check for flexible items.
        if (!any)
            break;

        // b. Calculate the remaining free space.
        float remaining = free;
        if (factor_sum < 1) {
            float scaled = initial_free * factor_sum;
            if (std::fabs(scaled) < std::fabs(remaining))
                remaining = scaled;
        }

        // c. Distribute free space proportional to the flex factors, and d. fix min/max
        // violations (the content box never goes below zero).
        float total = 0;
        for (std::size_t i = line.begin; i < line.end; ++i) {
            if (!items_[i].frozen)
                total += flex_item(items_[i], remaining, growing, factor_sum, scaled_sum);
        }

        // e. Freeze over-flexed items.
        begin_tally();
        for (std::size_t i = line.begin; i < line.end; ++i) {
            auto& item = items_[i];
            if (!item.frozen && over_flexed(item, total))
                item.frozen = true;
            tally(item);
        }
    }
}

}  // namespace flex_layout::detail::flex
