// The platform window's callbacks fired through the test window: input and the window-control
// hit test, hover, callbacks that cannot reach the window or the App, and closing (the last
// window in quit mode 1, a close while the App is busy or gone, a close callback that its own
// window's drop destroys).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lumo/runtime/tab_controller.hpp"
#include "lumo/window/frame.hpp"
#include "lumo_test/log_capture.hpp"
#include "window/dispatch_fixture.hpp"

namespace lumo::app_test {
namespace {

// Dereferences the parse result, so "ctrl-k" must always parse; the same key-down is used by every
// test here.
PlatformInput key_down() { return PlatformInput{KeyDownEvent{*Keystroke::parse("ctrl-k"), false, false}}; }
// A bare mouse move to (x, y), its other fields left empty, used to set the mouse position that
// the hit test reads.
PlatformInput mouse_at(float x, float y) { return PlatformInput{MouseMoveEvent{{px(x), px(y)}, std::nullopt, {}}}; }

// True if any message ends with tail, and false for an empty list; used where the exact number of
// log lines is not fixed.
bool ends_with_any(const std::vector<std::string>& messages, std::string_view tail) {
    return std::ranges::any_of(messages, [&](const std::string& m) { return m.ends_with(tail); });
}

class WindowCallbacksTest : public DispatchWindowTest {};

TEST_F(WindowCallbacksTest, InputAfterCloseIsDroppedWithBothFlagsFalseAndLogged) {
    // take() gives the test its own input callback, which it can still call after the window is
    // dropped.
    auto input = state_->input.take();
    // Lets go of the App the fixture holds, so the close callback can reach it.
    release();
    ASSERT_TRUE(state_->simulate_close());
    ASSERT_TRUE(state_->dropped);
    lumo_test::LogCapture logs;
    // The window is gone, so dispatch cannot run: both flags come back false and exactly one error
    // names the callbacks source.
    DispatchEventResult answer = input(key_down());
    EXPECT_EQ(answer, (DispatchEventResult{false, false}));
    std::vector<std::string> errors = logs.messages("lumo::window");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].ends_with("window not found")) << errors[0];
    EXPECT_TRUE(errors[0].find("window_callbacks.cpp") != std::string::npos) << errors[0];
}

TEST_F(WindowCallbacksTest, InputReachesDispatchAndAnswersItsFlags) {
    // Without this, the input callback could not borrow the App and would not reach dispatch.
    release();
    std::optional<DispatchEventResult> answer = state_->simulate_input(key_down());
    ASSERT_TRUE(answer);
    // Nobody took the key.
    EXPECT_EQ(*answer, (DispatchEventResult{true, false}));
}

TEST_F(WindowCallbacksTest, ACallbackDuringOpenWindowOnlyLogs) {
    lumo_test::LogCapture logs;
    std::optional<DispatchEventResult> answer;
    auto opened = app().open_window(default_options(), [&](Window&, App& app) {
        // back() is the platform window this open has just created, because the build callback
        // runs before open_window returns.
        std::shared_ptr<lumo_test::TestWindowState> state = platform().windows().back();
        state->content_size = {px(10), px(10)};
        // The window is not yet registered, so the move and the input that follow each log one
        // error and do nothing else.
        state->simulate_moved();
        answer = state->simulate_input(key_down());
        return app.new_entity<TestView>([](Context<TestView>&) {
            return TestView{
                [](Window&, App&) { return AnyElement(TestElement("late", std::make_shared<PhaseLog>())); }};
        });
    });
    ASSERT_TRUE(opened);
    EXPECT_EQ(logs.messages("lumo::window").size(), 2u);
    // The answer set by the dropped input is both flags false.
    EXPECT_EQ(answer, (DispatchEventResult{false, false}));
    ASSERT_TRUE(app().update_window(*opened, [](const AnyView&, Window& w, App&) {
        // The 10 x 10 content size was never read, because the move that would have read it was
        // dropped.
        EXPECT_EQ(w.viewport_size(), (Size<Pixels>{px(800), px(600)}));
    }));
}

TEST_F(WindowCallbacksTest, HoverIsStoredAndRefreshesTheWindow) {
    release();
    // The hover callback stores the flag and marks the window dirty, which in_window checks below.
    ASSERT_TRUE(state_->hover_status_change.call(true));
    in_window([](Window& w, App&) {
        EXPECT_TRUE(w.is_hovered());
        EXPECT_TRUE(w.invalidator().is_dirty());
    });
}

// The first matching entry wins: (50, 50) lies in both boxes and gives Max, which was pushed
// first; (120, 120) lies only in the 150-pixel box and gives Close; (180, 180) hits only the
// blocker; (400, 400) hits nothing.
TEST_F(WindowCallbacksTest, TheWindowControlHitTestAnswersTheFirstAreaHitHoveredOrNot) {
    build([](Window& w, App&) {
        Bounds<Pixels> small{{px(0), px(0)}, {px(100), px(100)}};
        Bounds<Pixels> large{{px(0), px(0)}, {px(150), px(150)}};
        w.next_frame().window_control_hitboxes.push_back(
            {WindowControlArea::Max, w.insert_hitbox(small, HitboxBehavior::Normal)});
        w.next_frame().window_control_hitboxes.push_back(
            {WindowControlArea::Close, w.insert_hitbox(large, HitboxBehavior::Normal)});
        // On top of both: they are hit but not hovered.
        w.insert_hitbox({{px(0), px(0)}, {px(200), px(200)}}, HitboxBehavior::BlockMouseExceptScroll);
    });
    release();
    struct Case {
        float x, y;
        std::optional<WindowControlArea> area;
    };
    for (Case c : {Case{50, 50, WindowControlArea::Max}, Case{120, 120, WindowControlArea::Close},
                   Case{180, 180, std::nullopt}, Case{400, 400, std::nullopt}}) {
        state_->simulate_input(mouse_at(c.x, c.y));
        // The outer optional means the callback ran, and the inner one holds the area or none.
        EXPECT_EQ(state_->hit_test_window_control.call(), std::optional<std::optional<WindowControlArea>>(c.area))
            << c.x;
    }
    // A hover count of zero shows that the blocker covered both control boxes, so the answers
    // above did not depend on hover.
    in_window([](Window& w, App&) { EXPECT_EQ(w.mouse_hit_test().hover_count, 0u); });
}

TEST_F(WindowCallbacksTest, TheLastWindowClosedInQuitMode1QuitsThenRemovesItsTab) {
    app().set_quit_mode(1);
    ASSERT_TRUE(app().update([&](App& app) {
        SystemWindowTabController::add_tab(app, window_.window_id, {SystemWindowTab(SharedText("a"), window_)});
        return true;
    }));
    int quits_at_drop = -1;
    // Records the quit requests at the moment of the drop, so a value of 1 shows the quit came
    // before the window was dropped.
    state_->on_drop = [&] { quits_at_drop = platform().quit_requests(); };
    release();
    ASSERT_TRUE(state_->simulate_close());
    EXPECT_EQ(quits_at_drop, 1);
    EXPECT_EQ(app().window_count(), 0u);
    // The tab is removed only after the drop, and no group may still list the closed window.
    for (const auto& [key, group] : app().global<SystemWindowTabController>().tab_groups())
        for (const SystemWindowTab& tab : group)
            EXPECT_NE(tab.id, window_.window_id);
}

TEST_F(WindowCallbacksTest, ACloseWhileTheAppIsBorrowedIsLoggedAndSkipped) {
    (void)app();  // borrowed, as during an update
    lumo_test::LogCapture logs;
    // The callback ran but could not borrow the App, so it logs and leaves the window in place.
    ASSERT_TRUE(state_->simulate_close());
    EXPECT_FALSE(state_->dropped);
    std::vector<std::string> errors = logs.messages("lumo::window");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].find("window_callbacks.cpp") != std::string::npos) << errors[0];
}

TEST_F(WindowCallbacksTest, ACloseAfterTheAppIsGoneIsLoggedAndSkipped) {
    // Taken out first so the callback can still be called once the App is gone.
    auto close = state_->close.take();
    drop_app();
    lumo_test::LogCapture logs;
    close();
    // Other messages may be logged too, so only one matching ending is required.
    EXPECT_TRUE(ends_with_any(logs.messages("lumo::window"), "app was released"));
}

TEST_F(WindowCallbacksTest, AWindowDroppedInsideItsOwnCloseLeavesTheRunningCallbackIntact) {
    ASSERT_TRUE(app().update([&](App& app) {
        // A tab gives the close work to do after the window's drop, where it runs after its own
        // storage has been freed.
        SystemWindowTabController::add_tab(app, window_.window_id, {SystemWindowTab(SharedText("a"), window_)});
        return true;
    }));
    release();
    // The window's drop destroys the callback while it runs; the sanitizer sees any later read.
    ASSERT_TRUE(state_->simulate_close_in_place());
    EXPECT_TRUE(state_->dropped);
    // The stored close callback was cleared by the drop, while the close still removed the tab
    // below.
    EXPECT_EQ(state_->running_close, nullptr);
    for (const auto& [key, group] : app().global<SystemWindowTabController>().tab_groups())
        for (const SystemWindowTab& tab : group)
            EXPECT_NE(tab.id, window_.window_id);
}

}  // namespace
}  // namespace lumo::app_test
