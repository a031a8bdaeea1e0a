// Flex layout, as the steps of the CSS flex layout algorithm (CSS Flexible Box Layout
// Level 1, section 9). Sizes are border-box; "inner" means the content box.
//
// Sections: axis access, items and lines, alignment and free space, scratch storage, the
// algorithm (setup and item generation, content sizes, intrinsic widths without items, minimum
// and definite cross sizes, kept main sizes and flex bases, flex base sizes and the main size,
// flex lines and flexible lengths, cross sizes, alignment, placement), entry points.

#include <algorithm>
#include <cmath>
#include <memory>

#include "engine.hpp"

namespace flex_layout::detail {
namespace {

// ---- Axis access ----
template <class T>
T& main_of(Size<T>& size, bool row) {
    return row ? size.width : size.height;
}
template <class T>
T& cross_of(Size<T>& size, bool row) {
    return row ? size.height : size.width;
}
template <class T>
const T& main_of(const Size<T>& size, bool row) {
    return row ? size.width : size.height;
}
template <class T>
const T& cross_of(const Size<T>& size, bool row) {
    return row ? size.height : size.width;
}

// ---- Items and lines ----
// What the steps of one run read of an item sits here, taken from the child once when the
// items are generated: the steps then seldom go back to the child's node. Built field by field
// (zeroing the whole item first costs more than the rest of its generation); the sizes below
// the margins are each written by the step that finds them before any step reads them.
struct FlexItem {
    FlexItem() {}  // NOLINT: see above

    // What resolving the flexible lengths reads on each of its passes, in the first cache line.
    float flex_basis;
    float hypothetical_main;
    float min_main;
    float target_main;
    float violation;
    float flex_grow, flex_shrink;
    // Margins from main-start / cross-start, auto ones as 0 until alignment resolves them.
    float margin_main_start, margin_main_end;
    Size<float> padding_border;  // the least its size can be: no scrollbar gutter (see least_size)
    std::optional<float> max_main;
    bool frozen;
    AlignItems align;
    bool leaf;  // no children: its width does not depend on its height
    bool auto_main_start, auto_main_end, auto_cross_start, auto_cross_end;
    bool stretched;      // see is_stretched
    bool baseline;       // see baseline_aligned
    bool content_basis;  // its flex base size came from its content (neither a basis nor a ratio)

    float margin_cross_start, margin_cross_end;
    std::uint32_t slot;
    const Style* style;
    OwnSizes own;
    std::optional<float> definite_cross;
    std::optional<float> fit_cross;  // fit-content cross size, when the main size needs one
    std::optional<float> max_content_main, min_content_main;
    float hypothetical_cross;
    float used_cross;
    // Baseline alignment: from the outer cross-start edge to the item's baseline.
    float ascent;
    float offset_main;   // border-box start from the line's main-start
    float offset_cross;  // border-box start from the line's cross-start

    float margin_main() const { return margin_main_start + margin_main_end; }
    float margin_cross() const { return margin_cross_start + margin_cross_end; }
};

struct FlexLine {
    std::size_t begin = 0;
    std::size_t end = 0;
    float cross_size = 0;
    float offset_cross = 0;
    float max_ascent = 0;  // of its baseline-aligned items
};

// ---- Alignment and free space ----
// Keywords start and end follow the writing mode, flex-start and flex-end the flex lines; with
// a reversed axis they swap.
AlignContent directional(AlignContent align, bool reversed) {
    if (align == AlignContent::Start)
        return reversed ? AlignContent::FlexEnd : AlignContent::FlexStart;
    if (align == AlignContent::End)
        return reversed ? AlignContent::FlexStart : AlignContent::FlexEnd;
    return align;
}
AlignItems directional(AlignItems align, bool reversed) {
    if (align == AlignItems::Start)
        return reversed ? AlignItems::FlexEnd : AlignItems::FlexStart;
    if (align == AlignItems::End)
        return reversed ? AlignItems::FlexStart : AlignItems::FlexEnd;
    return align;
}

// Leading space and space between for distributing free space among n boxes.
struct Distribution {
    float leading = 0;
    float between = 0;
};
// `reversed`: the axis runs against the writing mode, so the boxes' start side is flex-end.
Distribution distribute(AlignContent mode, float free, std::size_t count, bool reversed) {
    switch (mode) {
        case AlignContent::FlexEnd:
            return {free, 0};
        case AlignContent::Center:
            return {free / 2, 0};
        case AlignContent::SpaceBetween:
            if (free > 0 && count > 1)
                return {0, free / static_cast<float>(count - 1)};
            return {0, 0};
        // Without room space-around and space-evenly fall back to safe center, which aligns an
        // overflowing box to the start of the writing mode (flex-end of a reversed axis).
        case AlignContent::SpaceAround:
            if (free > 0 && count > 0)
                return {free / static_cast<float>(count) / 2, free / static_cast<float>(count)};
            return {reversed && free < 0 ? free : 0, 0};
        case AlignContent::SpaceEvenly:
            if (free > 0)
                return {free / static_cast<float>(count + 1), free / static_cast<float>(count + 1)};
            return {reversed && free < 0 ? free : 0, 0};
        default:
            return {0, 0};
    }
}

// ---- Scratch storage ----
// The item and line vectors of one run of the algorithm, borrowed from a per-thread stack of
// them by nesting depth, so that a run allocates nothing once the stack has grown to the tree's
// depth (runs nest, each borrowing its own). A level keeps its place when the stack grows.
class Scratch {
public:
    struct Vectors {
        std::vector<FlexItem> items;
        std::vector<FlexLine> lines;
        std::vector<float> earlier_mains;  // see find_earlier_mains
    };
    Scratch() : stack_(stack()) {
        if (stack_.depth == stack_.levels.size())
            stack_.levels.push_back(std::make_unique<Vectors>());
        vectors_ = stack_.levels[stack_.depth++].get();
    }
    ~Scratch() {
        vectors_->items.clear();
        vectors_->lines.clear();
        vectors_->earlier_mains.clear();
        --stack_.depth;
    }
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;
    Vectors& operator*() { return *vectors_; }

private:
    struct Stack {
        std::vector<std::unique_ptr<Vectors>> levels;
        std::size_t depth = 0;
    };
    static Stack& stack() {
        thread_local Stack stack;
        return stack;
    }
    Stack& stack_;
    Vectors* vectors_;
};

// ---- The algorithm ----
// A leaf that keeps its answers to plain questions (see Engine::plain_leaf_answer), whatever
// their sizing mode (a limited leaf's slots hold only its content's answers).
bool plain_leaf(const NodeData& node) {
    return node.leaf() && (node.traits & (KEEPS_PLAIN | LIMITED_LEAF)) == KEEPS_PLAIN;
}

// 9.1: every in-flow child is a flex item; absolutely positioned and hidden ones are not.
bool is_item(const Style& style) { return style.display != Display::None && style.position != Position::Absolute; }

// Templated on the main axis: the steps read main and cross sides everywhere, and a run
// decides each at compile time instead of on every access.
template <bool Row>
class FlexAlgorithm : ContainerFrame {
public:
    FlexAlgorithm(Engine& engine, std::uint32_t slot, const LayoutInput& input) : ContainerFrame(engine, slot, input) {}

    LayoutOutput run() {
        setup();
        if (input_.run_mode == RunMode::ComputeSize && node_size_.width && node_size_.height && !grow_to_content_)
            return {{*node_size_.width, *node_size_.height}};
        determine_available_space();
        if (auto width = column_width_only())
            return {*width};
        generate_flex_items();
        const bool width_found = row_ && !inner_.width;
        const bool reused = reuse_main_sizes();
        if (!reused) {
            if (!reuse_flex_bases()) {
                determine_flex_base_sizes();
                keep_flex_bases();
            }
            if (grow_to_content_)
                grow_to_content();
            keep_lines_at_ratio_height();
            keep_ratio_basis();
            determine_main_size();
        }
        if (input_.run_mode == RunMode::ComputeSize &&
            (cross_of(inner_, row_) || input_.axis == (row_ ? RequestedAxis::Width : RequestedAxis::Height)))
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
        if (input_.run_mode == RunMode::ComputeSize)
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
    std::optional<std::pair<float, float>> intrinsic_widths() {
        setup();
        if (node_size_.width)
            return std::pair{*node_size_.width, *node_size_.width};
        determine_available_space();
        if (!row_) {
            if (wrap_)
                return std::nullopt;
            return column_widths(AvailableSpace::min_content(), AvailableSpace::max_content());
        }
        if (auto widths = plain_row_widths())
            return widths;
        generate_flex_items();
        std::pair<float, float> widths;
        for (AvailableSpace space : {AvailableSpace::min_content(), AvailableSpace::max_content()}) {
            available_.width = space;  // the flex bases under this constraint
            determine_flex_base_sizes();
            float border = main_border_box(row_content_width(space));
            (space.kind == AvailableSpace::Kind::MinContent ? widths.first : widths.second) = border;
        }
        return widths;
    }

private:
    static constexpr bool row_ = Row;
    bool reverse_ = false, wrap_ = false, wrap_reverse_ = false;
    Size<AvailableSpace> available_{};
    float main_gap_ = 0, cross_gap_ = 0;
    Scratch storage_;
    std::vector<FlexItem>& items_ = (*storage_).items;
    Size<std::optional<float>> basis_{};  // percentages of the items resolve against this
    bool main_definite_ = false;
    std::vector<FlexLine>& lines_ = (*storage_).lines;
    std::vector<float>& earlier_mains_ = (*storage_).earlier_mains;  // NaN: none
    std::optional<float> first_baseline_;
    bool first_baseline_from_aligned_ = false;
    bool any_baseline_ = false;  // an item aligned by its baseline
    bool out_of_flow_ = false;   // a hidden or absolutely positioned child
    union {
        BoxModel resolved_box_;  // see box_of; set only there, as most runs never need it
    };
    std::optional<float> ratio_inner_height_;  // a row's height from its ratio, before its content
    std::optional<float> ratio_line_limit_;    // a wrapping column's lines break at its ratio's height (or own)
    bool grow_to_content_ = false;             // see grow_to_content
    bool ratio_basis_ = false;                 // see keep_ratio_basis
    struct FitLayout {
        float inner_width, line_cross;
    };
    std::optional<FitLayout> fit_layout_;  // see stretch_margin_cross
    bool fit_layout_found_ = false;

    // ---- Setup and item generation ----
    void setup() {
        reverse_ =
            style_.flex_direction == FlexDirection::RowReverse || style_.flex_direction == FlexDirection::ColumnReverse;
        wrap_ = style_.flex_wrap != FlexWrap::NoWrap;
        wrap_reverse_ = style_.flex_wrap == FlexWrap::WrapReverse;
        if (!row_ && !node_size_.width && input_.axis != RequestedAxis::Width) {
            // A column's width comes first (as CSS sizes a shrink-to-fit box), so that its items'
            // heights are those they have at that width, stretched or limited by a max width.
            node_size_.width = engine_.measure_width(slot_, input_);
            // A height from the ratio keeps its padding and border: the width keeps them too.
            if (style_.aspect_ratio && *style_.aspect_ratio > 0 && style_.size.height.is_auto() && inherent())
                node_size_.width = fmax(*node_size_.width, clamp_size(padding_border_.height * *style_.aspect_ratio,
                                                                      own_.min.width, own_.max.width));
            // Its height then comes from the ratio at that width, as when its width is given: a
            // floor its content grows, its wrapping lines breaking there.
            if (style_.aspect_ratio && *style_.aspect_ratio > 0 && style_.size.height.is_auto() &&
                style_.min_size.height.is_auto() && !node_size_.height && inherent()) {
                node_size_.height =
                    fmax(clamp_size(*node_size_.width / *style_.aspect_ratio, own_.min.height, own_.max.height),
                         padding_border_.height);
                height_from_ratio_ = true;
            }
        } else if (row_ && !node_size_.width && input_.axis != RequestedAxis::Width && inherent() &&
                   style_.aspect_ratio && *style_.aspect_ratio > 0 && style_.size.height.is_auto() &&
                   !is_scroll_container(style_)) {
            // A shrink-to-fit row with a ratio takes its width first too: the ratio's height at
            // that width is the one its stretched items take, so their content does not grow it.
            node_size_.width = engine_.measure_width(slot_, input_);
        }
        resolve_inner();
        basis_ = percent_basis();
        main_definite_ = row_ ? inner_.width.has_value() : height_definite_;
        if (row_ && style_.aspect_ratio && *style_.aspect_ratio > 0 && !own_.size.height && node_size_.width &&
            inherent() && (!input_.known.height || input_.height_indefinite)) {
            // The height the ratio gives is definite for the items (their percentages, a stretched
            // item's size), but content taller than it grows the box while its min height is
            // auto: found from the content (when the parent has not yet), the ratio's as its floor.
            // A percentage height that behaves as auto takes the ratio's and never grows, nor
            // does a box that scrolls vertically (one that only clips so beside a scroll does).
            float height = clamp_size(*node_size_.width / *style_.aspect_ratio, own_.min.height, own_.max.height);
            ratio_inner_height_ = fmax(0.0f, height - padding_border_.height);
            basis_.height = ratio_inner_height_;
            if (!input_.known.height && style_.min_size.height.is_auto() && style_.size.height.is_auto() &&
                !scrolls_vertically(style_)) {
                node_size_.height.reset();
                inner_.height.reset();
            }
        } else if (row_ && inherent() && !scrolls_vertically(style_) && input_.known.height &&
                   !input_.height_indefinite && ratio_height_auto() && in_row_keeping_grown_height()) {
            // Handed down a height (stretched, its parent's line sized by content), a row takes
            // its ratio's height as its items' percentage basis until it knows whether that is the
            // very height its content grew it to (see keep_row_ratio_basis).
            basis_.height =
                fmax(0.0f, clamp_size(*node_size_.width / *style_.aspect_ratio, own_.min.height, own_.max.height) -
                               padding_border_.height);
            ratio_basis_ = true;
        } else if (!row_ && inherent() && !scrolls_vertically(style_) &&
                   (input_.known.height ? input_.height_indefinite && ratio_height_auto() : height_from_ratio_)) {
            // A column's height from the ratio is its floor: while its min height is auto, its
            // content's height grows it, before its items flex (the height stays definite; see
            // grow_to_content). The ratio's height stays the basis of the items' percentages, also
            // once content grew the box and its parent hands that height down; a wrapping column
            // breaks its lines there, and grows to its longest line.
            const float height = input_.known.height ? clamp_size(*node_size_.width / *style_.aspect_ratio,
                                                                  own_.min.height, own_.max.height)
                                                     : *node_size_.height;
            basis_.height = fmax(0.0f, height - padding_border_.height);
            if (wrap_)
                ratio_line_limit_ = basis_.height;
            grow_to_content_ = !input_.known.height;
            // Handed down as a height its content gave (an absolute box's), it stays definite
            // for the items' flexed heights, as browsers have it.
            main_definite_ = true;
        } else if (!row_ && wrap_ && inherent() && !scrolls_vertically(style_) && input_.known.height &&
                   ratio_height_auto()) {
            // Handed down the very height its content grew it to (stretched to a line it alone
            // sized, say), a wrapping column keeps the lines it broke at its ratio's height, and
            // that height as its items' percentage basis, as browsers keep that layout; any
            // other height breaks them anew (see keep_lines_at_ratio_height, keep_ratio_basis).
            // A column's item is laid out anew at its flexed height: its lines break there.
            const float ratio_height =
                fmax(0.0f, clamp_size(*node_size_.width / *style_.aspect_ratio, own_.min.height, own_.max.height) -
                               padding_border_.height);
            // Its items' percentages then resolve against that flexed height too.
            if (!in_column_flex()) {
                ratio_line_limit_ = ratio_height;
                basis_.height = ratio_height;
                ratio_basis_ = true;
            }
        } else if (!row_ && !wrap_ && inherent() && !scrolls_vertically(style_) && input_.known.height &&
                   !input_.height_indefinite && ratio_height_auto() && !in_column_flex()) {
            // Handed down a height, a column takes its ratio's height as its items' percentage
            // basis until it knows whether that is the very height its content grew it to (see
            // keep_ratio_basis). A column's item is laid out anew at its flexed height, which is
            // their basis then (their percentage gaps, offsets and sizes).
            basis_.height =
                fmax(0.0f, clamp_size(*node_size_.width / *style_.aspect_ratio, own_.min.height, own_.max.height) -
                               padding_border_.height);
            ratio_basis_ = true;
        } else if (!row_ && wrap_ && !inherent() && !scrolls_vertically(style_) && !input_.known.height &&
                   node_size_.width && style_.aspect_ratio && *style_.aspect_ratio > 0 &&
                   style_.size.height.is_auto()) {
            // Its content height at a width (a flex base size, a minimum): the lines break at the
            // ratio's height, as they will in its layout, not as one line.
            const OwnSizes own = engine_.own_sizes(slot_, input_.parent_size, padding_border_, false);
            ratio_line_limit_ =
                fmax(0.0f, clamp_size(*node_size_.width / *style_.aspect_ratio, own.min.height, own.max.height) -
                               padding_border_.height);
        } else if (!row_ && wrap_ && !inherent() && !input_.known.height &&
                   style_.size.height.kind == LengthPercentageAuto::Kind::Length) {
            // Its content height (a flex item's automatic minimum): the lines break at its own
            // height, as they will in its layout (as Chromium has it); a percentage height leaves
            // them in one line there.
            const OwnSizes own = engine_.own_sizes(slot_, input_.parent_size, padding_border_, false);
            if (own.size.height)
                ratio_line_limit_ =
                    fmax(0.0f, clamp_size(*own.size.height, own.min.height, own.max.height) - padding_border_.height);
        }
    }
    void keep_lines_at_ratio_height() {
        if (ratio_line_limit_ && input_.known.height && !grow_to_content_ && !input_.height_indefinite &&
            std::fabs(grown_height() - *node_size_.height) > 0.01f)
            ratio_line_limit_.reset();
    }
    // Handed down the very height its content grew it to (stretched to a line it alone sized,
    // say), a column keeps its ratio's height as its items' percentage basis, as browsers keep
    // that layout; any other height is their basis, and their flex bases are found again.
    void keep_ratio_basis() {
        if (row_ || !ratio_basis_ || std::fabs(grown_height() - *node_size_.height) <= 0.01f)
            return;
        ratio_basis_ = false;
        find_items_again();
    }
    // The items found again against the percentage basis as it now stands.
    void find_items_again() {
        basis_ = percent_basis();
        items_.clear();
        generate_flex_items();
        determine_available_space();
        determine_flex_base_sizes();
    }
    // A row's counterpart, once its lines know their content: any other height than the one its
    // content grew it to is its items' basis, and they are sized again.
    void keep_row_ratio_basis() {
        if (!row_ || !ratio_basis_)
            return;
        float content = 0;
        for (const auto& line : lines_)
            content += line_content_cross(line);
        if (lines_.size() > 1)
            content += cross_gap_ * static_cast<float>(lines_.size() - 1);
        const float grown = clamp_size(fmax(*node_size_.width / *style_.aspect_ratio, content + padding_border_.height),
                                       own_.min.height, own_.max.height);
        if (std::fabs(grown - *node_size_.height) <= 0.01f)
            return;
        ratio_basis_ = false;
        lines_.clear();
        find_items_again();
        collect_flex_lines();
        for (auto& line : lines_)
            resolve_flexible_lengths(line);
        determine_hypothetical_cross_sizes();
        determine_baselines();
        calculate_line_cross_sizes();
    }
    // An item of a flex row that keeps the layout its content gave a ratio row's height: a
    // wrapping row (which stretches its items only after laying them out, whatever its height),
    // or a single-line one whose height comes from its content (no height, no ratio). A grid's
    // item stretched to its row keeps it too.
    bool in_column_flex() const {
        const std::uint32_t parent = engine_.node(slot_).parent;
        if (parent == NO_PARENT)
            return false;
        const Style& style = engine_.node(parent).style;
        return style.display == Display::Flex &&
               (style.flex_direction == FlexDirection::Column || style.flex_direction == FlexDirection::ColumnReverse);
    }
    bool in_wrapping_column_flex(std::uint32_t slot) const {
        const std::uint32_t parent = engine_.node(slot).parent;
        // An absolute box is no item of the column: it was not measured among its lines.
        if (parent == NO_PARENT || engine_.node(slot).style.position == Position::Absolute)
            return false;
        return is_wrapping_column(engine_.node(parent).style);
    }
    bool in_row_keeping_grown_height() const {
        const std::uint32_t parent = engine_.node(slot_).parent;
        if (parent == NO_PARENT)
            return false;
        const Style& style = engine_.node(parent).style;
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
    bool ratio_height_auto() const {
        return style_.aspect_ratio && *style_.aspect_ratio > 0 && style_.size.height.is_auto() &&
               style_.min_size.height.is_auto() && node_size_.width;
    }

    // A column whose height comes from its ratio: its items' hypothetical heights, their
    // percentages resolved against the ratio's height, grow it past that height (the longest
    // line's, lines breaking at the ratio's height when it wraps).
    void grow_to_content() {
        const float content = grown_height();
        if (content > *node_size_.height) {
            node_size_.height = content;
            resolve_inner();
        }
    }
    float grown_height() const {
        const float line = longest_line(ratio_line_limit_);
        const float ratio_height = *node_size_.width / *style_.aspect_ratio;
        return clamp_size(fmax(ratio_height, line + padding_border_.height), own_.min.height, own_.max.height);
    }

    // Whether an item's height, as the container hands it down, is definite for its children:
    // a stretched or style-sized cross size, or a main size flexed in a definite container.
    bool item_height_indefinite(const FlexItem& item) const {
        // A height through the ratio from the flexed width is definite too (a flex row with a
        // ratio takes it from the ratio itself, as content may have grown it).
        if (row_)
            return !is_stretched(item) && !item.own.size.height &&
                   !(item.style->aspect_ratio && !(item.style->display == Display::Flex &&
                                                   (item.style->flex_direction == FlexDirection::Row ||
                                                    item.style->flex_direction == FlexDirection::RowReverse)));
        // A height through the ratio from the item's width is definite, whatever flexed it, as
        // browsers have it.
        if (item.style->aspect_ratio)
            return false;
        // A definite flex basis makes the flexed height definite, as browsers have it; a
        // percentage basis against an indefinite height stands for the content, and then a set
        // height does not either.
        const bool definite_basis = resolve(item.style->flex_basis, basis_.height).has_value();
        const bool basis_as_content =
            item.style->flex_basis.kind == LengthPercentageAuto::Kind::Percent && !definite_basis;
        return !main_definite_ && (!item.own.size.height || basis_as_content) && !definite_basis;
    }

    // Whether a wrapping column item, handed its flexed height that is not definite, breaks its
    // lines there (see LayoutInput::lines_at_known_height): flexed away from its hypothetical
    // height, given a set height, or laid out anew at a width its line stretched it to. A grid
    // item laid out anew so sizes its rows at that height too.
    bool lines_at_known_height(const FlexItem& item, bool widened) const {
        if (item.style->display == Display::Grid)
            return wrap_ && widened;
        if (!is_wrapping_column(*item.style))
            return false;
        return item.own.size.height || std::fabs(item.target_main - item.hypothetical_main) > 0.01f || widened;
    }

    void resolve_gaps() {
        // Percentage gaps against an indefinite size count as 0, also once the content has
        // given the height; a row's height from its ratio is their basis, also once its content
        // grew it (as browsers have it).
        Size<float> gap{
            resolve_or_zero(style_.gap.width, inner_.width),
            resolve_or_zero(style_.gap.height,
                            height_definite_ && !ratio_inner_height_ && !ratio_basis_ ? inner_.height : basis_.height)};
        main_gap_ = main_of(gap, row_);
        cross_gap_ = cross_of(gap, row_);
    }

    // A child's box model where it lies, unless percentages need it resolved (a copy is read
    // back wider than the stores that made it, and stalls). Good until the next child's.
    const BoxModel& box_of(std::uint32_t child, const NodeData& node_data) {
        if (!(node_data.traits & PERCENT_BOX))
            return engine_.resolved_box(child);
        resolved_box_ = box_model(node_data.style, inner_.width);
        return resolved_box_;
    }

    void generate_flex_items() {
        resolve_gaps();
        const auto children = engine_.children(slot_);
        items_.reserve(children.size());
        for (auto child_id : children) {
            auto child = slot_index(child_id);
            const NodeData& node_data = engine_.node(child);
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
                item.own = engine_.own_sizes(child, basis_, item_padding_border, false);
            else
                item.own = {};
            item.frozen = false;
            item.ascent = 0;
            // A ratio item's own normal (kept for grids) stretches a flex item.
            const auto own_align = style.align_self.value_or(style_.align_items.value_or(AlignItems::Stretch));
            item.align = directional(own_align == AlignItems::Normal ? AlignItems::Stretch : own_align, wrap_reverse_);
            const auto& margin = box_model.margin;
            const auto& margin_auto = box_model.margin_auto;
            if (row_) {
                item.margin_main_start = reverse_ ? margin.right : margin.left;
                item.margin_main_end = reverse_ ? margin.left : margin.right;
                item.auto_main_start = reverse_ ? margin_auto.right : margin_auto.left;
                item.auto_main_end = reverse_ ? margin_auto.left : margin_auto.right;
                item.margin_cross_start = wrap_reverse_ ? margin.bottom : margin.top;
                item.margin_cross_end = wrap_reverse_ ? margin.top : margin.bottom;
                item.auto_cross_start = wrap_reverse_ ? margin_auto.bottom : margin_auto.top;
                item.auto_cross_end = wrap_reverse_ ? margin_auto.top : margin_auto.bottom;
            } else {
                item.margin_main_start = reverse_ ? margin.bottom : margin.top;
                item.margin_main_end = reverse_ ? margin.top : margin.bottom;
                item.auto_main_start = reverse_ ? margin_auto.bottom : margin_auto.top;
                item.auto_main_end = reverse_ ? margin_auto.top : margin_auto.bottom;
                item.margin_cross_start = wrap_reverse_ ? margin.right : margin.left;
                item.margin_cross_end = wrap_reverse_ ? margin.left : margin.right;
                item.auto_cross_start = wrap_reverse_ ? margin_auto.right : margin_auto.left;
                item.auto_cross_end = wrap_reverse_ ? margin_auto.left : margin_auto.right;
            }
            // Stretching asks whether the cross-size property is auto, not whether a size is known.
            item.stretched = item.align == AlignItems::Stretch && cross_of(style.size, row_).is_auto() &&
                             !item.auto_cross_start && !item.auto_cross_end;
            item.baseline = item.align == AlignItems::Baseline && !item.auto_cross_start && !item.auto_cross_end;
            any_baseline_ = any_baseline_ || item.baseline;
        }
    }

    bool items_use_percentages() const {
        return std::ranges::any_of(items_, [&](const FlexItem& item) {
            return (engine_.node(item.slot).traits & USES_CONTAINING) != 0 ||
                   item.style->flex_basis.kind == LengthPercentageAuto::Kind::Percent;
        });
    }

    // 9.2 step 2: the space the items may fill on each axis.
    void determine_available_space() {
        auto axis = [&](std::optional<float> inner, AvailableSpace outer, float margins, float padding_border) {
            if (inner)
                return AvailableSpace::definite(*inner);
            return shrink_space(outer, margins + padding_border);
        };
        available_.width =
            axis(inner_.width, input_.available.width, box_model_.margin_sum().width, padding_border_.width);
        available_.height =
            axis(inner_.height, input_.available.height, box_model_.margin_sum().height, padding_border_.height);
    }

    // ---- Content sizes ----
    // Found once per item when the items are generated.
    static bool is_stretched(const FlexItem& item) { return item.stretched; }

    // 9.2.3 E: when the main size depends on the cross size (a column) and the cross size is
    // not definite, the item is sized with its fit-content cross size, its own limits applied.
    // Answered where it lies, not as a copy (see clamp_size).
    const std::optional<float>& sizing_cross(FlexItem& item) {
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
            child_input.parent_size = basis_;
            main_of(child_input.available, row_) = AvailableSpace::max_content();
            cross_of(child_input.available, row_) = cross_of(available_, row_);
            // The flex basis stands in for the main size: a ratio must not carry the height
            // property across when a basis other than auto replaces it. A container's content is
            // as wide as it is without the item's height too (browsers set it aside here, so
            // that a stretched ratio child or a percentage height inside gives no width).
            const bool replaced =
                item.style->size.width.is_auto() && !item.style->size.height.is_auto() &&
                (item.style->aspect_ratio ? !item.style->flex_basis.is_auto() : !item.leaf && item.own.size.height);
            if (replaced)
                child_input.sizing_mode = SizingMode::ContentSize;
            // Nor does a percentage min height carry through a ratio to that width (as Chromium
            // has it): the flexed height holds it later.
            if (item.style->aspect_ratio && item.style->min_size.height.kind == Dimension::Kind::Percent)
                child_input.parent_size.height.reset();
            item.fit_cross = engine_.measure_in_place(item.slot, child_input, RequestedAxis::Width);
            if (replaced)
                item.fit_cross = fmax(item.padding_border.width,
                                      clamp_size(*item.fit_cross, item.own.min.width, item.own.max.width));
        }
        return item.fit_cross;
    }

    // An input asking an item for its content size along the main axis under a constraint.
    LayoutInput content_input(FlexItem& item, AvailableSpace main_space) {
        LayoutInput child_input;
        child_input.sizing_mode = SizingMode::ContentSize;
        child_input.parent_size = basis_;
        // Part by part: the item's cross size may have just been stored.
        if (const auto& cross = sizing_cross(item))
            cross_of(child_input.known, row_) = *cross;
        main_of(child_input.available, row_) = main_space;
        cross_of(child_input.available, row_) = cross_of(available_, row_);
        return child_input;
    }

    float content_main(FlexItem& item, AvailableSpace main_space) {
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
            engine_.measure_in_place(item.slot, child_input, row_ ? RequestedAxis::Width : RequestedAxis::Height);
        if (memo)
            *memo = size;
        return size;
    }

    // What content_main would find in the item's head, found without building its question.
    const Size<float>* kept_content(FlexItem& item, AvailableSpace main_space) {
        const auto& cross = sizing_cross(item);
        const AvailableSpace width = row_ ? main_space : cross_of(available_, row_);
        unsigned which = CacheHead::intrinsic_slot(width);
        if (cross) {
            if (row_)  // a known height: not a plain question
                return nullptr;
            which = CacheHead::AT_WIDTH;
        }
        if (!which)
            return nullptr;
        return engine_.kept_answer(item.slot, which, row_ ? RequestedAxis::Width : RequestedAxis::Height,
                                   cross.value_or(0.0f));
    }

    // ---- Intrinsic widths without items ----
    // Each flex item among the children, read from its node without building an item: its
    // slot, node, box model (good until the next child's), and padding and border.
    template <class F>
    void for_each_item_child(F&& visit) {
        for (auto child_id : engine_.children(slot_)) {
            const auto child = slot_index(child_id);
            const NodeData& node_data = engine_.node(child);
            if (!is_item(node_data.style))
                continue;
            const BoxModel& box_model = box_of(child, node_data);
            visit(child, node_data, box_model, padding_border(node_data, box_model));
        }
    }

    // The width of a single-line column asked for its width alone: the widest item's
    // fit-content width, without resolving the items' heights. Browsers size an item with a
    // ratio here from its height property, not from the height it would flex to.
    std::optional<Size<float>> column_width_only() {
        if (input_.run_mode != RunMode::ComputeSize || row_ || wrap_ || input_.axis != RequestedAxis::Width ||
            inner_.width)
            return std::nullopt;
        return Size<float>{column_widths(available_.width, std::nullopt).first, 0.0f};
    }

    // The border-box width of a single-line column under one constraint, and under a second
    // one when asked (each child answers both from one query).
    std::pair<float, float> column_widths(AvailableSpace space, std::optional<AvailableSpace> second) {
        float widest = 0, widest_second = 0;
        for_each_item_child(
            [&](std::uint32_t child, const NodeData& node_data, const BoxModel& box_model, Size<float> padding_border) {
                OwnSizes own{};
                if (node_data.traits & SIZES_ITSELF)
                    own = engine_.own_sizes(child, basis_, padding_border, false);
                float width = 0, w_second = 0;
                if (own.size.width) {
                    width = w_second =
                        fmax(padding_border.width, clamp_size(*own.size.width, own.min.width, own.max.width));
                } else if (plain_leaf(node_data) && !space.is_definite() && (!second || !second->is_definite())) {
                    width = engine_.plain_leaf_answer(child, CacheHead::intrinsic_slot(space))->width;
                    if (second)
                        w_second = engine_.plain_leaf_answer(child, CacheHead::intrinsic_slot(*second))->width;
                } else {
                    LayoutInput child_input;  // the fit-content width, as sizing_cross asks it
                    child_input.sizing_mode = SizingMode::InherentSize;
                    child_input.parent_size = basis_;
                    child_input.available = {space, AvailableSpace::max_content()};
                    width = engine_.measure_in_place(child, child_input, RequestedAxis::Width);
                    if (second) {
                        child_input.available.width = *second;
                        w_second = engine_.measure_in_place(child, child_input, RequestedAxis::Width);
                    }
                }
                widest = fmax(widest, width + box_model.margin.left + box_model.margin.right);
                widest_second = fmax(widest_second, w_second + box_model.margin.left + box_model.margin.right);
            });
        auto border = [&](float content) {
            float border_box = column_width_held_by_ratio(content + padding_border_.width);
            if (inherent())
                border_box = clamp_size(border_box, own_.min.width, own_.max.width);
            return fmax(border_box, padding_border_.width);
        };
        return {border(widest), border(widest_second)};
    }

    // A column's height from the ratio keeps its padding and border, so its width does too,
    // also under a percentage width or height that behaves as auto, and as content (a flex base
    // size).
    float column_width_held_by_ratio(float border_box) const {
        if (input_.carries_padding_through_ratio(style_) && !own_.size.height && !own_.size.width)
            return fmax(border_box, padding_border_.height * *style_.aspect_ratio);
        return border_box;
    }

    // A row's two intrinsic widths straight from its children, without building flex items,
    // when nothing but their content sizes them: no size, limit or ratio of their own, an auto
    // flex basis, no scrolling, and no cross size the row settles for them. Each contributes
    // its content width, never below its min-content width (its automatic minimum) nor its
    // padding and border, as the flex base sizes and contributions would give.
    std::optional<std::pair<float, float>> plain_row_widths() {
        const bool cross_settled = ratio_inner_height_ || (height_definite_ && inner_.height);
        const auto children = engine_.children(slot_);
        for (auto child_id : children) {
            const NodeData& node_data = engine_.node(slot_index(child_id));
            if (!is_item(node_data.style))
                continue;
            if ((node_data.traits & SIZES_ITSELF) || !node_data.style.flex_basis.is_auto() ||
                is_scroll_container(node_data.style) || (cross_settled && !node_data.leaf()))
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
                min_content = engine_.plain_leaf_answer(child, CacheHead::MIN_CONTENT)->width;
                max_content = engine_.plain_leaf_answer(child, CacheHead::MAX_CONTENT)->width;
            } else {
                LayoutInput child_input;
                child_input.sizing_mode = SizingMode::ContentSize;
                child_input.parent_size = basis_;
                child_input.available = {AvailableSpace::min_content(), available_.height};
                min_content = engine_.measure_in_place(child, child_input, RequestedAxis::Width);
                child_input.available.width = AvailableSpace::max_content();
                max_content = engine_.measure_in_place(child, child_input, RequestedAxis::Width);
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
        return std::pair{main_border_box((wrap_ ? min_largest : min_sum + gaps(count))),
                         main_border_box(wrap_ ? fmax(max_content, min_largest) : max_content)};
    }

    // ---- Minimum and definite cross sizes ----
    // The main size a definite cross size gives through the item's aspect ratio.
    std::optional<float> ratio_main(const FlexItem& item) const {
        if (!item.style->aspect_ratio || *item.style->aspect_ratio <= 0 || !item.definite_cross)
            return std::nullopt;
        float ratio = *item.style->aspect_ratio;
        return row_ ? *item.definite_cross * ratio : *item.definite_cross / ratio;
    }

    // A percentage height against an indefinite height, which behaves as auto.
    static bool percent_height_as_auto(const FlexItem& item) {
        return item.style->size.height.kind == LengthPercentageAuto::Kind::Percent && !item.own.size.height;
    }

    // 4.5: the automatic minimum size of a flex item in the main axis.
    float automatic_minimum(FlexItem& item) {
        // A scroll container has none, unless it clips along the main axis (browsers keep a
        // clip paired with scroll as it is, and that axis never scrolls).
        if (is_scroll_container(*item.style) &&
            (row_ ? item.style->overflow.x : item.style->overflow.y) != Overflow::Clip)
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
            child_input.parent_size = basis_;
            child_input.available = {available_.width, AvailableSpace::max_content()};
            const float width = engine_.measure_width(item.slot, child_input);
            content = width / *item.style->aspect_ratio;
            // A percentage height that behaves as auto is not auto: the content does not grow
            // the ratio's height (as Chromium has it).
            const bool grows = !percent_height_as_auto(item);
            if (grows && !item.leaf && !item.style->size.height.is_auto()) {
                // Its content is laid out at that width, not at its own height's through the
                // ratio (and its children's percentage margins resolve against it).
                child_input.known.width = width;
                child_input.available = {AvailableSpace::definite(width), AvailableSpace::min_content()};
                content = fmax(content, engine_.measure_in_place(item.slot, child_input, RequestedAxis::Height));
            } else if (grows && (!item.leaf || item.style->size.height.is_auto())) {
                content = fmax(content, content_main(item, AvailableSpace::min_content()));
            } else if (grows && engine_.node(item.slot).has_context) {
                // A measured leaf with a height of its own: its text at that width, not that
                // height, raises it (as Chromium has it).
                const Size<float> gutter = scrollbar_gutter(*item.style);
                const float inner = fmax(0.0f, width - item.padding_border.width - gutter.width);
                const Size<float> text = engine_.measure(
                    {inner, std::nullopt}, {AvailableSpace::definite(inner), AvailableSpace::max_content()},
                    engine_.id_of(item.slot), *item.style);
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
            // settled cross size (as browsers have it).
            const float ratio = *item.style->aspect_ratio;
            auto carry = [&](const std::optional<float>& cross) -> std::optional<float> {
                if (!cross)
                    return std::nullopt;
                return row_ ? *cross * ratio : *cross / ratio;
            };
            if (transferred) {
                // A percentage height that behaves as auto leaves the ratio's height unfloored (a
                // width's floor stays).
                const bool percent_as_auto =
                    !row_ && main_of(item.style->size, row_).kind == LengthPercentageAuto::Kind::Percent &&
                    !main_of(item.own.size, row_);
                content = percent_as_auto ? *transferred : fmax(content, *transferred);
            }
            if (!row_)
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
    std::optional<float> definite_inner_cross() const {
        // The ratio's height still makes a stretched item's height definite.
        auto inner_cross = either(ratio_inner_height_, cross_of(inner_, row_));
        // Until the row knows its height is the one its content grew it to, its stretched
        // items take the ratio's height, as that content was found (see keep_row_ratio_basis).
        if (row_ && ratio_basis_)
            inner_cross = basis_.height;
        // A row's height found from its content (as its parent hands it down) is not definite:
        // its stretched items are sized as if it were unknown.
        if (row_ && !ratio_inner_height_ && !height_definite_)
            inner_cross.reset();
        return inner_cross;
    }

    // A row stretched across a wrapping column's line was laid out first at its fit-content
    // width, to find its height (so was a row whose holder's ratio widens it: see
    // ratio_holder_fit_layout; so was a grid item before its grid sized its columns again:
    // see LayoutInput::earlier_width). An item laid out there at the same main size (its own
    // content's: no basis, no growing) in a line of the same cross size, that resolves no
    // percentage but its margins (see percent_besides_margins_counted), keeps the cross size it
    // took there: its percentage cross margins resolved against that width (as Chromium has it;
    // its position takes them at the final width). An item that set that line itself was not stretched there: a grid or
    // flex item keeps its content's size, a block is stretched again. Its hypothetical cross size is absent when a
    // definite line stretches it before its content is asked.
    float stretch_margin_cross(const FlexItem& item, float line_cross, std::optional<float> hypothetical_cross) {
        const auto& margin = item.style->margin;
        if (!row_ || (wrap_ && (lines_.size() != 1 || !(ratio_wrap_fit() || single_line_at_earlier_width()))) ||
            (margin.top.kind != LengthPercentageAuto::Kind::Percent &&
             margin.bottom.kind != LengthPercentageAuto::Kind::Percent) ||
            !item.style->flex_basis.is_auto() || item.flex_grow > 0 || percent_besides_margins_counted(*item.style) ||
            main_through_ratio(item))
            return item.margin_cross();
        // A ratio item is stretched again at the width its grid gave at last.
        if (item.style->aspect_ratio && input_.earlier_width)
            return item.margin_cross();
        const auto& fit = fit_layout();
        if (!fit || std::fabs(fit->line_cross - line_cross) > 0.001f)
            return item.margin_cross();
        const float margins = resolve(margin.top, fit->inner_width).value_or(0.0f) +
                              resolve(margin.bottom, fit->inner_width).value_or(0.0f);
        // A grid's first column pass laid this row out at its content's height: the line
        // stretched the item there.
        if (own_.size.height || input_.earlier_width)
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
    bool percent_besides_margins_counted(const Style& style) const {
        if (height_definite_)
            return percent_besides_margins(style);
        return any_percent(style.padding.left, style.padding.right, style.padding.top, style.padding.bottom,
                           style.size.width, style.size.height, style.min_size.width, style.max_size.width);
    }

    // A ratio item without a width of its own: its width follows the height it is stretched to,
    // which the margins change, so it is laid out anew at the final width.
    static bool main_through_ratio(const FlexItem& item) {
        return item.style->aspect_ratio && *item.style->aspect_ratio > 0 && item.style->size.width.is_auto();
    }

    // A wrapping row its grid first laid out wider held its one line there too.
    bool single_line_at_earlier_width() const {
        return input_.earlier_width && input_.known.width && *input_.earlier_width >= *input_.known.width;
    }

    // This row's inner width and line cross size as its wrapping column parent measured it (the
    // parent's item being the row or a block holding it), when its final width differs from
    // that; found once per run.
    const std::optional<FitLayout>& fit_layout() {
        if (fit_layout_found_)
            return fit_layout_;
        fit_layout_found_ = true;
        if (input_.known.width && input_.earlier_width && !style_.aspect_ratio) {
            fit_layout_ = earlier_width_fit_layout();
            return fit_layout_;
        }
        if (input_.known.width && ratio_wrap_fit()) {
            fit_layout_ = ratio_wrap_fit_layout();
            return fit_layout_;
        }
        if (!input_.known.width || style_.aspect_ratio)
            return fit_layout_;
        LayoutInput fit_input;
        float inset = 0;  // across, from the column's item's border box to this row's
        std::uint32_t item = slot_;
        if (in_wrapping_column_flex(slot_) || fit_in_single_line_column()) {
            // The question the parent asked (see sizing_cross): a set height is set aside there.
            fit_input.sizing_mode = own_.size.height ? SizingMode::ContentSize : SizingMode::InherentSize;
            fit_input.parent_size = input_.parent_size;
            fit_input.available = {input_.available.width, AvailableSpace::max_content()};
            // A column, wrapping or not, hands its width down less the item's margins, which the question
            // takes off again.
            if (input_.available.width.is_definite())
                fit_input.available.width =
                    AvailableSpace::definite(input_.available.width.value + box_model_.margin_sum().width);
            // A wrapping column whose width its content gave asked its items at max-content
            // first: that layout is the one kept.
            if (in_wrapping_column_flex(slot_) && (width_measured_from_content(engine_.node(slot_).parent) ||
                                                   automatic_minimum_measured(engine_.node(slot_).parent)))
                fit_input.available.width = AvailableSpace::max_content();
        } else {
            item = fit_holder(inset);
            if (item == NO_PARENT) {
                fit_layout_ = ratio_holder_fit_layout();
                return fit_layout_;
            }
            const float margins = box_model(engine_.node(item).style, std::nullopt).margin_sum().width;
            // As wide as the item is now at most: a fit-content width above that is the width now.
            fit_input.available = {AvailableSpace::definite(*input_.known.width + inset + margins),
                                   AvailableSpace::max_content()};
            if (automatic_minimum_measured(engine_.node(item).parent))
                fit_input.available.width = AvailableSpace::max_content();
        }
        // A row its column grows was laid out at another height there (a row that is the
        // column's item itself, of an auto height within no limits, finds that from the height
        // its content gives there instead).
        if (engine_.node(item).style.flex_grow > 0 &&
            (item != slot_ || own_.size.height || own_.min.height || own_.max.height))
            return fit_layout_;
        float width = engine_.measure_width(item, fit_input);
        // A set width answers the question as it stands, the set height aside.
        if (item == slot_ && own_.size.height && own_.size.width)
            width = *own_.size.width;
        if (item == slot_ && own_.size.height)
            width = fmax(padding_border_.width, clamp_size(width, own_.min.width, own_.max.width));
        width -= inset;
        if (std::fabs(width - *input_.known.width) <= 0.001f) {
            // At max-content the column had no width for this row's percentage padding: its
            // content then filled the width now held by that padding (up to its max width).
            if (item != slot_ || fit_input.available.width.kind != AvailableSpace::Kind::MaxContent)
                return fit_layout_;
            const float padding_then = detail::box_model(style_, std::nullopt).padding_border().width;
            if (std::fabs(padding_then - padding_border_.width) <= 0.001f)
                return fit_layout_;
            LayoutInput content_input = fit_input;
            content_input.sizing_mode = SizingMode::ContentSize;
            const float content = engine_.measure_width(slot_, content_input) - padding_border_.width;
            const float width_then =
                fmax(padding_then, clamp_size(content + padding_then, own_.min.width, own_.max.width));
            const float inner_then = fmax(0.0f, width_then - padding_then);
            if (std::fabs(inner_then - (width - padding_border_.width)) <= 0.001f)
                return fit_layout_;
            fit_layout_ = layout_at_width(width, input_.available.width);
            fit_layout_->inner_width = inner_then;
            return fit_layout_;
        }
        fit_layout_ = layout_at_width(width, input_.available.width);
        return fit_layout_;
    }

    // This row's layout at a border-box width: its inner width and its content's height there.
    FitLayout layout_at_width(float width, AvailableSpace available_width) {
        LayoutInput height_input;
        height_input.sizing_mode = SizingMode::InherentSize;
        height_input.parent_size = input_.parent_size;
        height_input.known.width = width;
        height_input.available = {available_width, AvailableSpace::max_content()};
        const float height = engine_.measure_in_place(slot_, height_input, RequestedAxis::Height);
        return FitLayout{fmax(0.0f, width - padding_border_.width), fmax(0.0f, height - padding_border_.height)};
    }

    // A wrapping row with a ratio that a single-line column does not stretch: the column
    // found its height with the row at its content's max-content width (all in one line),
    // and its width is that height's through the ratio.
    bool ratio_wrap_fit() const {
        return wrap_ && style_.aspect_ratio && *style_.aspect_ratio > 0 && fit_in_single_line_column() &&
               all_of_auto(style_.size.width, style_.size.height);
    }

    // This row's layout at that max-content width, when its final width differs.
    std::optional<FitLayout> ratio_wrap_fit_layout() {
        LayoutInput width_input;
        width_input.sizing_mode = SizingMode::ContentSize;
        width_input.parent_size = input_.parent_size;
        width_input.available = {AvailableSpace::max_content(), AvailableSpace::max_content()};
        const float width = engine_.measure_width(slot_, width_input);
        if (std::fabs(width - *input_.known.width) <= 0.001f)
            return std::nullopt;
        return layout_at_width(width, input_.available.width);
    }

    // This row's layout at the width its grid gave it before sizing its columns again.
    std::optional<FitLayout> earlier_width_fit_layout() {
        // A percentage height found nothing to resolve against there: that line was the content's.
        if (style_.size.height.kind == LengthPercentageAuto::Kind::Percent)
            return std::nullopt;
        const float width = *input_.earlier_width;
        return layout_at_width(width, AvailableSpace::definite(width + box_model_.margin_sum().width));
    }

    // A single-line column asks an item it does not stretch for its height at its fit-content
    // width (its flex base size from its content, or its automatic minimum);
    // stretched items of ratio inside may make it wider afterwards.
    bool fit_in_single_line_column() const {
        if (!in_column_flex() || engine_.node(engine_.node(slot_).parent).style.flex_wrap != FlexWrap::NoWrap)
            return false;
        const Style& parent = engine_.node(engine_.node(slot_).parent).style;
        const auto align = style_.align_self.value_or(parent.align_items.value_or(AlignItems::Stretch));
        if (align == AlignItems::Stretch || align == AlignItems::Normal)
            return false;
        // A set height is asked about only for its automatic minimum, within a column whose own
        // height its items give.
        return !own_.size.height ||
               (style_.flex_shrink > 0 && style_.min_size.height.is_auto() && parent.size.height.is_auto());
    }

    // A wrapping column that is a row's item of an auto width and an automatic minimum width
    // (nothing clips it): the row asked its min-content width for that minimum, which Chromium
    // finds with its items laid out at their max-content widths, narrower as it may end up.
    bool automatic_minimum_measured(std::uint32_t column) const {
        const NodeData& node = engine_.node(column);
        const std::uint32_t parent = node.parent;
        if (parent == NO_PARENT || !is_wrapping_column(node.style) || node.style.position == Position::Absolute ||
            !node.style.size.width.is_auto() || !node.style.min_size.width.is_auto() ||
            node.style.overflow.x != Overflow::Visible || node.style.overflow.y != Overflow::Visible)
            return false;
        const Style& parent_style = engine_.node(parent).style;
        return parent_style.display == Display::Flex && (parent_style.flex_direction == FlexDirection::Row ||
                                                         parent_style.flex_direction == FlexDirection::RowReverse);
    }

    // Whether a box's auto width was measured from its content (max-content): it is a flex
    // row's item, or fills blocks up to one, none of them with a width or basis of its own.
    bool width_measured_from_content(std::uint32_t box) const {
        for (; box != NO_PARENT; box = engine_.node(box).parent) {
            const Style& style = engine_.node(box).style;
            if (!style.size.width.is_auto() || style.position == Position::Absolute)
                return false;
            const std::uint32_t parent = engine_.node(box).parent;
            if (parent == NO_PARENT)
                return false;
            const Style& parent_style = engine_.node(parent).style;
            if (parent_style.display == Display::Flex)
                return (parent_style.flex_direction == FlexDirection::Row ||
                        parent_style.flex_direction == FlexDirection::RowReverse) &&
                       style.flex_basis.is_auto();
            if (parent_style.display != Display::Block)
                return false;
        }
        return false;
    }

    // The wrapping column's item holding this row through blocks (or the other boxes
    // passes_width_to_child names) sized by their content alone or by a percentage width alone,
    // with nothing across that resolves a percentage (so the row is as wide as the item less their
    // padding, borders and margins, added to inset); none when there is no such chain. The item
    // itself may limit its width or size its height: its fit-content width, measured with those, is
    // the one it was laid out at.
    std::uint32_t fit_holder(float& inset) const {
        if ((engine_.node(slot_).traits & USES_CONTAINING) || own_.size.width)
            return NO_PARENT;
        inset = box_model_.margin_sum().width;
        bool percent_width = false;
        for (std::uint32_t box = engine_.node(slot_).parent; box != NO_PARENT; box = engine_.node(box).parent) {
            const NodeData& node = engine_.node(box);
            const bool column_item = in_wrapping_column_flex(box);
            const bool only_percent_width = node.style.display == Display::Block && sized_by_percent_width_alone(node);
            if (!passes_width_to_child(box) || node.style.position == Position::Absolute ||
                ((node.traits & (SIZES_ITSELF | USES_CONTAINING)) && !only_percent_width &&
                 !sized_by_ratio_alone(node) && (!column_item || !fit_width_measured_without_containing(node.style))))
                return NO_PARENT;
            percent_width |= only_percent_width;
            const BoxModel box_model_of_block = box_model(node.style, std::nullopt);
            inset += box_model_of_block.padding_border().width;
            // A percentage width was auto while the column measured its width from its content,
            // as the fit question asks it; against a width known then, it filled that.
            if (in_wrapping_column_flex(box))
                return !percent_width || width_measured_from_content(node.parent) ? box : NO_PARENT;
            inset += box_model_of_block.margin_sum().width;
        }
        return NO_PARENT;
    }

    // A block whose ratio is all it sizes itself by: an auto width fills its container as
    // without it (its height alone follows the width).
    static bool sized_by_ratio_alone(const NodeData& node) {
        const Style& style = node.style;
        return style.display == Display::Block && style.aspect_ratio && !(node.traits & USES_CONTAINING) &&
               all_of_auto(style.size.width, style.size.height) && style.min_size.width.is_auto() &&
               style.min_size.height.is_auto() && style.max_size.width.is_auto() && style.max_size.height.is_auto();
    }

    // A block, a grid of one column (no child placed in another), or a single-line
    // column stretching its one child: the child fills its width.
    bool passes_width_to_child(std::uint32_t box) const {
        const Style& style = engine_.node(box).style;
        if (style.display == Display::Block)
            return true;
        if (style.display == Display::Grid)
            return style.grid_template_columns.count <= 1 &&
                   std::ranges::all_of(engine_.children(box), [&](NodeId child) {
                       const Style& child_style = engine_.node(slot_index(child)).style;
                       return child_style.grid_column.start.kind == GridPlacement::Kind::Auto &&
                              child_style.grid_column.end.kind == GridPlacement::Kind::Auto;
                   });
        if (engine_.children(box).size() != 1)
            return false;
        if (style.display != Display::Flex || style.flex_wrap != FlexWrap::NoWrap ||
            (style.flex_direction != FlexDirection::Column && style.flex_direction != FlexDirection::ColumnReverse))
            return false;
        const Style& child = engine_.node(slot_index(engine_.children(box)[0])).style;
        const auto align = child.align_self.value_or(style.align_items.value_or(AlignItems::Stretch));
        return (align == AlignItems::Stretch || align == AlignItems::Normal) &&
               child.margin.left.kind != LengthPercentageAuto::Kind::Auto &&
               child.margin.right.kind != LengthPercentageAuto::Kind::Auto;
    }

    // A wrapping column's item whose fit-content width is found without its containing block:
    // no width, no ratio with a height to carry across, and no percentage across but a max width
    // (which only caps the width the column's line gives it anyway).
    static bool fit_width_measured_without_containing(const Style& style) {
        const bool ratio_width_from_height =
            style.aspect_ratio && !all_of_auto(style.size.height, style.min_size.height, style.max_size.height);
        return style.size.width.is_auto() && !ratio_width_from_height &&
               !any_percent(style.min_size.width, style.margin.left, style.margin.right, style.padding.left,
                            style.padding.right);
    }

    // A box whose only size of its own is a percentage width.
    static bool sized_by_percent_width_alone(const NodeData& node) {
        const Style& style = node.style;
        return style.size.width.kind == Dimension::Kind::Percent && !(node.traits & PERCENT_BOX) &&
               !style.aspect_ratio &&
               all_of_auto(style.size.height, style.min_size.width, style.min_size.height, style.max_size.width,
                           style.max_size.height);
    }

    // A block with a ratio and nothing else sized, holding this row alone through blocks with
    // nothing resolving a percentage nor vertical margins: its height is found with the row at
    // its max-content width, then its width is that height's through the ratio. This row's
    // layout at that first width, when the holder's width is the ratio's (not stretched).
    std::optional<FitLayout> ratio_holder_fit_layout() {
        if ((engine_.node(slot_).traits & USES_CONTAINING) || own_.size.width || box_model_.margin_sum().height != 0)
            return std::nullopt;
        float inset = box_model_.margin_sum().width;  // across, from the holder's border box to this row's
        float inset_height = 0;                       // down, from the holder's border box to this row's
        for (std::uint32_t box = engine_.node(slot_).parent; box != NO_PARENT; box = engine_.node(box).parent) {
            const NodeData& node = engine_.node(box);
            const Style& style = node.style;
            if (style.display != Display::Block || style.position == Position::Absolute ||
                (node.traits & USES_CONTAINING) || engine_.children(box).size() != 1)
                return std::nullopt;
            const BoxModel box_model_of_block = box_model(style, std::nullopt);
            inset += box_model_of_block.padding_border().width;
            inset_height += box_model_of_block.padding_border().height;
            const bool ratio_only = style.aspect_ratio && *style.aspect_ratio > 0 &&
                                    all_of_auto(style.size.width, style.size.height, style.min_size.width,
                                                style.min_size.height, style.max_size.width, style.max_size.height);
            if (ratio_only) {
                LayoutInput width_input;
                width_input.sizing_mode = SizingMode::InherentSize;
                width_input.parent_size = input_.parent_size;
                width_input.available = {AvailableSpace::max_content(), AvailableSpace::max_content()};
                const float width = fmin(engine_.measure_width(slot_, width_input), *input_.known.width);
                if (std::fabs(width - *input_.known.width) <= 0.001f)
                    return std::nullopt;
                const FitLayout fit =
                    layout_at_width(width, AvailableSpace::definite(width + box_model_.margin_sum().width));
                const float height = fit.line_cross + padding_border_.height;
                const float holder_width = *input_.known.width + inset;
                if (std::fabs((height + inset_height) * *style.aspect_ratio - holder_width) > 0.05f)
                    return std::nullopt;
                return fit;
            }
            if ((node.traits & SIZES_ITSELF) || box_model_of_block.margin_sum().height != 0)
                return std::nullopt;
            inset += box_model_of_block.margin_sum().width;
        }
        return std::nullopt;
    }

    template <class... L>
    static bool all_of_auto(const L&... lengths) {
        return (lengths.is_auto() && ...);
    }

    // An item's cross size when its own style or a stretch settles it before its main size.
    void determine_definite_cross(FlexItem& item, const std::optional<float>& inner_cross) {
        const auto& cross_pref = cross_of(item.own.size, row_);
        if (cross_pref) {
            item.definite_cross = clamp_size(*cross_pref, cross_of(item.own.min, row_), cross_of(item.own.max, row_));
        } else if (!wrap_ && inner_cross && is_stretched(item)) {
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
    void keep_main_sizes() {
        if (!row_ || wrap_)
            return;
        for (const auto& item : items_)
            if (item.leaf ? item.style->aspect_ratio || item.style->display == Display::Grid
                          : !width_independent_of_height(engine_.node(item.slot)))
                return;
        float* kept = engine_.keep_item_values(slot_, *inner_.width, items_.size());
        for (const auto& item : items_)
            *kept++ = item.target_main;
    }
    bool reuse_main_sizes() {
        if (!row_ || wrap_ || !inner_.width)
            return false;
        const float* kept = engine_.kept_item_values(slot_, *inner_.width, items_.size());
        if (!kept)
            return false;
        const auto inner_cross = definite_inner_cross();
        for (auto& item : items_) {
            determine_definite_cross(item, inner_cross);
            item.target_main = *kept++;
        }
        lines_.push_back({0, items_.size()});
        return true;
    }

    // A column keeps its items' flex base sizes and limits at a width, when only that width
    // feeds them: no item has a percentage that its height could resolve, nor is a grid (whose
    // rows share out the height offered). Its final layout (at a height its height query did not
    // know) then flexes the items from them without asking them again.
    static constexpr std::size_t KEPT_PER_ITEM = 5;
    void keep_flex_bases() {
        if (row_ || !inner_.width)
            return;
        for (const auto& item : items_)
            if ((engine_.node(item.slot).traits & USES_CONTAINING) || item.style->display == Display::Grid ||
                item.style->flex_basis.kind == LengthPercentageAuto::Kind::Percent)
                return;
        float* kept = engine_.keep_item_values(slot_, *inner_.width, items_.size() * KEPT_PER_ITEM);
        for (const auto& item : items_) {
            *kept++ = item.flex_basis;
            *kept++ = item.hypothetical_main;
            *kept++ = item.min_main;
            *kept++ = item.max_main.value_or(0.0f);
            *kept++ = item.max_main ? 1.0f : 0.0f;
        }
    }
    bool reuse_flex_bases() {
        if (row_ || !inner_.width)
            return false;
        const float* kept = engine_.kept_item_values(slot_, *inner_.width, items_.size() * KEPT_PER_ITEM);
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
    void determine_flex_base_sizes() {
        const auto inner_cross = definite_inner_cross();
        for (auto& item : items_) {
            determine_definite_cross(item, inner_cross);

            std::optional<float> basis = resolve(item.style->flex_basis, main_of(basis_, row_));
            if (item.style->flex_basis.is_auto())
                basis = main_of(item.own.size, row_);
            float padding_border_main = main_of(item.padding_border, row_);
            item.content_basis =
                !basis && !(item.style->aspect_ratio && *item.style->aspect_ratio > 0 && item.definite_cross);
            if (basis) {
                // A: a definite flex basis.
                item.flex_basis = fmax(*basis, padding_border_main);
            } else if (item.style->aspect_ratio && *item.style->aspect_ratio > 0 && item.definite_cross) {
                // B: the cross size through the aspect ratio (a border box, so never below the
                // padding and border: the flexing starts from there).
                float ratio = *item.style->aspect_ratio;
                item.flex_basis =
                    fmax(row_ ? *item.definite_cross * ratio : *item.definite_cross / ratio, padding_border_main);
            } else {
                // C, D, E: the item's max-content size (min-content under a min-content
                // constraint); in a column the height follows from the width it gets.
                AvailableSpace space = main_of(available_, row_);
                if (row_)
                    space = space.kind == AvailableSpace::Kind::MinContent ? AvailableSpace::min_content()
                                                                           : AvailableSpace::max_content();
                item.flex_basis = content_main(item, space);
                if (!row_ && item.style->aspect_ratio && *item.style->aspect_ratio > 0) {
                    // A ratio item's auto height, or a basis standing for its content, is its
                    // width's through the ratio: taller content acts only through its automatic
                    // minimum (as Chromium has it).
                    if (const auto& cross = sizing_cross(item))
                        item.flex_basis = *cross / *item.style->aspect_ratio;
                    // A min height carried across to that width is not part of its content: the
                    // basis is the content's width's through the ratio (the min holds the flexed
                    // height instead, as Chromium has it).
                    if (!item.stretched && item.leaf && item.own.min.height && item.style->size.width.is_auto() &&
                        item.style->min_size.width.is_auto() && item.style->size.height.is_auto()) {
                        LayoutInput child_input;
                        child_input.sizing_mode = SizingMode::ContentSize;
                        child_input.parent_size = basis_;
                        child_input.available = {cross_of(available_, row_), AvailableSpace::max_content()};
                        const float width = engine_.measure_width(item.slot, child_input);
                        item.flex_basis = fmax(width / *item.style->aspect_ratio, item.padding_border.height);
                    }
                }
            }

            const auto& min_style = main_of(item.own.min, row_);
            if (min_style)
                item.min_main = *min_style;
            else if (main_of(item.style->min_size, row_).is_auto())
                item.min_main = automatic_minimum(item);
            else
                item.min_main = 0;  // a percentage against an indefinite size
            item.min_main = fmax(item.min_main, padding_border_main);
            // A scroll container along the main axis has no automatic minimum, so neither this
            // floor (as browsers have it).
            const bool scrolls_main = is_scroll_container(*item.style) &&
                                      (row_ ? item.style->overflow.x : item.style->overflow.y) != Overflow::Clip;
            if (item.style->aspect_ratio && *item.style->aspect_ratio > 0 &&
                main_of(item.style->size, row_).is_auto() && !item.definite_cross && !scrolls_main &&
                main_of(item.style->min_size, row_).is_auto()) {
                // A main size from the ratio: the cross side never goes below its padding and
                // border, nor, through the ratio, does the main side, unless its own max holds
                // it (as browsers have it; its own padding and border still hold it). Browsers
                // count it in the automatic minimum: a main min of its own leaves it out.
                float ratio = *item.style->aspect_ratio;
                float padding_border_cross = cross_of(item.padding_border, row_);
                item.min_main =
                    fmax(item.min_main, fmin(row_ ? padding_border_cross * ratio : padding_border_cross / ratio,
                                             main_of(item.own.max, row_).value_or(INF)));
            }
            item.max_main = main_of(item.own.max, row_);
            if (item.style->aspect_ratio && *item.style->aspect_ratio > 0 &&
                main_of(item.style->size, row_).is_auto() &&
                (cross_of(item.style->size, row_).is_auto() || (row_ && percent_height_as_auto(item))) &&
                !item.definite_cross) {
                // The cross min and max carry through the ratio to the main size (the carried min
                // never above the own max, the carried max never below the own min); a row
                // item's percentage height that behaves as auto counts as auto.
                float ratio = *item.style->aspect_ratio;
                auto carry = [&](float cross) { return row_ ? cross * ratio : cross / ratio; };
                if (auto max = cross_of(item.own.max, row_)) {
                    // The carried max holds the sizes the content gives (a flex base size from the
                    // content, an automatic minimum), not the flexed size; the own min raises it
                    // only for the minimum (the base may sit below it and grow from there, as
                    // Chromium has it).
                    const float carried_max = fmax(carry(*max), main_of(item.own.min, row_).value_or(0));
                    if (!basis)
                        item.flex_basis = fmax(fmin(item.flex_basis, carry(*max)), padding_border_main);
                    if (!main_of(item.own.min, row_))
                        item.min_main = fmax(padding_border_main, fmin(item.min_main, carried_max));
                }
                if (auto min = cross_of(item.own.min, row_)) {
                    const float carried_min = fmin(carry(*min), item.max_main.value_or(INF));
                    // Browsers count it in the automatic minimum: a main min of its own leaves
                    // it out, and so does scrolling along the main axis (no automatic minimum).
                    if (main_of(item.style->min_size, row_).is_auto() && !scrolls_main)
                        item.min_main = fmax(item.min_main, carried_min);
                    // The content's max-content size is held by the carried min too, as a leaf's
                    // measured size is (above a carried max it holds as well).
                    if (!basis)
                        item.flex_basis = fmax(item.flex_basis, carried_min);
                }
            } else if (row_ && item.style->aspect_ratio && *item.style->aspect_ratio > 0 &&
                       !main_of(item.style->size, row_).is_auto() &&
                       (cross_of(item.style->size, row_).is_auto() || percent_height_as_auto(item)) &&
                       !item.definite_cross && !main_of(item.own.min, row_) && cross_of(item.own.max, row_)) {
                // With a set width, the height's max carried through the ratio still caps the
                // automatic minimum (as browsers have it; a percentage height that behaves as auto
                // counts as auto).
                // A min height above that max wins over it, carried so too.
                const float carried_max =
                    fmax(*cross_of(item.own.max, row_), cross_of(item.own.min, row_).value_or(0.0f)) *
                    *item.style->aspect_ratio;
                item.min_main = fmax(padding_border_main, fmin(item.min_main, carried_max));
            }
            if (!row_ && !basis && item.style->aspect_ratio && *item.style->aspect_ratio > 0 &&
                item.style->size.height.is_auto()) {
                // A height through the ratio is held at 1/64 px, as browsers hold a length.
                item.flex_basis = layout_unit(item.flex_basis);
                item.min_main = layout_unit(item.min_main);
            }
            item.hypothetical_main =
                fmax(clamp_size(item.flex_basis, item.min_main, item.max_main), padding_border_main);
        }
    }

    // A ratio item with a set width stretched across a single-line row whose height its parent
    // handed down (a column's flexed item) rather than set.
    bool stretched_ratio_min_unheld(const FlexItem& item) const {
        if (!row_ || wrap_ || !item.stretched || !item.definite_cross || !item.style->aspect_ratio ||
            !(*item.style->aspect_ratio > 0) || !item.own.size.width || cross_of(item.own.size, row_) ||
            !main_of(item.style->min_size, row_).is_auto() || own_.size.height || !input_.known.height)
            return false;
        const std::uint32_t parent = engine_.node(slot_).parent;
        if (parent == NO_PARENT)
            return false;
        const Style& container = engine_.node(parent).style;
        return container.display == Display::Flex && (container.flex_direction == FlexDirection::Column ||
                                                      container.flex_direction == FlexDirection::ColumnReverse);
    }

    // The item's contribution to the container's intrinsic main size (row containers).
    float contribution(FlexItem& item, bool max_content) {
        std::optional<float> preferred = main_of(item.own.size, row_);
        auto transferred = ratio_main(item);
        float size = preferred     ? *preferred
                     : transferred ? *transferred
                                   : content_main(item, max_content ? AvailableSpace::max_content()
                                                                    : AvailableSpace::min_content());
        float min_main = item.min_main;
        if (stretched_ratio_min_unheld(item)) {
            // Its automatic minimum here takes nothing through the ratio from the height it is
            // stretched to, when that height is the row's flexed one, not its own (as Chromium has
            // it; its layout at that height still does).
            const auto stretched = item.definite_cross;
            const auto min_content = item.min_content_main;
            item.definite_cross.reset();
            item.min_content_main.reset();
            min_main = fmax(automatic_minimum(item), main_of(item.padding_border, row_));
            item.definite_cross = stretched;
            item.min_content_main = min_content;
        }
        // A row item's percentage height that behaves as auto counts as auto here too.
        if (!preferred && !transferred && item.style->aspect_ratio && *item.style->aspect_ratio > 0 &&
            !item.definite_cross &&
            (cross_of(item.style->size, row_).is_auto() || (row_ && percent_height_as_auto(item)))) {
            const float ratio = *item.style->aspect_ratio;
            auto through_ratio = [&](float cross) { return row_ ? cross * ratio : cross / ratio; };
            // A ratio item's cross max carried through the ratio holds its content's
            // contribution, as it holds its flex base size from the content (this reaches a
            // wrapping row's min-content size, which skips that base; as browsers have it).
            if (auto max = cross_of(item.own.max, row_))
                size = fmin(size, fmax(through_ratio(*max), main_of(item.own.min, row_).value_or(0)));
            // Its cross min carried through the ratio holds its content's contribution too, as
            // it holds its flex base size, also when a main min of its own leaves it out of
            // the automatic minimum.
            const auto& min = cross_of(item.own.min, row_);
            if (min)
                size = fmax(size, fmin(through_ratio(*min), item.max_main.value_or(INF)));
            // One scrolling along the main axis flexes without its cross min carried through the
            // ratio (it has no automatic minimum), but its contributions still hold it (as
            // browsers have it), unless a definite flex basis of its own gives them.
            if (min && main_of(item.style->min_size, row_).is_auto() && is_scroll_container(*item.style) &&
                (row_ ? item.style->overflow.x : item.style->overflow.y) != Overflow::Clip &&
                !resolve(item.style->flex_basis, main_of(basis_, row_)))
                min_main = fmax(min_main, fmin(through_ratio(*min), item.max_main.value_or(INF)));
        }
        // 9.9.3: an item that cannot grow keeps at most its flex base size, one that cannot
        // shrink at least that; browsers skip this for a percentage basis that cannot resolve,
        // and for a wrapping container's min-content size (its largest item's own).
        const bool unresolved_percent =
            item.style->flex_basis.kind == LengthPercentageAuto::Kind::Percent && !main_of(basis_, row_).has_value();
        const bool clamped_by_basis = !unresolved_percent && (max_content || !wrap_);
        if (item.flex_grow <= 0 && clamped_by_basis)
            size = fmin(size, item.flex_basis);
        // A basis from the content floors the min-content contribution at the base size found
        // under a min-content constraint, its min-content size: no floor at all, even when this
        // run found the base size under another (a fit-content width).
        if (item.flex_shrink <= 0 && clamped_by_basis && (max_content || !item.content_basis))
            size = fmax(size, item.flex_basis);
        return fmax(clamp_size(size, min_main, item.max_main), main_of(item.padding_border, row_)) + item.margin_main();
    }

    // The longest line of the items' hypothetical outer main sizes, lines breaking where one
    // would pass `limit` (a single line without it).
    float longest_line(std::optional<float> limit) const {
        float line = 0, longest = 0;
        std::size_t count = 0;
        for (const auto& item : items_) {
            const float outer = item.hypothetical_main + item.margin_main();
            if (limit && count > 0 && line + main_gap_ + outer > *limit + 0.001f) {
                longest = fmax(longest, line);
                line = 0;
                count = 0;
            }
            line += (count > 0 ? main_gap_ : 0) + outer;
            ++count;
        }
        return fmax(longest, line);
    }

    float gaps(std::size_t count) const { return count > 1 ? main_gap_ * static_cast<float>(count - 1) : 0.0f; }

    // 9.2 step 4: the container's main size, when its own style does not give it.
    // Deviation: an intrinsic main size sums the items' min- or max-content contributions
    // (the largest min-content one when wrapping) instead of the flex-fraction method of
    // 9.9.1, which browsers do not ship; the results agree except for unusual flex bases.
    void determine_main_size() {
        if (main_of(inner_, row_))
            return;
        float inner = 0;
        if (row_) {
            inner = row_content_width(main_of(available_, row_));
        } else {
            // A column's auto height is its content's: the longest line of hypothetical sizes,
            // lines breaking only at a definite max height.
            std::optional<float> limit = wrap_limit();
            if (ratio_line_limit_)
                limit = fmin(limit.value_or(INF), *ratio_line_limit_);
            inner = longest_line(wrap_ ? limit : std::nullopt);
        }
        float border = main_border_box(inner);
        main_of(inner_, row_) = border - main_of(padding_border_, row_);
        main_of(node_size_, row_) = border;
        if (style_.gap.width.kind == LengthPercentage::Kind::Percent ||
            style_.gap.height.kind == LengthPercentage::Kind::Percent)
            resolve_gaps();
    }

    // A row's content width under a constraint: the sum of its items' contributions (the largest
    // min-content one when wrapping); fit-content in a definite space.
    float row_content_width(AvailableSpace space) {
        auto sum_of = [&](bool max_content) {
            float sum = 0;
            for (auto& item : items_)
                sum += contribution(item, max_content);
            return sum + gaps(items_.size());
        };
        auto min_content = [&] {
            if (!wrap_)
                return sum_of(false);
            float widest = 0;
            for (auto& item : items_)
                widest = fmax(widest, contribution(item, false));
            return widest;
        };
        // A wrapping row's min-content size is its widest item's unclamped by its flex base size,
        // which may pass the sum of the max-content contributions that are: its max-content
        // size is never below it.
        auto max_content = [&] { return wrap_ ? fmax(sum_of(true), min_content()) : sum_of(true); };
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

    // The border-box main size around a content size, within the box's own limits.
    float main_border_box(float inner) const {
        float border = inner + main_of(padding_border_, row_);
        if (!row_)
            border = height_through_ratio(border);
        // The height through the ratio holds the padding and border: so does the width.
        else if (input_.carries_padding_through_ratio(style_) && !node_size_.height)
            border = fmax(border, padding_border_.height * *style_.aspect_ratio);
        if (inherent())
            border = clamp_size(border, main_of(own_.min, row_), main_of(own_.max, row_));
        return fmax(border, main_of(padding_border_, row_));
    }

    // A column breaks its lines at its own max height even when it is sized by its content; a
    // larger min height wins over it there too.
    std::optional<float> wrap_limit() const {
        if (row_ || !wrap_)
            return std::nullopt;
        auto max = resolve(style_.max_size.height, input_.parent_size.height);
        if (!max)
            return std::nullopt;
        const auto min = resolve(style_.min_size.height, input_.parent_size.height);
        return fmax(0.0f, fmax(fmax(*max, min.value_or(0.0f)), padding_border_.height) - padding_border_.height);
    }

    // An auto height from a width through the container's own aspect ratio; taller content
    // still grows it while its min height is auto (a row scrolling vertically overflows instead,
    // as Chromium has it).
    float height_through_ratio(float content_height) const {
        // Its content's size alone leaves the ratio out, as a block's does.
        if (!style_.aspect_ratio || *style_.aspect_ratio <= 0 || !node_size_.width || !inherent())
            return content_height;
        float height = *node_size_.width / *style_.aspect_ratio;
        const bool grows = style_.min_size.height.is_auto() && !(row_ && scrolls_vertically(style_));
        return grows ? fmax(height, content_height) : height;
    }

    // ---- Flex lines and flexible lengths ----
    // 9.3 step 5: collect items into flex lines.
    void collect_flex_lines() {
        // A column whose height its content gave breaks its lines only at a limit (its ratio's
        // height, its max height), as that content height was found: not again at that height,
        // which a negative margin may have made shorter than a line's running sum; but at a
        // height its parent handed down for another reason, there (see lines_at_known_height).
        const bool content_height = !row_ && !main_definite_ && !input_.lines_at_known_height;
        float limit = ratio_line_limit_.value_or(content_height ? INF : *main_of(inner_, row_));
        if (auto max = wrap_limit())
            limit = fmin(limit, *max);
        if (!wrap_) {
            lines_.push_back({0, items_.size()});
            return;
        }
        std::size_t begin = 0;
        float length = 0;
        for (std::size_t i = 0; i < items_.size(); ++i) {
            float outer = items_[i].hypothetical_main + items_[i].margin_main();
            if (i > begin && length + main_gap_ + outer > limit + 0.001f) {
                lines_.push_back({begin, i});
                begin = i;
                length = 0;
            }
            length += (i > begin ? main_gap_ : 0) + outer;
        }
        if (begin < items_.size() || lines_.empty())
            lines_.push_back({begin, items_.size()});
    }

    // 9.7: resolve the flexible lengths of one line.
    void resolve_flexible_lengths(FlexLine& line) {
        float inner_main = *main_of(inner_, row_);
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
            item.frozen = factor <= 0 || (growing && item.flex_basis > item.hypothetical_main) ||
                          (!growing && item.flex_basis < item.hypothetical_main);
            if (item.frozen)
                item.target_main = item.hypothetical_main;
            tally(item);
        }
        const float initial_free = free;

        // 4. Loop until no item is left to flex.
        for (;;) {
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
                auto& item = items_[i];
                if (item.frozen)
                    continue;
                if (remaining == 0) {
                    item.target_main = item.flex_basis;
                } else if (growing) {
                    item.target_main = item.flex_basis + remaining * (item.flex_grow / factor_sum);
                } else {
                    float scaled = item.flex_shrink * (item.flex_basis - main_of(item.padding_border, row_));
                    item.target_main = scaled_sum > 0 ? item.flex_basis - std::fabs(remaining) * (scaled / scaled_sum)
                                                      : item.flex_basis;
                }
                float clamped = fmax(clamp_size(item.target_main, item.min_main, item.max_main),
                                     main_of(item.padding_border, row_));
                item.violation = clamped - item.target_main;
                // A share that takes an item to its limit exactly may miss it by a float's last
                // bit: no violation (Chromium's fixed-point sizes meet it exactly).
                if (std::fabs(item.violation) < 1e-4f)
                    item.violation = 0;
                if (!growing && item.violation == 0 && remaining != 0 && engine_.children(item.slot).empty() &&
                    follows(Deviation::ShrunkLeafHeldAtLayoutUnit))
                    clamped = nearest_layout_unit(clamped);
                item.target_main = clamped;
                total += item.violation;
            }

            // e. Freeze over-flexed items.
            begin_tally();
            for (std::size_t i = line.begin; i < line.end; ++i) {
                auto& item = items_[i];
                if (!item.frozen &&
                    (total == 0 || (total > 0 && item.violation > 0) || (total < 0 && item.violation < 0)))
                    item.frozen = true;
                tally(item);
            }
        }
    }

    // ---- Cross sizes ----
    // 9.4 step 7: the hypothetical cross size of each item, laid out at its used main size.
    void determine_hypothetical_cross_sizes() {
        for (auto& item : items_) {
            if (item.definite_cross) {
                item.hypothetical_cross = *item.definite_cross;
                continue;
            }
            if (!row_ && wrap_ && !inner_.width) {
                // A wrapping column finding its width (its min- or max-content width, or its
                // fit-content width in a definite room): an item gives its own width there at
                // its height property (a ratio item's carried across, also where a flex basis
                // replaces that height), not at its flexed height (as Chromium has it).
                LayoutInput child_input;
                child_input.sizing_mode = SizingMode::InherentSize;
                child_input.parent_size = basis_;
                child_input.available = {available_.width, AvailableSpace::max_content()};
                item.hypothetical_cross = engine_.measure_in_place(item.slot, child_input, RequestedAxis::Width);
                continue;
            }
            if (!row_ && (!item.stretched || wrap_) && item.style->aspect_ratio && *item.style->aspect_ratio > 0 &&
                item.style->size.height.is_auto() && item.style->size.width.is_auto()) {
                // A column's ratio item with an auto height, not stretched: its width is its flexed
                // height's through the ratio, within its own limits, never held by its content's
                // min-content width (as Chromium has it; a set height holds it). Stretched in a
                // wrapping column, that is the cross size its line takes before stretching it. The
                // height is held at 1/64 px first, as Chromium holds it: a wrapping row may then
                // break a line its content just filled.
                item.hypothetical_cross = fmax(item.padding_border.width,
                                               clamp_size(layout_unit(item.target_main) * *item.style->aspect_ratio,
                                                          item.own.min.width, item.own.max.width));
                continue;
            }
            if (row_ && plain_leaf(engine_.node(item.slot))) {
                if (const Size<float>* size =
                        engine_.plain_leaf_answer(item.slot, CacheHead::AT_WIDTH, item.target_main)) {
                    item.hypothetical_cross = size->height;
                    continue;
                }
            }
            item.hypothetical_cross = cross_at_main(item, cross_of(available_, row_));
        }
    }

    // The item's cross size laid out at its used main size in the given room across.
    float cross_at_main(FlexItem& item, AvailableSpace cross_space) {
        LayoutInput child_input;
        child_input.sizing_mode = SizingMode::InherentSize;
        child_input.parent_size = basis_;
        main_of(child_input.known, row_) = item.target_main;
        child_input.height_indefinite = !row_ && item_height_indefinite(item);
        main_of(child_input.available, row_) = AvailableSpace::definite(item.target_main + item.margin_main());
        cross_of(child_input.available, row_) = cross_space;
        return engine_.measure_in_place(item.slot, child_input, row_ ? RequestedAxis::Height : RequestedAxis::Width);
    }

    static bool baseline_aligned(const FlexItem& item) { return item.baseline; }

    // A row's block item at the height its ratio and content give it at its width keeps the
    // ratio's height as its children's percentage basis, also once content grew it (as browsers
    // have it): laid out at its width alone, it finds that height again itself.
    // Stretched to just that height in a row whose definite height its parent gave it (not its
    // own height property, which browsers stretch the item to at once), it keeps it too.
    bool finds_own_ratio_height(FlexItem& item, float height) {
        if (!row_ || item.style->display != Display::Block || !item.style->aspect_ratio ||
            !(*item.style->aspect_ratio > 0) || item.leaf || item.own.size.height)
            return false;
        if (!item.definite_cross)
            return std::bit_cast<std::uint32_t>(height) == std::bit_cast<std::uint32_t>(item.hypothetical_cross);
        return !own_.size.height && std::fabs(cross_at_main(item, cross_of(available_, row_)) - height) <= 0.01f;
    }

    // The baselines of the items aligned by them, laid out at their hypothetical sizes (one
    // without a baseline has one synthesized from its border box's bottom edge). Across a
    // column the baseline is the items' left edge.
    void determine_baselines() {
        if (!any_baseline_)
            return;
        for (auto& item : items_) {
            if (!baseline_aligned(item))
                continue;
            if (!row_) {
                item.ascent = item.margin_cross_start + (wrap_reverse_ ? item.hypothetical_cross : 0.0f);
                continue;
            }
            LayoutInput child_input;
            child_input.run_mode = RunMode::PerformLayout;
            child_input.sizing_mode = SizingMode::InherentSize;
            child_input.parent_size = basis_;
            child_input.known = {item.target_main, item.hypothetical_cross};
            child_input.height_indefinite = item_height_indefinite(item);
            child_input.available = {AvailableSpace::definite(item.target_main + item.margin_main()),
                                     available_.height};
            if (finds_own_ratio_height(item, item.hypothetical_cross))
                child_input.known.height.reset();
            LayoutOutput out = engine_.compute(item.slot, child_input);
            float baseline = engine_.first_baseline(item.slot, out, inner_.width).value_or(item.hypothetical_cross);
            // A reversed cross axis measures from the bottom.
            item.ascent = item.margin_cross_start + (wrap_reverse_ ? item.hypothetical_cross - baseline : baseline);
        }
    }

    // A line's cross size from its items' hypothetical cross sizes and baselines.
    float line_content_cross(const FlexLine& line) const {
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
    void calculate_line_cross_sizes() {
        for (auto& line : lines_) {
            line.max_ascent = -INF;
            if (!any_baseline_)
                continue;
            for (std::size_t i = line.begin; i < line.end; ++i)
                if (baseline_aligned(items_[i]))
                    line.max_ascent = fmax(line.max_ascent, items_[i].ascent);
        }
        auto inner_cross = cross_of(inner_, row_);
        if (!wrap_ && inner_cross) {
            lines_[0].cross_size = *inner_cross;
            return;
        }
        for (auto& line : lines_)
            line.cross_size = line_content_cross(line);
        if (!wrap_ && inherent()) {
            float padding_border = cross_of(padding_border_, row_);
            auto min = cross_of(own_.min, row_);
            auto max = cross_of(own_.max, row_);
            lines_[0].cross_size =
                clamp_size(lines_[0].cross_size, min ? std::optional<float>(*min - padding_border) : std::nullopt,
                           max ? std::optional<float>(*max - padding_border) : std::nullopt);
        }
    }

    // 9.4 step 15: the container's cross size.
    void determine_container_cross_size() {
        if (cross_of(inner_, row_))
            return;
        float sum = 0;
        for (auto& line : lines_)
            sum += line.cross_size;
        if (lines_.size() > 1)
            sum += cross_gap_ * static_cast<float>(lines_.size() - 1);
        if (!row_ && wrap_ && available_.width.kind != AvailableSpace::Kind::MaxContent) {
            // 9.9.2: a column-wrap container's min-content width is its largest item's; in a
            // definite width it fits between that and its lines' sum.
            float largest = 0;
            for (auto& item : items_)
                largest = fmax(largest, item.hypothetical_cross + item.margin_cross());
            sum = available_.width.is_definite() ? fmin(sum, fmax(largest, available_.width.value)) : largest;
        }
        float border = sum + cross_of(padding_border_, row_);
        border = row_ ? height_through_ratio(border) : column_width_held_by_ratio(border);
        if (inherent())
            border = clamp_size(border, cross_of(own_.min, row_), cross_of(own_.max, row_));
        border = fmax(border, cross_of(padding_border_, row_));
        cross_of(inner_, row_) = border - cross_of(padding_border_, row_);
        cross_of(node_size_, row_) = border;
        // A single line is as long across as the container (here grown to its ratio's height).
        if (!wrap_)
            lines_[0].cross_size = *cross_of(inner_, row_);
        if (style_.gap.height.kind == LengthPercentage::Kind::Percent ||
            style_.gap.width.kind == LengthPercentage::Kind::Percent)
            resolve_gaps();
    }

    AlignContent align_content() const {
        // normal behaves as stretch in a flex container.
        return directional(style_.align_content.value_or(AlignContent::Stretch), wrap_reverse_);
    }

    float free_cross_space() const {
        float free = *cross_of(inner_, row_);
        for (auto& line : lines_)
            free -= line.cross_size;
        if (lines_.size() > 1)
            free -= cross_gap_ * static_cast<float>(lines_.size() - 1);
        return free;
    }

    // 9.4 step 9: align-content: stretch grows the lines into the container's cross size.
    // Deviation: applied against the container's final cross size (after min/max), as browsers do.
    void stretch_lines() {
        if (!wrap_ || align_content() != AlignContent::Stretch)
            return;
        float free = free_cross_space();
        if (free <= 0)
            return;
        for (auto& line : lines_)
            line.cross_size += free / static_cast<float>(lines_.size());
    }

    // 9.4 step 11: the used cross size of each item.
    void determine_used_cross_sizes() {
        for (auto& line : lines_) {
            for (std::size_t i = line.begin; i < line.end; ++i) {
                auto& item = items_[i];
                if (is_stretched(item)) {
                    item.used_cross = fmax(cross_of(item.padding_border, row_),
                                           clamp_size(line.cross_size - stretch_margin_cross(item, line.cross_size,
                                                                                             item.hypothetical_cross),
                                                      cross_of(item.own.min, row_), cross_of(item.own.max, row_)));
                } else if (!row_ && wrap_ && !item.definite_cross && !item.own.size.width &&
                           !(item.style->aspect_ratio && *item.style->aspect_ratio > 0) &&
                           line.cross_size - item.margin_cross() > item.hypothetical_cross) {
                    // A wrapping column's item fits its content to its line's width, which a wider
                    // item may have made larger than the container's (its height stays the one
                    // found at the container's width).
                    item.used_cross = cross_at_main(item, AvailableSpace::definite(line.cross_size));
                    // Its baseline, its left edge, moves with that width; the line's stays (as
                    // Chromium has it).
                    if (baseline_aligned(item) && wrap_reverse_)
                        item.ascent = item.margin_cross_start + item.used_cross;
                } else {
                    item.used_cross = item.hypothetical_cross;
                }
            }
        }
    }

    // ---- Alignment ----
    JustifyContent justify_content() const {
        auto justify = directional(style_.justify_content.value_or(AlignContent::FlexStart), reverse_);
        return justify == AlignContent::Stretch ? AlignContent::FlexStart : justify;
    }

    // 9.5 step 12: distribute the remaining free space along the main axis.
    void distribute_remaining_free_space() {
        float inner_main = *main_of(inner_, row_);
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
                distribution = distribute(justify_content(), free, item_count, reverse_);
            }
            float position = distribution.leading;
            for (std::size_t i = line.begin; i < line.end; ++i) {
                auto& item = items_[i];
                position += item.margin_main_start;
                item.offset_main = position;
                position += item.target_main + item.margin_main_end + main_gap_ + distribution.between;
            }
        }
    }

    // 9.6 steps 13 and 14: cross-axis auto margins, then align-self, within each line.
    void align_items_in_lines() {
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
    void align_flex_lines() {
        Distribution distribution{};
        if (wrap_) {
            auto mode = align_content();
            if (mode == AlignContent::Stretch)
                mode = AlignContent::FlexStart;
            distribution = distribute(mode, free_cross_space(), lines_.size(), wrap_reverse_);
        }
        float position = distribution.leading;
        for (auto& line : lines_) {
            line.offset_cross = position;
            position += line.cross_size + cross_gap_ + distribution.between;
        }
    }

    // ---- Placement ----
    // The item laid out at its used sizes (a leaf is just that size: no input is built for it).
    LayoutOutput lay_out_item(FlexItem& item) {
        Size<float> size;
        main_of(size, row_) = item.target_main;
        cross_of(size, row_) = item.used_cross;
        if (engine_.node(item.slot).traits & SETTLED_LEAF)
            return engine_.settled_leaf(size);
        LayoutInput child_input;
        child_input.run_mode = RunMode::PerformLayout;
        child_input.sizing_mode = SizingMode::InherentSize;
        child_input.parent_size = basis_;
        child_input.known = {size.width, size.height};
        child_input.height_indefinite = item_height_indefinite(item);
        child_input.lines_at_known_height = !row_ && child_input.height_indefinite &&
                                            lines_at_known_height(item, item.used_cross != item.hypothetical_cross);
        child_input.parent_percent_height_auto =
            style_.size.height.kind == Dimension::Kind::Percent && !own_.size.height;
        child_input.available = {AvailableSpace::definite(*inner_.width), AvailableSpace::definite(*inner_.height)};
        if (finds_own_ratio_height(item, item.used_cross))
            child_input.known.height.reset();
        if (!earlier_mains_.empty()) {
            const float earlier = earlier_mains_[static_cast<std::size_t>(&item - items_.data())];
            if (earlier == earlier)
                child_input.earlier_width = earlier;
        }
        return engine_.compute(item.slot, child_input);
    }

    // A row stretched across its parent's line (or flexed in a column) was first laid out at its
    // content's height, to find that line (or its flex base size and minimum): an item that is a row with percentage
    // vertical margins inside keeps what it took at its width there (see stretch_margin_cross), which differs when the
    // items' widths follow this row's height (a ratio item's, say). Found before any item is laid out, as that run lays
    // out their content again.
    void find_earlier_mains() {
        if (!row_ || wrap_ || !input_.known.height || !style_.size.height.is_auto() || style_.aspect_ratio ||
            input_.height_indefinite ||
            !std::ranges::any_of(items_, [&](const FlexItem& item) { return keeps_earlier_main(item); }) ||
            !(in_row_keeping_grown_height() || width_set_across_single_line_column()))
            return;
        LayoutInput content_height_input = input_;
        content_height_input.run_mode = RunMode::ComputeSize;
        content_height_input.axis = RequestedAxis::Both;
        content_height_input.known.height.reset();
        FlexAlgorithm content_height_run(engine_, slot_, content_height_input);
        content_height_run.run();
        if (content_height_run.items_.size() != items_.size())
            return;
        earlier_mains_.assign(items_.size(), std::numeric_limits<float>::quiet_NaN());
        for (std::size_t i = 0; i < items_.size(); ++i) {
            const float width = content_height_run.items_[i].target_main;
            if (keeps_earlier_main(items_[i]) && std::fabs(width - items_[i].target_main) > 0.001f)
                earlier_mains_[i] = width;
        }
    }
    // An item of a single-line column whose width is not its content's: set, or stretched.
    bool width_set_across_single_line_column() const {
        if (!in_column_flex())
            return false;
        const Style& parent = engine_.node(engine_.node(slot_).parent).style;
        if (parent.flex_wrap != FlexWrap::NoWrap)
            return false;
        if (own_.size.width)
            return true;
        const auto align = style_.align_self.value_or(parent.align_items.value_or(AlignItems::Stretch));
        return (align == AlignItems::Stretch || align == AlignItems::Normal) && !box_model_.margin_auto.left &&
               !box_model_.margin_auto.right;
    }
    // A single-line row item with a percentage vertical margin on a child.
    bool keeps_earlier_main(const FlexItem& item) const {
        const Style& style = *item.style;
        if (item.leaf || style.display != Display::Flex ||
            (style.flex_direction != FlexDirection::Row && style.flex_direction != FlexDirection::RowReverse) ||
            style.flex_wrap != FlexWrap::NoWrap)
            return false;
        return std::ranges::any_of(engine_.children(item.slot), [&](NodeId child) {
            const Style& child_style = engine_.node(slot_index(child)).style;
            return child_style.margin.top.kind == LengthPercentageAuto::Kind::Percent ||
                   child_style.margin.bottom.kind == LengthPercentageAuto::Kind::Percent;
        });
    }

    void place_items() {
        find_earlier_mains();
        float inner_main = *main_of(inner_, row_);
        float inner_cross = *cross_of(inner_, row_);
        Point<float> origin = box_model_.content_origin();
        for (auto& line : lines_) {
            for (std::size_t i = line.begin; i < line.end; ++i) {
                auto& item = items_[i];
                float main_offset = item.offset_main;
                float cross_offset = line.offset_cross + item.offset_cross;
                if (reverse_)
                    main_offset = inner_main - main_offset - item.target_main;
                if (wrap_reverse_)
                    cross_offset = inner_cross - cross_offset - item.used_cross;
                LayoutOutput out = lay_out_item(item);
                Size<float> size = out.size;
                Point<float> relative = engine_.relative_offset(item.slot, basis_);
                Point<float> location = row_ ? Point<float>{origin.x + main_offset, origin.y + cross_offset}
                                             : Point<float>{origin.x + cross_offset, origin.y + main_offset};
                engine_.place(item.slot, {location.x + relative.x, location.y + relative.y}, size);
                // Our baseline: the first line's baseline-aligned items', else its startmost
                // item's (the first line and item as the writing mode orders them: a reversed
                // axis starts from its last; a column wrapping in reverse starts from its leftmost line).
                const FlexLine& first_line = wrap_reverse_ ? lines_.back() : lines_.front();
                const std::size_t startmost = reverse_ ? line.end - 1 : line.begin;
                // A reversed row meets its startmost item last: an aligned item's baseline, which
                // every aligned item of the line shares, holds. A column's baseline is its
                // startmost item's, aligned or not (items share no baseline across it).
                if (&line == &first_line &&
                    (row_ ? !first_baseline_from_aligned_ && (i == startmost || baseline_aligned(item))
                          : i == startmost)) {
                    first_baseline_ =
                        location.y + engine_.first_baseline(item.slot, out, inner_.width).value_or(size.height);
                    first_baseline_from_aligned_ = baseline_aligned(item);
                }
            }
        }
        if (!out_of_flow_)
            return;
        for (auto child_id : engine_.children(slot_)) {
            auto child = slot_index(child_id);
            if (engine_.node(child).style.display == Display::None)
                engine_.hide_subtree(child);
        }
    }

    // 4.1: an absolutely positioned child's static position is that of a sole flex item.
    void place_absolute_children() {
        if (!out_of_flow_)
            return;
        Size<float> size = border_box();
        float inner_main = *main_of(inner_, row_);
        float inner_cross = *cross_of(inner_, row_);
        Point<float> origin = box_model_.content_origin();
        for (auto child_id : engine_.children(slot_)) {
            auto child = slot_index(child_id);
            const Style& style = engine_.node(child).style;
            if (style.position != Position::Absolute || style.display == Display::None)
                continue;
            auto static_position = [&](Size<float> outer) -> Point<float> {
                // Alone on its line the box is centred by space-around and space-evenly even
                // when it overflows: browsers apply no safe fallback to a static position.
                auto justify = justify_content();
                if (justify == AlignContent::SpaceAround || justify == AlignContent::SpaceEvenly)
                    justify = AlignContent::Center;
                float main_offset = distribute(justify, inner_main - main_of(outer, row_), 1, reverse_).leading;
                if (reverse_)
                    main_offset = inner_main - main_offset - main_of(outer, row_);
                // Baseline has no line to share here: it falls back to start.
                auto own = style.align_self.value_or(style_.align_items.value_or(AlignItems::Stretch));
                auto align = directional(own == AlignItems::Baseline ? AlignItems::Start : own, wrap_reverse_);
                float free = inner_cross - cross_of(outer, row_);
                float cross_offset = align == AlignItems::FlexEnd ? free : align == AlignItems::Center ? free / 2 : 0;
                if (wrap_reverse_)
                    cross_offset = inner_cross - cross_offset - cross_of(outer, row_);
                return row_ ? Point<float>{origin.x + main_offset, origin.y + cross_offset}
                            : Point<float>{origin.x + cross_offset, origin.y + main_offset};
            };
            engine_.layout_absolute_child(child, size, box_model_, StaticPositionRef(static_position));
        }
    }
};

// ---- Entry points ----
bool is_row(const Style& style) {
    return style.flex_direction == FlexDirection::Row || style.flex_direction == FlexDirection::RowReverse;
}

}  // namespace

LayoutOutput Engine::compute_flexbox(std::uint32_t slot, const LayoutInput& input) {
    ++tree.stats_.flex_runs;
    if (is_row(node(slot).style))
        return FlexAlgorithm<true>(*this, slot, input).run();
    return FlexAlgorithm<false>(*this, slot, input).run();
}

std::optional<std::pair<float, float>> Engine::flexbox_intrinsic_widths(std::uint32_t slot, const LayoutInput& input) {
    ++tree.stats_.flex_runs;
    if (is_row(node(slot).style))
        return FlexAlgorithm<true>(*this, slot, input).intrinsic_widths();
    return FlexAlgorithm<false>(*this, slot, input).intrinsic_widths();
}

}  // namespace flex_layout::detail
