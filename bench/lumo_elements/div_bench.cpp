// 2,000 to 64,000 rows, each a div around a text label, drawn as a window frame through every
// phase (render, request layout, layout with text measured by the test platform's text system,
// prepaint, paint, frame swap): the time per row and the heap allocations per frame after the
// first two (none at any size: the block pool keeps what a frame had out). Beside it, the same
// tree of 2,000 rows' styles through the layout engine alone (request and compute, each label a
// leaf measured as a line of 8 x 12 glyphs), the share that is layout.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "../lumo_support/counting_new.hpp"
#include "../lumo_support/window_frames.hpp"
#include "lumo/elements/div.hpp"
#include "lumo/elements/text.hpp"
#include "lumo/runtime/app.hpp"

namespace {

using namespace lumo;

constexpr std::size_t ROWS = 2000;

Hsla row_color(std::size_t i) { return Hsla{0.6f, 0.3f, i % 2 == 0 ? 0.2f : 0.25f, 1.0f}; }

struct RowsView {
    std::size_t rows = ROWS;
    // Labels of 6 to 25 characters, cloned into the rows without copying their text.
    std::vector<SharedText> labels;

    explicit RowsView(std::size_t row_count) : rows(row_count) {
        for (std::size_t n = 6; n < 26; ++n)
            labels.emplace_back(std::string(n, 'm'));
    }

    AnyElement render(Window&, Context<RowsView>&) {
        Div list = div();
        list.size_full().flex().flex_col().overflow_y_scroll();
        for (std::size_t i = 0; i < rows; ++i) {
            Div row = div();
            row.flex().items_center().h(px(20)).px(px(6)).bg(row_color(i));
            row.child(labels[i % labels.size()]);
            list.child(std::move(row));
        }
        return AnyElement(std::move(list));
    }
};

void BM_DrawDivRows(benchmark::State& state) {
    const auto rows = static_cast<std::size_t>(state.range(0));
    lumo_bench::BenchWindow bench(
        [rows](App& app) { return app.new_entity<RowsView>([rows](Context<RowsView>&) { return RowsView(rows); }); });
    lumo_bench::measure_frames(
        state, [&] { bench.frame(); }, rows, "ns_per_row");
}
BENCHMARK(BM_DrawDivRows)->Arg(ROWS)->Arg(16'000)->Arg(32'000)->Arg(64'000)->Unit(benchmark::kMillisecond);

// The styles the divs above compute, requested and laid out straight on the engine.
struct BenchWindow {
    float scale_factor() const { return 1.0f; }
};
struct BenchApp {};

void BM_LayoutRowsAlone(benchmark::State& state) {
    BasicLayoutEngine<BenchWindow, BenchApp> engine;
    BenchWindow window;
    BenchApp app;
    const Pixels rem = px(16);
    Style list;
    list.refine(*div().size_full().flex().flex_col().overflow_y_scroll().interactivity.base_style);
    Style row;
    row.refine(*div().flex().items_center().h(px(20)).px(px(6)).interactivity.base_style);
    std::vector<LayoutId> rows;
    rows.reserve(ROWS);
    for (auto _ : state) {
        engine.clear();
        rows.clear();
        for (std::size_t i = 0; i < ROWS; ++i) {
            float width = 8.0f * static_cast<float>(6 + i % 20);
            LayoutId label = engine.request_measured_layout(
                Style{}, rem, 1.0f,
                [width](Size<std::optional<Pixels>>, Size<AvailableSpace>, BenchWindow&, BenchApp&) {
                    return Size<Pixels>{px(width), px(12)};
                });
            rows.push_back(engine.request_layout(row, rem, 1.0f, {&label, 1}));
        }
        LayoutId root = engine.request_layout(list, rem, 1.0f, rows);
        engine.compute_layout(root, {AvailableSpace::definite(px(800)), AvailableSpace::definite(px(600))}, window,
                              app);
        benchmark::DoNotOptimize(engine.layout_bounds(rows.back(), 1.0f));
    }
    state.counters["ns_per_row"] = benchmark::Counter(static_cast<double>(state.iterations() * ROWS),
                                                      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_LayoutRowsAlone)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
