// Entity handles travelling between threads. Built with ThreadSanitizer by scripts/tsan (the
// suite's name carries "Threaded").

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "lumo/runtime/entity_map.hpp"

namespace lumo {
namespace {

// Used both as the number of threads and as the barrier's participant count.
constexpr int THREADS = 8;

// Counts the destructions of values, wherever they happen.
struct Tally {
    // Atomic because the tally may be bumped on any thread; the defaulted move nulls the source,
    // so moved-from Tallies do not count.
    std::shared_ptr<std::atomic<int>> destroyed;
    explicit Tally(std::shared_ptr<std::atomic<int>> d) : destroyed(std::move(d)) {}
    Tally(Tally&&) noexcept = default;
    ~Tally() {
        if (destroyed)
            destroyed->fetch_add(1);
    }
};

// Each thread gets its own copy of body and its index t, from 0 to count - 1.
std::vector<std::thread> start(int count, const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int t = 0; t < count; ++t)
        threads.emplace_back(body, t);
    return threads;
}

void join(std::vector<std::thread>& threads) {
    for (std::thread& thread : threads)
        thread.join();
}

TEST(EntityThreaded, LastHandlesDroppedOnEightThreadsReleaseEachEntityOnce) {
    constexpr int ENTITIES = 64;
    EntityMap map;
    auto destroyed = std::make_shared<std::atomic<int>>(0);
    std::vector<Entity<Tally>> entities;
    std::vector<WeakEntity<Tally>> weak;
    for (int i = 0; i < ENTITIES; ++i) {
        entities.push_back(map.insert(map.reserve<Tally>(), Tally(destroyed)));
        weak.push_back(entities.back().downgrade());
    }
    // Every thread holds one handle to every entity; the main thread lets go of its own, so the
    // last release of each entity happens on whichever thread gets there last.
    std::vector<std::vector<Entity<Tally>>> held(THREADS, entities);
    entities.clear();
    EXPECT_TRUE(map.take_dropped().empty());

    // The barrier holds every thread until all eight arrive, so the clones, upgrades and drops
    // overlap.
    std::barrier go(THREADS);
    auto threads = start(THREADS, [&](int t) {
        go.arrive_and_wait();
        for (int round = 0; round < 4; ++round)
            for (int i = 0; i < ENTITIES; ++i) {
                // Each clone and upgrade lives for one iteration, so the counts rise and fall on
                // all threads at once.
                Entity<Tally> copy = held[t][i].clone();
                std::optional<Entity<Tally>> upgraded = weak[i].upgrade();
                ASSERT_TRUE(upgraded.has_value());
            }
        // Drop in an order of its own, so that threads meet on the same entities.
        std::rotate(held[t].begin(), held[t].begin() + (t * ENTITIES / THREADS), held[t].end());
        held[t].clear();
    });
    join(threads);

    auto released = map.take_dropped();
    ASSERT_EQ(released.size(), static_cast<std::size_t>(ENTITIES));
    std::vector<EntityId> ids;
    for (auto& [id, value] : released)
        ids.push_back(id);
    std::sort(ids.begin(), ids.end());
    // After sorting, two equal neighbours would mean that one entity was queued twice.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end()) << "an entity queued twice";
    for (const WeakEntity<Tally>& w : weak)
        EXPECT_FALSE(w.upgrade().has_value());
    // None of the 64 values dies until the released pairs are cleared.
    EXPECT_EQ(destroyed->load(), 0);
    released.clear();
    EXPECT_EQ(destroyed->load(), ENTITIES);
    EXPECT_TRUE(map.take_dropped().empty());
}

TEST(EntityThreaded, UpgradesRacingTheLastReleaseNeverReviveTheEntity) {
    EntityMap map;
    for (int round = 0; round < 50; ++round) {
        // Held in an optional so that thread 0 can drop the last strong handle while the others
        // upgrade.
        std::optional<Entity<int>> last(map.insert(map.reserve<int>(), round));
        WeakEntity<int> weak = last->downgrade();
        std::atomic<int> revived{0};
        std::barrier go(THREADS);
        auto threads = start(THREADS, [&](int t) {
            go.arrive_and_wait();
            if (t == 0) {
                last.reset();
                return;
            }
            bool released = false;
            // Once an upgrade has failed, any later success counts as a revival.
            for (int i = 0; i < 200; ++i) {
                std::optional<Entity<int>> upgraded = weak.upgrade();
                if (!upgraded)
                    released = true;
                else if (released)
                    revived.fetch_add(1);  // a refusal is final
            }
        });
        join(threads);
        EXPECT_EQ(revived.load(), 0);
        // Each round releases exactly its one entity.
        EXPECT_EQ(map.take_dropped().size(), 1u);
        EXPECT_FALSE(weak.upgrade().has_value());
    }
}

TEST(EntityThreaded, CollectionAndReservesOnTheMainThreadMeetReleasesElsewhere) {
    constexpr int PER_THREAD = 200;
    EntityMap map;
    std::vector<std::vector<Entity<int>>> handed(THREADS);
    for (int t = 0; t < THREADS; ++t)
        for (int i = 0; i < PER_THREAD; ++i)
            handed[t].push_back(map.insert(map.reserve<int>(), i));

    std::atomic<int> finished{0};
    auto threads = start(THREADS, [&](int t) {
        while (!handed[t].empty())
            handed[t].pop_back();
        finished.fetch_add(1);
    });
    // Meanwhile the main thread keeps reserving, inserting and collecting.
    std::size_t collected = 0;
    std::size_t created = 0;
    std::vector<Entity<int>> own;
    // Runs until every worker has dropped all its handles, reserving, inserting and collecting on
    // each pass.
    while (finished.load() < THREADS) {
        own.push_back(map.insert(map.reserve<int>(), -1));
        ++created;
        // Past 16 entities the main thread drops its own, so its releases mix with the workers'.
        if (own.size() > 16)
            own.clear();
        collected += map.take_dropped().size();
    }
    join(threads);
    own.clear();
    collected += map.take_dropped().size();
    // Every entity was collected once: 8 * 200 from the workers, plus each one the main thread
    // made.
    EXPECT_EQ(collected, THREADS * PER_THREAD + created);
    EXPECT_TRUE(map.take_dropped().empty());
}

TEST(EntityThreaded, HandlesStayInertWhileTheMapGoesAwayUnderThem) {
    std::optional<EntityMap> map(std::in_place);
    Entity<int> entity = map->insert(map->reserve<int>(), 1);
    WeakEntity<int> weak = entity.downgrade();
    std::vector<std::vector<Entity<int>>> held(THREADS, std::vector<Entity<int>>(16, entity));
    // The main thread joins the barrier too, so the map's reset overlaps the workers' clones and
    // upgrades.
    std::barrier go(THREADS + 1);
    auto threads = start(THREADS, [&](int t) {
        go.arrive_and_wait();
        for (int i = 0; i < 100; ++i) {
            Entity<int> copy = held[t][i % 16].clone();
            std::optional<Entity<int>> upgraded = weak.upgrade();
        }
        held[t].clear();
    });
    go.arrive_and_wait();
    map.reset();
    join(threads);
    EXPECT_FALSE(weak.upgrade().has_value());
}

}  // namespace
}  // namespace lumo
