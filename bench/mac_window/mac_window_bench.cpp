// Frames per second of an animated window: every frame moves a grid of rounded, bordered
// quads, draws the scene through the window and presents it. First the native window alone
// with a ready scene, then a framework window opened through MacPlatform whose root view
// paints the same grid each frame (request layout, layout, prepaint, paint, render, present).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <variant>

#include "../lumo_support/test_displays.hpp"
#include "../lumo_support/whole_frame.hpp"
#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/window/element.hpp"
#include "lumo_macos/dispatcher.hpp"
#include "lumo_macos/mac_platform_window.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/platform.hpp"
#include "lumo_macos/window.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/quartz_core.hpp"

namespace {

using lumo::Pixels;
using lumo::ScaledPixels;

// Where the grid's quad of a row and column sits in a frame, in logical pixels.
lumo::Bounds<Pixels> grid_cell(int frame, int row, int col) {
    // dx stays within plus or minus 20 px and its phase moves 0.1 rad per frame, shifted by 10
    // steps per row and 1 per column. At frame 0, row 0, column 1 the x is 20 + 108 + 20·sin(0.1),
    // about 130.
    float dx = 20 * std::sin((frame + row * 10 + col) * 0.1f);
    // Columns sit every 108 px and rows every 100, each quad 90 by 80. The last column ends by 20
    // + 9·108 + 90 + 20 = 1102 and the last row at 600, both inside the 1120 by 630 window.
    return {{Pixels(20 + col * 108 + dx), Pixels(20 + row * 100)}, {Pixels(90), Pixels(80)}};
}

lumo::Scene animated_scene(int frame, float scale) {
    lumo::Scene scene;
    // The scene is built in device pixels: at scale 2 the whole area is 2240 by 1260.
    const float w = 1120 * scale, h = 630 * scale;
    lumo::Bounds<ScaledPixels> whole{{ScaledPixels(0), ScaledPixels(0)}, {ScaledPixels(w), ScaledPixels(h)}};
    lumo::Quad background;
    background.bounds = whole;
    background.content_mask = {whole};
    background.background = lumo::Background::solid_color({0.6f, 0.2f, 0.1f, 1.0f});
    scene.insert_primitive(background);
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 10; ++col) {
            lumo::Bounds<Pixels> cell = grid_cell(frame, row, col);
            lumo::Quad q;
            // The logical cell is converted by multiplying every coordinate by scale, as the
            // window does not do it for a ready-made scene.
            q.bounds = {{ScaledPixels(cell.origin.x.value * scale), ScaledPixels(cell.origin.y.value * scale)},
                        {ScaledPixels(cell.size.width.value * scale), ScaledPixels(cell.size.height.value * scale)}};
            q.content_mask = {whole};
            // Hue steps by a tenth per column, from 0 for column 0 to 0.9 for column 9.
            q.background = lumo::Background::solid_color({(col * 36) / 360.0f, 0.7f, 0.5f, 1.0f});
            q.corner_radii = {ScaledPixels(8 * scale), ScaledPixels(8 * scale), ScaledPixels(8 * scale),
                              ScaledPixels(8 * scale)};
            q.border_widths = {ScaledPixels(scale), ScaledPixels(scale), ScaledPixels(scale), ScaledPixels(scale)};
            q.border_color = {0.0f, 0.0f, 1.0f, 1.0f};
            scene.insert_primitive(q);
        }
    scene.finish();
    return scene;
}

void BM_AnimatedWindow(benchmark::State& state) {
    const float scale = static_cast<float>(state.range(0));
    // The test display is set to the requested scale before any window opens.
    lumo_bench::use_display_at_scale(scale);
    lumo_macos::AutoreleasePool pool;
    auto dispatcher = std::make_shared<lumo_macos::MacDispatcher>();
    lumo::WindowParams params;
    params.bounds = {{Pixels(0), Pixels(0)}, {Pixels(1120), Pixels(630)}};
    {
        // The window lives in this block, so it is destroyed before run_main_queue drains the test
        // main queue at the end.
        auto window = lumo_macos::MacWindow::open(
            lumo::AnyWindowHandle{lumo::WindowId{1}}, std::move(params), std::make_shared<std::atomic<bool>>(true),
            lumo::ForegroundExecutor(dispatcher), std::make_shared<lumo_apple::InstanceBufferPool>());
        int frame = 0;
        for (auto _ : state) {
            // A pool per frame drains the objects each draw autoreleases, so they do not pile up
            // across iterations.
            lumo_macos::AutoreleasePool frame_pool;
            // The scene is rebuilt every iteration, so its construction is part of the measured
            // frame time.
            window.draw(animated_scene(frame++, scale));
        }
        auto presented = macos_services::testing::last_presented_frame(window.layer());
        // Iterations as a rate over real time give frames per second; goal_fps is a fixed
        // reference counter beside it.
        state.counters["fps"] =
            benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        state.counters["goal_fps"] = 60;
        // The label shows the size of the last presented frame, so a run records the device
        // resolution it actually drew at.
        state.SetLabel(std::to_string(presented.width) + "x" + std::to_string(presented.height) + " device pixels");
    }
    macos_services::testing::run_main_queue();
}
BENCHMARK(BM_AnimatedWindow)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

// The grid as an element: the background and the quads through the window's paint operations.
struct AnimatedGrid {
    using LayoutState = std::monostate;
    using PrepaintData = std::monostate;
    // Copied from the view on each render; the element itself is rebuilt every frame.
    int frame = 0;
    std::optional<lumo::ElementId> id() const { return std::nullopt; }
    std::pair<lumo::LayoutId, LayoutState> request_layout(const std::optional<lumo::GlobalElementId>&,
                                                          lumo::Window& window, lumo::App&) {
        lumo::Style style;
        // A fixed size equal to the window, so the bounds passed to paint cover the whole 1120 by
        // 630 area.
        style.size = {lumo::Length(lumo::px(1120)), lumo::Length(lumo::px(630))};
        return {window.request_layout(style, {}), {}};
    }
    PrepaintData prepaint(const std::optional<lumo::GlobalElementId>&, lumo::Bounds<Pixels>, LayoutState&,
                          lumo::Window&, lumo::App&) {
        return {};
    }
    void paint(const std::optional<lumo::GlobalElementId>&, lumo::Bounds<Pixels> bounds, LayoutState&, PrepaintData&,
               lumo::Window& window, lumo::App&) {
        lumo::PaintQuad background;
        background.bounds = bounds;
        background.background = lumo::Background::solid_color({0.6f, 0.2f, 0.1f, 1.0f});
        window.paint_quad(background);
        for (int row = 0; row < 6; ++row)
            for (int col = 0; col < 10; ++col) {
                lumo::PaintQuad q;
                q.bounds = grid_cell(frame, row, col);
                q.background = lumo::Background::solid_color({(col * 36) / 360.0f, 0.7f, 0.5f, 1.0f});
                // Radii and borders are given in logical pixels here, where animated_scene
                // multiplies them by scale itself.
                q.corner_radii = {Pixels(8), Pixels(8), Pixels(8), Pixels(8)};
                q.border_widths = {Pixels(1), Pixels(1), Pixels(1), Pixels(1)};
                q.border_color = {0.0f, 0.0f, 1.0f, 1.0f};
                window.paint_quad(q);
            }
    }
};

struct AnimatedView {
    // Shared with the benchmark loop, which increments the counter this view reads; the view is
    // built once inside open_window and keeps only this pointer.
    std::shared_ptr<int> frame;
    lumo::AnyElement render(lumo::Window&, lumo::Context<AnimatedView>&) {
        return lumo::AnyElement(AnimatedGrid{*frame});
    }
};

void BM_AnimatedFrameworkWindow(benchmark::State& state) {
    const float scale = static_cast<float>(state.range(0));
    lumo_bench::use_display_at_scale(scale);
    lumo_macos::AutoreleasePool pool;
    {
        auto platform = std::make_shared<lumo_macos::MacPlatform>(false, nullptr);
        lumo::Application application = lumo::Application::with_platform(platform);
        lumo::AppCell::RefMut app = application.cell()->borrow_mut();
        lumo::WindowOptions options;
        options.window_bounds = lumo::WindowBounds::Windowed({{Pixels(0), Pixels(0)}, {Pixels(1120), Pixels(630)}});
        auto frame = std::make_shared<int>(0);
        auto window = app->open_window(std::move(options), [&](lumo::Window&, lumo::App& window_app) {
            return window_app.new_entity<AnimatedView>(
                [&](lumo::Context<AnimatedView>&) { return AnimatedView{frame}; });
        });
        // On failure the benchmark is skipped and the error's message is reported.
        if (!window) {
            state.SkipWithError(std::string(window.error().message()).c_str());
            return;
        }
        id layer = nil;
        for (auto _ : state) {
            lumo_macos::AutoreleasePool frame_pool;
            // Incremented before each update, so every frame draws the grid at a new position.
            ++*frame;
            (void)app->update_window(
                *window, [&](const lumo::AnyView&, lumo::Window& w, lumo::App& a) { lumo_bench::whole_frame(w, a); });
        }
        (void)app->update_window(*window, [&](const lumo::AnyView&, lumo::Window& w, lumo::App&) {
            // The native layer is reached through the platform window inside one more update after
            // the loop; the reference dynamic_cast throws std::bad_cast if the window is not a
            // MacPlatformWindow.
            layer = dynamic_cast<lumo_macos::MacPlatformWindow&>(w.platform_window()).native().layer();
        });
        auto presented = macos_services::testing::last_presented_frame(layer);
        state.counters["fps"] =
            benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        state.counters["goal_fps"] = 60;
        state.SetLabel(std::to_string(presented.width) + "x" + std::to_string(presented.height) + " device pixels");
    }
    // Runs after the block closes, once the window and application have been destroyed.
    macos_services::testing::run_main_queue();
}
BENCHMARK(BM_AnimatedFrameworkWindow)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
