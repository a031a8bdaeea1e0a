// The touch gesture recognizer alone (records in, gestures out, at chosen instants), then in
// a window on the test platform's virtual clock: listeners see taps, scrolls, long presses and
// touch drags, claims move the finger, the long-press timer and the fling's frame steps.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lumo/window/element.hpp"
#include "lumo/window/touch_gesture.hpp"
#include "lumo_test/log_capture.hpp"
#include "runtime/app_fixture.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {
namespace {

using namespace std::chrono_literals;

constexpr Instant T0 = lumo_test::TestDispatcher::START;

// The finger id defaults to 1, the one most tests follow. The alternate position is left empty
// unless a test passes one.
TouchEvent touch(TouchPhase phase, float x, float y, std::uint64_t id = 1,
                 std::optional<Point<Pixels>> alternate = std::nullopt) {
    TouchEvent event;
    event.touch_id = id;
    event.position = at(x, y);
    event.alternate_position = alternate;
    event.phase = phase;
    return event;
}

// A gesture written the way the tests compare them.
std::string describe(const RecognizedTouchGesture& gesture) {
    // Phases print as their enum values, which the expectations read as 0 started, 1 moved, 2
    // ended and 3 cancelled. Coordinates print in fmt's shortest form, so 8.01f reads 8.01.
    return std::visit(
        [](const auto& g) -> std::string {
            using G = std::decay_t<decltype(g)>;
            // A long press is the only alternative that is not matched explicitly, so it falls to
            // the final else.
            if constexpr (std::is_same_v<G, ScrollWheelEvent>)
                return fmt::format("scroll {} ({}, {}) at ({}, {})", static_cast<int>(g.touch_phase), g.delta.amount.x,
                                   g.delta.amount.y, g.position.x.value, g.position.y.value);
            else if constexpr (std::is_same_v<G, RecognizedTouchGesture::Tap>)
                return fmt::format("tap {} at ({}, {})", g.down.click_count, g.down.position.x.value,
                                   g.down.position.y.value);
            else if constexpr (std::is_same_v<G, TouchDragEvent>)
                return fmt::format("drag {} ({}, {})", static_cast<int>(g.phase), g.position.x.value,
                                   g.position.y.value);
            else
                return fmt::format("long press {} ({}, {})", static_cast<int>(g.phase), g.position.x.value,
                                   g.position.y.value);
        },
        gesture.gesture);
}

std::vector<std::string> describe(const RecognizedTouchGestures& gestures) {
    std::vector<std::string> out;
    for (const auto& g : gestures)
        out.push_back(describe(g));
    return out;
}

using Lines = std::vector<std::string>;

// ---- The recognizer alone ----

TEST(TouchGestureRecognizer, TapsCountTogetherWithinTheIntervalAndTheSlop) {
    // A start never reports anything, because a tap is only recognized when the finger lifts.
    TouchGestureRecognizer r;
    auto tap_at = [&](Instant t, float x, float y) {
        EXPECT_TRUE(r.handle_event(touch(TouchPhase::Started, x, y), t).empty());
        return describe(r.handle_event(touch(TouchPhase::Ended, x, y), t));
    };
    // The count is reckoned from the previous tap's lift time and position. The cases pin the
    // interval at 400 ms and the slop at 16 px, both inclusive: 800 ms to 1200 ms at exactly 16 px
    // still counts as 2.
    EXPECT_EQ(tap_at(T0, 100, 100), Lines{"tap 1 at (100, 100)"});
    // 300 ms later, 10 pixels away: a double tap.
    EXPECT_EQ(tap_at(T0 + 300ms, 110, 100), Lines{"tap 2 at (110, 100)"});
    // 450 ms after the second: too late.
    EXPECT_EQ(tap_at(T0 + 750ms, 110, 100), Lines{"tap 1 at (110, 100)"});
    // Quick, but 17 pixels away from the last tap.
    EXPECT_EQ(tap_at(T0 + 800ms, 127, 100), Lines{"tap 1 at (127, 100)"});
    // Exactly the interval and 16 pixels still count.
    EXPECT_EQ(tap_at(T0 + 1200ms, 127, 116), Lines{"tap 2 at (127, 116)"});
}

TEST(TouchGestureRecognizer, TheSlopIsInclusiveAndTheFirstScrollCarriesTheWholeMovement) {
    struct Case {
        float x, y;
        Lines moved;
    };
    // The touch slop is 8 px and inclusive. Once crossed, the first scroll reports the whole
    // movement from touch-down on the dominant axis, positioned at the touch-down point (0, 0).
    const Case cases[] = {
        {8.0f, 0.0f, {}},
        {8.01f, 0.0f, {"scroll 0 (8.01, 0) at (0, 0)"}},
        {0.0f, -8.01f, {"scroll 0 (0, -8.01) at (0, 0)"}},
        // Squared and summed in 32 bits this is 64 exactly (in 64 bits it would be more).
        {4.8f, 6.4f, {}},
        // A tie locks vertically.
        {6.0f, 6.0f, {"scroll 0 (0, 6) at (0, 0)"}},
        {20.0f, 3.0f, {"scroll 0 (20, 0) at (0, 0)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(fmt::format("({}, {})", c.x, c.y));
        TouchGestureRecognizer r;
        r.handle_event(touch(TouchPhase::Started, 0, 0), T0);
        EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Moved, c.x, c.y), T0 + 10ms)), c.moved);
        // A finger that stays within the slop must stay Pending, and only then may no gesture have
        // been reported.
        bool still_pending = std::holds_alternative<touch_state::Pending>(r.state());
        EXPECT_EQ(still_pending, c.moved.empty());
        if (still_pending) {  // lifted within the slop: a tap where the finger last was
            EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Ended, c.x, c.y), T0 + 20ms)),
                      Lines{fmt::format("tap 1 at ({}, {})", c.x, c.y)});
        }
    }
}

TEST(TouchGestureRecognizer, AScrollStaysOnItsAxisAtTheTouchDownPoint) {
    TouchGestureRecognizer r;
    r.handle_event(touch(TouchPhase::Started, 100, 100), T0);
    // 20 across against 3 down locks the scroll horizontally. From here on each report carries
    // only the x change since the last reported position.
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Moved, 120, 103), T0 + 10ms)),
              Lines{"scroll 0 (20, 0) at (100, 100)"});
    // From 120 to 125 across, so 5, while the 37 px drop is ignored.
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Moved, 125, 140), T0 + 20ms)),
              Lines{"scroll 1 (5, 0) at (100, 100)"});
    // Back left: the finger's last movement turns, so scrolling follows it.
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Moved, 115, 140), T0 + 30ms)),
              Lines{"scroll 1 (-10, 0) at (100, 100)"});
    // An alternate position that agrees with the movement is preferred ...
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Moved, 110, 140, 1, at(108, 140)), T0 + 40ms)),
              Lines{"scroll 1 (-7, 0) at (100, 100)"});
    // ... one that runs against it is not: the finger's own position is used.
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Moved, 105, 140, 1, at(112, 140)), T0 + 50ms)),
              Lines{"scroll 1 (-3, 0) at (100, 100)"});
    // Held still (a zero step keeps the last direction): nothing left to report.
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Moved, 105, 140), T0 + 60ms)),
              Lines{"scroll 1 (0, 0) at (100, 100)"});
    // Lifted after resting 50 ms: the newest sample is too old for a fling.
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Ended, 105, 140), T0 + 110ms)),
              Lines{"scroll 2 (0, 0) at (100, 100)"});
    // A fling needs a recent sample, and the last one is 50 ms old when the finger lifts.
    EXPECT_FALSE(r.momentum());
    EXPECT_TRUE(std::holds_alternative<touch_state::Idle>(r.state()));
}

TEST(TouchGestureRecognizer, CancelledPendingGivesNothingAndCancelledScrollEndsIt) {
    TouchGestureRecognizer r;
    r.handle_event(touch(TouchPhase::Started, 10, 10), T0);
    // A start and cancel within the slop produce neither a tap nor a scroll.
    EXPECT_TRUE(r.handle_event(touch(TouchPhase::Cancelled, 10, 10), T0 + 5ms).empty());
    EXPECT_TRUE(std::holds_alternative<touch_state::Idle>(r.state()));
    // A cancelled tap is not remembered: the next tap counts 1.
    r.handle_event(touch(TouchPhase::Started, 10, 10), T0 + 10ms);
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Ended, 10, 10), T0 + 20ms)), Lines{"tap 1 at (10, 10)"});

    r.handle_event(touch(TouchPhase::Started, 10, 10), T0 + 30ms);
    // 30 px down crosses the slop, so a vertical scroll begins at (10, 10).
    r.handle_event(touch(TouchPhase::Moved, 10, 40), T0 + 40ms);
    // Cancelling a scroll ends it with phase 3, no delta and no momentum.
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Cancelled, 10, 50), T0 + 50ms)),
              Lines{"scroll 3 (0, 0) at (10, 10)"});
    EXPECT_FALSE(r.momentum());
}

TEST(TouchGestureRecognizer, ASecondFingerAndStrayRecordsAreIgnored) {
    TouchGestureRecognizer r;
    // Nothing followed: moves and lifts change nothing.
    EXPECT_TRUE(r.handle_event(touch(TouchPhase::Moved, 1, 1), T0).empty());
    EXPECT_TRUE(r.handle_event(touch(TouchPhase::Ended, 1, 1), T0).empty());
    r.handle_event(touch(TouchPhase::Started, 100, 100, 1), T0);
    // A start from a second finger while one is followed is dropped. Its 50 px move therefore
    // never counts toward finger 1's slop.
    EXPECT_TRUE(r.handle_event(touch(TouchPhase::Started, 300, 300, 2), T0 + 1ms).empty());
    EXPECT_TRUE(r.handle_event(touch(TouchPhase::Moved, 350, 300, 2), T0 + 2ms).empty());
    EXPECT_TRUE(r.handle_event(touch(TouchPhase::Ended, 350, 300, 2), T0 + 3ms).empty());
    // Finger 1 never moved, so it still lifts as a plain tap.
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Ended, 100, 100, 1), T0 + 4ms)), Lines{"tap 1 at (100, 100)"});
}

// Moves a finger right at 1000 px/s in 10 ms steps of 10 px and lifts it where it is.
void flick(TouchGestureRecognizer& r, Instant start, float x, float y, int steps = 6) {
    r.handle_event(touch(TouchPhase::Started, x, y), start);
    for (int i = 1; i <= steps; ++i)
        r.handle_event(touch(TouchPhase::Moved, x + 10.0f * static_cast<float>(i), y), start + i * 10ms);
}

// With 10 px every 10 ms the release speed is 1000 px/s to the right. The lift itself only ends
// the scroll, with zero delta at the touch-down point.
TEST(TouchGestureRecognizer, AFlingAt1000PixelsPerSecondDecaysOverAbout2_3SecondsAnd495Pixels) {
    TouchGestureRecognizer r;
    flick(r, T0, 100, 200);
    Instant release = T0 + 60ms;
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Ended, 160, 200), release)),
              Lines{"scroll 2 (0, 0) at (100, 200)"});
    ASSERT_TRUE(r.momentum());
    EXPECT_NEAR(r.momentum()->speed, 1000.0f, 0.5f);
    EXPECT_EQ(r.momentum()->direction, (Point<float>{1.0f, 0.0f}));
    // ln(0.01) / ln(0.998) ms.
    EXPECT_NEAR(std::chrono::duration<double>(r.momentum()->duration).count(), 2.3003, 0.002);

    // The speed decays by 0.998 per ms, so the distance travelled is 1 px/ms / -ln(0.998) × (1 -
    // 0.01) ≈ 499.5 × 0.99 ≈ 494.5 px.
    double sum = 0;
    int moved = 0;
    Instant t = release;
    std::optional<ScrollWheelEvent> step;
    // Steps are taken in 16 ms frames. Frame 143 lands at 2288 ms, still short of the 2300 ms
    // duration, and frame 144 at 2304 ms gives the Ended step.
    do {
        t += 16ms;
        step = r.momentum_step(t);
        ASSERT_TRUE(step);
        EXPECT_EQ(step->position, at(100, 200));  // the fling's origin
        EXPECT_EQ(step->delta.amount.y, 0.0f);
        EXPECT_GE(step->delta.amount.x, 0.0f);
        sum += step->delta.amount.x;
        if (step->touch_phase == TouchPhase::Moved)
            ++moved;
    } while (step->touch_phase == TouchPhase::Moved);
    EXPECT_EQ(step->touch_phase, TouchPhase::Ended);
    EXPECT_NEAR(sum, 494.5, 0.5);
    EXPECT_EQ(moved, 143);  // 2300 ms in 16 ms frames
    // The Ended step clears the momentum, so later steps return nothing.
    EXPECT_FALSE(r.momentum());
    EXPECT_FALSE(r.momentum_step(t + 16ms));
}

TEST(TouchGestureRecognizer, SlowOrCappedReleases) {
    // Below the minimum speed: no fling.
    TouchGestureRecognizer slow;
    // 9 px crosses the slop, but the finger then covers only 4 px in the last 100 ms, too slow for
    // a fling.
    slow.handle_event(touch(TouchPhase::Started, 0, 0), T0);
    slow.handle_event(touch(TouchPhase::Moved, 0, 9), T0 + 100ms);
    slow.handle_event(touch(TouchPhase::Moved, 0, 13), T0 + 200ms);
    slow.handle_event(touch(TouchPhase::Ended, 0, 13), T0 + 200ms);
    EXPECT_FALSE(slow.momentum());

    // 20,000 px/s upward is flung at 8000.
    TouchGestureRecognizer fast;
    fast.handle_event(touch(TouchPhase::Started, 0, 500), T0);
    // Each step moves 200 px in 10 ms, which is 20,000 px/s upward.
    for (int i = 1; i <= 3; ++i)
        fast.handle_event(touch(TouchPhase::Moved, 0, 500 - 200.0f * static_cast<float>(i)), T0 + i * 10ms);
    fast.handle_event(touch(TouchPhase::Ended, 0, -100), T0 + 30ms);
    ASSERT_TRUE(fast.momentum());
    // The release speed is capped at exactly 8000 px/s.
    EXPECT_EQ(fast.momentum()->speed, 8000.0f);
    EXPECT_EQ(fast.momentum()->direction, (Point<float>{0.0f, -1.0f}));
    EXPECT_FALSE(fast.momentum()->horizontal);
}

TEST(TouchGestureRecognizer, ABackwardResidualIsAbsorbedIntoTheFling) {
    TouchGestureRecognizer r;
    // Five steps bring the finger to 150 at 50 ms.
    flick(r, T0, 100, 200, 5);
    // The last move reported up to its alternate position, ahead of the finger.
    r.handle_event(touch(TouchPhase::Moved, 160, 200, 1, at(170, 200)), T0 + 60ms);
    // The finger lifts at 160, 10 px short of the 170 already reported, so the fling starts with
    // 10 px counted as emitted.
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Ended, 160, 200), T0 + 60ms)),
              Lines{"scroll 2 (0, 0) at (100, 200)"});
    ASSERT_TRUE(r.momentum());
    EXPECT_EQ(r.momentum()->emitted, 10.0f);
    // The first 10 pixels of the fling are not reported again.
    std::optional<ScrollWheelEvent> first = r.momentum_step(T0 + 60ms + 5ms);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->delta.amount.x, 0.0f);
}

TEST(TouchGestureRecognizer, AFingerCatchingAFlingScrollsOnAtOnceOnItsAxis) {
    TouchGestureRecognizer r;
    flick(r, T0, 100, 200);
    r.handle_event(touch(TouchPhase::Ended, 160, 200), T0 + 60ms);
    ASSERT_TRUE(r.momentum());
    // A new finger, even with another id, ends the fling at its origin and starts a scroll at once
    // at the touch point.
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Started, 400, 50, 7), T0 + 200ms)),
              (Lines{"scroll 2 (0, 0) at (100, 200)", "scroll 0 (0, 0) at (400, 50)"}));
    EXPECT_FALSE(r.momentum());
    // No slop to cross; still horizontal although the finger moves mostly down.
    EXPECT_EQ(describe(r.handle_event(touch(TouchPhase::Moved, 403, 60, 7), T0 + 210ms)),
              Lines{"scroll 1 (3, 0) at (400, 50)"});
}

// ---- In a window ----

// A window whose root element records the mouse-like events its listeners see (bubble phase),
// and may prevent the default of touch-drag or long-press starts.
class TouchWindowTest : public AppTest {
protected:
    // The root fills the whole 800 by 600 window, so every touch lands on it. Listeners are
    // registered during each prepaint, so every drawn frame carries them.
    void open(std::function<void(Window&)> on_prepaint = {}) {
        auto seen = seen_;
        auto claims = claims_;
        auto handle = app().open_window(default_options(), [&](Window&, App& app) {
            return app.new_entity<TestView>([&](Context<TestView>&) {
                return TestView{[=](Window&, App&) {
                    TestElement root("root", std::make_shared<PhaseLog>());
                    root.width = 800;
                    root.height = 600;
                    root.on_prepaint = [=](Window& w, App&) {
                        register_listeners(w, seen, claims);
                        if (on_prepaint)
                            on_prepaint(w);
                    };
                    return AnyElement(std::move(root));
                }};
            });
        });
        ASSERT_TRUE(handle.has_value());
        window_ = *handle;
        state_ = window_state(*handle);
    }

    struct Claims {
        bool touch_drag = false;
        bool long_press = false;
    };

    static void register_listeners(Window& w, std::shared_ptr<Lines> seen, std::shared_ptr<Claims> claims) {
        // Listeners are called in more than one phase, and logging only the bubble phase records
        // each event once.
        auto bubble = [](DispatchPhase phase) { return phase == DispatchPhase::Bubble; };
        w.on_mouse_event<MouseDownEvent>([=](const MouseDownEvent& e, DispatchPhase p, Window&, App&) {
            if (bubble(p))
                seen->push_back(
                    fmt::format("down {} at ({}, {})", e.click_count, e.position.x.value, e.position.y.value));
        });
        w.on_mouse_event<MouseUpEvent>([=](const MouseUpEvent& e, DispatchPhase p, Window&, App&) {
            if (bubble(p))
                seen->push_back(fmt::format("up {}", e.click_count));
        });
        w.on_mouse_event<ScrollWheelEvent>([=](const ScrollWheelEvent& e, DispatchPhase p, Window& window, App&) {
            if (bubble(p))
                seen->push_back(fmt::format("scroll {} ({}, {}) mouse ({}, {})", static_cast<int>(e.touch_phase),
                                            e.delta.amount.x, e.delta.amount.y, window.mouse_position().x.value,
                                            window.mouse_position().y.value));
        });
        w.on_mouse_event<TouchDragEvent>([=](const TouchDragEvent& e, DispatchPhase p, Window& window, App&) {
            if (!bubble(p))
                return;
            seen->push_back(
                fmt::format("drag {} ({}, {})", static_cast<int>(e.phase), e.position.x.value, e.position.y.value));
            // A listener claims a touch drag or long press only on its Started event, by
            // preventing the default.
            if (e.phase == TouchPhase::Started && claims->touch_drag)
                window.prevent_default();
        });
        w.on_mouse_event<LongPressEvent>([=](const LongPressEvent& e, DispatchPhase p, Window& window, App&) {
            if (!bubble(p))
                return;
            seen->push_back(fmt::format("long press {} ({}, {}) mouse ({}, {})", static_cast<int>(e.phase),
                                        e.position.x.value, e.position.y.value, window.mouse_position().x.value,
                                        window.mouse_position().y.value));
            if (e.phase == TouchPhase::Started && claims->long_press)
                window.prevent_default();
        });
    }

    template <class F>
    auto in_window(F&& f) {
        return *app().update_window(*window_, [&](const AnyView&, Window& w, App& a) { return f(w, a); });
    }
    // Hands the touch straight to the window's dispatch without going through the platform.
    void send(TouchEvent event) {
        in_window([&](Window& w, App& a) { w.dispatch_touch_event(event, a); });
    }
    void advance(Duration d) {
        release();
        platform().test_dispatcher()->advance_clock(d);
    }
    // One display-link tick after a frame's time.
    void frame() {
        advance(16ms);
        state_->simulate_request_frame();
    }
    // Returns the lines seen so far and empties the log for the next check.
    Lines take_seen() { return std::exchange(*seen_, {}); }

    std::shared_ptr<Lines> seen_ = std::make_shared<Lines>();
    std::shared_ptr<Claims> claims_ = std::make_shared<Claims>();
    std::optional<AnyWindowHandle> window_;
    std::shared_ptr<lumo_test::TestWindowState> state_;
};

TEST_F(TouchWindowTest, ATapIsAPressAndReleaseAfterTheTouchDownReport) {
    open();
    send(touch(TouchPhase::Started, 100, 50));
    // Every touch-down is offered first as a touch drag start, and it arms the long-press timer.
    EXPECT_EQ(take_seen(), Lines{"drag 0 (100, 50)"});
    EXPECT_TRUE(in_window([](Window& w, App&) { return w.has_long_press_timer(); }));
    send(touch(TouchPhase::Ended, 100, 50));
    // The tap arrives at the lift as a mouse down and up with click count 1.
    EXPECT_EQ(take_seen(), (Lines{"down 1 at (100, 50)", "up 1"}));
    EXPECT_FALSE(in_window([](Window& w, App&) { return w.has_long_press_timer(); }));
    // The timer was dropped with the finger: nothing comes later.
    advance(1s);
    EXPECT_TRUE(take_seen().empty());
}

TEST_F(TouchWindowTest, ALongPressNobodyClaimsStillEndsInATap) {
    open();
    send(touch(TouchPhase::Started, 100, 50));
    take_seen();
    // The timer fires at exactly 500 ms, not 1 ms earlier.
    advance(499ms);
    EXPECT_TRUE(take_seen().empty());
    advance(1ms);
    EXPECT_EQ(take_seen(), Lines{"long press 0 (100, 50) mouse (100, 50)"});
    EXPECT_FALSE(in_window([](Window& w, App&) { return w.has_long_press_timer(); }));
    // The 3 px move stays within the slop, so the press still ends in a tap, placed where the
    // finger lifted.
    send(touch(TouchPhase::Moved, 103, 50));
    send(touch(TouchPhase::Ended, 103, 50));
    EXPECT_EQ(take_seen(), (Lines{"down 1 at (103, 50)", "up 1"}));
}

TEST_F(TouchWindowTest, AClaimedLongPressFollowsTheFingerAndGivesNoTap) {
    claims_->long_press = true;
    open();
    send(touch(TouchPhase::Started, 100, 50));
    advance(500ms);
    // Once the long press is claimed, moves past the slop become long-press moves instead of a
    // scroll. Each one sets the mouse position to the finger.
    send(touch(TouchPhase::Moved, 140, 90));
    send(touch(TouchPhase::Ended, 150, 95));
    EXPECT_EQ(take_seen(), (Lines{"drag 0 (100, 50)", "long press 0 (100, 50) mouse (100, 50)",
                                  "long press 1 (140, 90) mouse (140, 90)", "long press 2 (150, 95) mouse (150, 95)"}));
}

TEST_F(TouchWindowTest, AClaimedTouchDragGetsTheWholeTouch) {
    claims_->touch_drag = true;
    open();
    send(touch(TouchPhase::Started, 100, 50));
    // A claimed touch drag never arms the long-press timer.
    EXPECT_FALSE(in_window([](Window& w, App&) { return w.has_long_press_timer(); }));
    advance(600ms);  // no long press for a claimed finger
    send(touch(TouchPhase::Moved, 160, 50));
    send(touch(TouchPhase::Ended, 170, 50));
    // The 60 px move becomes drag events, not a scroll.
    EXPECT_EQ(take_seen(), (Lines{"drag 0 (100, 50)", "drag 1 (160, 50)", "drag 2 (170, 50)"}));
}

TEST_F(TouchWindowTest, AFingerThatScrollsCancelsItsLongPress) {
    open();
    send(touch(TouchPhase::Started, 100, 50));
    advance(200ms);
    // 30 px down crosses the slop and starts a scroll, which cancels the timer.
    send(touch(TouchPhase::Moved, 100, 80));
    EXPECT_FALSE(in_window([](Window& w, App&) { return w.has_long_press_timer(); }));
    advance(1s);
    send(touch(TouchPhase::Cancelled, 100, 80));
    // The scrolls keep the mouse at the touch-down point, (100, 50).
    EXPECT_EQ(take_seen(),
              (Lines{"drag 0 (100, 50)", "scroll 0 (0, 30) mouse (100, 50)", "scroll 3 (0, 0) mouse (100, 50)"}));
}

TEST_F(TouchWindowTest, AFlingStepsOncePerFrameUntilItEnds) {
    open();
    send(touch(TouchPhase::Started, 100, 200));
    // Advancing the virtual clock before each move gives the samples real 10 ms spacing, the same
    // 1000 px/s flick the recognizer test uses.
    for (int i = 1; i <= 6; ++i) {
        advance(10ms);
        send(touch(TouchPhase::Moved, 100 + 10.0f * static_cast<float>(i), 200));
    }
    send(touch(TouchPhase::Ended, 160, 200));
    take_seen();
    // Lifting into a fling has already asked the platform for frames.
    int scheduled = state_->scheduled_frames;
    EXPECT_GT(scheduled, 0);

    // A stray record while the fling runs must not start a second chain of steps.
    send(touch(TouchPhase::Moved, 5, 5, 42));
    double sum = 0;
    int frames = 0;
    Lines last;
    while (frames < 400) {
        frame();
        ++frames;
        Lines seen = take_seen();
        // Exactly one line per frame: a second chain of steps would show up here as two scrolls in
        // one frame.
        ASSERT_EQ(seen.size(), 1u) << "frame " << frames;
        last = seen;
        float dx = 0;
        int phase = 0;
        ASSERT_EQ(std::sscanf(seen[0].c_str(), "scroll %d (%f", &phase, &dx), 2) << seen[0];
        sum += dx;
        if (phase == static_cast<int>(TouchPhase::Ended))
            break;
    }
    EXPECT_NEAR(sum, 494.5, 0.5);
    // The 2300 ms of the fling, in 16 ms frames, allowing one frame either way.
    EXPECT_NEAR(frames * 16, 2300, 16);
    EXPECT_TRUE(last[0].ends_with("mouse (100, 200)"));
    // Ended: no more steps, no more frames asked for.
    int after = state_->scheduled_frames;
    frame();
    EXPECT_TRUE(take_seen().empty());
    EXPECT_EQ(state_->scheduled_frames, after);
}

TEST_F(TouchWindowTest, ATouchDuringAFlingStopsItAndScrollsOn) {
    open();
    send(touch(TouchPhase::Started, 100, 200));
    for (int i = 1; i <= 6; ++i) {
        advance(10ms);
        send(touch(TouchPhase::Moved, 100 + 10.0f * static_cast<float>(i), 200));
    }
    send(touch(TouchPhase::Ended, 160, 200));
    // One frame makes the fling step once before the new finger arrives.
    frame();
    take_seen();
    send(touch(TouchPhase::Started, 300, 300, 2));
    // The new finger ends the fling at the fling's origin and starts scrolling at its own point.
    EXPECT_EQ(take_seen(), (Lines{"scroll 2 (0, 0) mouse (100, 200)", "scroll 0 (0, 0) mouse (300, 300)"}));
    // The new finger began by catching a fling, so it is already scrolling and arms no long-press
    // timer.
    EXPECT_FALSE(in_window([](Window& w, App&) { return w.has_long_press_timer(); }));
    // The step queued for the next frame finds no fling.
    frame();
    EXPECT_TRUE(take_seen().empty());
    // No slop is needed, and the fling's horizontal lock carries over, so the 2 px move is
    // reported at once.
    send(touch(TouchPhase::Moved, 302, 300, 2));
    EXPECT_EQ(take_seen(), Lines{"scroll 1 (2, 0) mouse (300, 300)"});
}

TEST_F(TouchWindowTest, ATapThatChangesSomethingDrawsAtOnce) {
    auto draws = std::make_shared<int>(0);
    // Draws are counted through the root's prepaint.
    open([draws](Window&) { ++*draws; });
    int before = *draws;
    send(touch(TouchPhase::Started, 10, 10));
    send(touch(TouchPhase::Ended, 10, 10));
    EXPECT_EQ(*draws, before);  // clean: no draw
    // refresh() marks the window dirty, so only the next tap should trigger a draw.
    in_window([](Window& w, App&) { w.refresh(); });
    send(touch(TouchPhase::Started, 10, 10));
    EXPECT_EQ(*draws, before);  // not a tap
    send(touch(TouchPhase::Ended, 10, 10));
    // The lift recognizes the tap and draws at once, which leaves the window clean.
    EXPECT_EQ(*draws, before + 1);
    EXPECT_FALSE(in_window([](Window& w, App&) { return w.invalidator().is_dirty(); }));
}

TEST_F(TouchWindowTest, TheLongPressTaskLogsAWindowThatIsGone) {
    open();
    lumo_test::LogCapture logs;
    // The timer is scheduled directly for finger 1 and detached, so it outlives the window it
    // refers to.
    task_runtime::Task<void> task =
        in_window([](Window& w, App& a) { return w.schedule_long_press_timer(10ms, 1, a); });
    task.detach();
    in_window([](Window& w, App&) { w.remove_window(); });
    advance(10ms);
    // Exactly one error is logged under the window category. It names this file, where the timer
    // was scheduled.
    Lines errors = logs.messages(log::WINDOW);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].ends_with(": window not found")) << errors[0];
    EXPECT_TRUE(errors[0].find("touch_gesture_test.cpp") != std::string::npos) << errors[0];
}

TEST_F(TouchWindowTest, WindowsTakeThePlatformsGestureSettingsElseTheDefaults) {
    open();
    // With no platform settings, a window takes the default TouchGestureSettings.
    EXPECT_EQ(in_window([](Window& w, App&) { return w.gesture_recognizer().settings(); }), TouchGestureSettings{});
    TouchGestureSettings custom;
    custom.touch_slop = 20.0f;
    custom.physics = gestures::ScrollPhysics{gestures::ScrollPhysics::Spline{0.015f, 160.0f}};
    // The new settings only reach a window opened afterwards. The second open replaces window_, so
    // the query below reads the new window.
    platform().set_gesture_settings(custom);
    open();
    EXPECT_EQ(in_window([](Window& w, App&) { return w.gesture_recognizer().settings(); }), custom);
}

}  // namespace
}  // namespace lumo::app_test
