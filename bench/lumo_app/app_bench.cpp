// The App's effect queue under load: 100,000 notifications spread over 1,000 entities in one
// update, then the flush that applies them (one Notify per entity, each running its observer).
// With Arg(1) a window's last draw read every entity, so each notification also goes through
// that window's invalidator.

#include <benchmark/benchmark.h>

#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/app_dispatch.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/window/window.hpp"
#include "lumo_test/test_platform.hpp"

namespace {

constexpr int ENTITIES = 1'000;
constexpr int NOTIFICATIONS = 100'000;

struct Model {
    int value = 0;
};
struct View {};

void BM_NotifyAndFlush(benchmark::State& state) {
    const bool drawn = state.range(0) != 0;
    auto platform = std::make_shared<lumo_test::TestPlatform>();
    lumo::Application application = lumo::Application::with_platform(platform);
    // The mutable borrow of the app is held for the whole benchmark, so setup and every timed
    // update go through this one handle.
    lumo::AppCell::RefMut app = application.cell()->borrow_mut();

    std::vector<lumo::Entity<Model>> entities;
    std::vector<lumo::EntityId> ids;
    std::vector<lumo::Subscription> observers;
    long observed = 0;
    for (int i = 0; i < ENTITIES; ++i) {
        entities.push_back(app->new_entity<Model>([i](lumo::Context<Model>&) { return Model{i}; }));
        ids.push_back(entities.back().entity_id());
        // Each observer bumps the shared count and returns true; the check after the loop relies
        // on each one running once per flush.
        observers.push_back(app->observe(ids.back(), [&observed](lumo::App&) { return ++observed, true; }));
    }
    std::optional<lumo::AnyWindowHandle> window;
    if (drawn) {
        lumo::WindowOptions options;
        options.window_bounds =
            lumo::WindowBounds::Windowed({{lumo::px(0), lumo::px(0)}, {lumo::px(800), lumo::px(600)}});
        window = *app->open_window(options, [](lumo::Window&, lumo::App& inner_app) {
            return inner_app.new_entity<View>([](lumo::Context<View>&) { return View{}; });
        });
        // Every entity id is recorded as read by the window's last draw, through its invalidator.
        lumo::EntityMap::AccessedEntities read(ids.begin(), ids.end());
        (void)app->update_window(*window, [&](const lumo::AnyView&, lumo::Window& w, lumo::App& inner_app) {
            record_entities_accessed(inner_app, *window, w.invalidator(), read);
        });
    }
    // One empty update runs a flush on whatever setup queued, before timing starts.
    app->update([](lumo::App&) {});

    for (auto _ : state) {
        app->update([&](lumo::App& inner_app) {
            // Round-robin over the ids: n = 1,001 picks ids[1], so each entity gets 100
            // notifications per update.
            for (int n = 0; n < NOTIFICATIONS; ++n)
                inner_app.notify(ids[static_cast<std::size_t>(n % ENTITIES)]);
        });
        // Clearing the dirty flag puts the window back in the same state before the next
        // iteration.
        if (drawn)
            (void)app->update_window(
                *window, [](const lumo::AnyView&, lumo::Window& w, lumo::App&) { w.invalidator().set_dirty(false); });
    }
    benchmark::DoNotOptimize(observed);
    // Expected total is iterations times entities, for example 3 iterations give 3,000, since an
    // entity's 100 notifications yield one observer call per flush.
    if (observed != static_cast<long>(state.iterations()) * ENTITIES)
        state.SkipWithError("every entity's observer should run once per flush");
    // Items count notifications, while the counter below counts flushes.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * NOTIFICATIONS);
    state.counters["flushes_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
// Arg 0 runs without a window and Arg 1 with the drawn window.
BENCHMARK(BM_NotifyAndFlush)->Arg(0)->Arg(1)->ArgName("drawn")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
