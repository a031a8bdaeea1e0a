// The shaders run through the stand-in's Metal (library from the Metal source, pipelines with
// the renderer's blend states, command buffers and encoders on the CPU rasteriser), checked
// against exact pixels and against small committed PNG goldens.
#include <Metal/Metal.h>
#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "lumo_apple/shader_cpu.hpp"
#include "lumo_apple/shader_source.hpp"
#include "macos_services/testing/metal.hpp"
#include "macos_services/testing/metal_rasterizer.hpp"
#include "objc_test/messages.hpp"

namespace lumo_apple::shaders {
namespace {

using objc_test::cls;
using objc_test::send;
// NSString's class constructor returns an autoreleased string, which the fixture's pool drains in
// TearDown, so callers do not release it.
id string(const char* text) { return send<id>(cls("NSString"), "stringWithUTF8String:", text); }

// Two triangles over the unit square as six (x, y) pairs. These are the 48 bytes copied into the
// unit buffer, and also the positions passed straight to shadow_vertex on the CPU.
constexpr float UNIT_VERTICES[12] = {0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};

// The renderer's pipelines: (vertex, fragment, source rgb, source alpha, destination rgb,
// destination alpha, samples).
struct PipelineSpec {
    const char* vertex;
    const char* fragment;
    MTLBlendFactor src_rgb, src_alpha, dst_rgb, dst_alpha;
    // Raster sample count; it must match the sample count of the texture the pipeline draws into
    // (4 for the path pass).
    NSUInteger samples;
};
// The instanced pipelines blend straight colour over what is there (source alpha, one minus source
// alpha) and add the alphas. On a cleared target, a fragment of colour c and alpha a stores c × a
// and a.
constexpr PipelineSpec INSTANCED(const char* v, const char* f) {
    return {v, f, MTLBlendFactorSourceAlpha, MTLBlendFactorOne, MTLBlendFactorOneMinusSourceAlpha, MTLBlendFactorOne,
            1};
}
// Path rasterisation blends premultiplied colour (one, one minus source alpha) for colour and
// alpha alike, into the 4-sample texture.
constexpr PipelineSpec PATHS = {"path_rasterization_vertex",
                                "path_rasterization_fragment",
                                MTLBlendFactorOne,
                                MTLBlendFactorOne,
                                MTLBlendFactorOneMinusSourceAlpha,
                                MTLBlendFactorOneMinusSourceAlpha,
                                4};
// Path sprites composite the resolved intermediate as premultiplied colour while adding the
// alphas.
constexpr PipelineSpec PATH_SPRITES = {"path_sprite_vertex",
                                       "path_sprite_fragment",
                                       MTLBlendFactorOne,
                                       MTLBlendFactorOne,
                                       MTLBlendFactorOneMinusSourceAlpha,
                                       MTLBlendFactorOne,
                                       1};

// Each test gets its own device, a shader library compiled from shader_source, a queue and the
// unit-square buffer. Other objects the test creates with new or alloc are collected by keep and
// released in TearDown. width and height size every target, viewport and readback, so a test that
// changes them does so before its first draw.
class CpuRender : public ::testing::Test {
protected:
    void SetUp() override {
        // The pool is made first, so the autoreleased strings, pass descriptors and command
        // buffers of the whole test live until TearDown drains it.
        pool = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        device = MTLCreateSystemDefaultDevice();
        const std::string source(shader_source());
        id error = nil;
        // A compile failure leaves library nil and fails the assertion below; gtest then skips the
        // test body.
        library = send<id>(device, "newLibraryWithSource:options:error:", string(source.c_str()), id{nil}, &error);
        ASSERT_NE(library, nil);
        queue = send<id>(device, "newCommandQueue");
        unit = send<id>(device, "newBufferWithBytes:length:options:", static_cast<const void*>(UNIT_VERTICES),
                        NSUInteger{48}, MTLResourceOptions{0});
        // Two raster threads for each test, reset to 0 in TearDown so the setting does not carry
        // into other tests.
        macos_services::testing::set_metal_raster_threads(2);
    }
    // Releases the kept objects, then the buffer, queue, library and device, and drains the pool
    // last.
    void TearDown() override {
        for (id o : owned)
            send(o, "release");
        send(unit, "release");
        send(queue, "release");
        send(library, "release");
        send(device, "release");
        send(pool, "drain");
        macos_services::testing::set_metal_raster_threads(0);
    }

    // Only +1 references (from new or alloc) belong here.
    id keep(id o) {
        owned.push_back(o);
        return o;
    }

    id pipeline(const PipelineSpec& spec) {
        id descriptor = keep(send<id>(send<id>(cls("MTLRenderPipelineDescriptor"), "alloc"), "init"));
        id vertex = keep(send<id>(library, "newFunctionWithName:", string(spec.vertex)));
        id fragment = keep(send<id>(library, "newFunctionWithName:", string(spec.fragment)));
        EXPECT_NE(vertex, nil) << spec.vertex;
        EXPECT_NE(fragment, nil) << spec.fragment;
        send(descriptor, "setVertexFunction:", vertex);
        send(descriptor, "setFragmentFunction:", fragment);
        // Attachment 0 comes from a getter and is not owned, so it is not kept.
        id attachment = send<id>(send<id>(descriptor, "colorAttachments"), "objectAtIndexedSubscript:", NSUInteger{0});
        // BGRA8, to match every render target this fixture makes.
        send(attachment, "setPixelFormat:", MTLPixelFormatBGRA8Unorm);
        send(attachment, "setBlendingEnabled:", true);
        send(attachment, "setRgbBlendOperation:", MTLBlendOperationAdd);
        send(attachment, "setAlphaBlendOperation:", MTLBlendOperationAdd);
        send(attachment, "setSourceRGBBlendFactor:", spec.src_rgb);
        send(attachment, "setSourceAlphaBlendFactor:", spec.src_alpha);
        send(attachment, "setDestinationRGBBlendFactor:", spec.dst_rgb);
        send(attachment, "setDestinationAlphaBlendFactor:", spec.dst_alpha);
        send(descriptor, "setRasterSampleCount:", spec.samples);
        id error = nil;
        return keep(send<id>(device, "newRenderPipelineStateWithDescriptor:error:", descriptor, &error));
    }

    // Single-sample textures keep the descriptor's default type; the multisample type and count
    // are set only when samples > 1.
    id texture(NSUInteger w, NSUInteger h, MTLPixelFormat format, NSUInteger samples = 1) {
        id d = keep(send<id>(cls("MTLTextureDescriptor"), "new"));
        send(d, "setWidth:", w);
        send(d, "setHeight:", h);
        send(d, "setPixelFormat:", format);
        if (samples > 1) {
            send(d, "setTextureType:", MTLTextureType2DMultisample);
            send(d, "setSampleCount:", samples);
        }
        return keep(send<id>(device, "newTextureWithDescriptor:", d));
    }

    // The pass either clears to transparent black or loads what is there. With a resolve texture,
    // the samples are resolved into it at the end of the pass, as the path pass does.
    id encoder(id command_buffer, id target, bool clear, id resolve = nil) {
        // renderPassDescriptor is an autoreleased convenience result, so it is not kept.
        id pass = send<id>(cls("MTLRenderPassDescriptor"), "renderPassDescriptor");
        id a = send<id>(send<id>(pass, "colorAttachments"), "objectAtIndexedSubscript:", NSUInteger{0});
        send(a, "setTexture:", target);
        send(a, "setLoadAction:", clear ? MTLLoadActionClear : MTLLoadActionLoad);
        send(a, "setClearColor:", MTLClearColorMake(0, 0, 0, 0));
        send(a, "setStoreAction:", resolve ? MTLStoreActionMultisampleResolve : MTLStoreActionStore);
        if (resolve)
            send(a, "setResolveTexture:", resolve);
        id e = send<id>(command_buffer, "renderCommandEncoderWithDescriptor:", pass);
        // The viewport uses the fixture's width and height, so the target must have that size.
        send(e, "setViewport:", MTLViewport{0, 0, double(width), double(height), 0, 1});
        return e;
    }

    // Draws `count` instances of one instanced pipeline over a cleared target.
    template <class Record>
    std::vector<std::uint8_t> draw(const PipelineSpec& spec, const std::vector<Record>& records, id atlas = nil,
                                   id second = nil) {
        id target = texture(width, height, MTLPixelFormatBGRA8Unorm);
        id command_buffer = send<id>(queue, "commandBuffer");
        id e = encoder(command_buffer, target, true);
        send(e, "setRenderPipelineState:", pipeline(spec));
        const Size_DevicePixels viewport{int(width), int(height)};
        // Without an atlas, slot 3 still gets a 1 × 1 size, so it is always bound.
        Size_DevicePixels atlas_size{1, 1};
        if (atlas)
            atlas_size = {int(send<NSUInteger>(atlas, "width")), int(send<NSUInteger>(atlas, "height"))};
        // Slots: unit vertices at 0, records at 1 for both stages, viewport at 2, atlas size at 3,
        // and textures at 4 and 5.
        send(e, "setVertexBuffer:offset:atIndex:", unit, NSUInteger{0}, NSUInteger{0});
        send(e, "setVertexBytes:length:atIndex:", static_cast<const void*>(records.data()),
             NSUInteger{sizeof(Record) * records.size()}, NSUInteger{1});
        send(e, "setFragmentBytes:length:atIndex:", static_cast<const void*>(records.data()),
             NSUInteger{sizeof(Record) * records.size()}, NSUInteger{1});
        // 8 bytes: the two ints of the size.
        send(e, "setVertexBytes:length:atIndex:", static_cast<const void*>(&viewport), NSUInteger{8}, NSUInteger{2});
        send(e, "setVertexBytes:length:atIndex:", static_cast<const void*>(&atlas_size), NSUInteger{8}, NSUInteger{3});
        if (atlas)
            send(e, "setFragmentTexture:atIndex:", atlas, NSUInteger{4});
        if (second)
            send(e, "setFragmentTexture:atIndex:", second, NSUInteger{5});
        // Six vertices per instance and one instance per record.
        send(e, "drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:", MTLPrimitiveTypeTriangle,
             NSUInteger{0}, NSUInteger{6}, NSUInteger{records.size()}, NSUInteger{0});
        send(e, "endEncoding");
        send(command_buffer, "commit");
        // Waits for the rasteriser before reading back, so pixels sees the finished frame.
        send(command_buffer, "waitUntilCompleted");
        return pixels(target);
    }

    // Reads level 0 as tightly packed BGRA rows of width × 4 bytes.
    std::vector<std::uint8_t> pixels(id target) {
        std::vector<std::uint8_t> bytes(width * height * 4);
        send(target, "getBytes:bytesPerRow:fromRegion:mipmapLevel:", static_cast<void*>(bytes.data()),
             NSUInteger{width * 4}, MTLRegionMake2D(0, 0, width, height), NSUInteger{0});
        return bytes;
    }

    void expect_golden(const std::vector<std::uint8_t>& bgra, const std::string& name);

    id pool = nil, device = nil, library = nil, queue = nil, unit = nil;
    std::vector<id> owned;
    NSUInteger width = 48, height = 48;
};

// --- PNG goldens (RGBA), compared with a tolerance of 2 per channel: the maths is float and
// a different libm may move a value across a rounding boundary.
constexpr int GOLDEN_TOLERANCE = 2;

// LUMO_APPLE_GOLDEN_DIR is a compile-time definition naming the goldens directory.
std::filesystem::path golden_path(const std::string& name) {
    return std::filesystem::path(LUMO_APPLE_GOLDEN_DIR) / (name + ".png");
}

// Uses libpng's simplified API: setting format to RGBA after the header read makes libpng convert
// any stored layout to 8-bit RGBA. Returns false when the file is missing or cannot be decoded; w
// and h come from the header.
bool read_png(const std::filesystem::path& path, std::vector<std::uint8_t>& rgba, png_uint_32& w, png_uint_32& h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    image.format = PNG_FORMAT_RGBA;
    rgba.resize(PNG_IMAGE_SIZE(image));
    w = image.width;
    h = image.height;
    return png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr) != 0;
}

// The targets are BGRA, so blue and red are swapped before writing or comparing. With
// LUMO_UPDATE_GOLDENS set to any value, the image overwrites the golden and nothing is compared.
// Otherwise the golden must exist and match the fixture's size, and each channel, alpha included,
// may differ by at most GOLDEN_TOLERANCE.
void CpuRender::expect_golden(const std::vector<std::uint8_t>& bgra, const std::string& name) {
    std::vector<std::uint8_t> rgba(bgra.size());
    for (std::size_t i = 0; i < bgra.size(); i += 4) {
        rgba[i] = bgra[i + 2];
        rgba[i + 1] = bgra[i + 1];
        rgba[i + 2] = bgra[i];
        rgba[i + 3] = bgra[i + 3];
    }
    const auto path = golden_path(name);
    if (std::getenv("LUMO_UPDATE_GOLDENS")) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(width);
        image.height = static_cast<png_uint_32>(height);
        image.format = PNG_FORMAT_RGBA;
        ASSERT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr)) << path;
        return;
    }
    std::vector<std::uint8_t> want;
    png_uint_32 w = 0, h = 0;
    ASSERT_TRUE(read_png(path, want, w, h)) << "missing golden " << path << " (LUMO_UPDATE_GOLDENS=1 writes it)";
    ASSERT_EQ(w, width);
    ASSERT_EQ(h, height);
    int worst = 0;
    for (std::size_t i = 0; i < rgba.size(); ++i)
        worst = std::max(worst, std::abs(int(rgba[i]) - int(want[i])));
    EXPECT_LE(worst, GOLDEN_TOLERANCE) << name;
}

// Origin, then size, in scaled pixels.
Bounds_ScaledPixels box(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }
// A mask far larger than any target here, so it never clips.
ContentMask_ScaledPixels everything() { return {box(0, 0, 1000, 1000)}; }
Corners_ScaledPixels radii(float r) { return {r, r, r, r}; }

// Zero-initialised, so no border, square corners, and a background tag of 0, the value the
// gradient cases change to 1.
Quad quad(Bounds_ScaledPixels bounds, Hsla colour) {
    Quad q{};
    q.bounds = bounds;
    q.content_mask = everything();
    q.background.solid = colour;
    return q;
}

// Whole-pixel bounds with pixel centres at x + 0.5 leave each pixel fully in or fully out: columns
// 2 to 6, rows 3 to 6. The colour, hue 0 at full saturation and half lightness, is pure red,
// checked in BGRA byte 2.
TEST_F(CpuRender, BorderlessQuadHasSharpEdges) {
    width = height = 10;
    const auto bytes =
        draw(INSTANCED("quad_vertex", "quad_fragment"), std::vector{quad(box(2, 3, 5, 4), {0, 1, 0.5f, 1})});
    for (NSUInteger y = 0; y < height; ++y)
        for (NSUInteger x = 0; x < width; ++x) {
            const bool inside = x >= 2 && x < 7 && y >= 3 && y < 7;
            const std::uint8_t* p = &bytes[(y * width + x) * 4];
            EXPECT_EQ(p[2], inside ? 255 : 0) << x << "," << y;  // red
            EXPECT_EQ(p[1], 0);
            EXPECT_EQ(p[3], inside ? 255 : 0);
        }
}

TEST_F(CpuRender, ContentMasksClip) {
    width = height = 10;
    Quad q = quad(box(0, 0, 10, 10), {0, 0, 1, 1});
    q.content_mask = {box(0, 0, 4, 10)};
    const auto bytes = draw(INSTANCED("quad_vertex", "quad_fragment"), std::vector{q});
    // The mask ends at x = 4: column 3 (centre 3.5) keeps its alpha and column 4 (centre 4.5) is
    // clipped, both on row 5.
    EXPECT_EQ(bytes[(5 * 10 + 3) * 4 + 3], 255);
    EXPECT_EQ(bytes[(5 * 10 + 4) * 4 + 3], 0);
}

TEST_F(CpuRender, QuadsGolden) {
    Quad rounded = quad(box(4, 4, 40, 24), {0.6f, 0.7f, 0.5f, 1});
    rounded.corner_radii = radii(8);
    rounded.border_widths = {2, 2, 2, 2};
    rounded.border_color = {0.1f, 0.8f, 0.3f, 1};
    Quad dashed = quad(box(6, 30, 36, 14), {0, 0, 1, 1});
    dashed.border_style = 1;
    dashed.border_widths = {2, 2, 2, 2};
    dashed.border_color = {0, 0, 0, 1};
    Quad gradient = quad(box(10, 10, 28, 10), {0, 0, 0, 1});
    // Tag 1 makes the background a gradient from colors[0] at 0 to colors[1] at 1, at angle 90.
    gradient.background.tag = 1;
    gradient.background.color_space = 1;
    gradient.background.gradient_angle_or_pattern_height = 90;
    gradient.background.colors[0] = {{0, 1, 0.5f, 1}, 0};
    gradient.background.colors[1] = {{0.66f, 1, 0.5f, 1}, 1};
    expect_golden(draw(INSTANCED("quad_vertex", "quad_fragment"), std::vector{rounded, dashed, gradient}), "quads");
}

TEST_F(CpuRender, ShadowsGolden) {
    Shadow drop{};
    drop.bounds = box(8, 8, 24, 24);
    drop.corner_radii = radii(6);
    drop.blur_radius = 4;
    drop.content_mask = everything();
    drop.color = {0, 0, 0, 0.6f};
    Shadow inset = drop;
    // inset 1 turns the copy into an inset shadow, drawn against element_bounds and
    // element_corner_radii.
    inset.inset = 1;
    inset.element_bounds = box(24, 24, 20, 20);
    inset.element_corner_radii = radii(4);
    inset.bounds = box(28, 28, 14, 14);
    inset.blur_radius = 2;
    inset.color = {0.6f, 1, 0.4f, 1};
    expect_golden(draw(INSTANCED("shadow_vertex", "shadow_fragment"), std::vector{drop, inset}), "shadows");
}

TEST_F(CpuRender, SoftShadowSpansAreTheFragmentsPixelForPixel) {
    // The CPU shades outer soft shadows eight pixels at a time: every stored byte must be the
    // scalar fragment's, blended over the cleared target. Spans of 35 and 36 pixels end
    // mid-lanes, the radii differ in every corner, and the second blur is wider than its box.
    width = 48;
    height = 40;
    struct Case {
        float blur, width, height;
    };
    for (const Case& k : {Case{2, 23, 17}, Case{5, 6, 4}}) {
        Shadow shadow{};
        // The test takes the shadow's quad to span its bounds grown by three blur radii on each
        // side, so offsetting the bounds by 3 × blur starts the drawn area at 4. Blur 2 and width
        // 23 give columns 4 to 38, a 35-pixel span; blur 5 and width 6 give 36.
        shadow.bounds = box(4 + 3 * k.blur, 4 + 3 * k.blur, k.width, k.height);
        shadow.corner_radii = {2, 7, 4, 9};
        shadow.blur_radius = k.blur;
        shadow.content_mask = everything();
        shadow.color = {0.6f, 0.8f, 0.4f, 0.9f};
        const auto bytes = draw(INSTANCED("shadow_vertex", "shadow_fragment"), std::vector{shadow});
        const Size_DevicePixels viewport{int(width), int(height)};
        // Runs the vertex stage on the CPU for vertex 0 of instance 0, to get the colour varying
        // the fragment reads.
        const ShadowVertexOutput v =
            shadow_vertex(0, 0, reinterpret_cast<const float2*>(UNIT_VERTICES), &shadow, &viewport);
        const float right = 4 + k.width + 6 * k.blur, bottom = 4 + k.height + 6 * k.blur;
        int mismatches = 0;
        for (NSUInteger y = 0; y < height; ++y)
            for (NSUInteger x = 0; x < width; ++x) {
                const float cx = float(x) + 0.5f, cy = float(y) + 0.5f;
                float4 c{};
                // Pixels outside the quad stay the cleared zero; inside, the fragment gets the
                // pixel centre as its position.
                if (cx >= 4 && cx < right && cy >= 4 && cy < bottom)
                    c = shadow_fragment({{cx, cy, 0, 1}, v.color, 0}, &shadow);
                // Source alpha over a transparent target: colour * alpha, alpha * 1.
                const std::uint8_t want[4] = {macos_services::testing::unorm8(c.z * c.w + 0.0f * (1.0f - c.w)),
                                              macos_services::testing::unorm8(c.y * c.w + 0.0f * (1.0f - c.w)),
                                              macos_services::testing::unorm8(c.x * c.w + 0.0f * (1.0f - c.w)),
                                              macos_services::testing::unorm8(c.w + 0.0f)};
                const std::uint8_t* got = &bytes[(y * width + x) * 4];
                // Every mismatch is counted, but only the first five are printed.
                if (std::memcmp(got, want, 4) != 0 && ++mismatches <= 5)
                    ADD_FAILURE() << "blur " << k.blur << " at " << x << "," << y << ": " << int(got[3]) << " want "
                                  << int(want[3]);
            }
        EXPECT_EQ(mismatches, 0) << "blur " << k.blur;
    }
}

TEST_F(CpuRender, FastPathsGiveTheFragmentsBytes) {
    // The CPU entry points shade runs of pixels with the row's terms taken once (a quad's
    // inside, a picture's inside, a shadow's straight rows): each draw, with overlaps blended
    // over what is there, must store the bytes of every pixel running the fragment as written.
    width = 96;
    height = 80;
    // A 64 × 48 BGRA picture of fixed but varied bytes, so any wrong texel or filter weight
    // changes the output.
    std::vector<std::uint8_t> noise(std::size_t{64} * 48 * 4);
    for (std::size_t i = 0; i < noise.size(); ++i)
        noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 24);
    id picture = texture(64, 48, MTLPixelFormatBGRA8Unorm);
    send(picture, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", MTLRegionMake2D(0, 0, 64, 48), NSUInteger{0},
         static_cast<const void*>(noise.data()), NSUInteger{64 * 4});

    Quad pill = quad(box(3.25f, 4.5f, 70, 22), {0.6f, 0.2f, 0.15f, 0.7f});
    pill.corner_radii = radii(11);
    pill.border_widths = {1, 1, 1, 1};
    pill.border_color = {0.6f, 0.1f, 0.8f, 0.5f};
    Quad panel = quad(box(10.5f, 12, 60, 50), {0.3f, 0.5f, 0.5f, 0.9f});
    panel.corner_radii = {3, 9, 0, 14};
    panel.border_widths = {2, 0, 4, 1};
    panel.border_color = {0.1f, 0.8f, 0.3f, 1};
    Quad gradient = quad(box(40, 30, 50, 40), {0, 0, 0, 1});
    gradient.corner_radii = radii(6);
    gradient.background.tag = 1;
    gradient.background.gradient_angle_or_pattern_height = 135;
    gradient.background.colors[0] = {{0, 1, 0.5f, 1}, 0};
    gradient.background.colors[1] = {{0.66f, 1, 0.5f, 0.6f}, 1};
    Quad disc = quad(box(50.5f, 8.25f, 40, 40), {0.9f, 0.4f, 0.6f, 1});  // every row curves
    disc.corner_radii = radii(20);
    disc.border_widths = {2, 2, 2, 2};
    disc.border_color = {0.2f, 0.7f, 0.3f, 1};
    Quad plain = quad(box(0, 60, 96, 20), {0.1f, 0.3f, 0.4f, 0.5f});
    Quad shade = quad(box(0.5f, 2, 95, 60), {0, 0, 0, 1});  // top to bottom, clamped past its stops
    shade.background.tag = 1;
    shade.background.gradient_angle_or_pattern_height = 180;
    shade.background.colors[0] = {{0.08f, 0.3f, 0.06f, 0.5f}, 0.2f};
    shade.background.colors[1] = {{0.08f, 0.3f, 0.06f, 0.0f}, 0.7f};

    PolychromeSprite whole{};  // texel for pixel
    whole.bounds = box(0, 0, 64, 48);
    whole.content_mask = everything();
    whole.opacity = 1;
    whole.tile.bounds = {{0, 0}, {64, 48}};
    PolychromeSprite scaled = whole;  // magnified, rounded, translucent, off the pixel grid
    scaled.bounds = box(20.3f, 25.7f, 73, 51);
    scaled.corner_radii = {5, 0, 12, 3};
    scaled.opacity = 0.8f;
    scaled.tile.bounds = {{8, 4}, {40, 30}};

    Shadow tall{};  // straight rows between its corners
    tall.bounds = box(12, 8, 30, 60);
    tall.corner_radii = radii(4);
    tall.blur_radius = 3;
    tall.content_mask = everything();
    tall.color = {0, 0, 0.2f, 0.6f};
    Shadow twin = tall;  // the same blurs along x, a whole number of pixels away
    twin.bounds.origin = {47, 3};
    Shadow half = tall;  // half a pixel away: other blurs along x
    half.bounds.origin = {52.5f, 14};
    Shadow uneven = tall;
    uneven.bounds = box(30, 20, 40, 44);
    uneven.corner_radii = {2, 7, 0, 9};
    uneven.blur_radius = 5;

    // More blurs than a thread keeps at once (a megabyte): what it kept is forgotten, then kept again.
    std::vector<Shadow> crowd;
    for (int i = 0; i < 100; ++i) {
        Shadow s = tall;
        // Varying fractional origins, radii and blurs make the hundred shadows differ, so what
        // they keep outgrows what a thread holds.
        s.bounds = box(float(i % 7) * 9.125f + float(i) / 64.0f, float(i / 7) * 4.5f, 40, 30);
        s.corner_radii = radii(10.0f + float(i % 3));
        s.blur_radius = 6.0f + float(i % 3);
        s.color.a = 0.1f;
        crowd.push_back(s);
    }

    struct Case {
        const char* name;
        std::function<std::vector<std::uint8_t>()> draw;
    };
    const Case cases[] = {
        {"quads",
         [&] {
             return draw(INSTANCED("quad_vertex", "quad_fragment"),
                         std::vector{pill, panel, gradient, disc, plain, shade});
         }},
        {"pictures",
         [&] {
             return draw(INSTANCED("polychrome_sprite_vertex", "polychrome_sprite_fragment"),
                         std::vector{whole, scaled}, picture);
         }},
        {"shadows",
         [&] {
             return draw(INSTANCED("shadow_vertex", "shadow_fragment"), std::vector{tall, twin, half, uneven});
         }},
        {"many shadows", [&] { return draw(INSTANCED("shadow_vertex", "shadow_fragment"), crowd); }},
    };
    for (const Case& c : cases) {
        // Twice: the second time, what the first kept serves.
        const auto first = c.draw(), again = c.draw();
        // The reference run turns the fast paths off and then straight back on, since the setting
        // is global; later cases then run fast again.
        set_cpu_fast_paths(false);
        const auto written = c.draw();
        set_cpu_fast_paths(true);
        for (const auto* fast : {&first, &again}) {
            int mismatches = 0;
            for (std::size_t i = 0; i < fast->size(); i += 4)
                if (std::memcmp(&(*fast)[i], &written[i], 4) != 0 && ++mismatches <= 5)
                    ADD_FAILURE() << c.name << " at " << (i / 4) % width << "," << (i / 4) / width << ": BGRA "
                                  << int((*fast)[i]) << " " << int((*fast)[i + 1]) << " " << int((*fast)[i + 2]) << " "
                                  << int((*fast)[i + 3]) << ", want " << int(written[i]) << " " << int(written[i + 1])
                                  << " " << int(written[i + 2]) << " " << int(written[i + 3]);
            EXPECT_EQ(mismatches, 0) << c.name;
        }
    }
}

TEST_F(CpuRender, UnderlinesGolden) {
    Underline straight{};
    straight.bounds = box(4, 10, 40, 2);
    straight.content_mask = everything();
    straight.color = {0, 0, 0, 1};
    straight.thickness = 2;
    Underline wavy = straight;
    wavy.bounds = box(4, 24, 40, 8);
    wavy.wavy = 1;
    wavy.color = {0, 1, 0.4f, 1};
    expect_golden(draw(INSTANCED("underline_vertex", "underline_fragment"), std::vector{straight, wavy}), "underlines");
}

TEST_F(CpuRender, SpritesGolden) {
    // A 8x8 monochrome ring and a 4x4 colour checker, magnified.
    id mono = texture(8, 8, MTLPixelFormatA8Unorm);
    std::vector<std::uint8_t> ring(64);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            // A texel is on when its distance from the centre (3.5, 3.5) lies strictly between 1.5
            // and 3.5: (1, 3) at 2.5 is on, and (0, 3) at exactly 3.5 is off.
            const float d = std::hypot(x - 3.5f, y - 3.5f);
            ring[y * 8 + x] = d > 1.5f && d < 3.5f ? 255 : 0;
        }
    send(mono, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", MTLRegionMake2D(0, 0, 8, 8), NSUInteger{0},
         static_cast<const void*>(ring.data()), NSUInteger{8});
    MonochromeSprite glyph{};
    glyph.bounds = box(4, 4, 32, 32);
    glyph.content_mask = everything();
    glyph.color = {0.6f, 1, 0.4f, 1};
    glyph.tile.bounds = {{0, 0}, {8, 8}};
    // Identity matrix and zero translation, so the sprite is drawn untransformed.
    glyph.transformation = {{{1, 0}, {0, 1}}, {0, 0}};
    const auto mono_pixels =
        draw(INSTANCED("monochrome_sprite_vertex", "monochrome_sprite_fragment"), std::vector{glyph}, mono);

    id poly = texture(4, 4, MTLPixelFormatBGRA8Unorm);
    std::vector<std::uint8_t> checker(64);
    for (int i = 0; i < 16; ++i) {
        // On where x + y is odd: blue there and red elsewhere, written as BGRA bytes 0 and 2 with
        // full alpha.
        const bool on = ((i % 4) + (i / 4)) % 2;
        checker[i * 4] = on ? 255 : 0;      // blue
        checker[i * 4 + 2] = on ? 0 : 255;  // red
        checker[i * 4 + 3] = 255;
    }
    send(poly, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", MTLRegionMake2D(0, 0, 4, 4), NSUInteger{0},
         static_cast<const void*>(checker.data()), NSUInteger{16});
    PolychromeSprite image{};
    image.bounds = box(8, 8, 32, 32);
    image.content_mask = everything();
    image.corner_radii = radii(8);
    image.opacity = 0.9f;
    image.tile.bounds = {{0, 0}, {4, 4}};
    // The monochrome pixels were read back earlier, so both goldens are compared after both draws.
    expect_golden(mono_pixels, "monochrome_sprites");
    expect_golden(draw(INSTANCED("polychrome_sprite_vertex", "polychrome_sprite_fragment"), std::vector{image}, poly),
                  "polychrome_sprites");
}

TEST_F(CpuRender, SurfacesGolden) {
    id y_plane = texture(2, 2, MTLPixelFormatR8Unorm);
    id cbcr_plane = texture(1, 1, MTLPixelFormatRG8Unorm);
    // A 2 × 2 luma plane and one chroma texel shared by all four luma texels, bound as textures 4
    // and 5.
    const std::uint8_t luma[] = {30, 120, 200, 250};
    const std::uint8_t chroma[] = {100, 180};
    send(y_plane, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", MTLRegionMake2D(0, 0, 2, 2), NSUInteger{0},
         static_cast<const void*>(luma), NSUInteger{2});
    // Two bytes per row for the single two-byte chroma texel.
    send(cbcr_plane, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", MTLRegionMake2D(0, 0, 1, 1), NSUInteger{0},
         static_cast<const void*>(chroma), NSUInteger{2});
    // One record: the surface's bounds and its content mask.
    SurfaceBounds surface{box(4, 4, 40, 40), everything()};
    expect_golden(draw(INSTANCED("surface_vertex", "surface_fragment"), std::vector{surface}, y_plane, cbcr_plane),
                  "surfaces");
}

TEST_F(CpuRender, PathsThroughTheMultisampledIntermediate) {
    // A triangle with one curved edge (st from the quadratic's control points), rasterised
    // into the 4x intermediate, resolved, then composited with one path sprite.
    id msaa = texture(width, height, MTLPixelFormatBGRA8Unorm, 4);
    id intermediate = texture(width, height, MTLPixelFormatBGRA8Unorm);
    id target = texture(width, height, MTLPixelFormatBGRA8Unorm);
    PathRasterizationVertex vertices[3]{};
    // The apex at y = -20 lies above the target.
    const float xy[3][2] = {{4, 44}, {24, -20}, {44, 44}};
    const float st[3][2] = {{0, 0}, {0.5f, 0}, {1, 1}};
    for (int i = 0; i < 3; ++i) {
        vertices[i].xy_position = {xy[i][0], xy[i][1]};
        vertices[i].st_position = {st[i][0], st[i][1]};
        vertices[i].color.solid = {0.58f, 0.8f, 0.45f, 1};
        vertices[i].bounds = box(0, 0, 48, 48);
    }
    const Size_DevicePixels viewport{int(width), int(height)};
    id command_buffer = send<id>(queue, "commandBuffer");
    // Drawn into the 4-sample texture and resolved into intermediate when the pass ends.
    id e = encoder(command_buffer, msaa, true, intermediate);
    send(e, "setRenderPipelineState:", pipeline(PATHS));
    // This pipeline reads its vertices directly from slot 0 in both stages, with the viewport in
    // slot 1; the unit buffer is not used.
    send(e, "setVertexBytes:length:atIndex:", static_cast<const void*>(vertices), NSUInteger{sizeof vertices},
         NSUInteger{0});
    send(e, "setFragmentBytes:length:atIndex:", static_cast<const void*>(vertices), NSUInteger{sizeof vertices},
         NSUInteger{0});
    send(e, "setVertexBytes:length:atIndex:", static_cast<const void*>(&viewport), NSUInteger{8}, NSUInteger{1});
    // Three vertices, not instanced: the triangle itself.
    send(e, "drawPrimitives:vertexStart:vertexCount:", MTLPrimitiveTypeTriangle, NSUInteger{0}, NSUInteger{3});
    send(e, "endEncoding");
    // One sprite over the whole target, sampling the resolved intermediate from slot 4.
    PathSprite sprite{box(0, 0, 48, 48)};
    e = encoder(command_buffer, target, true);
    send(e, "setRenderPipelineState:", pipeline(PATH_SPRITES));
    send(e, "setVertexBuffer:offset:atIndex:", unit, NSUInteger{0}, NSUInteger{0});
    // 16 bytes, the size pinned for PathSprite in shader_cpu.cpp.
    send(e, "setVertexBytes:length:atIndex:", static_cast<const void*>(&sprite), NSUInteger{16}, NSUInteger{1});
    send(e, "setVertexBytes:length:atIndex:", static_cast<const void*>(&viewport), NSUInteger{8}, NSUInteger{2});
    send(e, "setFragmentTexture:atIndex:", intermediate, NSUInteger{4});
    send(e, "drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:", MTLPrimitiveTypeTriangle,
         NSUInteger{0}, NSUInteger{6}, NSUInteger{1}, NSUInteger{0});
    send(e, "endEncoding");
    send(command_buffer, "commit");
    const auto bytes = pixels(target);
    // Inside the curve (below it) is covered, outside is not.
    EXPECT_EQ(bytes[(40 * width + 24) * 4 + 3], 255);
    EXPECT_EQ(bytes[(4 * width + 24) * 4 + 3], 0);
    expect_golden(bytes, "paths");
}

}  // namespace
}  // namespace lumo_apple::shaders
