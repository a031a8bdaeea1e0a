/*
 * Tests the App's type-keyed globals: setting, mutable borrowing, default creation and the
 * observers notified when a global changes. A change made inside an update is delivered to active
 * observers when that update flushes. GlobalsTest::observe_theme registers an observer and runs an
 * empty update, so the observer is already active before the change under test. Theme counts its
 * destructions in a shared tally, which lets a test see when a replaced value goes away. Unset is
 * never stored, so reading it shows the fatal error.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lumo/runtime/tab_controller.hpp"
#include "runtime/app_fixture.hpp"

namespace lumo::app_test {
namespace {

// A global whose destructor adds one to the shared tally, but only while it still holds the tally
// pointer.
struct Theme {
    std::string name = "default";
    std::shared_ptr<int> destroyed;
    ~Theme() {
        if (destroyed)
            ++*destroyed;
    }
    Theme() = default;
    Theme(std::string n, std::shared_ptr<int> tally) : name(std::move(n)), destroyed(std::move(tally)) {}
    // Moving takes the tally pointer out of the source, so a moved-from temporary's destructor
    // counts nothing and only the stored value is counted.
    Theme(Theme&& other) noexcept : name(std::move(other.name)), destroyed(std::move(other.destroyed)) {}
    // With move assignment deleted, set_global cannot assign into a Theme it already holds.
    Theme& operator=(Theme&&) = delete;
};

struct Unset {};

class GlobalsTest : public AppTest {
protected:
    // Registers an observer of Theme that logs the name it sees, and activates it.
    Subscription observe_theme(std::vector<std::string>& seen) {
        Subscription subscription =
            app().observe_global<Theme>([&seen](App& app) { seen.push_back(app.global<Theme>().name); });
        // A newly registered observer stays inactive until an update runs, so this empty update
        // arms it before the test's own change.
        app().update([](App&) {});
        return subscription;
    }
};

TEST_F(GlobalsTest, BorrowingMutablyNotifiesAtTheNextFlushEvenWithoutAChange) {
    app().set_global(Theme());
    std::vector<std::string> seen;
    Subscription observing = observe_theme(seen);
    // Taking the mutable borrow counts as a change even though nothing is written, so the flush
    // reports the unchanged "default".
    app().update([](App& app) { (void)app.global_mut<Theme>(); });
    EXPECT_EQ(seen, std::vector<std::string>{"default"});
}

TEST_F(GlobalsTest, TwoSetsInOneUpdateDestroyTheFirstAtOnceAndNotifyOnce) {
    std::vector<std::string> seen;
    Subscription observing = observe_theme(seen);
    auto destroyed = std::make_shared<int>(0);
    app().update([&](App& app) {
        app.set_global(Theme("dark", destroyed));
        app.set_global(Theme("light", destroyed));
        // The "dark" value is destroyed as soon as the second set replaces it, still inside the
        // update, and not at the flush.
        EXPECT_EQ(*destroyed, 1);
    });
    // Both sets fall in one update, so the observer runs once and sees only the last value.
    EXPECT_EQ(seen, std::vector<std::string>{"light"});
}

TEST_F(GlobalsTest, DefaultGlobalKeepsAnExistingValueAndStillNotifies) {
    std::vector<std::string> seen;
    Subscription observing = observe_theme(seen);
    // With no Theme stored, default_global constructs one, which counts as a change and notifies.
    app().update([](App& app) { EXPECT_EQ(app.default_global<Theme>().name, "default"); });
    app().update([](App& app) {
        app.global_mut<Theme>().name = "dark";
        EXPECT_EQ(app.default_global<Theme>().name, "dark");
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"default", "dark"}));
}

TEST_F(GlobalsTest, AnObserverSeesOnlyChangesQueuedAfterItsRegistration) {
    app().set_global(Theme());
    app().update([](App&) {});
    std::vector<std::string> seen;
    std::optional<Subscription> early;
    std::optional<Subscription> late;
    app().update([&](App& app) {
        app.global_mut<Theme>().name = "before";
        early = app.observe_global<Theme>(
            [&](App& inner_app) { seen.push_back("early sees " + inner_app.global<Theme>().name); });
    });
    // The early observer was registered after the change was queued, so that change does not reach
    // it.
    EXPECT_TRUE(seen.empty());  // the change was queued before the observer

    app().update([&](App& app) {
        late = app.observe_global<Theme>(
            [&](App& inner_app) { seen.push_back("late sees " + inner_app.global<Theme>().name); });
        app.global_mut<Theme>().name = "after";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"early sees after", "late sees after"}));

    // A change while a notification of the type is pending adds no effect: the pending one
    // runs while a newly registered observer is still inactive.
    seen.clear();
    std::optional<Subscription> newest;
    app().update([&](App& app) {
        app.global_mut<Theme>().name = "first";
        newest = app.observe_global<Theme>([&](App&) { seen.push_back("newest"); });
        app.global_mut<Theme>().name = "second";
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"early sees second", "late sees second"}));
}

TEST_F(GlobalsTest, DroppingTheSubscriptionStopsCallsAndDetachingKeepsThem) {
    app().update([](App& app) { app.set_global(Theme()); });
    int dropped_calls = 0;
    int detached_calls = 0;
    std::optional<Subscription> dropped = app().observe_global<Theme>([&](App&) { ++dropped_calls; });
    // Detaching gives up the handle but leaves the observer registered, so it keeps being called.
    app().observe_global<Theme>([&](App&) { ++detached_calls; }).detach();
    // This update arms both observers and then flushes the change, so each counts one call.
    app().update([](App& app) { (void)app.global_mut<Theme>(); });
    dropped.reset();
    app().update([](App& app) { (void)app.global_mut<Theme>(); });
    EXPECT_EQ(dropped_calls, 1);
    EXPECT_EQ(detached_calls, 2);
}

TEST_F(GlobalsTest, ReadingAGlobalThatWasNeverSetIsFatalAndNamesTheType) {
    // The death message must spell out the full type name, anonymous namespace included, which is
    // why the parentheses are escaped.
    EXPECT_DEATH((void)app().global<Unset>(),
                 "no state of type lumo::app_test::\\(anonymous namespace\\)::Unset exists");
    EXPECT_DEATH(app().update([](App& app) { (void)app.global_mut<Unset>(); }), "no state of type .*Unset exists");
    EXPECT_EQ(TypeId::of<SystemWindowTabController>().name(), "lumo::app::SystemWindowTabController");
}

}  // namespace
}  // namespace lumo::app_test
