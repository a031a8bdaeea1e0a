// bench_launcher_home: one whole frame of the Home view in its busiest state (fonte cross-fading
// to forge with all their particles, the news panel open on a long changelog, the gear menu
// open), as the 33 ms tick asks for it: render, layout, prepaint and paint. Prints the median
// and the 99th percentile beside the 33 ms budget, and the heap allocations per frame.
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
#include "launcher_window/home.hpp"

namespace {

using namespace launcher::window;
namespace fs = std::filesystem;

distrib::Changelog long_changelog() {
    distrib::Changelog changelog;
    for (int i = 0; i < 40; ++i)
        changelog.versions.push_back({"v1." + std::to_string(40 - i),
                                      "2026-11-" + std::to_string(10 + i % 18),
                                      {{"Nouveautés",
                                        {"La forge brille plus fort au crépuscule.",
                                         "Les cascades gèlent désormais en hiver, et les passages cachés derrière "
                                         "elles s'ouvrent aux plus patients."}},
                                       {"Corrections", {"Le son des cloches ne se coupe plus au loin."}}}});
    return changelog;
}

double percentile(std::vector<double> samples, double p) {
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<std::size_t>(p * static_cast<double>(samples.size())))];
}

void home_frame(benchmark::State& state) {
    const fs::path data = fs::temp_directory_path() / ("tessal-home-bench-" + std::to_string(::getpid()));
    fs::create_directories(data);
    {
        const auto& key = distrib::deployment::PUBLIC_KEY;
        // Nothing listens there: the start-up check and the changelog fetch fail at once.
        launcher::Launcher engine("http://127.0.0.1:9", data / "game", distrib::Platform::MacosArm64,
                                  std::vector<std::uint8_t>(key.begin(), key.end()));
        HomeTuning tuning;
        tuning.running_executable = [] { return std::optional<fs::path>(); };
        std::optional<lumo::Entity<Home>> home;
        lumo_bench::BenchWindow window(
            [&](lumo::Window& w, lumo::App& app) {
                home.emplace(app.new_entity<Home>([&](lumo::Context<Home>& cx) {
                    return Home::create(std::move(engine), distrib::Platform::MacosArm64, data,
                                        {{}, launcher::Lang::French}, std::nullopt, w, cx, tuning);
                }));
                return *home;
            },
            1120.0f, 630.0f);
        window.app().update_entity(*home, [](Home& h, lumo::Context<Home>& cx) {
            // fonte halfway into its fade to forge: both paintings and their particles.
            h.splash = 1;
            h.splash_pinned = false;
            h.started = cx.app().background_executor().now() - std::chrono::microseconds(13'936'000);
            h.changelog = long_changelog();
            h.expanded = {0, 1, 2};
            h.news_open = true;
            h.overlay = GearMenu{};
        });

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
BENCHMARK(home_frame)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
