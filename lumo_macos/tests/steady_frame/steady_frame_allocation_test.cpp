// A steady frame through the macOS layer allocates nothing: a framework window over the
// stand-in's AppKit, headless, whose view is rebuilt every frame (divs with ids, hover styles
// and click listeners, text shaped by the Core Text text system, an image), is drawn whole and
// handed to its native window, whose MetalRenderer::draw encodes the frame, commits it and
// presents the layer's drawable; once warm a frame makes no heap allocation on the drawing
// thread, neither ours nor the system's (the objects it hands out per frame, the completion
// handler's block). A program of its own: it counts every allocation of the thread
// (lumo_test/allocation_count.hpp).
#include <AppKit/AppKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../window_scene.hpp"
#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/window/frame.hpp"
#include "lumo_macos/mac_platform_window.hpp"
#include "lumo_macos/platform.hpp"
#include "lumo_test/allocation_count.hpp"
#include "lumo_test/steady_frame_view.hpp"
#include "macos_services/testing/application.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"
#include "macos_services/testing/quartz_core.hpp"
#include "macos_services/testing/windows.hpp"

namespace {

using namespace lumo;
using lumo_test::SteadyFrameView;
namespace testing = macos_services::testing;

struct FrameFigures {
    std::uint64_t allocations = 0;
    std::uint64_t presented = 0;
    std::size_t images = 0;
    std::size_t glyphs = 0;
};

constexpr int WARM = 4;

// One frame a turn of the main queue, as the display link has them, so the turn's autorelease
// pool gives the drawable back; the last frame again with each allocation's stack printed when
// the steady ones allocated.
struct Frames {
    std::shared_ptr<lumo_macos::MacPlatform> platform;
    App* app = nullptr;
    AnyWindowHandle window;
    std::vector<FrameFigures> figures;
    bool traced = false;

    FrameFigures frame(bool print_stacks) {
        FrameFigures frame_figures;
        (void)app->update_window(window, [&](const AnyView&, Window& w, App& a) {
            {
                lumo_test::CountAllocations counting(print_stacks);
                w.refresh();
                ArenaClearNeeded token = w.draw(a);
                w.platform_window().draw(w.rendered_frame().scene);
                std::move(token).clear(a);
                frame_figures.allocations = counting.count();
            }
            const Scene& scene = w.rendered_frame().scene;
            frame_figures.images = scene.polychrome_sprites().size();
            frame_figures.glyphs = scene.monochrome_sprites().size();
            id layer = dynamic_cast<lumo_macos::MacPlatformWindow&>(w.platform_window()).native().layer();
            frame_figures.presented = testing::last_presented_frame(layer).count;
        });
        return frame_figures;
    }

    static void turn(void* context) noexcept {
        auto* self = static_cast<Frames*>(context);
        if (self->figures.size() < WARM + 2) {
            self->figures.push_back(self->frame(false));
        } else if (!self->traced && self->figures.back().allocations != 0) {
            self->traced = true;
            self->frame(true);
        } else {
            self->platform->quit();
            return;
        }
        dispatch_async_f(dispatch_get_main_queue(), self, turn);
    }
};

TEST(MacSteadyFrame, AllocatesNothingOnceWarm) {
    lumo_macos_tests::open_desktop(1);
    // Frames are drawn here, never by a display link.
    testing::ManualDisplayLinks manual_links;

    auto platform = std::make_shared<lumo_macos::MacPlatform>(false, nullptr);
    Frames frames;
    frames.platform = platform;
    Application::with_platform(platform).run([&](App& app) {
        WindowOptions options;
        options.window_bounds = WindowBounds::Windowed({{px(40), px(40)}, {px(400), px(1400)}});
        auto opened = app.open_window(std::move(options), [](Window&, App& window_app) {
            return window_app.new_entity<SteadyFrameView>(
                [](Context<SteadyFrameView>&) { return SteadyFrameView(SharedText::from_static("Noto Sans")); });
        });
        ASSERT_TRUE(opened) << opened.error().message();
        frames.app = &app;
        frames.window = *opened;
        dispatch_async_f(dispatch_get_main_queue(), &frames, Frames::turn);
    });
    ASSERT_EQ(frames.figures.size(), std::size_t{WARM + 2});
    {
        // The count sees what this thread allocates.
        lumo_test::CountAllocations probe;
        std::string made(100, 'x');
        asm volatile("" : : "r"(made.data()) : "memory");
        EXPECT_GE(probe.count(), 1u);
    }
    // The first frames grow every list, map, pool and the drawables to their working size.
    for (std::size_t i = WARM; i < frames.figures.size(); ++i) {
        const FrameFigures& steady = frames.figures[i];
        EXPECT_EQ(steady.images, 1u);
        EXPECT_GT(steady.glyphs, SteadyFrameView::ROWS * 8);
        // Each frame reached the layer.
        EXPECT_EQ(steady.presented, frames.figures[i - 1].presented + 1);
        EXPECT_EQ(steady.allocations, 0u) << "frame " << i;
    }

    lumo_macos_tests::close_desktop();
}

// The display link and the 33 ms timers hand work to the queues at every tick: once the queues
// have held their most, a round of such work allocates nothing on the thread that hands it over.
TEST(MacSteadyFrame, QueuesTakeWorkWithoutAllocatingOnceWarm) {
    constexpr int ITEMS = 100;
    std::atomic<int> done{0};
    auto count = [](void* context) noexcept { static_cast<std::atomic<int>*>(context)->fetch_add(1); };
    dispatch_queue_t global = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
    auto round = [&](bool print_stacks) {
        lumo_test::CountAllocations counting(print_stacks);
        done = 0;
        for (int i = 0; i < ITEMS; ++i)
            dispatch_async_f(dispatch_get_main_queue(), &done, count);
        testing::run_main_queue();
        for (int i = 0; i < ITEMS; ++i)
            dispatch_async_f(global, &done, count);
        while (done.load() < 2 * ITEMS)
            std::this_thread::yield();
        return counting.count();
    };
    for (int warm = 0; warm < 3; ++warm)
        (void)round(false);
    {
        // Every item waiting at once, as a loaded machine may leave them in any round: the
        // global queue holds its most.
        testing::HeldGlobalQueues held;
        for (int i = 0; i < ITEMS; ++i)
            dispatch_async_f(global, &done, count);
        EXPECT_EQ(held.run(), std::size_t{ITEMS});
    }
    for (int steady = 0; steady < 5; ++steady) {
        std::uint64_t allocations = round(false);
        EXPECT_EQ(allocations, 0u) << "round " << steady;
        if (allocations != 0) {
            (void)round(true);
            break;
        }
    }
}

}  // namespace
