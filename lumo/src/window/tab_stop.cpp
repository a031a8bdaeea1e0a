/*
 * Records a window's focus order. Each insert pairs the handle's tab index with the tab indices of
 * the groups open at the time. It also logs the insert, so the log can be replayed into another
 * map. Nodes are kept both by focus id and in an ordered set, and tab_stop_order ranks them.
 */
#include "lumo/window/tab_stop.hpp"

#include <algorithm>

namespace lumo {

// Paths compare element by element: [1, 2] comes before [1, 3], and [1] before [1, 0] because a
// shorter prefix comes first. Equal paths fall back to insertion order.
bool tab_stop_order(const TabStopNode& a, const TabStopNode& b) noexcept {
    std::size_t common = std::min(a.tab_index_path.size(), b.tab_index_path.size());
    for (std::size_t i = 0; i < common; ++i)
        if (a.tab_index_path[i] != b.tab_index_path[i])
            return a.tab_index_path[i] < b.tab_index_path[i];
    if (a.tab_index_path.size() != b.tab_index_path.size())
        return a.tab_index_path.size() < b.tab_index_path.size();
    return a.insertion_index < b.insertion_index;
}

void TabStopMap::begin_group(std::ptrdiff_t tab_index) {
    operations_.push_back({TabStopOperation::BeginGroup{tab_index}});
    group_stack_.push_back(tab_index);
}

void TabStopMap::end_group() {
    operations_.push_back({TabStopOperation::EndGroup{}});
    // An extra end_group is still logged but leaves the empty group stack alone.
    if (!group_stack_.empty())
        group_stack_.pop_back();
}

void TabStopMap::insert(const FocusHandle& handle) {
    // The index is the operation's position in the log, so later inserts rank after earlier ones
    // with the same path, and a replay keeps that order.
    std::size_t insertion_index = operations_.size();
    operations_.push_back({TabStopOperation::Insert{handle}});
    TabStopNode node;
    node.tab_index_path.assign(group_stack_.begin(), group_stack_.end());
    node.tab_index_path.push_back(handle.tab_index());
    node.insertion_index = insertion_index;
    node.tab_stop = handle.tab_stop();
    node.focus_id = handle.id();
    // 3, 4.
    nodes_by_id_.insert_or_assign(handle.id(), node);
    auto [at, inserted] = ordered_nodes_.insert(node);
    // When the set already holds a node that compares equal, it is swapped for this one so the
    // stored node carries this insert's fields.
    if (!inserted) {
        ordered_nodes_.erase(at);
        ordered_nodes_.insert(std::move(node));
    }
}

// Replaying goes through the same methods, so the operations are logged again into this map as
// well.
void TabStopMap::replay(std::span<const TabStopOperation> operations) {
    for (const TabStopOperation& operation : operations) {
        if (const auto* insert_op = std::get_if<TabStopOperation::Insert>(&operation.value))
            insert(insert_op->handle);
        else if (const auto* begin = std::get_if<TabStopOperation::BeginGroup>(&operation.value))
            begin_group(begin->tab_index);
        else
            end_group();
    }
}

void TabStopMap::clear() {
    operations_.clear();
    nodes_by_id_.clear();
    ordered_nodes_ = OrderedNodes();
    // A group stack that grew past six entries is replaced by a fresh one; otherwise it is only
    // cleared.
    if (group_stack_.size() > 6)
        group_stack_ = SmallVec<std::ptrdiff_t, 6>();
    else
        group_stack_.clear();
}

std::size_t TabStopMap::tab_stop_count() const {
    // Counts the by-id entries with tab_stop set, so each focus id counts at most once.
    return static_cast<std::size_t>(
        std::ranges::count_if(nodes_by_id_, [](const auto& entry) { return entry.second.tab_stop; }));
}

}  // namespace lumo
