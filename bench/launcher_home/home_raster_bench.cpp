// bench_launcher_home, drawn: the same busiest Home frame through the macOS layer into the
// window's layer, rasterised by the stand-in's CPU Metal, at scales 1 and 2: render, layout,
// paint, encode, rasterise and present, beside the 33 ms of the view's tick. Beside the wall time
// a frame, its processor time: `cpu_ms` over all the process's threads (the rasteriser's with
// the drawing thread's), which a loaded machine does not inflate as it does the wall time, and
// `drawing_thread_cpu_ms` on the thread that draws. Every frame timed must present one drawable
// (`presented_per_frame` is 1): a frame that waited for a drawable and found none would time the
// wait, not a frame.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "../lumo_support/test_displays.hpp"
#include "../lumo_support/whole_frame.hpp"
#include "home_bench.hpp"
#include "launcher_window/start_up.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo_macos/mac_platform_window.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/platform.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/quartz_core.hpp"

namespace {

using namespace launcher::window;
namespace fs = std::filesystem;

double cpu_ms(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

void home_frame_drawn(benchmark::State& state) {
    const float scale = static_cast<float>(state.range(0));
    lumo_bench::use_display_at_scale(scale);
    const fs::path data = fs::temp_directory_path() / ("tessal-home-raster-" + std::to_string(::getpid()));
    fs::create_directories(data);
    lumo_macos::AutoreleasePool pool;
    {
        auto platform = std::make_shared<lumo_macos::MacPlatform>(false, nullptr);
        lumo::Application application = lumo::Application::with_platform(platform);
        // Borrowed a step at a time: the main queue's tasks borrow the App too.
        auto cell = application.cell();
        HomeTuning tuning;
        tuning.running_executable = [] { return std::optional<fs::path>(); };
        lumo::AnyWindowHandle window;
        {
            auto app = cell->borrow_mut();
            open_launcher_window(
                *app,
                StartUp{
                    home_bench::idle_engine(data), data, {}, true, distrib::Platform::MacosArm64, std::move(tuning)});
            window = app->windows().front();
            (void)app->update_window(window, [](const lumo::AnyView& root, lumo::Window&, lumo::App& a) {
                a.update_entity(*root.downcast<Home>(), home_bench::busiest);
            });
        }
        std::size_t pictures = 0;
        id layer = nil;
        auto frame = [&] {
            lumo_macos::AutoreleasePool frame_pool;
            auto app = cell->borrow_mut();
            (void)app->update_window(window, [&](const lumo::AnyView&, lumo::Window& w, lumo::App& a) {
                lumo_bench::whole_frame(w, a);
                pictures = w.rendered_frame().scene.polychrome_sprites().size();
                layer = dynamic_cast<lumo_macos::MacPlatformWindow&>(w.platform_window()).native().layer();
            });
        };
        // The pictures are converted in the background: frames until both paintings, the logo
        // and the two gears are drawn.
        for (int i = 0; i < 2000 && pictures < 5; ++i) {
            frame();
            // What is queued now: the display link keeps queueing frames of its own.
            macos_services::testing::run_main_queue({}, macos_services::testing::main_queue_length());
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (pictures < 5) {
            state.SkipWithError("the pictures never reached the frame");
        } else {
            const std::uint64_t presented_before = macos_services::testing::last_presented_frame(layer).count;
            const double process_before = cpu_ms(CLOCK_PROCESS_CPUTIME_ID);
            const double thread_before = cpu_ms(CLOCK_THREAD_CPUTIME_ID);
            for (auto _ : state)
                frame();
            const auto frames = static_cast<double>(state.iterations());
            state.counters["cpu_ms"] = (cpu_ms(CLOCK_PROCESS_CPUTIME_ID) - process_before) / frames;
            state.counters["drawing_thread_cpu_ms"] = (cpu_ms(CLOCK_THREAD_CPUTIME_ID) - thread_before) / frames;
            const std::uint64_t presented =
                macos_services::testing::last_presented_frame(layer).count - presented_before;
            state.counters["presented_per_frame"] =
                static_cast<double>(presented) / static_cast<double>(state.iterations());
            if (presented != static_cast<std::uint64_t>(state.iterations()))
                state.SkipWithError("a frame found no drawable to present");
        }
        state.counters["goal_ms"] = 33;
        state.SetLabel(scale == 1 ? "1120x630" : "2240x1260");
    }
    macos_services::testing::run_main_queue({}, macos_services::testing::main_queue_length());
    fs::remove_all(data);
}
BENCHMARK(home_frame_drawn)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3.0);

}  // namespace
