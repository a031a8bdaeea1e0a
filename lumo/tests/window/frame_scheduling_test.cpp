/*
 * Tests how a window decides whether to draw when the platform requests a frame. Forced frames are
 * paced by the minimum frame interval, which depends on whether the window is active, on the
 * thermal state and on the recent input rate. A burst of inputs keeps presenting for one second,
 * and a force made during a draw or too early is kept for a later request. Callbacks registered
 * for the next frame run before the draw decision is made. The fixture's window renders one
 * TestElement and counts renders by its "layout root" log entries, and time advances only on the
 * test dispatcher's virtual clock.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lumo/window/element.hpp"
#include "lumo/window/frame.hpp"
#include "lumo/window/frame_scheduling.hpp"
#include "runtime/app_fixture.hpp"
#include "window/test_element.hpp"

namespace lumo::app_test {
namespace {

using namespace std::chrono_literals;

// A window whose root renders one box and counts its renders, on the test dispatcher's
// virtual clock.
class FrameSchedulingTest : public AppTest {
protected:
    // during_render runs at the start of every render of the root view, including the first render
    // made inside open_window.
    void open(std::optional<Duration> min_frame_interval = std::nullopt, std::function<void()> during_render = {}) {
        WindowOptions options = default_options();
        options.min_frame_interval = min_frame_interval;
        auto log = log_;
        auto handle = app().open_window(std::move(options), [&](Window&, App& app) {
            return app.new_entity<TestView>([&](Context<TestView>&) {
                return TestView{[log, during_render](Window&, App&) {
                    if (during_render)
                        during_render();
                    return AnyElement(TestElement("root", log));
                }};
            });
        });
        ASSERT_TRUE(handle.has_value());
        window_ = *handle;
        state_ = window_state(*handle);
    }
    template <class F>
    void in_window(F&& f) {
        ASSERT_TRUE(app().update_window(*window_, [&](const AnyView&, Window& w, App& a) { f(w, a); }).has_value());
    }
    void tick(RequestFrameOptions options = {}) {
        // release() runs before each simulated frame request.
        release();
        state_->simulate_request_frame(options);
    }
    void advance(Duration d) { platform().test_dispatcher()->advance_clock(d); }
    Instant now() { return platform().test_dispatcher()->now(); }
    // Each render of the root lays it out once, so the number of "layout root" entries equals the
    // number of renders.
    int renders() const { return static_cast<int>(std::ranges::count(log_->entries, std::string("layout root"))); }

    std::shared_ptr<PhaseLog> log_ = std::make_shared<PhaseLog>();
    std::optional<AnyWindowHandle> window_;
    std::shared_ptr<lumo_test::TestWindowState> state_;
};

// The second field marks the request as forced.
constexpr RequestFrameOptions FORCE{false, true};

struct ThrottleCase {
    const char* name;
    bool active;
    ThermalState thermal;
    int inputs;  // changing inputs 10 ms apart before the frames
    Duration gap;
    bool second_frame_draws;
};

class ThrottleTest : public FrameSchedulingTest, public ::testing::WithParamInterface<ThrottleCase> {};

TEST_P(ThrottleTest, ForcedFramesArePacedByTheirInterval) {
    const ThrottleCase& c = GetParam();
    // The window's minimum frame interval is 33.333 ms.
    open(std::chrono::nanoseconds(33'333'000));
    in_window([&](Window& w, App&) { w.set_active(c.active); });
    // The thermal state is set while no update is running.
    release();  // the thermal callback borrows the App
    platform().set_thermal_state(c.thermal);
    for (int i = 0; i < c.inputs; ++i) {
        advance(10ms);
        in_window([&](Window& w, App&) { w.input_rate_tracker()->borrow_mut()->record_input(now()); });
    }
    tick(FORCE);
    int first = renders();
    int scheduled = state_->scheduled_frames;
    advance(c.gap);
    tick(FORCE);
    // The first forced frame always draws. Whether the second one draws depends on the case: an
    // inactive window needs 34 ms and not 20, Serious thermal state paces an active window between
    // 16 and 17 ms, and six inputs 10 ms apart lift the pacing where five do not.
    EXPECT_EQ(renders() - first, c.second_frame_draws ? 1 : 0);
    if (!c.second_frame_draws) {
        // A skipped forced frame schedules another frame request, so the force is not lost.
        EXPECT_GT(state_->scheduled_frames, scheduled);  // re-armed
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, ThrottleTest,
    ::testing::Values(ThrottleCase{"InactiveTooEarly", false, ThermalState::Nominal, 0, 20ms, false},
                      ThrottleCase{"InactiveAfterTheMinimumInterval", false, ThermalState::Nominal, 0, 34ms, true},
                      ThrottleCase{"ActiveIsNotPaced", true, ThermalState::Nominal, 0, 1ms, true},
                      ThrottleCase{"SeriousThermalTooEarly", true, ThermalState::Serious, 0, 16ms, false},
                      ThrottleCase{"SeriousThermalAfterItsInterval", true, ThermalState::Serious, 0, 17ms, true},
                      ThrottleCase{"FairThermalIsNotPaced", true, ThermalState::Fair, 0, 1ms, true},
                      ThrottleCase{"SixInputsIn100msAreExempt", false, ThermalState::Nominal, 6, 10ms, true},
                      ThrottleCase{"FiveInputsAreNot", false, ThermalState::Nominal, 5, 10ms, false}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

TEST_F(FrameSchedulingTest, AnInputBurstLastsOneSecondAndPresentsEveryTick) {
    open(std::chrono::nanoseconds(33'333'000));
    in_window([&](Window& w, App&) {
        w.set_active(false);
        for (int i = 0; i < 6; ++i)
            w.input_rate_tracker()->borrow_mut()->record_input(now());
    });
    tick();  // draws nothing new, presents the first frame
    int presents = state_->draws;
    tick();
    // During the burst every tick presents again, even with nothing new to draw.
    EXPECT_EQ(state_->draws, presents + 1);  // sustained: presents again
    advance(1001ms);
    tick();
    // After 1001 ms the burst has ended, and a tick presents nothing.
    EXPECT_EQ(state_->draws, presents + 1);
}

TEST_F(FrameSchedulingTest, AForceDuringADrawIsKeptForTheNextRequest) {
    bool fire = true;
    open(std::nullopt, [&] {
        // The first render runs inside open_window's draw, before state_ is set.
        if (fire && !platform().windows().empty()) {
            // fire is cleared so that the force is sent only once, from the first render.
            fire = false;
            platform().windows().back()->simulate_request_frame(FORCE);
        }
    });
    tick();  // presents the first frame, and draws again for the deferred force
    // The first render plus one draw for the force made during it gives two renders.
    EXPECT_EQ(renders(), 2);
    tick();
    // The kept force has been used up, so a plain tick does not draw again.
    EXPECT_EQ(renders(), 2);
}

TEST_F(FrameSchedulingTest, ATooEarlyForceIsKept) {
    open(std::chrono::nanoseconds(33'333'000));
    in_window([&](Window& w, App&) { w.set_active(false); });
    tick(FORCE);
    int first = renders();
    advance(5ms);
    tick(FORCE);  // too early
    // The second force arrives 5 ms after the first, within the 33.333 ms interval of an inactive
    // window, so it does not draw.
    EXPECT_EQ(renders(), first);
    advance(1ms);
    tick();  // not forced itself, so not paced: the kept force draws
    EXPECT_EQ(renders(), first + 1);
}

TEST_F(FrameSchedulingTest, NextFrameCallbacksRunBeforeTheDecision) {
    open();
    tick();
    int first = renders();
    EntityId root;
    in_window([&](Window& w, App&) {
        root = w.root_view()->entity_id();
        // The callback notifies the root view. Because callbacks run before the decision, this
        // tick finds the view notified and renders.
        w.on_next_frame([root](Window&, App& app) { app.notify(root); });
    });
    tick();
    EXPECT_EQ(renders(), first + 1);
}

TEST(DurationDebugTextTest, PicksTheLargestUnitAndTrimsZeros) {
    // The largest unit that fits is chosen, and trailing zeros are trimmed: 16,667,000 ns prints
    // as "16.667ms" and 2,000,000,000 ns as "2s".
    EXPECT_EQ(duration_debug_text(std::chrono::nanoseconds(16'667'000)), "16.667ms");
    EXPECT_EQ(duration_debug_text(std::chrono::nanoseconds(2'000'000'000)), "2s");
    EXPECT_EQ(duration_debug_text(std::chrono::nanoseconds(1'500)), "1.5µs");
    EXPECT_EQ(duration_debug_text(std::chrono::nanoseconds(850)), "850ns");
    // Every nonzero digit below the unit is kept, so one nanosecond past a second prints with nine
    // decimal places.
    EXPECT_EQ(duration_debug_text(std::chrono::nanoseconds(1'000'000'001)), "1.000000001s");
}

}  // namespace
}  // namespace lumo::app_test
