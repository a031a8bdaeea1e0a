#include "lumo/window/dispatch_tree.hpp"

#include <algorithm>

#include "lumo/support/fatal.hpp"

namespace lumo {

DispatchNodeId DispatchTree::push_node() {
    std::optional<DispatchNodeId> parent;
    if (!node_stack_.empty())
        parent = node_stack_.back();
    DispatchNodeId id{nodes_.size()};
    nodes_.push_back(Node{parent, std::nullopt, std::nullopt});
    node_stack_.push_back(id);
    return id;
}

void DispatchTree::pop_node() {
    ensure(!node_stack_.empty(), "DispatchTree::pop_node without a node");
    node_stack_.pop_back();
}

void DispatchTree::set_active_node(DispatchNodeId node) {
    ensure(node.index < nodes_.size(), "DispatchTree::set_active_node of an unknown node");
    node_stack_.clear();
    for (std::optional<DispatchNodeId> at = node; at; at = nodes_[at->index].parent)
        node_stack_.push_back(*at);
    std::ranges::reverse(node_stack_);
}

DispatchNodeId DispatchTree::active_node() const {
    ensure(!node_stack_.empty(), "DispatchTree::active_node without a node");
    return node_stack_.back();
}

void DispatchTree::set_view_id(EntityId view) {
    DispatchNodeId node = active_node();
    nodes_[node.index].view_id = view;
    view_nodes_[view] = node;
}

void DispatchTree::set_focus_id(FocusId focus) {
    DispatchNodeId node = active_node();
    nodes_[node.index].focus_id = focus;
    focus_nodes_[focus] = node;
}

std::optional<DispatchNodeId> DispatchTree::view_node(EntityId view) const {
    auto found = view_nodes_.find(view);
    if (found == view_nodes_.end())
        return std::nullopt;
    return found->second;
}

DispatchTree::FocusPath DispatchTree::focus_path(FocusId focus) const {
    FocusPath path;
    auto found = focus_nodes_.find(focus);
    if (found == focus_nodes_.end())
        return path;
    for (std::optional<DispatchNodeId> at = found->second; at; at = nodes_[at->index].parent)
        if (nodes_[at->index].focus_id)
            path.push_back(*nodes_[at->index].focus_id);
    std::ranges::reverse(path);
    return path;
}

void DispatchTree::clear() {
    nodes_.clear();
    node_stack_.clear();
    view_nodes_.clear();
    focus_nodes_.clear();
}

}  // namespace lumo
