// One accessibility frame of 5,000 nodes with roles, as a window builds it while an assistive
// technology listens: node ids hashed from the elements' paths, pushed and popped in a tree
// 50 wide and 100 deep in places, then the end of the frame (closing, focus, the repair pass
// and the debug snapshot). Beside it, the same paths hashed with the element-state hasher
// alone, the work a frame does per element without accessibility. The goal: well under a
// microsecond per node, a small fraction of a 16 ms frame.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "lumo/window/accessibility_tree.hpp"
#include "lumo/window/element_id.hpp"

namespace {

using namespace lumo;

constexpr std::size_t NODES = 5000;
constexpr std::size_t GROUP = 50;

// Paths like a view's: the view, a list, then "row-i" under each group.
std::vector<GlobalElementId> paths() {
    std::vector<GlobalElementId> out;
    out.reserve(NODES);
    for (std::size_t i = 0; i < NODES; ++i) {
        std::vector<ElementId> ids{ElementId::integer(1), ElementId::name(SharedText::from_static("list")),
                                   ElementId::named_integer(SharedText::from_static("group"), i / GROUP),
                                   ElementId::named_integer(SharedText::from_static("row"), i)};
        out.emplace_back(ids);
    }
    return out;
}

void build_frame(A11y& a11y, const std::vector<GlobalElementId>& ids) {
    a11y.begin_frame();
    A11yNodeBuilder& builder = a11y.builder();
    for (std::size_t i = 0; i < ids.size(); ++i) {
        A11yNode node;
        node.role = i % GROUP == 0 ? A11yRole::List : A11yRole::ListItem;
        node.bounds = A11yRect{0.0, static_cast<double>(i) * 20.0, 400.0, static_cast<double>(i) * 20.0 + 20.0};
        node.add_action(A11yAction::Click);
        A11yNodeId id = ids[i].a11y_node_id();
        bool pushed = builder.push(id, std::move(node));
        // Groups stay open over their rows.
        if (pushed && i % GROUP != GROUP - 1 && i % GROUP != 0)
            builder.pop();
        if (i % GROUP == GROUP - 1) {
            if (pushed)
                builder.pop();
            builder.pop();
        }
    }
    A11yTreeUpdate update = a11y.end_frame({px(1120), px(630)}, 2.0f, 10);
    benchmark::DoNotOptimize(update);
}

void BM_A11yFrame5000Nodes(benchmark::State& state) {
    std::vector<GlobalElementId> ids = paths();
    A11y a11y(SharedText::from_static("Tessal Launcher"), false);
    for (auto _ : state)
        build_frame(a11y, ids);
    // Printed as seconds per node.
    state.counters["per_node"] = benchmark::Counter(
        static_cast<double>(NODES), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_A11yFrame5000Nodes)->Unit(benchmark::kMicrosecond);

void BM_NodeIds5000(benchmark::State& state) {
    std::vector<GlobalElementId> ids = paths();
    for (auto _ : state)
        for (const GlobalElementId& id : ids)
            benchmark::DoNotOptimize(id.a11y_node_id());
}
BENCHMARK(BM_NodeIds5000)->Unit(benchmark::kMicrosecond);

// The peer: the element-state hash of the same paths.
void BM_StateHashes5000(benchmark::State& state) {
    std::vector<GlobalElementId> ids = paths();
    for (auto _ : state)
        for (const GlobalElementId& id : ids) {
            Hasher hasher;
            id.hash_into(hasher);
            benchmark::DoNotOptimize(hasher.finish());
        }
}
BENCHMARK(BM_StateHashes5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
