// The stand-in's CAMetalLayer: drawables of the drawable size from a pool of at most
// maximumDrawableCount textures; a texture serves again once its drawable is presented (or
// dropped) and released and another frame is shown, a main-queue item's at the item's end;
// nextDrawable waits for one up to its timeout; a size change or the layer's end frees them.
#include <Metal/Metal.h>
#include <QuartzCore/QuartzCore.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/metal.hpp"
#include "macos_services/testing/quartz_core.hpp"
#include "objc_test/messages.hpp"

namespace {

using macos_services::testing::last_presented_frame;
using macos_services::testing::layer_drawable_textures;
using macos_services::testing::live_metal_textures;
using macos_services::testing::set_next_drawable_timeout;

using objc_test::cls;
using objc_test::send;

struct QuartzCoreTest : ::testing::Test {
    void SetUp() override {
        pool = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        device = MTLCreateSystemDefaultDevice();
        queue = send<id>(device, "newCommandQueue");
        layer = send<id>(send<id>(cls("CAMetalLayer"), "alloc"), "init");
        send(layer, "setDevice:", device);
        send(layer, "setDrawableSize:", CGSize{3, 2});
        set_next_drawable_timeout(std::chrono::milliseconds(0));
    }
    void TearDown() override {
        send(pool, "drain");
        send(layer, "release");
        send(queue, "release");
        send(device, "release");
        set_next_drawable_timeout(std::chrono::milliseconds(1000));
    }
    // A drawable the caller owns (retained; the autorelease pool does not hold it).
    id take() {
        id inner = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        id d = send<id>(layer, "nextDrawable");
        if (d)
            send(d, "retain");
        send(inner, "drain");
        return d;
    }
    // Clears the drawable's texture to a colour and presents it through a command buffer.
    void present(id drawable, double red) {
        id inner = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        id buffer = send<id>(queue, "commandBuffer");
        id pass = send<id>(cls("MTLRenderPassDescriptor"), "renderPassDescriptor");
        id a = send<id>(send<id>(pass, "colorAttachments"), "objectAtIndexedSubscript:", NSUInteger{0});
        send(a, "setTexture:", send<id>(drawable, "texture"));
        send(a, "setLoadAction:", MTLLoadAction{MTLLoadActionClear});
        send(a, "setStoreAction:", MTLStoreAction{MTLStoreActionStore});
        send(a, "setClearColor:", MTLClearColorMake(red, 0, 0, 1));
        send(send<id>(buffer, "renderCommandEncoderWithDescriptor:", pass), "endEncoding");
        send(buffer, "presentDrawable:", drawable);
        send(buffer, "commit");
        send(inner, "drain");
    }
    id pool = nil, device = nil, queue = nil, layer = nil;
};

TEST_F(QuartzCoreTest, PresentingThroughACommandBufferShowsTheFrame) {
    id d = take();
    ASSERT_NE(d, nil);
    EXPECT_EQ(send<NSUInteger>(send<id>(d, "texture"), "width"), 3u);
    EXPECT_EQ(last_presented_frame(layer).count, 0u);
    present(d, 1);
    send(d, "release");
    const auto shown = last_presented_frame(layer);
    ASSERT_EQ(shown.count, 1u);
    ASSERT_EQ(shown.width, 3u);
    ASSERT_EQ(shown.height, 2u);
    EXPECT_EQ((std::vector<std::uint8_t>(shown.bgra.begin(), shown.bgra.begin() + 4)),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
}

// What is in use: drawables alive (presented or not) and the shown frame. With all of the
// pool's textures in use nextDrawable gives nil after its timeout (here none).
TEST_F(QuartzCoreTest, AllTexturesInUseGiveNoDrawable) {
    struct Case {
        NSUInteger maximum;
        int alive;       // drawables taken and still held
        bool one_shown;  // one more taken, presented and released
        bool another;    // whether one more is handed out
    } cases[] = {
        {3, 3, false, false}, {3, 2, true, false}, {3, 1, true, true},
        {2, 2, false, false}, {2, 1, true, false}, {2, 0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "maximum " << c.maximum << ", alive " << c.alive << ", shown " << c.one_shown);
        id fresh = send<id>(send<id>(cls("CAMetalLayer"), "alloc"), "init");
        std::swap(fresh, layer);
        send(layer, "setDevice:", device);
        send(layer, "setDrawableSize:", CGSize{3, 2});
        send(layer, "setMaximumDrawableCount:", c.maximum);
        std::vector<id> held;
        if (c.one_shown) {
            id d = take();
            ASSERT_NE(d, nil);
            present(d, 1);
            send(d, "release");
        }
        for (int i = 0; i < c.alive; ++i) {
            held.push_back(take());
            ASSERT_NE(held.back(), nil);
        }
        id next = take();
        EXPECT_EQ(next != nil, c.another);
        if (next)
            send(next, "release");
        // The first one released serves again.
        if (!held.empty()) {
            send(held.front(), "release");
            held.erase(held.begin());
            id again = take();
            EXPECT_NE(again, nil);
            send(again, "release");
        }
        for (id d : held)
            send(d, "release");
        EXPECT_LE(layer_drawable_textures(layer), c.maximum);
        send(layer, "release");
        layer = fresh;
    }
}

TEST_F(QuartzCoreTest, FramesReuseThePoolsTextures) {
    const std::size_t textures_before = live_metal_textures();
    std::set<id> seen;
    for (int frame = 0; frame < 30; ++frame) {
        id d = take();
        ASSERT_NE(d, nil) << "frame " << frame;
        seen.insert(send<id>(d, "texture"));
        present(d, frame % 2);
        send(d, "release");
    }
    EXPECT_EQ(last_presented_frame(layer).count, 30u);
    // One shown and one being drawn: two textures serve every frame.
    EXPECT_EQ(seen.size(), 2u);
    EXPECT_EQ(layer_drawable_textures(layer), 2u);
    EXPECT_EQ(live_metal_textures(), textures_before + 2);
}

TEST_F(QuartzCoreTest, ADroppedDrawableServesAgainWithoutBeingPresented) {
    id first = take();
    ASSERT_NE(first, nil);
    id texture = send<id>(first, "texture");
    send(first, "release");
    id second = take();
    ASSERT_NE(second, nil);
    EXPECT_EQ(send<id>(second, "texture"), texture);
    send(second, "release");
    EXPECT_EQ(last_presented_frame(layer).count, 0u);
}

TEST_F(QuartzCoreTest, NextDrawableWaitsForOneToComeBack) {
    set_next_drawable_timeout(std::chrono::seconds(60));  // a bound, never reached when it works
    std::vector<id> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(take());
    id given_texture = send<id>(held[1], "texture");
    std::thread giver([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        send(held[1], "release");
    });
    id d = take();
    giver.join();
    ASSERT_NE(d, nil);
    EXPECT_EQ(send<id>(d, "texture"), given_texture);
    send(d, "release");
    send(held[0], "release");
    send(held[2], "release");
}

// A frame drawn by an item of the main queue takes its drawable autoreleased: the queue drains a
// pool around each item, as the system's loop does every turn, so the drawable comes back when
// the item ends, whoever runs the queue (here a test inside a pool of its own, which would
// otherwise keep every item's drawable until it drains).
TEST_F(QuartzCoreTest, DrawablesTakenInMainQueueItemsComeBackWhenEachItemEnds) {
    struct Items {
        id layer;
        int given = 0;
    } items{layer};
    for (int i = 0; i < 3; ++i)
        dispatch_async_f(dispatch_get_main_queue(), &items, [](void* context) {
            auto* it = static_cast<Items*>(context);
            it->given += send<id>(it->layer, "nextDrawable") != nil ? 1 : 0;  // autoreleased
        });
    macos_services::testing::run_main_queue();
    ASSERT_EQ(items.given, 3);
    id d = take();
    EXPECT_NE(d, nil) << "the items' drawables are still out";
    if (d)
        send(d, "release");
}

TEST_F(QuartzCoreTest, ASizeChangeFreesTheTexturesOfTheOldSize) {
    const std::size_t textures_before = live_metal_textures();
    id shown = take();
    present(shown, 1);
    send(shown, "release");
    id spare = take();
    id held = take();
    ASSERT_NE(held, nil);
    send(spare, "release");  // free now, of the old size
    EXPECT_EQ(live_metal_textures(), textures_before + 3);

    send(layer, "setDrawableSize:", CGSize{5, 4});
    // The free one goes at once; the held one and the shown frame stay while in use.
    EXPECT_EQ(live_metal_textures(), textures_before + 2);
    EXPECT_EQ(last_presented_frame(layer).width, 3u);
    send(held, "release");
    EXPECT_EQ(live_metal_textures(), textures_before + 1);

    id d = take();
    ASSERT_NE(d, nil);
    EXPECT_EQ(send<NSUInteger>(send<id>(d, "texture"), "width"), 5u);
    present(d, 0);
    send(d, "release");
    // The old shown frame went when the new one was shown.
    EXPECT_EQ(live_metal_textures(), textures_before + 1);
    EXPECT_EQ(last_presented_frame(layer).width, 5u);

    send(layer, "release");
    layer = nil;
    EXPECT_EQ(live_metal_textures(), textures_before);
}

}  // namespace
