// The stand-in's CAMetalLayer: drawables of the drawable size, three out at most, presenting
// through a command buffer keeps the frame and frees the drawable.
#include <QuartzCore/QuartzCore.h>
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "macos_services/testing/metal.hpp"
#include "macos_services/testing/quartz_core.hpp"

namespace {

template <class R = void, class... A>
R send(id receiver, const char* selector, A... args) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(receiver, sel_registerName(selector), args...);
}
id cls(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }

struct QuartzCoreTest : ::testing::Test {
    void SetUp() override {
        pool = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        device = MTLCreateSystemDefaultDevice();
        layer = send<id>(send<id>(cls("CAMetalLayer"), "alloc"), "init");
        send(layer, "setDevice:", device);
        send(layer, "setDrawableSize:", CGSize{3, 2});
        macos_services::testing::set_next_drawable_timeout(std::chrono::milliseconds(0));
    }
    void TearDown() override {
        send(pool, "drain");
        send(layer, "release");
        send(device, "release");
        macos_services::testing::set_next_drawable_timeout(std::chrono::milliseconds(1000));
    }
    id pool = nil, device = nil, layer = nil;
};

TEST_F(QuartzCoreTest, ThreeDrawablesAtMostUntilOneIsPresented) {
    std::vector<id> out;
    for (int i = 0; i < 3; ++i) {
        id d = send<id>(layer, "nextDrawable");
        ASSERT_NE(d, nil);
        EXPECT_EQ(send<NSUInteger>(send<id>(d, "texture"), "width"), 3u);
        out.push_back(d);
    }
    EXPECT_EQ(send<id>(layer, "nextDrawable"), nil);  // the debug timeout, not a hang

    // Clear one to red through a command buffer that presents it.
    id queue = send<id>(device, "newCommandQueue");
    id buffer = send<id>(queue, "commandBuffer");
    id pass = send<id>(cls("MTLRenderPassDescriptor"), "renderPassDescriptor");
    id a = send<id>(send<id>(pass, "colorAttachments"), "objectAtIndexedSubscript:", NSUInteger{0});
    send(a, "setTexture:", send<id>(out[1], "texture"));
    send(a, "setLoadAction:", MTLLoadAction{MTLLoadActionClear});
    send(a, "setStoreAction:", MTLStoreAction{MTLStoreActionStore});
    send(a, "setClearColor:", MTLClearColorMake(1, 0, 0, 1));
    send(send<id>(buffer, "renderCommandEncoderWithDescriptor:", pass), "endEncoding");
    send(buffer, "presentDrawable:", out[1]);
    EXPECT_EQ(macos_services::testing::last_presented_frame(layer).count, 0u);
    send(buffer, "commit");
    send(queue, "release");

    const auto shown = macos_services::testing::last_presented_frame(layer);
    ASSERT_EQ(shown.count, 1u);
    ASSERT_EQ(shown.width, 3u);
    ASSERT_EQ(shown.height, 2u);
    EXPECT_EQ((std::vector<std::uint8_t>(shown.bgra.begin(), shown.bgra.begin() + 4)),
              (std::vector<std::uint8_t>{0, 0, 255, 255}));
    EXPECT_NE(send<id>(layer, "nextDrawable"), nil);
}

}  // namespace
