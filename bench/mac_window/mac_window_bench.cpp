// Frames per second of an animated window: every frame moves a grid of rounded, bordered
// quads and a shadow, draws the scene through the window and presents it.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>

#include "lumo_macos/dispatcher.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"
#include "macos_services/testing/quartz_core.hpp"

namespace {

using lumo::Pixels;
using lumo::ScaledPixels;

lumo::Scene animated_scene(int frame, float scale) {
    lumo::Scene scene;
    const float w = 1120 * scale, h = 630 * scale;
    lumo::Bounds<ScaledPixels> whole{{ScaledPixels(0), ScaledPixels(0)}, {ScaledPixels(w), ScaledPixels(h)}};
    lumo::Quad background;
    background.bounds = whole;
    background.content_mask = {whole};
    background.background = lumo::Background::solid_color({0.6f, 0.2f, 0.1f, 1.0f});
    scene.insert_primitive(background);
    for (int row = 0; row < 6; ++row)
        for (int col = 0; col < 10; ++col) {
            float dx = 20 * std::sin((frame + row * 10 + col) * 0.1f);
            lumo::Quad q;
            q.bounds = {{ScaledPixels((20 + col * 108 + dx) * scale), ScaledPixels((20 + row * 100) * scale)},
                        {ScaledPixels(90 * scale), ScaledPixels(80 * scale)}};
            q.content_mask = {whole};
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
    macos_services::testing::TestDisplay display;
    display.bounds = {{0, 0}, {1920, 1080}};
    display.screen = macos_services::testing::TestScreen{{{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1055}}, scale};
    macos_services::testing::set_displays({display});
    lumo_macos::AutoreleasePool pool;
    auto dispatcher = std::make_shared<lumo_macos::MacDispatcher>();
    lumo::WindowParams params;
    params.bounds = {{Pixels(0), Pixels(0)}, {Pixels(1120), Pixels(630)}};
    {
        auto window = lumo_macos::MacWindow::open(
            lumo::AnyWindowHandle{lumo::WindowId{1}}, std::move(params), std::make_shared<std::atomic<bool>>(true),
            lumo::ForegroundExecutor(dispatcher), std::make_shared<lumo_apple::InstanceBufferPool>());
        int frame = 0;
        for (auto _ : state) {
            lumo_macos::AutoreleasePool frame_pool;
            window.draw(animated_scene(frame++, scale));
        }
        auto presented = macos_services::testing::last_presented_frame(window.layer());
        state.counters["fps"] =
            benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        state.counters["goal_fps"] = 60;
        state.SetLabel(std::to_string(presented.width) + "x" + std::to_string(presented.height) + " device pixels");
    }
    macos_services::testing::run_main_queue();
}
BENCHMARK(BM_AnimatedWindow)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
