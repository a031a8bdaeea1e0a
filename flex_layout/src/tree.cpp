// Node storage and the public operations of the tree.

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

#include "engine.hpp"

namespace flex_layout {

using detail::NO_PARENT;
using detail::NodeData;

namespace {

// A value that is not finite (an application's arithmetic gone wrong) is the property's
// initial value: nothing below has to guard against it, and no loop runs on a NaN.
template <class Length>
void finite_or(Length& length, Length initial) {
    if (!std::isfinite(length.value))
        length = initial;
}
void finite_or(float& value, float initial) {
    if (!std::isfinite(value))
        value = initial;
}
void make_finite(Style& style) {
    constexpr auto AUTO = LengthPercentageAuto::auto_();
    constexpr auto ZERO = LengthPercentage::length(0);
    constexpr auto ZERO_MARGIN = LengthPercentageAuto::length(0);
    finite_or(style.scrollbar_width, 0.0f);
    for (auto* side : {&style.inset.left, &style.inset.right, &style.inset.top, &style.inset.bottom})
        finite_or(*side, AUTO);
    for (auto* size : {&style.size, &style.min_size, &style.max_size}) {
        finite_or(size->width, AUTO);
        finite_or(size->height, AUTO);
    }
    if (style.aspect_ratio && !std::isfinite(*style.aspect_ratio))
        style.aspect_ratio.reset();
    for (auto* side : {&style.margin.left, &style.margin.right, &style.margin.top, &style.margin.bottom})
        finite_or(*side, ZERO_MARGIN);
    for (auto* side : {&style.padding.left, &style.padding.right, &style.padding.top, &style.padding.bottom})
        finite_or(*side, ZERO);
    for (auto* side : {&style.border.left, &style.border.right, &style.border.top, &style.border.bottom})
        finite_or(*side, 0.0f);
    finite_or(style.gap.width, ZERO);
    finite_or(style.gap.height, ZERO);
    finite_or(style.flex_basis, AUTO);
    finite_or(style.flex_grow, 0.0f);
    finite_or(style.flex_shrink, 1.0f);
}

float value_of(float value) { return value; }
template <class Length>
float value_of(const Length& length) {
    return length.value;
}
template <class Side>
float sum_of(const Rect<Side>& sides) {
    return (value_of(sides.left) + value_of(sides.right)) + (value_of(sides.top) + value_of(sides.bottom));
}

// Whether every number of the style is finite: their sum is, unless one is infinite or NaN (or
// the sum overflows, which only sends the style the slow way). The values are summed in groups
// that do not wait on each other: one running sum was a chain of 31 dependent adds, about a
// tenth of the time to build a node.
bool all_finite(const Style& s) {
    const float sizes = (s.size.width.value + s.size.height.value) +
                        (s.min_size.width.value + s.min_size.height.value) +
                        (s.max_size.width.value + s.max_size.height.value);
    const float flex = (s.flex_basis.value + s.flex_grow) + (s.flex_shrink + s.aspect_ratio.value_or(0.0f));
    const float rest = (s.gap.width.value + s.gap.height.value) + s.scrollbar_width;
    const float edges = (sum_of(s.inset) + sum_of(s.margin)) + (sum_of(s.padding) + sum_of(s.border));
    return std::isfinite((sizes + flex) + (rest + edges));
}

// `normal` as a keyword of its own matters only as an absolutely positioned box's align-self,
// and as a ratio box's, which a grid does not stretch under it; elsewhere it is what the engine
// reads as stretch, or an absent align-items.
bool align_self_normal_read_as_stretch(const Style& style) {
    return style.align_self == AlignSelf::Normal && style.position != Position::Absolute &&
           !(style.aspect_ratio && *style.aspect_ratio > 0);
}
bool normal_read_otherwise(const Style& style) {
    return style.align_items == AlignItems::Normal || align_self_normal_read_as_stretch(style);
}

// Whether a node keeps its style as given (most do), or some value of it is read otherwise.
bool kept_as_given(const Style& style) { return all_finite(style) && !normal_read_otherwise(style); }

// Sets the values of a node's style that are read otherwise to what they are read as. Apart and
// cold, so that the common way through a node's style is a plain copy.
[[gnu::cold, gnu::noinline]] void read_otherwise(Style& style) {
    make_finite(style);
    if (style.align_items == AlignItems::Normal)
        style.align_items.reset();
    if (align_self_normal_read_as_stretch(style))
        style.align_self = AlignSelf::Stretch;
}

}  // namespace

detail::NodeData::NodeData(const Style& node_style, bool context, std::uint32_t first, std::uint32_t count)
    : first_child(first), child_count(count), traits(node_traits(node_style, count == 0)), has_context(context),
      style(node_style) {}

void TreeCore::resolve_style(std::uint32_t slot) {
    detail::NodeData& node = nodes_[slot];
    detail::ResolvedStyle& resolved = resolved_[slot];
    if (node.traits & detail::EMPTY_BOX) {
        node.padding_border = {};
    } else {
        resolved.box = detail::box_model(node.style, std::nullopt);
        node.padding_border = resolved.box.padding_border();
    }
    assert((node.traits & detail::EMPTY_BOX) == 0 || [&] {
        const detail::BoxModel box = detail::box_model(node.style, std::nullopt);
        return std::memcmp(&box, &detail::NO_BOX, sizeof box) == 0;
    }());
    // Without a size, min, max or ratio there is nothing to resolve.
    if (node.traits & detail::SIZES_ITSELF)
        resolved.own = detail::resolve_own_sizes(node.style, {}, node.padding_border, false);
}

const char* describe(LayoutError error) {
    switch (error) {
        case LayoutError::UnknownNode:
            return "the id names no node of this tree";
        case LayoutError::ChildHasParent:
            return "the child already has a parent";
        case LayoutError::DuplicateChild:
            return "the same child is listed twice";
    }
    return "unknown layout error";
}

TreeCore::TreeCore(std::size_t capacity) {
    nodes_.reserve(capacity);
    child_ids_.reserve(capacity);
    caches_.reserve(capacity);
    resolved_.reserve(capacity);
    unrounded_.reserve(capacity);
}
TreeCore::~TreeCore() = default;
TreeCore::TreeCore(TreeCore&&) noexcept = default;
TreeCore& TreeCore::operator=(TreeCore&&) noexcept = default;

std::optional<std::uint32_t> TreeCore::slot_of(NodeId id) const {
    if ((id.key >> 32) != generation_)
        return std::nullopt;
    auto slot = detail::slot_index(id);
    if (slot >= nodes_.size())
        return std::nullopt;
    return slot;
}

std::size_t TreeCore::node_count() const { return nodes_.size(); }

bool TreeCore::any_child_width_from_height(std::span<const NodeId> children) const {
    return std::ranges::any_of(children, [&](NodeId child) {
        return detail::width_from_containing_height(nodes_[detail::slot_index(child)].style);
    });
}

bool TreeCore::any_child_percent_height_content(std::span<const NodeId> children) const {
    return std::ranges::any_of(children, [&](NodeId child) {
        const detail::NodeData& node = nodes_[detail::slot_index(child)];
        return !node.leaf() && detail::has_percent_height(node.style);
    });
}

NodeId TreeCore::add_node(const Style& style, bool has_context, std::span<const NodeId> children) {
    const auto first = static_cast<std::uint32_t>(child_ids_.size());
    child_ids_.insert(child_ids_.end(), children.begin(), children.end());
    // Asked before the node is added: `style` may be another node's, which the add can move.
    const bool as_given = kept_as_given(style);
    detail::NodeData& node =
        nodes_.emplace_back(style, has_context, first, static_cast<std::uint32_t>(children.size()));
    if (!as_given) [[unlikely]] {
        read_otherwise(node.style);
        node.traits = detail::node_traits(node.style, node.leaf());
    }
    node.child_width_from_height = any_child_width_from_height(children);
    node.child_percent_height_content = any_child_percent_height_content(children);
    resolved_.emplace_back();
    resolve_style(static_cast<std::uint32_t>(nodes_.size() - 1));
    return NodeId{(static_cast<std::uint64_t>(generation_) << 32) | (nodes_.size() - 1)};
}

NodeId TreeCore::new_leaf(const Style& style, bool has_context) { return add_node(style, has_context, {}); }

std::expected<NodeId, LayoutError> TreeCore::new_with_children(const Style& style, std::span<const NodeId> children) {
    for (auto c : children) {
        auto slot = slot_of(c);
        if (!slot)
            return std::unexpected(LayoutError::UnknownNode);
        if (nodes_[*slot].parent != NO_PARENT)
            return std::unexpected(LayoutError::ChildHasParent);
    }
    // Each child is claimed in turn: one claimed twice is listed twice, and the claims are undone.
    const auto parent = static_cast<std::uint32_t>(nodes_.size());
    for (std::size_t i = 0; i < children.size(); ++i) {
        auto& claim = nodes_[detail::slot_index(children[i])].parent;
        if (claim == parent) {
            for (std::size_t j = 0; j < i; ++j)
                nodes_[detail::slot_index(children[j])].parent = NO_PARENT;
            return std::unexpected(LayoutError::DuplicateChild);
        }
        claim = parent;
    }
    return add_node(style, false, children);
}

std::expected<const Style*, LayoutError> TreeCore::style(NodeId id) const {
    auto slot = slot_of(id);
    if (!slot)
        return std::unexpected(LayoutError::UnknownNode);
    return &nodes_[*slot].style;
}

void TreeCore::invalidate_upwards(std::uint32_t slot) {
    while (slot != NO_PARENT) {
        nodes_[slot].cache.clear();
        slot = nodes_[slot].parent;
    }
}

std::expected<void, LayoutError> TreeCore::set_style(NodeId id, Style style) {
    auto slot = slot_of(id);
    if (!slot)
        return std::unexpected(LayoutError::UnknownNode);
    detail::NodeData& n = nodes_[*slot];
    if (!kept_as_given(style)) [[unlikely]]
        read_otherwise(style);
    n.style = style;
    n.traits = detail::node_traits(n.style, n.leaf());
    resolve_style(*slot);
    if (n.parent != NO_PARENT) {
        detail::NodeData& parent = nodes_[n.parent];
        parent.child_width_from_height = any_child_width_from_height(children_of(parent));
        parent.child_percent_height_content = any_child_percent_height_content(children_of(parent));
    }
    invalidate_upwards(*slot);
    return {};
}

std::expected<void, LayoutError> TreeCore::mark_dirty(NodeId id) {
    auto slot = slot_of(id);
    if (!slot)
        return std::unexpected(LayoutError::UnknownNode);
    invalidate_upwards(*slot);
    return {};
}

std::expected<std::span<const NodeId>, LayoutError> TreeCore::children(NodeId id) const {
    auto slot = slot_of(id);
    if (!slot)
        return std::unexpected(LayoutError::UnknownNode);
    return children_of(nodes_[*slot]);
}

std::expected<ParentOf, LayoutError> TreeCore::parent(NodeId id) const {
    auto slot = slot_of(id);
    if (!slot)
        return std::unexpected(LayoutError::UnknownNode);
    auto p = nodes_[*slot].parent;
    if (p == NO_PARENT)
        return ParentOf{};
    return ParentOf{NodeId{(static_cast<std::uint64_t>(generation_) << 32) | p}};
}

std::expected<Layout, LayoutError> TreeCore::layout(NodeId id) const {
    auto slot = slot_of(id);
    if (!slot)
        return std::unexpected(LayoutError::UnknownNode);
    if (!rounding_)
        return *slot < unrounded_.size() ? unrounded_[*slot] : Layout{};
    return *slot < rounded_.size() ? rounded_[*slot] : Layout{};
}

std::expected<Layout, LayoutError> TreeCore::unrounded_layout(NodeId id) const {
    auto slot = slot_of(id);
    if (!slot)
        return std::unexpected(LayoutError::UnknownNode);
    return *slot < unrounded_.size() ? unrounded_[*slot] : Layout{};
}

std::span<const NodeId> TreeCore::children_of(const detail::NodeData& n) const {
    return {child_ids_.data() + n.first_child, n.child_count};
}

void TreeCore::clear() {
    nodes_.clear();
    child_ids_.clear();
    caches_.clear();
    resolved_.clear();
    unrounded_.clear();
    rounded_.clear();
    ++generation_;
    if (generation_ == 0)
        generation_ = 1;
}

// Snaps each edge's absolute position to a whole unit, so that adjacent boxes stay adjacent.
void TreeCore::round_subtree(std::uint32_t slot, Point<float> parent_absolute, Point<float> parent_rounded) {
    const auto& n = nodes_[slot];
    const Layout& unrounded = unrounded_[slot];
    Point<float> absolute{parent_absolute.x + unrounded.location.x, parent_absolute.y + unrounded.location.y};
    Point<float> rounded{std::round(absolute.x), std::round(absolute.y)};
    rounded_[slot] = {{rounded.x - parent_rounded.x, rounded.y - parent_rounded.y},
                      {std::round(absolute.x + unrounded.size.width) - rounded.x,
                       std::round(absolute.y + unrounded.size.height) - rounded.y}};
    for (auto c : children_of(n))
        round_subtree(detail::slot_index(c), absolute, rounded);
}

}  // namespace flex_layout
