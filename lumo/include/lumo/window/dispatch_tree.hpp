#pragma once
// The dispatch tree of a frame: one node per prepainted element, in prepaint order, each with
// its parent, the view it belongs to (for a view's own node) and the focus it carries. Input
// dispatch walks it from a node to the root; the draw finds the ancestors of notified views
// in it.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "lumo/runtime/entity_map.hpp"
#include "lumo/runtime/focus.hpp"
#include "lumo/support/small_vector.hpp"

namespace lumo {

struct DispatchNodeId {
    std::size_t index = 0;
    friend constexpr bool operator==(const DispatchNodeId&, const DispatchNodeId&) noexcept = default;
};

class DispatchTree {
public:
    struct Node {
        std::optional<DispatchNodeId> parent;
        std::optional<EntityId> view_id;
        std::optional<FocusId> focus_id;
    };
    using FocusPath = SmallVec<FocusId, 8>;

    // A child of the node on top of the stack (a root when the stack is empty).
    DispatchNodeId push_node();
    // Fatal when no node is open.
    void pop_node();
    // Makes an existing node the one listeners attach to; the open-node stack becomes its path.
    void set_active_node(DispatchNodeId node);
    DispatchNodeId active_node() const;
    // Ties the node on top of the stack to a view or a focus.
    void set_view_id(EntityId view);
    void set_focus_id(FocusId focus);

    const Node& node(DispatchNodeId id) const { return nodes_[id.index]; }
    std::optional<DispatchNodeId> view_node(EntityId view) const;
    // The focus ids from the root down to the node carrying the focus; empty when none does.
    FocusPath focus_path(FocusId focus) const;
    std::size_t len() const noexcept { return nodes_.size(); }
    std::size_t open_nodes() const noexcept { return node_stack_.size(); }
    // Empties the tree, keeping its storage.
    void clear();

private:
    std::vector<Node> nodes_;
    std::vector<DispatchNodeId> node_stack_;
    std::unordered_map<EntityId, DispatchNodeId> view_nodes_;
    std::unordered_map<FocusId, DispatchNodeId> focus_nodes_;
};

}  // namespace lumo
