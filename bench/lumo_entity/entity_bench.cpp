// Entity handles and subscriber sets: the operations every frame and every effect lean on.

#include <benchmark/benchmark.h>

#include <vector>

#include "lumo/runtime/entity_map.hpp"
#include "lumo/runtime/subscription.hpp"
#include "lumo/support/unique_function.hpp"

namespace {

// Reserve, insert, drop the last handle and collect: an entity's whole life.
void BM_EntityCreateAndRelease(benchmark::State& state) {
    lumo::EntityMap map;
    const auto batch = static_cast<std::size_t>(state.range(0));
    std::vector<lumo::Entity<int>> entities;
    entities.reserve(batch);
    for (auto _ : state) {
        for (std::size_t i = 0; i < batch; ++i)
            entities.push_back(map.insert(map.reserve<int>(), static_cast<int>(i)));
        entities.clear();
        auto released = map.take_dropped();
        benchmark::DoNotOptimize(released.data());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * batch));
}
BENCHMARK(BM_EntityCreateAndRelease)->Arg(1)->Arg(1000);

// A clone and its release (not the last one): the shared and upgradable locks, from 1 and
// from 8 threads sharing one entity.
lumo::Entity<int>& shared_entity() {
    static lumo::EntityMap map;
    static lumo::Entity<int> entity = map.insert(map.reserve<int>(), 1);
    return entity;
}

void BM_EntityCloneAndDrop(benchmark::State& state) {
    lumo::Entity<int> own = shared_entity().clone();
    for (auto _ : state) {
        lumo::Entity<int> copy = own.clone();
        benchmark::DoNotOptimize(&copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EntityCloneAndDrop)->Threads(1)->Threads(8)->UseRealTime();

void BM_WeakUpgrade(benchmark::State& state) {
    lumo::EntityMap map;
    lumo::Entity<int> entity = map.insert(map.reserve<int>(), 1);
    lumo::WeakEntity<int> weak = entity.downgrade();
    for (auto _ : state) {
        auto strong = weak.upgrade();
        benchmark::DoNotOptimize(&strong);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WeakUpgrade);

// One retain over 1,000 active subscribers of one key, each answering true.
void BM_FireThousandSubscribers(benchmark::State& state) {
    using Set = lumo::SubscriberSet<int, lumo::UniqueFunction<bool(int&)>>;
    Set set;
    std::vector<lumo::Subscription> subscriptions;
    for (int i = 0; i < 1000; ++i) {
        auto [subscription, activate] = set.insert(7, [](int& sum) {
            ++sum;
            return true;
        });
        activate();
        subscriptions.push_back(std::move(subscription));
    }
    int sum = 0;
    for (auto _ : state) {
        set.retain(7, [&](auto& callback) { return callback(sum); });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_FireThousandSubscribers);

// Register and unregister one callback beside 1,000 others.
void BM_SubscribeAndDrop(benchmark::State& state) {
    using Set = lumo::SubscriberSet<int, lumo::UniqueFunction<bool()>>;
    Set set;
    std::vector<lumo::Subscription> subscriptions;
    for (int i = 0; i < 1000; ++i)
        subscriptions.push_back(set.insert(i % 10, [] { return true; }).first);
    for (auto _ : state) {
        auto [subscription, activate] = set.insert(3, [] { return true; });
        activate();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SubscribeAndDrop);

}  // namespace

BENCHMARK_MAIN();
