// The display-link registry: one shared link per display, started with its first subscriber
// and stopped when the last leaves, ticks reaching every subscribed window's source on the main
// queue, failures rolled back, and many threads subscribing at once.
#include "lumo_macos/display_link.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "lumo_macos/objc_classes.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"

namespace {

using lumo_macos::WindowFrameSource;
using namespace macos_services::testing;

// A window's data source on the main queue that counts its frames.
struct Window {
    // The data source coalesces adds made before its handler runs, so each entry can count more
    // than one tick.
    std::vector<uintptr_t> frames;  // the merged count of each delivery
    // This stays true only if every delivery ran on the main thread.
    bool on_main = true;
    dispatch_source_t source;
    std::unique_ptr<WindowFrameSource> frame_source;

    explicit Window(dispatch_queue_t queue = dispatch_get_main_queue()) {
        source = dispatch_source_create(DISPATCH_SOURCE_TYPE_DATA_ADD, 0, 0, queue);
        // The handler finds its Window through the source's context.
        dispatch_set_context(source, this);
        dispatch_source_set_event_handler_f(source, [](void* context) {
            auto* w = static_cast<Window*>(context);
            w->frames.push_back(dispatch_source_get_data(w->source));
            w->on_main = w->on_main && lumo_macos::class_send<BOOL>(objc_getClass("NSThread"), "isMainThread");
        });
        dispatch_resume(source);
        frame_source = std::make_unique<WindowFrameSource>(source);
    }
    // Unsubscribes first so no further ticks are added, then cancels and releases the source, then
    // drains the main queue before the Window's memory goes.
    ~Window() {
        frame_source.reset();
        dispatch_source_cancel(source);
        dispatch_release(source);
        run_main_queue();
    }
};

// Each test gets displays of its own: the registry keeps every entry for the process's life.
class DisplayLinkRegistry : public ::testing::Test {
protected:
    void SetUp() override {
        // Ids 100 and 101 go to the first test, 102 and 103 to the next, and so on. created_before
        // turns the process-wide count of links created into a per-test count.
        static CGDirectDisplayID next = 100;
        first = next++;
        second = next++;
        TestDisplay a, b;
        a.id = first;
        b.id = second;
        set_displays({a, b});
        created_before = display_links_created();
    }
    // Leaves a single default display for whatever runs next.
    void TearDown() override { set_displays({TestDisplay{}}); }

    // The live link record of a display (the registry keeps one per display).
    std::optional<DisplayLinkRecord> link_of(CGDirectDisplayID display) {
        for (auto& record : display_links())
            if (record.display == display)
                return record;
        return std::nullopt;
    }

    // Ticks come only from tick_display, so deliveries are counted exactly.
    ManualDisplayLinks manual;
    CGDirectDisplayID first = 0, second = 0;
    std::size_t created_before = 0;
};

// Two subscribers on one display create a single link and start it once. Each tick reaches both
// sources.
TEST_F(DisplayLinkRegistry, TwoWindowsShareOneLinkStartedOnce) {
    Window a, b;
    ASSERT_TRUE(a.frame_source->start(first));
    ASSERT_TRUE(b.frame_source->start(first));
    EXPECT_EQ(display_links_created() - created_before, 1u);
    auto link = link_of(first);
    ASSERT_TRUE(link);
    EXPECT_TRUE(link->running);
    EXPECT_EQ(link->starts, 1u);

    EXPECT_EQ(tick_display(first), 1u);
    EXPECT_EQ(tick_display(first), 1u);  // two ticks before the main queue runs: one delivery of 2
    run_main_queue();
    // Both windows see the same merged delivery of 2.
    EXPECT_EQ(a.frames, std::vector<uintptr_t>{2});
    EXPECT_EQ(b.frames, std::vector<uintptr_t>{2});
    EXPECT_TRUE(a.on_main);
}

TEST_F(DisplayLinkRegistry, TheLastLeavingStopsTheLinkAndTheNextRestartsIt) {
    Window a, b, c;
    ASSERT_TRUE(a.frame_source->start(first));
    ASSERT_TRUE(b.frame_source->start(first));
    // With one subscriber left, the link keeps running and the entry lists only b's subscription.
    a.frame_source->stop();
    EXPECT_TRUE(link_of(first)->running);
    EXPECT_EQ(lumo_macos::display_link_entry(first)->subscribers,
              std::vector<lumo_macos::SubscriberId>{b.frame_source->subscription()->id});
    b.frame_source->stop();
    EXPECT_FALSE(link_of(first)->running);
    EXPECT_EQ(link_of(first)->stops, 1u);
    auto entry = lumo_macos::display_link_entry(first);
    ASSERT_TRUE(entry);  // kept, empty and stopped
    EXPECT_TRUE(entry->subscribers.empty());
    EXPECT_FALSE(entry->running);

    ASSERT_TRUE(c.frame_source->start(first));
    // Restarting reuses the stored link: still one created, now started twice. a left before any
    // tick, so it gets nothing.
    EXPECT_EQ(display_links_created() - created_before, 1u);  // the same link again
    EXPECT_EQ(link_of(first)->starts, 2u);
    tick_display(first);
    run_main_queue();
    EXPECT_TRUE(a.frames.empty());
    EXPECT_EQ(c.frames, std::vector<uintptr_t>{1});
}

// Starting on a second display moves the one subscription. The first display's link stops, so only
// the second's tick is delivered.
TEST_F(DisplayLinkRegistry, AWindowMovingToAnotherDisplayLeavesTheFirst) {
    Window a;
    ASSERT_TRUE(a.frame_source->start(first));
    ASSERT_TRUE(a.frame_source->start(second));
    EXPECT_EQ(a.frame_source->subscription()->display, second);
    EXPECT_TRUE(lumo_macos::display_link_entry(first)->subscribers.empty());
    EXPECT_FALSE(link_of(first)->running);
    EXPECT_TRUE(link_of(second)->running);
    tick_display(first);
    tick_display(second);
    run_main_queue();
    EXPECT_EQ(a.frames, std::vector<uintptr_t>{1});
}

// Stopping an unsubscribed source creates no entry.
TEST_F(DisplayLinkRegistry, StopWithoutStartDoesNothing) {
    Window a;
    a.frame_source->stop();
    EXPECT_FALSE(a.frame_source->subscription());
    EXPECT_FALSE(lumo_macos::display_link_entry(first));
}

// Each case injects one failure with kCVReturnError. That code appears in the message, and the
// start leaves neither a subscription nor an entry, so the same window can try again.
TEST_F(DisplayLinkRegistry, CreationFailuresComeBackWithTheirCode) {
    struct Case {
        DisplayLinkStep step;
        const char* message;
    } cases[] = {
        {DisplayLinkStep::Create, "could not create display link, code: -6660"},
        {DisplayLinkStep::SetOutputCallback, "could not set output callback, code: -6660"},
        {DisplayLinkStep::SetCurrentDisplay, "could not assign display to display link, code: -6660"},
    };
    Window a;
    for (const auto& c : cases) {
        fail_next_display_link_call(c.step, kCVReturnError);
        auto result = a.frame_source->start(first);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_FALSE(a.frame_source->subscription());
        EXPECT_FALSE(lumo_macos::display_link_entry(first));
    }
    // No link record remains for the display: every link made for a failed start was released.
    EXPECT_FALSE(link_of(first));  // every link made for a failed start was released
}

// Here the failure comes at the start step, after the entry was made. The entry stays, empty and
// stopped, and b's later start reuses its link.
TEST_F(DisplayLinkRegistry, AStartFailureRemovesTheSubscriberButKeepsTheEntry) {
    Window a, b;
    fail_next_display_link_call(DisplayLinkStep::Start, kCVReturnError);
    auto result = a.frame_source->start(first);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "could not start display link, code: -6660");
    EXPECT_FALSE(a.frame_source->subscription());
    auto entry = lumo_macos::display_link_entry(first);
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->subscribers.empty());
    EXPECT_FALSE(entry->running);

    ASSERT_TRUE(b.frame_source->start(first));
    EXPECT_EQ(display_links_created() - created_before, 1u);
    EXPECT_TRUE(link_of(first)->running);
}

// Destroying the frame source has the same effect as stop: the subscription goes and the link
// stops.
TEST_F(DisplayLinkRegistry, DroppingTheFrameSourceUnsubscribes) {
    Window a;
    ASSERT_TRUE(a.frame_source->start(first));
    a.frame_source.reset();
    EXPECT_TRUE(lumo_macos::display_link_entry(first)->subscribers.empty());
    EXPECT_FALSE(link_of(first)->running);
}

// No manual links here, so real link threads tick at a refresh rate of 2000 while six threads run
// 200 rounds each.
TEST(DisplayLinkRegistryThreaded, ManyWindowsSubscribingAndLeavingAtOnce) {
    std::vector<TestDisplay> displays;
    for (CGDirectDisplayID id : {900u, 901u, 902u}) {
        TestDisplay d;
        d.id = id;
        d.refresh_rate = 2000;  // real link threads, ticking fast while the windows come and go
        displays.push_back(d);
    }
    set_displays(displays);
    constexpr int THREADS = 6;
    constexpr int ROUNDS = 200;
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; ++t)
        threads.emplace_back([t] {
            // Each thread's source runs on a low-priority global queue with a no-op handler. The
            // inner scope ends the frame source before the source is cancelled.
            dispatch_source_t source = dispatch_source_create(
                DISPATCH_SOURCE_TYPE_DATA_ADD, 0, 0, dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0));
            dispatch_source_set_event_handler_f(source, [](void*) {});
            dispatch_resume(source);
            {
                WindowFrameSource frames(source);
                for (int round = 0; round < ROUNDS; ++round) {
                    // The display rotates with (t + round) % 3, so each start moves the
                    // subscription. Every fifth round (round 4, 9, ...) ends with a stop. For
                    // example, t = 1, round 4 starts on 902 and then stops.
                    CGDirectDisplayID display = 900 + static_cast<CGDirectDisplayID>((t + round) % 3);
                    ASSERT_TRUE(frames.start(display));
                    // While anyone subscribes, the display's link runs, whatever the others do.
                    bool running = false;
                    for (auto& record : display_links())
                        running = running || (record.display == display && record.running);
                    EXPECT_TRUE(running) << display;
                    if (round % 5 == 4)
                        frames.stop();
                }
            }
            dispatch_source_cancel(source);
            dispatch_release(source);
        });
    for (auto& thread : threads)
        thread.join();
    // Once every thread has left, each entry is empty and stopped, and every link was stopped as
    // often as it was started.
    for (CGDirectDisplayID id : {900u, 901u, 902u}) {
        auto entry = lumo_macos::display_link_entry(id);
        ASSERT_TRUE(entry);
        EXPECT_TRUE(entry->subscribers.empty()) << id;
        EXPECT_FALSE(entry->running) << id;
    }
    for (auto& record : display_links())
        if (record.display >= 900 && record.display <= 902) {
            EXPECT_FALSE(record.running);
            EXPECT_EQ(record.starts, record.stops);
        }
    // The fixture's TearDown does not apply to this test, so it resets the displays itself.
    set_displays({TestDisplay{}});
}

}  // namespace
