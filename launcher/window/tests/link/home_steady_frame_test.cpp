// A steady Home tick and frame allocate nothing: the Home view in its busiest state (two
// paintings cross-fading with their particles, the news open on a long changelog, the gear menu
// open), and again while an update transfers, is drawn whole over the test platform, one 33 ms
// tick apart so that every frame moves, and once warm neither the tick (its timer, the tick
// loop, the Home's tick) nor the frame makes a heap allocation on the drawing thread. A program
// of its own: it counts every allocation of the thread (lumo_test/allocation_count.hpp).
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "distrib/deployment.hpp"
#include "launcher_test/long_changelog.hpp"
#include "launcher_window/home.hpp"
#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/window/frame.hpp"
#include "lumo_test/allocation_count.hpp"
#include "lumo_test/test_platform.hpp"

namespace launcher::window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Early in the cross-fade from fonte to forge, which runs from about 13.2 s to 14.7 s.
constexpr auto FADE_START = std::chrono::microseconds(13'300'000);

struct FrameFigures {
    std::uint64_t allocations = 0;
    std::size_t quads = 0;
    std::size_t glyphs = 0;
    std::size_t pictures = 0;
};

// The Home's states the frames are counted in, each set once the start-up has settled.
enum class State {
    // Two paintings cross-fading with their particles, the news open on a long changelog, the
    // gear menu open.
    Busiest,
    // An update transferring, no byte arriving: the status's title, transfer line and progress
    // bar are remade every frame, and every tick samples the transfer speed.
    Transferring,
};

struct StateCase {
    const char* name;
    State state;
    // Ticks and frames before the warm-up counts: the pictures are decoded and the speed samples
    // fill their window (3 s), so that the frames after are all alike.
    int settle_frames;
};

// The frames go round a cycle of this many ticks of the animation, so that however long the
// warm-up takes the busiest stay inside the cross-fade (both paintings drawn).
constexpr int FADE_CYCLE = 30;
// Frames in a row that must allocate nothing before the counted ones: a whole cycle.
constexpr int STEADY_IN_A_ROW = FADE_CYCLE;
// A guard against a frame that never stops allocating, never a measure.
constexpr int MOST_WARM_FRAMES = 2000;

class HomeSteadyFrame : public ::testing::TestWithParam<StateCase> {};

// A tick (the timer's 33 ms, the Home's tick loop and its tick) and the frame after it are
// counted together: once warm, neither allocates.
TEST_P(HomeSteadyFrame, TickAndFrameAllocateNothingOnceWarm) {
    const StateCase& param = GetParam();
    const fs::path data = fs::temp_directory_path() / ("tessal-home-steady-" + std::to_string(::getpid()));
    fs::remove_all(data);
    fs::create_directories(data);
    ::unsetenv("UZO_AUTH_URL");
    ::unsetenv("UZO_LAUNCHER_ACTION");
    ::setenv("UZO_SPLASH", "fonte", 1);
    auto platform = std::make_shared<lumo_test::TestPlatform>();
    auto dispatcher = platform->test_dispatcher();
    std::optional<lumo::Application> application(lumo::Application::with_platform(platform));
    auto cell = application->cell();

    // An engine that reaches nothing and retries at once: the start-up update and the changelog
    // fetch fail within moments.
    Tuning engine_tuning;
    engine_tuning.backoff_base = 1ms;
    engine_tuning.patience = 1ms;
    const auto& key = distrib::deployment::PUBLIC_KEY;
    Launcher engine("http://127.0.0.1:9", data / "game", distrib::Platform::MacosArm64,
                    std::vector<std::uint8_t>(key.begin(), key.end()), engine_tuning);
    HomeTuning tuning;
    tuning.running_executable = [] { return std::optional<fs::path>(); };
    std::optional<lumo::Entity<Home>> home;
    std::optional<lumo::AnyWindowHandle> window;
    {
        auto app = cell->borrow_mut();
        lumo::WindowOptions options;
        options.window_bounds =
            lumo::WindowBounds::Windowed({{lumo::px(0), lumo::px(0)}, {lumo::px(1120), lumo::px(630)}});
        auto opened = app->open_window(std::move(options), [&](lumo::Window& w, lumo::App& a) {
            home.emplace(a.new_entity<Home>([&](lumo::Context<Home>& cx) {
                return Home::create(std::move(engine), distrib::Platform::MacosArm64, data, {{}, Lang::French, {}},
                                    std::nullopt, w, cx, tuning);
            }));
            return *home;
        });
        ASSERT_TRUE(opened.has_value());
        window = *opened;
    }
    auto with_home = [&](auto f) {
        auto app = cell->borrow_mut();
        return app->update_entity(*home, f);
    };
    // The tick, at its period: the timer fires, the tick loop runs the Home's tick (which polls
    // its answers and notifies) and starts the next timer.
    auto tick = [&] {
        dispatcher->advance_clock(33ms);
        dispatcher->run_until_parked();
    };

    // The start-up job and the changelog fetch end, and the tick takes their answers, before the
    // frames count, so that nothing changes the Home's state but time while they do.
    const auto give_up = std::chrono::steady_clock::now() + 150s;  // only a guard against a hang
    auto settled = [](Home& h, lumo::Context<Home>&) {
        return h.job == NO_JOB &&
               (!h.changelog_rx || !std::holds_alternative<NoMessage>(h.changelog_rx->try_receive()));
    };
    while (!with_home(settled)) {
        ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the start-up job did not end";
        tick();
        std::this_thread::yield();
    }
    switch (param.state) {
        case State::Busiest:
            with_home([](Home& h, lumo::Context<Home>& cx) {
                h.splash = 1;
                h.splash_pinned = false;
                // Early in the fade from fonte to forge (frame() below keeps the frames in it):
                // no picture appears for the first time while they count.
                h.started = cx.app().background_executor().now() - FADE_START;
                h.changelog = launcher_test::long_changelog();
                h.expanded = {0, 1, 2};
                h.news_open = true;
                h.overlay = GearMenu{};
            });
            break;
        case State::Transferring:
            with_home([](Home& h, lumo::Context<Home>&) {
                // One painting, so that none appears for the first time however long it runs.
                h.splash_pinned = true;
                h.job = JOB_UPDATE;
                h.fresh = true;
                std::lock_guard lock(h.board->mutex);
                h.board->board.phase = 1;
                h.board->board.total = 1'234'567'890;
                h.board->board.done = 512'345'678;
                h.board->board.received = h.launcher->received_bytes();
            });
            break;
    }

    int frames_drawn = 0;
    auto frame = [&](bool print_stacks) {
        // The frames go round the cycle's ticks from 13.3 s, however many the warm-up needs, so
        // that they are a few frames seen again and again: the busiest never reach the end of
        // the fade (1.5 s from 13.2 s on), and the particles on screen, whose number varies with
        // the time, never come to a frame with more than every frame before it, which would
        // allocate for the first time after any warm-up.
        const auto at = FADE_START + 33ms * (frames_drawn % FADE_CYCLE);
        with_home(
            [&](Home& h, lumo::Context<Home>& cx) { h.started = cx.app().background_executor().now() + 33ms - at; });
        ++frames_drawn;
        FrameFigures figures;
        lumo_test::CountAllocations counting(print_stacks);
        tick();
        auto app = cell->borrow_mut();
        (void)app->update_window(*window, [&](const lumo::AnyView&, lumo::Window& w, lumo::App& a) {
            lumo::ArenaClearNeeded token = w.draw(a);
            w.platform_window().draw(w.rendered_frame().scene);
            std::move(token).clear(a);
            const lumo::Scene& scene = w.rendered_frame().scene;
            figures.quads = scene.quads().size();
            figures.glyphs = scene.monochrome_sprites().size();
            figures.pictures = scene.polychrome_sprites().size();
        });
        figures.allocations = counting.count();
        return figures;
    };
    for (int i = 0; i < param.settle_frames; ++i)
        frame(false);
    // Warm until the storage has reached its steady state: STEADY_IN_A_ROW frames in a row that
    // allocate nothing. They are the frames counted below (the same state a tick apart, the
    // busiest going round the same cycle), and what a frame uses stays with it: lists and maps
    // keep their capacity, and the block pool keeps per size class as many blocks as the thread
    // ever had out at once. So a frame allocates only when it needs more of something than every
    // frame before it; once a whole cycle of frames in a row found all they needed, each frame
    // the count can meet has met its worst, however long a loaded machine made the warm-up.
    int in_a_row = 0;
    for (int warm = 0; in_a_row < STEADY_IN_A_ROW; ++warm) {
        ASSERT_LT(warm, MOST_WARM_FRAMES) << "the frames never stopped allocating";
        in_a_row = frame(false).allocations == 0 ? in_a_row + 1 : 0;
    }
    for (int i = 0; i < 3; ++i) {
        const FrameFigures steady = frame(false);
        switch (param.state) {
            case State::Busiest:
                // Both paintings, the logo and the gears; the particles; the news and the menu's text.
                EXPECT_GE(steady.pictures, 4u);
                EXPECT_GT(steady.quads, 50u);
                EXPECT_GT(steady.glyphs, 500u);
                break;
            case State::Transferring:
                // The painting, the logo and the gear; the progress bar among the quads.
                EXPECT_GE(steady.pictures, 3u);
                EXPECT_GT(steady.quads, 10u);
                EXPECT_GT(steady.glyphs, 20u);
                break;
        }
        EXPECT_EQ(steady.allocations, 0u) << "frame " << i;
        if (steady.allocations != 0) {
            frame(true);
            break;
        }
    }
    if (param.state == State::Transferring) {
        // The frames counted showed the transfer: its title and its line without a rate.
        const Shown shown = with_home([](Home& h, lumo::Context<Home>&) { return h.frame_status(); });
        EXPECT_NE(shown.title.find("1,2"), std::string::npos) << shown.title;
        ASSERT_TRUE(shown.detail.has_value());
        EXPECT_NE(shown.detail->find("512"), std::string::npos) << *shown.detail;
        EXPECT_TRUE(shown.progress.has_value());
    }

    // The window goes with the App; the tick loop then ends.
    home.reset();
    window.reset();
    cell.reset();
    application.reset();
    dispatcher->advance_clock(10s);
    dispatcher->run_until_parked();
    fs::remove_all(data);
}

INSTANTIATE_TEST_SUITE_P(States, HomeSteadyFrame,
                         ::testing::Values(StateCase{"Busiest", State::Busiest, 0},
                                           StateCase{"Transferring", State::Transferring, 120}),
                         [](const ::testing::TestParamInfo<StateCase>& param_info) {
                             return std::string(param_info.param.name);
                         });

}  // namespace
}  // namespace launcher::window
