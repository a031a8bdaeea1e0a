#include "launcher/sparkle.hpp"

#include <objc/message.h>
#include <objc/runtime.h>

#include <gtest/gtest.h>

namespace {

using launcher::Sparkle;

// The stand-in framework of tests/support/sparkle_framework, laid out as in a bundle.
constexpr std::string_view TEST_FRAMEWORK = "@executable_path/../test_bundle/Frameworks/Sparkle.framework/Sparkle";

// Sends a class message to SparkleProbe and returns its long result. Before the framework loads,
// objc_getClass gives nil, and a message to nil returns 0. objc_msgSend is cast to the exact
// function type so the call uses the right argument and return convention.
long probe(const char* selector) {
    return reinterpret_cast<long (*)(Class, SEL)>(objc_msgSend)(objc_getClass("SparkleProbe"),
                                                                sel_registerName(selector));
}
void set_probe(const char* selector, bool on) {
    reinterpret_cast<void (*)(Class, SEL, BOOL)>(objc_msgSend)(objc_getClass("SparkleProbe"),
                                                               sel_registerName(selector), on);
}

TEST(Sparkle, WithoutTheFrameworkThereIsNoControllerAndNothingIsLogged) {
    // Both streams are captured before any start, so a message printed on either one fails the
    // empty-string checks.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    // The test program is not in a bundle: nothing at @executable_path/../Frameworks.
    EXPECT_FALSE(Sparkle::start());
    EXPECT_FALSE(Sparkle::start_from("@executable_path/../test_bundle/Frameworks/Missing.framework/Missing"));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(Sparkle, AFrameworkWithoutTheControllerGivesNone) {
    if (objc_getClass("SPUStandardUpdaterController"))
        GTEST_SKIP() << "the stand-in framework is already loaded in this process";
    // Loads (the build puts libraries in lib/ beside bin/) but registers no controller class.
    EXPECT_FALSE(Sparkle::start_from("@executable_path/../lib/libmacos_services.so"));
}

TEST(Sparkle, StartsTheUpdaterWithOneQuietCheckAndChecksOnRequest) {
    // The counters may already be non-zero from earlier tests, so the expectations below are
    // relative to this reading.
    long background = probe("backgroundChecks");  // 0 from nil before the framework loads
    std::optional<Sparkle> sparkle = Sparkle::start_from(TEST_FRAMEWORK);
    ASSERT_TRUE(sparkle);
    // Starting triggers exactly one background check, with no interaction from the user.
    EXPECT_EQ(probe("backgroundChecks"), background + 1);
    EXPECT_EQ(probe("startingUpdater"), 1) << "YES, nil, nil";
    EXPECT_EQ(probe("controllersAlive"), 1);
    EXPECT_EQ(probe("updatersAlive"), 1) << "the updater reference taken is given back";

    long interactive = probe("interactiveChecks");
    sparkle->check_now();
    sparkle->check_now();
    EXPECT_EQ(probe("interactiveChecks"), interactive + 2);
    // Interactive checks never add to the background count.
    EXPECT_EQ(probe("backgroundChecks"), background + 1);

    // Destroying the Sparkle must release both the controller and the updater reference, bringing
    // both live counts back to zero.
    sparkle.reset();
    EXPECT_EQ(probe("controllersAlive"), 0);
    EXPECT_EQ(probe("updatersAlive"), 0);
}

TEST(Sparkle, AControllerThatFailsGivesNoneAndLeaksNothing) {
    // The Sparkle returned here is a temporary destroyed at the end of the statement. The first
    // start also loads the framework, so SparkleProbe exists for set_probe.
    ASSERT_TRUE(Sparkle::start_from(TEST_FRAMEWORK));  // loads the framework
    long background = probe("backgroundChecks");

    set_probe("setInitFails:", true);
    EXPECT_FALSE(Sparkle::start_from(TEST_FRAMEWORK));
    // Each switch is turned off right after its case, so the next start and later tests see a
    // working controller.
    set_probe("setInitFails:", false);

    set_probe("setUpdaterMissing:", true);
    EXPECT_FALSE(Sparkle::start_from(TEST_FRAMEWORK));
    set_probe("setUpdaterMissing:", false);

    // Zero live controllers shows that neither failed start kept one, and that the temporary from
    // the first start was released.
    EXPECT_EQ(probe("controllersAlive"), 0);
    EXPECT_EQ(probe("backgroundChecks"), background) << "no check without an updater";
}

}  // namespace
