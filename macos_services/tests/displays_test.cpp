// The machine's displays through Core Graphics and NSScreen, and Core Video links on their
// own threads, ticked by hand.
#include <ColorSync/ColorSync.h>
#include <CoreVideo/CoreVideo.h>
#include <Foundation/Foundation.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "macos_services/testing/displays.hpp"
#include "objc_test/messages.hpp"

namespace {

using namespace macos_services::testing;

using objc_test::cls;
using objc_test::send;

// Fixture that installs three test displays before each test. Display 7 has a UUID and a screen,
// display 8 lies to its left with no UUID, and display 9 has no screen. TearDown puts back a
// single default display and clears any injected list error, so the next test starts from the same
// state.
class Displays : public ::testing::Test {
protected:
    void SetUp() override {
        // The main display. Its screen's visible frame is 25 points shorter than its frame (875
        // against 900), and the screens test reads back that 875 as the visibleFrame height.
        TestDisplay main{7,
                         {{0, 0}, {1440, 900}},
                         std::array<std::uint8_t, 16>{1, 2, 3},
                         TestScreen{{{0, 0}, {1440, 900}}, {{0, 0}, {1440, 875}}}};
        // The side display's bounds start at y = 0, while its screen frame is given on its own
        // with y = -180, and the screens test expects that -180 back.
        TestDisplay side{8,
                         {{-1920, 0}, {1920, 1080}},
                         std::nullopt,
                         TestScreen{{{-1920, -180}, {1920, 1080}}, {{-1920, -180}, {1920, 1080}}}};
        // Given no screen, so NSScreen lists only displays 7 and 8, while Core Graphics still
        // counts all three.
        TestDisplay headless{9, {{1440, 0}, {800, 600}}, std::array<std::uint8_t, 16>{}, std::nullopt};
        // The list order is the order CGGetActiveDisplayList reports, and CGMainDisplayID answers
        // the first entry, 7.
        set_displays({main, side, headless});
    }
    void TearDown() override {
        // Teardown resets the list error as well as the displays, because an error left set would
        // make every later list call fail.
        set_displays({TestDisplay{}});
        set_display_list_error(kCGErrorSuccess);
    }
};

TEST_F(Displays, CoreGraphicsListsBoundsAndUuids) {
    CGDirectDisplayID ids[2];
    uint32_t count = 0;
    // With room for only 2 ids, the first two are written and count reports 2. Asking with a null
    // array instead returns the full count, 3.
    ASSERT_EQ(CGGetActiveDisplayList(2, ids, &count), kCGErrorSuccess);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(ids[0], 7u);
    EXPECT_EQ(ids[1], 8u);
    ASSERT_EQ(CGGetActiveDisplayList(0, nullptr, &count), kCGErrorSuccess);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(CGMainDisplayID(), 7u);
    EXPECT_EQ(CGDisplayBounds(8).origin.x, -1920);
    // An id that matches no display gives zero-sized bounds rather than an error.
    EXPECT_EQ(CGDisplayBounds(99).size.width, 0);

    // Display 7 was given bytes 1, 2, 3 and then zeros, so byte0 is 1, byte2 is 3 and byte15 is 0.
    // The created UUID follows the Create rule, so the test releases it.
    CFUUIDRef uuid = CGDisplayCreateUUIDFromDisplayID(7);
    ASSERT_NE(uuid, nullptr);
    CFUUIDBytes bytes = CFUUIDGetUUIDBytes(uuid);
    EXPECT_EQ(bytes.byte0, 1);
    EXPECT_EQ(bytes.byte2, 3);
    EXPECT_EQ(bytes.byte15, 0);
    CFRelease(uuid);
    // Display 8 was set up with nullopt, so no UUID object is made for it.
    EXPECT_EQ(CGDisplayCreateUUIDFromDisplayID(8), nullptr);

    // The injected error affects list calls until TearDown sets it back to kCGErrorSuccess.
    set_display_list_error(kCGErrorFailure);
    EXPECT_EQ(CGGetActiveDisplayList(2, ids, &count), kCGErrorFailure);
}

TEST_F(Displays, ScreensReportTheirNumberAndFrames) {
    // The screens array and the strings are autoreleased, and the pool is drained at the end of
    // the test.
    id pool = send<id>(cls("NSAutoreleasePool"), "new");
    id screens = send<id>(cls("NSScreen"), "screens");
    ASSERT_EQ(send<NSUInteger>(screens, "count"), 2u);  // the headless display has no screen
    // Screen index 1 is display 8. Its deviceDescription maps NSScreenNumber to the display id,
    // and has no entry for other keys such as NSDeviceSize.
    id second = send<id>(screens, "objectAtIndex:", NSUInteger{1});
    id key = send<id>(cls("NSString"), "stringWithUTF8String:", "NSScreenNumber");
    id number = send<id>(send<id>(second, "deviceDescription"), "objectForKey:", key);
    EXPECT_EQ(send<NSUInteger>(number, "unsignedIntegerValue"), 8u);
    id other_key = send<id>(cls("NSString"), "stringWithUTF8String:", "NSDeviceSize");
    EXPECT_EQ(send<id>(send<id>(second, "deviceDescription"), "objectForKey:", other_key), nil);

    NSRect frame = send<NSRect>(second, "frame");
    NSRect visible = send<NSRect>(send<id>(screens, "objectAtIndex:", NSUInteger{0}), "visibleFrame");
    EXPECT_EQ(frame.origin.y, -180);
    EXPECT_EQ(frame.size.width, 1920);
    EXPECT_EQ(visible.size.height, 875);
    send(pool, "drain");
}

// isMainThread answers true on the thread running the test and false on a freshly started
// std::thread.
TEST_F(Displays, NSThreadKnowsTheMainThread) {
    EXPECT_TRUE(send<BOOL>(cls("NSThread"), "isMainThread"));
    bool on_other = true;
    std::thread([&] { on_other = send<BOOL>(cls("NSThread"), "isMainThread"); }).join();
    EXPECT_FALSE(on_other);
}

// State shared between the test and the display-link callback thread. The count is atomic so the
// test can block in wait() until a tick arrives. off_main starts true, and any bad tick clears it.
struct Ticks {
    std::atomic<int> count{0};
    std::atomic<bool> off_main{true};
    void* seen_info = nullptr;
};

// Output callback used by the link tests. It clears off_main when the output time is not after the
// current time, when the refresh period is not positive, or when it runs on the main thread. Each
// tick then bumps the count and wakes any waiter.
CVReturn count_tick(CVDisplayLinkRef, const CVTimeStamp* now, const CVTimeStamp* output, CVOptionFlags, CVOptionFlags*,
                    void* info) {
    auto* ticks = static_cast<Ticks*>(info);
    if (output->hostTime <= now->hostTime || now->videoRefreshPeriod <= 0)
        ticks->off_main = false;  // a malformed stamp fails the test below
    if (send<BOOL>(cls("NSThread"), "isMainThread"))
        ticks->off_main = false;
    ticks->count.fetch_add(1);
    ticks->count.notify_all();
    return kCVReturnSuccess;
}

TEST_F(Displays, ManualLinksTickOnTheirOwnThreadOnlyWhenAsked) {
    // While manual is in scope, the links in this test are called back only through
    // tick_display(n). That call returns how many started links on display n it ran.
    ManualDisplayLinks manual;
    Ticks ticks;
    CVDisplayLinkRef link = nullptr;
    // A newly created link starts out on the main display, 7.
    ASSERT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&link), kCVReturnSuccess);
    EXPECT_EQ(CVDisplayLinkGetCurrentCGDisplay(link), 7u);
    // Start fails until an output callback has been set.
    EXPECT_EQ(CVDisplayLinkStart(link), kCVReturnDisplayLinkCallbacksNotSet);
    ASSERT_EQ(CVDisplayLinkSetOutputCallback(link, count_tick, &ticks), kCVReturnSuccess);
    // 42 is not one of the installed displays, so the link stays on display 7 until it is moved to
    // 8.
    EXPECT_EQ(CVDisplayLinkSetCurrentCGDisplay(link, 42), kCVReturnInvalidDisplay);
    ASSERT_EQ(CVDisplayLinkSetCurrentCGDisplay(link, 8), kCVReturnSuccess);

    EXPECT_EQ(tick_display(8), 0u);  // not started
    ASSERT_EQ(CVDisplayLinkStart(link), kCVReturnSuccess);
    EXPECT_EQ(CVDisplayLinkStart(link), kCVReturnDisplayLinkAlreadyRunning);
    // The link now lives on display 8, so ticking display 7 reaches no link. Each tick of display
    // 8 runs it exactly once.
    EXPECT_EQ(tick_display(7), 0u);
    EXPECT_EQ(tick_display(8), 1u);
    EXPECT_EQ(tick_display(8), 1u);
    EXPECT_EQ(ticks.count.load(), 2);
    EXPECT_TRUE(ticks.off_main.load());

    // display_links() returns records of the links that were created. The last one is this link,
    // which is now on display 8 and running.
    auto records = display_links();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().display, 8u);
    EXPECT_TRUE(records.back().running);
    EXPECT_EQ(CVDisplayLinkStop(link), kCVReturnSuccess);
    // A second Stop fails, and a stopped link is no longer ticked. The stops count is therefore 1,
    // because only the first Stop succeeded.
    EXPECT_EQ(CVDisplayLinkStop(link), kCVReturnDisplayLinkNotRunning);
    EXPECT_EQ(tick_display(8), 0u);
    EXPECT_EQ(display_links().back().stops, 1u);
    CVDisplayLinkRelease(link);
}

// The injected failure applies to the next Create call only. The retry right after it succeeds.
TEST_F(Displays, InjectedFailuresHitOneCall) {
    fail_next_display_link_call(DisplayLinkStep::Create, kCVReturnError);
    CVDisplayLinkRef link = nullptr;
    EXPECT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&link), kCVReturnError);
    ASSERT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&link), kCVReturnSuccess);
    CVDisplayLinkRelease(link);
}

// No ManualDisplayLinks object exists here, so the started link ticks on its own.
TEST_F(Displays, RunningLinksTickByThemselvesAtTheRefreshRate) {
    Ticks ticks;
    CVDisplayLinkRef link = nullptr;
    ASSERT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(&link), kCVReturnSuccess);
    ASSERT_EQ(CVDisplayLinkSetOutputCallback(link, count_tick, &ticks), kCVReturnSuccess);
    ASSERT_EQ(CVDisplayLinkStart(link), kCVReturnSuccess);
    // The loop re-reads the count after each wake. This way a wake with no change, or several
    // ticks at once, still ends once the count reaches 3.
    for (int seen = ticks.count.load(); seen < 3; seen = ticks.count.load())
        ticks.count.wait(seen);
    EXPECT_EQ(CVDisplayLinkStop(link), kCVReturnSuccess);
    // The count is taken after Stop and checked again after Release. If both reads agree, no
    // callback was still running when Stop returned.
    int after_stop = ticks.count.load();
    CVDisplayLinkRelease(link);
    EXPECT_EQ(ticks.count.load(), after_stop);  // Stop returned once no callback runs
}

// What a running link's callbacks were stamped with, and whether one came before its refresh.
struct Refreshes {
    // The mutex guards every other field. The seen variable is notified once per callback.
    std::mutex mutex;
    std::condition_variable seen;
    std::vector<CVTimeStamp> now, output;
    bool early = false;
};

// The call time is taken first, before the lock, so time spent waiting for the lock does not count
// toward it. hostTime is compared as nanoseconds of steady_clock. Once early is set, it stays set.
CVReturn record_refresh(CVDisplayLinkRef, const CVTimeStamp* now, const CVTimeStamp* output, CVOptionFlags,
                        CVOptionFlags*, void* info) {
    const auto called = std::chrono::steady_clock::now().time_since_epoch();
    auto* refreshes = static_cast<Refreshes*>(info);
    std::lock_guard lock(refreshes->mutex);
    refreshes->early = refreshes->early || std::chrono::nanoseconds(now->hostTime) > called;
    refreshes->now.push_back(*now);
    refreshes->output.push_back(*output);
    refreshes->seen.notify_all();
    return kCVReturnSuccess;
}

// Links started at different times call back on the display's own refreshes (so a link started
// between two refreshes calls back at the next one): each stamp is a whole number of periods of
// the host clock, the output time the refresh after it, and no callback comes before its refresh.
TEST_F(Displays, RunningLinksCallBackOnTheDisplaysRefreshes) {
    // The two links are started one after the other. Each waits for three callbacks before the
    // next link starts, so the second link begins at a different point in the refresh cycle.
    Refreshes first, second;
    CVDisplayLinkRef links[2] = {nullptr, nullptr};
    for (auto [link, refreshes] : {std::pair{&links[0], &first}, std::pair{&links[1], &second}}) {
        ASSERT_EQ(CVDisplayLinkCreateWithActiveCGDisplays(link), kCVReturnSuccess);
        ASSERT_EQ(CVDisplayLinkSetOutputCallback(*link, record_refresh, refreshes), kCVReturnSuccess);
        ASSERT_EQ(CVDisplayLinkStart(*link), kCVReturnSuccess);
        // wait_for with a predicate copes with wakes that bring no new stamp. The 30 s bound makes
        // the test fail instead of hang.
        std::unique_lock lock(refreshes->mutex);
        ASSERT_TRUE(
            refreshes->seen.wait_for(lock, std::chrono::seconds(30), [&] { return refreshes->now.size() >= 3; }));
    }
    // Both links are stopped before their stamps are read, so the vectors no longer change while
    // they are read without the lock.
    for (CVDisplayLinkRef link : links) {
        EXPECT_EQ(CVDisplayLinkStop(link), kCVReturnSuccess);
        CVDisplayLinkRelease(link);
    }
    for (Refreshes* refreshes : {&first, &second}) {
        EXPECT_FALSE(refreshes->early);
        for (std::size_t i = 0; i < refreshes->now.size(); ++i) {
            const CVTimeStamp& now = refreshes->now[i];
            ASSERT_GT(now.videoRefreshPeriod, 0);
            // Each stamp sits on a whole refresh period, and its hostTime equals its videoTime.
            // The output stamp is exactly one period later, and the video times strictly increase
            // from one callback to the next.
            EXPECT_EQ(now.videoTime % now.videoRefreshPeriod, 0) << "callback " << i;
            EXPECT_EQ(now.hostTime, static_cast<std::uint64_t>(now.videoTime));
            EXPECT_EQ(refreshes->output[i].videoTime, now.videoTime + now.videoRefreshPeriod);
            if (i > 0) {
                EXPECT_GT(now.videoTime, refreshes->now[i - 1].videoTime);
            }
        }
    }
}

}  // namespace
