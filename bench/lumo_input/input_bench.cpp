// The per-event and per-frame costs of the input and text paths:
// - a mouse move dispatched over a frame of 5,000 hitboxes and 10,000 mouse listeners (the
//   hit test, the cursor when it changes, capture and bubble); the goal is no allocation;
// - a frame that paints 10,000 glyphs whose rasters are already in the atlas.
// Each reports its time per item and its heap allocations (counted through the replaced
// operator new).

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "../lumo_support/counting_new.hpp"
#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/text/text_system.hpp"
#include "lumo/window/element.hpp"
#include "lumo/window/frame.hpp"
#include "lumo_test/test_platform.hpp"

namespace {

using namespace lumo;

constexpr std::size_t HITBOXES = 5000;
constexpr std::size_t LISTENERS = 10000;
constexpr std::size_t GLYPHS = 10000;

// One element that fills the window with what the benchmark needs.
struct Field {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;
    bool glyphs = false;
    std::shared_ptr<std::uint64_t> heard;

    std::optional<ElementId> id() const { return std::nullopt; }
    std::pair<LayoutId, LayoutState> request_layout(const std::optional<GlobalElementId>&, Window& window, App&) {
        Style style;
        style.size = {Length(px(800)), Length(px(600))};
        return {window.request_layout(style, {}), {}};
    }
    PrepaintData prepaint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, Window& window, App&) {
        if (glyphs)
            return {};
        // A grid of 100 by 50 cells of 8 by 12 pixels; every tenth blocks the mouse.
        for (std::size_t i = 0; i < HITBOXES; ++i) {
            Bounds<Pixels> cell{{px(static_cast<float>(i % 100) * 8.0f), px(static_cast<float>(i / 100) * 12.0f)},
                                {px(8), px(12)}};
            HitboxId id =
                window.insert_hitbox(cell, i % 10 == 0 ? HitboxBehavior::BlockMouse : HitboxBehavior::Normal).id;
            window.set_cursor_style(i % 2 == 0 ? CursorStyle::PointingHand : CursorStyle::IBeam, id);
        }
        return {};
    }
    void paint(const std::optional<GlobalElementId>&, Bounds<Pixels>, LayoutState&, PrepaintData&, Window& window,
               App& app) {
        if (glyphs) {
            FontId font = app.text_system()->resolve_font(Font{SharedText::from_static(".SystemUIFont")});
            for (std::size_t i = 0; i < GLYPHS; ++i) {
                // Quarter-pixel offsets so that every subpixel variant is used.
                Point<Pixels> origin{px(static_cast<float>(i % 100) * 7.25f), px(static_cast<float>(i / 100) * 6.0f)};
                auto glyph = static_cast<GlyphId>('A' + i % 26);
                (void)window.paint_glyph(origin, font, glyph, px(14), Hsla{0, 0, 0, 1});
            }
            return;
        }
        // Half the listeners take moves; the others see the move and let it pass.
        for (std::size_t i = 0; i < LISTENERS; ++i) {
            if (i % 2 == 0)
                window.on_mouse_event<MouseMoveEvent>(
                    [heard = heard](const MouseMoveEvent&, DispatchPhase, Window&, App&) { ++*heard; });
            else
                window.on_mouse_event<MouseDownEvent>([](const MouseDownEvent&, DispatchPhase, Window&, App&) {});
        }
    }
};

struct FieldView {
    bool glyphs = false;
    std::shared_ptr<std::uint64_t> heard;
    AnyElement render(Window&, Context<FieldView>&) { return AnyElement(Field{glyphs, heard}); }
};

struct Bench {
    explicit Bench(bool glyphs)
        : application(Application::with_platform(platform)), app(application.cell()->borrow_mut()) {
        WindowOptions options;
        options.window_bounds = WindowBounds::Windowed({{px(0), px(0)}, {px(800), px(600)}});
        window = *app->open_window(std::move(options), [&](Window&, App& inner_app) {
            return inner_app.new_entity<FieldView>([&](Context<FieldView>&) { return FieldView{glyphs, heard}; });
        });
    }
    template <class F>
    void in_window(F&& f) {
        (void)app->update_window(window, [&](const AnyView&, Window& w, App& a) { f(w, a); });
    }
    void frame() {
        in_window([](Window& w, App& a) {
            w.refresh();
            ArenaClearNeeded token = w.draw(a);
            w.platform_window().draw(w.rendered_frame().scene);
            std::move(token).clear(a);
        });
    }

    std::shared_ptr<lumo_test::TestPlatform> platform = std::make_shared<lumo_test::TestPlatform>();
    Application application;
    AppCell::RefMut app;
    AnyWindowHandle window;
    std::shared_ptr<std::uint64_t> heard = std::make_shared<std::uint64_t>(0);
};

void BM_MouseMoveOverHitboxes(benchmark::State& state) {
    Bench bench(false);
    bench.in_window([](Window& w, App&) { w.set_active(true); });
    bench.frame();
    // Alternating between two cells changes the hit test (and the cursor) on every move.
    const Point<Pixels> positions[] = {{px(403), px(305)}, {px(413), px(305)}};
    std::size_t n = 0;
    // Counted inside the window update: the update itself belongs to the platform callback.
    std::uint64_t allocations = 0;
    auto move = [&] {
        bench.in_window([&](Window& w, App& a) {
            std::uint64_t before = lumo_bench::allocation_count.load(std::memory_order_relaxed);
            benchmark::DoNotOptimize(w.dispatch_event(PlatformInput{MouseMoveEvent{positions[n++ % 2], {}, {}}}, a));
            allocations += lumo_bench::allocation_count.load(std::memory_order_relaxed) - before;
        });
    };
    move();
    move();

    allocations = 0;
    for (auto _ : state)
        move();
    state.counters["allocations_per_move"] = static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["listener_calls_per_move"] =
        static_cast<double>(*bench.heard) / static_cast<double>(state.iterations() + 2);
}
BENCHMARK(BM_MouseMoveOverHitboxes)->Unit(benchmark::kMicrosecond);

void BM_PaintWarmGlyphs(benchmark::State& state) {
    Bench bench(true);
    bench.frame();
    bench.frame();  // the atlas holds every raster and both frames have grown their storage

    std::uint64_t before = lumo_bench::allocation_count.load(std::memory_order_relaxed);
    for (auto _ : state)
        bench.frame();
    std::uint64_t allocations = lumo_bench::allocation_count.load(std::memory_order_relaxed) - before;
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters["ns_per_glyph"] = benchmark::Counter(static_cast<double>(state.iterations() * GLYPHS),
                                                        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PaintWarmGlyphs)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
