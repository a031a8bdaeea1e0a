// Block layout: in-flow children stack vertically, each as wide as the content box unless its
// own width says otherwise, with adjoining vertical margins collapsing as CSS 2 describes.

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "engine.hpp"

namespace flex_layout::detail {
namespace {

// A box that lays its children out on its own: its margins never join its children's.
// A block container that aligns its content (align-content other than normal) may be one too
// (see AlignedBlockEstablishesContext).
bool establishes_context(const Style& style) {
    return style.display != Display::Block || style.position == Position::Absolute || is_scroll_container(style) ||
           (style.align_content.has_value() && follows(Deviation::AlignedBlockEstablishesContext));
}

}  // namespace

// How far align-content moves a block container's content down, given the room left below it.
// Content that overflows stays at the start (the default overflow alignment keeps it from
// passing the start edge); the distributed values fall back to start, or to center.
float content_shift(std::optional<AlignContent> align, float free) {
    if (!align || free <= 0)
        return 0.0f;
    switch (*align) {
        case AlignContent::Center:
        case AlignContent::SpaceAround:
        case AlignContent::SpaceEvenly:
            return free / 2;
        case AlignContent::End:
        case AlignContent::FlexEnd:
            return free;
        default:
            return 0.0f;
    }
}

namespace {

// The absolutely positioned children one run of the algorithm found (with their static
// positions), in a list borrowed from a per-thread stack of them by nesting depth, as the
// flexbox keeps its items: a run allocates nothing once the stack has grown to the tree's depth.
class AbsoluteChildren {
public:
    using List = std::vector<std::pair<std::uint32_t, float>>;
    AbsoluteChildren() : stack_(stack()) {
        if (stack_.depth == stack_.levels.size())
            stack_.levels.push_back(std::make_unique<List>());
        list_ = stack_.levels[stack_.depth++].get();
    }
    ~AbsoluteChildren() {
        list_->clear();
        --stack_.depth;
    }
    AbsoluteChildren(const AbsoluteChildren&) = delete;
    AbsoluteChildren& operator=(const AbsoluteChildren&) = delete;
    List& operator*() { return *list_; }

private:
    struct Stack {
        std::vector<std::unique_ptr<List>> levels;
        std::size_t depth = 0;
    };
    static Stack& stack() {
        thread_local Stack stack;
        return stack;
    }
    Stack& stack_;
    List* list_;
};

class BlockAlgorithm : ContainerFrame {
public:
    BlockAlgorithm(Engine& engine, std::uint32_t slot, const LayoutInput& input)
        : ContainerFrame(engine, slot, input) {}

    LayoutOutput run() {
        const bool size_settled = node_size_.width && node_size_.height && !height_from_ratio_;
        if (input_.run_mode == RunMode::ComputeSize && size_settled && !input_.in_block_flow)
            return {{*node_size_.width, *node_size_.height}};
        determine_width();
        if (input_.run_mode == RunMode::ComputeSize && input_.axis == RequestedAxis::Width)
            return {{width_, 0.0f}};
        return stack_children();
    }

private:
    float width_ = 0;

    // The widest in-flow child's outer size under a min- or max-content constraint.
    float intrinsic_content_width(AvailableSpace constraint) {
        float widest = 0;
        // A definite height is the basis of the children's percentage heights also while the
        // width is found: through an aspect ratio they give widths.
        std::optional<float> height_basis;
        if (height_definite_ && node_size_.height)
            height_basis = fmax(0.0f, *node_size_.height - padding_border_.height);
        for (auto child_id : engine_.children(slot_)) {
            auto child = slot_index(child_id);
            const Style& style = engine_.node(child).style;
            if (style.display == Display::None || style.position == Position::Absolute)
                continue;
            BoxModel child_box = engine_.node_box(child, std::nullopt);
            LayoutInput child_input;
            child_input.sizing_mode = SizingMode::InherentSize;
            child_input.available = {constraint, AvailableSpace::max_content()};
            child_input.parent_size.height = height_basis;
            widest = fmax(widest, engine_.measure_width(child, child_input) + child_box.margin_sum().width);
        }
        return widest;
    }

    void determine_width() {
        if (node_size_.width) {
            width_ = *node_size_.width;
            return;
        }
        AvailableSpace space = input_.available.width;
        float content = 0;
        if (space.kind == AvailableSpace::Kind::Definite) {
            // fit-content: the available space, within min- and max-content.
            float room = fmax(0.0f, space.value - box_model_.margin_sum().width - padding_border_.width);
            float max_content_width = intrinsic_content_width(AvailableSpace::max_content());
            content = max_content_width <= room ? max_content_width
                                                : fmax(intrinsic_content_width(AvailableSpace::min_content()), room);
        } else {
            content = intrinsic_content_width(space);
        }
        float width = content + padding_border_.width;
        // The height through the ratio holds the padding and border: so does the width.
        if (input_.carries_padding_through_ratio(style_) && !node_size_.height)
            width = fmax(width, least_border_box().height * *style_.aspect_ratio);
        if (inherent())
            width = clamp_size(width, own_.min.width, own_.max.width);
        // Both sides set leave the ratio nothing to carry: the height only lays the content out.
        if (style_.aspect_ratio && *style_.aspect_ratio > 0 && node_size_.height && !input_.sides_set) {
            width = ratio_width(*node_size_.height, *style_.aspect_ratio);
            // Nor does a width from the ratio go below the content's min-content width while the
            // min width is auto.
            if (style_.min_size.width.is_auto() && !scrolls_horizontally(style_)) {
                float min_content = space.kind == AvailableSpace::Kind::MinContent
                                        ? content
                                        : intrinsic_content_width(AvailableSpace::min_content());
                width = fmax(width, min_content + padding_border_.width);
            }
        }
        width_ = fmax(width, least_size(padding_border_, style_).width);
    }

    // A percentage height against a containing block that was measured with this box in it was
    // auto then: the last margins join ours while it comes out at the content's height (the
    // check after the height is known undoes the join otherwise).
    bool percent_height_measured_as_auto() const {
        return input_.containing_height_measured && style_.size.height.kind == Dimension::Kind::Percent;
    }

    // What every child of one stacking reads, settled before the first.
    struct StackFrame {
        bool perform;
        float content_width;
        std::optional<float> content_height;
        Size<std::optional<float>> containing;
        Point<float> origin;
        bool join_top;  // our top margin joins our first child's
    };
    // A child placed once the height is known (with align-content).
    struct Placed {
        std::uint32_t child;
        Point<float> at;
        Size<float> size;
    };
    // The running state of the stacking: the content's bottom so far, the margins not yet
    // resolved, whether an in-flow child has been placed, and what the box gives its parent.
    struct Stacking {
        float y = 0;  // from the content box's top
        CollapsibleMargin pending{};
        bool first = true;
        LayoutOutput out;
        std::vector<Placed> placed;
    };

    StackFrame stack_frame() const {
        const float content_width = fmax(0.0f, width_ - padding_border_.width);
        std::optional<float> content_height;
        if (node_size_.height)
            content_height = fmax(0.0f, *node_size_.height - padding_border_.height);
        // Our own margins join our first and last children's only when nothing separates them.
        return {input_.run_mode == RunMode::PerformLayout,
                content_width,
                content_height,
                {content_width, height_definite_ ? content_height : std::nullopt},
                box_model_.content_origin(),
                input_.in_block_flow && box_model_.border.top + box_model_.padding.top == 0};
    }

    LayoutOutput stack_children() {
        const StackFrame frame = stack_frame();
        const bool bottom_open = box_model_.border.bottom + box_model_.padding.bottom == 0;
        const bool join_bottom =
            input_.in_block_flow && bottom_open && (!node_size_.height || percent_height_measured_as_auto());
        // A height from the ratio, which content may grow, keeps the last margins from joining
        // ours where nothing else would separate them: they neither join nor count.
        const bool loses_last_margins = input_.in_block_flow && height_from_ratio_ && bottom_open &&
                                        follows(Deviation::RatioHeightLosesLastMargins);
        Stacking stacking;
        stacking.out.margin_top = CollapsibleMargin::from(box_model_.margin.top);
        stacking.out.margin_bottom = CollapsibleMargin::from(box_model_.margin.bottom);
        AbsoluteChildren absolute_children;
        AbsoluteChildren::List& absolutes = *absolute_children;
        for (auto child_id : engine_.children(slot_)) {
            auto child = slot_index(child_id);
            const Style& style = engine_.node(child).style;
            if (style.display == Display::None) {
                if (frame.perform)
                    engine_.hide_subtree(child);
            } else if (style.position == Position::Absolute) {
                const bool joins_top = stacking.first && frame.join_top;
                absolutes.emplace_back(child, stacking.y + (joins_top ? 0.0f : stacking.pending.resolve()));
            } else {
                stack_child(frame, child, style, stacking);
            }
        }
        const bool joined_bottom = close_last_margins(frame, stacking, join_bottom, loses_last_margins);
        LayoutOutput& out = stacking.out;
        out.size = {width_, stacked_height(stacking.y, joined_bottom, out)};
        if (frame.perform)
            place_after_height(frame, stacking, absolutes);
        return out;
    }

    // An in-flow child's border-box width: its own (a width from the ratio never below the
    // content's min-content width), else the content box less its margins, within its limits.
    float child_width(const StackFrame& frame, std::uint32_t child, const Style& style, const BoxModel& child_box,
                      const OwnSizes& child_own) const {
        const Size<float> child_padding_border = child_box.padding_border();
        std::optional<float> width = child_own.size.width;
        if (width && style.size.width.is_auto() && style.min_size.width.is_auto() && !scrolls_horizontally(style)) {
            LayoutInput content;
            content.sizing_mode = SizingMode::ContentSize;
            content.parent_size = frame.containing;
            content.available = {AvailableSpace::min_content(), AvailableSpace::max_content()};
            // Found at the height the ratio carried: a flex row stretches its items to it.
            if (child_own.size.height)
                content.known.height =
                    fmax(clamp_size(*child_own.size.height, child_own.min.height, child_own.max.height),
                         child_padding_border.height);
            width = fmax(*width, fmin(engine_.measure_width(child, content), child_own.max.width.value_or(INF)));
        }
        if (!width) {
            float fill = frame.content_width - child_box.margin.left - child_box.margin.right;
            if (style.aspect_ratio && *style.aspect_ratio > 0 && !child_own.size.height) {
                // The height's min and max limit the width through the ratio.
                if (child_own.max.height)
                    fill = fmin(fill, ratio_width(*child_own.max.height, *style.aspect_ratio));
                if (child_own.min.height)
                    fill = fmax(fill, ratio_width(*child_own.min.height, *style.aspect_ratio));
                // The height through the ratio holds the padding and border: so does the width.
                fill = fmax(fill, least_size(child_padding_border, style).height * *style.aspect_ratio);
            }
            width = fill;
        }
        return fmax(least_size(child_padding_border, style).width,
                    clamp_size(*width, child_own.min.width, child_own.max.width));
    }

    // Lays an in-flow child out below the content so far, its margins collapsing with the
    // pending ones.
    void stack_child(const StackFrame& frame, std::uint32_t child, const Style& style, Stacking& stacking) {
        const BoxModel child_box = engine_.node_box(child, frame.content_width);
        const OwnSizes child_own = engine_.own_sizes(child, frame.containing, child_box.padding_border());
        const float width = child_width(frame, child, style, child_box, child_own);
        Rect<float> margin = child_box.margin;
        const float free = frame.content_width - width - margin.left - margin.right;
        if (child_box.margin_auto.left && child_box.margin_auto.right) {
            margin.left += fmax(0.0f, free / 2);
        } else if (child_box.margin_auto.left) {
            margin.left += fmax(0.0f, free);
        }

        LayoutInput child_input;
        child_input.run_mode = input_.run_mode;
        child_input.sizing_mode = SizingMode::InherentSize;
        child_input.known.width = width;
        child_input.parent_size = frame.containing;
        child_input.available = {
            AvailableSpace::definite(frame.content_width),
            frame.content_height ? AvailableSpace::definite(*frame.content_height) : AvailableSpace::max_content()};
        child_input.in_block_flow = !establishes_context(style);
        child_input.earlier_width = earlier_child_width(child, style, width);
        // Our height stretched to such a containing block was found from the content too.
        child_input.containing_height_measured =
            input_.containing_height_measured && style_.size.height.is_auto() && node_size_.height;
        const LayoutOutput child_out = engine_.compute(child, child_input);
        const float child_y = collapse_child_margins(frame, stacking, child_input.in_block_flow, child_out, margin);
        if (!frame.perform)
            return;
        LayoutOutput& out = stacking.out;
        if (!out.first_baseline)
            if (auto baseline = engine_.first_baseline(child, child_out, frame.content_width))
                out.first_baseline = frame.origin.y + child_y + *baseline;
        const Point<float> relative = engine_.relative_offset(child, frame.containing);
        const Point<float> at{frame.origin.x + margin.left + relative.x, frame.origin.y + child_y + relative.y};
        if (style_.align_content)
            stacking.placed.push_back({child, at, child_out.size});
        else
            engine_.place(child, at, child_out.size);
    }

    // The child's top border edge, its margins joined to the pending ones (and ours, at the
    // start); the content's bottom moves past it unless margins collapse through it.
    float collapse_child_margins(const StackFrame& frame, Stacking& stacking, bool in_flow,
                                 const LayoutOutput& child_out, const Rect<float>& margin) const {
        const CollapsibleMargin top = in_flow ? child_out.margin_top : CollapsibleMargin::from(margin.top);
        const CollapsibleMargin bottom = in_flow ? child_out.margin_bottom : CollapsibleMargin::from(margin.bottom);
        const bool joins_top = stacking.first && frame.join_top;
        if (in_flow && child_out.collapses_through) {
            // An empty box's margins join the pending ones; its top border edge sits where
            // it would be were its bottom margin not joined (CSS 2, 8.3.1): after the top
            // margins it joins, its descendants' too.
            const float child_y = stacking.y + (joins_top ? 0.0f : stacking.pending.with(top).resolve());
            stacking.pending = stacking.pending.with(top).with(bottom);
            return child_y;
        }
        stacking.pending = stacking.pending.with(top);
        if (joins_top)
            stacking.out.margin_top = stacking.out.margin_top.with(stacking.pending);
        else
            stacking.y += stacking.pending.resolve();
        const float child_y = stacking.y;
        stacking.y += child_out.size.height;
        stacking.pending = bottom;
        stacking.first = false;
        return child_y;
    }

    // No in-flow child, or only ones that margins collapse through: whether the box lets them
    // collapse through it too, its height ending at zero, set so, or held so by its max height.
    bool height_ends_at_zero() const {
        if (node_size_.height)
            return *node_size_.height == 0 && (!own_.size.height || *own_.size.height == 0 ||
                                               follows(Deviation::HeightHeldAtZeroCollapsesThrough));
        return !resolve(style_.size.height, input_.parent_size.height) && (!own_.min.height || *own_.min.height == 0);
    }

    // The margins left pending after the last child: joined to ours, or counted in the content.
    // Whether they joined our bottom margin.
    bool close_last_margins(const StackFrame& frame, Stacking& stacking, bool join_bottom,
                            bool loses_last_margins) const {
        LayoutOutput& out = stacking.out;
        const bool bottom_open = box_model_.border.bottom + box_model_.padding.bottom == 0;
        const bool margins_pass_through = input_.in_block_flow && bottom_open && height_ends_at_zero();
        if (stacking.first && frame.join_top && margins_pass_through) {
            out.margin_top = out.margin_top.with(stacking.pending);
            out.margin_bottom = out.margin_top.with(out.margin_bottom);
            out.collapses_through = true;
        } else if (stacking.first && frame.join_top) {
            out.margin_top = out.margin_top.with(stacking.pending);
        } else if (join_bottom) {
            // Kept from our top by padding or border (or after a child), they join our bottom
            // margin.
            out.margin_bottom = out.margin_bottom.with(stacking.pending);
            return true;
        } else if (!loses_last_margins) {
            // Margins collapsed through every child still separate our edges.
            stacking.y += stacking.pending.resolve();
        }
        return false;
    }

    // The border-box height: set, else the content's (through the ratio when the width came
    // from the content), within the limits.
    float stacked_height(float y, bool joined_bottom, LayoutOutput& out) const {
        // Content that negative margins pulled above the content box's start counts as none:
        // the padding, border and scrollbar stay below it.
        const float content_height = fmax(0.0f, y) + padding_border_.height;
        float height = node_size_.height.value_or(content_height);
        if (!node_size_.height && inherent()) {
            // A width found from the content gives the height through the ratio; taller
            // content still grows the box while its min height is auto (a scroll container's
            // content overflows instead).
            if (style_.aspect_ratio && *style_.aspect_ratio > 0)
                height = style_.min_size.height.is_auto() && !scrolls_vertically(style_)
                             ? fmax(height, width_ / *style_.aspect_ratio)
                             : width_ / *style_.aspect_ratio;
            height = clamp_size(height, own_.min.height, own_.max.height);
        } else if (height_from_ratio_ && !scrolls_vertically(style_)) {
            // Taller content grows a height from the ratio, up to the max height.
            height = clamp_size(fmax(height, content_height), std::nullopt, own_.max.height);
        }
        // A min or max height that changes the height from the content's keeps the last
        // margins inside: they no longer join ours, and are lost. Content that negative margins
        // pulled above our padding's end does not: the height only stops at the padding and
        // border, and the margins still join ours after it.
        if (joined_bottom && follows(Deviation::HeldHeightLosesLastMargins) &&
            std::bit_cast<std::uint32_t>(height) != std::bit_cast<std::uint32_t>(content_height))
            out.margin_bottom = CollapsibleMargin::from(box_model_.margin.bottom);
        height = fmax(height, least_size(padding_border_, style_).height);
        if (out.collapses_through && height > 0)
            out.collapses_through = false;
        return height;
    }

    // With the height known: the children align-content moves, then the absolutely positioned
    // ones.
    void place_after_height(const StackFrame& frame, Stacking& stacking, const AbsoluteChildren::List& absolutes) {
        LayoutOutput& out = stacking.out;
        const float height = out.size.height;
        // Content that negative margins pulled above its start counts as none.
        const float shift =
            content_shift(style_.align_content, height - padding_border_.height - fmax(0.0f, stacking.y));
        for (const Placed& p : stacking.placed)
            engine_.place(p.child, {p.at.x, p.at.y + shift}, p.size);
        if (out.first_baseline)
            *out.first_baseline += shift;
        const std::optional<float> earlier_width = fit_width_kept_by_absolute_children(absolutes, height);
        for (auto [child, static_y] : absolutes) {
            // The static position is a line across the content box: an own align-self
            // centers the box on it or ends it there.
            const auto align = engine_.node(child).style.align_self;
            auto static_position = [&, sy = static_y + shift](Size<float> outer) -> Point<float> {
                float top = frame.origin.y + sy;
                if (align == AlignSelf::Center)
                    top -= outer.height / 2;
                else if (align == AlignSelf::End || align == AlignSelf::FlexEnd)
                    top -= outer.height;
                return {frame.origin.x, top};
            };
            engine_.layout_absolute_child(child, out.size, box_model_, StaticPositionRef(static_position), nullptr,
                                          earlier_width);
        }
    }

    // A box without a ratio or a horizontal percentage padding: its width at another containing
    // width needs nothing but that width.
    static bool width_apart_from_ratio(const Style& style) {
        return !style.aspect_ratio && style.padding.left.kind != LengthPercentage::Kind::Percent &&
               style.padding.right.kind != LengthPercentage::Kind::Percent;
    }
    // A block of an auto width that fills its container (nothing through a ratio or a
    // percentage padding).
    static bool fills_width(const Style& style) {
        return style.display == Display::Block && style.size.width.is_auto() && width_apart_from_ratio(style);
    }

    // This block's width when the wrapping column's item it fills (through blocks of auto widths,
    // no percentage padding) was laid out at its fit-content width.
    std::optional<float> width_in_fit_column_item() const {
        if (!input_.available.width.is_definite() || !style_.size.width.is_auto() ||
            style_.position == Position::Absolute)
            return std::nullopt;
        float inset = box_model_.margin_sum().width;
        std::uint32_t box = engine_.node(slot_).parent;
        for (;; box = engine_.node(box).parent) {
            const NodeData& node = engine_.node(box);
            if (node.parent == NO_PARENT || node.style.position == Position::Absolute || !fills_width(node.style))
                return std::nullopt;
            inset += box_model(node.style, std::nullopt).padding_border().width;
            if (is_wrapping_column(engine_.node(node.parent).style))
                break;
            inset += box_model(node.style, std::nullopt).margin_sum().width;
        }
        const float margins = box_model(engine_.node(box).style, std::nullopt).margin_sum().width;
        LayoutInput fit_input;
        fit_input.sizing_mode = SizingMode::InherentSize;
        fit_input.available = {AvailableSpace::definite(input_.available.width.value + inset + margins),
                               AvailableSpace::max_content()};
        const float fit = engine_.measure_width(box, fit_input);
        return fmax(least_size(padding_border_, style_).width, clamp_size(fit - inset, own_.min.width, own_.max.width));
    }

    static bool has_percent_vertical_margin(const Style& style) {
        return style.margin.top.kind == LengthPercentageAuto::Kind::Percent ||
               style.margin.bottom.kind == LengthPercentageAuto::Kind::Percent;
    }
    // A single-line flex row, or a block filling one, with an item of a percentage vertical margin.
    bool row_with_percent_vertical_margins(std::uint32_t box) const {
        const Style& style = engine_.node(box).style;
        if (style.display == Display::Block)
            return std::ranges::any_of(engine_.children(box), [&](NodeId child) {
                const std::uint32_t slot = slot_index(child);
                return engine_.node(slot).style.position != Position::Absolute &&
                       row_with_percent_vertical_margins(slot);
            });
        if (style.display != Display::Flex || style.flex_wrap != FlexWrap::NoWrap ||
            (style.flex_direction != FlexDirection::Row && style.flex_direction != FlexDirection::RowReverse))
            return false;
        return std::ranges::any_of(engine_.children(box), [&](NodeId child) {
            return has_percent_vertical_margin(engine_.node(slot_index(child)).style);
        });
    }

    // A block or flex box in this one keeps with it the width it had at the width a grid first
    // gave this one, its percentages resolved against that width (see LayoutInput::earlier_width),
    // as were this one's percentage paddings against its containing block then (its margins
    // taken as now).
    std::optional<float> earlier_child_width(std::uint32_t child, const Style& style, float width) const {
        const bool container =
            style.display == Display::Block || style.display == Display::Flex || style.display == Display::Grid;
        const bool kept_earlier =
            input_.earlier_width && input_.run_mode == RunMode::PerformLayout && follows(Deviation::EarlierLayoutKept);
        if (!kept_earlier || !container || style.position == Position::Absolute || !width_apart_from_ratio(style))
            return std::nullopt;
        const float containing_then = *input_.earlier_width + box_model_.margin_sum().width;
        const float padding_then = engine_.node_box(slot_, containing_then).padding_border().width;
        const float content_width = fmax(0.0f, *input_.earlier_width - padding_then);
        const BoxModel box = engine_.node_box(child, content_width);
        const Size<float> padding_border = box.padding_border();
        const OwnSizes own = engine_.own_sizes(child, {content_width, std::nullopt}, padding_border);
        const float earlier = fmax(
            least_size(padding_border, style).width,
            clamp_size(own.size.width.value_or(content_width - box.margin_sum().width), own.min.width, own.max.width));
        if (std::fabs(earlier - width) <= 0.001f)
            return std::nullopt;
        return earlier;
    }

    // A block stretched across a wrapping column's line was laid out first at its fit-content
    // width, to find its height. At the same height, an absolute child whose height its vertical
    // insets give keeps the height it took there (see layout_absolute_child), and so do the
    // stretched items of a flex row filling one: the width then, when it differs and such a child
    // or item has a percentage vertical margin.
    std::optional<float> fit_width_kept_by_absolute_children(const AbsoluteChildren::List& absolutes, float height) {
        auto percent_vertical_margin = [&](const auto& entry) {
            const Style& style = engine_.node(entry.first).style;
            return has_percent_vertical_margin(style) || row_with_percent_vertical_margins(entry.first);
        };
        const bool width_apart = input_.known.width && !style_.aspect_ratio && !(style_.flex_grow > 0);
        if (!width_apart || !follows(Deviation::EarlierLayoutKept) ||
            !std::ranges::any_of(absolutes, percent_vertical_margin))
            return std::nullopt;
        // Its grid's first column pass laid it out at that width (see LayoutInput::earlier_width).
        if (input_.earlier_width)
            return width_at_same_height(*input_.earlier_width, AvailableSpace::max_content(), height);
        const std::uint32_t parent = engine_.node(slot_).parent;
        if (parent == NO_PARENT)
            return std::nullopt;
        if (!is_wrapping_column(engine_.node(parent).style)) {
            const std::optional<float> width = width_in_fit_column_item();
            if (!width || std::fabs(*width - *input_.known.width) <= 0.001f)
                return std::nullopt;
            return width_at_same_height(*width, input_.available.width, height);
        }
        // The question the column asked (its items' fit-content width).
        LayoutInput fit_input;
        fit_input.sizing_mode = SizingMode::InherentSize;
        fit_input.parent_size = input_.parent_size;
        fit_input.available = {input_.available.width, AvailableSpace::max_content()};
        const float width = engine_.measure_width(slot_, fit_input);
        if (std::fabs(width - *input_.known.width) <= 0.001f)
            return std::nullopt;
        return width_at_same_height(width, input_.available.width, height);
    }

    // The width, when this block laid out at it (the room across offered as given) comes out at
    // the height it has now: only then is the layout there kept.
    std::optional<float> width_at_same_height(float width, AvailableSpace available_width, float height) {
        LayoutInput height_input;
        height_input.sizing_mode = SizingMode::InherentSize;
        height_input.parent_size = input_.parent_size;
        height_input.known.width = width;
        height_input.available = {available_width, AvailableSpace::max_content()};
        if (std::fabs(engine_.measure_in_place(slot_, height_input, RequestedAxis::Height) - height) > 0.001f)
            return std::nullopt;
        return width;
    }
};

}  // namespace

LayoutOutput Engine::compute_block(std::uint32_t slot, const LayoutInput& input) {
    return BlockAlgorithm(*this, slot, input).run();
}

}  // namespace flex_layout::detail
