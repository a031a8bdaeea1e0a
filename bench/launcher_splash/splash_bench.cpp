// bench_launcher_splash: splash::sprites for each painting at advancing times, the work of one
// frame; the goal is under 50 µs for "fonte", the busiest (429 particles). Also the placement
// of its sprites over the window's 1120 by 630 box.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "launcher_window/splash.hpp"

namespace {

using launcher::splash::PAINTINGS;
// A frame at 60 Hz.
constexpr launcher::splash::AnimationTime FRAME{16'666'667};

void sprites(benchmark::State& state) {
    const auto& painting = PAINTINGS[static_cast<std::size_t>(state.range(0))];
    launcher::splash::AnimationTime t{0};
    for (auto _ : state) {
        auto out = launcher::splash::sprites(painting, t);
        benchmark::DoNotOptimize(out.data());
        t += FRAME;
    }
    state.SetLabel(std::string(painting.name));
    state.counters["goal_us"] = 50;
}
BENCHMARK(sprites)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

void painting_layout(benchmark::State& state) {
    launcher::splash::AnimationTime t{0};
    for (auto _ : state) {
        auto layout = launcher::splash::painting_layout(1, 1.0f, 1120.0f, 630.0f, t);
        benchmark::DoNotOptimize(layout.sprites.data());
        t += FRAME;
    }
    state.SetLabel("fonte");
}
BENCHMARK(painting_layout)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
