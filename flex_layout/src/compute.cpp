// The entry point of a layout computation, the per-node cache, leaves, and the pieces every
// formatting context shares (hidden boxes, relative offsets; absolutely positioned children are
// in absolute_boxes.cpp).
//
// Sections: cache keys; box model and own sizes; node traits; cache; computing a node; hidden
// boxes, placement and relative offsets; known sizes and leaves; entry point.

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "engine.hpp"

namespace flex_layout::detail {

// ---- Cache keys ----
CacheKey cache_key(const LayoutInput& input) {
    CacheKey key{};
    auto put = [&](std::optional<float> value, float& slot, int bit) {
        if (value) {
            slot = *value;
            key.bits |= 1u << bit;
        }
    };
    put(input.known.width, key.known_width, 0);
    put(input.known.height, key.known_height, 1);
    put(input.parent_size.width, key.parent_width, 2);
    put(input.parent_size.height, key.parent_height, 3);
    put(input.earlier_width, key.earlier_width, 13);
    key.available_width = input.available.width.value;
    key.available_height = input.available.height.value;
    key.bits |=
        static_cast<std::uint32_t>(input.available.width.kind) << 4 |
        static_cast<std::uint32_t>(input.available.height.kind) << 6 |
        static_cast<std::uint32_t>(input.sizing_mode) << 8 | static_cast<std::uint32_t>(input.in_block_flow) << 9 |
        static_cast<std::uint32_t>(input.height_indefinite) << 10 | static_cast<std::uint32_t>(input.sides_set) << 11 |
        static_cast<std::uint32_t>(input.lines_at_known_height) << 12 |
        static_cast<std::uint32_t>(input.containing_height_measured) << 14 |
        static_cast<std::uint32_t>(input.parent_percent_height_auto) << 15;
    return key;
}

// ---- Box model and own sizes ----
BoxModel box_model(const Style& style, std::optional<float> containing_width) {
    BoxModel box;
    box.padding = {
        resolve_or_zero(style.padding.left, containing_width), resolve_or_zero(style.padding.right, containing_width),
        resolve_or_zero(style.padding.top, containing_width), resolve_or_zero(style.padding.bottom, containing_width)};
    box.border = {fmax(0.0f, style.border.left), fmax(0.0f, style.border.right), fmax(0.0f, style.border.top),
                  fmax(0.0f, style.border.bottom)};
    auto margin = [&](const LengthPercentageAuto& value, bool& is_auto) {
        is_auto = value.is_auto();
        return resolve(value, containing_width).value_or(0.0f);
    };
    box.margin.left = margin(style.margin.left, box.margin_auto.left);
    box.margin.right = margin(style.margin.right, box.margin_auto.right);
    box.margin.top = margin(style.margin.top, box.margin_auto.top);
    box.margin.bottom = margin(style.margin.bottom, box.margin_auto.bottom);
    // A scrolling axis keeps room for its scrollbar on the cross edge.
    if (style.overflow.y == Overflow::Scroll)
        box.scrollbar.width = fmax(0.0f, style.scrollbar_width);
    if (style.overflow.x == Overflow::Scroll)
        box.scrollbar.height = fmax(0.0f, style.scrollbar_width);
    return box;
}

OwnSizes resolve_own_sizes(const Style& style, Size<std::optional<float>> containing, Size<float> padding_border,
                           bool transfer_ratio) {
    OwnSizes own;
    own.size = resolve(style.size, containing);
    own.min = resolve(style.min_size, containing);
    own.max = resolve(style.max_size, containing);
    // Border-box sizing: a box is never smaller than its padding and border (its scrollbars may
    // be squeezed out).
    const Size<float> least = least_size(padding_border, style);
    auto floor_at_padding_border = [](std::optional<float>& size, float padding_border_side) {
        if (size)
            size = fmax(*size, padding_border_side);
    };
    // A max below the padding and border gives way to them, before the ratio carries a side.
    floor_at_padding_border(own.max.width, least.width);
    floor_at_padding_border(own.max.height, least.height);
    // So does a size below them, before the ratio carries it across.
    floor_at_padding_border(own.size.width, least.width);
    floor_at_padding_border(own.size.height, least.height);
    if (transfer_ratio && style.aspect_ratio) {
        // The ratio carries the set side within its min and max.
        const Size<std::optional<float>> carried =
            with_aspect_ratio({clamp_size(own.size.width, own.min.width, own.max.width),
                               clamp_size(own.size.height, own.min.height, own.max.height)},
                              style.aspect_ratio);
        own.size = either(own.size, carried);
    }
    floor_at_padding_border(own.size.width, least.width);
    floor_at_padding_border(own.size.height, least.height);
    return own;
}

// ---- Node traits ----
namespace {

// Kinds read as bits, every field at once (see any_percent): only Auto has bit 1 set.
static_assert(static_cast<unsigned>(LengthPercentageAuto::Kind::Auto) == 2);
template <class... L>
bool all_auto(const L&... lengths) {
    return ((static_cast<unsigned>(lengths.kind) & ...) & 2u) != 0;
}

// Whether the box has no padding, border, margin or scrollbar gutter: every side a length of +0
// (then box_model(s, no containing width) is all zero, bit for bit). A box that resolves to zero
// otherwise (a percentage, a negative border) is kept like any other.
bool box_is_empty(const Style& style) {
    auto bits = [](float value) { return std::bit_cast<std::uint32_t>(value); };
    auto kind = [](const auto& length) { return static_cast<unsigned>(length.kind); };
    const auto& padding = style.padding;
    const auto& margin = style.margin;
    const auto& border = style.border;
    const bool gutter =
        (style.overflow.x == Overflow::Scroll || style.overflow.y == Overflow::Scroll) && style.scrollbar_width > 0;
    return !(kind(padding.left) | kind(padding.right) | kind(padding.top) | kind(padding.bottom) | kind(margin.left) |
             kind(margin.right) | kind(margin.top) | kind(margin.bottom)) &&
           !(bits(padding.left.value) | bits(padding.right.value) | bits(padding.top.value) |
             bits(padding.bottom.value) | bits(margin.left.value) | bits(margin.right.value) | bits(margin.top.value) |
             bits(margin.bottom.value) | bits(border.left) | bits(border.right) | bits(border.top) |
             bits(border.bottom)) &&
           !gutter;
}

// A wrapping column breaks its lines at its own max height also while its content width is
// measured: a percentage one makes that width follow the containing block.
bool breaks_lines_at_percent_max_height(const Style& style) {
    return is_wrapping_column(style) && style.max_size.height.kind == Dimension::Kind::Percent;
}

// A grid's content size reaches its min size where its auto tracks stretch (see grid_track_sizing.cpp).
bool grid_content_held_by_percent_min(const Style& style) {
    return style.display == Display::Grid && (style.min_size.width.kind == Dimension::Kind::Percent ||
                                              style.min_size.height.kind == Dimension::Kind::Percent);
}

// A single-line column asked for its width alone answers its widest item's, whatever its height.
bool width_ignores_height(const LayoutInput& key, const NodeData& node) {
    return key.run_mode == RunMode::ComputeSize && key.axis == RequestedAxis::Width && !key.known.width &&
           key.known.height && width_independent_of_height(node);
}

}  // namespace

// Sized by nothing but zero minimums (`min-width: 0`, which lets a flex item shrink below its
// content): a box's size is never negative, so a leaf's answers are its content's.
bool limited_by_zero_minimums_only(const Style& style) {
    auto zero_or_auto = [](const Dimension& d) {
        return d.is_auto() || (d.kind == Dimension::Kind::Length && std::bit_cast<std::uint32_t>(d.value) == 0u);
    };
    return !style.aspect_ratio &&
           all_auto(style.size.width, style.size.height, style.max_size.width, style.max_size.height) &&
           zero_or_auto(style.min_size.width) && zero_or_auto(style.min_size.height);
}

// Sized by nothing but px minimums and maximums: its content's answers are those of a leaf
// without them, its own size those within the limits.
bool limited_by_px_limits_only(const Style& style) {
    return !style.aspect_ratio && all_auto(style.size.width, style.size.height) &&
           !any_percent(style.min_size.width, style.min_size.height, style.max_size.width, style.max_size.height);
}

std::uint8_t node_traits(const Style& style, bool leaf) {
    std::uint8_t traits = style_traits(style);
    if (leaf && style.display != Display::None)
        traits |= SETTLED_LEAF;
    const bool keeping_kind =
        leaf ? style.display != Display::None && style.display != Display::Grid : style.display == Display::Flex;
    if (!keeping_kind)
        return traits;
    if (!(traits & (SIZES_ITSELF | USES_CONTAINING)) ||
        (leaf && !(traits & USES_CONTAINING) && limited_by_zero_minimums_only(style)))
        traits |= KEEPS_PLAIN;
    else if (leaf && !(traits & USES_CONTAINING) && limited_by_px_limits_only(style))
        traits |= KEEPS_PLAIN | LIMITED_LEAF;
    return traits;
}

std::uint8_t style_traits(const Style& style) {
    const bool sizes = !all_auto(style.size.width, style.size.height, style.min_size.width, style.min_size.height,
                                 style.max_size.width, style.max_size.height) ||
                       style.aspect_ratio.has_value();
    const bool percent_box =
        any_percent(style.padding.left, style.padding.right, style.padding.top, style.padding.bottom, style.margin.left,
                    style.margin.right, style.margin.top, style.margin.bottom);
    // Whether the box's own style resolves anything against its containing block.
    const bool uses_containing =
        percent_box || any_percent(style.size.width, style.size.height, style.min_size.width, style.min_size.height,
                                   style.max_size.width, style.max_size.height);
    const bool offset = style.position == Position::Relative &&
                        !all_auto(style.inset.left, style.inset.right, style.inset.top, style.inset.bottom);
    return static_cast<std::uint8_t>((sizes ? SIZES_ITSELF : 0) | (uses_containing ? USES_CONTAINING : 0) |
                                     (percent_box ? PERCENT_BOX : 0) | (offset ? OFFSET : 0) |
                                     (box_is_empty(style) ? EMPTY_BOX : 0));
}

// ---- Cache ----
namespace {

// Copied part by part: a whole copy loads wider than the stores that just built the input and
// stalls on them.
std::optional<float> part(const std::optional<float>& value) {
    return value ? std::optional<float>(*value) : std::nullopt;
}

AvailableSpace part(const AvailableSpace& space) { return {space.kind, space.value}; }

// Whether a content-size question of the node is answered alike against any containing block:
// nothing of its box resolves a percentage of it that its content then follows.
bool content_apart_from_containing(const NodeData& node, RequestedAxis axis) {
    const bool width_breaks_at_percent = axis == RequestedAxis::Width && breaks_lines_at_percent_max_height(node.style);
    return !(node.traits & PERCENT_BOX) && !width_breaks_at_percent && !grid_content_held_by_percent_min(node.style);
}

// Drops what cannot change the answer, so that equivalent questions share a cache entry.
LayoutInput normalized(const LayoutInput& input, const NodeData& node) {
    LayoutInput key;
    key.run_mode = input.run_mode;
    key.axis = input.axis;
    key.sizing_mode = input.sizing_mode;
    key.known = {part(input.known.width), part(input.known.height)};
    key.parent_size = {part(input.parent_size.width), part(input.parent_size.height)};
    key.available = {part(input.available.width), part(input.available.height)};
    key.in_block_flow = input.in_block_flow;
    key.height_indefinite = input.height_indefinite;
    key.sides_set = input.sides_set && node.style.aspect_ratio;
    key.lines_at_known_height = input.lines_at_known_height;
    if (node.style.display == Display::Flex || node.style.display == Display::Block ||
        node.style.display == Display::Grid)
        key.earlier_width = input.earlier_width;
    key.containing_height_measured = input.containing_height_measured && input.parent_size.height;
    // Only a flex box with a ratio asks whether its parent's height came from content.
    key.parent_percent_height_auto =
        input.parent_percent_height_auto && node.style.display == Display::Flex && node.style.aspect_ratio;
    if (!(node.traits & SIZES_ITSELF))
        key.sizing_mode = SizingMode::InherentSize;
    if (key.run_mode == RunMode::PerformLayout || node.leaf() || node.style.display == Display::None)
        key.axis = RequestedAxis::Both;
    // A settled dimension makes the space offered along it irrelevant.
    if (key.known.width)
        key.available.width = AvailableSpace::definite(*key.known.width);
    if (key.known.height)
        key.available.height = AvailableSpace::definite(*key.known.height);
    else {
        key.height_indefinite = false;
        key.lines_at_known_height = false;
        // At a settled width a height comes from the content alone: the room offered below
        // changes nothing (grids excepted, whose rows may share out a definite height).
        if (key.known.width && node.style.display != Display::Grid)
            key.available.height = AvailableSpace::max_content();
        // Nor does it change an intrinsic width (a column that wraps breaks only at its own
        // max height).
        else if (!key.available.width.is_definite() && node.style.display != Display::Grid)
            key.available.height = AvailableSpace::max_content();
    }
    if (width_ignores_height(key, node)) {
        key.known.height = std::nullopt;
        key.available.height = AvailableSpace::max_content();
        key.height_indefinite = false;
        key.lines_at_known_height = false;
    }
    if (!(node.traits & USES_CONTAINING))
        key.parent_size = {};
    else if (input.sizing_mode == SizingMode::ContentSize && content_apart_from_containing(node, key.axis))
        key.parent_size = {};  // content sizing ignores the box's own sizes
    return key;
}

// A byte of the key, so that a query reads only the entries that may answer it.
std::uint8_t tag_of(const CacheKey& key) {
    auto bits = [](float value) { return std::bit_cast<std::uint32_t>(value); };
    std::uint32_t hash = key.bits * 0x9e3779b1u;
    hash ^= bits(key.known_width) + std::rotl(bits(key.known_height), 7) + std::rotl(bits(key.available_width), 13) +
            std::rotl(bits(key.available_height), 19) + std::rotl(bits(key.parent_width), 23) +
            std::rotl(bits(key.parent_height), 29);
    hash ^= hash >> 16;
    hash ^= hash >> 8;
    return static_cast<std::uint8_t>(hash);
}

// Bitwise, field by field, the flags first: equal bits are the same question (a differently
// signed zero only misses).
bool same_key(const CacheKey& stored, const CacheKey& key) {
    auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
    return stored.bits == key.bits && same(stored.known_width, key.known_width) &&
           same(stored.known_height, key.known_height) && same(stored.available_width, key.available_width) &&
           same(stored.available_height, key.available_height) && same(stored.parent_width, key.parent_width) &&
           same(stored.parent_height, key.parent_height) && same(stored.earlier_width, key.earlier_width);
}

}  // namespace

const LayoutOutput* Engine::cached(std::uint32_t slot, unsigned i, const CacheKey& key, std::uint8_t tag,
                                   RequestedAxis axis) {
    const CacheHead& head = node(slot).cache;
    if (!head.holds(i, axis) || (i != CacheHead::FINAL && head.tags[i] != tag))
        return nullptr;
    const NodeCache::Entry& entry = cache(slot).slots[i].entry;
    return same_key(entry.key, key) ? &entry.output : nullptr;
}

void Engine::store(std::uint32_t slot, unsigned i, const CacheKey& key, RequestedAxis axis, const LayoutOutput& out) {
    CacheHead& head = node(slot).cache;
    head.valid |= static_cast<std::uint8_t>(1u << i);
    if (i != CacheHead::FINAL)
        head.tags[i] = tag_of(key);
    head.set_axis(i, axis);
    NodeCache::Entry& entry = cache(slot).slots[i].entry;
    entry.key = key;
    entry.output = out;
}

void Engine::store_size(std::uint32_t slot, const CacheKey& key, RequestedAxis axis, const LayoutOutput& out) {
    CacheHead& head = node(slot).cache;
    const unsigned i = head.next;
    head.next = static_cast<std::uint8_t>((head.next + 1) % CacheHead::SIZE_ENTRIES);
    store(slot, i, key, axis, out);
}

// ---- Computing a node ----
Size<float> Engine::measure_plain_leaf(std::uint32_t slot, unsigned which, float known_width) {
    ++tree.stats_.computes;
    NodeData& node_data = node(slot);
    // No percentage in its box, and the question normalized: the room below is max-content, and
    // a known width is the width offered.
    const BoxModel& box_model = resolved_box(slot);
    const Size<float> padding_border = node_data.padding_border;
    Size<float> content{};
    const bool at_width = which == CacheHead::AT_WIDTH;
    if (node_data.has_context) {
        Size<std::optional<float>> known_content{};
        AvailableSpace width =
            which == CacheHead::MIN_CONTENT ? AvailableSpace::min_content() : AvailableSpace::max_content();
        if (at_width) {
            known_content.width = fmax(0.0f, known_width - padding_border.width);
            width = AvailableSpace::definite(known_width);
        }
        Size<AvailableSpace> space{shrink_space(width, box_model.margin_sum().width + padding_border.width),
                                   AvailableSpace::max_content()};
        content = sane(measure(known_content, space, id_of(slot), node_data.style));
    }
    const Size<float> size{at_width ? known_width : fmax(content.width + padding_border.width, padding_border.width),
                           fmax(content.height + padding_border.height, padding_border.height)};
    node_data.cache.keep(which, RequestedAxis::Both, size);
    return size;
}

LayoutOutput Engine::limited_leaf(std::uint32_t slot, unsigned which, const LayoutInput& input) {
    const NodeData& node_data = node(slot);
    const float known_width = which == CacheHead::AT_WIDTH ? *input.known.width : 0.0f;
    const Size<float> padding_border = node_data.padding_border;
    if (which == CacheHead::AT_WIDTH && !(known_width >= padding_border.width))
        return compute_keyed(slot, input);
    Size<float> size;
    if (keeps(node_data, which, RequestedAxis::Both, known_width)) {
        ++tree.stats_.cache_hits;
        size = node_data.cache.slots[which - CacheHead::MIN_CONTENT];
    } else if (!(node_data.cache.valid & (1u << which))) {
        size = measure_plain_leaf(slot, which, known_width);
    } else {
        return compute_keyed(slot, input);  // a second width
    }
    if (input.sizing_mode == SizingMode::ContentSize)
        return {size};
    // As compute_leaf: a width the content gives within the width limits, the height within
    // the height limits, both at least the padding and border (px limits: resolved once).
    const OwnSizes& own = tree.resolved_[slot].own;
    const Size<float> least = least_size(padding_border, node_data.style);
    if (which != CacheHead::AT_WIDTH) {
        const float width = fmax(least.width, clamp_size(size.width, own.min.width, own.max.width));
        if (std::bit_cast<std::uint32_t>(width) != std::bit_cast<std::uint32_t>(size.width)) {
            // The content wraps again at the width the limits give: its height there, as the
            // height at a known width (a second width is keyed).
            if (keeps(node_data, CacheHead::AT_WIDTH, RequestedAxis::Both, width)) {
                ++tree.stats_.cache_hits;
                size = node_data.cache.slots[CacheHead::AT_WIDTH - CacheHead::MIN_CONTENT];
            } else if (!(node_data.cache.valid & (1u << CacheHead::AT_WIDTH))) {
                size = measure_plain_leaf(slot, CacheHead::AT_WIDTH, width);
            } else {
                return compute_keyed(slot, input);
            }
        }
    }
    size.height = fmax(least.height, clamp_size(size.height, own.min.height, own.max.height));
    return {size};
}

LayoutOutput Engine::compute_keyed(std::uint32_t slot, const LayoutInput& raw) {
    NodeData& node_data = node(slot);
    CacheHead& head = node_data.cache;
    const RequestedAxis axis = slot_axis(node_data, raw);
    // A question that normalizes to one the slots keep (a column asked for its width alone).
    unsigned which = answer_slot(node_data, raw);
    const LayoutInput input = normalized(raw, node_data);
    if (!which && (which = answer_slot(node_data, input)) && kept(node_data, which, input)) {
        ++tree.stats_.cache_hits;
        return {head.slots[which - CacheHead::MIN_CONTENT]};
    }
    const bool plain = which != 0;
    constexpr unsigned ENTRIES = (1u << (CacheHead::FINAL + 1)) - 1;
    const bool has_entries = head.valid & ENTRIES;
    // No key for a plain question unless an entry may hold the answer, or the answer goes to one
    // (a second width).
    const bool second_width = plain && which == CacheHead::AT_WIDTH && (head.valid & (1u << CacheHead::AT_WIDTH));
    const bool keyed = !plain || has_entries || second_width;
    const CacheKey key = keyed ? cache_key(input) : CacheKey{};
    if (has_entries)
        if (const LayoutOutput* out = entry_answer(slot, key, input)) {
            ++tree.stats_.cache_hits;
            return *out;
        }
    ++tree.stats_.computes;
    // A size that needed a descendant laid out (a baseline) moved that descendant: the node's
    // last layout no longer stands for its subtree, and must not answer the next one.
    const std::uint64_t layouts_before = layouts_performed;
    auto forget_final_if_moved = [&] {
        if (layouts_performed != layouts_before)
            head.valid &= static_cast<std::uint8_t>(~(1u << CacheHead::FINAL));
    };
    if (auto both = intrinsic_pair(slot, input)) {
        forget_final_if_moved();
        return keep_pair(slot, input, plain ? axis : std::optional<RequestedAxis>{}, key, *both);
    }
    if (input.run_mode == RunMode::PerformLayout) {
        ++layouts_performed;
        LayoutOutput out = compute_uncached(slot, input);
        store(slot, CacheHead::FINAL, key, input.axis, out);
        return out;
    }
    LayoutOutput out = compute_uncached(slot, input);
    forget_final_if_moved();
    if (!plain || !keep_in_slot(slot, which, axis, input, second_width, out.size))
        store_size(slot, keyed ? key : cache_key(input), input.axis, out);
    return out;
}

// The keyed entry that answers the question: the final layout, or for a size, a size entry.
inline const LayoutOutput* Engine::entry_answer(std::uint32_t slot, const CacheKey& key, const LayoutInput& input) {
    const std::uint8_t tag = tag_of(key);
    if (auto* out = cached(slot, CacheHead::FINAL, key, tag, input.axis))
        return out;
    if (input.run_mode == RunMode::ComputeSize)
        for (unsigned i = 0; i < CacheHead::SIZE_ENTRIES; ++i)
            if (auto* out = cached(slot, i, key, tag, input.axis))
                return out;
    return nullptr;
}

// Both intrinsic widths came from one pass: each answers its own question later, from the slots
// (`slot_axis` given, a plain question) or from keyed entries. Returns the one asked.
inline LayoutOutput Engine::keep_pair(std::uint32_t slot, const LayoutInput& input,
                                      std::optional<RequestedAxis> slot_axis, const CacheKey& key,
                                      const std::pair<LayoutOutput, LayoutOutput>& both) {
    const bool min = input.available.width.kind == AvailableSpace::Kind::MinContent;
    if (slot_axis) {
        CacheHead& head = node(slot).cache;
        head.keep(CacheHead::MIN_CONTENT, *slot_axis, both.first.size);
        head.keep(CacheHead::MAX_CONTENT, *slot_axis, both.second.size);
    } else {
        LayoutInput other = input;
        other.available.width = min ? AvailableSpace::max_content() : AvailableSpace::min_content();
        store_size(slot, cache_key(other), input.axis, min ? both.second : both.first);
        store_size(slot, key, input.axis, min ? both.first : both.second);
    }
    return min ? both.first : both.second;
}

// Keeps a plain question's answer in its slot; false when it goes to a keyed entry instead. The
// AT_WIDTH slot is found by its answer's width: one narrower than its padding and border goes to
// an entry, and at a second width the answer at the width before moves to an entry, under the
// key its question had.
inline bool Engine::keep_in_slot(std::uint32_t slot, unsigned which, RequestedAxis axis, const LayoutInput& input,
                                 bool second_width, Size<float> size) {
    if (which == CacheHead::AT_WIDTH &&
        std::bit_cast<std::uint32_t>(size.width) != std::bit_cast<std::uint32_t>(*input.known.width))
        return false;
    CacheHead& head = node(slot).cache;
    if (second_width) {
        LayoutInput before = input;
        const Size<float> previous = head.slots[CacheHead::AT_WIDTH - CacheHead::MIN_CONTENT];
        before.known.width = previous.width;
        before.available.width = AvailableSpace::definite(previous.width);
        store_size(slot, cache_key(before), head.axis_of(CacheHead::AT_WIDTH), {previous});
    }
    head.keep(which, axis, size);
    return true;
}

std::optional<std::pair<LayoutOutput, LayoutOutput>> Engine::intrinsic_pair(std::uint32_t slot,
                                                                            const LayoutInput& input) {
    const auto kind = input.available.width.kind;
    if (input.run_mode != RunMode::ComputeSize || input.known.width || kind == AvailableSpace::Kind::Definite)
        return std::nullopt;
    const NodeData& node_data = node(slot);
    if (node_data.leaf() || node_data.style.display != Display::Flex || input.axis != RequestedAxis::Width)
        return std::nullopt;
    auto widths = flexbox_intrinsic_widths(slot, input);
    if (!widths)
        return std::nullopt;
    return std::pair{LayoutOutput{{ratio_width_floor(slot, input, widths->first), 0.0f}},
                     LayoutOutput{{ratio_width_floor(slot, input, widths->second), 0.0f}}};
}

float Engine::ratio_width_floor(std::uint32_t slot, const LayoutInput& input, float width) {
    const NodeData& node_data = node(slot);
    const Style& style = node_data.style;
    const bool size_unknown =
        !input.known.width && !input.known.height && input.sizing_mode == SizingMode::InherentSize;
    if (!has_aspect_ratio(style) || !size_unknown || !style.size.width.is_auto())
        return width;
    const BoxModel box = node_box(slot, input.parent_size.width);
    const Size<float> padding_border = detail::padding_border(node_data, box);
    const OwnSizes own = own_sizes(slot, input.parent_size, padding_border, false);
    if (own.size.height)
        return width;
    return fmax(width, clamp_size(least_size(padding_border, style).height * *style.aspect_ratio, own.min.width,
                                  own.max.width));
}

LayoutOutput Engine::compute_uncached(std::uint32_t slot, const LayoutInput& input) {
    const Style& style = node(slot).style;
    if (style.display == Display::None) {
        if (input.run_mode == RunMode::PerformLayout)
            hide_subtree(slot);
        return {};
    }
    // A grid without items still has its explicit tracks and their gaps.
    if (node(slot).leaf() && (style.display != Display::Grid || node(slot).has_context))
        return compute_leaf(slot, input);
    const bool width_query = input.run_mode == RunMode::ComputeSize && input.axis == RequestedAxis::Width;
    switch (style.display) {
        case Display::Flex: {
            LayoutOutput out = compute_flexbox(slot, input);
            if (width_query)
                out.size.width = ratio_width_floor(slot, input, out.size.width);
            return out;
        }
        case Display::Grid: {
            LayoutOutput out = compute_grid(slot, input);
            if (width_query)
                out.size.width = ratio_width_floor(slot, input, out.size.width);
            return out;
        }
        case Display::Block:
            return compute_block(slot, input);
        case Display::None:
            break;
    }
    return {};
}

std::optional<float> Engine::first_baseline(std::uint32_t slot, const LayoutOutput& out,
                                            std::optional<float> containing_width) {
    const NodeData& node_data = node(slot);
    if (!node_data.leaf()) {
        // A scroll container's baseline may stay within its border box.
        if (out.first_baseline && is_scroll_container(node_data.style) &&
            follows(Deviation::ScrollContainerBaselineInBox))
            return std::clamp(*out.first_baseline, 0.0f, out.size.height);
        return out.first_baseline;
    }
    if (!node_data.has_context)
        return std::nullopt;
    BoxModel box_model = node_box(slot, containing_width);
    float baseline = box_model.border.top + box_model.padding.top;
    // Its align-content moves its content, and the baseline with it, in the room the content
    // leaves in its content box.
    if (node_data.style.align_content) {
        const Size<float> padding_border = box_model.padding_border();
        const float inner_width = fmax(0.0f, out.size.width - padding_border.width);
        Size<AvailableSpace> space{AvailableSpace::definite(inner_width), AvailableSpace::max_content()};
        const float content = sane(measure({inner_width, std::nullopt}, space, id_of(slot), node_data.style)).height;
        baseline += content_shift(node_data.style.align_content, out.size.height - padding_border.height - content);
    }
    return baseline;
}

// ---- Hidden boxes, placement and relative offsets ----
void Engine::hide_subtree(std::uint32_t slot) {
    tree.unrounded_[slot] = {};
    // Its last layout no longer stands for its subtree's boxes, zeroed here: shown again, the
    // node is laid out afresh. Its sizes still hold.
    node(slot).cache.valid &= static_cast<std::uint8_t>(~(1u << CacheHead::FINAL));
    for (auto child_id : children(slot))
        hide_subtree(slot_index(child_id));
}

void Engine::place(std::uint32_t child, Point<float> location, Size<float> size) {
    tree.unrounded_[child] = {location, size};
}

Point<float> Engine::relative_offset(const Style& style, Size<std::optional<float>> containing) const {
    Point<float> offset{};
    if (style.position != Position::Relative)
        return offset;
    if (auto left = resolve(style.inset.left, containing.width))
        offset.x = *left;
    else if (auto right = resolve(style.inset.right, containing.width))
        offset.x = -*right;
    if (auto top = resolve(style.inset.top, containing.height))
        offset.y = *top;
    else if (auto bottom = resolve(style.inset.bottom, containing.height))
        offset.y = -*bottom;
    return offset;
}

// ---- Known sizes and leaves ----
// In block flow a leaf's vertical margins are what its siblings and parent collapse with; one
// of zero height lets them collapse through it (also a height set, or held by its max height, to
// zero), unless that height hides content (a height the ratio gave that content did not grow
// may too).
static LayoutOutput leaf_output(const LayoutInput& input, const BoxModel& box_model, Size<float> padding_border,
                                Size<float> size, const Style& style, bool has_content,
                                bool height_from_ratio_alone = false) {
    LayoutOutput out{size};
    if (!input.in_block_flow)
        return out;
    out.margin_top = CollapsibleMargin::from(box_model.margin.top);
    out.margin_bottom = CollapsibleMargin::from(box_model.margin.bottom);
    const std::optional<float> max_height = resolve(style.max_size.height, input.parent_size.height);
    const bool hides_content =
        has_content && ((height_from_ratio_alone && follows(Deviation::RatioHeightHidesLeafContent)) ||
                        resolve(style.size.height, input.parent_size.height) || (max_height && *max_height <= 0));
    if (size.height == 0 && padding_border.height == 0 && !hides_content) {
        out.margin_bottom = out.margin_top.with(out.margin_bottom);
        out.collapses_through = true;
    }
    return out;
}

ContainerFrame::ContainerFrame(Engine& engine, std::uint32_t slot, const LayoutInput& input)
    : engine_(engine), slot_(slot), input_(input), style_(engine.node(slot).style) {
    engine.known_size(slot, input, *this);
    if (width_from_ratio_) {
        // A width from the ratio never goes below the content's min-content width while the
        // min width is auto.
        LayoutInput content;
        content.run_mode = RunMode::ComputeSize;
        content.sizing_mode = SizingMode::ContentSize;
        content.parent_size = input_.parent_size;
        content.available = {AvailableSpace::min_content(), AvailableSpace::max_content()};
        // A height of its own, or one its parent settled, stays known: the content's width may
        // depend on it.
        if (own_.size.height || input_.known.height)
            content.known.height = node_size_.height;
        float min_content = fmin(engine_.measure_width(slot_, content), own_.max.width.value_or(INF));
        node_size_.width = fmax(*node_size_.width, min_content);
    }
}

void Engine::known_size(std::uint32_t slot, const LayoutInput& input, KnownSize& known) const {
    const NodeData& node = tree.nodes_[slot];
    const Style& style = node.style;
    known.box_model_ = node_box(slot, input.parent_size.width);
    known.padding_border_ = padding_border(node, known.box_model_);
    // Part by part, as the caller has just built its input (see part()).
    known.node_size_ = {part(input.known.width), part(input.known.height)};
    known.own_ = {};
    known.height_from_ratio_ = known.width_from_ratio_ = false;
    if (!(node.traits & SIZES_ITSELF)) {
        // Nothing of its own style sizes it: what its caller settled, as it settled it.
        known.height_definite_ = input.known.height && !input.height_indefinite;
        return;
    }
    if (input.sizing_mode == SizingMode::InherentSize) {
        const OwnSizes& own = known.own_ = own_sizes(slot, input.parent_size, known.padding_border_, false);
        if (!known.node_size_.width && own.size.width)
            known.node_size_.width = clamp_size(*own.size.width, own.min.width, own.max.width);
        if (!known.node_size_.height && own.size.height)
            known.node_size_.height = clamp_size(*own.size.height, own.min.height, own.max.height);
        // The ratio carries the settled side, after min and max, to the other.
        const bool had_height = known.node_size_.height.has_value();
        const bool had_width = known.node_size_.width.has_value();
        known.node_size_ = with_aspect_ratio(known.node_size_, style.aspect_ratio);
        // A height the ratio gives from its width may be held at 1/64 px.
        if (!had_height && known.node_size_.height && follows(Deviation::RatioHeightHeldAtLayoutUnit))
            known.node_size_.height = layout_unit(*known.node_size_.height);
        // A side the ratio gives stays within its own min and max, and still holds the box's
        // padding and border.
        const Size<float> least = least_size(known.padding_border_, style);
        if (!had_height && known.node_size_.height)
            known.node_size_.height =
                fmax(clamp_size(*known.node_size_.height, own.min.height, own.max.height), least.height);
        if (!had_width && known.node_size_.width)
            known.node_size_.width =
                fmax(clamp_size(*known.node_size_.width, own.min.width, own.max.width), least.width);
        // Only an auto height grows with taller content: a percentage that behaves as auto does not.
        known.height_from_ratio_ =
            !had_height && known.node_size_.height && style.min_size.height.is_auto() && style.size.height.is_auto();
        const float aspect_ratio = style.aspect_ratio.value_or(0.0f);
        if (aspect_ratio > 0 && !known.node_size_.width && !known.node_size_.height) {
            // A width the content gives is held by the height's min and max through the ratio
            // (the carried min never above the own max width, the carried max never below the min).
            // Both from the own limits: the carried max must not cap the carried min.
            OwnSizes& limits = known.own_;
            const float own_min_width = limits.min.width.value_or(0.0f);
            const float own_max_width = limits.max.width.value_or(INF);
            if (own.max.height)
                limits.max.width = fmin(own_max_width, fmax(*own.max.height * aspect_ratio, own_min_width));
            if (own.min.height)
                limits.min.width = fmax(own_min_width, fmin(*own.min.height * aspect_ratio, own_max_width));
        }
        known.width_from_ratio_ =
            !had_width && known.node_size_.width && style.min_size.width.is_auto() && !scrolls_horizontally(style);
    }
    known.height_definite_ = known.node_size_.height && (!input.known.height || !input.height_indefinite);
}

// A leaf that nothing of its own style sizes: the sides its parent settled, else its content's.
LayoutOutput Engine::compute_unsized_leaf(std::uint32_t slot, const LayoutInput& input) {
    const NodeData& node_data = node(slot);
    const BoxModel& box_model = resolved_box(slot);
    const Size<float> padding_border = node_data.padding_border;
    Size<float> content{};
    if (node_data.has_context && !(input.known.width && input.known.height)) {
        Size<std::optional<float>> known_content{};
        if (input.known.width)
            known_content.width = fmax(0.0f, *input.known.width - padding_border.width);
        if (input.known.height)
            known_content.height = fmax(0.0f, *input.known.height - padding_border.height);
        Size<AvailableSpace> space{
            shrink_space(input.available.width, box_model.margin_sum().width + padding_border.width),
            shrink_space(input.available.height, box_model.margin_sum().height + padding_border.height)};
        content = sane(measure(known_content, space, id_of(slot), node_data.style));
    }
    Size<float> out{
        input.known.width ? *input.known.width : fmax(content.width + padding_border.width, padding_border.width),
        input.known.height ? *input.known.height : fmax(content.height + padding_border.height, padding_border.height)};
    return leaf_output(input, box_model, padding_border, out, node_data.style, node_data.has_context);
}

// A leaf: its size is its own style's, else its content's as the measure callback gives it.
LayoutOutput Engine::compute_leaf(std::uint32_t slot, const LayoutInput& input) {
    const NodeData& node_data = node(slot);
    if (!(node_data.traits & (SIZES_ITSELF | USES_CONTAINING)))
        return compute_unsized_leaf(slot, input);
    const Style& style = node_data.style;
    KnownSize known;
    known_size(slot, input, known);
    const auto& [box_model, padding_border, own, size, height_from_ratio, width_from_ratio, height_definite] = known;
    // Content taller than a height from the ratio grows the box (its min height is auto).
    const bool grows = height_from_ratio && grows_past_ratio(node_data);
    if (width_from_ratio && node_data.has_context) {
        // Nor does a width from the ratio go below the content's min-content width.
        Size<AvailableSpace> space{AvailableSpace::min_content(), AvailableSpace::max_content()};
        float min_content = sane(measure({}, space, id_of(slot), style)).width + padding_border.width;
        known.node_size_.width = fmax(*size.width, fmin(min_content, own.max.width.value_or(INF)));
    }
    if (size.width && size.height && !grows)
        return leaf_output(input, box_model, padding_border, {*size.width, *size.height}, style, node_data.has_context,
                           style.aspect_ratio && !own.size.height && !input.known.height);
    if (grows && size.width) {
        float content_height = 0;
        if (node_data.has_context) {
            Size<std::optional<float>> known_content{fmax(0.0f, *size.width - padding_border.width), std::nullopt};
            Size<AvailableSpace> space{AvailableSpace::definite(*known_content.width), AvailableSpace::max_content()};
            const float content = measure(known_content, space, id_of(slot), style).height;
            content_height = std::isnan(content) ? 0.0f : fmax(0.0f, content);
        }
        float height =
            clamp_size(fmax(*size.height, content_height + padding_border.height), own.min.height, own.max.height);
        return leaf_output(input, box_model, padding_border,
                           {*size.width, fmax(height, least_size(padding_border, style).height)}, style,
                           node_data.has_context);
    }
    const Size<float> content = leaf_content(slot, input, known);
    Size<float> out{size.width.value_or(content.width + padding_border.width),
                    size.height.value_or(content.height + padding_border.height)};
    carry_leaf_ratio(slot, input, known, out);
    const Size<float> least = least_size(padding_border, style);
    out = {fmax(out.width, least.width), fmax(out.height, least.height)};
    return leaf_output(input, box_model, padding_border, out, style, node_data.has_context);
}

// A sized leaf's content at the sides its style settled (none without a measure callback).
Size<float> Engine::leaf_content(std::uint32_t slot, const LayoutInput& input, const KnownSize& known) {
    const Style& style = node(slot).style;
    const auto& [box_model, padding_border, own, size, height_from_ratio, width_from_ratio, height_definite] = known;
    if (!node(slot).has_context)
        return {};
    Size<std::optional<float>> known_content{};
    if (size.width)
        known_content.width = fmax(0.0f, *size.width - padding_border.width);
    if (size.height)
        known_content.height = fmax(0.0f, *size.height - padding_border.height);
    Size<AvailableSpace> space{
        shrink_space(input.available.width, box_model.margin_sum().width + padding_border.width),
        shrink_space(input.available.height, box_model.margin_sum().height + padding_border.height)};
    Size<float> content = sane(measure(known_content, space, id_of(slot), style));
    if (input.sizing_mode == SizingMode::InherentSize && !size.width && !size.height) {
        // A width held by min or max wraps the content again at that width.
        float width = clamp_size(content.width + padding_border.width, own.min.width, own.max.width);
        if (width != content.width + padding_border.width) {
            known_content.width = fmax(0.0f, width - padding_border.width);
            content = sane(measure(known_content, space, id_of(slot), style));
        }
    }
    return content;
}

// A leaf's size from its content, the ratio carrying one side to the other and the limits of
// either side through it.
void Engine::carry_leaf_ratio(std::uint32_t slot, const LayoutInput& input, const KnownSize& known, Size<float>& out) {
    const Style& style = node(slot).style;
    const auto& [box_model, padding_border, own, size, height_from_ratio, width_from_ratio, height_definite] = known;
    const bool ratio = style.aspect_ratio && *style.aspect_ratio > 0.0f;
    const bool height_limited = !style.min_size.height.is_auto() || !style.max_size.height.is_auto();
    if (ratio && !size.width && !size.height && height_limited) {
        // The height's min and max carry through the ratio to a width from the content (the
        // carried min never above the own max width, the carried max never below the min).
        OwnSizes limits = input.sizing_mode == SizingMode::InherentSize
                              ? own
                              : own_sizes(slot, input.parent_size, padding_border, false);
        float aspect_ratio = *style.aspect_ratio;
        // A height of its own (not known to this content query) gives the width through the ratio
        // instead, floored by the content's min-content width, which the max does not cap.
        if (limits.max.height && !limits.size.height)
            out.width = fmin(out.width, fmax(*limits.max.height * aspect_ratio, limits.min.width.value_or(0)));
        if (limits.min.height)
            out.width = fmax(out.width, fmin(*limits.min.height * aspect_ratio, limits.max.width.value_or(INF)));
    }
    if (input.sizing_mode == SizingMode::ContentSize && ratio) {
        // The ratio is part of the content's size: one side gives the other.
        if (size.height && !size.width)
            out.width = fmax(out.width, ratio_width(*size.height, *style.aspect_ratio));
        else if (!size.height) {
            // A height the ratio gives keeps its padding and border, and so does the width (not
            // the horizontal scrollbar: only the content box holds that).
            if (!size.width)
                out.width = fmax(out.width, least_size(padding_border, style).height * *style.aspect_ratio);
            out.height = fmax(out.height, out.width / *style.aspect_ratio);
        }
    }
    if (input.sizing_mode == SizingMode::InherentSize)
        limit_leaf_size(slot, known, out);
}

// A leaf's content grows a height from its ratio (see known_size) unless it scrolls vertically;
// so does its horizontal scrollbar beside a height that clips, with no content at all.
bool Engine::grows_past_ratio(const NodeData& node_data) const {
    return !scrolls_vertically(node_data.style) &&
           (node_data.has_context || scrollbar_gutter(node_data.style).height > 0);
}

// A leaf's own layout: the sides its style did not settle within their limits, the height
// following a width from the content through the ratio.
void Engine::limit_leaf_size(std::uint32_t slot, const KnownSize& known, Size<float>& out) {
    const NodeData& node_data = node(slot);
    const Style& style = node_data.style;
    const auto& [box_model, padding_border, own, size, height_from_ratio, width_from_ratio, height_definite] = known;
    const bool ratio = style.aspect_ratio && *style.aspect_ratio > 0.0f;
    if (!size.width) {
        // A height from the ratio keeps its padding and border: the width keeps them too (see
        // carry_leaf_ratio).
        if (ratio && !size.height)
            out.width = fmax(out.width, least_size(padding_border, style).height * *style.aspect_ratio);
        out.width = clamp_size(out.width, own.min.width, own.max.width);
    }
    if (size.height)
        return;
    // With an aspect ratio the height follows the width the content gave.
    if (ratio && !size.width) {
        out.height = out.width / *style.aspect_ratio;
        if (style.min_size.height.is_auto() && grows_past_ratio(node_data)) {
            // Content taller than the ratio at that width grows the box.
            float inner_width = fmax(0.0f, out.width - padding_border.width);
            Size<AvailableSpace> space{AvailableSpace::definite(inner_width), AvailableSpace::max_content()};
            const float content = node_data.has_context
                                      ? sane(measure({inner_width, std::nullopt}, space, id_of(slot), style)).height
                                      : 0;
            out.height = fmax(out.height, content + padding_border.height);
        }
    }
    out.height = clamp_size(out.height, own.min.height, own.max.height);
}

bool percent_besides_margins(const Style& style, bool height_aside) {
    return any_percent(style.padding.left, style.padding.right, style.padding.top, style.padding.bottom,
                       style.size.width, style.min_size.width, style.min_size.height, style.max_size.width,
                       style.max_size.height) ||
           (!height_aside && style.size.height.kind == Dimension::Kind::Percent);
}

}  // namespace flex_layout::detail

// ---- Entry point ----
namespace flex_layout {

std::expected<void, LayoutError> TreeCore::compute_layout(NodeId root, Size<AvailableSpace> available,
                                                          MeasureRef measure) {
    auto slot = slot_of(root);
    if (!slot)
        return std::unexpected(LayoutError::UnknownNode);
    detail::Engine engine{*this, measure};
    stats_ = {};
    // Sized here rather than per node added: a computation is what uses them.
    caches_.resize(nodes_.size());
    unrounded_.resize(nodes_.size());
    item_values_at_.assign(nodes_.size(), 0);
    item_values_.clear();
    const Style& style = nodes_[*slot].style;

    detail::LayoutInput input;
    input.run_mode = detail::RunMode::PerformLayout;
    input.sizing_mode = detail::SizingMode::InherentSize;
    input.parent_size = {available.width.as_definite(), available.height.as_definite()};
    input.available = available;
    detail::BoxModel box_model = detail::box_model(style, input.parent_size.width);
    // The root is a block-level box of the viewport: an auto width fills the available width.
    // With a ratio it does so only while no height of its own gives the width.
    const bool ratio = style.aspect_ratio && *style.aspect_ratio > 0;
    const bool width_unset = style.size.width.is_auto() && (!ratio || style.size.height.is_auto());
    if (style.display != Display::None && style.position == Position::Relative && width_unset &&
        available.width.is_definite()) {
        const Size<float> padding_border = box_model.padding_border();
        auto own = detail::resolve_own_sizes(style, input.parent_size, padding_border);
        float fill = fmax(0.0f, available.width.value - box_model.margin_sum().width);
        if (ratio) {
            // The height's min and max limit the width through the ratio, and the height through
            // it holds the padding and border, as for a block child.
            if (own.max.height)
                fill = fmin(fill, detail::ratio_width(*own.max.height, *style.aspect_ratio));
            if (own.min.height)
                fill = fmax(fill, detail::ratio_width(*own.min.height, *style.aspect_ratio));
            fill = fmax(fill, detail::least_size(padding_border, style).height * *style.aspect_ratio);
        }
        input.known.width = detail::clamp_size(fill, own.min.width, own.max.width);
        input.known.width = fmax(*input.known.width, detail::least_size(padding_border, style).width);
    }
    // A block root's top margin joins those of its first children, as in a page's body.
    input.in_block_flow = style.display == Display::Block && style.position == Position::Relative &&
                          !detail::is_scroll_container(style) && !style.align_content;
    auto out = engine.compute(*slot, input);
    float top = input.in_block_flow ? out.margin_top.resolve() : box_model.margin.top;
    unrounded_[*slot] = {{box_model.margin.left, top}, out.size};
    if (style.display == Display::None)
        unrounded_[*slot] = {};
    if (rounding_) {
        Point<float> parent_abs{};
        Point<float> parent_rounded{};
        // A subtree root keeps its parent's frame of reference.
        rounded_.resize(nodes_.size());
        round_subtree(*slot, parent_abs, parent_rounded);
    }
    return {};
}

}  // namespace flex_layout
