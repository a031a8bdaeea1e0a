#pragma once
// The tab stops of a frame: every focusable element painted, in the order keyboard focus would
// move through them (by tab index within nested tab groups, then paint order). The list of
// operations is what a cached view replays to restore its part.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <span>
#include <unordered_map>
#include <variant>
#include <vector>

#include "lumo/runtime/focus.hpp"
#include "lumo/support/small_vector.hpp"

namespace lumo {

struct TabStopOperation {
    struct Insert {
        FocusHandle handle;
    };
    struct BeginGroup {
        std::ptrdiff_t tab_index = 0;
    };
    struct EndGroup {};
    std::variant<Insert, BeginGroup, EndGroup> value;
};

struct TabStopNode {
    using Path = SmallVec<std::ptrdiff_t, 6>;
    // The open groups' indexes, outermost first, then the handle's own.
    Path tab_index_path;
    // The position of the node's Insert in the operations: paint order.
    std::size_t insertion_index = 0;
    bool tab_stop = false;
    // Which handle the node stands for.
    FocusId focus_id;
};

// Paths compare element by element, a prefix before its extensions; equal paths by insertion.
bool tab_stop_order(const TabStopNode& a, const TabStopNode& b) noexcept;

class TabStopMap {
public:
    struct Order {
        bool operator()(const TabStopNode& a, const TabStopNode& b) const noexcept { return tab_stop_order(a, b); }
    };
    // Both take their nodes from the block pool: a frame inserts each of its tab stops again.
    using OrderedNodes = std::set<TabStopNode, Order, block_pool::Allocator<TabStopNode>>;
    using NodesById = std::unordered_map<FocusId, TabStopNode, std::hash<FocusId>, std::equal_to<FocusId>,
                                         block_pool::Allocator<std::pair<const FocusId, TabStopNode>>>;

    void begin_group(std::ptrdiff_t tab_index);
    // Nothing happens to the group stack when it is empty.
    void end_group();
    void insert(const FocusHandle& handle);
    // Applies each operation again (with fresh clones and insertion indexes).
    void replay(std::span<const TabStopOperation> operations);
    // Drops every operation (and the handles' counts), keeping only small group storage.
    void clear();

    std::span<const TabStopOperation> operations() const noexcept { return operations_; }
    const NodesById& nodes_by_id() const noexcept { return nodes_by_id_; }
    const OrderedNodes& ordered_nodes() const noexcept { return ordered_nodes_; }
    std::span<const std::ptrdiff_t> group_stack() const noexcept { return {group_stack_.data(), group_stack_.size()}; }
    // The nodes of the map whose tab-stop flag is set.
    std::size_t tab_stop_count() const;

private:
    std::vector<TabStopOperation> operations_;
    NodesById nodes_by_id_;
    OrderedNodes ordered_nodes_;
    SmallVec<std::ptrdiff_t, 6> group_stack_;
};

}  // namespace lumo
