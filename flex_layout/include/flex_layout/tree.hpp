#pragma once
// The layout tree: nodes with a style and ordered children, leaves that may own a context
// (for instance the measure callback of a text element), and the layout computation of a root.
//
//   flex_layout::LayoutTree<MyContext> tree(16);
//   tree.set_rounding(false);
//   auto leaf = tree.new_leaf_with_context(style, MyContext{...});
//   auto root = tree.new_with_children(root_style, {{leaf}}).value();
//   tree.compute_layout_with_measure(root, {AvailableSpace::definite(800), AvailableSpace::definite(600)},
//       [](Size<std::optional<float>> known, Size<AvailableSpace> available, NodeId, MyContext* ctx,
//          const Style&) -> Size<float> { ... });
//   Layout l = tree.layout(leaf).value();   // location relative to the parent's border box
//
// The measure callback receives and returns content-box sizes (padding and border excluded).
// A node's computed layouts are cached between computations; changing its style or marking it
// dirty drops the caches of the node and its ancestors.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "flex_layout/geometry.hpp"
#include "flex_layout/style.hpp"

namespace flex_layout {

// A node's key: its slot in the tree and the tree's generation (bumped by `clear`), so that
// an id kept from before a clear names no node.
struct NodeId {
    std::uint64_t key = 0;
    friend bool operator==(const NodeId&, const NodeId&) = default;
};

// A node's parent, none for a root. A record rather than a bare std::optional: libc++ before 18
// keeps std::expected's has-value flag in the padding after the optional's own flag, and copying
// the optional into it overwrites the flag, so a parent found would read as an error.
struct ParentOf {
    std::optional<NodeId> node;
};

// A node's computed box: the location of its border box relative to its parent's border box,
// and the border-box size.
struct Layout {
    Point<float> location{};
    Size<float> size{};
    friend bool operator==(const Layout&, const Layout&) = default;
};

enum class LayoutError : std::uint8_t {
    UnknownNode,     // the id names no node of this tree
    ChildHasParent,  // a node given as a child already belongs to a parent
    DuplicateChild,  // the same node given twice in one child list
};
const char* describe(LayoutError error);

// A non-owning reference to a callable, valid for the duration of a call.
template <class Signature>
class FunctionRef;
template <class R, class... A>
class FunctionRef<R(A...)> {
public:
    // Not for another FunctionRef: that one is copied, not wrapped in a second call.
    template <class F>
    requires(!std::is_same_v<std::remove_cv_t<F>, FunctionRef>) FunctionRef(F& f)  // NOLINT: implicit by design
        : object_(static_cast<void*>(std::addressof(f))),
          call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(std::forward<A>(a)...); }) {}
    R operator()(A... a) const { return call_(object_, std::forward<A>(a)...); }

private:
    void* object_;
    R (*call_)(void*, A...);
};

// Measures a leaf: known content-box dimensions and the available space for its content box,
// answers the content-box size.
using MeasureRef = FunctionRef<Size<float>(Size<std::optional<float>>, Size<AvailableSpace>, NodeId, const Style&)>;

// What the last compute_layout did: boxes laid out or sized without a cache hit, answers
// served from the caches, and runs of the flex algorithm.
struct ComputeStats {
    std::uint64_t computes = 0;
    std::uint64_t cache_hits = 0;
    std::uint64_t flex_runs = 0;
};

namespace detail {
struct NodeData;
struct NodeCache;
struct ResolvedStyle;
struct Engine;
}  // namespace detail

// The tree without contexts; LayoutTree adds them on top.
class TreeCore {
public:
    explicit TreeCore(std::size_t capacity);
    ~TreeCore();
    TreeCore(TreeCore&&) noexcept;
    TreeCore& operator=(TreeCore&&) noexcept;

    // When on (the default), results are snapped to whole units: each edge's absolute position
    // is rounded, and a size is the difference of its rounded edges.
    void set_rounding(bool on) { rounding_ = on; }
    bool rounding() const { return rounding_; }

    NodeId new_leaf(const Style& style, bool has_context);
    std::expected<NodeId, LayoutError> new_with_children(const Style& style, std::span<const NodeId> children);

    std::expected<const Style*, LayoutError> style(NodeId id) const;
    std::expected<void, LayoutError> set_style(NodeId id, Style style);
    std::expected<void, LayoutError> mark_dirty(NodeId id);
    std::expected<std::span<const NodeId>, LayoutError> children(NodeId id) const;
    std::expected<ParentOf, LayoutError> parent(NodeId id) const;

    std::expected<void, LayoutError> compute_layout(NodeId root, Size<AvailableSpace> available, MeasureRef measure);

    // The final layout (rounded when rounding is on) and the unrounded one.
    std::expected<Layout, LayoutError> layout(NodeId id) const;
    std::expected<Layout, LayoutError> unrounded_layout(NodeId id) const;

    void clear();
    std::size_t node_count() const;
    std::optional<std::uint32_t> slot_of(NodeId id) const;
    const ComputeStats& last_stats() const { return stats_; }

private:
    friend struct detail::Engine;
    std::vector<detail::NodeData> nodes_;
    // Every node's children, each node's in one run: a tree built once a frame allocates
    // nothing per node once its vectors have grown.
    std::vector<NodeId> child_ids_;
    // By slot, apart from the nodes: a walk over the tree reads only their first lines.
    std::vector<detail::NodeCache> caches_;
    // By slot, apart from the nodes (see detail::NodeData): what a node resolves of its style
    // beyond its first lines (written only where it needs it), its layout, and its rounded
    // layout (written only when rounding is on).
    std::vector<detail::ResolvedStyle> resolved_;
    std::vector<Layout> unrounded_;
    std::vector<Layout> rounded_;
    std::uint32_t generation_ = 1;
    bool rounding_ = true;
    ComputeStats stats_{};
    // Within one computation: by slot, where what a flex container found of its items at a width
    // is kept in item_values_ (see Engine::keep_item_values).
    std::vector<std::uint32_t> item_values_at_;
    std::vector<float> item_values_;

    NodeId add_node(const Style& style, bool has_context, std::span<const NodeId> children);
    void resolve_style(std::uint32_t slot);
    // Whether one of these children takes its width from its parent's height (through its ratio).
    bool any_child_width_from_height(std::span<const NodeId> children) const;
    bool any_child_percent_height_content(std::span<const NodeId> children) const;
    std::span<const NodeId> children_of(const detail::NodeData& n) const;
    void invalidate_upwards(std::uint32_t slot);
    void round_subtree(std::uint32_t slot, Point<float> parent_absolute, Point<float> parent_rounded);
};

template <class Context>
class LayoutTree {
public:
    explicit LayoutTree(std::size_t capacity = 16) : core_(capacity) { contexts_.reserve(capacity); }

    void set_rounding(bool on) { core_.set_rounding(on); }
    bool rounding() const { return core_.rounding(); }

    NodeId new_leaf(const Style& style) {
        contexts_.emplace_back();
        return core_.new_leaf(style, false);
    }
    NodeId new_leaf_with_context(const Style& style, Context context) {
        contexts_.emplace_back(std::move(context));
        return core_.new_leaf(style, true);
    }
    std::expected<NodeId, LayoutError> new_with_children(const Style& style, std::span<const NodeId> children) {
        auto id = core_.new_with_children(style, children);
        if (id)
            contexts_.emplace_back();
        return id;
    }
    std::expected<NodeId, LayoutError> new_with_children(const Style& style, std::initializer_list<NodeId> children) {
        return new_with_children(style, std::span<const NodeId>(children.begin(), children.size()));
    }

    std::expected<const Style*, LayoutError> style(NodeId id) const { return core_.style(id); }
    std::expected<void, LayoutError> set_style(NodeId id, Style style) { return core_.set_style(id, style); }
    std::expected<void, LayoutError> mark_dirty(NodeId id) { return core_.mark_dirty(id); }
    // Good until the next node is added.
    std::expected<std::span<const NodeId>, LayoutError> children(NodeId id) const { return core_.children(id); }
    std::expected<ParentOf, LayoutError> parent(NodeId id) const { return core_.parent(id); }

    // The node's context, or null when it has none.
    std::expected<Context*, LayoutError> context(NodeId id) {
        auto slot = core_.slot_of(id);
        if (!slot)
            return std::unexpected(LayoutError::UnknownNode);
        auto& c = contexts_[*slot];
        return c ? &*c : nullptr;
    }

    // measure(known, available, node, context or null, style) -> content-box Size<float>.
    template <class Measure>
    std::expected<void, LayoutError> compute_layout_with_measure(NodeId root, Size<AvailableSpace> available,
                                                                 Measure&& measure) {
        auto call = [&](Size<std::optional<float>> known, Size<AvailableSpace> space, NodeId node,
                        const Style& style) -> Size<float> {
            // The engine hands over ids of this tree's nodes only: their low half is the slot.
            auto& c = contexts_[static_cast<std::uint32_t>(node.key & 0xffffffffu)];
            return measure(known, space, node, c ? &*c : static_cast<Context*>(nullptr), style);
        };
        return core_.compute_layout(root, available, MeasureRef(call));
    }
    // Every leaf's content measures 0 by 0.
    std::expected<void, LayoutError> compute_layout(NodeId root, Size<AvailableSpace> available) {
        auto zero = [](Size<std::optional<float>>, Size<AvailableSpace>, NodeId, const Style&) {
            return Size<float>{};
        };
        return core_.compute_layout(root, available, MeasureRef(zero));
    }

    std::expected<Layout, LayoutError> layout(NodeId id) const { return core_.layout(id); }
    std::expected<Layout, LayoutError> unrounded_layout(NodeId id) const { return core_.unrounded_layout(id); }

    void clear() {
        core_.clear();
        contexts_.clear();
    }
    std::size_t node_count() const { return core_.node_count(); }
    const ComputeStats& last_stats() const { return core_.last_stats(); }

private:
    TreeCore core_;
    std::vector<std::optional<Context>> contexts_;  // by node slot
};

// The has-value flag of parent()'s result lies past the parent, whatever holds it: libc++ 16
// fails this for a bare optional, or for ParentOf with its member marked [[no_unique_address]].
using ParentResult = decltype(std::declval<const TreeCore&>().parent(NodeId{}));
static_assert(sizeof(ParentResult) > sizeof(ParentResult::value_type));

}  // namespace flex_layout
