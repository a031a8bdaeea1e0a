// 2,000 rows, each a div around a label, drawn as a window frame through every phase
// (render, request layout, layout, prepaint, paint, frame swap): the time per row and the
// heap allocations per frame after the first two. Beside it, the same tree of styles through
// the layout engine alone (request and compute), the share of a frame that is layout.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../lumo_support/counting_new.hpp"
#include "../lumo_support/window_frames.hpp"
#include "lumo/elements/div.hpp"
#include "lumo/runtime/app.hpp"

namespace {

using namespace lumo;

constexpr std::size_t ROWS = 2000;

// A label: a measured leaf of a line of 8 x 12 glyphs, painted as one quad.
struct Label {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;
    int glyphs = 12;
    std::optional<ElementId> id() const { return std::nullopt; }
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window, App&) {
        int count = glyphs;
        return {
            window.request_measured_layout(Style{},
                                           [count](Size<std::optional<Pixels>>, Size<AvailableSpace>, Window&, App&) {
                                               return Size<Pixels>{px(8.0f * static_cast<float>(count)), px(12)};
                                           }),
            {}};
    }
    PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, Window&, App&) {
        return {};
    }
    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels> bounds, LayoutState&, PrepaintData&,
               Window& window, App&) {
        PaintQuad quad;
        quad.bounds = bounds;
        quad.background = Background::solid_color(Hsla{0.1f, 0.5f, 0.9f, 1.0f});
        window.paint_quad(quad);
    }
};

Hsla row_color(std::size_t i) { return Hsla{0.6f, 0.3f, i % 2 == 0 ? 0.2f : 0.25f, 1.0f}; }

struct RowsView {
    AnyElement render(Window&, Context<RowsView>&) {
        Div list = div();
        list.size_full().flex().flex_col().overflow_y_scroll();
        for (std::size_t i = 0; i < ROWS; ++i) {
            Div row = div();
            row.flex().items_center().h(px(20)).px(px(6)).bg(row_color(i));
            row.child(Label{static_cast<int>(6 + i % 20)});
            list.child(std::move(row));
        }
        return AnyElement(std::move(list));
    }
};

void BM_DrawDivRows(benchmark::State& state) {
    lumo_bench::BenchWindow bench(
        [](App& app) { return app.new_entity<RowsView>([](Context<RowsView>&) { return RowsView{}; }); });
    lumo_bench::measure_frames(
        state, [&] { bench.frame(); }, ROWS, "ns_per_row");
}
BENCHMARK(BM_DrawDivRows)->Unit(benchmark::kMillisecond);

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
