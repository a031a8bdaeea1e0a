#pragma once
// The flex layout algorithm, as the steps of CSS Flexible Box Layout Level 1, section 9, one
// header per phase (the class below lists each header's steps): collecting items and lines
// (flex_items.hpp), base sizes (flex_base_sizes.hpp), intrinsic sizes (flex_intrinsic_sizes.hpp),
// resolving flexible lengths (flex_lengths.hpp), cross sizes (flex_cross_sizes.hpp), the earlier
// layouts a row keeps what it took in (flex_earlier_layouts.hpp), alignment and placement
// (flex_alignment.hpp); flexbox.cpp runs the steps in order. The steps reach the container only
// through the const set-up (FlexSetup) built with the run; what they find anew is the
// algorithm's own (see FlexSetup). Sizes are border-box; "inner" means the content box. The
// phase headers compile as one unit, flexbox.cpp, which instantiates the steps for both main axes
// where `run` calls them.

#include <algorithm>
#include <cmath>
#include <memory>
#include <tuple>
#include <utility>

#include "deviations.hpp"
#include "engine.hpp"

namespace flex_layout::detail::flex {
// Internal to flexbox.cpp, the one unit that includes the phase headers, and each step defined
// inline, so that the steps inline into their callers as they would in one file.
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
inline AlignContent directional(AlignContent align, bool reversed) {
    if (align == AlignContent::Start)
        return reversed ? AlignContent::FlexEnd : AlignContent::FlexStart;
    if (align == AlignContent::End)
        return reversed ? AlignContent::FlexStart : AlignContent::FlexEnd;
    return align;
}
inline AlignItems directional(AlignItems align, bool reversed) {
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
inline Distribution distribute(AlignContent mode, float free, std::size_t count, bool reversed) {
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
inline bool plain_leaf(const NodeData& node) {
    return node.leaf() && (node.traits & (KEEPS_PLAIN | LIMITED_LEAF)) == KEEPS_PLAIN;
}

// 9.1: every in-flow child is a flex item; absolutely positioned and hidden ones are not.
inline bool is_item(const Style& style) {
    return style.display != Display::None && style.position != Position::Absolute;
}

// ---- The set-up ----
// What the steps read of the container and never change, found once by the set-up step
// (flex_items.hpp) before any other: its frame as set up (edges, own sizes, the sizes its
// caller, style or ratio settled, whether its height is definite), its direction and wrap, its
// items' percentage basis and what its ratio settles; with it the rules that resolve the room
// and the gaps at a size. The algorithm holds it const. A later step that finds a value anew
// (the sizes, the basis, the ratio's line limit and basis) writes the algorithm's own member
// beside it (`found_*`, `ratio_*_kept_`), so that a reader sees which step changes what.
template <bool Row>
struct FlexSetup : ContainerFrame {
    FlexSetup(Engine& engine, std::uint32_t slot, const LayoutInput& input);

    bool reverse, wrap, wrap_reverse;
    bool main_definite = false;               // a main size the items' flexed sizes may resolve against
    Size<std::optional<float>> basis{};       // percentages of the items resolve against this
    std::optional<float> ratio_inner_height;  // a row's height from its ratio, before its content
    std::optional<float> ratio_line_limit;    // a wrapping column's lines break at its ratio's height (or own)
    bool grow_to_content = false;             // a column's content grows it past its ratio's height
    bool ratio_basis = false;                 // the ratio's height is the basis until its content is known

    // 9.2 step 2: the room on each axis for a content box of `inner`.
    Size<AvailableSpace> available_at(const Size<std::optional<float>>& inner) const;
    // The gaps against a content box of `inner`, percentages of an indefinite height against
    // `items_basis` (a ratio's height while `ratio_basis_kept` holds).
    Size<float> gaps_at(const Size<std::optional<float>>& inner, const Size<std::optional<float>>& items_basis,
                        bool ratio_basis_kept) const;
    bool ratio_with_auto_height() const;
    bool handed_definite_height() const;
    bool in_column_flex() const;
    bool in_row_keeping_grown_height() const;
    const Style* single_line_column_parent() const;

private:
    const Style* parent_style() const;
    static constexpr bool row_ = Row;
    bool lays_out_unscrolled() const;
    bool handed_height_over_ratio() const;
    bool ratio_height_auto() const;
    float ratio_inner_height_at(const OwnSizes& own) const;
    void size_width_first();
    void settle_row_ratio_height();
    void settle_column_ratio_height();
    void floor_column_at_ratio_height();
};

// Templated on the main axis: the steps read main and cross sides everywhere, and a run
// decides each at compile time instead of on every access.
template <bool Row>
class FlexAlgorithm {
public:
    FlexAlgorithm(Engine& engine, std::uint32_t slot, const LayoutInput& input) : setup_(engine, slot, input) {}

    LayoutOutput run();
    // Both intrinsic widths (min-content, max-content) from one run, for a width query under
    // either constraint: a single-line column reads each child's pair, a row builds its items
    // once. None where each constraint needs its own run.
    std::optional<std::pair<float, float>> intrinsic_widths();

private:
    static constexpr bool row_ = Row;
    const FlexSetup<Row> setup_;
    // The steps' own findings, each starting from the set-up's value. The border and content
    // box as found: the main and cross size steps (and a column's growth to its content) fill
    // them in.
    Size<std::optional<float>> found_size_ = setup_.node_size_;
    Size<std::optional<float>> found_inner_ = setup_.inner_;
    // The items' percentage basis, found again once a size is known (see find_items_again).
    Size<std::optional<float>> found_basis_ = setup_.basis;
    // The room on each axis and the gaps at the sizes found so far (the caller's room and the
    // style's gaps resolved; see determine_available_space, resolve_gaps).
    Size<AvailableSpace> found_available_{};
    float found_main_gap_ = 0, found_cross_gap_ = 0;
    bool ratio_lines_kept_ = true;                // see keep_lines_at_ratio_height
    bool ratio_basis_kept_ = setup_.ratio_basis;  // see keep_ratio_basis
    Scratch storage_;
    std::vector<FlexItem>& items_ = (*storage_).items;
    std::vector<FlexLine>& lines_ = (*storage_).lines;
    std::vector<float>& earlier_mains_ = (*storage_).earlier_mains;  // NaN: none
    std::optional<float> first_baseline_;
    bool first_baseline_from_aligned_ = false;
    bool any_baseline_ = false;  // an item aligned by its baseline
    bool out_of_flow_ = false;   // a hidden or absolutely positioned child
    union {
        BoxModel resolved_box_;  // see box_of; set only there, as most runs never need it
    };
    struct FitLayout {
        float inner_width, line_cross;
    };
    std::optional<FitLayout> fit_layout_;  // see stretch_margin_cross
    bool fit_layout_found_ = false;
    std::optional<bool> one_line_earlier_;  // see one_line_at_narrower_earlier_width

    bool inherent() const { return setup_.inherent(); }
    // See ContainerFrame::border_box.
    Size<float> border_box() const {
        return {found_size_.width.value_or(setup_.padding_border_.width),
                found_size_.height.value_or(setup_.padding_border_.height)};
    }
    // The content box of the border box found so far.
    void resolve_inner() {
        if (found_size_.width)
            found_inner_.width = fmax(0.0f, *found_size_.width - setup_.padding_border_.width);
        if (found_size_.height)
            found_inner_.height = fmax(0.0f, *found_size_.height - setup_.padding_border_.height);
    }
    // The content box found so far as the items resolve percentages against it.
    Size<std::optional<float>> percent_basis() const {
        return {found_inner_.width, setup_.height_definite_ ? found_inner_.height : std::nullopt};
    }
    // The lines still break at the ratio's height (see keep_lines_at_ratio_height).
    std::optional<float> ratio_line_limit() const { return ratio_lines_kept_ ? setup_.ratio_line_limit : std::nullopt; }

    // Found once per item when the items are generated.
    static bool is_stretched(const FlexItem& item) { return item.stretched; }

    // Each flex item among the children, read from its node without building an item: its
    // slot, node, box model (good until the next child's), and padding and border.
    template <class F>
    void for_each_item_child(F&& visit) {
        for (auto child_id : setup_.engine_.children(setup_.slot_)) {
            const auto child = slot_index(child_id);
            const NodeData& node_data = setup_.engine_.node(child);
            if (!is_item(node_data.style))
                continue;
            const BoxModel& box_model = box_of(child, node_data);
            visit(child, node_data, box_model, padding_border(node_data, box_model));
        }
    }

    // A percentage height against an indefinite height, which behaves as auto.
    static bool percent_height_as_auto(const FlexItem& item) {
        return item.style->size.height.kind == LengthPercentageAuto::Kind::Percent && !item.own.size.height;
    }

    template <class... L>
    static bool all_of_auto(const L&... lengths) {
        return (lengths.is_auto() && ...);
    }

    // A column keeps its items' flex base sizes and limits at a width, when only that width
    // feeds them: no item has a percentage that its height could resolve, nor is a grid (whose
    // rows share out the height offered). Its final layout (at a height its height query did not
    // know) then flexes the items from them without asking them again.
    static constexpr std::size_t KEPT_PER_ITEM = 5;

    float gaps(std::size_t count) const { return count > 1 ? found_main_gap_ * static_cast<float>(count - 1) : 0.0f; }

    static bool baseline_aligned(const FlexItem& item) { return item.baseline; }

    // Collecting items and lines (flex_items.hpp).
    void keep_lines_at_ratio_height();
    void keep_ratio_basis();
    void find_items_again();
    void keep_row_ratio_basis();
    bool in_wrapping_column_flex(std::uint32_t slot) const;
    void grow_to_content();
    float grown_height() const;
    void resolve_gaps();
    const BoxModel& box_of(std::uint32_t child, const NodeData& node_data);
    void generate_flex_items();
    bool items_use_percentages() const;
    void determine_available_space();
    float longest_line(std::optional<float> limit) const;
    std::optional<float> wrap_limit() const;
    void collect_flex_lines();

    // Base sizes (flex_base_sizes.hpp).
    const std::optional<float>& sizing_cross(FlexItem& item);
    LayoutInput content_input(FlexItem& item, AvailableSpace main_space);
    float content_main(FlexItem& item, AvailableSpace main_space);
    const Size<float>* kept_content(FlexItem& item, AvailableSpace main_space);
    std::optional<float> ratio_main(const FlexItem& item) const;
    float automatic_minimum(FlexItem& item);
    std::optional<float> definite_inner_cross() const;
    void determine_definite_cross(FlexItem& item, const std::optional<float>& inner_cross);
    void keep_main_sizes();
    bool reuse_main_sizes();
    void keep_flex_bases();
    bool reuse_flex_bases();
    void determine_flex_base_sizes();
    void determine_flex_base_size(FlexItem& item, const std::optional<float>& basis);
    static bool scrolls_along_main(const FlexItem& item);
    static bool main_through_unset_ratio(const FlexItem& item);
    static bool set_width_capped_by_carried_max(const FlexItem& item);
    void determine_main_limits(FlexItem& item, bool basis_from_content);
    void carry_cross_limits(FlexItem& item, bool basis_from_content, bool scrolls_main);
    void determine_main_size();
    float main_border_box(float inner) const;
    float height_through_ratio(float content_height) const;

    // Intrinsic sizes (flex_intrinsic_sizes.hpp).
    std::optional<Size<float>> column_width_only();
    std::pair<float, float> column_widths(AvailableSpace space, std::optional<AvailableSpace> second);
    float column_width_held_by_ratio(float border_box) const;
    std::optional<std::pair<float, float>> plain_row_widths();
    bool stretched_ratio_min_unheld(const FlexItem& item) const;
    float contribution(FlexItem& item, bool max_content);
    float row_content_width(AvailableSpace space);

    // Resolving flexible lengths (flex_lengths.hpp).
    void resolve_flexible_lengths(FlexLine& line);
    float flex_item(FlexItem& item, float remaining, bool growing, float factor_sum, float scaled_sum);
    static bool over_flexed(const FlexItem& item, float total);

    // Cross sizes (flex_cross_sizes.hpp).
    bool item_height_indefinite(const FlexItem& item) const;
    bool lines_at_known_height(const FlexItem& item, bool widened) const;
    bool earlier_fit_may_apply();
    bool at_content_main_size(const FlexItem& item) const;
    static bool width_from_content(const FlexItem& item);
    float stretch_margin_cross(const FlexItem& item, float line_cross, std::optional<float> hypothetical_cross);
    // Rare, kept out of the runs that stretch items (as earlier_line_margins).
    [[gnu::noinline]] float earlier_margin_cross(const FlexItem& item, float line_cross,
                                                 std::optional<float> hypothetical_cross);
    bool percent_besides_margins_counted(const Style& style) const;
    void determine_hypothetical_cross_sizes();
    float cross_at_main(FlexItem& item, AvailableSpace cross_space);
    bool finds_own_ratio_height(FlexItem& item, float height);
    void determine_baselines();
    float line_content_cross(const FlexLine& line) const;
    void calculate_line_cross_sizes();
    void determine_container_cross_size();
    float free_cross_space() const;
    void stretch_lines();
    void determine_used_cross_sizes();

    // Earlier layouts (flex_earlier_layouts.hpp).
    static bool main_through_ratio(const FlexItem& item);
    bool single_line_at_earlier_width() const;
    bool one_line_at_narrower_earlier_width();
    const std::optional<FitLayout>& fit_layout();
    LayoutInput column_fit_question() const;
    std::optional<FitLayout> padding_unresolved_fit_layout(const LayoutInput& fit_input, float width);
    FitLayout layout_at_width(float width, AvailableSpace available_width, bool percent_height_as_auto = false);
    bool ratio_wrap_fit() const;
    std::optional<FitLayout> ratio_wrap_fit_layout();
    std::optional<FitLayout> earlier_width_fit_layout();
    // Rare: kept out of stretch_margin_cross, which inlines into every run.
    [[gnu::noinline]] std::optional<float> earlier_line_margins(const FlexItem& item, float line_cross) const;
    bool fit_in_single_line_column() const;
    bool automatic_minimum_measured(std::uint32_t column) const;
    bool width_measured_from_content(std::uint32_t box) const;
    std::uint32_t fit_holder(float& inset) const;
    static bool sized_by_ratio_alone(const NodeData& node);
    bool passes_width_to_child(std::uint32_t box) const;
    static bool fit_width_measured_without_containing(const Style& style);
    static bool sized_by_percent_width_alone(const NodeData& node);
    std::optional<FitLayout> ratio_holder_fit_layout();
    void find_earlier_mains();
    bool width_set_across_single_line_column() const;
    bool keeps_earlier_main(const FlexItem& item) const;

    // Alignment (flex_alignment.hpp).
    AlignContent align_content() const;
    JustifyContent justify_content() const;
    void distribute_remaining_free_space();
    void align_items_in_lines();
    void align_flex_lines();
    LayoutOutput lay_out_item(FlexItem& item);
    void place_items();
    void place_absolute_children();
};

}  // namespace

}  // namespace flex_layout::detail::flex
