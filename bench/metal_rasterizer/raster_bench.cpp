// The stand-in's CPU rasteriser running the shaders through its Metal: nanoseconds per pixel
// of each pipeline filling a 1120 by 630 target, megapixels per second on 1, 2 and all cores,
// and two frames against the goal of 33 ms on 2 cores at scale 1: the Home view's kind (the
// splash picture over the window, its particles' small soft halos, a few dozen rounded and
// bordered widgets with drop shadows, a few hundred glyphs) and a heavier one (300 shadows of
// 96 by 66 pixels). Then the idle Home's frames, each changing as its tick changes it, drawn
// to a layer's drawables at scales 1 and 2 with their records in buffers as the renderer binds
// them (so what did not move keeps its tiles), beside the processor time a frame may take for
// the idle window's share (BM_HomeIdle). Beside the wall time, `cpu_ms` is the processor time of all
// the threads per frame, which a loaded machine does not inflate: on 2 free cores a frame takes
// about half of it.
#include <Metal/Metal.h>
#include <QuartzCore/QuartzCore.h>
#include <benchmark/benchmark.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include <cmath>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "home_scene.hpp"
#include "lumo_apple/shader_cpu.hpp"
#include "lumo_apple/shader_source.hpp"
#include "macos_services/testing/metal.hpp"

namespace {

using namespace lumo_apple::shaders;

constexpr NSUInteger WIDTH = 1120;
constexpr NSUInteger HEIGHT = 630;
constexpr float UNIT_VERTICES[12] = {0, 0, 1, 0, 0, 1, 0, 1, 1, 0, 1, 1};

template <class R = void, class... A>
R send(id receiver, const char* selector, A... args) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(receiver, sel_registerName(selector), args...);
}
id cls(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }
id string(const char* text) { return send<id>(cls("NSString"), "stringWithUTF8String:", text); }

Bounds_ScaledPixels box(float x, float y, float w, float h) { return {{x, y}, {w, h}}; }
ContentMask_ScaledPixels everything() { return {box(0, 0, WIDTH, HEIGHT)}; }
Corners_ScaledPixels radii(float r) { return {r, r, r, r}; }

// One device, library and the pipelines, made once.
struct Gpu {
    id pool, device, library, queue, unit, target;
    std::vector<id> record_buffers;  // one per batch of a frame drawn through buffers, reused
    Gpu() {
        pool = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        device = MTLCreateSystemDefaultDevice();
        const std::string source(lumo_apple::shader_source());
        id error = nil;
        library = send<id>(device, "newLibraryWithSource:options:error:", string(source.c_str()), id{nil}, &error);
        queue = send<id>(device, "newCommandQueue");
        unit = send<id>(device, "newBufferWithBytes:length:options:", static_cast<const void*>(UNIT_VERTICES),
                        NSUInteger{48}, MTLResourceOptions{0});
        target = texture(WIDTH, HEIGHT, MTLPixelFormatBGRA8Unorm);
    }
    id texture(NSUInteger w, NSUInteger h, MTLPixelFormat format) {
        id d = send<id>(cls("MTLTextureDescriptor"), "new");
        send(d, "setWidth:", w);
        send(d, "setHeight:", h);
        send(d, "setPixelFormat:", format);
        id t = send<id>(device, "newTextureWithDescriptor:", d);
        send(d, "release");
        const std::vector<std::uint8_t> bytes =
            home_scene::texture_bytes(w * h * (format == MTLPixelFormatA8Unorm ? 1 : 4));
        send(t, "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", MTLRegionMake2D(0, 0, w, h), NSUInteger{0},
             static_cast<const void*>(bytes.data()), NSUInteger{bytes.size() / h});
        return t;
    }
    id pipeline(const char* vertex, const char* fragment) {
        id descriptor = send<id>(send<id>(cls("MTLRenderPipelineDescriptor"), "alloc"), "init");
        send(descriptor, "setVertexFunction:", send<id>(library, "newFunctionWithName:", string(vertex)));
        send(descriptor, "setFragmentFunction:", send<id>(library, "newFunctionWithName:", string(fragment)));
        id a = send<id>(send<id>(descriptor, "colorAttachments"), "objectAtIndexedSubscript:", NSUInteger{0});
        send(a, "setPixelFormat:", MTLPixelFormatBGRA8Unorm);
        send(a, "setBlendingEnabled:", true);
        send(a, "setSourceRGBBlendFactor:", MTLBlendFactorSourceAlpha);
        send(a, "setSourceAlphaBlendFactor:", MTLBlendFactorOne);
        send(a, "setDestinationRGBBlendFactor:", MTLBlendFactorOneMinusSourceAlpha);
        send(a, "setDestinationAlphaBlendFactor:", MTLBlendFactorOne);
        id error = nil;
        return send<id>(device, "newRenderPipelineStateWithDescriptor:error:", descriptor, &error);
    }
};

Gpu& gpu() {
    static Gpu g;
    return g;
}

struct Batch {
    id pipeline;
    std::vector<std::uint8_t> records;
    NSUInteger count;
    id texture = nil;
    id second = nil;
};

template <class Record>
Batch batch(id pipeline, const std::vector<Record>& records, id texture = nil, id second = nil) {
    Batch b{pipeline, {}, records.size(), texture, second};
    b.records.resize(sizeof(Record) * records.size());
    std::memcpy(b.records.data(), records.data(), b.records.size());
    return b;
}

// Records go in as bound bytes, or (`through_buffers`) as the renderer passes them, in buffers
// at offset 0: then a record that did not change keeps its tiles' digests from frame to frame.
void render(const std::vector<Batch>& batches, id target = nil, float scale = 1, bool through_buffers = false) {
    Gpu& g = gpu();
    const NSUInteger width = NSUInteger(WIDTH * scale), height = NSUInteger(HEIGHT * scale);
    id pool = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
    id command_buffer = send<id>(g.queue, "commandBuffer");
    id pass = send<id>(cls("MTLRenderPassDescriptor"), "renderPassDescriptor");
    id a = send<id>(send<id>(pass, "colorAttachments"), "objectAtIndexedSubscript:", NSUInteger{0});
    send(a, "setTexture:", target ? target : g.target);
    send(a, "setLoadAction:", MTLLoadActionClear);
    send(a, "setClearColor:", MTLClearColorMake(0, 0, 0, 1));
    send(a, "setStoreAction:", MTLStoreActionStore);
    id e = send<id>(command_buffer, "renderCommandEncoderWithDescriptor:", pass);
    send(e, "setViewport:", MTLViewport{0, 0, double(width), double(height), 0, 1});
    const Size_DevicePixels viewport{int(width), int(height)};
    for (const Batch& b : batches) {
        Size_DevicePixels texture_size{1, 1};
        if (b.texture)
            texture_size = {int(send<NSUInteger>(b.texture, "width")), int(send<NSUInteger>(b.texture, "height"))};
        send(e, "setRenderPipelineState:", b.pipeline);
        send(e, "setVertexBuffer:offset:atIndex:", g.unit, NSUInteger{0}, NSUInteger{0});
        if (through_buffers) {
            const std::size_t slot = std::size_t(&b - batches.data());
            if (g.record_buffers.size() <= slot)
                g.record_buffers.resize(slot + 1, nil);
            id& buffer = g.record_buffers[slot];
            if (!buffer || send<NSUInteger>(buffer, "length") < b.records.size()) {
                if (buffer)
                    send(buffer, "release");
                buffer = send<id>(g.device, "newBufferWithLength:options:", NSUInteger{b.records.size()},
                                  MTLResourceOptions{0});
            }
            std::memcpy(send<void*>(buffer, "contents"), b.records.data(), b.records.size());
            send(e, "setVertexBuffer:offset:atIndex:", buffer, NSUInteger{0}, NSUInteger{1});
            send(e, "setFragmentBuffer:offset:atIndex:", buffer, NSUInteger{0}, NSUInteger{1});
        } else {
            send(e, "setVertexBytes:length:atIndex:", static_cast<const void*>(b.records.data()),
                 NSUInteger{b.records.size()}, NSUInteger{1});
            send(e, "setFragmentBytes:length:atIndex:", static_cast<const void*>(b.records.data()),
                 NSUInteger{b.records.size()}, NSUInteger{1});
        }
        send(e, "setVertexBytes:length:atIndex:", static_cast<const void*>(&viewport), NSUInteger{8}, NSUInteger{2});
        send(e, "setVertexBytes:length:atIndex:", static_cast<const void*>(&texture_size), NSUInteger{8},
             NSUInteger{3});
        if (b.texture)
            send(e, "setFragmentTexture:atIndex:", b.texture, NSUInteger{4});
        if (b.second)
            send(e, "setFragmentTexture:atIndex:", b.second, NSUInteger{5});
        send(e, "drawPrimitives:vertexStart:vertexCount:instanceCount:baseInstance:", MTLPrimitiveTypeTriangle,
             NSUInteger{0}, NSUInteger{6}, b.count, NSUInteger{0});
    }
    send(e, "endEncoding");
    send(command_buffer, "commit");
    send(pool, "drain");
}

unsigned threads_of(const benchmark::State& state) {
    return state.range(0) == 0 ? std::max(1u, std::thread::hardware_concurrency())
                               : static_cast<unsigned>(state.range(0));
}

double process_cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Renders the batches once per iteration, with the processor time of every thread per frame.
// Every tile is shaded each time: the same scene drawn again would otherwise be kept whole from
// the frame before, and the figure is that of a full redraw.
void run_frames(benchmark::State& state, const std::vector<Batch>& batches) {
    macos_services::testing::set_metal_tile_reuse(false);
    const double before = process_cpu_ms();
    for (auto _ : state)
        render(batches);
    state.counters["cpu_ms"] = (process_cpu_ms() - before) / double(state.iterations());
    macos_services::testing::set_metal_tile_reuse(true);
}

void report(benchmark::State& state, double pixels) {
    // Seconds per pixel, printed with its SI prefix ("4.2n" is 4.2 ns).
    state.counters["time_per_pixel"] =
        benchmark::Counter(pixels, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    state.counters["Mpx_per_s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// One primitive of a pipeline over the whole target.
Batch full_screen(const std::string& which) {
    Gpu& g = gpu();
    const auto whole = box(0, 0, WIDTH, HEIGHT);
    if (which == "quads") {
        Quad q{};
        q.bounds = whole;
        q.content_mask = everything();
        q.background.tag = 1;
        q.background.gradient_angle_or_pattern_height = 135;
        q.background.colors[0] = {{0.1f, 0.8f, 0.5f, 1}, 0};
        q.background.colors[1] = {{0.7f, 0.8f, 0.5f, 1}, 1};
        q.corner_radii = radii(24);
        q.border_widths = {2, 2, 2, 2};
        q.border_color = {0, 0, 0, 1};
        return batch(g.pipeline("quad_vertex", "quad_fragment"), std::vector{q});
    }
    if (which == "shadows") {
        Shadow s{};
        s.bounds = box(24, 24, WIDTH - 48, HEIGHT - 48);
        s.corner_radii = radii(16);
        s.blur_radius = 8;
        s.content_mask = everything();
        s.color = {0, 0, 0, 0.5f};
        return batch(g.pipeline("shadow_vertex", "shadow_fragment"), std::vector{s});
    }
    if (which == "underlines") {
        Underline u{};
        u.bounds = whole;
        u.content_mask = everything();
        u.color = {0, 0, 0, 1};
        u.thickness = 200;
        u.wavy = 1;
        return batch(g.pipeline("underline_vertex", "underline_fragment"), std::vector{u});
    }
    if (which == "monochrome_sprites") {
        static id atlas = g.texture(256, 256, MTLPixelFormatA8Unorm);
        MonochromeSprite m{};
        m.bounds = whole;
        m.content_mask = everything();
        m.color = {0, 0, 1, 1};
        m.tile.bounds = {{0, 0}, {256, 256}};
        m.transformation = {{{1, 0}, {0, 1}}, {0, 0}};
        return batch(g.pipeline("monochrome_sprite_vertex", "monochrome_sprite_fragment"), std::vector{m}, atlas);
    }
    if (which == "polychrome_sprites") {
        static id image = g.texture(WIDTH, HEIGHT, MTLPixelFormatBGRA8Unorm);
        PolychromeSprite p{};
        p.bounds = whole;
        p.content_mask = everything();
        p.opacity = 1;
        p.corner_radii = radii(12);
        p.tile.bounds = {{0, 0}, {int(WIDTH), int(HEIGHT)}};
        return batch(g.pipeline("polychrome_sprite_vertex", "polychrome_sprite_fragment"), std::vector{p}, image);
    }
    static id y_plane = g.texture(WIDTH, HEIGHT, MTLPixelFormatA8Unorm);
    static id cbcr = g.texture(WIDTH / 2, HEIGHT / 2, MTLPixelFormatBGRA8Unorm);
    SurfaceBounds s{whole, everything()};
    return batch(g.pipeline("surface_vertex", "surface_fragment"), std::vector{s}, y_plane, cbcr);
}

void BM_Pipeline(benchmark::State& state, std::string which) {
    macos_services::testing::set_metal_raster_threads(threads_of(state));
    const std::vector<Batch> batches{full_screen(which)};
    run_frames(state, batches);
    report(state, double(WIDTH * HEIGHT));
}

// The splash picture over the whole window.
PolychromeSprite whole_window_picture() {
    PolychromeSprite image{};
    image.bounds = box(0, 0, WIDTH, HEIGHT);
    image.content_mask = everything();
    image.opacity = 1;
    image.tile.bounds = {{0, 0}, {int(WIDTH), int(HEIGHT)}};
    return image;
}

// The launcher's kind of frame: its splash painting over the whole window, a few hundred soft
// shadows (buttons, panels, pills) and a few hundred glyphs of 10 by 14 pixels.
void BM_LauncherFrame(benchmark::State& state) {
    Gpu& g = gpu();
    macos_services::testing::set_metal_raster_threads(threads_of(state));
    static id splash = g.texture(WIDTH, HEIGHT, MTLPixelFormatBGRA8Unorm);
    static id glyphs = g.texture(512, 512, MTLPixelFormatA8Unorm);
    const PolychromeSprite image = whole_window_picture();
    std::vector<Shadow> shadows;
    for (int i = 0; i < 300; ++i) {
        Shadow s{};
        s.bounds = box(float((i * 37) % 1040), float((i * 53) % 580), 60, 30);
        s.corner_radii = radii(8);
        s.blur_radius = 6;
        s.content_mask = everything();
        s.color = {0, 0, 0, 0.3f};
        shadows.push_back(s);
    }
    const std::vector<MonochromeSprite> text = home_scene::glyph_lines(300, 60, 40, 400, 18);
    const std::vector<Batch> batches{
        batch(g.pipeline("polychrome_sprite_vertex", "polychrome_sprite_fragment"), std::vector{image}, splash),
        batch(g.pipeline("shadow_vertex", "shadow_fragment"), shadows),
        batch(g.pipeline("monochrome_sprite_vertex", "monochrome_sprite_fragment"), text, glyphs),
    };
    run_frames(state, batches);
    report(state, double(WIDTH * HEIGHT));
    state.counters["goal_ms"] = 33;
}

// The Home view's kind of frame (home_scene.hpp); its peer is the cairo program drawing the same
// scene (BM_HomeFrameCairo).
void BM_HomeFrame(benchmark::State& state) {
    Gpu& g = gpu();
    macos_services::testing::set_metal_raster_threads(threads_of(state));
    static id splash = g.texture(WIDTH, HEIGHT, MTLPixelFormatBGRA8Unorm);
    static id glyphs = g.texture(home_scene::ATLAS_SIZE, home_scene::ATLAS_SIZE, MTLPixelFormatA8Unorm);
    const home_scene::Scene scene = home_scene::make();
    const std::vector<Batch> batches{
        batch(g.pipeline("polychrome_sprite_vertex", "polychrome_sprite_fragment"), std::vector{scene.picture}, splash),
        batch(g.pipeline("shadow_vertex", "shadow_fragment"), scene.shadows),
        batch(g.pipeline("quad_vertex", "quad_fragment"), scene.widgets),
        batch(g.pipeline("monochrome_sprite_vertex", "monochrome_sprite_fragment"), scene.text, glyphs),
    };
    run_frames(state, batches);
    report(state, double(WIDTH * HEIGHT));
    state.counters["goal_ms"] = 33;
}

// A record's geometry at a display scale (the window's points to its pixels).
Bounds_ScaledPixels scaled(Bounds_ScaledPixels b, float s) {
    return box(b.origin.x * s, b.origin.y * s, b.size.width * s, b.size.height * s);
}
Corners_ScaledPixels scaled(Corners_ScaledPixels c, float s) {
    return {c.top_left * s, c.top_right * s, c.bottom_right * s, c.bottom_left * s};
}
template <class Record>
Record scaled(Record r, float s) {
    r.bounds = scaled(r.bounds, s);
    r.content_mask.bounds = scaled(r.content_mask.bounds, s);
    if constexpr (requires { r.corner_radii; })
        r.corner_radii = scaled(r.corner_radii, s);
    if constexpr (requires { r.border_widths; })
        r.border_widths = {r.border_widths.top * s, r.border_widths.right * s, r.border_widths.bottom * s,
                           r.border_widths.left * s};
    if constexpr (requires { r.blur_radius; }) {
        r.blur_radius *= s;
        r.element_bounds = scaled(r.element_bounds, s);
    }
    return r;
}
template <class Record>
std::vector<Record> scaled(std::vector<Record> records, float s) {
    for (Record& r : records)
        r = scaled(r, s);
    return records;
}

// The Home view left idle, as its 33 ms tick draws it: each frame goes to a layer's drawable
// (tiles kept from the frame before, changed ones resumed from the kept ground), the big glow
// pulsing in alpha and size, 14 smoke puffs and the particles drifting, over the picture and
// under three gradient shades, the widgets and the text. `cpu_ms` is the processor time of a
// frame, which the idle window's share is made of (at 30 frames a second, 3.3 ms is 10 %). At
// scale 2 every record is twice the size, on a target of four times the pixels.
void BM_HomeIdle(benchmark::State& state) {
    Gpu& g = gpu();
    macos_services::testing::set_metal_raster_threads(threads_of(state));
    const auto scale = float(state.range(1));
    static id splash = g.texture(WIDTH, HEIGHT, MTLPixelFormatBGRA8Unorm);
    static id glyphs = g.texture(home_scene::ATLAS_SIZE, home_scene::ATLAS_SIZE, MTLPixelFormatA8Unorm);
    static id layer = [&] {
        id l = send<id>(send<id>(cls("CAMetalLayer"), "alloc"), "init");
        send(l, "setDevice:", g.device);
        send(l, "setPixelFormat:", MTLPixelFormatBGRA8Unorm);
        return l;
    }();
    send(layer, "setDrawableSize:", CGSize{double(WIDTH * scale), double(HEIGHT * scale)});
    const home_scene::Scene scene = home_scene::make();
    const id shadows = g.pipeline("shadow_vertex", "shadow_fragment");
    const id quads = g.pipeline("quad_vertex", "quad_fragment");
    std::vector<Quad> shades;
    for (const auto& [top, height, from, to] :
         {std::tuple{true, 96.0f, 0.5f, 0.0f}, {false, 470.0f, 0.0f, 0.72f}, {false, 230.0f, 0.0f, 0.6f}}) {
        Quad q{};
        q.bounds = box(0, top ? 0.0f : float(HEIGHT) - height, float(WIDTH), height);
        q.content_mask = everything();
        q.background.tag = 1;
        q.background.gradient_angle_or_pattern_height = 180;
        q.background.colors[0] = {{0.6f, 0.3f, 0.05f, from}, 0};
        q.background.colors[1] = {{0.6f, 0.3f, 0.05f, to}, 1};
        shades.push_back(q);
    }
    const Batch picture = batch(g.pipeline("polychrome_sprite_vertex", "polychrome_sprite_fragment"),
                                std::vector{scaled(scene.picture, scale)}, splash);
    const Batch widgets = batch(quads, scaled(scene.widgets, scale));
    const Batch shade_batch = batch(quads, scaled(shades, scale));
    const Batch text =
        batch(g.pipeline("monochrome_sprite_vertex", "monochrome_sprite_fragment"), scaled(scene.text, scale), glyphs);
    std::vector<Shadow> moving;
    int frame = 0;
    const double before = process_cpu_ms();
    for (auto _ : state) {
        const float t = float(frame++) / 30.0f;
        moving.clear();
        for (std::size_t i = 0; i < scene.shadows.size(); ++i) {
            Shadow s = scene.shadows[i];
            if (i < 150) {  // the particles rise
                s.bounds.origin.y = std::fmod(s.bounds.origin.y + 600.0f - 40.0f * t, 600.0f);
            } else if (i == 150) {  // the glow pulses
                const float f = 1.0f + 0.1f * std::sin(9.1f * t) + 0.06f * std::sin(23.7f * t);
                const float d = (0.9f + 0.1f * f) * 188.0f;
                s.bounds = box(465.0f - d / 2, 316.0f - d / 2, d, d);
                s.corner_radii = radii(d / 2);
                s.blur_radius = 0.8f * d;
                s.color.a = 0.42f * f;
            }
            moving.push_back(scaled(s, scale));
        }
        for (int i = 0; i < 14; ++i) {  // the smoke drifts up and grows
            const float a = std::fmod(t / (4.0f + 0.3f * float(i)) + 0.07f * float(i), 1.0f);
            const float rho = 0.57f * (14.0f + 50.0f * a);
            Shadow s{};
            s.bounds = box(440.0f + 20.0f * float(i % 5) - rho, 250.0f - 140.0f * a - rho, 2 * rho, 2 * rho);
            s.corner_radii = radii(rho);
            s.blur_radius = 0.7f * rho;
            s.content_mask = everything();
            s.color = {0.6f, 0.03f, 0.56f, 0.34f * (1.0f - a)};
            moving.push_back(scaled(s, scale));
        }
        id pool = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        id drawable = send<id>(layer, "nextDrawable");
        render({picture, batch(shadows, moving), shade_batch, widgets, text}, send<id>(drawable, "texture"), scale,
               true);
        send(drawable, "present");
        send(pool, "drain");
    }
    state.counters["cpu_ms"] = (process_cpu_ms() - before) / double(state.iterations());
    state.counters["goal_ms"] = scale == 1 ? 3.3 : 6.7;
}

void threads(benchmark::internal::Benchmark* b) {
    b->ArgName("threads")->Arg(1)->Arg(2)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Pipeline, quads, std::string("quads"))->Apply(threads);
BENCHMARK_CAPTURE(BM_Pipeline, shadows, std::string("shadows"))->Apply(threads);
BENCHMARK_CAPTURE(BM_Pipeline, underlines, std::string("underlines"))->Apply(threads);
BENCHMARK_CAPTURE(BM_Pipeline, monochrome_sprites, std::string("monochrome_sprites"))->Apply(threads);
BENCHMARK_CAPTURE(BM_Pipeline, polychrome_sprites, std::string("polychrome_sprites"))->Apply(threads);
BENCHMARK_CAPTURE(BM_Pipeline, surfaces, std::string("surfaces"))->Apply(threads);
BENCHMARK(BM_HomeFrame)->Apply(threads);
BENCHMARK(BM_LauncherFrame)->Apply(threads);
BENCHMARK(BM_HomeIdle)
    ->ArgNames({"threads", "scale"})
    ->ArgsProduct({{1, 0}, {1, 2}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(3.0);

}  // namespace

BENCHMARK_MAIN();
