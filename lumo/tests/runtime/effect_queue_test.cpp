// The effect queue on its own: which effects it keeps once, the order it gives them back in,
// and when the end of an update begins the flush.

#include <gtest/gtest.h>

#include <optional>
#include <variant>
#include <vector>

#include "runtime/effect_queue.hpp"

namespace lumo {
namespace {

struct Marker {};
struct OtherMarker {};

// The tag of each effect in the order pop gives them back.
std::vector<std::size_t> drain(EffectQueue& queue) {
    std::vector<std::size_t> tags;
    while (std::optional<Effect> effect = queue.pop())
        tags.push_back(effect->kind.index());
    return tags;
}

constexpr std::size_t NOTIFY = 0;
constexpr std::size_t REFRESH = 2;
constexpr std::size_t GLOBAL = 3;
constexpr std::size_t DEFER = 4;

TEST(EffectQueue, KeepsOneNotificationPerEntityAndGlobalTypeWhileQueued) {
    EffectQueue queue;
    EntityId first{1, 1};
    EntityId second{2, 1};
    queue.push(Effect::notify(first));
    queue.push(Effect::notify(first));
    queue.push(Effect::notify(second));
    queue.push(Effect::notify_global_observers(TypeId::of<Marker>()));
    queue.push(Effect::notify_global_observers(TypeId::of<Marker>()));
    queue.push(Effect::notify_global_observers(TypeId::of<OtherMarker>()));
    // Refreshes and deferred callbacks are never folded together.
    queue.push_refresh();
    queue.push_refresh();
    queue.push(Effect::defer([](App&) {}));
    queue.push(Effect::defer([](App&) {}));
    EXPECT_EQ(queue.size(), 8u);
    EXPECT_EQ(drain(queue), (std::vector<std::size_t>{NOTIFY, NOTIFY, GLOBAL, GLOBAL, REFRESH, REFRESH, DEFER, DEFER}));
}

TEST(EffectQueue, ANotificationTakenOutMayBeQueuedAgain) {
    EffectQueue queue;
    EntityId entity{1, 1};
    queue.push(Effect::notify(entity));
    queue.push(Effect::notify_global_observers(TypeId::of<Marker>()));
    ASSERT_TRUE(queue.pop().has_value());
    // The entity's notification is out: a new one is queued; the global's is still in.
    queue.push(Effect::notify(entity));
    queue.push(Effect::notify_global_observers(TypeId::of<Marker>()));
    EXPECT_EQ(drain(queue), (std::vector<std::size_t>{GLOBAL, NOTIFY}));
    queue.push(Effect::notify_global_observers(TypeId::of<Marker>()));
    EXPECT_EQ(queue.size(), 1u);
}

TEST(EffectQueue, TheFlushBeginsOnlyAtTheEndOfTheOutermostUpdate) {
    EffectQueue queue;
    EXPECT_FALSE(queue.begin_flush_at_outermost());  // no update runs
    queue.start_update();
    queue.start_update();
    EXPECT_EQ(queue.pending_updates(), 2u);
    EXPECT_FALSE(queue.begin_flush_at_outermost());  // the inner update ends
    queue.finish_update();
    EXPECT_TRUE(queue.begin_flush_at_outermost());
    EXPECT_TRUE(queue.is_flushing());
    // An update started by an effect nests in the flush and does not begin another, nor does
    // the outermost depth reached again while the flush runs.
    queue.start_update();
    EXPECT_FALSE(queue.begin_flush_at_outermost());
    queue.finish_update();
    EXPECT_FALSE(queue.begin_flush_at_outermost());
    queue.end_flush();
    queue.finish_update();
    EXPECT_FALSE(queue.is_flushing());
    EXPECT_EQ(queue.pending_updates(), 0u);
}

}  // namespace
}  // namespace lumo
