// A window's frame through the framework's layout bridge: clear, request every node from a
// lumo Style, stretch the root to the window, compute, then read every node's absolute
// bounds. Set beside bench_flex_layout's BM_NestedFlex10x10 (the same tree straight on the
// engine), the difference is the bridge's own cost: style conversion, measure wrapping and
// the bounds cache.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "lumo/foundation/layout_engine.hpp"

namespace {

using namespace lumo;

struct BenchWindow {
    float scale = 2.0f;
    float scale_factor() const { return scale; }
};
struct BenchApp {};
using Engine = BasicLayoutEngine<BenchWindow, BenchApp>;

// Text of `words` words of 8 x 12 that wraps at the width given.
Size<Pixels> measure_words(int words, Size<std::optional<Pixels>> known, Size<AvailableSpace> available) {
    float max_w = 8.0f * static_cast<float>(words);
    float w = known.width                                                ? known.width->value
              : available.width.kind == AvailableSpace::Kind::MinContent ? 8.0f
              : available.width.kind == AvailableSpace::Kind::MaxContent
                  ? max_w
                  : std::clamp(available.width.value.value, 8.0f, max_w);
    int per_line = std::max(1, static_cast<int>(w / 8.0f));
    float h = known.height ? known.height->value : 12.0f * static_cast<float>((words + per_line - 1) / per_line);
    return {px(w), px(h)};
}

Style flex(FlexDirection direction) {
    Style s;
    s.display = Display::Flex;
    s.flex_direction = direction;
    return s;
}

// A column of 10 wrapping rows, each of 10 items that are columns around measured text.
void BM_BridgeNestedFlex10x10(benchmark::State& state) {
    Engine engine;
    BenchWindow window;
    BenchApp app;
    const Pixels rem = px(16.0f);
    std::vector<LayoutId> all, rows, cells;
    for (auto _ : state) {
        engine.clear();
        all.clear();
        rows.clear();
        for (int r = 0; r < 10; ++r) {
            cells.clear();
            for (int c = 0; c < 10; ++c) {
                int words = 3 + (r * 7 + c) % 11;
                LayoutId text = engine.request_measured_layout(
                    Style(), rem, window.scale,
                    [words](Size<std::optional<Pixels>> known, Size<AvailableSpace> available, BenchWindow&,
                            BenchApp&) { return measure_words(words, known, available); });
                Style cell = flex(FlexDirection::Column);
                cell.flex_grow = 1;
                cell.padding = {DefiniteLength(px(2)), DefiniteLength(px(4)), DefiniteLength(px(2)),
                                DefiniteLength(px(4))};
                LayoutId id = engine.request_layout(cell, rem, window.scale, {{text}});
                cells.push_back(id);
                all.push_back(text);
                all.push_back(id);
            }
            Style row = flex(FlexDirection::Row);
            row.flex_wrap = FlexWrap::Wrap;
            row.gap = {DefiniteLength(px(6)), DefiniteLength(px(4))};
            rows.push_back(engine.request_layout(row, rem, window.scale, cells));
            all.push_back(rows.back());
        }
        LayoutId root = engine.request_layout(flex(FlexDirection::Column), rem, window.scale, rows);
        all.push_back(root);
        engine.stretch_auto_size_to_fill(root, {px(1120), px(630)}, window.scale);
        engine.compute_layout(root, {AvailableSpace::definite(px(1120)), AvailableSpace::definite(px(630))}, window,
                              app);
        for (LayoutId id : all)
            benchmark::DoNotOptimize(engine.layout_bounds(id, window.scale));
    }
    state.counters["time_per_node"] = benchmark::Counter(
        static_cast<double>(all.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["nodes"] = static_cast<double>(all.size());
}
BENCHMARK(BM_BridgeNestedFlex10x10);

}  // namespace

BENCHMARK_MAIN();
