/*
 * Tests a keyed set of callbacks. `insert` returns a Subscription and an Activation, and a
 * callback is not called until its Activation runs. `retain` calls the active callbacks of one key
 * in the order they were registered, and it removes each callback that answers false. Destroying
 * or replacing a Subscription unregisters its callback unless it was detached. The `Harness` gives
 * each callback a name and logs its calls, so the tests can check what happens when a callback
 * adds, drops or fires subscriptions while its own pass is running.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "lumo/runtime/entity_map.hpp"
#include "lumo/runtime/subscription.hpp"
#include "lumo/support/type_id.hpp"
#include "lumo/support/unique_function.hpp"

namespace lumo {
namespace {

using Callback = UniqueFunction<bool()>;
using Set = SubscriberSet<int, Callback>;

// Named callbacks that log their calls and may act on the set from inside.
struct Harness {
    // The callbacks are keyed by name. Erasing an entry destroys its Subscription, which
    // unregisters the callback.
    Set set;
    std::map<std::string, Subscription> subscriptions;
    // This holds the Activations of callbacks that were added inactive, until a test calls them.
    std::map<std::string, Set::Activation> activations;
    std::vector<std::string> calls;

    // Registers `name` under `key`; `body` runs after the call is logged and gives the answer.
    void add(
        const std::string& name, int key, std::function<bool()> body = [] { return true; }, bool activate = true) {
        // The lambda captures `this`, so a Harness must stay in place after its first `add`. The
        // name is logged before `body` runs, so calls nested inside `body` appear after it in the
        // log.
        auto [subscription, activation] = set.insert(key, [this, name, body = std::move(body)]() {
            calls.push_back(name);
            return body();
        });
        // Assigning under an existing name would destroy the old Subscription and unregister its
        // callback.
        subscriptions[name] = std::move(subscription);
        if (activate)
            activation();
        else
            activations[name] = std::move(activation);
    }
    void drop(const std::string& name) { subscriptions.erase(name); }
    void fire(int key) {
        // The predicate passes on the callback's answer, so a callback that answers false is
        // removed from the key.
        set.retain(key, [](Callback& callback) { return callback(); });
    }
    // The log is cleared first, so it holds only this pass, including the calls of any nested
    // fires.
    std::vector<std::string> pass(int key) {
        calls.clear();
        fire(key);
        return calls;
    }
};

using Names = std::vector<std::string>;

// Each case runs key 1 twice and then checks whether the key is still present in the set.
struct ReentrancyCase {
    const char* name;
    std::function<void(Harness&)> setup;
    Names first_pass;
    Names second_pass;
    bool key_left;
};

// The table fixes the reentrancy rules. A callback added or activated during a pass waits for the
// next pass. A subscription dropped before its turn is not called. A nested retain of the same key
// calls nothing. A key leaves the set once its last subscriber is gone.
const ReentrancyCase REENTRANCY_CASES[] = {
    {"plain callbacks run in registration order",
     [](Harness& h) {
         h.add("a", 1);
         h.add("other key", 2);
         h.add("b", 1);
     },
     {"a", "b"},
     {"a", "b"},
     true},
    {"a callback registering for its own key: the new one waits for the next pass",
     [](Harness& h) {
         // The `done` flag in the mutable lambda makes "new" get added only once; without it,
         // every pass would add another callback.
         h.add("a", 1, [&h, done = false]() mutable {
             if (!std::exchange(done, true))
                 h.add("new", 1);
             return true;
         });
         h.add("b", 1);
     },
     {"a", "b"},
     {"a", "b", "new"},
     true},
    {"a callback registering for and firing another key",
     [](Harness& h) {
         h.add("a", 1, [&h] {
             // The guard registers b only once. `fire(2)` inside the pass of key 1 logs "b" in the
             // same pass.
             if (!h.subscriptions.contains("b"))
                 h.add("b", 2);
             h.fire(2);
             return true;
         });
     },
     {"a", "b"},
     {"a", "b"},
     true},
    {"a callback dropping its own subscription is removed whatever it answers",
     [](Harness& h) {
         h.add("a", 1, [&h] {
             // The callback drops its own Subscription while it is still running.
             h.drop("a");
             return true;
         });
         h.add("b", 1);
     },
     {"a", "b"},
     {"b"},
     true},
    {"a callback dropping a later subscriber's subscription: it is not called",
     [](Harness& h) {
         h.add("a", 1, [&h] {
             h.drop("b");
             return true;
         });
         h.add("b", 1);
         h.add("c", 1);
     },
     {"a", "c"},
     {"a", "c"},
     true},
    {"a callback dropping an earlier subscriber's subscription: removed by the next pass, uncalled",
     [](Harness& h) {
         h.add("a", 1);
         h.add("b", 1, [&h] {
             h.drop("a");
             return true;
         });
     },
     {"a", "b"},
     {"b"},
     true},
    {"a retain of the same key from inside calls nothing",
     [](Harness& h) {
         // This nested retain of key 1 logs nothing, which is why each pass shows a and b only
         // once.
         h.add("a", 1, [&h] {
             h.fire(1);
             return true;
         });
         h.add("b", 1);
     },
     {"a", "b"},
     {"a", "b"},
     true},
    {"a callback answering false is removed",
     [](Harness& h) {
         h.add("a", 1, [] { return false; });
         h.add("b", 1);
     },
     {"a", "b"},
     {"b"},
     true},
    {"the last callback answering false removes the key",
     [](Harness& h) { h.add("a", 1, [] { return false; }); },
     {"a"},
     {},
     false},
    {"a callback never activated is never called but stays registered",
     [](Harness& h) {
         h.add(
             "a", 1, [] { return true; }, false);
         h.add("b", 1, [] { return false; });
     },
     {"b"},
     {},
     true},
    {"a callback activated by a later one of the same pass waits for the next pass",
     [](Harness& h) {
         h.add(
             "late", 1, [] { return true; }, false);
         h.add("a", 1, [&h] {
             // `extract` removes the Activation from the map, so it runs only once. On the next
             // pass, "late" runs before a because it was registered first.
             if (h.activations.contains("late"))
                 h.activations.extract("late").mapped()();
             return true;
         });
     },
     {"a"},
     {"late", "a"},
     true},
    {"a detached subscription stays while its callback answers true",
     [](Harness& h) {
         h.add("a", 1);
         // The subscription is detached before it is dropped, so destroying it does not unregister
         // the callback.
         h.subscriptions["a"].detach();
         h.drop("a");
     },
     {"a"},
     {"a"},
     true},
    {"dropping the only subscription of a key removes the key",
     [](Harness& h) {
         h.add("a", 1);
         h.drop("a");
     },
     {},
     {},
     false},
};

TEST(SubscriberSet, CallbacksMayAddRemoveAndFireFromInside) {
    for (const ReentrancyCase& c : REENTRANCY_CASES) {
        SCOPED_TRACE(c.name);
        Harness h;
        c.setup(h);
        EXPECT_EQ(h.pass(1), c.first_pass);
        EXPECT_EQ(h.pass(1), c.second_pass);
        EXPECT_EQ(h.set.contains_key(1), c.key_left);
    }
}

TEST(SubscriberSet, ADetachedCallbackLeavesWhenItAnswersFalse) {
    Harness h;
    int answers_left = 2;
    // The first call takes the count from 2 to 1 and answers true. The second takes it to 0 and
    // answers false, so the callback is removed and the third pass calls nothing.
    h.add("a", 1, [&] { return --answers_left > 0; });
    h.subscriptions["a"].detach();
    h.drop("a");
    EXPECT_EQ(h.pass(1), Names{"a"});
    EXPECT_EQ(h.pass(1), Names{"a"});
    EXPECT_EQ(h.pass(1), Names{});
    EXPECT_FALSE(h.set.contains_key(1));
}

TEST(SubscriberSet, RemoveYieldsTheActiveCallbacksInOrderAndDropsTheInactive) {
    Harness h;
    // The inactive callback holds the only other copy of `witness`, so the use count shows whether
    // that callback has been destroyed.
    auto witness = std::make_shared<int>(0);
    h.add("a", 1);
    h.add(
        "inactive", 1, [witness] { return true; }, false);
    h.add("b", 1);
    h.add("elsewhere", 2);
    // `remove` returns only the active callbacks of the key, in registration order.
    std::vector<Callback> removed = h.set.remove(1);
    EXPECT_EQ(witness.use_count(), 1) << "the inactive callback is destroyed uncalled";
    ASSERT_EQ(removed.size(), 2u);
    for (Callback& callback : removed)
        callback();
    EXPECT_EQ(h.calls, (Names{"a", "b"}));
    EXPECT_FALSE(h.set.contains_key(1));
    EXPECT_TRUE(h.set.remove(1).empty());
    // This drops a subscription whose key was already removed.
    h.drop("a");  // its key is gone: nothing to do
    EXPECT_EQ(h.pass(2), Names{"elsewhere"});
}

TEST(SubscriberSet, AnInactiveSubscriberDroppedDuringItsKeysPassIsRemovedByThatPass) {
    Harness h;
    auto witness = std::make_shared<int>(0);
    h.add("a", 1, [&h] {
        // "idle" comes after a and has not been visited yet, so this same pass removes it. Because
        // a answers false, the key is gone as well.
        h.drop("idle");
        return false;
    });
    h.add(
        "idle", 1, [witness] { return true; }, false);
    EXPECT_EQ(h.pass(1), Names{"a"});
    EXPECT_EQ(witness.use_count(), 1);
    EXPECT_FALSE(h.set.contains_key(1));
    // The Activation is called after its entry is gone.
    h.activations.at("idle")();  // a late activation finds nothing to wake
    EXPECT_EQ(h.pass(1), Names{});

    // Dropped after its visit: the next pass removes it.
    h.add(
        "idle too", 2, [witness] { return true; }, false);
    h.add("b", 2, [&h] {
        h.drop("idle too");
        return true;
    });
    // "idle too" was registered before b and had already been visited when b dropped it. The
    // witness count stays at 2 until the next pass removes it and the count falls to 1.
    EXPECT_EQ(h.pass(2), Names{"b"});
    EXPECT_EQ(witness.use_count(), 2);
    EXPECT_EQ(h.pass(2), Names{"b"});
    EXPECT_EQ(witness.use_count(), 1);
}

TEST(SubscriberSet, ACallbackDestroyedOnRemovalMayDropSubscriptionsOfItsOwnSet) {
    Harness h;
    h.add("b", 2);
    // `a` owns b's subscription; answering false destroys `a`, which unregisters b.
    auto [subscription, activate] = h.set.insert(1, [&h, owned = std::move(h.subscriptions["b"])]() {
        h.calls.push_back("a");
        return false;
    });
    // `h.subscriptions["b"]` was moved into the lambda, and this erases the map entry left behind.
    h.subscriptions.erase("b");
    activate();
    // The subscription is detached so that leaving the test does not unregister a. The callback
    // stays until it answers false.
    subscription.detach();
    // Removing a destroys the lambda and the `owned` Subscription inside it. That unregisters b,
    // so key 2 also leaves the set during key 1's pass.
    EXPECT_EQ(h.pass(1), Names{"a"});
    EXPECT_FALSE(h.set.contains_key(1));
    EXPECT_FALSE(h.set.contains_key(2));
}

TEST(SubscriberSet, SubscriptionsKeepTheStateAliveAfterTheSetIsGone) {
    Subscription subscription;
    Set::Activation activation;
    {
        Set set;
        // Both `set` and `copy` are destroyed at the closing brace, while the subscription
        // outlives them.
        Set copy = set;
        std::tie(subscription, activation) = copy.insert(3, [] { return true; });
        activation();
    }
    // Assigning an empty Subscription destroys the old one.
    subscription = Subscription();  // unregisters from the orphaned state, then frees it
}

TEST(SubscriberSet, KeysMayBeEntityIdsTypeIdsOrTheUnitValue) {
    std::vector<std::string> calls;
    SubscriberSet<EntityId, Callback> by_entity;
    SubscriberSet<TypeId, Callback> by_type;
    SubscriberSet<std::monostate, Callback> plain;
    // `record` makes a callback that logs its name and answers true.
    auto record = [&](std::string name) {
        return [&calls, name] {
            calls.push_back(name);
            return true;
        };
    };
    auto [s1, a1] = by_entity.insert(EntityId{2, 1}, record("entity"));
    auto [s2, a2] = by_type.insert(TypeId::of<int>(), record("int"));
    auto [s3, a3] = by_type.insert(TypeId::of<std::string>(), record("string"));
    auto [s4, a4] = plain.insert({}, record("plain"));
    for (auto* activate : {&a1, &a2, &a3, &a4})
        (*activate)();
    auto call = [](Callback& callback) { return callback(); };
    // No callback is registered under this EntityId, so nothing is called. Only the exact key
    // matches.
    by_entity.retain(EntityId{2, 3}, call);
    by_entity.retain(EntityId{2, 1}, call);
    by_type.retain(TypeId::of<std::string>(), call);
    plain.retain({}, call);
    EXPECT_EQ(calls, (Names{"entity", "string", "plain"}));
}

TEST(Subscription, DroppingOrReplacingUnregistersOnceAndDetachingKeepsTheCallback) {
    int unsubscribed = 0;
    {
        Subscription first([&] { ++unsubscribed; });
        // The moved-from `first` runs nothing when it is destroyed.
        Subscription moved = std::move(first);
        EXPECT_EQ(unsubscribed, 0);
        // Replacing `moved` runs the old callback, which adds 1. Leaving the scope runs the new
        // one, which adds 10, for a total of 11.
        moved = Subscription([&] { unsubscribed += 10; });
        EXPECT_EQ(unsubscribed, 1);
    }
    EXPECT_EQ(unsubscribed, 11);
    {
        Subscription detached([&] { ++unsubscribed; });
        // A detached Subscription never runs its callback, so the count stays at 11.
        detached.detach();
    }
    EXPECT_EQ(unsubscribed, 11);
}

}  // namespace
}  // namespace lumo
