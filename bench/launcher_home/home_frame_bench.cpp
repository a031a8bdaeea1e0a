// bench_launcher_home: one whole frame of the Home view in its busiest state (fonte cross-fading
// to forge with all their particles, the news panel open on a long changelog, the gear menu
// open), as the 33 ms tick asks for it: render, layout, prepaint and paint. Prints the median
// and the 99th percentile beside the 33 ms budget, and the heap allocations per frame. Then the
// news panel over changelogs of megabytes, whose frames must cost what an ordinary one does.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "../lumo_support/counting_new.hpp"
#include "../lumo_support/window_frames.hpp"
#include "distrib/deployment.hpp"
#include "home_bench.hpp"

namespace {

using namespace launcher::window;
namespace fs = std::filesystem;

double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())))];
}

// Frames of the Home view after `setup`, timed one by one.
template <class Setup>
void home_frames(benchmark::State& state, Setup setup) {
    const fs::path data = fs::temp_directory_path() / ("tessal-home-bench-" + std::to_string(::getpid()));
    fs::create_directories(data);
    {
        launcher::Launcher engine = home_bench::idle_engine(data);
        HomeTuning tuning;
        tuning.running_executable = [] { return std::optional<fs::path>(); };
        std::optional<lumo::Entity<Home>> home;
        lumo_bench::BenchWindow window(
            [&](lumo::Window& w, lumo::App& app) {
                home.emplace(app.new_entity<Home>([&](lumo::Context<Home>& cx) {
                    return Home::create(std::move(engine), distrib::Platform::MacosArm64, data,
                                        {{}, launcher::Lang::French, {}}, std::nullopt, w, cx, tuning);
                }));
                return *home;
            },
            1120.0f, 630.0f);
        window.app().update_entity(*home, setup);

        window.frame();
        window.frame();
        std::vector<double> ms;
        const std::uint64_t before = lumo_bench::allocation_count.load(std::memory_order_relaxed);
        for (auto _ : state) {
            const auto start = std::chrono::steady_clock::now();
            window.frame();
            ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        const std::uint64_t allocations = lumo_bench::allocation_count.load(std::memory_order_relaxed) - before;
        state.counters["p50_ms"] = percentile(ms, 0.5);
        state.counters["p99_ms"] = percentile(ms, 0.99);
        state.counters["goal_ms"] = 33;
        state.counters["allocations_per_frame"] =
            static_cast<double>(allocations) / static_cast<double>(state.iterations());
    }
    fs::remove_all(data);
}
void home_frame(benchmark::State& state) { home_frames(state, home_bench::busiest); }
BENCHMARK(home_frame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The news panel open on a signed changelog of megabytes: 0, some 15,000 versions (3.75 MB);
// 1, one line of 3 MB in the newest version.
void home_frame_huge_changelog(benchmark::State& state) {
    const bool one_line = state.range(0) == 1;
    home_frames(state, [one_line](Home& h, lumo::Context<Home>& cx) {
        home_bench::busiest(h, cx);
        h.overlay = Closed{};
        h.changelog = one_line ? home_bench::one_line_changelog(3u << 20) : home_bench::huge_changelog(3'750'000);
    });
}
BENCHMARK(home_frame_huge_changelog)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
