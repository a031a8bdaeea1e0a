// The dispatch tree per frame: building a 10,000-node tree (and clearing it for the next
// frame), and matching a keystroke against 1,000 bindings along a path 10 contexts deep.
// Goal beside each: a share of one 60 Hz frame (16.7 ms) small enough to leave the frame to
// layout and paint: 1 ms for the tree, 50 us for a key.

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <memory>
#include <string>
#include <vector>

#include "lumo/window/dispatch_tree.hpp"

namespace {

struct Act final : lumo::ActionBase<Act> {
    static constexpr std::string_view NAME = "bench::Act";
    friend bool operator==(const Act&, const Act&) noexcept { return true; }
};

lumo::KeyContext context(const std::string& key) {
    lumo::KeyContext c;
    c.add(lumo::SharedText(key));
    return c;
}

// A frame's tree: 10,000 nodes, ten children per node down to the leaves, every tenth with a
// key context and every fifth with a focus id and an action listener; paint reopens each.
void BM_TreeBuiltPerFrame(benchmark::State& state) {
    const auto count = static_cast<std::size_t>(state.range(0));
    lumo::DispatchTree tree;
    auto listener = std::make_shared<
        lumo::UniqueFunction<void(const lumo::Action&, lumo::DispatchPhase, lumo::Window&, lumo::App&)>>(
        [](const lumo::Action&, lumo::DispatchPhase, lumo::Window&, lumo::App&) {});
    lumo::KeyContext shared_context = context("Item");
    for (auto _ : state) {
        tree.clear();
        std::size_t made = 0;
        // Prepaint: depth-first with up to ten children a node.
        auto build = [&](auto& self, std::size_t depth) -> void {
            lumo::DispatchNodeId id = tree.push_node();
            ++made;
            if (id.index % 10 == 0)
                tree.set_key_context(shared_context);
            if (id.index % 5 == 0) {
                tree.set_focus_id(lumo::FocusId{lumo::SlotKey{static_cast<std::uint32_t>(id.index + 1), 1}});
                tree.on_action(lumo::action_type_id<Act>(), listener);
            }
            for (int child = 0; child < 10 && made < count && depth < 4; ++child)
                self(self, depth + 1);
            tree.pop_node();
        };
        while (made < count)
            build(build, 0);
        // Paint: every node reopened in order.
        for (std::size_t i = 0; i < tree.len(); ++i)
            tree.set_active_node(lumo::DispatchNodeId{i});
        benchmark::DoNotOptimize(tree.len());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * count));
    state.SetLabel("goal: under 1 ms per frame");
}
BENCHMARK(BM_TreeBuiltPerFrame)->Arg(10'000)->Unit(benchmark::kMicrosecond);

// 1,000 bindings over contexts C0..C9 (one in three without a predicate), a path ten deep, a
// keystroke that 10 of them match.
void BM_KeyMatchedOnAPath(benchmark::State& state) {
    auto keymap = std::make_shared<lumo::BorrowCell<lumo::Keymap>>(std::in_place);
    std::vector<lumo::KeyBinding> bindings;
    const std::string keys = "abcdefghijklmnopqrstuvwxyz";
    for (int i = 0; i < 1000; ++i) {
        std::string keystroke = fmt::format("ctrl-{}", keys[static_cast<std::size_t>(i) % keys.size()]);
        if (i % 100 == 0)
            keystroke = "ctrl-k";
        if (i % 3 == 0)
            bindings.emplace_back(keystroke, Act{});
        else
            bindings.emplace_back(keystroke, Act{}, std::string_view(fmt::format("C{}", i % 10)));
    }
    keymap->borrow_mut()->add_bindings(std::move(bindings));
    lumo::DispatchTree tree(keymap, nullptr);
    for (int depth = 0; depth < 10; ++depth) {
        tree.push_node();
        tree.set_key_context(context(fmt::format("C{}", depth)));
    }
    lumo::DispatchTree::DispatchPath path = tree.dispatch_path(lumo::DispatchNodeId{9});
    lumo::Keystroke keystroke = *lumo::Keystroke::parse("ctrl-k");
    for (auto _ : state) {
        lumo::KeyDispatchResult result = tree.dispatch_key({}, keystroke, path);
        benchmark::DoNotOptimize(result.bindings.size());
    }
    state.SetItemsProcessed(state.iterations());
    state.SetLabel("goal: under 50 us per key");
}
BENCHMARK(BM_KeyMatchedOnAPath)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
