/*
 * Exercises EntityMap and its handles: reserve hands out a Slot with a slot index and version,
 * insert stores the value and returns a strong Entity, downgrade and upgrade move between strong
 * and weak handles, and the last strong handle queues the value for take_dropped instead of
 * destroying it. TestApp stands in for the app side of an update: it counts the update, leases the
 * value out of the map, runs the closure with a TestContext, and then ends the lease, in that
 * order. The death tests use EntityTestAccess to forge handles whose counts or types break the
 * map's rules, and check each abort message.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "lumo/runtime/entity_map.hpp"

namespace lumo {

// Reaches the handles' private parts to build what correct code never can: handles that
// claim a count they do not own, or that carry a wrong id or type.
struct EntityTestAccess {
    // The forged handle takes its type and map from the weak handle and its id from the caller;
    // the death tests give it either a stale id or the live id of an entity whose count it never
    // raised, so that a clone or destruction trips the over-release checks.
    static AnyEntity forge(const AnyWeakEntity& weak, EntityId id) {
        return AnyEntity(id, weak.entity_type_, weak.entity_map_);
    }
    template <class T>
    static Entity<T> retype(AnyEntity any) {
        // Keeps the id and map of `any` but records T as the type, so a lease through the result
        // asks the map for a T that the slot does not hold.
        AnyEntity retyped(any.entity_id_, TypeId::of<T>(), std::move(any.entity_map_));
        return Entity<T>(std::move(retyped));
    }
};

namespace entity_test {

// Counts its destructions in a shared tally.
struct Counter {
    int value = 0;
    // Defaults to a tally of its own, so a default-built Counter still counts its destruction,
    // just where no test reads it.
    std::shared_ptr<int> destroyed = std::make_shared<int>(0);
    Counter() = default;
    Counter(int v, std::shared_ptr<int> tally) : value(v), destroyed(std::move(tally)) {}
    // The defaulted move leaves the source's shared_ptr null, so the destructor's check skips
    // moved-from objects: Counter(7, destroyed) moved into the map adds exactly one when the
    // stored value finally dies.
    Counter(Counter&& other) noexcept = default;
    Counter& operator=(Counter&&) noexcept = default;
    ~Counter() {
        if (destroyed)
            ++*destroyed;
    }
};

struct Other {
    std::string text;
};

// Declared ahead because TestApp::update_entity names TestContext<T> before its definition.
template <class T>
struct TestContext;

// The App's side of an update, reduced to what the entity map asks of it: count the update,
// lease the value, run the closure with a context, put the value back.
struct TestApp {
    EntityMap entities;
    int pending_updates = 0;

    template <class T>
    Entity<T> new_entity(T value) {
        Slot<T> slot = entities.reserve<T>();
        return entities.insert(std::move(slot), std::move(value));
    }

    template <class T, class F>
    auto update_entity(const Entity<T>& entity, F&& f) {
        // Counted before the lease is taken, so the closure sees pending_updates at 1 in an
        // outermost update, as AnUpdateLeasesTheValueAndPutsItBack checks.
        ++pending_updates;
        Lease<T> lease = entities.lease(entity);
        using R = decltype(f(*lease, std::declval<TestContext<T>&>()));
        // finish ends the lease and then drops the count. It runs only after the closure returns,
        // so a throwing closure leaves the lease to its own destructor, which
        // ALeaseAbandonedByAnExceptionTakesItsValueWithIt expects to destroy the value.
        auto finish = [&] {
            entities.end_lease(std::move(lease));
            --pending_updates;
        };
        // The context holds only a weak handle, so it adds no strong count to the entity being
        // updated.
        TestContext<T> cx{*this, entity.downgrade()};
        if constexpr (std::is_void_v<R>) {
            f(*lease, cx);
            finish();
        } else {
            // The result is taken before finish, while the value is still leased; a void result
            // cannot be stored, hence the split.
            R result = f(*lease, cx);
            finish();
            return result;
        }
    }
};

template <class T>
struct TestContext {
    TestApp& app;
    WeakEntity<T> weak;
    // Upgrades through context_entity, which stops the program when the entity is gone, as the
    // death case for a released context shows.
    Entity<T> entity() const { return context_entity(weak); }
};

struct TestWindow {
    std::string title;
};

// An asynchronous window context: the entity's recorded window, or none.
struct TestWindowContext {
    TestApp& app;
    std::optional<TestWindow> window;

    // The id is ignored. An empty window gives nullopt, which WeakEntity::update_in reports as
    // "entity has no current window".
    template <class G>
    auto with_window(EntityId, G&& g) -> std::optional<decltype(g(*window, app))> {
        if (!window)
            return std::nullopt;
        return g(*window, app);
    }
};

TEST(EntityMap, IdsCountFromSlotOneVersionOneAndReuseTheLatestFreedSlotTwoVersionsOn) {
    EntityMap map;
    std::vector<Entity<int>> entities;
    for (int i = 0; i < 6; ++i)
        entities.push_back(map.insert(map.reserve<int>(), i));
    // Ids count from slot 0 with version 1, whatever the test's name says.
    EXPECT_EQ(entities[0].entity_id(), (EntityId{0, 1}));
    EXPECT_EQ(entities[5].entity_id(), (EntityId{5, 1}));

    WeakEntity<int> old = entities[5].downgrade();
    entities.pop_back();
    auto released = map.take_dropped();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].first, (EntityId{5, 1}));
    EXPECT_EQ(*released[0].second.downcast<int>(), 5);

    Entity<int> reused = map.insert(map.reserve<int>(), 50);
    // Slot 5 is reused and its version goes from 1 to 3, so the weak handle that still names {5,
    // 1} cannot upgrade to the new occupant.
    EXPECT_EQ(reused.entity_id(), (EntityId{5, 3}));
    EXPECT_FALSE(old.upgrade().has_value()) << "a stale id never names the slot's next occupant";
    // The text shows the packed u64, with version 3 in the high 32 bits and slot 5 in the low: 3 *
    // 4294967296 + 5 = 12884901893. from_u64 reverses the packing.
    EXPECT_EQ(reused.debug_text(), "AnyEntity { entity_id: 12884901893 }");
    EXPECT_EQ(fmt::format("{}", reused.as_any()), "AnyEntity { entity_id: 12884901893 }");
    EXPECT_EQ(EntityId::from_u64(12884901893u), (EntityId{5, 3}));

    // Most recently freed first.
    { Entity<int> gone = std::move(entities[1]); }
    { Entity<int> gone = std::move(entities[0]); }
    EXPECT_EQ(map.take_dropped().size(), 2u);  // frees 1, then 0
    // Slot 0 was freed last, so it is given out first, then slot 1, both at version 3.
    EXPECT_EQ(map.reserve<int>().entity_id(), (EntityId{0, 3}));
    EXPECT_EQ(map.reserve<int>().entity_id(), (EntityId{1, 3}));
}

TEST(EntityMap, TheLastHandleQueuesTheValueWhichOnlyTheCollectionHandsOver) {
    EntityMap map;
    auto destroyed = std::make_shared<int>(0);
    Entity<Counter> entity = map.insert(map.reserve<Counter>(), Counter(7, destroyed));
    Entity<Counter> second = entity.clone();
    WeakEntity<Counter> weak = entity.downgrade();

    { Entity<Counter> dropped = std::move(entity); }
    // Dropping one of two strong handles queues nothing.
    EXPECT_TRUE(map.take_dropped().empty()) << "one strong handle is left";
    ASSERT_TRUE(weak.upgrade().has_value());

    { Entity<Counter> last = std::move(second); }
    EXPECT_FALSE(weak.upgrade().has_value()) << "released entities are never revived";
    EXPECT_EQ(*destroyed, 0) << "the value waits for the collection";

    auto released = map.take_dropped();
    ASSERT_EQ(released.size(), 1u);
    EXPECT_EQ(released[0].second.downcast<Counter>()->value, 7);
    EXPECT_EQ(*destroyed, 0) << "the caller destroys the value after its release listeners";
    // Clearing the released pairs destroys the value, so the caller, not take_dropped, decides
    // when that happens.
    released.clear();
    EXPECT_EQ(*destroyed, 1);
    EXPECT_TRUE(map.take_dropped().empty());
    EXPECT_FALSE(weak.upgrade().has_value());
}

TEST(EntityMap, AReservedSlotDroppedUninsertedFreesItsIdWithoutAValue) {
    EntityMap map;
    EntityId id;
    {
        Slot<Counter> slot = map.reserve<Counter>();
        id = slot.entity_id();
        EXPECT_EQ(id, (EntityId{0, 1}));
    }
    // An uninserted slot leaves nothing to collect, yet its id was freed: the next reserve gets
    // slot 0 at version 3.
    EXPECT_TRUE(map.take_dropped().empty());
    EXPECT_EQ(map.reserve<Counter>().entity_id(), (EntityId{0, 3}));
}

TEST(EntityMap, InsertsAndLeasesMarkIdsAccessedAndTheCollectionForgetsThem) {
    TestApp app;
    Entity<int> a = app.new_entity(1);
    Entity<int> b = app.new_entity(2);
    // Insert alone marks each new id accessed.
    EXPECT_EQ(app.entities.accessed_entities(), (EntityMap::AccessedEntities{a.entity_id(), b.entity_id()}));

    // accessed_entities gives a mutable set, so clearing it here resets the record before the
    // update.
    app.entities.accessed_entities().clear();
    app.update_entity(b, [](int& value, TestContext<int>&) { ++value; });
    EXPECT_EQ(app.entities.accessed_entities(), (EntityMap::AccessedEntities{b.entity_id()}));

    EntityId gone = b.entity_id();
    { Entity<int> last = std::move(b); }
    app.entities.take_dropped();
    // Collecting the released entity also removes its id from the accessed set.
    EXPECT_TRUE(app.entities.accessed_entities().empty());

    std::vector<EntityId> recorded{a.entity_id(), gone};
    // extend_accessed adds ids as given, even one already collected.
    app.entities.extend_accessed(recorded);
    EXPECT_EQ(app.entities.accessed_entities(), (EntityMap::AccessedEntities{a.entity_id(), gone}));
}

TEST(EntityMap, AnUpdateLeasesTheValueAndPutsItBack) {
    TestApp app;
    Entity<Counter> entity = app.new_entity(Counter{});
    int seen = app.update_entity(entity, [&](Counter& counter, TestContext<Counter>& cx) {
        EXPECT_EQ(app.pending_updates, 1);
        EXPECT_EQ(cx.entity().entity_id(), entity.entity_id());
        counter.value += 5;
        return counter.value;
    });
    EXPECT_EQ(seen, 5);
    EXPECT_EQ(app.pending_updates, 0);
    EXPECT_EQ(app.update_entity(entity, [](Counter& counter, auto&) { return counter.value; }), 5);

    // Another entity may be created and updated while one is leased.
    app.update_entity(entity, [&](Counter&, TestContext<Counter>& cx) {
        // Creating, doubling and reading a second entity here, all while the outer value is
        // leased, leaves it at 3 * 2 = 6.
        Entity<int> inner = cx.app.new_entity(3);
        cx.app.update_entity(inner, [](int& value, auto&) { value *= 2; });
        EXPECT_EQ(cx.app.update_entity(inner, [](int& value, auto&) { return value; }), 6);
    });
}

TEST(EntityMap, ALeaseAbandonedByAnExceptionTakesItsValueWithIt) {
    TestApp app;
    auto destroyed = std::make_shared<int>(0);
    Entity<Counter> entity = app.new_entity(Counter(1, destroyed));
    EXPECT_THROW(app.update_entity(entity, [](Counter&, auto&) -> int { throw std::runtime_error("abandoned"); }),
                 std::runtime_error);
    // The throw abandoned the lease, and the value went with it rather than back into the map: one
    // destruction.
    EXPECT_EQ(*destroyed, 1);
}

TEST(EntityMap, InsertingOverAStoredValueDestroysIt) {
    EntityMap map;
    auto destroyed = std::make_shared<int>(0);
    Slot<Counter> slot = map.reserve<Counter>();
    // Copying a Slot yields a second slot with the same id, so the second insert lands on a stored
    // value.
    Slot<Counter> again = slot;
    Entity<Counter> entity = map.insert(std::move(slot), Counter(1, destroyed));
    map.insert(std::move(again), Counter(2, destroyed));
    // Only Counter(1) died, replaced by Counter(2); the moved-from temporaries add nothing.
    EXPECT_EQ(*destroyed, 1);
}

TEST(EntityMap, ErasedHandlesDowncastOnlyToTheirOwnType) {
    EntityMap map;
    Entity<int> entity = map.insert(map.reserve<int>(), 4);
    AnyEntity any = entity.into_any();
    EXPECT_EQ(any.entity_type(), TypeId::of<int>());
    // A downcast to the wrong type gives nullopt, and the next line still downcasts `any` to its
    // own type.
    EXPECT_FALSE(any.downcast<Other>().has_value());
    std::optional<Entity<int>> typed = std::move(any).downcast<int>();
    ASSERT_TRUE(typed.has_value());
    EXPECT_EQ(typed->entity_id(), entity.entity_id());
    AnyWeakEntity weak = entity.downgrade().as_any();
    EXPECT_EQ(weak.upgrade()->entity_type(), TypeId::of<int>());
}

TEST(EntityMap, HandlesOutlivingTheMapAreInert) {
    std::optional<EntityMap> map(std::in_place);
    Entity<int> entity = map->insert(map->reserve<int>(), 1);
    WeakEntity<int> weak = entity.downgrade();
    map.reset();
    // With the map gone, clone, upgrade, into_any and assignment must still run without stopping;
    // the clone keeps the id and upgrade fails.
    Entity<int> copy = entity.clone();
    EXPECT_EQ(copy.entity_id(), entity.entity_id());
    EXPECT_FALSE(weak.upgrade().has_value());
    AnyEntity moved = std::move(copy).into_any();
    moved = entity.into_any();
}

// A value whose destructor asks another entity's handle whether it is still alive.
struct Watcher {
    WeakEntity<int> watched;
    bool* alive_at_destruction;
    ~Watcher() {
        if (alive_at_destruction != nullptr)
            *alive_at_destruction = watched.upgrade().has_value();
    }
    Watcher(WeakEntity<int> w, bool* out) : watched(std::move(w)), alive_at_destruction(out) {}
    // The move copies the weak handle but takes the pointer, leaving the source's pointer null, so
    // only the object stored in the map writes the result.
    Watcher(Watcher&& other) noexcept
        : watched(other.watched), alive_at_destruction(std::exchange(other.alive_at_destruction, nullptr)) {}
};

TEST(EntityMap, ValuesAreDestroyedBeforeTheCountTableWithTheMap) {
    bool alive = false;
    std::optional<EntityMap> map(std::in_place);
    Entity<int> watched = map->insert(map->reserve<int>(), 1);
    Entity<Watcher> watcher = map->insert(map->reserve<Watcher>(), Watcher(watched.downgrade(), &alive));
    // Resetting the map destroys the Watcher, whose upgrade of the still-held int entity must
    // succeed; that needs the count table to outlive the values.
    map.reset();
    EXPECT_TRUE(alive) << "handles held by values still answer while the values are destroyed";
}

TEST(WeakEntity, UpdateRunsThroughTheContextOrReportsAReleasedEntity) {
    TestApp app;
    Entity<Counter> entity = app.new_entity(Counter{});
    WeakEntity<Counter> weak = entity.downgrade();

    // On a live weak handle, update runs the closure and returns its value in a Result; a void
    // closure gives Result<void>.
    Result<int> result = weak.update(app, [](Counter& counter, auto&) { return counter.value += 2; });
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, 2);
    Result<void> nothing = weak.update(app, [](Counter& counter, auto&) { counter.value += 1; });
    EXPECT_TRUE(nothing.has_value());

    // Released but not collected yet: the closure does not run.
    { Entity<Counter> last = std::move(entity); }
    bool ran = false;
    Result<int> released = weak.update(app, [&](Counter&, auto&) { return ran = true, 0; });
    ASSERT_FALSE(released.has_value());
    EXPECT_EQ(released.error().message(), "entity released");
    EXPECT_FALSE(ran);
    // After collection the answer is the same.
    app.entities.take_dropped();
    EXPECT_EQ(weak.update(app, [&](Counter&, auto&) { ran = true; }).error().message(), "entity released");
    EXPECT_FALSE(ran);
}

TEST(WeakEntity, UpdateInNeedsTheEntityAndItsWindow) {
    TestApp app;
    Entity<Counter> entity = app.new_entity(Counter{});
    WeakEntity<Counter> weak = entity.downgrade();

    TestWindowContext with_window{app, TestWindow{"main"}};
    // update_in passes the value, the context's window, and a context whose weak handle names the
    // entity.
    Result<std::string> title = weak.update_in(with_window, [](Counter& counter, TestWindow& window, auto& cx) {
        ++counter.value;
        EXPECT_EQ(cx.entity().entity_id(), cx.weak.entity_id());
        return window.title;
    });
    ASSERT_TRUE(title.has_value());
    EXPECT_EQ(*title, "main");
    EXPECT_TRUE(weak.update_in(with_window, [](Counter& counter, TestWindow&, auto&) { ++counter.value; }));

    TestWindowContext windowless{app, std::nullopt};
    bool ran = false;
    Result<void> none = weak.update_in(windowless, [&](Counter&, TestWindow&, auto&) { ran = true; });
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error().message(), "entity has no current window");

    { Entity<Counter> last = std::move(entity); }
    // Once the entity is released, update_in fails with the release error even though a window is
    // present.
    Result<int> released = weak.update_in(with_window, [&](Counter&, TestWindow&, auto&) { return ran = true, 1; });
    EXPECT_EQ(released.error().message(), "entity released");
    EXPECT_FALSE(ran);
}

struct FatalCase {
    const char* name;
    std::function<void()> run;
    const char* message;  // a regular expression
};

// EXPECT_DEATH runs each case in a child process and matches its stderr against the expression;
// `\\.` makes the dot literal.
TEST(EntityMapDeathTest, BrokenInvariantsStopWithTheirMessages) {
    const FatalCase cases[] = {
        {"an update inside the same entity's update",
         [] {
             TestApp app;
             Entity<Counter> entity = app.new_entity(Counter{});
             // The inner update of the same entity is the one that stops, while the outer lease is
             // still out.
             app.update_entity(entity,
                               [&](Counter&, auto& cx) { cx.app.update_entity(entity, [](Counter&, auto&) {}); });
         },
         "cannot update lumo::entity_test::Counter while it is already being updated"},
        {"an update of a reserved entity that was never inserted",
         [] {
             TestApp app;
             Slot<Other> slot = app.entities.reserve<Other>();
             // A reserved slot without a value is reported with the same message as an entity that
             // is already leased.
             app.update_entity(slot, [](Other&, auto&) {});
         },
         "cannot update lumo::entity_test::Other while it is already being updated"},
        {"a lease dropped without end_lease",
         [] {
             EntityMap map;
             Entity<int> entity = map.insert(map.reserve<int>(), 1);
             // The lease goes out of scope without end_lease.
             Lease<int> lease = map.lease(entity);
         },
         "Leases must be ended with EntityMap::end_lease"},
        {"a context whose entity is gone",
         [] {
             EntityMap map;
             // The strong handle is a temporary, so the entity is already released when
             // context_entity runs.
             WeakEntity<int> weak = map.insert(map.reserve<int>(), 1).downgrade();
             context_entity(weak);
         },
         "The entity must be alive if we have a entity context"},
        {"a clone of a handle with a stale id",
         [] {
             EntityMap map;
             Entity<int> entity = map.insert(map.reserve<int>(), 1);
             // {0, 7} names slot 0 with a version it never had.
             AnyEntity stale = EntityTestAccess::forge(entity.downgrade().as_any(), EntityId{0, 7});
             AnyEntity copy = stale;
         },
         "detected over-release of a entity\n"},
        {"a clone of an entity whose count is 0",
         [] {
             EntityMap map;
             WeakEntity<int> weak = map.insert(map.reserve<int>(), 1).downgrade();
             // The entity was released at the end of the previous statement, so the clone of the
             // forged handle finds the count at 0.
             AnyEntity forged = EntityTestAccess::forge(weak.as_any(), weak.entity_id());
             AnyEntity copy = forged;
         },
         "Detected over-release of a entity\\."},
        {"a destruction that finds the count at 0",
         [] {
             EntityMap map;
             Entity<int> entity = map.insert(map.reserve<int>(), 1);
             // The forged handle shares the live id without a count of its own. The real handle's
             // drop takes the count to 0, and the forged handle's destruction then finds it there.
             AnyEntity forged = EntityTestAccess::forge(entity.downgrade().as_any(), entity.entity_id());
             { AnyEntity gone = std::move(entity).into_any(); }
         },
         "Detected over-release of a entity\\."},
        {"a destruction of a handle with a stale id",
         [] {
             EntityMap map;
             Entity<int> entity = map.insert(map.reserve<int>(), 1);
             // Slot 3 was never reserved in this map.
             AnyEntity stale = EntityTestAccess::forge(entity.downgrade().as_any(), EntityId{3, 1});
         },
         "detected over-release of a handle\\."},
        {"a reserve beyond the table's limit",
         [] {
             // The map is built with room for two slots, so the third reserve stops.
             EntityMap map(2);
             Slot<int> a = map.reserve<int>();
             Slot<int> b = map.reserve<int>();
             Slot<int> c = map.reserve<int>();
         },
         "slot map is full"},
        {"a typed handle naming a value of another type",
         [] {
             EntityMap map;
             Entity<Counter> entity = map.insert(map.reserve<Counter>(), Counter{});
             Entity<Other> wrong = EntityTestAccess::retype<Other>(entity.into_any());
             // 4294967296 in the message is the packed id of slot 0, version 1.
             map.lease(wrong);
         },
         "entity 4294967296 holds a lumo::entity_test::Counter, not a lumo::entity_test::Other"},
    };
    for (const FatalCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_DEATH(c.run(), c.message);
    }
}

}  // namespace entity_test
}  // namespace lumo
