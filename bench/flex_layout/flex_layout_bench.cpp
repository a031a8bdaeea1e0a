// Layout of fresh trees, as a window does every frame (the tree is cleared and rebuilt, then
// computed): time per node, and how many times the measure callback runs per measured leaf.
// Flex trees (goal 200 ns a node) and a grid (goal 250 ns a node).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>

#include "flex_layout/tree.hpp"

namespace {

using namespace flex_layout;

// Text-like content of `words` words of 8 x 12 that wrap at the width given.
struct Text {
    int words;
};

struct Counting {
    long calls = 0;
    Size<float> operator()(Size<std::optional<float>> known, Size<AvailableSpace> available, NodeId, Text* t,
                           const Style&) {
        ++calls;
        if (!t)
            return {};
        float max_w = 8.0f * static_cast<float>(t->words);
        float w = known.width                                                ? *known.width
                  : available.width.kind == AvailableSpace::Kind::MinContent ? 8.0f
                  : available.width.kind == AvailableSpace::Kind::MaxContent
                      ? max_w
                      : std::clamp(available.width.value, 8.0f, max_w);
        int per_line = std::max(1, static_cast<int>(w / 8.0f));
        return {w, known.height.value_or(12.0f * static_cast<float>((t->words + per_line - 1) / per_line))};
    }
};

Style flex(FlexDirection d) {
    Style s;
    s.display = Display::Flex;
    s.flex_direction = d;
    return s;
}

Style item(int i) {
    Style s;
    s.flex_grow = static_cast<float>(1 + i % 3);
    s.flex_basis = Dimension::length(static_cast<float>(10 * (i % 4)));
    s.margin.left = LengthPercentageAuto::length(2);
    s.padding.left = LengthPercentage::length(3);
    return s;
}

// Per node of the last computation: boxes computed without a cache hit, and flex runs per
// container.
template <class Tree>
void report_work(benchmark::State& state, const Tree& tree, std::size_t nodes, std::size_t containers) {
    const ComputeStats& s = tree.last_stats();
    state.counters["computes_per_node"] = static_cast<double>(s.computes) / static_cast<double>(nodes);
    state.counters["cache_hits_per_node"] = static_cast<double>(s.cache_hits) / static_cast<double>(nodes);
    state.counters["flex_runs_per_container"] = static_cast<double>(s.flex_runs) / static_cast<double>(containers);
}

// The goal for a fresh tree, at any depth.
constexpr double GOAL_NS_PER_NODE = 200;

void report(benchmark::State& state, std::size_t nodes, std::size_t leaves, long calls) {
    state.counters["goal_ns_per_node"] = GOAL_NS_PER_NODE;
    state.counters["time_per_node"] = benchmark::Counter(
        static_cast<double>(nodes), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["measures_per_leaf"] =
        static_cast<double>(calls) / static_cast<double>(state.iterations()) / static_cast<double>(leaves);
    state.counters["nodes"] = static_cast<double>(nodes);
}

constexpr Size<AvailableSpace> WINDOW{AvailableSpace::definite(1120), AvailableSpace::definite(630)};

// A row of 10 flexible children with text.
void BM_FlexibleStack(benchmark::State& state) {
    LayoutTree<Text> tree(16);
    tree.set_rounding(false);
    Counting measure;
    std::size_t nodes = 0;
    for (auto _ : state) {
        tree.clear();
        std::vector<NodeId> kids;
        for (int i = 0; i < 10; ++i)
            kids.push_back(tree.new_leaf_with_context(item(i), Text{5 + i * 3}));
        auto root = tree.new_with_children(flex(FlexDirection::Row), kids).value();
        tree.compute_layout_with_measure(root, WINDOW, measure).value();
        nodes = tree.node_count();
        benchmark::DoNotOptimize(tree.layout(kids[3]).value());
    }
    report(state, nodes, 10, measure.calls);
    report_work(state, tree, nodes, 1);
}
BENCHMARK(BM_FlexibleStack);

// A column of 10 wrapping rows, each of 10 items that are themselves columns around text.
void BM_NestedFlex10x10(benchmark::State& state) {
    LayoutTree<Text> tree(256);
    tree.set_rounding(false);
    Counting measure;
    std::size_t nodes = 0;
    for (auto _ : state) {
        tree.clear();
        std::vector<NodeId> rows;
        for (int r = 0; r < 10; ++r) {
            std::vector<NodeId> cells;
            for (int c = 0; c < 10; ++c) {
                auto text = tree.new_leaf_with_context(Style{}, Text{3 + (r * 7 + c) % 11});
                Style cell = flex(FlexDirection::Column);
                cell.flex_grow = 1;
                cell.padding = {LengthPercentage::length(4), LengthPercentage::length(4), LengthPercentage::length(2),
                                LengthPercentage::length(2)};
                cells.push_back(tree.new_with_children(cell, {text}).value());
            }
            Style row = flex(FlexDirection::Row);
            row.flex_wrap = FlexWrap::Wrap;
            row.gap = {LengthPercentage::length(6), LengthPercentage::length(4)};
            rows.push_back(tree.new_with_children(row, cells).value());
        }
        Style root = flex(FlexDirection::Column);
        root.size = {Dimension::percent(1), Dimension::percent(1)};
        auto r = tree.new_with_children(root, rows).value();
        tree.compute_layout_with_measure(r, WINDOW, measure).value();
        nodes = tree.node_count();
        benchmark::DoNotOptimize(tree.layout(rows[5]).value());
    }
    report(state, nodes, 100, measure.calls);
    report_work(state, tree, nodes, 111);
}
BENCHMARK(BM_NestedFlex10x10);

// 10,000 text leaves of style `leaf` four levels deep (10 x 10 x 10 x 10), directions alternating.
void lay_out_nested_10000_leaves(benchmark::State& state, const Style& leaf) {
    LayoutTree<Text> tree(12000);
    tree.set_rounding(false);
    Counting measure;
    std::size_t nodes = 0;
    // A child list per level, kept across frames as a framework keeps its build stack.
    std::vector<std::vector<NodeId>> lists(4);
    for (auto _ : state) {
        tree.clear();
        int serial = 0;
        auto build = [&](auto& self, int depth) -> NodeId {
            if (depth == 4)
                return tree.new_leaf_with_context(leaf, Text{1 + serial++ % 9});
            auto& kids = lists[depth];
            kids.clear();
            for (int i = 0; i < 10; ++i)
                kids.push_back(self(self, depth + 1));
            Style s = flex(depth % 2 ? FlexDirection::Column : FlexDirection::Row);
            s.flex_grow = 1;
            s.flex_shrink = 1;
            s.gap = {LengthPercentage::length(2), LengthPercentage::length(2)};
            return tree.new_with_children(s, kids).value();
        };
        auto root = build(build, 0);
        tree.compute_layout_with_measure(root, WINDOW, measure).value();
        nodes = tree.node_count();
        benchmark::DoNotOptimize(tree.layout(root).value());
    }
    report(state, nodes, 10000, measure.calls);
    report_work(state, tree, nodes, 1111);
}

// The 10,000 leaves without a style of their own.
void BM_Nested10000Leaves(benchmark::State& state) { lay_out_nested_10000_leaves(state, Style{}); }
BENCHMARK(BM_Nested10000Leaves)->Unit(benchmark::kMillisecond);

// The same 10,000 text leaves with a size or limits of their own, which a framework's elements
// often carry (`min-width: 0` to let a text shrink, a fixed width, a min and max width): what
// each costs beside the bare leaves of BM_Nested10000Leaves.
void BM_Nested10000SizedLeaves(benchmark::State& state) {
    Style leaf;
    switch (state.range(0)) {
        case 0:
            leaf.min_size.width = Dimension::length(0);
            state.SetLabel("min-width: 0");
            break;
        case 1:
            leaf.size.width = Dimension::length(40);
            state.SetLabel("width: 40px");
            break;
        default:
            leaf.min_size.width = Dimension::length(16);
            leaf.max_size.width = Dimension::length(48);
            state.SetLabel("min-width: 16px; max-width: 48px");
            break;
    }
    lay_out_nested_10000_leaves(state, leaf);
}
BENCHMARK(BM_Nested10000SizedLeaves)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

// About 10,000 text leaves at a given depth (fan-out 10000^(1/depth)), directions alternating:
// the time per node should not grow with the depth.
void BM_LeavesAtDepth(benchmark::State& state) {
    const int depth = static_cast<int>(state.range(0));
    const int fanout = static_cast<int>(std::lround(std::pow(10000.0, 1.0 / depth)));
    LayoutTree<Text> tree(20000);
    tree.set_rounding(false);
    Counting measure;
    std::size_t nodes = 0, leaves = 0, containers = 0;
    std::vector<std::vector<NodeId>> lists(depth);  // as in BM_Nested10000Leaves
    for (auto _ : state) {
        tree.clear();
        leaves = containers = 0;
        int serial = 0;
        auto build = [&](auto& self, int level) -> NodeId {
            if (level == depth) {
                ++leaves;
                return tree.new_leaf_with_context(Style{}, Text{1 + serial++ % 9});
            }
            auto& kids = lists[level];
            kids.clear();
            for (int i = 0; i < fanout; ++i)
                kids.push_back(self(self, level + 1));
            Style s = flex(level % 2 ? FlexDirection::Column : FlexDirection::Row);
            s.flex_grow = 1;
            s.gap = {LengthPercentage::length(2), LengthPercentage::length(2)};
            ++containers;
            return tree.new_with_children(s, kids).value();
        };
        auto root = build(build, 0);
        tree.compute_layout_with_measure(root, WINDOW, measure).value();
        nodes = tree.node_count();
        benchmark::DoNotOptimize(tree.layout(root).value());
    }
    report(state, nodes, leaves, measure.calls);
    report_work(state, tree, nodes, containers);
}
BENCHMARK(BM_LeavesAtDepth)->DenseRange(1, 7)->Unit(benchmark::kMillisecond);

// A grid of 10 columns holding 10,000 text items (1,000 implicit auto rows), for each column
// track the framework emits: what a grid costs a node beside the flex trees above.
constexpr double GRID_GOAL_NS_PER_NODE = 250;

void BM_Grid10Columns10000Items(benchmark::State& state) {
    Style grid;
    grid.display = Display::Grid;
    switch (state.range(0)) {
        case 0:
            grid.grid_template_columns = {10, {MinTrack::Zero, MaxTrack::Fraction}};
            state.SetLabel("minmax(0, 1fr)");
            break;
        case 1:
            grid.grid_template_columns = {10, {MinTrack::MinContent, MaxTrack::Fraction}};
            state.SetLabel("minmax(min-content, 1fr)");
            break;
        default:
            grid.grid_template_columns = {10, {MinTrack::Zero, MaxTrack::MaxContent}};
            state.SetLabel("minmax(0, max-content)");
            break;
    }
    grid.gap = {LengthPercentage::length(4), LengthPercentage::length(2)};
    LayoutTree<Text> tree(10001);
    tree.set_rounding(false);
    Counting measure;
    std::size_t nodes = 0;
    std::vector<NodeId> items;
    for (auto _ : state) {
        tree.clear();
        items.clear();
        for (int i = 0; i < 10000; ++i)
            items.push_back(tree.new_leaf_with_context(Style{}, Text{1 + i % 9}));
        auto root = tree.new_with_children(grid, items).value();
        tree.compute_layout_with_measure(root, WINDOW, measure).value();
        nodes = tree.node_count();
        benchmark::DoNotOptimize(tree.layout(root).value());
    }
    report(state, nodes, 10000, measure.calls);
    state.counters["goal_ns_per_node"] = GRID_GOAL_NS_PER_NODE;
    report_work(state, tree, nodes, 1);
}
BENCHMARK(BM_Grid10Columns10000Items)->DenseRange(0, 2)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
