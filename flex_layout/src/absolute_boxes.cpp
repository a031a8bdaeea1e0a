// Absolutely positioned children: their containing block, sizes from their insets and ratio,
// auto margins and position. Each step reads the set-up resolved once (`AbsoluteSetup`).

#include <bit>
#include <cmath>

#include "engine.hpp"

namespace flex_layout::detail {

namespace {

// Whether a flex container lays its content out from its bottom up: a reversed column, or rows
// that wrap in reverse.
bool starts_at_bottom(const Style& style) {
    if (style.display != Display::Flex)
        return false;
    if (style.flex_direction == FlexDirection::Column || style.flex_direction == FlexDirection::ColumnReverse)
        return style.flex_direction == FlexDirection::ColumnReverse;
    return style.flex_wrap == FlexWrap::WrapReverse;
}

// Within its min and max, never smaller than its padding and border, however little room the
// insets leave.
std::optional<float> limit(std::optional<float> size, std::optional<float> min, std::optional<float> max,
                           float padding_border_side) {
    size = clamp_size(size, min, max);
    return size ? std::optional<float>(fmax(*size, padding_border_side)) : size;
}

// What every step of an absolute child's layout reads: its containing block, box, own sizes and
// insets.
struct AbsoluteSetup {
    std::uint32_t child;
    const Style& style;
    Size<float> container_size;
    const BoxModel& container_box;
    const Engine::Area* grid_area;
    std::optional<float> earlier_width;
    Point<float> area_origin;
    Size<float> area;
    Size<std::optional<float>> containing;
    BoxModel box_model;
    Size<float> padding_border;
    OwnSizes own;
    Size<float> least;
    std::optional<float> left, right, top, bottom;
    AlignSelf align;  // auto is normal here, whatever the parent's align-items
    // The containing block's width at the container's earlier width, when it has one (see
    // LayoutInput::earlier_width).
    float earlier_area;

    std::optional<float> limit_width(std::optional<float> size) const {
        return limit(size, own.min.width, own.max.width, least.width);
    }
    std::optional<float> limit_height(std::optional<float> size) const {
        return limit(size, own.min.height, own.max.height, least.height);
    }
    // The height between both vertical insets less the margins.
    float height_between_insets() const {
        return fmax(0.0f, fmax(0.0f, area.height - *top - *bottom) - box_model.margin_sum().height);
    }
    bool has_ratio() const { return style.aspect_ratio && *style.aspect_ratio > 0; }
};

AbsoluteSetup absolute_setup(Engine& engine, std::uint32_t child, Size<float> container_size,
                             const BoxModel& container_box, const Engine::Area* grid_area,
                             std::optional<float> earlier_width) {
    const Style& style = engine.node(child).style;
    Point<float> area_origin{container_box.border.left, container_box.border.top};
    Size<float> area = container_box.scrollport(container_size);
    if (grid_area) {
        area_origin = grid_area->origin;
        area = grid_area->size;
    }
    const Size<std::optional<float>> containing{area.width, area.height};
    BoxModel box_model = engine.node_box(child, area.width);
    const Size<float> padding_border = box_model.padding_border();
    const OwnSizes own = engine.own_sizes(child, containing, padding_border, false);
    const float earlier_area =
        earlier_width ? container_box.scrollport({*earlier_width, container_size.height}).width : 0.0f;
    return {child,
            style,
            container_size,
            container_box,
            grid_area,
            earlier_width,
            area_origin,
            area,
            containing,
            box_model,
            padding_border,
            own,
            least_size(padding_border, style),
            resolve(style.inset.left, area.width),
            resolve(style.inset.right, area.width),
            resolve(style.inset.top, area.height),
            resolve(style.inset.bottom, area.height),
            style.align_self.value_or(AlignSelf::Normal),
            earlier_area};
}

// The sizes the style, insets and ratio give before the content is asked, and how they came.
struct AbsoluteSizes {
    Size<std::optional<float>> size;
    bool stretched_height = false;            // an own align-self: stretch between both vertical insets
    bool ratio_from_stretched_width = false;  // the insets stretch the width, the ratio gives the height
    bool aligned = false;                     // sized to its content between both vertical insets
    bool height_from_insets = false;
    bool height_from_ratio = false;  // taller content may grow it
    bool width_from_ratio = false;
    bool both_sides_set = false;
};

// A width the insets stretch; with a ratio, the height's min and max carry back through it (the
// width's own limits still hold it), and the height's padding and border too.
float width_between_insets(const AbsoluteSetup& s, bool through_ratio) {
    float width = fmax(0.0f, fmax(0.0f, s.area.width - *s.left - *s.right) - s.box_model.margin_sum().width);
    if (!through_ratio)
        return width;
    if (s.own.max.height)
        width = fmin(width, *s.own.max.height * *s.style.aspect_ratio);
    if (s.own.min.height)
        width = fmax(width, *s.own.min.height * *s.style.aspect_ratio);
    return fmax(width, s.least.height * *s.style.aspect_ratio);
}

// A height the vertical insets give. Its width not following the containing block's, the height
// it took at the container's earlier width is kept: its percentage margins resolved against that
// width (its position takes them at the final width).
float height_between_insets_kept(const AbsoluteSetup& s) {
    const Style& style = s.style;
    float margins = s.box_model.margin_sum().height;
    const bool width_apart = !(s.left && s.right) && !style.aspect_ratio && !percent_besides_margins(style);
    if (s.earlier_width && width_apart && follows(Deviation::EarlierLayoutKept))
        margins = resolve(style.margin.top, s.earlier_area).value_or(0.0f) +
                  resolve(style.margin.bottom, s.earlier_area).value_or(0.0f);
    return fmax(0.0f, fmax(0.0f, s.area.height - *s.top - *s.bottom) - margins);
}

// Both sides set leave the ratio nothing to carry, yet the width may still hold the content's
// min-content width; a height between both vertical insets counts as set here, though the ratio
// then gives it (under normal alignment only while a horizontal inset is auto).
bool both_sides_set(const AbsoluteSetup& s) {
    if (!s.style.aspect_ratio || !s.own.size.width || !follows(Deviation::AbsoluteRatioBoxWithBothSidesFloored))
        return false;
    const bool alignment_stretches =
        s.align == AlignSelf::Stretch || (s.align == AlignSelf::Normal && !(s.left && s.right));
    return s.own.size.height || (s.top && s.bottom && alignment_stretches && s.style.size.height.is_auto());
}

// Taller content may grow a height from the ratio (whatever the vertical insets, unless they gave
// the height); a grid without items has its empty tracks' gaps for content.
bool height_from_ratio(Engine& engine, const AbsoluteSetup& s, const AbsoluteSizes& sizes) {
    const Style& style = s.style;
    const NodeData& node = engine.node(s.child);
    const bool has_content = node.has_context || !node.leaf() || style.display == Display::Grid;
    const bool given_otherwise = sizes.height_from_insets || sizes.stretched_height;
    return style.size.height.is_auto() && style.min_size.height.is_auto() && !given_otherwise &&
           !scrolls_vertically(style) && has_content;
}

// A set side, within its limits, gives the other through the ratio before insets stretch it.
// Insets that overlap leave no room (not negative room), from which the margins come off.
AbsoluteSizes sizes_from_style(Engine& engine, const AbsoluteSetup& s) {
    const Style& style = s.style;
    AbsoluteSizes sizes;
    Size<std::optional<float>>& size = sizes.size;
    size = {s.limit_width(s.own.size.width), s.limit_height(s.own.size.height)};
    // An own align-self: stretch between both vertical insets stretches an auto height as a set
    // one, which the ratio then carries to the width (normal leaves the ratio to the width).
    sizes.stretched_height = s.align == AlignSelf::Stretch && s.top && s.bottom && style.size.height.is_auto();
    if (sizes.stretched_height)
        size.height = s.limit_height(s.height_between_insets());
    size = with_aspect_ratio(size, style.aspect_ratio);
    // With a ratio, a width the insets stretch gives the height: the height's insets do not.
    sizes.ratio_from_stretched_width = !size.width && s.left && s.right && s.has_ratio();
    if (!size.width && s.left && s.right)
        size.width = width_between_insets(s, sizes.ratio_from_stretched_width);
    // An own align-self other than stretch sizes the box to its content within both insets
    // (normal stretches); auto margins then share the room its content leaves.
    const bool aligns = s.align != AlignSelf::Stretch && s.align != AlignSelf::Normal;
    sizes.aligned = s.top && s.bottom && aligns && !size.height;
    sizes.height_from_insets = !size.height && s.top && s.bottom && !sizes.aligned && !sizes.ratio_from_stretched_width;
    if (sizes.height_from_insets)
        size.height = height_between_insets_kept(s);
    size = {s.limit_width(size.width), s.limit_height(size.height)};
    sizes.height_from_ratio = height_from_ratio(engine, s, sizes);
    size = with_aspect_ratio(size, style.aspect_ratio);
    if (sizes.ratio_from_stretched_width)
        size.height = s.limit_height(size.height);
    // Taller content grows a height from the ratio (its min height is auto): the box finds it.
    if (sizes.height_from_ratio && size.width)
        size.height.reset();
    // A set height gives the width through the ratio also between both horizontal insets.
    sizes.width_from_ratio =
        style.aspect_ratio && style.size.width.is_auto() && (!(s.left && s.right) || s.own.size.height);
    sizes.both_sides_set = both_sides_set(s);
    return sizes;
}

// Both horizontal insets auto: the box may fill from the start of the static-position rectangle
// (the parent's content box) to the end of its containing block. The static position tells by
// how it moves with the box's width where the box is anchored: at its start it may fill to the
// containing block's end, at its end from the containing block's start, at its centre twice the
// nearer distance.
float room_width(const AbsoluteSetup& s, StaticPositionRef static_position) {
    if (s.left || s.right || s.grid_area)
        return s.area.width - s.left.value_or(0) - s.right.value_or(0);
    const float anchor = static_position({0.0f, 0.0f}).x - s.area_origin.x;
    const float moved = anchor - (static_position({1.0f, 0.0f}).x - s.area_origin.x);
    return moved < 0.25f ? s.area.width - anchor : moved < 0.75f ? 2 * fmin(anchor, s.area.width - anchor) : anchor;
}

// The content's min-content width, which a width from the ratio never goes below. Found at its
// set height (whether the ratio carried it to the width or both sides are set): a flex row
// stretches its ratio items to it; so at a height between both vertical insets (stretched or
// not): its children's percentages and rows see it; both sides counted set by its vertical
// insets, at the height between them though the ratio gives its own.
float ratio_content_floor(Engine& engine, const AbsoluteSetup& s, const AbsoluteSizes& sizes) {
    LayoutInput content;
    content.sizing_mode = SizingMode::ContentSize;
    content.parent_size = s.containing;
    content.available = {AvailableSpace::min_content(), AvailableSpace::max_content()};
    content.sides_set = sizes.both_sides_set;
    if (s.own.size.height)
        content.known.height = s.limit_height(s.own.size.height);
    else if ((sizes.height_from_insets && !s.own.size.width) || sizes.stretched_height)
        content.known.height = sizes.size.height;
    else if (sizes.both_sides_set && s.top && s.bottom)
        content.known.height = s.limit_height(s.height_between_insets());
    // A leaf's is its content's alone: no side through the ratio, no max height carried. A grid
    // without items still has its empty tracks' gaps for content.
    const NodeData& node = engine.node(s.child);
    float min_content = s.padding_border.width;
    if (!node.leaf() || s.style.display == Display::Grid)
        min_content = engine.measure_width(s.child, content);
    else if (node.has_context)
        min_content += sane(engine.measure({}, content.available, engine.id_of(s.child), s.style)).width;
    return min_content;
}

// A width from the ratio (or both sides set) never goes below the content's min-content width (a
// box that clips it may), nor leaves its own min and max. A height the insets stretched is no
// size of the box's own: it may follow the width, and taller content grow it while its min height
// is auto. One an own align-self: stretch stretched stays whatever the width.
void floor_ratio_width(Engine& engine, const AbsoluteSetup& s, AbsoluteSizes& sizes) {
    const Style& style = s.style;
    Size<std::optional<float>>& size = sizes.size;
    const float ratio_width = *size.width;
    const bool clips_content = is_scroll_container(style) || (style.overflow.x == Overflow::Clip &&
                                                              follows(Deviation::ClippedAbsoluteRatioBoxUnfloored));
    if (style.min_size.width.is_auto() && !clips_content)
        size.width = fmax(*size.width, fmin(ratio_content_floor(engine, s, sizes), s.own.max.width.value_or(INF)));
    size.width = s.limit_width(size.width);
    const bool height_follows = !sizes.stretched_height && size.height && style.size.height.is_auto() &&
                                *style.aspect_ratio > 0 && follows(Deviation::InsetHeightFollowsRatioWidth);
    if (!height_follows)
        return;
    if (s.top && s.bottom && style.min_size.height.is_auto() && !scrolls_vertically(style))
        size.height.reset();
    else if (std::bit_cast<std::uint32_t>(*size.width) != std::bit_cast<std::uint32_t>(ratio_width))
        size.height = s.limit_height(*size.width / *style.aspect_ratio);
}

// A grid or a wrapping column fits its intrinsic widths (each item's width under that
// constraint) into its room, not the tracks or lines it finds at its height: a ratio item's
// width from its row's or its flexed height, or a wrapped line, may then overflow it.
void fit_intrinsic_widths(Engine& engine, const AbsoluteSetup& s, AbsoluteSizes& sizes, float room,
                          AvailableSpace available_height) {
    LayoutInput content;
    content.sizing_mode = SizingMode::InherentSize;
    content.parent_size = s.containing;
    content.known.height = sizes.size.height;
    content.available = {AvailableSpace::min_content(), available_height};
    const float min_content = engine.measure_width(s.child, content);
    content.available.width = AvailableSpace::max_content();
    const float max_content = engine.measure_width(s.child, content);
    // Insets that overlap leave no room, from which negative margins still give some back.
    const float fit_room = fmax(0.0f, fmax(0.0f, room) - s.box_model.margin_sum().width);
    sizes.size.width = s.limit_width(fmin(max_content, fmax(min_content, fit_room)));
}

// A block or flex box whose width follows the containing block's took another width at the
// container's earlier width: the flex rows filling it keep what they stretched their items to
// there (see flexbox's stretch_margin_cross). That width, when it differs.
std::optional<float> earlier_layout_width(Engine& engine, const AbsoluteSetup& s, Size<float> size, float room,
                                          AvailableSpace available_height) {
    const Style& style = s.style;
    const bool follows_containing = !(s.left && s.right) && !s.grid_area && !style.aspect_ratio;
    const bool block_or_flex = style.display == Display::Block || style.display == Display::Flex;
    if (!s.earlier_width || !follows_containing || !block_or_flex || !follows(Deviation::EarlierLayoutKept))
        return std::nullopt;
    const Size<float> earlier_padding_border = engine.node_box(s.child, s.earlier_area).padding_border();
    const OwnSizes earlier_own =
        engine.own_sizes(s.child, {s.earlier_area, s.containing.height}, earlier_padding_border, false);
    LayoutInput earlier_input;
    earlier_input.sizing_mode = SizingMode::InherentSize;
    earlier_input.parent_size = {s.earlier_area, s.containing.height};
    earlier_input.available = {AvailableSpace::definite(fmax(0.0f, room - (s.area.width - s.earlier_area))),
                               available_height};
    earlier_input.known.width =
        limit(earlier_own.size.width, earlier_own.min.width, earlier_own.max.width, earlier_padding_border.width);
    earlier_input.known.height = size.height;
    const float earlier =
        earlier_input.known.width ? *earlier_input.known.width : engine.measure_size(s.child, earlier_input).width;
    if (std::fabs(earlier - size.width) > 0.001f)
        return earlier;
    return std::nullopt;
}

// Auto margins share what the insets leave over (horizontally never below zero at the start).
// Insets that overlap leave no room rather than negative room: the end inset gives way.
Rect<float> absolute_margins(const AbsoluteSetup& s, Size<float> size) {
    const BoxModel& box_model = s.box_model;
    Rect<float> margin = box_model.margin;
    if (s.left && s.right && (box_model.margin_auto.left || box_model.margin_auto.right)) {
        float free = fmax(0.0f, s.area.width - *s.left - *s.right) - size.width - margin.left - margin.right;
        if (box_model.margin_auto.left && box_model.margin_auto.right) {
            if (free >= 0)
                margin.left = margin.right = free / 2;
            else
                margin.right = free;  // overflow goes to the end side
        } else if (box_model.margin_auto.left)
            margin.left = free;
        else
            margin.right = free;
    }
    if (s.top && s.bottom && (box_model.margin_auto.top || box_model.margin_auto.bottom)) {
        float free = fmax(0.0f, s.area.height - *s.top - *s.bottom) - size.height - margin.top - margin.bottom;
        if (box_model.margin_auto.top && box_model.margin_auto.bottom)
            margin.top = margin.bottom = free / 2;
        else if (box_model.margin_auto.top)
            margin.top = free;
        else
            margin.bottom = free;
    }
    return margin;
}

// The static position of an axis whose insets are both auto: a grid area's start, aligned in it
// by align-self, else the one the parent gives.
Point<float> absolute_static_point(const AbsoluteSetup& s, Size<float> size, const Rect<float>& margin,
                                   StaticPositionRef static_position) {
    if (!s.grid_area)
        return static_position({size.width + margin.left + margin.right, size.height + margin.top + margin.bottom});
    const float free = s.area.height - size.height - margin.top - margin.bottom;
    const auto self = s.grid_area->align;
    const float shift = !self                                                      ? 0.0f
                        : *self == AlignSelf::Center                               ? free / 2
                        : (*self == AlignSelf::End || *self == AlignSelf::FlexEnd) ? free
                                                                                   : 0.0f;
    return {s.area_origin.x, s.area_origin.y + shift};
}

// An own align-self places the box between both insets (stretch at a set height as start);
// insets that overlap leave it a line at the top inset. A box that overflows that room then stays
// inside its parent's padding box (a grid's whole, not the area), or that room where it reaches
// further, its start side first; a scroll container keeps only the start.
float aligned_top(Engine& engine, const AbsoluteSetup& s, bool self_aligned, float height, const Rect<float>& margin) {
    const float room_start = s.area_origin.y + *s.top;
    const float room_end = fmax(room_start, s.area_origin.y + s.area.height - *s.bottom);
    const float free = room_end - room_start - height - margin.top - margin.bottom;
    const float shift = s.align == AlignSelf::Center                                   ? free / 2
                        : (s.align == AlignSelf::End || s.align == AlignSelf::FlexEnd) ? free
                                                                                       : 0.0f;
    float top = room_start + margin.top + shift;
    if (!(free < 0) || !self_aligned)
        return top;
    const float padding_start = s.container_box.border.top;
    const float padding_end = padding_start + s.container_box.scrollport(s.container_size).height;
    const std::uint32_t parent = engine.node(s.child).parent;
    const bool scrolls = parent != NO_PARENT && is_scroll_container(engine.node(parent).style);
    // A flex container whose content starts at its bottom (a reversed column, or rows wrapping
    // in reverse) scrolls from there: it keeps only the end.
    const bool scrolls_from_end = scrolls && starts_at_bottom(engine.node(parent).style);
    const float end = fmax(padding_end, room_end);
    if ((!scrolls || scrolls_from_end) && top + height + margin.bottom > end)
        top = end - height - margin.bottom;
    if (!scrolls_from_end)
        top = fmax(top, fmin(padding_start, room_start) + margin.top);
    return top;
}

Point<float> absolute_location(Engine& engine, const AbsoluteSetup& s, bool aligned, Size<float> size,
                               StaticPositionRef static_position) {
    const Rect<float> margin = absolute_margins(s, size);
    const bool need_static = (!s.left && !s.right) || (!s.top && !s.bottom);
    const Point<float> static_point =
        need_static ? absolute_static_point(s, size, margin, static_position) : Point<float>{};
    Point<float> location{};
    if (s.left)
        location.x = s.area_origin.x + *s.left + margin.left;
    else if (s.right)
        location.x = s.area_origin.x + s.area.width - *s.right - size.width - margin.right;
    else
        location.x = static_point.x + margin.left;
    // Normal (and auto) leaves it at its top inset, however it overflows.
    const bool self_aligned = s.align != AlignSelf::Normal && s.top && s.bottom && !s.box_model.margin_auto.top &&
                              !s.box_model.margin_auto.bottom;
    if (aligned || self_aligned)
        location.y = aligned_top(engine, s, self_aligned, size.height, margin);
    else if (s.top)
        location.y = s.area_origin.y + *s.top + margin.top;
    else if (s.bottom)
        location.y = s.area_origin.y + s.area.height - *s.bottom - size.height - margin.bottom;
    else
        location.y = static_point.y + margin.top;
    return location;
}

}  // namespace

// An absolutely positioned child: its containing block is the parent's padding box; insets
// place it, and an axis whose insets are both auto keeps the static position the parent gives.
void Engine::layout_absolute_child(std::uint32_t child, Size<float> container_size, const BoxModel& container_box,
                                   StaticPositionRef static_position, const Area* grid_area,
                                   std::optional<float> earlier_width) {
    if (node(child).style.display == Display::None) {
        hide_subtree(child);
        return;
    }
    const AbsoluteSetup s = absolute_setup(*this, child, container_size, container_box, grid_area, earlier_width);
    const Style& style = s.style;
    AbsoluteSizes sizes = sizes_from_style(*this, s);
    Size<std::optional<float>>& size = sizes.size;

    LayoutInput child_input;
    child_input.sizing_mode = SizingMode::InherentSize;
    child_input.parent_size = s.containing;
    const float room = room_width(s, static_position);
    child_input.available = {AvailableSpace::definite(fmax(0.0f, room)),
                             AvailableSpace::definite(s.area.height - s.top.value_or(0) - s.bottom.value_or(0))};
    if ((sizes.width_from_ratio || sizes.both_sides_set) && size.width)
        floor_ratio_width(*this, s, sizes);
    const bool fits_intrinsic_widths = style.display == Display::Grid || is_wrapping_column(style);
    if (!size.width && fits_intrinsic_widths && follows(Deviation::AbsoluteFitsIntrinsicWidths))
        fit_intrinsic_widths(*this, s, sizes, room, child_input.available.height);
    bool height_from_content = !size.height;  // then no basis for percentages
    // A block's height from its ratio at its width stays its children's percentage basis when
    // taller content grows the box: laid out at its width alone, it finds both itself.
    bool block_ratio_height = false;
    if (!size.width || !size.height) {
        child_input.known = size;
        block_ratio_height = !size.height && style.display == Display::Block && !node(child).leaf() && s.has_ratio();
        Size<float> measured = measure_size(child, child_input);
        size = {measured.width, measured.height};
        // A height through the ratio from the width (the content's) is one, unless taller
        // content grew it.
        if (height_from_content && s.has_ratio())
            height_from_content = measured.height > measured.width / *style.aspect_ratio + 0.01f;
    }
    child_input.height_indefinite = height_from_content;
    child_input.known = size;
    if (block_ratio_height) {
        child_input.known.height.reset();
        child_input.height_indefinite = false;
    }
    child_input.run_mode = RunMode::PerformLayout;
    child_input.earlier_width =
        earlier_layout_width(*this, s, {*size.width, *size.height}, room, child_input.available.height);
    const Size<float> final_size = compute(child, child_input).size;
    place(child, absolute_location(*this, s, sizes.aligned, final_size, static_position), final_size);
}

}  // namespace flex_layout::detail
