// The accessibility builder run by a byte program (push, pop, focus, active descendant, end of
// frame) as the element protocol drives it (nodes pushed with no children of their own, a pop
// only for a push taken): whatever the elements do, each frame's tree is whole. Every node id is there once,
// the root is finished last and is nobody's child, every child named is in the tree and has
// exactly one parent, no node is its own child, and the focus is in the tree.
#include <cstdint>
#include <unordered_map>
#include <unordered_set>

#include "lumo/window/accessibility_tree.hpp"

namespace {

void check(const lumo::A11yTreeUpdate& update) {
    std::unordered_set<lumo::A11yNodeId> ids;
    for (const auto& [id, node] : update.nodes)
        if (!ids.insert(id).second)
            __builtin_trap();  // an id twice
    if (update.nodes.empty() || update.nodes.back().first != lumo::A11Y_ROOT_NODE || !ids.contains(update.focus))
        __builtin_trap();
    std::unordered_map<lumo::A11yNodeId, int> parents;
    for (const auto& [id, node] : update.nodes)
        for (lumo::A11yNodeId child : node.children) {
            if (child == id || child == lumo::A11Y_ROOT_NODE || !ids.contains(child))
                __builtin_trap();
            ++parents[child];
        }
    for (const auto& [id, node] : update.nodes)
        if (id != lumo::A11Y_ROOT_NODE && parents[id] != 1)
            __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    lumo::A11y a11y(lumo::SharedText::from_static("fuzz"), false);
    a11y.begin_frame();
    std::size_t open = 0;  // pushes taken and not popped: the element protocol pops only those
    for (std::size_t i = 0; i < size; ++i) {
        const std::uint8_t op = data[i];
        // Ids from a small set, 0 (the root's) among them, so that duplicates are frequent.
        const lumo::A11yNodeId id = (op >> 3) % 12;
        switch (op % 6) {
            case 0:
            case 1: {
                lumo::A11yNode node;
                node.role = op % 2 ? lumo::A11yRole::Button : lumo::A11yRole::Group;
                if (a11y.builder().push(id, std::move(node)))
                    ++open;
                break;
            }
            case 2:
                if (open > 0) {
                    a11y.builder().pop();
                    --open;
                }
                break;
            case 3:
                a11y.set_focusable(id, lumo::FocusId{lumo::SlotKey{static_cast<std::uint32_t>(id), 1}});
                a11y.set_focus(id);
                break;
            case 4:
                a11y.set_active_descendant(id);
                break;
            case 5:
                check(a11y.end_frame({}, 1.0f, 0));
                a11y.begin_frame();
                open = 0;
                break;
        }
    }
    check(a11y.end_frame({}, 1.0f, 0));
    return 0;
}
