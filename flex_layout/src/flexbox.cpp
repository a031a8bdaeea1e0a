// Flex layout: the algorithm's steps in order, and the engine's entry points (see
// flex_algorithm.hpp for the phases). The one unit the algorithm compiles into: it includes every
// phase's header, so that the steps inline into each other as in one file, and a build compiling
// the sources one by one links.

#include "flex_algorithm.hpp"
#include "flex_alignment.hpp"
#include "flex_base_sizes.hpp"
#include "flex_cross_sizes.hpp"
#include "flex_earlier_layouts.hpp"
#include "flex_intrinsic_sizes.hpp"
#include "flex_items.hpp"
#include "flex_lengths.hpp"

namespace flex_layout::detail {
namespace flex {

template <bool Row>
inline LayoutOutput FlexAlgorithm<Row>::run() {
    // The set-up (setup_) is done when the run is built.
    const Size<std::optional<float>>& set_up = setup_.node_size_;
    if (setup_.input_.run_mode == RunMode::ComputeSize && set_up.width && set_up.height && !setup_.grow_to_content)
        return {{*set_up.width, *set_up.height}};
    determine_available_space();
    if (auto width = column_width_only())
        return {*width};
    generate_flex_items();
    const bool width_found = row_ && !found_inner_.width;
    const bool reused = reuse_main_sizes();
    if (!reused) {
        if (!reuse_flex_bases()) {
            determine_flex_base_sizes();
            keep_flex_bases();
        }
        if (setup_.grow_to_content)
            grow_to_content();
        keep_lines_at_ratio_height();
        keep_ratio_basis();
        determine_main_size();
    }
    if (setup_.input_.run_mode == RunMode::ComputeSize &&
        (cross_of(found_inner_, row_) || setup_.input_.axis == (row_ ? RequestedAxis::Width : RequestedAxis::Height)))
        return {border_box()};
    if (!reused) {
        if (width_found && items_use_percentages()) {
            // Percentages that counted as 0 while the width was unknown now resolve against it.
            find_items_again();
        }
        collect_flex_lines();
        for (auto& line : lines_)
            resolve_flexible_lengths(line);
        if (!width_found)
            keep_main_sizes();
    }
    determine_hypothetical_cross_sizes();
    determine_baselines();
    calculate_line_cross_sizes();
    keep_row_ratio_basis();
    determine_container_cross_size();
    if (setup_.input_.run_mode == RunMode::ComputeSize)
        return {border_box()};
    stretch_lines();
    determine_used_cross_sizes();
    distribute_remaining_free_space();
    align_items_in_lines();
    align_flex_lines();
    place_items();
    place_absolute_children();
    LayoutOutput out{border_box()};
    out.first_baseline = first_baseline_;
    return out;
}

// Both intrinsic widths (min-content, max-content) from one run, for a width query under
// either constraint: a single-line column reads each child's pair, a row builds its items
// once. None where each constraint needs its own run.
template <bool Row>
inline std::optional<std::pair<float, float>> FlexAlgorithm<Row>::intrinsic_widths() {
    if (setup_.node_size_.width)
        return std::pair{*setup_.node_size_.width, *setup_.node_size_.width};
    determine_available_space();
    if (!row_) {
        if (setup_.wrap)
            return std::nullopt;
        return column_widths(AvailableSpace::min_content(), AvailableSpace::max_content());
    }
    if (auto widths = plain_row_widths())
        return widths;
    generate_flex_items();
    std::pair<float, float> widths;
    for (AvailableSpace space : {AvailableSpace::min_content(), AvailableSpace::max_content()}) {
        found_available_.width = space;  // the flex bases under this constraint
        determine_flex_base_sizes();
        float border = main_border_box(row_content_width(space));
        (space.kind == AvailableSpace::Kind::MinContent ? widths.first : widths.second) = border;
    }
    return widths;
}

bool is_row(const Style& style) {
    return style.flex_direction == FlexDirection::Row || style.flex_direction == FlexDirection::RowReverse;
}

}  // namespace flex

LayoutOutput Engine::compute_flexbox(std::uint32_t slot, const LayoutInput& input) {
    ++tree.stats_.flex_runs;
    if (flex::is_row(node(slot).style))
        return flex::FlexAlgorithm<true>(*this, slot, input).run();
    return flex::FlexAlgorithm<false>(*this, slot, input).run();
}

std::optional<std::pair<float, float>> Engine::flexbox_intrinsic_widths(std::uint32_t slot, const LayoutInput& input) {
    ++tree.stats_.flex_runs;
    if (flex::is_row(node(slot).style))
        return flex::FlexAlgorithm<true>(*this, slot, input).intrinsic_widths();
    return flex::FlexAlgorithm<false>(*this, slot, input).intrinsic_widths();
}

}  // namespace flex_layout::detail
