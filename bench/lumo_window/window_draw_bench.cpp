// A full draw of a window whose root view builds 1,000 or 10,000 fixed-size boxes: request
// layout, layout, prepaint, paint, frame swap. Reports the time per element and the heap
// allocations per frame after the first (counted through the replaced operator new); the
// goal is none apart from the element arena's own. Then a cached 10,000-box view, reused
// (hit) beside rendered again (miss).

#include <benchmark/benchmark.h>

#include <memory>

#include "../lumo_support/counting_new.hpp"
#include "../lumo_support/window_frames.hpp"
#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/support/small_vector.hpp"
#include "lumo/window/element.hpp"
#include "lumo/window/frame.hpp"
#include "lumo/window/view_element.hpp"
#include "lumo_test/test_platform.hpp"

namespace {

using namespace lumo;

struct Box {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;
    std::optional<ElementId> id() const { return std::nullopt; }
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window, App&) {
        Style style;
        style.size = {Length(px(4)), Length(px(4))};
        return {window.request_layout(style, {}), {}};
    }
    PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, Window&, App&) {
        return {};
    }
    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels> bounds, LayoutState&, PrepaintData&,
               Window& window, App&) {
        PaintQuad quad;
        quad.bounds = bounds;
        quad.background = Background::solid_color(Hsla{0.5f, 0.5f, 0.5f, 1.0f});
        window.paint_quad(quad);
    }
};

// Its lists come from the block pool, as the framework's own elements' do, so that the bench's
// code allocates nothing of its own in a steady frame.
struct Column {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;
    SmallVec<AnyElement, 2> children;
    std::optional<ElementId> id() const { return std::nullopt; }
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window, App& app) {
        SmallVec<LayoutId, 2> ids;
        ids.reserve(children.size());
        for (AnyElement& child : children)
            ids.push_back(child.request_layout(window, app));
        return {window.request_layout(Style{}, {ids.data(), ids.size()}), {}};
    }
    PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, Window& window,
                          App& app) {
        for (AnyElement& child : children)
            child.prepaint(window, app);
        return {};
    }
    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, PrepaintData&, Window& window,
               App& app) {
        for (AnyElement& child : children)
            child.paint(window, app);
    }
};

struct BoxesView {
    std::size_t count = 0;
    AnyElement render(Window&, Context<BoxesView>&) {
        Column column;
        column.children.reserve(count);
        for (std::size_t i = 0; i < count; ++i)
            column.children.emplace_back(Box{});
        return AnyElement(std::move(column));
    }
};

void BM_DrawBoxes(benchmark::State& state) {
    auto count = static_cast<std::size_t>(state.range(0));
    lumo_bench::BenchWindow bench(
        [&](App& app) { return app.new_entity<BoxesView>([&](Context<BoxesView>&) { return BoxesView{count}; }); });
    lumo_bench::measure_frames(
        state, [&] { bench.frame(); }, count, "ns_per_element");
}
BENCHMARK(BM_DrawBoxes)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// The same boxes inside a view drawn cached, under a root that renders every frame: a hit
// copies the previous frame's output, a miss (the view notified) renders and lays it all out.
struct CachedBoxesRoot {
    AnyView boxes;
    AnyElement render(Window&, Context<CachedBoxesRoot>&) {
        StyleRefinement style;
        style.size.width = Length(px(800));
        style.size.height = Length(px(600));
        Column column;
        column.children.emplace_back(boxes.cached(style));
        return AnyElement(std::move(column));
    }
};

void BM_DrawCachedBoxes(benchmark::State& state, bool hit) {
    constexpr std::size_t count = 10000;
    auto platform = std::make_shared<lumo_test::TestPlatform>();
    Application application = Application::with_platform(platform);
    AppCell::RefMut app = application.cell()->borrow_mut();
    WindowOptions options;
    options.window_bounds = WindowBounds::Windowed({{px(0), px(0)}, {px(800), px(600)}});
    Entity<BoxesView> boxes = app->new_entity<BoxesView>([&](Context<BoxesView>&) { return BoxesView{count}; });
    auto window = app->open_window(std::move(options), [&](Window&, App& inner_app) {
        return inner_app.new_entity<CachedBoxesRoot>(
            [&](Context<CachedBoxesRoot>&) { return CachedBoxesRoot{AnyView(boxes)}; });
    });
    auto frame = [&] {
        if (!hit)
            app->notify(boxes.entity_id());
        (void)app->update_window(*window, [](const AnyView&, Window& w, App& a) {
            ArenaClearNeeded token = w.draw(a);
            w.platform_window().draw(w.rendered_frame().scene);
            std::move(token).clear(a);
        });
    };
    frame();
    frame();
    for (auto _ : state)
        frame();
    state.counters["ns_per_element"] = benchmark::Counter(static_cast<double>(state.iterations() * count),
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK_CAPTURE(BM_DrawCachedBoxes, hit, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_DrawCachedBoxes, miss, false)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
