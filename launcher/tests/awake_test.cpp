/*
 * Checks that Awake::hold takes one process activity that keeps the system from idle sleep but not
 * the display, and that the activity ends exactly when its owning Awake is destroyed or
 * overwritten, on whatever thread that happens. The probes report the activities held at each
 * moment, so each test starts and must end at zero.
 */
#include "launcher/awake.hpp"

#include <gtest/gtest.h>

#include <Foundation/Foundation.h>

#include <thread>

#include "macos_services/testing/process_info.hpp"

namespace {

using launcher::Awake;
namespace probes = macos_services::testing;

std::size_t held() { return probes::held_activities().size(); }

TEST(Awake, HoldsAUserInitiatedActivityUntilDropped) {
    ASSERT_EQ(held(), 0u);
    {
        std::optional<Awake> awake = Awake::hold();
        ASSERT_TRUE(awake);
        auto activities = probes::held_activities();
        ASSERT_EQ(activities.size(), 1u);
        EXPECT_EQ(activities[0].reason, "Tessal download");
        // The options must equal NSActivityUserInitiated exactly; the two checks below show what
        // that value implies: idle system sleep is blocked, display sleep is not.
        EXPECT_EQ(activities[0].options, NSActivityUserInitiated);
        EXPECT_TRUE(activities[0].options & NSActivityIdleSystemSleepDisabled);
        EXPECT_FALSE(activities[0].options & NSActivityIdleDisplaySleepDisabled);

        Awake moved = std::move(*awake);
        awake.reset();  // a moved-from Awake ends nothing
        EXPECT_EQ(held(), 1u);
    }
    EXPECT_EQ(held(), 0u);
}

TEST(Awake, TwoJobsInARowLeaveNoActivity) {
    for (int job = 0; job < 2; ++job) {
        // Each job holds and drops its Awake on a thread of its own; joining before the next job
        // means the count inside is always one.
        std::thread([] {
            std::optional<Awake> awake = Awake::hold();
            ASSERT_TRUE(awake);
            EXPECT_EQ(held(), 1u);
        }).join();
    }
    EXPECT_EQ(held(), 0u);

    // Jobs that overlap hold one activity each.
    std::optional<Awake> first = Awake::hold();
    std::optional<Awake> second = Awake::hold();
    EXPECT_EQ(held(), 2u);
    *first = std::move(*second);  // the activity it held ends
    EXPECT_EQ(held(), 1u);
    first.reset();
    EXPECT_EQ(held(), 0u);
}

TEST(Awake, DroppedOnAnotherThreadEndsItsActivity) {
    std::optional<Awake> awake = Awake::hold();
    ASSERT_TRUE(awake);
    // The lambda's capture takes the Awake by move, and its destruction when the thread ends must
    // end the activity even though hold ran on the main thread.
    std::thread([a = std::move(*awake)] {}).join();
    EXPECT_EQ(held(), 0u);
}

}  // namespace
