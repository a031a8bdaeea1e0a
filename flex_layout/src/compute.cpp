// The entry point of a layout computation, the per-node cache, leaves, and the pieces every
// formatting context shares (hidden boxes, relative offsets, absolutely positioned children).

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>

#include "engine.hpp"

namespace flex_layout::detail {

CacheKey cache_key(const LayoutInput& in) {
    CacheKey k{};
    auto put = [&](std::optional<float> v, float& slot, int bit) {
        if (v) {
            slot = *v;
            k.bits |= 1u << bit;
        }
    };
    put(in.known.width, k.known_width, 0);
    put(in.known.height, k.known_height, 1);
    put(in.parent_size.width, k.parent_width, 2);
    put(in.parent_size.height, k.parent_height, 3);
    k.available_width = in.available.width.value;
    k.available_height = in.available.height.value;
    k.bits |= static_cast<std::uint32_t>(in.available.width.kind) << 4 |
              static_cast<std::uint32_t>(in.available.height.kind) << 6 |
              static_cast<std::uint32_t>(in.sizing_mode) << 8 | static_cast<std::uint32_t>(in.in_block_flow) << 9 |
              static_cast<std::uint32_t>(in.height_indefinite) << 10;
    return k;
}

BoxModel box_model(const Style& s, std::optional<float> containing_width) {
    BoxModel b;
    b.padding = {resolve_or_zero(s.padding.left, containing_width), resolve_or_zero(s.padding.right, containing_width),
                 resolve_or_zero(s.padding.top, containing_width), resolve_or_zero(s.padding.bottom, containing_width)};
    b.border = {fmax(0.0f, s.border.left), fmax(0.0f, s.border.right), fmax(0.0f, s.border.top),
                fmax(0.0f, s.border.bottom)};
    auto margin = [&](const LengthPercentageAuto& m, bool& is_auto) {
        is_auto = m.is_auto();
        return resolve(m, containing_width).value_or(0.0f);
    };
    b.margin.left = margin(s.margin.left, b.margin_auto.left);
    b.margin.right = margin(s.margin.right, b.margin_auto.right);
    b.margin.top = margin(s.margin.top, b.margin_auto.top);
    b.margin.bottom = margin(s.margin.bottom, b.margin_auto.bottom);
    // A scrolling axis keeps room for its scrollbar on the cross edge.
    if (s.overflow.y == Overflow::Scroll)
        b.scrollbar.width = fmax(0.0f, s.scrollbar_width);
    if (s.overflow.x == Overflow::Scroll)
        b.scrollbar.height = fmax(0.0f, s.scrollbar_width);
    return b;
}

OwnSizes resolve_own_sizes(const Style& s, Size<std::optional<float>> containing, Size<float> pb, bool transfer_ratio) {
    OwnSizes o;
    o.size = resolve(s.size, containing);
    o.min = resolve(s.min_size, containing);
    o.max = resolve(s.max_size, containing);
    // Border-box sizing: a box is never smaller than its padding and border.
    auto floor_pb = [](std::optional<float>& v, float pb_axis) {
        if (v)
            v = fmax(*v, pb_axis);
    };
    if (transfer_ratio)
        o.size = with_aspect_ratio(o.size, s.aspect_ratio);
    floor_pb(o.size.width, pb.width);
    floor_pb(o.size.height, pb.height);
    floor_pb(o.max.width, pb.width);
    floor_pb(o.max.height, pb.height);
    return o;
}

namespace {

// Kinds read as bits, every field at once: only Percent has bit 0 set, only Auto bit 1.
static_assert(static_cast<unsigned>(LengthPercentageAuto::Kind::Percent) == 1 &&
              static_cast<unsigned>(LengthPercentage::Kind::Percent) == 1 &&
              static_cast<unsigned>(LengthPercentageAuto::Kind::Length) == 0 &&
              static_cast<unsigned>(LengthPercentage::Kind::Length) == 0 &&
              static_cast<unsigned>(LengthPercentageAuto::Kind::Auto) == 2);
template <class... L>
bool any_percent(const L&... l) {
    return ((static_cast<unsigned>(l.kind) | ...) & 1u) != 0;
}
template <class... L>
bool all_auto(const L&... l) {
    return ((static_cast<unsigned>(l.kind) & ...) & 2u) != 0;
}

// Whether the box has no padding, border, margin or scrollbar gutter: every side a length of +0
// (then box_model(s, no containing width) is all zero, bit for bit). A box that resolves to zero
// otherwise (a percentage, a negative border) is kept like any other.
bool box_is_empty(const Style& s) {
    auto bits = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    auto kind = [](const auto& l) { return static_cast<unsigned>(l.kind); };
    const auto& p = s.padding;
    const auto& m = s.margin;
    const auto& b = s.border;
    const bool gutter = (s.overflow.x == Overflow::Scroll || s.overflow.y == Overflow::Scroll) && s.scrollbar_width > 0;
    return !(kind(p.left) | kind(p.right) | kind(p.top) | kind(p.bottom) | kind(m.left) | kind(m.right) | kind(m.top) |
             kind(m.bottom)) &&
           !(bits(p.left.value) | bits(p.right.value) | bits(p.top.value) | bits(p.bottom.value) | bits(m.left.value) |
             bits(m.right.value) | bits(m.top.value) | bits(m.bottom.value) | bits(b.left) | bits(b.right) |
             bits(b.top) | bits(b.bottom)) &&
           !gutter;
}

// A single-line column asked for its width alone answers its widest item's, whatever its height.
bool width_ignores_height(const LayoutInput& key, const NodeData& n) {
    return key.run_mode == RunMode::ComputeSize && key.axis == RequestedAxis::Width && !key.known.width &&
           key.known.height && width_independent_of_height(n.style);
}

}  // namespace

std::uint8_t node_traits(const Style& s, bool leaf) {
    std::uint8_t t = style_traits(s);
    if (leaf && s.display != Display::None)
        t |= SETTLED_LEAF;
    if (!(t & (SIZES_ITSELF | USES_CONTAINING)) &&
        (leaf ? s.display != Display::None && s.display != Display::Grid : s.display == Display::Flex))
        t |= KEEPS_PLAIN;
    return t;
}

std::uint8_t style_traits(const Style& s) {
    const bool sizes = !all_auto(s.size.width, s.size.height, s.min_size.width, s.min_size.height, s.max_size.width,
                                 s.max_size.height) ||
                       s.aspect_ratio.has_value();
    const bool percent_box = any_percent(s.padding.left, s.padding.right, s.padding.top, s.padding.bottom,
                                         s.margin.left, s.margin.right, s.margin.top, s.margin.bottom);
    // Whether the box's own style resolves anything against its containing block.
    const bool uses_containing = percent_box || any_percent(s.size.width, s.size.height, s.min_size.width,
                                                            s.min_size.height, s.max_size.width, s.max_size.height);
    const bool offset =
        s.position == Position::Relative && !all_auto(s.inset.left, s.inset.right, s.inset.top, s.inset.bottom);
    return static_cast<std::uint8_t>((sizes ? SIZES_ITSELF : 0) | (uses_containing ? USES_CONTAINING : 0) |
                                     (percent_box ? PERCENT_BOX : 0) | (offset ? OFFSET : 0) |
                                     (box_is_empty(s) ? EMPTY_BOX : 0));
}

namespace {

// Copied part by part: a whole copy loads wider than the stores that just built the input and
// stalls on them.
std::optional<float> part(const std::optional<float>& v) { return v ? std::optional<float>(*v) : std::nullopt; }
AvailableSpace part(const AvailableSpace& a) { return {a.kind, a.value}; }

// Drops what cannot change the answer, so that equivalent questions share a cache entry.
LayoutInput normalized(const LayoutInput& input, const NodeData& n) {
    LayoutInput key;
    key.run_mode = input.run_mode;
    key.axis = input.axis;
    key.sizing_mode = input.sizing_mode;
    key.known = {part(input.known.width), part(input.known.height)};
    key.parent_size = {part(input.parent_size.width), part(input.parent_size.height)};
    key.available = {part(input.available.width), part(input.available.height)};
    key.in_block_flow = input.in_block_flow;
    key.height_indefinite = input.height_indefinite;
    if (!(n.traits & SIZES_ITSELF))
        key.sizing_mode = SizingMode::InherentSize;
    if (key.run_mode == RunMode::PerformLayout || n.leaf() || n.style.display == Display::None)
        key.axis = RequestedAxis::Both;
    // A settled dimension makes the space offered along it irrelevant.
    if (key.known.width)
        key.available.width = AvailableSpace::definite(*key.known.width);
    if (key.known.height)
        key.available.height = AvailableSpace::definite(*key.known.height);
    else {
        key.height_indefinite = false;
        // At a settled width a height comes from the content alone: the room offered below
        // changes nothing (grids excepted, whose rows may share out a definite height).
        if (key.known.width && n.style.display != Display::Grid)
            key.available.height = AvailableSpace::max_content();
        // Nor does it change an intrinsic width (a column that wraps breaks only at its own
        // max height).
        else if (!key.available.width.is_definite() && n.style.display != Display::Grid)
            key.available.height = AvailableSpace::max_content();
    }
    if (width_ignores_height(key, n)) {
        key.known.height = std::nullopt;
        key.available.height = AvailableSpace::max_content();
        key.height_indefinite = false;
    }
    if (!(n.traits & USES_CONTAINING))
        key.parent_size = {};
    else if (input.sizing_mode == SizingMode::ContentSize && !(n.traits & PERCENT_BOX))
        key.parent_size = {};  // content sizing ignores the box's own sizes
    return key;
}

// A byte of the key, so that a query reads only the entries that may answer it.
std::uint8_t tag_of(const CacheKey& k) {
    auto u = [](float v) { return std::bit_cast<std::uint32_t>(v); };
    std::uint32_t h = k.bits * 0x9e3779b1u;
    h ^= u(k.known_width) + std::rotl(u(k.known_height), 7) + std::rotl(u(k.available_width), 13) +
         std::rotl(u(k.available_height), 19) + std::rotl(u(k.parent_width), 23) + std::rotl(u(k.parent_height), 29);
    h ^= h >> 16;
    h ^= h >> 8;
    return static_cast<std::uint8_t>(h);
}

// Bitwise, field by field, the flags first: equal bits are the same question (a differently
// signed zero only misses).
bool same_key(const CacheKey& k, const CacheKey& key) {
    auto same = [](float a, float b) { return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b); };
    return k.bits == key.bits && same(k.known_width, key.known_width) && same(k.known_height, key.known_height) &&
           same(k.available_width, key.available_width) && same(k.available_height, key.available_height) &&
           same(k.parent_width, key.parent_width) && same(k.parent_height, key.parent_height);
}

}  // namespace

const LayoutOutput* Engine::cached(std::uint32_t slot, unsigned i, const CacheKey& key, std::uint8_t tag,
                                   RequestedAxis axis) {
    const CacheHead& h = node(slot).cache;
    if (!h.holds(i, axis) || (i != CacheHead::FINAL && h.tags[i] != tag))
        return nullptr;
    const NodeCache::Entry& e = cache(slot).slots[i].entry;
    return same_key(e.key, key) ? &e.output : nullptr;
}

void Engine::store(std::uint32_t slot, unsigned i, const CacheKey& key, RequestedAxis axis, const LayoutOutput& out) {
    CacheHead& h = node(slot).cache;
    h.valid |= static_cast<std::uint8_t>(1u << i);
    if (i != CacheHead::FINAL)
        h.tags[i] = tag_of(key);
    h.set_axis(i, axis);
    NodeCache::Entry& e = cache(slot).slots[i].entry;
    e.key = key;
    e.output = out;
}

void Engine::store_size(std::uint32_t slot, const CacheKey& key, RequestedAxis axis, const LayoutOutput& out) {
    CacheHead& h = node(slot).cache;
    const unsigned i = h.next;
    h.next = static_cast<std::uint8_t>((h.next + 1) % CacheHead::SIZE_ENTRIES);
    store(slot, i, key, axis, out);
}

namespace {
// What a measure callback answers, held to sizes the engine can use: a NaN or a negative size
// counts as 0 (fmax gives the other operand for a NaN).
Size<float> sane(Size<float> s) { return {fmax(0.0f, s.width), fmax(0.0f, s.height)}; }
}  // namespace

Size<float> Engine::measure_plain_leaf(std::uint32_t slot, unsigned which, float known_width) {
    ++tree.stats_.computes;
    NodeData& n = node(slot);
    // No percentage in its box, and the question normalized: the room below is max-content, and
    // a known width is the width offered.
    const BoxModel& bm = resolved_box(slot);
    const Size<float> pb = n.pb;
    Size<float> content{};
    const bool at_width = which == CacheHead::AT_WIDTH;
    if (n.has_context) {
        Size<std::optional<float>> known_content{};
        AvailableSpace width =
            which == CacheHead::MIN_CONTENT ? AvailableSpace::min_content() : AvailableSpace::max_content();
        if (at_width) {
            known_content.width = fmax(0.0f, known_width - pb.width);
            width = AvailableSpace::definite(known_width);
        }
        Size<AvailableSpace> space{shrink_space(width, bm.margin_sum().width + pb.width),
                                   AvailableSpace::max_content()};
        content = sane(measure(known_content, space, id_of(slot), n.style));
    }
    const Size<float> size{at_width ? known_width : fmax(content.width + pb.width, pb.width),
                           fmax(content.height + pb.height, pb.height)};
    n.cache.keep(which, RequestedAxis::Both, size);
    return size;
}

LayoutOutput Engine::compute_keyed(std::uint32_t slot, const LayoutInput& raw) {
    NodeData& n = node(slot);
    CacheHead& head = n.cache;
    const RequestedAxis axis = slot_axis(n, raw);
    // A question that normalizes to one the slots keep (a column asked for its width alone).
    unsigned which = plain_slot(n, raw);
    const LayoutInput input = normalized(raw, n);
    if (!which && (which = plain_slot(n, input)) && kept(n, which, input)) {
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
    if (has_entries) {
        const std::uint8_t tag = tag_of(key);
        if (auto* out = cached(slot, CacheHead::FINAL, key, tag, input.axis)) {
            ++tree.stats_.cache_hits;
            return *out;
        }
        if (input.run_mode == RunMode::ComputeSize) {
            for (unsigned i = 0; i < CacheHead::SIZE_ENTRIES; ++i)
                if (auto* out = cached(slot, i, key, tag, input.axis)) {
                    ++tree.stats_.cache_hits;
                    return *out;
                }
        }
    }
    ++tree.stats_.computes;
    if (auto both = intrinsic_pair(slot, input)) {
        // Both intrinsic widths came from one pass: each answers its own question later.
        const bool min = input.available.width.kind == AvailableSpace::Kind::MinContent;
        if (plain) {
            head.keep(CacheHead::MIN_CONTENT, axis, both->first.size);
            head.keep(CacheHead::MAX_CONTENT, axis, both->second.size);
        } else {
            LayoutInput other = input;
            other.available.width = min ? AvailableSpace::max_content() : AvailableSpace::min_content();
            store_size(slot, cache_key(other), input.axis, min ? both->second : both->first);
            store_size(slot, key, input.axis, min ? both->first : both->second);
        }
        return min ? both->first : both->second;
    }
    LayoutOutput out = compute_uncached(slot, input);
    if (input.run_mode == RunMode::PerformLayout) {
        store(slot, CacheHead::FINAL, key, input.axis, out);
        return out;
    }
    // The AT_WIDTH slot is found by its answer's width: one narrower than its padding and border
    // goes to an entry.
    const bool in_slot =
        plain && (which != CacheHead::AT_WIDTH ||
                  std::bit_cast<std::uint32_t>(out.size.width) == std::bit_cast<std::uint32_t>(*input.known.width));
    if (in_slot && second_width) {
        // The answer at the width before moves to an entry, under the key its question had.
        LayoutInput before = input;
        const Size<float> previous = head.slots[CacheHead::AT_WIDTH - CacheHead::MIN_CONTENT];
        before.known.width = previous.width;
        before.available.width = AvailableSpace::definite(previous.width);
        store_size(slot, cache_key(before), head.axis_of(CacheHead::AT_WIDTH), {previous});
    }
    if (in_slot)
        head.keep(which, axis, out.size);
    else
        store_size(slot, keyed ? key : cache_key(input), input.axis, out);
    return out;
}

std::optional<std::pair<LayoutOutput, LayoutOutput>> Engine::intrinsic_pair(std::uint32_t slot,
                                                                            const LayoutInput& input) {
    const auto kind = input.available.width.kind;
    if (input.run_mode != RunMode::ComputeSize || input.known.width || kind == AvailableSpace::Kind::Definite)
        return std::nullopt;
    const NodeData& n = node(slot);
    if (n.leaf() || n.style.display != Display::Flex || input.axis != RequestedAxis::Width)
        return std::nullopt;
    auto widths = flexbox_intrinsic_widths(slot, input);
    if (!widths)
        return std::nullopt;
    return std::pair{LayoutOutput{{widths->first, 0.0f}}, LayoutOutput{{widths->second, 0.0f}}};
}

LayoutOutput Engine::compute_uncached(std::uint32_t slot, const LayoutInput& input) {
    const Style& style = node(slot).style;
    if (style.display == Display::None) {
        if (input.run_mode == RunMode::PerformLayout)
            hide_subtree(slot);
        return {};
    }
    if (node(slot).leaf())
        return compute_leaf(slot, input);
    switch (style.display) {
        case Display::Flex:
            return compute_flexbox(slot, input);
        case Display::Grid:
            return compute_grid(slot, input);
        case Display::Block:
            return compute_block(slot, input);
        case Display::None:
            break;
    }
    return {};
}

std::optional<float> Engine::first_baseline(std::uint32_t slot, const LayoutOutput& out,
                                            std::optional<float> containing_width) {
    const NodeData& n = node(slot);
    if (!n.leaf())
        return out.first_baseline;
    if (!n.has_context)
        return std::nullopt;
    BoxModel bm = node_box(slot, containing_width);
    return bm.border.top + bm.padding.top;
}

void Engine::hide_subtree(std::uint32_t slot) {
    tree.unrounded_[slot] = {};
    for (auto c : children(slot))
        hide_subtree(slot_index(c));
}

void Engine::place(std::uint32_t child, Point<float> location, Size<float> size) {
    tree.unrounded_[child] = {location, size};
}

Point<float> Engine::relative_offset(const Style& s, Size<std::optional<float>> cb) const {
    Point<float> p{};
    if (s.position != Position::Relative)
        return p;
    if (auto l = resolve(s.inset.left, cb.width))
        p.x = *l;
    else if (auto r = resolve(s.inset.right, cb.width))
        p.x = -*r;
    if (auto t = resolve(s.inset.top, cb.height))
        p.y = *t;
    else if (auto b = resolve(s.inset.bottom, cb.height))
        p.y = -*b;
    return p;
}

// In block flow a leaf's vertical margins are what its siblings and parent collapse with; an
// empty one lets them collapse through it.
static LayoutOutput leaf_output(const LayoutInput& in, const BoxModel& bm, Size<float> pb, Size<float> size,
                                const Style& style) {
    LayoutOutput out{size};
    if (!in.in_block_flow)
        return out;
    out.margin_top = CollapsibleMargin::from(bm.margin.top);
    out.margin_bottom = CollapsibleMargin::from(bm.margin.bottom);
    if (size.height == 0 && pb.height == 0 && !resolve(style.size.height, in.parent_size.height)) {
        out.margin_top = out.margin_top.with(out.margin_bottom);
        out.margin_bottom = out.margin_top;
        out.collapses_through = true;
    }
    return out;
}

ContainerFrame::ContainerFrame(Engine& e, std::uint32_t slot, const LayoutInput& in)
    : e_(e), slot_(slot), in_(in), style_(e.node(slot).style) {
    e.known_size(slot, in, *this);
    if (width_from_ratio_) {
        // A width from the ratio never goes below the content's min-content width while the
        // min width is auto.
        LayoutInput content;
        content.run_mode = RunMode::ComputeSize;
        content.sizing_mode = SizingMode::ContentSize;
        content.parent_size = in_.parent_size;
        content.available = {AvailableSpace::min_content(), AvailableSpace::max_content()};
        float min_content = fmin(e_.measure_width(slot_, content), own_.max.width.value_or(INF));
        node_size_.width = fmax(*node_size_.width, min_content);
    }
}

void Engine::known_size(std::uint32_t slot, const LayoutInput& in, KnownSize& known) const {
    const NodeData& node = tree.nodes_[slot];
    const Style& style = node.style;
    known.bm_ = node_box(slot, in.parent_size.width);
    known.pb_ = padding_border(node, known.bm_);
    // Part by part, as the caller has just built its input (see part()).
    known.node_size_ = {part(in.known.width), part(in.known.height)};
    known.own_ = {};
    known.height_from_ratio_ = known.width_from_ratio_ = false;
    if (!(node.traits & SIZES_ITSELF)) {
        // Nothing of its own style sizes it: what its caller settled, as it settled it.
        known.height_definite_ = in.known.height && !in.height_indefinite;
        return;
    }
    if (in.sizing_mode == SizingMode::InherentSize) {
        const OwnSizes& own = known.own_ = own_sizes(slot, in.parent_size, known.pb_, false);
        if (!known.node_size_.width && own.size.width)
            known.node_size_.width = clamp_size(*own.size.width, own.min.width, own.max.width);
        if (!known.node_size_.height && own.size.height)
            known.node_size_.height = clamp_size(*own.size.height, own.min.height, own.max.height);
        // The ratio carries the settled side, after min and max, to the other.
        const bool had_height = known.node_size_.height.has_value();
        const bool had_width = known.node_size_.width.has_value();
        known.node_size_ = with_aspect_ratio(known.node_size_, style.aspect_ratio);
        // A side the ratio gives still holds the box's padding and border.
        if (!had_height && known.node_size_.height)
            known.node_size_.height = fmax(*known.node_size_.height, known.pb_.height);
        if (!had_width && known.node_size_.width)
            known.node_size_.width = fmax(*known.node_size_.width, known.pb_.width);
        // Only an auto height grows with taller content: a percentage that behaves as auto does not.
        known.height_from_ratio_ =
            !had_height && known.node_size_.height && style.min_size.height.is_auto() && style.size.height.is_auto();
        const float r = style.aspect_ratio.value_or(0.0f);
        if (r > 0 && !known.node_size_.width && !known.node_size_.height) {
            // A width the content gives is held by the height's min and max through the ratio
            // (the carried min never above the own max width, the carried max never below the min).
            OwnSizes& limits = known.own_;
            if (own.max.height)
                limits.max.width =
                    fmin(limits.max.width.value_or(INF), fmax(*own.max.height * r, limits.min.width.value_or(0.0f)));
            if (own.min.height)
                limits.min.width =
                    fmax(limits.min.width.value_or(0.0f), fmin(*own.min.height * r, limits.max.width.value_or(INF)));
        }
        known.width_from_ratio_ =
            !had_width && known.node_size_.width && style.min_size.width.is_auto() && !is_scroll_container(style);
    }
    known.height_definite_ =
        known.node_size_.height && (!in.known.height || !in.height_indefinite || known.own_.size.height.has_value());
}

// A leaf: its size is its own style's, else its content's as the measure callback gives it.
LayoutOutput Engine::compute_leaf(std::uint32_t slot, const LayoutInput& in) {
    const NodeData& n = node(slot);
    if (!(n.traits & (SIZES_ITSELF | USES_CONTAINING))) {
        // Nothing of its own style sizes it: the sides its parent settled, else its content's.
        const BoxModel& bm = resolved_box(slot);
        const Size<float> pb = n.pb;
        Size<float> content{};
        if (n.has_context && !(in.known.width && in.known.height)) {
            Size<std::optional<float>> known_content{};
            if (in.known.width)
                known_content.width = fmax(0.0f, *in.known.width - pb.width);
            if (in.known.height)
                known_content.height = fmax(0.0f, *in.known.height - pb.height);
            Size<AvailableSpace> space{shrink_space(in.available.width, bm.margin_sum().width + pb.width),
                                       shrink_space(in.available.height, bm.margin_sum().height + pb.height)};
            content = sane(measure(known_content, space, id_of(slot), n.style));
        }
        Size<float> out{in.known.width ? *in.known.width : fmax(content.width + pb.width, pb.width),
                        in.known.height ? *in.known.height : fmax(content.height + pb.height, pb.height)};
        return leaf_output(in, bm, pb, out, n.style);
    }
    const Style& style = n.style;
    KnownSize known;
    known_size(slot, in, known);
    const auto& [bm, pb, own, size, height_from_ratio, width_from_ratio, height_definite] = known;
    // Content taller than a height from the ratio grows the box (its min height is auto).
    const bool grows = height_from_ratio && node(slot).has_context && !is_scroll_container(style);
    if (width_from_ratio && n.has_context) {
        // Nor does a width from the ratio go below the content's min-content width.
        Size<AvailableSpace> space{AvailableSpace::min_content(), AvailableSpace::max_content()};
        float min_content = sane(measure({}, space, id_of(slot), style)).width + pb.width;
        known.node_size_.width = fmax(*size.width, fmin(min_content, own.max.width.value_or(INF)));
    }
    if (size.width && size.height && !grows)
        return leaf_output(in, bm, pb, {*size.width, *size.height}, style);
    if (grows && size.width) {
        Size<std::optional<float>> known_content{fmax(0.0f, *size.width - pb.width), std::nullopt};
        Size<AvailableSpace> space{AvailableSpace::definite(*known_content.width), AvailableSpace::max_content()};
        float content = measure(known_content, space, id_of(slot), style).height;
        float h = std::isnan(content) ? 0.0f : fmax(0.0f, content);
        float height = clamp_size(fmax(*size.height, h + pb.height), own.min.height, own.max.height);
        return leaf_output(in, bm, pb, {*size.width, fmax(height, pb.height)}, style);
    }

    Size<float> content{};
    if (node(slot).has_context) {
        Size<std::optional<float>> known_content{};
        if (size.width)
            known_content.width = fmax(0.0f, *size.width - pb.width);
        if (size.height)
            known_content.height = fmax(0.0f, *size.height - pb.height);
        Size<AvailableSpace> space{shrink_space(in.available.width, bm.margin_sum().width + pb.width),
                                   shrink_space(in.available.height, bm.margin_sum().height + pb.height)};
        content = sane(measure(known_content, space, id_of(slot), style));
        if (in.sizing_mode == SizingMode::InherentSize && !size.width && !size.height) {
            // A width held by min or max wraps the content again at that width.
            float w = clamp_size(content.width + pb.width, own.min.width, own.max.width);
            if (w != content.width + pb.width) {
                known_content.width = fmax(0.0f, w - pb.width);
                content = sane(measure(known_content, space, id_of(slot), style));
            }
        }
    }
    Size<float> out{size.width.value_or(content.width + pb.width), size.height.value_or(content.height + pb.height)};
    const bool ratio = style.aspect_ratio && *style.aspect_ratio > 0.0f;
    if (ratio && !size.width && !size.height &&
        (!style.min_size.height.is_auto() || !style.max_size.height.is_auto())) {
        // The height's min and max carry through the ratio to a width from the content (the
        // carried min never above the own max width, the carried max never below the min).
        OwnSizes limits = in.sizing_mode == SizingMode::InherentSize ? own : own_sizes(slot, in.parent_size, pb, false);
        float r = *style.aspect_ratio;
        if (limits.max.height)
            out.width = fmin(out.width, fmax(*limits.max.height * r, limits.min.width.value_or(0)));
        if (limits.min.height)
            out.width = fmax(out.width, fmin(*limits.min.height * r, limits.max.width.value_or(INF)));
    }
    if (in.sizing_mode == SizingMode::ContentSize && style.aspect_ratio && *style.aspect_ratio > 0.0f) {
        // The ratio is part of the content's size: one side gives the other.
        if (size.height && !size.width)
            out.width = fmax(out.width, *size.height * *style.aspect_ratio);
        else if (!size.height) {
            // A height the ratio gives keeps its padding and border, and so does the width.
            if (!size.width)
                out.width = fmax(out.width, pb.height * *style.aspect_ratio);
            out.height = fmax(out.height, out.width / *style.aspect_ratio);
        }
    }
    if (in.sizing_mode == SizingMode::InherentSize) {
        if (!size.width) {
            // A height from the ratio keeps its padding and border: the width keeps them too.
            if (ratio && !size.height)
                out.width = fmax(out.width, pb.height * *style.aspect_ratio);
            out.width = clamp_size(out.width, own.min.width, own.max.width);
        }
        if (!size.height) {
            // With an aspect ratio the height follows the width the content gave.
            if (ratio && !size.width) {
                out.height = out.width / *style.aspect_ratio;
                if (n.has_context && style.min_size.height.is_auto() && !is_scroll_container(style)) {
                    // Content taller than the ratio at that width grows the box.
                    float w = fmax(0.0f, out.width - pb.width);
                    Size<AvailableSpace> at{AvailableSpace::definite(w), AvailableSpace::max_content()};
                    out.height =
                        fmax(out.height, sane(measure({w, std::nullopt}, at, id_of(slot), style)).height + pb.height);
                }
            }
            out.height = clamp_size(out.height, own.min.height, own.max.height);
        }
    }
    out = {fmax(out.width, pb.width), fmax(out.height, pb.height)};
    return leaf_output(in, bm, pb, out, style);
}

// An absolutely positioned child: its containing block is the parent's padding box; insets
// place it, and an axis whose insets are both auto keeps the static position the parent gives.
void Engine::layout_absolute_child(std::uint32_t child, Size<float> container_size, const BoxModel& cbm,
                                   StaticPositionRef static_position) {
    const Style& style = node(child).style;
    if (style.display == Display::None) {
        hide_subtree(child);
        return;
    }
    Point<float> area_origin{cbm.border.left, cbm.border.top};
    Size<float> area{fmax(0.0f, container_size.width - cbm.border.left - cbm.border.right - cbm.scrollbar.width),
                     fmax(0.0f, container_size.height - cbm.border.top - cbm.border.bottom - cbm.scrollbar.height)};
    Size<std::optional<float>> cb{area.width, area.height};
    BoxModel bm = node_box(child, area.width);
    Size<float> pb = bm.padding_border();
    OwnSizes own = own_sizes(child, cb, pb, false);
    auto left = resolve(style.inset.left, area.width);
    auto right = resolve(style.inset.right, area.width);
    auto top = resolve(style.inset.top, area.height);
    auto bottom = resolve(style.inset.bottom, area.height);

    // Within its min and max, never smaller than its padding and border, however little room the
    // insets leave.
    auto limit = [](std::optional<float> v, std::optional<float> min, std::optional<float> max, float pb_axis) {
        v = clamp_size(v, min, max);
        return v ? std::optional<float>(fmax(*v, pb_axis)) : v;
    };
    auto limit_width = [&](std::optional<float> v) { return limit(v, own.min.width, own.max.width, pb.width); };
    auto limit_height = [&](std::optional<float> v) { return limit(v, own.min.height, own.max.height, pb.height); };
    // A set side, within its limits, gives the other through the ratio before insets stretch it.
    Size<std::optional<float>> size{limit_width(own.size.width), limit_height(own.size.height)};
    size = with_aspect_ratio(size, style.aspect_ratio);
    if (!size.width && left && right)
        size.width = fmax(0.0f, area.width - *left - *right - bm.margin_sum().width);
    // An own align-self other than stretch sizes the box to its content within both insets.
    const auto align = style.align_self.value_or(AlignSelf::Stretch);
    const bool aligned =
        top && bottom && align != AlignSelf::Stretch && !size.height && !bm.margin_auto.top && !bm.margin_auto.bottom;
    if (!size.height && top && bottom && !aligned)
        size.height = fmax(0.0f, area.height - *top - *bottom - bm.margin_sum().height);
    size = {limit_width(size.width), limit_height(size.height)};
    size = with_aspect_ratio(size, style.aspect_ratio);
    const bool width_from_ratio = style.aspect_ratio && style.size.width.is_auto() && !(left && right);

    LayoutInput in;
    in.sizing_mode = SizingMode::InherentSize;
    in.parent_size = cb;
    // Both horizontal insets auto: the box may fill from the start of the static-position
    // rectangle (the parent's content box) to the end of its containing block.
    float start_x = left.value_or(0);
    if (!left && !right)
        start_x = cbm.padding.left;
    in.available = {AvailableSpace::definite(area.width - start_x - right.value_or(0)),
                    AvailableSpace::definite(area.height - top.value_or(0) - bottom.value_or(0))};
    if (width_from_ratio && size.width && style.min_size.width.is_auto() && !is_scroll_container(style)) {
        // A width from the ratio never goes below the content's min-content width.
        LayoutInput content;
        content.sizing_mode = SizingMode::ContentSize;
        content.parent_size = cb;
        content.available = {AvailableSpace::min_content(), AvailableSpace::max_content()};
        size.width = fmax(*size.width, fmin(measure_width(child, content), own.max.width.value_or(INF)));
    }
    const bool height_from_content = !size.height;  // then no basis for percentages
    if (!size.width || !size.height) {
        in.known = size;
        Size<float> s = measure_size(child, in);
        size = {s.width, s.height};
    }
    in.height_indefinite = height_from_content;
    in.known = size;
    in.run_mode = RunMode::PerformLayout;
    Size<float> final_size = compute(child, in).size;

    // Auto margins share what the insets leave over (horizontally never below zero at the start).
    Rect<float> m = bm.margin;
    if (left && right && (bm.margin_auto.left || bm.margin_auto.right)) {
        float free = area.width - *left - *right - final_size.width - m.left - m.right;
        if (bm.margin_auto.left && bm.margin_auto.right) {
            if (free >= 0)
                m.left = m.right = free / 2;
            else
                m.right = free;  // overflow goes to the end side
        } else if (bm.margin_auto.left)
            m.left = free;
        else
            m.right = free;
    }
    if (top && bottom && (bm.margin_auto.top || bm.margin_auto.bottom)) {
        float free = area.height - *top - *bottom - final_size.height - m.top - m.bottom;
        if (bm.margin_auto.top && bm.margin_auto.bottom)
            m.top = m.bottom = free / 2;
        else if (bm.margin_auto.top)
            m.top = free;
        else
            m.bottom = free;
    }

    Point<float> loc{};
    bool need_static = (!left && !right) || (!top && !bottom);
    Point<float> stat{};
    if (need_static)
        stat = static_position({final_size.width + m.left + m.right, final_size.height + m.top + m.bottom});
    if (left)
        loc.x = area_origin.x + *left + m.left;
    else if (right)
        loc.x = area_origin.x + area.width - *right - final_size.width - m.right;
    else
        loc.x = stat.x + m.left;
    // An own align-self places the box between both insets (stretch at a set height as start);
    // a box that overflows them then stays inside its containing block, its start side first.
    const bool self_aligned = style.align_self && top && bottom && !bm.margin_auto.top && !bm.margin_auto.bottom;
    if (aligned || self_aligned) {
        float free = area.height - *top - *bottom - final_size.height - m.top - m.bottom;
        float shift = align == AlignSelf::Center                                 ? free / 2
                      : (align == AlignSelf::End || align == AlignSelf::FlexEnd) ? free
                                                                                 : 0.0f;
        loc.y = area_origin.y + *top + m.top + shift;
        if (free < 0 && self_aligned) {
            float end = area_origin.y + area.height;
            if (loc.y + final_size.height + m.bottom > end)
                loc.y = end - final_size.height - m.bottom;
            loc.y = fmax(loc.y, area_origin.y + m.top);
        }
    } else if (top)
        loc.y = area_origin.y + *top + m.top;
    else if (bottom)
        loc.y = area_origin.y + area.height - *bottom - final_size.height - m.bottom;
    else
        loc.y = stat.y + m.top;
    place(child, loc, final_size);
}

}  // namespace flex_layout::detail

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

    detail::LayoutInput in;
    in.run_mode = detail::RunMode::PerformLayout;
    in.sizing_mode = detail::SizingMode::InherentSize;
    in.parent_size = {available.width.as_definite(), available.height.as_definite()};
    in.available = available;
    detail::BoxModel bm = detail::box_model(style, in.parent_size.width);
    // The root is a block-level box of the viewport: an auto width fills the available width.
    if (style.display != Display::None && style.position == Position::Relative && style.size.width.is_auto() &&
        !style.aspect_ratio && available.width.is_definite()) {
        auto own = detail::resolve_own_sizes(style, in.parent_size, bm.padding_border());
        in.known.width =
            detail::clamp_size(fmax(0.0f, available.width.value - bm.margin_sum().width), own.min.width, own.max.width);
        in.known.width = fmax(*in.known.width, bm.padding_border().width);
    }
    // A block root's top margin joins those of its first children, as in a page's body.
    in.in_block_flow =
        style.display == Display::Block && style.position == Position::Relative && !detail::is_scroll_container(style);
    auto out = engine.compute(*slot, in);
    float top = in.in_block_flow ? out.margin_top.resolve() : bm.margin.top;
    unrounded_[*slot] = {{bm.margin.left, top}, out.size};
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
