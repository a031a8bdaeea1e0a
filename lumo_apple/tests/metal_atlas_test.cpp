/*
 * Checks MetalAtlas against a Metal device by asking get_or_insert_with for tiles and reading back
 * what landed in the textures. Each test builds the atlas on first use through atlas(), keys tiles
 * by image or SVG keys, and passes builders from raster() whose bytes follow a counting pattern,
 * so a readback shows where the pixels went. Textures are inspected with Objective-C messages
 * (width, height, pixelFormat, getBytes) on what metal_texture returns, and the caller releases
 * each one afterwards. The testing hook live_metal_textures counts textures still alive, which
 * shows when failures, removals and destruction free them.
 */
#include "lumo_apple/metal_atlas.hpp"

#include <Metal/Metal.h>
#include <gtest/gtest.h>

#include "macos_services/testing/metal.hpp"
#include "objc_test/messages.hpp"

namespace lumo_apple {
namespace {

using lumo::AtlasKey;
using lumo::AtlasRaster;
using lumo::AtlasTextureKind;
using lumo::DevicePixels;

using objc_test::send;

// The second field is always 0 here, so image keys differ only by the number passed in.
AtlasKey image_key(std::uint64_t image) { return AtlasKey{lumo::ImageAtlasKey{image, 0}}; }
AtlasKey icon_key(const char* path, int side) {
    return AtlasKey{
        lumo::SvgAtlasKey{lumo::SharedText(std::string_view(path)), {DevicePixels(side), DevicePixels(side)}}};
}

// Every byte is fill plus its index, wrapping at 256. For example, 3 x 2 pixels at 4 bytes with
// fill 10 gives 10, 11, ..., 33. The lambda captures by value so it outlives this call, and calls
// counts how often the atlas actually ran the builder.
lumo::AtlasBuild raster(int w, int h, std::uint8_t fill, int bytes_per_pixel, int* calls = nullptr) {
    return [=]() -> lumo::Result<std::optional<AtlasRaster>> {
        if (calls)
            ++*calls;
        AtlasRaster r{{DevicePixels(w), DevicePixels(h)},
                      std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * bytes_per_pixel, fill)};
        for (std::size_t i = 0; i < r.bytes.size(); ++i)
            r.bytes[i] = static_cast<std::uint8_t>(fill + i);
        return r;
    };
}

class MetalAtlasTest : public ::testing::Test {
protected:
    void SetUp() override { device = MTLCreateSystemDefaultDevice(); }
    void TearDown() override { send(device, "release"); }

    // Reads one dimension by selector name ("width" or "height") and releases the texture that
    // metal_texture handed out.
    NSUInteger side(lumo::AtlasTextureId texture, const char* which) {
        id t = atlas().metal_texture(texture);
        auto value = send<NSUInteger>(t, which);
        send(t, "release");
        return value;
    }
    // The atlas is built lazily, after SetUp has a device, and kept in an optional so a test can
    // reset it and watch its textures go.
    MetalAtlas& atlas() {
        if (!atlas_)
            atlas_.emplace(device, true);
        return *atlas_;
    }

    id device = nullptr;
    std::optional<MetalAtlas> atlas_;
};

TEST_F(MetalAtlasTest, StoresUploadsAndAnswersFromTheMap) {
    int calls = 0;
    auto tile = atlas().get_or_insert_with(image_key(1), raster(3, 2, 10, 4, &calls));
    ASSERT_TRUE(tile && *tile);
    EXPECT_EQ((*tile)->texture_id.kind, AtlasTextureKind::Polychrome);
    EXPECT_EQ((*tile)->texture_id.index, 0u);
    // The requested size, not the shelf's height.
    EXPECT_EQ((*tile)->bounds.size, (lumo::Size<DevicePixels>{DevicePixels(3), DevicePixels(2)}));
    // A 3 x 2 tile still gets a 1024-wide texture.
    EXPECT_EQ(side((*tile)->texture_id, "width"), 1024u);

    // The bytes went to the tile's place, four to a pixel.
    id texture = atlas().metal_texture((*tile)->texture_id);
    std::vector<std::uint8_t> back(24);
    // 12 bytes per row is 3 pixels times 4 bytes, and the 3 x 2 region at the tile's origin fills
    // all 24 bytes of back.
    send(texture, "getBytes:bytesPerRow:fromRegion:mipmapLevel:", static_cast<void*>(back.data()), NSUInteger{12},
         MTLRegionMake2D(static_cast<NSUInteger>((*tile)->bounds.origin.x.value),
                         static_cast<NSUInteger>((*tile)->bounds.origin.y.value), 3, 2),
         NSUInteger{0});
    send(texture, "release");
    for (std::size_t i = 0; i < back.size(); ++i)
        EXPECT_EQ(back[i], static_cast<std::uint8_t>(10 + i));

    // Same key, different fill: calls staying at 1 shows the answer came from the map without
    // running this builder.
    auto again = atlas().get_or_insert_with(image_key(1), raster(3, 2, 99, 4, &calls));
    ASSERT_TRUE(again && *again);
    EXPECT_EQ(**again, **tile);
    EXPECT_EQ(calls, 1);
}

TEST_F(MetalAtlasTest, KindsGoToTheirOwnTextures) {
    auto icon = atlas().get_or_insert_with(icon_key("a.svg", 8), raster(8, 8, 0, 1));
    auto image = atlas().get_or_insert_with(image_key(2), raster(8, 8, 0, 4));
    ASSERT_TRUE(icon && *icon && image && *image);
    EXPECT_EQ((*icon)->texture_id, (lumo::AtlasTextureId{0, AtlasTextureKind::Monochrome}));
    EXPECT_EQ((*image)->texture_id, (lumo::AtlasTextureId{0, AtlasTextureKind::Polychrome}));
    id mono = atlas().metal_texture((*icon)->texture_id);
    EXPECT_EQ(send<MTLPixelFormat>(mono, "pixelFormat"), MTLPixelFormatA8Unorm);
    send(mono, "release");
}

TEST_F(MetalAtlasTest, BuildErrorsAndNothingsPassThrough) {
    // A successful result holding no raster comes back as is.
    auto nothing = atlas().get_or_insert_with(image_key(3), [] { return lumo::Result<std::optional<AtlasRaster>>{}; });
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    // Reusing key 3 shows the empty result was not stored, since this builder ran and its error
    // came back unchanged.
    auto failed = atlas().get_or_insert_with(
        image_key(3), []() -> lumo::Result<std::optional<AtlasRaster>> { return lumo::fail("decode failed"); });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), "decode failed");
    EXPECT_EQ(macos_services::testing::live_metal_textures(), 0u);
}

TEST_F(MetalAtlasTest, LargeImagesGetTheirOwnSizeAndOversizedOnesLeaveNothing) {
    // 2000 is wider than the 1024 default, so the texture takes the tile's width while the height
    // stays at 1024.
    auto wide = atlas().get_or_insert_with(image_key(4), raster(2000, 300, 0, 4));
    ASSERT_TRUE(wide && *wide);
    EXPECT_EQ(side((*wide)->texture_id, "width"), 2000u);
    EXPECT_EQ(side((*wide)->texture_id, "height"), 1024u);
    const auto before = macos_services::testing::live_metal_textures();
    // 16385 pixels wide cannot be allocated. Repeating the attempt three times checks that each
    // failure leaves no texture behind.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto huge = atlas().get_or_insert_with(image_key(5), raster(16385, 1, 0, 4));
        ASSERT_FALSE(huge);
        EXPECT_EQ(huge.error().message(), "failed to allocate");
    }
    EXPECT_EQ(macos_services::testing::live_metal_textures(), before);
}

TEST_F(MetalAtlasTest, RemovingTheLastKeyFreesTheSlotForTheNextTexture) {
    // A 1024 x 1024 tile fills a whole texture, so the next one opens index 1.
    auto first = atlas().get_or_insert_with(image_key(6), raster(1024, 1024, 0, 4));
    auto second = atlas().get_or_insert_with(image_key(7), raster(1024, 1024, 0, 4));
    ASSERT_TRUE(first && *first && second && *second);
    EXPECT_EQ((*second)->texture_id.index, 1u);
    EXPECT_EQ(macos_services::testing::live_metal_textures(), 2u);
    // Key 6 is the only tile on texture 0, so removing it frees that texture.
    atlas().remove(image_key(6));
    atlas().remove(image_key(6));  // absent now: nothing happens
    EXPECT_EQ(macos_services::testing::live_metal_textures(), 1u);
    // The freed index 0 is taken again before a new index is opened.
    auto third = atlas().get_or_insert_with(image_key(8), raster(1024, 1024, 0, 4));
    ASSERT_TRUE(third && *third);
    EXPECT_EQ((*third)->texture_id.index, 0u);
    // Destroying the atlas releases every texture it still holds.
    atlas_.reset();
    EXPECT_EQ(macos_services::testing::live_metal_textures(), 0u);
}

using MetalAtlasDeathTest = MetalAtlasTest;

// A glyph key with subpixel rendering aborts with the unreachable-code message instead of getting
// a tile.
TEST_F(MetalAtlasDeathTest, SubpixelGlyphsAreUnreachable) {
    lumo::RenderGlyphParams glyph;
    glyph.subpixel_rendering = true;
    EXPECT_DEATH(atlas().get_or_insert_with(AtlasKey{glyph}, raster(4, 4, 0, 1)),
                 "internal error: entered unreachable code");
}

}  // namespace
}  // namespace lumo_apple
