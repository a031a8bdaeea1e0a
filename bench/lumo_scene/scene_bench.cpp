// One frame of 1,000 styled boxes: refine each box's style, paint it into a scene, sort the
// scene and walk its batches. After the first frame nothing should allocate: the scene, the
// grid and the sort buffers keep their storage, and short shadow lists stay inline. Every
// allocation made by the timed frames is counted through the replaced operator new of
// bench/lumo_support/counting_new.hpp.

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <optional>
#include <span>
#include <vector>

#include "../lumo_support/counting_new.hpp"
#include "lumo/foundation/scene.hpp"
#include "lumo/foundation/style.hpp"

namespace {

using namespace lumo;

// Device pixels per logical pixel; every primitive below is scaled by it. The mask spans 1120 by
// 1200 logical pixels, which holds the 40 columns of 28 px (1120 wide) and 25 rows (700 tall) that
// paint_box lays out.
constexpr float SCALE = 2.0f;
const ContentMask<ScaledPixels> WINDOW_MASK{{{}, {ScaledPixels(1120 * SCALE), ScaledPixels(1200 * SCALE)}}};

// Scales, then floors the origin and ceils the far corner, so the result covers every device pixel
// the box touches: x from 0.3 to 24.3 becomes 0.6 to 48.6, then 0 to 49.
Bounds<ScaledPixels> to_device_grid(const Bounds<Pixels>& bounds) {
    auto scaled = bounds.scale(SCALE);
    auto origin = Point<ScaledPixels>{scaled.origin.x.floor(), scaled.origin.y.floor()};
    auto far = Point<ScaledPixels>{scaled.right().ceil(), scaled.bottom().ceil()};
    return Bounds<ScaledPixels>::from_corners(origin, far);
}

// Stands in for the window's painting services: scales what Style::paint hands it into
// scene primitives, the way a window does.
struct ScenePainter {
    // Held by reference: the scene must outlive the painter.
    Scene& scene;
    // Refinements pushed by with_text_style; paint_box's callback reads the colour of the last
    // one.
    std::vector<TextStyleRefinement> text_stack;

    Pixels rem_size() const { return px(16.0f); }

    // Called once for drop shadows and once for inset ones; each call keeps only the shadows whose
    // inset flag matches. Each shadow is moved by its offset and grown by its spread on every
    // side: offset (0, 2) and spread 1 on a 24 px box at (0, 0) gives (-1, 1) and 26 px, then (-2,
    // 2) and 52 px on the device grid.
    void paint_shadows(const Bounds<Pixels>& bounds, const Corners<Pixels>& radii, std::span<const BoxShadow> shadows,
                       bool inset) {
        for (const BoxShadow& shadow : shadows) {
            if (shadow.inset != inset)
                continue;
            Bounds<Pixels> shifted{bounds.origin + shadow.offset, bounds.size};
            shifted.origin = shifted.origin - Point<Pixels>{shadow.spread_radius, shadow.spread_radius};
            shifted.size = shifted.size + Size<Pixels>{shadow.spread_radius * 2.0f, shadow.spread_radius * 2.0f};
            Shadow primitive;
            primitive.blur_radius = shadow.blur_radius.scale(SCALE);
            primitive.bounds = to_device_grid(shifted);
            primitive.corner_radii = radii.map([](Pixels r) { return r.scale(SCALE); });
            primitive.content_mask = WINDOW_MASK;
            primitive.color = shadow.color;
            primitive.element_bounds = to_device_grid(bounds);
            primitive.element_corner_radii = primitive.corner_radii;
            // The primitive stores the flag as an integer.
            primitive.inset = inset ? 1 : 0;
            scene.insert_primitive(primitive);
        }
    }
    void paint_drop_shadows(const Bounds<Pixels>& bounds, const Corners<Pixels>& radii,
                            std::span<const BoxShadow> shadows) {
        paint_shadows(bounds, radii, shadows, false);
    }
    void paint_inset_shadows(const Bounds<Pixels>& bounds, const Corners<Pixels>& radii,
                             std::span<const BoxShadow> shadows) {
        paint_shadows(bounds, radii, shadows, true);
    }
    void paint_quad(const PaintQuad& quad) {
        Quad primitive;
        primitive.border_style = quad.border_style;
        primitive.bounds = to_device_grid(quad.bounds);
        primitive.content_mask = WINDOW_MASK;
        primitive.background = quad.background;
        primitive.border_color = quad.border_color;
        primitive.corner_radii = quad.corner_radii.map([](Pixels r) { return r.scale(SCALE); });
        // A zero width stays zero; any other is scaled and raised to at least one device pixel, so
        // 0.25 px becomes 0.5 and then 1.
        primitive.border_widths = quad.border_widths.map(
            [](Pixels w) { return w.value == 0.0f ? ScaledPixels(0.0f) : w.scale(SCALE).max(ScaledPixels(1.0f)); });
        scene.insert_primitive(primitive);
    }
    // Pushes and pops only when a refinement is given, so the stack is back to its old depth after
    // the callback.
    template <class F>
    void with_text_style(std::optional<TextStyleRefinement> refinement, F&& callback) {
        if (refinement)
            text_stack.push_back(std::move(*refinement));
        callback();
        if (refinement)
            text_stack.pop_back();
    }
};
// Style::paint takes only a painter that meets this concept; this fails the build if a method
// above stops matching it.
static_assert(StylePainter<ScenePainter>);

// Passed through Style::paint wherever it expects an application; nothing reads it.
struct NoApp {};

// The element code of one box: its base refinement and, for some, a state on top.
void paint_box(int index, ScenePainter& painter, NoApp& app) {
    const Hsla panel = hsla(0.6f, 0.2f, 0.2f, 1.0f);
    const Hsla accent = hsla(0.08f, 0.9f, 0.55f, 1.0f);

    StyleRefinement base;
    base.display = Display::Flex;
    base.size.width = Length(px(24));
    base.size.height = Length(px(24));
    base.background = Fill(panel);
    base.corner_radii = {FixedLength::px(px(6)), FixedLength::px(px(6)), FixedLength::px(px(6)),
                         FixedLength::px(px(6))};
    // Every third box gets one drop shadow and every fifth a text colour, so box 0 gets both, as
    // well as the state below.
    if (index % 3 == 0)
        base.box_shadow = BoxShadows{{hsla(0, 0, 0, 0.4f), {px(0), px(2)}, px(6), px(1), false}};
    if (index % 5 == 0)
        base.text.color = accent;

    // Every fourth box gets a state with top and bottom borders and a gradient background.
    StyleRefinement state;
    if (index % 4 == 0) {
        state.border_color = accent;
        state.border_widths.top = FixedLength::px(px(1));
        state.border_widths.bottom = FixedLength::px(px(1));
        state.background = Fill(Background::linear_gradient(90.0f, {panel, 0.0f}, {accent, 1.0f}));
    }

    // The state is applied after the base, so where both set a field, the state's value wins.
    Style style;
    style.refine(base);
    style.refine(state);
    // 40 columns of 28 px; shadows reach into the neighbours, so orders climb.
    Bounds<Pixels> bounds{{px(static_cast<float>(index % 40) * 28.0f), px(static_cast<float>(index / 40) * 28.0f)},
                          {px(24), px(24)}};
    // The callback draws an underline only when the text stack holds a refinement, and it takes
    // that refinement's colour.
    style.paint(bounds, painter, app, [&](ScenePainter& window, NoApp&) {
        // Boxes with text underline it, so underlines fall between backgrounds and borders.
        if (window.text_stack.empty())
            return;
        Underline underline;
        underline.bounds = to_device_grid({{bounds.origin.x + px(4), bounds.origin.y + px(16)}, {px(16), px(1)}});
        underline.content_mask = WINDOW_MASK;
        underline.color = *window.text_stack.back().color;
        underline.thickness = ScaledPixels(SCALE);
        window.scene.insert_primitive(underline);
    });
}

// Clearing lets the scene keep its storage, finish sorts it, and counting the batches walks them.
// The count is returned so the benchmark can keep the work from being optimised away.
std::size_t paint_frame(Scene& scene, ScenePainter& painter, NoApp& app) {
    scene.clear();
    for (int index = 0; index < 1000; ++index)
        paint_box(index, painter, app);
    scene.finish();
    std::size_t batches = 0;
    auto it = scene.batches();
    while (auto batch = it.next())
        ++batches;
    return batches;
}

void BM_RefinePaintAndBatch1000Boxes(benchmark::State& state) {
    Scene scene;
    ScenePainter painter{scene, {}};
    NoApp app;
    // Runs outside the timing, so the timed frames find the scene and the sort buffers already
    // grown.
    std::size_t batches = paint_frame(scene, painter, app);  // the first frame grows the storage

    // The timed frames' allocations are the counter's rise from here to the end of the loop.
    std::uint64_t before = lumo_bench::allocation_count.load(std::memory_order_relaxed);
    for (auto _ : state) {
        batches = paint_frame(scene, painter, app);
        benchmark::DoNotOptimize(batches);
    }
    std::uint64_t allocations = lumo_bench::allocation_count.load(std::memory_order_relaxed) - before;

    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    // The total over all timed frames; the goal is zero.
    state.counters["allocations_after_first_frame"] = static_cast<double>(allocations);
    // The scene is not cleared after the last frame, so this counts that frame's primitives.
    state.counters["primitives"] =
        static_cast<double>(scene.shadows().size() + scene.quads().size() + scene.underlines().size());
    state.counters["batches"] = static_cast<double>(batches);
    // kIsRate divides the iteration count by the elapsed time, giving frames per second.
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_RefinePaintAndBatch1000Boxes)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
