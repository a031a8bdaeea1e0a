// A steady frame allocates nothing: a window over the test platform whose view is rebuilt
// every frame (divs with ids, hover styles and click listeners, text, an image) is drawn whole
// (render, layout, prepaint, paint, frame swap, hand-off to the platform window, arena
// cleared), and once warm a frame makes no heap allocation on the drawing thread. A program of
// its own: it counts every allocation of the thread (lumo_test/allocation_count.hpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/support/block_pool.hpp"
#include "lumo/window/frame.hpp"
#include "lumo_test/allocation_count.hpp"
#include "lumo_test/steady_frame_view.hpp"
#include "lumo_test/test_platform.hpp"

namespace lumo {
namespace {

using lumo_test::ManyRowsView;
using lumo_test::SteadyFrameView;

struct FrameFigures {
    std::uint64_t allocations = 0;
    std::size_t images = 0;
    std::size_t glyphs = 0;
    std::size_t quads = 0;
};

TEST(SteadyFrame, AllocatesNothingOnceWarm) {
    auto platform = std::make_shared<lumo_test::TestPlatform>();
    Application application = Application::with_platform(platform);
    AppCell::RefMut app = application.cell()->borrow_mut();
    WindowOptions options;
    options.window_bounds = WindowBounds::Windowed({{px(0), px(0)}, {px(400), px(1400)}});
    auto window = app->open_window(std::move(options), [](Window&, App& inner) {
        return inner.new_entity<SteadyFrameView>(
            [](Context<SteadyFrameView>&) { return SteadyFrameView(SharedText::from_static("Helvetica")); });
    });
    ASSERT_TRUE(window.has_value());

    // With print_stacks, each allocation's stack goes to standard error (under the sanitizer).
    // The count takes in the App's flush of effects at the end of the window's update.
    auto frame = [&](bool print_stacks) {
        FrameFigures figures;
        lumo_test::CountAllocations counting(print_stacks);
        (void)app->update_window(*window, [&](const AnyView&, Window& w, App& a) {
            w.refresh();
            ArenaClearNeeded token = w.draw(a);
            w.platform_window().draw(w.rendered_frame().scene);
            std::move(token).clear(a);
            const Scene& scene = w.rendered_frame().scene;
            figures.images = scene.polychrome_sprites().size();
            figures.glyphs = scene.monochrome_sprites().size();
            figures.quads = scene.quads().size();
        });
        figures.allocations = counting.count();
        return figures;
    };
    // The count sees what this thread allocates.
    {
        lumo_test::CountAllocations probe;
        std::string made(100, 'x');
        asm volatile("" : : "r"(made.data()) : "memory");
        EXPECT_GE(probe.count(), 1u);
    }
    // The first frames grow every list, map and pool to its working size.
    for (int i = 0; i < 3; ++i)
        frame(false);
    const FrameFigures steady = frame(false);
    EXPECT_EQ(steady.images, 1u);
    EXPECT_GT(steady.glyphs, SteadyFrameView::ROWS * 8);
    EXPECT_GE(steady.quads, SteadyFrameView::ROWS);
    EXPECT_EQ(steady.allocations, 0u);
    if (steady.allocations != 0)
        frame(true);
    EXPECT_EQ(frame(false).allocations, 0u);
}

TEST(SteadyFrame, ThousandsOfRowsAllocateNothingOnceWarm) {
    auto platform = std::make_shared<lumo_test::TestPlatform>();
    Application application = Application::with_platform(platform);
    AppCell::RefMut app = application.cell()->borrow_mut();
    WindowOptions options;
    options.window_bounds = WindowBounds::Windowed({{px(0), px(0)}, {px(800), px(600)}});
    auto window = app->open_window(std::move(options), [](Window&, App& inner) {
        return inner.new_entity<ManyRowsView>([](Context<ManyRowsView>&) { return ManyRowsView(); });
    });
    ASSERT_TRUE(window.has_value());
    auto frame = [&](bool print_stacks) {
        std::size_t quads = 0;
        lumo_test::CountAllocations counting(print_stacks);
        (void)app->update_window(*window, [&](const AnyView&, Window& w, App& a) {
            w.refresh();
            ArenaClearNeeded token = w.draw(a);
            w.platform_window().draw(w.rendered_frame().scene);
            std::move(token).clear(a);
            quads = w.rendered_frame().scene.quads().size();
        });
        return std::pair(counting.count(), quads);
    };
    for (int i = 0; i < 3; ++i)
        frame(false);
    const auto [allocations, quads] = frame(false);
    // The rows the window shows are painted.
    EXPECT_GE(quads, std::size_t{600 / 20});
    EXPECT_EQ(allocations, 0u);
    if (allocations != 0)
        frame(true);
}

// A frame gives back to the block pool every block it took, however many and however large
// (a frame of 64,000 rows has tens of megabytes of boxes out in one class; a list of 16,000
// children regrows past 64 KB): the next frame takes them all again without the system
// allocator.
TEST(SteadyFrame, BlockPoolKeepsWhatAFrameHadOutAtOnceAtAnySize) {
    struct Case {
        const char* name;
        std::size_t size;
        std::size_t blocks;
    };
    const Case cases[] = {
        {"5,000 boxes of 512 bytes", 512, 5000}, {"80,000 boxes of 512 bytes (40 MB)", 512, 80000},
        {"64 KB lists", 64 * 1024, 300},         {"lists of 100 KB", 100 * 1024, 3},
        {"a list of 1 MB", 1024 * 1024, 1},      {"lists of 3 MB", 3 * 1024 * 1024 + 16, 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::uint64_t second_round = 1;
        // A thread of its own starts with empty lists.
        std::thread([&] {
            std::vector<void*> blocks(c.blocks);
            for (int round = 0; round < 2; ++round) {
                lumo_test::CountAllocations counting;
                for (void*& block : blocks)
                    block = block_pool::allocate(c.size);
                for (void* block : blocks)
                    block_pool::deallocate(block, c.size);
                second_round = counting.count();
            }
        }).join();
        EXPECT_EQ(second_round, 0u);
    }
}

// A list that grows as a vector does, frame after frame, takes each of its sizes from the pool.
TEST(SteadyFrame, AListThatRegrowsEveryFrameTakesItsBlocksFromThePool) {
    std::uint64_t second_frame = 1;
    std::thread([&] {
        for (int frame = 0; frame < 2; ++frame) {
            lumo_test::CountAllocations counting;
            std::vector<int, block_pool::Allocator<int>> children;
            for (int i = 0; i < 200'000; ++i)
                children.push_back(i);
            second_frame = counting.count();
        }
    }).join();
    EXPECT_EQ(second_frame, 0u);
}

}  // namespace
}  // namespace lumo
