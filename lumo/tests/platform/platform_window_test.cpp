// The platform window interface's default answers and callback rules, through the test
// platform's window.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "task_runtime/poll.hpp"

#include "lumo/platform/platform_window.hpp"
#include "lumo_test/test_platform.hpp"

namespace {

using lumo::Bounds;
using lumo::Pixels;
using lumo::PlatformWindow;
using lumo::Point;
using lumo::Size;
using lumo::WindowBounds;

struct Opened {
    std::unique_ptr<PlatformWindow> window;
    std::shared_ptr<lumo_test::TestWindowState> state;
};

// Opens a window with only the given bounds set. The state is the last entry of
// platform.windows(), so this relies on open_window appending each new window's state there. A
// failed open is recorded by the EXPECT without stopping the test.
Opened open(lumo_test::TestPlatform& platform, Bounds<Pixels> bounds) {
    lumo::WindowParams params;
    params.bounds = bounds;
    auto window = platform.open_window(lumo::AnyWindowHandle{}, std::move(params));
    EXPECT_TRUE(window.has_value());
    return {std::move(*window), platform.windows().back()};
}

// Origin (100, 50) and size 800x600. The nonzero origin lets a test tell whether a query keeps the
// origin or only the size.
constexpr Bounds<Pixels> FRAME{{Pixels(100.0f), Pixels(50.0f)}, {Pixels(800.0f), Pixels(600.0f)}};

TEST(PlatformWindow, DefaultAnswersOfAPlatformWithoutTheFeature) {
    lumo_test::TestPlatform platform;
    auto [window, state] = open(platform, FRAME);

    // The visual viewport keeps FRAME's 800x600 size but drops its (100, 50) origin to zero.
    EXPECT_EQ(window->visual_viewport_bounds(),
              (Bounds<Pixels>{{Pixels(0.0f), Pixels(0.0f)}, {Pixels(800.0f), Pixels(600.0f)}}));
    EXPECT_TRUE(window->map_window().has_value());
    // All four window controls are reported as available.
    EXPECT_EQ(window->window_controls(), (lumo::WindowControls{true, true, true, true}));
    EXPECT_EQ(window->window_decorations().kind, lumo::WindowDecorations::Server);
    EXPECT_EQ(window->insets(), lumo::WindowInsets{});
    EXPECT_EQ(window->gpu_specs(), std::nullopt);
    EXPECT_FALSE(window->is_hovered());
    EXPECT_FALSE(window->needs_refresh());
    // The default frame waker is an empty callable, which converts to false.
    EXPECT_FALSE(static_cast<bool>(window->frame_waker()));
    // With no separate inner frame, the inner bounds are the same as window_bounds().
    EXPECT_EQ(window->inner_window_bounds(), window->window_bounds());

    // Callbacks a platform does not support are dropped at once and never run (the test window
    // keeps these two, so the interface's own answer is asked for).
    auto alive = std::make_shared<int>(0);
    // The lambda below holds the only other strong reference, so watch expires exactly when that
    // callback object is destroyed.
    std::weak_ptr<int> watch = alive;
    // The qualified call skips the test window's override and runs the interface's own default.
    // That default destroys the callback at once, so the int moved into keep dies with it and
    // watch expires.
    window->lumo::PlatformWindow::on_hover_status_change([keep = std::move(alive)](bool) { ++*keep; });
    EXPECT_TRUE(watch.expired());
    // The default hit-test registration is called the same way; the test only requires that the
    // call completes.
    window->lumo::PlatformWindow::on_hit_test_window_control(
        [] { return std::optional(lumo::WindowControlArea::Drag); });
    window->on_insets_changed([](lumo::WindowInsets) {});
}

// zoom() maximizes the window, yet window_bounds() stays Windowed(FRAME). Fullscreen reports the
// FRAME it had before going fullscreen, and toggling back returns to Windowed(FRAME).
TEST(PlatformWindow, FullScreenReportsTheBoundsFromBeforeAndZoomStaysWindowed) {
    lumo_test::TestPlatform platform;
    auto [window, state] = open(platform, FRAME);

    window->zoom();
    EXPECT_TRUE(window->is_maximized());
    EXPECT_EQ(window->window_bounds(), WindowBounds::Windowed(FRAME));

    window->toggle_fullscreen();
    EXPECT_TRUE(window->is_fullscreen());
    EXPECT_EQ(window->window_bounds(), WindowBounds::Fullscreen(FRAME));
    // While fullscreen, bounds() is the display's bounds, whereas window_bounds() still holds
    // FRAME.
    EXPECT_EQ(window->bounds(), platform.primary_display()->bounds());
    window->toggle_fullscreen();
    EXPECT_EQ(window->window_bounds(), WindowBounds::Windowed(FRAME));
}

TEST(PlatformWindow, CallbacksAreStoredOnePerKindAndTakenOutWhileTheyRun) {
    lumo_test::TestPlatform platform;
    auto [window, state] = open(platform, FRAME);
    std::vector<std::string> log;

    // This callback is replaced by the next registration before any frame is requested, so "first"
    // never reaches the log.
    window->on_request_frame([&](lumo::RequestFrameOptions) { log.push_back("first"); });
    window->on_request_frame([&](lumo::RequestFrameOptions options) {
        log.push_back(options.force_render ? "second forced" : "second");
        // While it runs the slot is empty, so the window may be asked to replace it.
        window->on_request_frame([&](lumo::RequestFrameOptions) { log.push_back("replacement"); });
    });
    // force_render is true, so the second callback logs "second forced" and installs the
    // replacement. The second request uses default options and runs only the replacement. Each
    // call returns true because a callback ran.
    EXPECT_TRUE(state->simulate_request_frame({.require_presentation = false, .force_render = true}));
    EXPECT_TRUE(state->simulate_request_frame());
    EXPECT_EQ(log, (std::vector<std::string>{"second forced", "replacement"}));

    int closes = 0;
    window->on_close([&] { ++closes; });
    // The first simulated close runs the callback. The second returns false and the count stays at
    // 1, so the close callback does not fire again.
    EXPECT_TRUE(state->simulate_close());
    EXPECT_FALSE(state->simulate_close());
    EXPECT_EQ(closes, 1);

    // Key-down events stop propagation and mark the default as prevented; every other event
    // propagates.
    window->on_input([](lumo::PlatformInput input) {
        bool key = std::holds_alternative<lumo::KeyDownEvent>(input.event);
        return lumo::DispatchEventResult{.propagate = !key, .default_prevented = key};
    });
    // A KeyDownEvent for "a" yields {propagate = false, default_prevented = true}.
    auto result = state->simulate_input({lumo::KeyDownEvent{{{}, "a", "a"}, false, false}});
    EXPECT_EQ(result, (lumo::DispatchEventResult{false, true}));
}

TEST(PlatformWindow, PromptAnswersArriveOnTheReceiver) {
    lumo_test::TestPlatform platform;
    auto [window, state] = open(platform, FRAME);
    const lumo::PromptButton answers[] = {{lumo::PromptButton::Kind::Ok, "Oui"},
                                          {lumo::PromptButton::Kind::Cancel, "Annuler"}};
    // The prompt returns a receiver at once; nothing arrives on it until the test answers through
    // the window state.
    auto receiver = window->prompt(lumo::PromptLevel::Warning, "Supprimer ?", std::nullopt, answers);
    ASSERT_TRUE(receiver.has_value());
    EXPECT_FALSE(receiver->try_recv().has_value());
    // The window state records the prompt together with its answer buttons, in order.
    ASSERT_EQ(state->prompts.size(), 1u);
    EXPECT_EQ(state->prompts[0].answers[1].label, "Annuler");
    // Index 1 picks the second button, the one labelled "Annuler". The receiver then holds two
    // optional layers: the outer one marks that a value arrived, and the inner one holds the index
    // 1.
    EXPECT_TRUE(state->answer_prompt(1));
    EXPECT_EQ(receiver->try_recv(), std::optional<std::optional<std::size_t>>(1u));
}

}  // namespace
