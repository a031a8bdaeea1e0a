// The grid algorithm's entry point and the order of its phases (see grid.hpp).

#include "grid.hpp"

namespace flex_layout::detail::grid {

LayoutOutput GridAlgorithm::run() {
    if (height_from_ratio_ && !scrolls_vertically(style_)) {
        // Rows taller than the height the ratio gives grow the box (its min height is
        // auto): the height is found as an auto one, the ratio's as its floor.
        node_size_.height.reset();
    }
    resolve_inner();
    if (input_.run_mode == RunMode::ComputeSize && node_size_.width && node_size_.height)
        return {{*node_size_.width, *node_size_.height}};
    place_items();
    const bool width_given = inner_.width.has_value();
    determine_width();
    if (input_.run_mode == RunMode::ComputeSize && (node_size_.height || input_.axis == RequestedAxis::Width)) {
        if (!width_given)
            find_width_from_rows();
        return {border_box()};
    }
    const bool height_given = inner_.height.has_value();
    height_given_ = height_given;
    size_item_widths();
    if (columns_follow_content_rows() && follows(Deviation::MeasuredHeightLeavesColumnsToContent)) {
        // A height a wrapping column measured from the content: the rows the columns follow
        // are the content's.
        const auto known_inner = inner_.height, known = node_size_.height;
        inner_.height.reset();
        node_size_.height.reset();
        determine_height();
        inner_.height = known_inner;
        node_size_.height = known;
    } else {
        determine_height();
    }
    size_columns_again_at_row_heights(height_given);
    if (input_.run_mode == RunMode::ComputeSize)
        return {border_box()};
    align_tracks();
    lay_out_items();
    place_absolute_children();
    LayoutOutput out{border_box()};
    out.first_baseline = first_baseline_;
    return out;
}

// A width query of a grid whose items' widths follow their rows' heights: the columns sized
// again at those heights give the width.
void GridAlgorithm::find_width_from_rows() {
    if (!widths_follow_rows())
        return;
    if (intrinsic_width_held_by_max() && follows(Deviation::IntrinsicWidthRowsUnheldByMax)) {
        // Its content's width is found without its max width, which then holds it.
        LayoutInput content_input = input_;
        content_input.sizing_mode = SizingMode::ContentSize;
        const float width = engine_.measure_width(slot_, content_input);
        node_size_.width = at_least(clamp_size(width, own_.min.width, own_.max.width), true);
        inner_.width = fmax(0.0f, *node_size_.width - padding_border_.width);
        return;
    }
    // A grid whose height its own ratio gives from that very width takes its rows as its
    // content sizes them there (also with a percentage row gap).
    const bool rows_from_content = style_.aspect_ratio && *style_.aspect_ratio > 0 && !inner_.height;
    const auto known_inner = inner_.height, known = node_size_.height;
    // A height the parent measured from the content (a flex column's item).
    if (input_.known.height && auto_height_measured() && follows(Deviation::MeasuredHeightLeavesColumnsToContent)) {
        inner_.height.reset();
        node_size_.height.reset();
    }
    widen_to_columns_at_row_heights(rows_from_content);
    inner_.height = known_inner;
    node_size_.height = known;
}

// Items whose width follows their row's height have the columns sized again at the rows'
// heights, then the rows at the new widths.
void GridAlgorithm::size_columns_again_at_row_heights(bool height_given) {
    const bool rows_unheld = (!height_given || content_height_known() || auto_height_measured()) &&
                             rows_held_by_own_limits() && widths_follow_rows();
    if (rows_unheld)
        unhold_rows_for_columns();
    if (!resize_columns_at_row_heights()) {
        if (rows_unheld)
            determine_height();  // no item took them: the rows in the box's height again
        // Columns no such item sizes (a zero minimum, flexible) still leave its width to the
        // height its row stretches it to.
        if (widths_follow_stretched_rows()) {
            widths_at_row_heights_ = true;
            size_item_widths();
        }
        return;
    }
    for (auto& item : items_)
        item.first_width = item.width;
    // An auto height stays the first rows' total: the rows sized again may overflow it.
    const auto first_inner = inner_.height;
    const auto first_border = node_size_.height;
    // The rows are found again in that height, as a definite one: flexible rows, and rows
    // whose items give them a zero minimum (a zero or a scroll container's auto minimum),
    // share it out up to their content; the others may overflow it.
    rows_resized_ = true;
    size_item_widths();
    const bool keeps_first_rows = follows(Deviation::AutoHeightKeepsFirstRows) || height_given;
    if (!keeps_first_rows) {
        inner_.height.reset();
        node_size_.height.reset();
    }
    determine_height();
    if (keeps_first_rows) {
        inner_.height = first_inner;
        node_size_.height = first_border;
    }
    // A percentage row gap resolves against that height, the rows sized in it.
    if (!height_given && inner_.height && style_.gap.height.kind == LengthPercentage::Kind::Percent) {
        row_gap_ = resolve_or_zero(style_.gap.height, inner_.height);
        size_tracks(Axis::Row, AvailableSpace::definite(*inner_.height));
    }
    // Auto rows still stretch into that height.
    if (!height_given && inner_.height && follows(Deviation::AutoHeightKeepsFirstRows))
        stretch_auto_tracks(rows_, row_gap_, *inner_.height, style_.align_content);
    if (widths_follow_stretched_rows()) {
        widths_at_row_heights_ = true;
        size_item_widths();
    }
}

}  // namespace flex_layout::detail::grid

namespace flex_layout::detail {

LayoutOutput Engine::compute_grid(std::uint32_t slot, const LayoutInput& input) {
    return grid::GridAlgorithm(*this, slot, input).run();
}

}  // namespace flex_layout::detail
