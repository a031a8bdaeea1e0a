#pragma once
// The frame loop of the window benchmarks: a window (800 by 600 unless given) over the test platform
// with a root view built by the caller, drawn whole each frame and handed to the platform
// window; and the steady-state measure (two warm frames, then allocations per frame and
// nanoseconds per item). Include counting_new.hpp once in the program first.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>

#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/window/window.hpp"
#include "lumo_test/test_platform.hpp"
#include "whole_frame.hpp"

namespace lumo_bench {

class BenchWindow {
public:
    // build(App&) or build(Window&, App&) returns the root view's entity.
    template <class Build>
    explicit BenchWindow(Build build, float width = 800.0f, float height = 600.0f)
        : platform_(std::make_shared<lumo_test::TestPlatform>()),
          application_(lumo::Application::with_platform(platform_)), app_(application_.cell()->borrow_mut()) {
        lumo::WindowOptions options;
        options.window_bounds =
            lumo::WindowBounds::Windowed({{lumo::px(0), lumo::px(0)}, {lumo::px(width), lumo::px(height)}});
        auto handle = app_->open_window(std::move(options), [&](lumo::Window& window, lumo::App& app) {
            if constexpr (std::is_invocable_v<Build&, lumo::Window&, lumo::App&>)
                return build(window, app);
            else
                return build(app);
        });
        if (handle)
            window_ = *handle;
    }

    lumo::App& app() { return *app_; }

    // One whole frame: refreshed, drawn, handed to the platform window, arena cleared.
    void frame() {
        (void)app_->update_window(*window_,
                                  [](const lumo::AnyView&, lumo::Window& w, lumo::App& a) { whole_frame(w, a); });
    }

private:
    std::shared_ptr<lumo_test::TestPlatform> platform_;
    lumo::Application application_;
    lumo::AppCell::RefMut app_;
    std::optional<lumo::AnyWindowHandle> window_;
};

// Runs `frame` twice (both frames grow their storage), then once per iteration, and reports
// the allocations per frame and the time per item under `per_item`.
template <class Frame>
void measure_frames(benchmark::State& state, Frame&& frame, std::size_t items, const char* per_item) {
    frame();
    frame();
    std::uint64_t before = allocation_count.load(std::memory_order_relaxed);
    for (auto _ : state)
        frame();
    std::uint64_t allocations = allocation_count.load(std::memory_order_relaxed) - before;
    state.counters["allocations_per_frame"] =
        static_cast<double>(allocations) / static_cast<double>(state.iterations());
    state.counters[per_item] = benchmark::Counter(static_cast<double>(state.iterations() * items),
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace lumo_bench
