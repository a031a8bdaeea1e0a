// The renderer through the stand-in's Metal and CAMetalLayer: frames are read back from what the
// layer presented; buffer packing, growth and pooling are read from the pool and the writer.
#include "lumo_apple/metal_renderer.hpp"

#include <CoreVideo/CoreVideo.h>
#include <Metal/Metal.h>
#include <QuartzCore/QuartzCore.h>
#include <gtest/gtest.h>
#include <png.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "lumo/support/log.hpp"
#include "macos_services/testing/metal.hpp"
#include "macos_services/testing/metal_rasterizer.hpp"
#include "macos_services/testing/quartz_core.hpp"
#include "objc_test/messages.hpp"

namespace lumo {

// Paths only reach a scene by replay; the renderer's tests put them in directly.
struct SceneTestAccess {
    static void insert_path(Scene& scene, Path path) { scene.insert(std::move(path)); }
    static void insert_surface(Scene& scene, PaintSurface surface) { scene.insert(std::move(surface)); }
};

}  // namespace lumo

namespace lumo_apple {
namespace {

using lumo::Bounds;
using lumo::ScaledPixels;

using objc_test::cls;
using objc_test::send;

// Takes an origin and a size, not two corners.
Bounds<ScaledPixels> rect(float x, float y, float w, float h) {
    return {{ScaledPixels(x), ScaledPixels(y)}, {ScaledPixels(w), ScaledPixels(h)}};
}
// A 4096 x 4096 mask covers every drawable used here, so this mask never clips a primitive.
const lumo::ContentMask<ScaledPixels> WHOLE{rect(0, 0, 4096, 4096)};

lumo::Quad quad(Bounds<ScaledPixels> bounds, lumo::Hsla colour) {
    lumo::Quad q;
    q.bounds = bounds;
    q.content_mask = WHOLE;
    q.background = lumo::Background::solid_color(colour);
    return q;
}

// The three vertices are bottom-left, bottom-right and top-middle of bounds. For example, (6, 34,
// 16, 12) gives (6, 46), (22, 46) and (14, 34).
lumo::Path path(Bounds<ScaledPixels> bounds, lumo::DrawOrder order, lumo::Hsla colour) {
    lumo::Path p;
    p.order = order;
    p.bounds = bounds;
    p.content_mask = WHOLE;
    p.fill = lumo::Background::solid_color(colour);
    const float x0 = bounds.origin.x.value, y0 = bounds.origin.y.value;
    const float x1 = x0 + bounds.size.width.value, y1 = y0 + bounds.size.height.value;
    // A triangle with curve coordinates that keep every point inside (s² - t < 0 for (0, 1)).
    for (auto [x, y] : {std::pair{x0, y1}, std::pair{x1, y1}, std::pair{(x0 + x1) / 2, y0}})
        p.vertices.push_back({{ScaledPixels(x), ScaledPixels(y)}, {0.0f, 1.0f}, WHOLE});
    return p;
}

// Every log line while alive.
class LogCapture {
public:
    // Installs a sink that appends each record's message, and keeps the sink it replaced. The lock
    // guards lines_ because records may be logged from more than one thread.
    LogCapture() {
        previous_ = lumo::log::set_sink([this](const lumo::log::Record& r) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(r.message);
        });
    }
    // Puts the replaced sink back, so later tests log as before.
    ~LogCapture() { lumo::log::set_sink(std::move(previous_)); }
    // Matches a whole line exactly, not a substring.
    bool saw(const std::string& text) {
        std::lock_guard lock(mutex_);
        for (const auto& line : lines_)
            if (line == text)
                return true;
        return false;
    }

private:
    lumo::log::Sink previous_;
    std::mutex mutex_;
    std::vector<std::string> lines_;
};

class MetalRendererTest : public ::testing::Test {
protected:
    // The autorelease pool catches objects the renderer autoreleases during a test. The buffer
    // pool is shared with the renderer so tests can read its idle_count and buffer_size.
    void SetUp() override {
        autorelease_pool = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        macos_services::testing::set_metal_raster_threads(2);
        pool = std::make_shared<InstanceBufferPool>();
        renderer = new_renderer(pool, nil, nil, {}, false);
    }
    // Held completions run first, so no frame is still pending when the renderer is destroyed. The
    // renderer goes before the autorelease pool is drained.
    void TearDown() override {
        macos_services::testing::hold_metal_completions(false);
        macos_services::testing::run_held_metal_completions();
        renderer.reset();
        send(autorelease_pool, "drain");
        macos_services::testing::set_metal_raster_threads(0);
    }

    // The frame's count is how many frames the layer has presented so far, and bgra holds the last
    // one.
    macos_services::testing::PresentedFrame frame() {
        return macos_services::testing::last_presented_frame(renderer->layer());
    }
    static macos_services::testing::PresentedFrame frame_of(MetalRenderer& r) {
        return macos_services::testing::last_presented_frame(r.layer());
    }

    id autorelease_pool = nil;
    std::shared_ptr<InstanceBufferPool> pool;
    std::unique_ptr<MetalRenderer> renderer;
};

TEST_F(MetalRendererTest, LayerIsSetUpForTheWindow) {
    id layer = renderer->layer();
    EXPECT_EQ(send<MTLPixelFormat>(layer, "pixelFormat"), MTLPixelFormatBGRA8Unorm);
    EXPECT_TRUE(send<bool>(layer, "isOpaque"));
    // Three drawables, the most the layer may hand out at once.
    EXPECT_EQ(send<NSUInteger>(layer, "maximumDrawableCount"), 3u);
    // 0x12 is kCALayerWidthSizable (2) plus kCALayerHeightSizable (16).
    EXPECT_EQ(send<CAAutoresizingMask>(layer, "autoresizingMask"), 0x12u);
    renderer->update_transparency(true);
    EXPECT_FALSE(send<bool>(layer, "isOpaque"));
    renderer->set_presents_with_transaction(true);
    EXPECT_TRUE(send<bool>(layer, "presentsWithTransaction"));
}

TEST_F(MetalRendererTest, EmptySceneIsOpaqueBlackOrTransparent) {
    // An empty scene clears to opaque black: every pixel is B, G, R = 0 with alpha 255.
    renderer->update_drawable_size(8, 6);
    lumo::Scene scene;
    scene.finish();
    renderer->draw(scene);
    auto shown = frame();
    ASSERT_EQ(shown.count, 1u);
    ASSERT_EQ(shown.width, 8u);
    ASSERT_EQ(shown.height, 6u);
    for (std::size_t i = 0; i < shown.bgra.size(); i += 4)
        ASSERT_EQ((std::vector<std::uint8_t>(shown.bgra.begin() + i, shown.bgra.begin() + i + 4)),
                  (std::vector<std::uint8_t>{0, 0, 0, 255}));

    // Transparent, and presented inside the call with the transaction mode on.
    renderer->update_transparency(true);
    renderer->set_presents_with_transaction(true);
    renderer->draw(scene);
    shown = frame();
    // A count of 2 shows the second frame was presented before draw returned.
    ASSERT_EQ(shown.count, 2u);
    for (auto byte : shown.bgra)
        ASSERT_EQ(byte, 0);
}

TEST_F(MetalRendererTest, NoDrawableSkipsTheFrameWithItsLogLine) {
    LogCapture log;
    lumo::Scene scene;
    scene.finish();
    // With a 0 x 0 drawable size no drawable is available, so the frame is dropped after the log
    // line and nothing is presented.
    renderer->draw(scene);  // drawable size still 0 x 0
    EXPECT_TRUE(log.saw("failed to retrieve next drawable, drawable size: Size { 0 × 0 }"));
    EXPECT_EQ(frame().count, 0u);
}

// --- PNG golden of one of each primitive the renderer draws here.

void expect_golden(const macos_services::testing::PresentedFrame& shown, const std::string& name) {
    std::vector<std::uint8_t> rgba(shown.bgra.size());
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = shown.bgra[i + 2];
        rgba[i + 1] = shown.bgra[i + 1];
        rgba[i + 2] = shown.bgra[i];
        rgba[i + 3] = shown.bgra[i + 3];
    }
    const auto path = std::filesystem::path(LUMO_APPLE_GOLDEN_DIR) / (name + ".png");
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (std::getenv("LUMO_UPDATE_GOLDENS")) {
        image.width = shown.width;
        image.height = shown.height;
        image.format = PNG_FORMAT_RGBA;
        ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) << path;
        return;
    }
    ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << "missing golden " << path;
    image.format = PNG_FORMAT_RGBA;
    // PNG_IMAGE_SIZE is read after the format is set to RGBA, so it is width x height x 4 bytes.
    std::vector<std::uint8_t> want(PNG_IMAGE_SIZE(image));
    ASSERT_EQ(image.width, shown.width);
    ASSERT_EQ(image.height, shown.height);
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, want.data(), 0, nullptr));
    // worst is the largest difference of any single channel.
    int worst = 0;
    for (std::size_t i = 0; i < rgba.size(); ++i)
        worst = std::max(worst, std::abs(int(rgba[i]) - int(want[i])));
    EXPECT_LE(worst, 2) << name;  // float maths: a libm may move a value across a rounding step
}

TEST_F(MetalRendererTest, OneOfEachPrimitiveMatchesTheGolden) {
    renderer->update_drawable_size(64, 48);
    lumo::Scene scene;

    lumo::Shadow shadow;
    shadow.bounds = rect(4, 4, 20, 14);
    shadow.content_mask = WHOLE;
    shadow.blur_radius = ScaledPixels(3);
    shadow.color = {0.0f, 0.0f, 1.0f, 0.6f};
    shadow.element_bounds = shadow.bounds;
    scene.insert_primitive(shadow);

    auto q = quad(rect(30, 4, 28, 16), {0.6f, 0.8f, 0.5f, 1.0f});
    q.corner_radii = {ScaledPixels(5), ScaledPixels(5), ScaledPixels(5), ScaledPixels(5)};
    q.border_widths = {ScaledPixels(2), ScaledPixels(2), ScaledPixels(2), ScaledPixels(2)};
    q.border_color = {0.1f, 0.9f, 0.5f, 1.0f};
    scene.insert_primitive(q);

    lumo::Underline underline;
    underline.bounds = rect(4, 26, 24, 3);
    underline.content_mask = WHOLE;
    underline.color = {0.3f, 1.0f, 0.5f, 1.0f};
    underline.thickness = ScaledPixels(2);
    scene.insert_primitive(underline);

    // A 6 x 6 coverage square and a 4 x 4 image from the atlas.
    auto& atlas = *renderer->sprite_atlas();
    auto mono_tile = atlas.get_or_insert_with(
        {lumo::SvgAtlasKey{lumo::SharedText("dot.svg"), {lumo::DevicePixels(6), lumo::DevicePixels(6)}}}, [] {
            return lumo::Result<std::optional<lumo::AtlasRaster>>(
                lumo::AtlasRaster{{lumo::DevicePixels(6), lumo::DevicePixels(6)}, std::vector<std::uint8_t>(36, 200)});
        });
    ASSERT_TRUE(mono_tile && *mono_tile);
    lumo::MonochromeSprite mono;
    mono.bounds = rect(34, 26, 6, 6);
    mono.content_mask = WHOLE;
    mono.color = {0.0f, 1.0f, 0.5f, 1.0f};
    mono.tile = **mono_tile;
    scene.insert_primitive(mono);

    auto poly_tile = atlas.get_or_insert_with({lumo::ImageAtlasKey{7, 0}}, [] {
        std::vector<std::uint8_t> bgra;
        for (int i = 0; i < 16; ++i)
            bgra.insert(bgra.end(), {std::uint8_t(i * 16), 128, std::uint8_t(255 - i * 16), 255});
        return lumo::Result<std::optional<lumo::AtlasRaster>>(
            lumo::AtlasRaster{{lumo::DevicePixels(4), lumo::DevicePixels(4)}, std::move(bgra)});
    });
    ASSERT_TRUE(poly_tile && *poly_tile);
    lumo::PolychromeSprite poly;
    poly.bounds = rect(44, 26, 8, 8);
    poly.content_mask = WHOLE;
    poly.tile = **poly_tile;
    scene.insert_primitive(poly);

    lumo::SceneTestAccess::insert_path(scene, path(rect(6, 34, 16, 12), 50, {0.15f, 1.0f, 0.5f, 1.0f}));
    scene.finish();

    renderer->draw(scene);
    auto shown = frame();
    ASSERT_EQ(shown.count, 1u);
    expect_golden(shown, "renderer_primitives");
    // The path drew inside its triangle and nothing outside its bounds.
    auto pixel = [&](int x, int y) { return &shown.bgra[(y * 64 + x) * 4]; };
    EXPECT_GT(pixel(14, 42)[2], 200);
    EXPECT_EQ(pixel(2, 44)[2], 0);
}

// Video surfaces: a 2 x 2 BGRA image stretched over 8 x 8 pixels keeps each texel at its corner
// (linear sampling clamps there), and a 420f image of mid-grey Y, Cb and Cr converts to the
// full-range BT.601 colour; the mask clips.
TEST_F(MetalRendererTest, SurfacesInBgraAnd420fThroughTheTextureCache) {
    renderer->update_drawable_size(24, 8);
    // The buffer is retained for the shared_ptr and released by its deleter. This lets the test
    // drop its own references after scene.finish while the scene keeps the buffers alive.
    auto surface = [](CVPixelBufferRef buffer, float x) {
        lumo::PaintSurface s;
        s.bounds = rect(x, 0, 8, 8);
        s.content_mask = WHOLE;
        s.image_buffer = std::shared_ptr<void>(CVPixelBufferRetain(buffer),
                                               [](void* b) { CVPixelBufferRelease(static_cast<CVPixelBufferRef>(b)); });
        return s;
    };
    CVPixelBufferRef bgra = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 2, 2, kCVPixelFormatType_32BGRA, nullptr, &bgra), kCVReturnSuccess);
    // In BGRA order: red top-left, green top-right, blue bottom-left, white bottom-right.
    const std::uint8_t texels[16] = {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255, 255, 255, 255, 255};
    std::memcpy(CVPixelBufferGetBaseAddressOfPlane(bgra, 0), texels, sizeof(texels));
    CVPixelBufferRef yuv = nullptr;
    ASSERT_EQ(CVPixelBufferCreate(nullptr, 4, 4, kCVPixelFormatType_420YpCbCr8BiPlanarFullRange, nullptr, &yuv),
              kCVReturnSuccess);
    // Full-range 420f is two planes: 4 x 4 luma (16 bytes) and interleaved Cb/Cr at half
    // resolution, 2 x 2 pairs (8 bytes).
    ASSERT_EQ(CVPixelBufferGetPlaneCount(yuv), 2u);
    ASSERT_EQ(CVPixelBufferGetWidthOfPlane(yuv, 1), 2u);
    std::memset(CVPixelBufferGetBaseAddressOfPlane(yuv, 0), 128, 16);
    std::memset(CVPixelBufferGetBaseAddressOfPlane(yuv, 1), 128, 8);

    lumo::Scene scene;
    lumo::SceneTestAccess::insert_surface(scene, surface(bgra, 0));
    lumo::PaintSurface clipped = surface(yuv, 8);
    // The mask spans x 8 to 14 of the surface's 8 to 16, so columns 14 and 15 keep the cleared
    // black.
    clipped.content_mask = {rect(8, 0, 6, 8)};
    lumo::SceneTestAccess::insert_surface(scene, clipped);
    scene.finish();
    CVPixelBufferRelease(bgra);
    CVPixelBufferRelease(yuv);
    renderer->draw(scene);
    auto shown = frame();
    ASSERT_EQ(shown.width, 24u);
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* b = &shown.bgra[(y * shown.width + x) * 4];
        return std::array<int, 4>{b[0], b[1], b[2], b[3]};
    };
    EXPECT_EQ(pixel(0, 0), (std::array<int, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(7, 0), (std::array<int, 4>{0, 255, 0, 255}));
    EXPECT_EQ(pixel(0, 7), (std::array<int, 4>{255, 0, 0, 255}));
    EXPECT_EQ(pixel(7, 7), (std::array<int, 4>{255, 255, 255, 255}));
    // Every sample is v = 128 / 255. The entries are B = Y + 1.772 (Cb - 0.5), G = Y - 0.3441 (Cb
    // - 0.5) - 0.7141 (Cr - 0.5), and R = Y + 1.402 (Cr - 0.5), expanded and written in BGRA
    // order.
    const float v = 128.0f / 255.0f;
    const std::array<int, 4> grey{macos_services::testing::unorm8(v + 1.772f * v - 0.886f),
                                  macos_services::testing::unorm8(v - 0.3441f * v - 0.7141f * v + 0.5291f),
                                  macos_services::testing::unorm8(v + 1.402f * v - 0.701f), 255};
    EXPECT_EQ(pixel(10, 4), grey);
    EXPECT_EQ(pixel(13, 4), grey);
    EXPECT_EQ(pixel(14, 4), (std::array<int, 4>{0, 0, 0, 255}));  // beyond the mask
}

// Text here is grayscale (windows do not allow subpixel text), so no scene carries subpixel
// sprites; one that did would be a broken invariant, and stops.
using MetalRendererDeathTest = MetalRendererTest;

// The tile is marked Subpixel, so drawing reaches the subpixel batch, which aborts.
TEST_F(MetalRendererDeathTest, SubpixelBatchIsFatal) {
    renderer->update_drawable_size(8, 8);
    lumo::Scene scene;
    lumo::SubpixelSprite sprite;
    sprite.bounds = rect(0, 0, 4, 4);
    sprite.content_mask = WHOLE;
    sprite.tile.texture_id = {0, lumo::AtlasTextureKind::Subpixel};
    scene.insert_primitive(sprite);
    scene.finish();
    EXPECT_DEATH(renderer->draw(scene), "internal error: entered unreachable code");
}

// Without any Metal device the renderer cannot exist: it logs why and the process exits with 1.
TEST(MetalRendererNoDeviceDeathTest, ExitsWithItsLogLine) {
    // The sink writes each message to stderr at Trace level, so the exit's output can be matched
    // against the expected log line. With no devices, new_renderer must exit with code 1 before
    // returning.
    EXPECT_EXIT(
        {
            lumo::log::set_sink(
                [](const lumo::log::Record& r) {
                    std::fprintf(stderr, "%.*s\n", int(r.message.size()), r.message.data());
                },
                lumo::log::Level::Trace);
            macos_services::testing::set_metal_devices_available(false);
            new_renderer(std::make_shared<InstanceBufferPool>(), nil, nil, {}, false);
        },
        ::testing::ExitedWithCode(1), "unable to access a compatible graphics device");
}

// Paths that share one draw order give one sprite each, in order. Mixed orders give a single
// sprite over their union: (0,0,4,4) and (20,5,4,4) span x 0 to 24 and y 0 to 9.
TEST(PathSprites, EqualOrdersGiveOneSpriteEachMixedOrdersOneUnion) {
    const lumo::Hsla red{0.0f, 1.0f, 0.5f, 1.0f};
    std::vector<lumo::Path> same{path(rect(0, 0, 4, 4), 3, red), path(rect(10, 0, 4, 4), 3, red),
                                 path(rect(20, 5, 4, 4), 3, red)};
    // The stale entry shows path_sprites clears the vector before filling it.
    std::vector<PathSprite> sprites{{rect(9, 9, 9, 9)}};  // replaced, not appended to
    path_sprites(same, sprites);
    ASSERT_EQ(sprites.size(), 3u);
    EXPECT_EQ(sprites[1].bounds, rect(10, 0, 4, 4));

    std::vector<lumo::Path> mixed{path(rect(0, 0, 4, 4), 3, red), path(rect(20, 5, 4, 4), 4, red)};
    path_sprites(mixed, sprites);
    ASSERT_EQ(sprites.size(), 1u);
    EXPECT_EQ(sprites[0].bounds, rect(0, 0, 24, 9));

    // Clipped by the content mask, never negative.
    auto clipped = path(rect(0, 0, 10, 10), 1, red);
    clipped.content_mask = {rect(5, 2, 100, 3)};
    // The path (0,0,10,10) intersected with the mask (5,2,100,3) covers x 5 to 10 and y 2 to 5.
    EXPECT_EQ(clipped_bounds(clipped), rect(5, 2, 5, 3));
    clipped.content_mask = {rect(20, 20, 5, 5)};
    // With no overlap, the result sits at the mask's origin with zero size.
    EXPECT_EQ(clipped_bounds(clipped), rect(20, 20, 0, 0));
}

TEST_F(MetalRendererTest, PathsAfterAZeroWidthResizeFailTheFrame) {
    renderer->update_drawable_size(16, 16);
    // A 16 x 16 drawable has a path intermediate texture, but a zero width removes it.
    EXPECT_TRUE(renderer->has_path_intermediate_texture());
    renderer->update_drawable_size(0, 16);
    EXPECT_FALSE(renderer->has_path_intermediate_texture());

    lumo::Scene scene;
    lumo::SceneTestAccess::insert_path(scene, path(rect(0, 0, 8, 8), 1, {0.0f, 1.0f, 0.5f, 1.0f}));
    scene.finish();
    // A 16 x 16 BGRA target made from an autoreleased descriptor, so render_frame can run without
    // a drawable. The texture itself is released at the end.
    id target = send<id>(renderer->device(), "newTextureWithDescriptor:", [] {
        id d = send<id>(cls("MTLTextureDescriptor"), "new");
        send(d, "setWidth:", NSUInteger{16});
        send(d, "setHeight:", NSUInteger{16});
        send(d, "setPixelFormat:", MTLPixelFormat{MTLPixelFormatBGRA8Unorm});
        send(d, "autorelease");
        return d;
    }());
    // render_frame reports the failure as an error, which lets the test read the message.
    auto result = renderer->render_frame(scene, target, 16, 16);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "missing path intermediate texture");
    send(target, "release");
    // The frame's buffer went back nowhere: released with the frame.
    EXPECT_EQ(pool->idle_count(), 0u);
}

TEST_F(MetalRendererTest, ArraysStartAt256ByteBoundaries) {
    // The writer draws its buffers from the shared pool and aligns the start of each array to 256
    // bytes.
    InstanceBufferWriter writer(renderer->device(), pool, true);
    std::vector<std::uint8_t> bytes(3000, 1);
    auto first = writer.write(bytes.data(), 3000);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->offset, 0u);
    auto second = writer.write(bytes.data(), 10);
    ASSERT_TRUE(second);
    // 3000 bytes round up to 3072 (12 x 256). The next start after 3072 + 10 = 3082 is 3328 (13 x
    // 256).
    EXPECT_EQ(second->offset, 3072u);
    // A zero-length array still moves the running offset to the next boundary.
    auto empty = writer.write(nullptr, 0);
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->offset, 3328u);
    auto after = writer.write(bytes.data(), 1);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->offset, 3328u);
}

TEST_F(MetalRendererTest, QuadsBeyondThePoolGrowItWithTheInfoLine) {
    LogCapture log;
    renderer->update_drawable_size(32, 32);
    lumo::Scene scene;
    // 20,000 quads = 3,200,000 bytes: above 2 MiB, so a 4 MiB buffer.
    for (int i = 0; i < 20000; ++i)
        scene.insert_primitive(quad(rect(float(i % 30), 1, 1, 1), {0.0f, 1.0f, 0.5f, 1.0f}));
    scene.finish();
    renderer->draw(scene);
    EXPECT_EQ(frame().count, 1u);
    // 4 MiB is 4194304 bytes, the number in the info line.
    EXPECT_EQ(pool->buffer_size(), 4u * 1024 * 1024);
    EXPECT_TRUE(log.saw("increased instance buffer size to 4194304"));
    // The frame's last buffer is of the new size and came back; the replaced 2 MiB one did not.
    EXPECT_EQ(pool->idle_count(), 1u);
}

// Growth is refused past MAX_INSTANCE_BUFFER_SIZE (268435456).
TEST(InstanceBufferLimits, NeedsAndExceedsTexts) {
    auto autorelease_pool = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
    id device = MTLCreateSystemDefaultDevice();
    {
        auto pool = std::make_shared<InstanceBufferPool>(4096);
        InstanceBufferWriter writer(device, pool, true);
        // Needing one byte more than the maximum fails with the "needs" text and leaves the pool's
        // size unchanged.
        auto grown = writer.grow(MAX_INSTANCE_BUFFER_SIZE + 1);
        ASSERT_FALSE(grown);
        EXPECT_EQ(grown.error().message(), "instance buffer needs 268435457 bytes, above the maximum of 268435456");
        EXPECT_EQ(pool->buffer_size(), 4096u);
    }
    {
        // A pool already at the maximum cannot grow even for 16 bytes, since twice its size would
        // pass the maximum. That gives the "exceeds" text.
        auto pool = std::make_shared<InstanceBufferPool>(MAX_INSTANCE_BUFFER_SIZE);
        InstanceBufferWriter writer(device, pool, true);
        auto grown = writer.grow(16);
        ASSERT_FALSE(grown);
        EXPECT_EQ(grown.error().message(), "frame instance data exceeds the 268435456-byte maximum");
    }
    send(device, "release");
    send(autorelease_pool, "drain");
}

// A grown buffer is twice the pool's size, or the next power of two of what it must hold when
// that is larger; twice the pool's size even when another window grew the pool past the
// writer's own buffer.
TEST(InstanceBufferGrowth, TwiceThePoolOrTheNextPowerOfTwoOfTheNeed) {
    auto autorelease_pool = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
    id device = MTLCreateSystemDefaultDevice();
    struct Case {
        std::size_t pool, needed, grown;
    };
    // From 4096, needs of 0 to 8192 give twice the pool, 8192. A need of 8193 gives 16384 and
    // 20000 gives 32768, the next powers of two. From 65536, a need of 65537 gives 131072, where
    // both rules agree.
    const Case cases[] = {
        {4096, 0, 8192},     {4096, 1, 8192},      {4096, 100, 8192},      {4096, 8192, 8192},
        {4096, 8193, 16384}, {4096, 20000, 32768}, {65536, 65537, 131072},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pool << " " << c.needed);
        auto pool = std::make_shared<InstanceBufferPool>(c.pool);
        InstanceBufferWriter writer(device, pool, true);
        ASSERT_TRUE(writer.grow(c.needed));
        EXPECT_EQ(pool->buffer_size(), c.grown);
    }
    {
        SCOPED_TRACE("the pool grown by another writer meanwhile");
        auto pool = std::make_shared<InstanceBufferPool>(4096);
        InstanceBufferWriter first(device, pool, true);
        InstanceBufferWriter second(device, pool, true);
        ASSERT_TRUE(first.grow(100));
        ASSERT_EQ(pool->buffer_size(), 8192u);
        // second's own buffer is still the 4096 one, yet it doubles the pool's 8192.
        ASSERT_TRUE(second.grow(100));
        EXPECT_EQ(pool->buffer_size(), 16384u);
    }
    send(device, "release");
    send(autorelease_pool, "drain");
}

// A changing scene drawn frame after frame keeps the tiles an earlier frame already has; every
// presented frame is byte for byte the one a full redraw gives (a second renderer drawing the
// same frames with tile reuse off).
TEST_F(MetalRendererTest, ReusedTilesGiveTheBytesOfAFullRedraw) {
    constexpr int W = 256, H = 160, FRAMES = 12;
    // Both renderers share one buffer pool, and only their tile-reuse setting differs during
    // draws.
    auto full = new_renderer(pool, nil, nil, {}, false);
    renderer->update_drawable_size(W, H);
    full->update_drawable_size(W, H);
    // The scene depends only on the frame number. Particles move 3 px per frame, the bar grows 9
    // px per frame, and the button is hovered for frames 4 to 7. The card's corners change at
    // frame 10, and the path drifts 5 px per frame from frame 8.
    auto scene_of = [](int frame) {
        lumo::Scene scene;
        lumo::Quad ground = quad(rect(0, 0, W, H), {0.08f, 0.3f, 0.1f, 1.0f});
        ground.background = lumo::Background::linear_gradient(90.0f, {lumo::Hsla{0.08f, 0.3f, 0.1f, 1.0f}, 0.0f},
                                                              {lumo::Hsla{0.6f, 0.3f, 0.2f, 1.0f}, 1.0f});
        scene.insert_primitive(ground);
        for (int i = 0; i < 6; ++i) {  // particles drifting
            lumo::Quad particle =
                quad(rect(static_cast<float>((i * 41 + frame * 3) % W), static_cast<float>(10 + i * 9), 5, 5),
                     {0.1f, 0.8f, 0.7f, 0.8f});
            particle.corner_radii = {ScaledPixels(2.5f), ScaledPixels(2.5f), ScaledPixels(2.5f), ScaledPixels(2.5f)};
            scene.insert_primitive(particle);
        }
        scene.insert_primitive(quad(rect(10, 140, static_cast<float>(4 + frame * 9), 6), {0.12f, 0.7f, 0.5f, 1.0f}));
        const bool hovered = frame >= 4 && frame < 8;  // the button under the pointer
        lumo::Shadow shadow;
        shadow.bounds = rect(150, 60, 80, 30);
        shadow.content_mask = WHOLE;
        shadow.blur_radius = ScaledPixels(hovered ? 6.0f : 4.0f);
        shadow.color = {0.0f, 0.0f, 0.0f, 0.5f};
        shadow.element_bounds = shadow.bounds;
        scene.insert_primitive(shadow);
        lumo::Quad button = quad(rect(150, 60, 80, 30), {0.1f, 0.6f, hovered ? 0.6f : 0.5f, 1.0f});
        const float radius = hovered ? 12.0f : 8.0f;  // only in the quad's record, not its corners
        button.corner_radii = {ScaledPixels(radius), ScaledPixels(radius), ScaledPixels(radius), ScaledPixels(radius)};
        scene.insert_primitive(button);
        lumo::Quad card = quad(rect(70, 70, 50, 50), {0.3f, 0.5f, 0.5f, 1.0f});  // alone in its tile
        const float corner = frame >= 10 ? 14.0f : 4.0f;  // a change the quad's record alone carries
        card.corner_radii = {ScaledPixels(corner), ScaledPixels(corner), ScaledPixels(corner), ScaledPixels(corner)};
        scene.insert_primitive(card);
        const float drift = frame >= 8 ? static_cast<float>(frame - 8) * 5.0f : 0.0f;
        lumo::SceneTestAccess::insert_path(scene, path(rect(4 + drift, 70, 40, 40), 50, {0.55f, 0.6f, 0.5f, 1.0f}));
        scene.finish();
        return scene;
    };
    std::uint64_t reused_tiles = 0, full_tiles = 0;
    const std::uint64_t resumed_before = macos_services::testing::metal_tiles_resumed();
    for (int frame = 0; frame < FRAMES; ++frame) {
        SCOPED_TRACE(::testing::Message() << "frame " << frame);
        const lumo::Scene scene = scene_of(frame);
        // A pool per frame releases each frame's autoreleased objects before the next draw.
        id inner = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        std::uint64_t before = macos_services::testing::metal_tiles_shaded();
        renderer->draw(scene);
        reused_tiles += macos_services::testing::metal_tiles_shaded() - before;
        // Reuse is turned off only around the full renderer's draw, so its shaded-tile count is
        // the full-redraw reference. The count for each renderer is the difference across its own
        // draw.
        macos_services::testing::set_metal_tile_reuse(false);
        before = macos_services::testing::metal_tiles_shaded();
        full->draw(scene);
        full_tiles += macos_services::testing::metal_tiles_shaded() - before;
        macos_services::testing::set_metal_tile_reuse(true);
        send(inner, "drain");
        const auto got = frame_of(*renderer), want = frame_of(*full);
        // Each pass presents exactly one frame, so the count is frame + 1.
        ASSERT_EQ(got.count, static_cast<std::uint64_t>(frame + 1));
        ASSERT_EQ(got.bgra.size(), want.bgra.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < got.bgra.size(); ++i)
            differing += got.bgra[i] != want.bgra[i];
        EXPECT_EQ(differing, 0u);
    }
    // Most tiles of a frame are those of the frame before, and tiles under the particles start
    // from their ground kept from the frame before.
    EXPECT_LT(reused_tiles * 2, full_tiles);
    EXPECT_GT(macos_services::testing::metal_tiles_resumed() - resumed_before, 10u);
}

TEST_F(MetalRendererTest, HeldCompletionKeepsTheBufferOutOfThePool) {
    renderer->update_drawable_size(8, 8);
    lumo::Scene scene;
    scene.insert_primitive(quad(rect(0, 0, 4, 4), {0.0f, 1.0f, 0.5f, 1.0f}));
    scene.finish();
    // Each frame in a pool of its own, as a run loop's turn: a drawable the caller still holds
    // stays in use, and five of them would pass the layer's three.
    auto draw = [&](const lumo::Scene& s) {
        id inner = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        renderer->draw(s);
        send(inner, "drain");
    };

    draw(scene);
    // Once its completion has run, the frame's buffer is back in the pool.
    ASSERT_EQ(pool->idle_count(), 1u);

    macos_services::testing::hold_metal_completions(true);
    draw(scene);  // takes the idle buffer; the GPU "still" holds it
    EXPECT_EQ(pool->idle_count(), 0u);
    draw(scene);  // so this frame needs a new one
    EXPECT_EQ(pool->idle_count(), 0u);
    // Two completions were held, and running them returns both buffers, so two are idle.
    EXPECT_EQ(macos_services::testing::run_held_metal_completions(), 2u);
    EXPECT_EQ(pool->idle_count(), 2u);

    // A buffer completed after the pool grew is released, not pooled.
    macos_services::testing::hold_metal_completions(true);
    draw(scene);
    macos_services::testing::hold_metal_completions(false);
    lumo::Scene big;
    for (int i = 0; i < 20000; ++i)
        big.insert_primitive(quad(rect(1, 1, 1, 1), {0.0f, 1.0f, 0.5f, 1.0f}));
    big.finish();
    // This frame needs more than 2 MiB and grows the pool to 4 MiB.
    draw(big);
    ASSERT_EQ(pool->buffer_size(), 4u * 1024 * 1024);
    EXPECT_EQ(pool->idle_count(), 1u);
    // The held buffer is of the old 2 MiB size, so completing it leaves the idle count at 1.
    EXPECT_EQ(macos_services::testing::run_held_metal_completions(), 1u);
    EXPECT_EQ(pool->idle_count(), 1u);
}

}  // namespace
}  // namespace lumo_apple
