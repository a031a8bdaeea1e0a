#pragma once
// Internals shared by the formatting contexts: node storage, the per-node caches, the input and
// output of one box's layout, and the resolution of lengths against a containing block.

#include <array>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "deviations.hpp"
#include "flex_layout/tree.hpp"

namespace flex_layout::detail {

// std::fmax and std::fmin, inlined (the library calls cost more than the comparisons): a NaN
// operand gives the other one.
inline float fmax(float a, float b) { return a != a ? b : (b > a ? b : a); }
inline float fmin(float a, float b) { return a != a ? b : (b < a ? b : a); }

constexpr std::uint32_t NO_PARENT = std::numeric_limits<std::uint32_t>::max();
constexpr float INF = std::numeric_limits<float>::infinity();

// ComputeSize only answers the box's size; PerformLayout also places its descendants.
enum class RunMode : std::uint8_t { ComputeSize, PerformLayout };
// InherentSize applies the box's own size, min and max properties; ContentSize ignores them
// (the caller wants the size its content gives, e.g. a flex base size or a minimum).
enum class SizingMode : std::uint8_t { ContentSize, InherentSize };

// A set of adjoining vertical margins: the largest positive and the most negative.
struct CollapsibleMargin {
    float positive = 0.0f;
    float negative = 0.0f;

    static CollapsibleMargin from(float margin) {
        return margin >= 0 ? CollapsibleMargin{margin, 0} : CollapsibleMargin{0, margin};
    }
    CollapsibleMargin with(CollapsibleMargin other) const {
        return {fmax(positive, other.positive), fmin(negative, other.negative)};
    }
    float resolve() const { return positive + negative; }
};

// Which dimensions a ComputeSize caller needs: answering only one lets a box skip the work the
// other needs (a row asked for its width does not lay out its items' heights).
enum class RequestedAxis : std::uint8_t { Both, Width, Height };

struct LayoutInput {
    RunMode run_mode = RunMode::PerformLayout;
    RequestedAxis axis = RequestedAxis::Both;
    SizingMode sizing_mode = SizingMode::InherentSize;
    Size<std::optional<float>> known{};        // border-box sizes the parent has settled
    Size<std::optional<float>> parent_size{};  // containing block, for percentages
    Size<AvailableSpace> available{};          // room for the box's margin box
    bool in_block_flow = false;                // a block box whose margins may join its children's
    // The known height is the box's auto height as its parent measured it: its children's
    // percentage heights behave as auto against it.
    bool height_indefinite = false;
    // Both of the box's sides are set, so its ratio carries nothing: a width from its content
    // does not hold its padding and border carried through the ratio (an absolute box's floor).
    bool sides_set = false;
    // A wrapping column handed a height its parent flexed it to, stretched it across a line at,
    // or that its set height gave while its content was its basis, breaks its lines there: that
    // is its main size, though not definite for percentages; the very height its content gave
    // keeps the lines it found. A grid that a wrapping column's line stretched
    // wider is laid out again at its held height likewise, and its rows share out that height.
    bool lines_at_known_height = false;
    // A grid item's border-box width in its grid's first column pass, when the columns were
    // sized again at the rows' heights and changed it (see flexbox's stretch_margin_cross); a
    // block filling it across gets its own width then (see the block's earlier_child_width).
    std::optional<float> earlier_width;
    // The containing block's height was first found from the content with the box in it (a
    // grid's content-sized row, or a block stretched to one): a percentage height that comes out
    // at the content's own height keeps the layout it had as auto there
    // (PercentHeightMeasuredAsAutoKeepsLayout sets it).
    bool containing_height_measured = false;
    // The parent's percentage height found no height to resolve against, so it is auto, though
    // the parent hands its items a height (one it was flexed to, say).
    bool parent_percent_height_auto = false;

    // Whether a width from the content holds the padding and border the ratio carries across.
    bool carries_padding_through_ratio(const Style& style) const {
        return style.aspect_ratio && *style.aspect_ratio > 0 && !sides_set;
    }
};

struct LayoutOutput {
    Size<float> size{};
    // Only meaningful for boxes laid out with in_block_flow: their outer vertical margins after
    // joining those of their first and last children. A box that collapses through has its top
    // one without its bottom margins (where its top border edge sits) and its bottom one with all.
    CollapsibleMargin margin_top{};
    CollapsibleMargin margin_bottom{};
    bool collapses_through = false;
    // From a PerformLayout of a container: its first baseline, from its border-box top (none
    // when no child gives one). Leaves answer through Engine::first_baseline.
    std::optional<float> first_baseline{};
};

// What a cache entry is keyed on (all of a LayoutInput but the run mode and axis), packed so
// that two keys compare as plain values: an absent value is 0 with its presence bit clear.
struct CacheKey {
    float known_width, known_height;
    float parent_width, parent_height;
    float available_width, available_height;
    float earlier_width;
    std::uint32_t bits;
    friend bool operator==(const CacheKey&, const CacheKey&) = default;
};
CacheKey cache_key(const LayoutInput& input);

// What of a node's cached results a query reads first, kept in the node's first cache line so
// that a query without an answer reads nothing else: which entries hold one (and for which axis),
// a byte of each entry's key, and the answers that need no key (see Engine::compute): the sizes
// under the min- and max-content constraints, and the size at the last width given.
struct CacheHead {
    static constexpr std::uint8_t SIZE_ENTRIES = 4;
    static constexpr std::uint8_t FINAL = SIZE_ENTRIES;  // the last PerformLayout
    // Valid bits of the slots, after those of the entries.
    static constexpr unsigned MIN_CONTENT = 5, MAX_CONTENT = 6, AT_WIDTH = 7;
    // The slot of a width under that constraint (0 for a definite space, which none keeps).
    static unsigned intrinsic_slot(AvailableSpace width) {
        return width.kind == AvailableSpace::Kind::MinContent   ? MIN_CONTENT
               : width.kind == AvailableSpace::Kind::MaxContent ? MAX_CONTENT
                                                                : 0;
    }

    std::uint8_t valid = 0;  // bit i: entry i, or slot i
    std::uint8_t next = 0;   // the size entry to replace next
    std::uint16_t axes = 0;  // two bits an entry or slot (at 2 * i): the RequestedAxis it answers
    std::array<std::uint8_t, SIZE_ENTRIES> tags{};  // of the size entries
    // The slots' answers; AT_WIDTH's width is the width it was given.
    std::array<Size<float>, 3> slots{};

    RequestedAxis axis_of(unsigned i) const { return static_cast<RequestedAxis>((axes >> (2 * i)) & 3u); }
    void set_axis(unsigned i, RequestedAxis axis) {
        axes = static_cast<std::uint16_t>((axes & ~(3u << (2 * i))) | static_cast<unsigned>(axis) << (2 * i));
    }
    bool holds(unsigned i, RequestedAxis axis) const {
        return (valid & (1u << i)) && (axis_of(i) == RequestedAxis::Both || axis_of(i) == axis);
    }
    void keep(unsigned slot, RequestedAxis axis, Size<float> size) {
        valid |= static_cast<std::uint8_t>(1u << slot);
        set_axis(slot, axis);
        slots[slot - MIN_CONTENT] = size;
    }
    void clear() {
        valid = 0;
        next = 0;
    }
};

// A node's results keyed on everything that can change them; dropped when the node or a
// descendant changes. An entry is one cache line; none is written before it holds an answer.
struct NodeCache {
    struct alignas(64) Entry {
        CacheKey key;
        LayoutOutput output;
    };
    union Slot {
        Entry entry;
        Slot() {}  // left unset: the head says which slots hold an answer
    };
    std::array<Slot, CacheHead::SIZE_ENTRIES + 1> slots;
    NodeCache() {}
};

// What the cache needs to know of a node, worked out once when its style or children are set.
enum StyleTrait : std::uint8_t {
    SIZES_ITSELF = 1,     // a size, min, max or aspect ratio
    USES_CONTAINING = 2,  // a percentage of the containing block anywhere
    PERCENT_BOX = 4,      // a percentage padding or margin
    // A shown leaf: the size its parent settles is its size.
    SETTLED_LEAF = 8,
    // Its head's slots keep its answers (see plain_slot): nothing of its own style sizes it,
    // and it is a leaf other than a grid, or a flex container (a grid shares out the height
    // offered, a block reports margins and baselines).
    KEEPS_PLAIN = 16,
    OFFSET = 32,  // relatively positioned by an inset
    // No padding, border, margin or scrollbar gutter: its resolved box model is all zero, and
    // is not kept (see ResolvedStyle).
    EMPTY_BOX = 64,
    // A leaf that keeps its answers (KEEPS_PLAIN) although px min or max sizes limit it: its
    // slots hold its content's answers (a question of its content size), and a question of its
    // own size applies the limits on the way out (see Engine::limited_leaf).
    LIMITED_LEAF = 128,
};
std::uint8_t style_traits(const Style& style);
std::uint8_t node_traits(const Style& style, bool leaf);

inline std::uint32_t slot_index(NodeId id) { return static_cast<std::uint32_t>(id.key & 0xffffffffu); }

// ---- lengths ---------------------------------------------------------------------------

// A length held at 1/64 px, truncated toward zero (2 % of 532 px is 10.625, not 10.64).
inline float layout_unit(float length) { return std::trunc(length * 64.0f) / 64.0f; }
// A resolved percentage (padding, gap, margin, size, inset, flex basis): see
// PercentageHeldAtLayoutUnit.
inline float resolved_percentage(float length) {
    return follows(Deviation::PercentageHeldAtLayoutUnit) ? layout_unit(length) : length;
}
// A shrunk flex item's size is held at the nearest 1/64 px instead.
inline float nearest_layout_unit(float length) { return std::round(length * 64.0f) / 64.0f; }
// The width a height gives through an aspect ratio (see RatioWidthHeldAtLayoutUnit).
inline float ratio_width(float height, float ratio) {
    const float width = height * ratio;
    return follows(Deviation::RatioWidthHeldAtLayoutUnit) ? layout_unit(width) : width;
}

inline std::optional<float> resolve(const LengthPercentageAuto& length, std::optional<float> basis) {
    switch (length.kind) {
        case LengthPercentageAuto::Kind::Length:
            return length.value;
        case LengthPercentageAuto::Kind::Percent:
            if (basis)
                return resolved_percentage(length.value * *basis);
            return std::nullopt;
        case LengthPercentageAuto::Kind::Auto:
            return std::nullopt;
    }
    return std::nullopt;
}

inline float resolve_or_zero(const LengthPercentage& length, std::optional<float> basis) {
    if (length.kind == LengthPercentage::Kind::Length)
        return length.value;
    return basis ? resolved_percentage(length.value * *basis) : 0.0f;
}

inline Size<std::optional<float>> resolve(const Size<Dimension>& sizes, Size<std::optional<float>> basis) {
    return {resolve(sizes.width, basis.width), resolve(sizes.height, basis.height)};
}

template <class T>
std::optional<T> either(std::optional<T> a, std::optional<T> b) {
    return a ? a : b;
}

inline Size<std::optional<float>> either(Size<std::optional<float>> a, Size<std::optional<float>> b) {
    return {either(a.width, b.width), either(a.height, b.height)};
}

// CSS order: max first, then min (min wins when they conflict). The limits are read where they
// lie: a copy of an optional just built field by field is read back whole and stalls.
inline float clamp_size(float value, const std::optional<float>& min, const std::optional<float>& max) {
    if (max)
        value = fmin(value, *max);
    if (min)
        value = fmax(value, *min);
    return value;
}
inline std::optional<float> clamp_size(const std::optional<float>& value, const std::optional<float>& min,
                                       const std::optional<float>& max) {
    if (!value)
        return value;
    return clamp_size(*value, min, max);
}

// How far align-content moves a block container's content down, given the room left below it.
float content_shift(std::optional<AlignContent> align, float free);

inline bool is_flex_row(const Style& style) {
    return style.display == Display::Flex &&
           (style.flex_direction == FlexDirection::Row || style.flex_direction == FlexDirection::RowReverse);
}

// A flex column whose items may wrap into more lines (its width then follows its height).
inline bool is_wrapping_column(const Style& style) {
    return style.display == Display::Flex && style.flex_wrap != FlexWrap::NoWrap &&
           (style.flex_direction == FlexDirection::Column || style.flex_direction == FlexDirection::ColumnReverse);
}

// A height, min or max height that is a percentage of the containing block's height.
inline bool has_percent_height(const Style& style) {
    return style.size.height.kind == LengthPercentageAuto::Kind::Percent ||
           style.min_size.height.kind == Dimension::Kind::Percent ||
           style.max_size.height.kind == Dimension::Kind::Percent;
}

// A wrapping column whose lines break at a percentage of its containing block's height (its
// height, min or max height): its width follows that height.
inline bool wraps_at_percent_height(const Style& style) {
    return is_wrapping_column(style) && has_percent_height(style);
}

// Kinds read as bits, every field at once: only Percent has bit 0 set.
static_assert(static_cast<unsigned>(LengthPercentageAuto::Kind::Percent) == 1 &&
              static_cast<unsigned>(LengthPercentage::Kind::Percent) == 1 &&
              static_cast<unsigned>(LengthPercentageAuto::Kind::Length) == 0 &&
              static_cast<unsigned>(LengthPercentage::Kind::Length) == 0);
template <class... L>
bool any_percent(const L&... lengths) {
    return ((static_cast<unsigned>(lengths.kind) | ...) & 1u) != 0;
}

// Whether the box resolves a percentage of its containing block other than its margins' and
// insets' (its padding, size, min or max size).
// (`height_aside`: but a percentage height.)
bool percent_besides_margins(const Style& style, bool height_aside = false);

// What a measure callback answers, held to sizes the engine can use: a NaN or a negative size
// counts as 0 (fmax gives the other operand for a NaN).
inline Size<float> sane(Size<float> size) { return {fmax(0.0f, size.width), fmax(0.0f, size.height)}; }

inline bool has_aspect_ratio(const Style& style) { return style.aspect_ratio && *style.aspect_ratio > 0; }

inline bool is_scroll_container(const Style& style) {
    auto scrolls = [](Overflow overflow) { return overflow == Overflow::Hidden || overflow == Overflow::Scroll; };
    return scrolls(style.overflow.x) || scrolls(style.overflow.y);
}

// Whether a scroll container scrolls its content's height (width) rather than growing with it:
// a visible axis beside a scrolling one scrolls too, and a clipped one may stay clipped, its
// content growing it (see ClipBesideScrollStaysClipped).
inline bool scrolls_vertically(const Style& style) {
    return is_scroll_container(style) &&
           (style.overflow.y != Overflow::Clip || !follows(Deviation::ClipBesideScrollStaysClipped));
}
inline bool scrolls_horizontally(const Style& style) {
    return is_scroll_container(style) &&
           (style.overflow.x != Overflow::Clip || !follows(Deviation::ClipBesideScrollStaysClipped));
}

// Padding, border and margin of a box, resolved against its containing block's width (CSS
// resolves percentage padding and margin on both axes against the inline size).
struct BoxModel {
    Rect<float> padding{};
    Rect<float> border{};
    Rect<float> margin{};  // auto margins count as 0 here
    Rect<bool> margin_auto{};
    Size<float> scrollbar{};  // gutter reserved at the right (width) and bottom (height)

    Size<float> padding_border() const {
        return {padding.left + padding.right + border.left + border.right + scrollbar.width,
                padding.top + padding.bottom + border.top + border.bottom + scrollbar.height};
    }
    Size<float> margin_sum() const { return {margin.left + margin.right, margin.top + margin.bottom}; }
    Point<float> content_origin() const { return {border.left + padding.left, border.top + padding.top}; }
    // The padding box of a border box of `size` less its scrollbars. The vertical one takes its
    // room from the content box alone (a box too narrow for it keeps its horizontal padding), the
    // horizontal one from the padding box, down to nothing, as Chromium has them.
    Size<float> scrollport(Size<float> size) const {
        return {
            fmax(0.0f, fmax(padding.left + padding.right, size.width - border.left - border.right - scrollbar.width)),
            fmax(0.0f, size.height - border.top - border.bottom - scrollbar.height)};
    }
};

BoxModel box_model(const Style& style, std::optional<float> containing_width);

// The least a box's border box can be: its padding and border. `padding_border` also holds the
// room its scrollbars take from its content box, which a box narrower (or shorter) than that
// squeezes to nothing: its content box is then empty.
inline Size<float> scrollbar_gutter(const Style& style) {
    if (style.overflow.x != Overflow::Scroll && style.overflow.y != Overflow::Scroll)
        return {};
    const float gutter = fmax(0.0f, style.scrollbar_width);
    return {style.overflow.y == Overflow::Scroll ? gutter : 0.0f, style.overflow.x == Overflow::Scroll ? gutter : 0.0f};
}
inline Size<float> least_size(Size<float> padding_border, const Style& style) {
    const Size<float> gutter = scrollbar_gutter(style);
    return {padding_border.width - gutter.width, padding_border.height - gutter.height};
}

// The box's own size, min and max, resolved against its containing block, with the aspect
// ratio carried across, never smaller than its padding and border.
struct OwnSizes {
    Size<std::optional<float>> size{};
    Size<std::optional<float>> min{};
    Size<std::optional<float>> max{};
};
// `transfer_ratio` false leaves a side the ratio would give empty (a flex item's cross size
// must still be stretchable, and its ratio applies to its flexed size).
OwnSizes resolve_own_sizes(const Style& style, Size<std::optional<float>> containing, Size<float> padding_border,
                           bool transfer_ratio = true);

// A node: five cache lines, what every query reads in the first (children, traits, the cache
// head, its padding and border), then its style. What else it resolves of its style, and its
// layout, sit in vectors apart (see ResolvedStyle): a tree is walked several times a
// computation, and the fewer lines and pages a node spans, the faster.
struct alignas(64) NodeData {
    // Its children, in the tree's one list of every node's children (see Engine::children).
    std::uint32_t first_child = 0;
    std::uint32_t child_count = 0;
    std::uint32_t parent = NO_PARENT;
    std::uint8_t traits = 0;
    bool has_context = false;
    // A child's width comes from this box's height: a ratio carries a percentage height of it
    // across (see width_from_containing_height). Kept up to date as the children's styles change.
    bool child_width_from_height = false;
    // A child with children of its own has a percentage height, min or max height: its content
    // may take its width from the height it resolves against this box's.
    bool child_percent_height_content = false;
    CacheHead cache{};
    Size<float> padding_border{};  // the box's padding and border: exact unless it has percentages
    Style style;

    NodeData(const Style& node_style, bool context, std::uint32_t first, std::uint32_t count);
    bool leaf() const { return child_count == 0; }
    static constexpr bool head_in_one_line();
};

constexpr bool NodeData::head_in_one_line() { return offsetof(NodeData, style) <= 64; }
static_assert(NodeData::head_in_one_line(), "what every query reads spans two cache lines");
static_assert(sizeof(NodeData) == 5 * 64, "a node spans more than five cache lines");

// What a node resolves of its style once when it is set, exact unless it has percentages (see
// traits), kept by slot and written only when the node needs it: its box model unless it has
// none (EMPTY_BOX), its own sizes (without the ratio carried across) when it sizes itself
// (SIZES_ITSELF). Most nodes leave it untouched.
struct ResolvedStyle {
    union {
        BoxModel box;
    };
    union {
        OwnSizes own;
    };
    ResolvedStyle() {}  // NOLINT: see above
};
inline constexpr BoxModel NO_BOX{};

// A node's padding and border, given the box model resolved for it.
inline Size<float> padding_border(const NodeData& node, const BoxModel& resolved) {
    return (node.traits & PERCENT_BOX) ? resolved.padding_border() : node.padding_border;
}

// A box whose width its containing block's height may give: its ratio carries a percentage
// height, min or max height across (not onto a width of its own).
inline bool width_from_containing_height(const Style& style) {
    return style.aspect_ratio && *style.aspect_ratio > 0 && has_percent_height(style) &&
           style.size.width.kind != LengthPercentageAuto::Kind::Length;
}

// A single-line flex column without a ratio: its width is its widest item's, whatever its
// height (an item's width comes from its own style, through its ratio from its height property,
// never from its flexed height), unless an item's ratio carries a percentage of that height or
// an item with content has a percentage height, which its content may follow.
inline bool width_independent_of_height(const NodeData& node) {
    const Style& style = node.style;
    return style.display == Display::Flex && style.flex_wrap == FlexWrap::NoWrap && !style.aspect_ratio &&
           !node.child_width_from_height && !node.child_percent_height_content &&
           (style.flex_direction == FlexDirection::Column || style.flex_direction == FlexDirection::ColumnReverse);
}

// Fills a missing dimension from the other one through the aspect ratio.
inline Size<std::optional<float>> with_aspect_ratio(Size<std::optional<float>> size, std::optional<float> ratio) {
    if (!ratio || *ratio <= 0.0f)
        return size;
    if (size.width && !size.height)
        size.height = *size.width / *ratio;
    else if (size.height && !size.width)
        size.width = ratio_width(*size.height, *ratio);
    return size;
}

// What a box knows of its border-box size before it looks at its content: the size its
// caller settled, else (when it is sized by its own style) its style's size between its min and
// max, with the aspect ratio filling a missing side. Leaves and every container start here.
struct KnownSize {
    // Every field is set by known_size: a frame built on it is not first set to defaults.
    BoxModel box_model_;
    Size<float> padding_border_;  // padding and border (and scrollbar gutters)
    OwnSizes own_;                // resolved only when sized by its own style
    Size<std::optional<float>> node_size_;
    // A side the aspect ratio gave: content taller than it still grows the box while its min
    // height is auto.
    bool height_from_ratio_;
    bool width_from_ratio_;  // likewise, floored by the min-content width
    bool height_definite_;   // a known height children may resolve percentages against
};

// Available space for a box's content, given the space for its margin box.
inline AvailableSpace shrink_space(AvailableSpace space, float amount) {
    if (space.kind != AvailableSpace::Kind::Definite)
        return space;
    return AvailableSpace::definite(fmax(0.0f, space.value - amount));
}

using StaticPositionRef = FunctionRef<Point<float>(Size<float>)>;

// One layout computation over a tree.
struct Engine {
    TreeCore& tree;
    MeasureRef measure;
    // Layouts run so far (cache misses of PerformLayout): a size query that runs one moves
    // boxes of its subtree.
    std::uint64_t layouts_performed = 0;

    NodeData& node(std::uint32_t slot) { return tree.nodes_[slot]; }
    NodeCache& cache(std::uint32_t slot) { return tree.caches_[slot]; }
    std::span<const NodeId> children(std::uint32_t slot) const {
        const NodeData& node_data = tree.nodes_[slot];
        return {tree.child_ids_.data() + node_data.first_child, node_data.child_count};
    }
    NodeId id_of(std::uint32_t slot) const {
        return NodeId{(static_cast<std::uint64_t>(tree.generation_) << 32) | slot};
    }

    // What a node resolved of its style (see ResolvedStyle): its box model without percentages,
    // its box model and own sizes as its containing block resolves them.
    const BoxModel& resolved_box(std::uint32_t slot) const {
        return (tree.nodes_[slot].traits & EMPTY_BOX) ? NO_BOX : tree.resolved_[slot].box;
    }
    BoxModel node_box(std::uint32_t slot, std::optional<float> containing_width) const {
        const NodeData& node_data = tree.nodes_[slot];
        return (node_data.traits & PERCENT_BOX) ? box_model(node_data.style, containing_width) : resolved_box(slot);
    }
    OwnSizes own_sizes(std::uint32_t slot, Size<std::optional<float>> containing, Size<float> padding_border,
                       bool transfer_ratio = true) const {
        const NodeData& node_data = tree.nodes_[slot];
        if (!(node_data.traits & SIZES_ITSELF))
            return {};
        if (!(node_data.traits & USES_CONTAINING) && (!transfer_ratio || !node_data.style.aspect_ratio))
            return tree.resolved_[slot].own;
        return resolve_own_sizes(node_data.style, containing, padding_border, transfer_ratio);
    }
    void known_size(std::uint32_t slot, const LayoutInput& input, KnownSize& known) const;

    // Cached entry point for any box: the answers that need no key here, the rest out of line.
    LayoutOutput compute(std::uint32_t slot, const LayoutInput& input) {
        const NodeData& node_data = node(slot);
        if ((node_data.traits & SETTLED_LEAF) && input.known.width && input.known.height && !input.in_block_flow)
            return settled_leaf({*input.known.width, *input.known.height});
        if (const unsigned which = plain_slot(node_data, input)) {
            if (node_data.traits & LIMITED_LEAF)
                return limited_leaf(slot, which, input);
            if (kept(node_data, which, input)) {
                ++tree.stats_.cache_hits;
                return {node_data.cache.slots[which - CacheHead::MIN_CONTENT]};
            }
            // A leaf's first answer of the kind (a second width also keeps the first, keyed).
            if (node_data.leaf() && !(node_data.cache.valid & (1u << which)))
                return {measure_plain_leaf(slot, which, which == CacheHead::AT_WIDTH ? *input.known.width : 0.0f)};
        }
        return compute_keyed(slot, input);
    }
    // A shown leaf given both sides outside block flow: that size, whatever else is asked.
    LayoutOutput settled_leaf(Size<float> size) {
        ++tree.stats_.cache_hits;
        return {size};
    }
    LayoutOutput compute_keyed(std::uint32_t slot, const LayoutInput& input);
    // compute_keyed's steps, defined beside it: inline, so that the cache's path stays one piece.
    inline const LayoutOutput* entry_answer(std::uint32_t slot, const CacheKey& key, const LayoutInput& input);
    inline LayoutOutput keep_pair(std::uint32_t slot, const LayoutInput& input, std::optional<RequestedAxis> slot_axis,
                                  const CacheKey& key, const std::pair<LayoutOutput, LayoutOutput>& both);
    inline bool keep_in_slot(std::uint32_t slot, unsigned which, RequestedAxis axis, const LayoutInput& input,
                             bool second_width, Size<float> size);
    // A plain question of a LIMITED_LEAF: its content's answer from the slot, within its limits
    // when its own size is asked (a width the limits change takes its height from the slot of
    // the height at that width). A second width, and a width below the padding and border (not
    // the one given), are keyed.
    LayoutOutput limited_leaf(std::uint32_t slot, unsigned which, const LayoutInput& input);
    // What compute_leaf answers to a plain question, without its general steps; kept in the slot.
    // `known_width` is the question's width for AT_WIDTH.
    Size<float> measure_plain_leaf(std::uint32_t slot, unsigned which, float known_width);
    // The same question asked of a shown leaf that keeps its answers (a node with KEEPS_PLAIN and
    // no children), without building it: the slot's answer, kept or measured now. None for a
    // second width, which compute keeps in a keyed entry.
    const Size<float>* plain_leaf_answer(std::uint32_t slot, unsigned which, float known_width = 0.0f) {
        NodeData& node_data = node(slot);
        if (keeps(node_data, which, RequestedAxis::Both, known_width)) {
            ++tree.stats_.cache_hits;
        } else if (node_data.cache.valid & (1u << which)) {
            return nullptr;
        } else {
            measure_plain_leaf(slot, which, known_width);
        }
        return &node_data.cache.slots[which - CacheHead::MIN_CONTENT];
    }
    // The head's slot that keeps the answer to the question when nothing else of it can change
    // the answer (0 when none): an intrinsic width, or the height at a width, asked outside block
    // flow of a node that keeps them.
    static unsigned plain_slot(const NodeData& node_data, const LayoutInput& input) {
        if (!(node_data.traits & KEEPS_PLAIN) || input.run_mode != RunMode::ComputeSize || input.in_block_flow ||
            input.known.height)
            return 0;
        return input.known.width ? CacheHead::AT_WIDTH : CacheHead::intrinsic_slot(input.available.width);
    }
    // The slot the answer itself goes to: a LIMITED_LEAF's slots keep only its content's answers.
    static unsigned answer_slot(const NodeData& node_data, const LayoutInput& input) {
        if ((node_data.traits & LIMITED_LEAF) && input.sizing_mode == SizingMode::InherentSize)
            return 0;
        return plain_slot(node_data, input);
    }
    // Whether that slot holds the answer: a leaf's covers both sides, a container's the side asked.
    static RequestedAxis slot_axis(const NodeData& node_data, const LayoutInput& input) {
        return node_data.leaf() ? RequestedAxis::Both : input.axis;
    }
    static bool kept(const NodeData& node_data, unsigned which, const LayoutInput& input) {
        return keeps(node_data, which, slot_axis(node_data, input),
                     which == CacheHead::AT_WIDTH ? *input.known.width : 0.0f);
    }
    // The same, of a question asked along `axis` at `width` (read for AT_WIDTH only).
    static bool keeps(const NodeData& node_data, unsigned which, RequestedAxis axis, float width) {
        return node_data.cache.holds(which, axis) &&
               (which != CacheHead::AT_WIDTH ||
                std::bit_cast<std::uint32_t>(node_data.cache.slots[2].width) == std::bit_cast<std::uint32_t>(width));
    }
    // The answer the node's head keeps for a plain question (see plain_slot) that would go to
    // slot `which`, if it has one: building the whole question costs more than the answer.
    // `known_width` is the question's width for AT_WIDTH.
    const Size<float>* kept_answer(std::uint32_t slot, unsigned which, RequestedAxis axis, float known_width = 0) {
        const NodeData& node_data = node(slot);
        if (!(node_data.traits & KEEPS_PLAIN) ||
            !keeps(node_data, which, node_data.leaf() ? RequestedAxis::Both : axis, known_width))
            return nullptr;
        ++tree.stats_.cache_hits;
        return &node_data.cache.slots[which - CacheHead::MIN_CONTENT];
    }
    // What a flex run found of its items at an inner width, for a later run at the same width in
    // this computation (see FlexAlgorithm::keep_main_sizes and keep_flex_bases): kept as the
    // width, the count of values, then the values.
    float* keep_item_values(std::uint32_t slot, float width, std::size_t count) {
        tree.item_values_at_[slot] = static_cast<std::uint32_t>(tree.item_values_.size()) + 1;
        tree.item_values_.push_back(width);
        tree.item_values_.push_back(static_cast<float>(count));
        tree.item_values_.resize(tree.item_values_.size() + count);
        return tree.item_values_.data() + tree.item_values_.size() - count;
    }
    const float* kept_item_values(std::uint32_t slot, float width, std::size_t count) const {
        const std::uint32_t position = tree.item_values_at_[slot];
        if (!position)
            return nullptr;
        const float* kept = tree.item_values_.data() + position - 1;
        if (std::bit_cast<std::uint32_t>(kept[0]) != std::bit_cast<std::uint32_t>(width) ||
            kept[1] != static_cast<float>(count))
            return nullptr;
        return kept + 2;
    }

    // Shortcuts: the border-box size of a box under the given input, as ComputeSize, or one
    // dimension of it.
    Size<float> measure_size(std::uint32_t slot, LayoutInput input) {
        input.run_mode = RunMode::ComputeSize;
        input.axis = RequestedAxis::Both;
        return compute(slot, input).size;
    }
    float measure_width(std::uint32_t slot, LayoutInput input) {
        input.run_mode = RunMode::ComputeSize;
        input.axis = RequestedAxis::Width;
        return compute(slot, input).size.width;
    }
    float measure_height(std::uint32_t slot, LayoutInput input) {
        input.run_mode = RunMode::ComputeSize;
        input.axis = RequestedAxis::Height;
        return compute(slot, input).size.height;
    }

    // The same, on the caller's input: a copy per query stalls on the stores that just built it.
    float measure_in_place(std::uint32_t slot, LayoutInput& input, RequestedAxis axis) {
        input.run_mode = RunMode::ComputeSize;
        input.axis = axis;
        Size<float> size = compute(slot, input).size;
        return axis == RequestedAxis::Width ? size.width : size.height;
    }

    LayoutOutput compute_uncached(std::uint32_t slot, const LayoutInput& input);
    // Cache entry i's answer to the key, if it holds one; storing into entry i, or into the size
    // entry used longest ago.
    const LayoutOutput* cached(std::uint32_t slot, unsigned i, const CacheKey& key, std::uint8_t tag,
                               RequestedAxis axis);
    void store(std::uint32_t slot, unsigned i, const CacheKey& key, RequestedAxis axis, const LayoutOutput& out);
    void store_size(std::uint32_t slot, const CacheKey& key, RequestedAxis axis, const LayoutOutput& out);
    // A container's answers to a width query under the min- and the max-content constraint, from
    // one pass where its layout allows (most flex containers). Leaves answer one at a time: a
    // measure callback may be costly, and often only one is needed.
    std::optional<std::pair<LayoutOutput, LayoutOutput>> intrinsic_pair(std::uint32_t slot, const LayoutInput& input);
    // A flex or grid container's width answered alone, held by its padding and border carried
    // through its ratio (as its height from the ratio holds them) when no side of its own resolves
    // (a percentage height against an indefinite one counts as unset).
    float ratio_width_floor(std::uint32_t slot, const LayoutInput& input, float width);
    LayoutOutput compute_leaf(std::uint32_t slot, const LayoutInput& input);
    LayoutOutput compute_unsized_leaf(std::uint32_t slot, const LayoutInput& input);
    Size<float> leaf_content(std::uint32_t slot, const LayoutInput& input, const KnownSize& known);
    void carry_leaf_ratio(std::uint32_t slot, const LayoutInput& input, const KnownSize& known, Size<float>& out);
    void limit_leaf_size(std::uint32_t slot, const KnownSize& known, Size<float>& out);
    bool grows_past_ratio(const NodeData& node_data) const;
    LayoutOutput compute_block(std::uint32_t slot, const LayoutInput& input);
    LayoutOutput compute_flexbox(std::uint32_t slot, const LayoutInput& input);
    // A flex container's min- and max-content widths from one run, for a width query under
    // either constraint (none when it needs a run for each).
    std::optional<std::pair<float, float>> flexbox_intrinsic_widths(std::uint32_t slot, const LayoutInput& input);
    LayoutOutput compute_grid(std::uint32_t slot, const LayoutInput& input);

    // A laid-out box's first baseline from its border-box top, if it has one: a measured leaf's
    // is the top of its content (the callback reports no baselines), a container's what its
    // layout found.
    std::optional<float> first_baseline(std::uint32_t slot, const LayoutOutput& out,
                                        std::optional<float> containing_width);

    void hide_subtree(std::uint32_t slot);
    void place(std::uint32_t child, Point<float> location, Size<float> size);
    // Adds the offsets of a relatively positioned box to its laid-out location.
    Point<float> relative_offset(std::uint32_t slot, Size<std::optional<float>> containing) {
        const NodeData& node_data = node(slot);
        return (node_data.traits & OFFSET) ? relative_offset(node_data.style, containing) : Point<float>{};
    }
    Point<float> relative_offset(const Style& style, Size<std::optional<float>> containing) const;
    // Lays out an absolutely positioned child against the padding box of its parent, or against
    // `area` (a grid area, in the parent's border box), in which it also takes its static position
    // aligned by its align-self (else its parent's align-items).
    struct Area {
        Point<float> origin;
        Size<float> size;
        std::optional<AlignItems> align;
    };
    // earlier_width: the container's border-box width at a layout its stretched height kept
    // (see the block's fit_width_kept_by_absolute_children).
    void layout_absolute_child(std::uint32_t child, Size<float> container_size, const BoxModel& container,
                               StaticPositionRef static_position, const Area* area = nullptr,
                               std::optional<float> earlier_width = std::nullopt);
};

// What the block, flex and grid algorithms start from: the container, its input, and the sizes
// its own style settles before any child is looked at.
struct ContainerFrame : KnownSize {
    ContainerFrame(Engine& engine, std::uint32_t slot, const LayoutInput& input);

    bool inherent() const { return input_.sizing_mode == SizingMode::InherentSize; }
    // The least its border box can be: its padding and border, its scrollbars squeezed out.
    Size<float> least_border_box() const { return least_size(padding_border_, style_); }
    // A border-box side (the width or the height) held at that least, the gutter read only
    // below the padding, border and gutter, where few boxes are.
    float at_least(float border, bool width) const {
        if (border >= (width ? padding_border_.width : padding_border_.height))
            return border;
        const Size<float> least = least_border_box();
        return fmax(border, width ? least.width : least.height);
    }
    // The content box of whatever border-box size is known so far.
    void resolve_inner() {
        if (node_size_.width)
            inner_.width = fmax(0.0f, *node_size_.width - padding_border_.width);
        if (node_size_.height)
            inner_.height = fmax(0.0f, *node_size_.height - padding_border_.height);
    }
    // The border box found: below its padding, border and scrollbars its content box is empty
    // and the scrollbars take what is left, as a block's do.
    Size<float> border_box() const {
        return {node_size_.width.value_or(padding_border_.width), node_size_.height.value_or(padding_border_.height)};
    }

    Engine& engine_;
    std::uint32_t slot_;
    const LayoutInput& input_;
    const Style& style_;
    Size<std::optional<float>> inner_{};
    // The content box as children resolve percentages against it (an indefinite height is absent).
    Size<std::optional<float>> percent_basis() const {
        return {inner_.width, height_definite_ ? inner_.height : std::nullopt};
    }
};

}  // namespace flex_layout::detail
