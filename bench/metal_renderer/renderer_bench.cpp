// The Metal renderer over the stand-in's Metal. Whole frames through `draw` (drawable, encoding,
// rasterising on 2 threads, presenting): the C++ allocations of a steady frame, against the
// goal of none. Encoding: render_frame for scenes of 1,000,
// 10,000 and 100,000 primitives (quads, shadows, underlines, glyph sprites in equal shares),
// with the C++ allocations of each timed encoding (counted through bench/lumo_support/counting_new.hpp;
// the stand-in's command buffer and encoders are C++ records, so they count too)
// and the pool's peak buffer size. A launcher-like frame (full-window image, 300 soft shadows,
// 300 glyphs, a few paths) at scales 1 and 2, encoded and rasterised, split between the two,
// against the goal of 33 ms a frame.
#include <Metal/Metal.h>
#include <benchmark/benchmark.h>
#include <objc/message.h>
#include <objc/runtime.h>

#include <chrono>
#include <memory>

#include "../lumo_support/counting_new.hpp"
#include "lumo_apple/metal_renderer.hpp"
#include "macos_services/testing/metal.hpp"

namespace lumo {
// Paths enter a Scene through scene.insert rather than insert_primitive, so the benchmarks reach
// that call through this struct, declared inside namespace lumo.
struct SceneTestAccess {
    static void insert_path(Scene& scene, Path path) { scene.insert(std::move(path)); }
};
}  // namespace lumo

namespace {

using namespace lumo;

// objc_msgSend is cast to a function pointer with the exact argument and result types before it is
// called, as the Objective-C runtime requires. The selector is registered by name on every call.
template <class R = void, class... A>
R send(id receiver, const char* selector, A... args) {
    return reinterpret_cast<R (*)(id, SEL, A...)>(objc_msgSend)(receiver, sel_registerName(selector), args...);
}
// Returns the class object as an id, so that it can be the receiver of send (for "new" or
// "alloc").
id cls(const char* name) { return reinterpret_cast<id>(objc_getClass(name)); }

Bounds<ScaledPixels> rect(float x, float y, float w, float h) {
    return {{ScaledPixels(x), ScaledPixels(y)}, {ScaledPixels(w), ScaledPixels(h)}};
}
// Covers 8192 by 8192 from the origin, more than any drawable here (2240 by 1260 at most), so no
// primitive is clipped.
const ContentMask<ScaledPixels> WHOLE{rect(0, 0, 8192, 8192)};

// Makes a BGRA8 texture of w by h on the device. The descriptor is released once the texture
// exists. The caller owns the texture, and each benchmark releases its target at the end.
id texture(id device, NSUInteger w, NSUInteger h) {
    id d = send<id>(cls("MTLTextureDescriptor"), "new");
    send(d, "setWidth:", w);
    send(d, "setHeight:", h);
    send(d, "setPixelFormat:", MTLPixelFormat{MTLPixelFormatBGRA8Unorm});
    id t = send<id>(device, "newTextureWithDescriptor:", d);
    send(d, "release");
    return t;
}

// The key's width runs from 8 to 15 by index % 8 and the height is always 12, so at most 8
// distinct glyph keys exist. For example, index 13 gives width 8 + 5 = 13. The closure supplies a
// width by 12 coverage raster filled with 180.
AtlasTile glyph_tile(lumo_apple::MetalAtlas& atlas, int index) {
    auto tile = atlas.get_or_insert_with(
        {SvgAtlasKey{SharedText("glyph.svg"), {DevicePixels(8 + index % 8), DevicePixels(12)}}}, [index] {
            const int w = 8 + index % 8;
            return Result<std::optional<AtlasRaster>>(
                AtlasRaster{{DevicePixels(w), DevicePixels(12)}, std::vector<std::uint8_t>(w * 12, 180)});
        });
    return **tile;
}

void add_glyph(Scene& scene, lumo_apple::MetalAtlas& atlas, float x, float y, int index) {
    MonochromeSprite s;
    s.bounds = rect(x, y, float(8 + index % 8), 12);
    s.content_mask = WHOLE;
    s.color = {0.0f, 0.0f, 1.0f, 1.0f};
    s.tile = glyph_tile(atlas, index);
    scene.insert_primitive(s);
}

// The primitive kind follows i % 4, giving equal shares. Positions fill a 100 by 60 grid of
// 10-pixel cells, so they repeat every 6,000 primitives. For example, i = 10,237 gives x = 37 × 10
// = 370 and y = (102 % 60) × 10 = 420.
void build_mixed(Scene& scene, lumo_apple::MetalAtlas& atlas, int count, bool finish = true) {
    for (int i = 0; i < count; ++i) {
        const float x = float(i % 100) * 10, y = float(i / 100 % 60) * 10;
        switch (i % 4) {
            case 0: {
                Quad q;
                q.bounds = rect(x, y, 8, 8);
                q.content_mask = WHOLE;
                q.background = Background::solid_color({0.5f, 0.5f, 0.5f, 1.0f});
                scene.insert_primitive(q);
                break;
            }
            case 1: {
                Shadow s;
                s.bounds = rect(x, y, 8, 8);
                s.content_mask = WHOLE;
                s.blur_radius = ScaledPixels(2);
                s.color = {0.0f, 0.0f, 0.0f, 0.3f};
                scene.insert_primitive(s);
                break;
            }
            case 2: {
                Underline u;
                u.bounds = rect(x, y + 8, 8, 1);
                u.content_mask = WHOLE;
                u.color = {0.0f, 0.0f, 1.0f, 1.0f};
                u.thickness = ScaledPixels(1);
                scene.insert_primitive(u);
                break;
            }
            default:
                add_glyph(scene, atlas, x, y, i);
        }
    }
    // Passing false leaves the scene open, so the caller can add paths before finishing it.
    if (finish)
        scene.finish();
}

// Members initialise in declaration order, so the autorelease pool exists before the renderer is
// made. The destructor resets the renderer before draining, so objects autoreleased while the
// renderer is torn down are drained too.
struct Setup {
    id autorelease_pool = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
    std::shared_ptr<lumo_apple::InstanceBufferPool> pool = std::make_shared<lumo_apple::InstanceBufferPool>();
    std::unique_ptr<lumo_apple::MetalRenderer> renderer = lumo_apple::new_renderer(pool, nil, nil, {}, false);
    ~Setup() {
        renderer.reset();
        send(autorelease_pool, "drain");
    }
};

void BM_EncodeFrame(benchmark::State& state) {
    Setup s;
    // The drawable and the target are 4 by 4, so committing the buffer costs little beside the
    // encoding under test.
    s.renderer->update_drawable_size(4, 4);
    id target = texture(s.renderer->device(), 4, 4);
    Scene scene;
    build_mixed(scene, *s.renderer->sprite_atlas(), static_cast<int>(state.range(0)));
    std::uint64_t allocations = 0;
    // Only render_frame lies inside the allocation count and the timing. The commit and the drain
    // run with timing paused, and untimed frames count nothing.
    auto frame = [&](bool timed) {
        id inner = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        const auto before = lumo_bench::allocation_count.load(std::memory_order_relaxed);
        auto command_buffer = s.renderer->render_frame(scene, target, 4, 4);
        if (timed)
            allocations += lumo_bench::allocation_count.load(std::memory_order_relaxed) - before;
        if (timed)
            state.PauseTiming();
        if (command_buffer)
            send(*command_buffer, "commit");  // the 4 x 4 target keeps the rasterising small
        send(inner, "drain");
        if (timed)
            state.ResumeTiming();
    };
    // One untimed frame first, so that growth on the first frame is left out of
    // allocations_per_frame.
    frame(false);  // warm-up: the pool's buffer, the scratch lists
    std::uint64_t frames = 0;
    for (auto _ : state) {
        frame(true);
        ++frames;
    }
    state.counters["allocations_per_frame"] = double(allocations) / double(frames);
    // Read after every frame has run, so this gives the buffer's size at the end, after the
    // largest frame.
    state.counters["peak_pool_bytes"] = double(s.pool->buffer_size());
    send(target, "release");
}
BENCHMARK(BM_EncodeFrame)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// A steady frame through draw allocates nothing: the pool's buffer, the stand-in's command
// buffer, encoders, pass descriptors and drawables, the rasteriser's storage and threads are all
// kept from the frames before. (Objective-C objects and heap blocks come from the runtime's own
// malloc, as the system's do, and are not counted here.)
void BM_DrawFrame(benchmark::State& state) {
    // Set before the renderer is built, and reset to 0 at the end so that later benchmarks in the
    // process get the default.
    macos_services::testing::set_metal_raster_threads(2);
    Setup s;
    s.renderer->update_drawable_size(96, 64);
    Scene scene;
    // The scene is left open so that the paths below can join it before finish.
    build_mixed(scene, *s.renderer->sprite_atlas(), 1000, false);
    for (int i = 0; i < 3; ++i) {
        Path p;
        p.bounds = rect(float(10 + i * 20), 10, 16, 16);
        p.content_mask = WHOLE;
        p.fill = Background::solid_color({0.1f, 0.8f, 0.5f, 1.0f});
        const float x0 = p.bounds.origin.x.value, y0 = p.bounds.origin.y.value;
        // The triangle runs bottom-left, bottom-right, then top-middle. For i = 1 the bounds start
        // at (30, 10), giving (30, 26), (46, 26) and (38, 10).
        for (auto [x, y] : {std::pair{x0, y0 + 16}, std::pair{x0 + 16, y0 + 16}, std::pair{x0 + 8, y0}})
            p.vertices.push_back({{ScaledPixels(x), ScaledPixels(y)}, {0.0f, 1.0f}, WHOLE});
        SceneTestAccess::insert_path(scene, std::move(p));
    }
    scene.finish();
    auto frame = [&] {
        id inner = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        s.renderer->draw(scene);
        send(inner, "drain");
    };
    // Four frames before measuring, so each drawable, pass and list has reached its steady size.
    for (int i = 0; i < 4; ++i)  // warm-up: every drawable, pass and list reaches its size
        frame();
    // The count spans the whole loop, including the pool's alloc and drain, so anything a steady
    // frame allocates shows up.
    const auto before = lumo_bench::allocation_count.load(std::memory_order_relaxed);
    for (auto _ : state)
        frame();
    const auto allocations = lumo_bench::allocation_count.load(std::memory_order_relaxed) - before;
    state.counters["allocations_per_frame"] = double(allocations) / double(state.iterations());
    state.counters["goal_allocations"] = 0;
    macos_services::testing::set_metal_raster_threads(0);
}
BENCHMARK(BM_DrawFrame)->Unit(benchmark::kMicrosecond);

void BM_LauncherFrame(benchmark::State& state) {
    const float scale = float(state.range(0));
    // Scale 2 doubles the logical window of 1120 by 630 to 2240 by 1260.
    const int w = int(1120 * scale), h = int(630 * scale);
    macos_services::testing::set_metal_raster_threads(static_cast<unsigned>(state.range(1)));
    Setup s;
    s.renderer->update_drawable_size(w, h);
    id target = texture(s.renderer->device(), NSUInteger(w), NSUInteger(h));
    auto& atlas = *s.renderer->sprite_atlas();
    Scene scene;
    // Full-window background image.
    auto image = atlas.get_or_insert_with({ImageAtlasKey{1, 0}}, [&] {
        return Result<std::optional<AtlasRaster>>(
            AtlasRaster{{DevicePixels(512), DevicePixels(288)}, std::vector<std::uint8_t>(512 * 288 * 4, 90)});
    });
    PolychromeSprite background;
    background.bounds = rect(0, 0, float(w), float(h));
    background.content_mask = WHOLE;
    background.tile = **image;
    scene.insert_primitive(background);
    for (int i = 0; i < 300; ++i) {
        Shadow sh;
        // There are 20 shadows a row in 15 rows. For i = 47 the column is 7, so x = (7 × 55 + 10)
        // × scale = 395 × scale, and the row is 2, so y = 90 × scale.
        sh.bounds = rect((float(i % 20) * 55 + 10) * scale, (float(i / 20) * 40 + 10) * scale, 40 * scale, 24 * scale);
        sh.content_mask = WHOLE;
        sh.blur_radius = ScaledPixels(6 * scale);
        sh.corner_radii = {ScaledPixels(4 * scale), ScaledPixels(4 * scale), ScaledPixels(4 * scale),
                           ScaledPixels(4 * scale)};
        sh.color = {0.0f, 0.0f, 0.0f, 0.25f};
        sh.element_bounds = sh.bounds;
        scene.insert_primitive(sh);
    }
    // There are 60 glyphs a row in 5 rows, starting at y = 500 × scale, below the shadows.
    for (int i = 0; i < 300; ++i)
        add_glyph(scene, atlas, (float(i % 60) * 16 + 40) * scale, (float(i / 60) * 20 + 500) * scale, i);
    for (int i = 0; i < 4; ++i) {
        Path p;
        p.bounds = rect(float(900 + i * 40) * scale, 560 * scale, 30 * scale, 30 * scale);
        p.content_mask = WHOLE;
        p.fill = Background::solid_color({0.1f, 0.8f, 0.5f, 1.0f});
        const float x0 = p.bounds.origin.x.value, y0 = p.bounds.origin.y.value, d = p.bounds.size.width.value;
        for (auto [x, y] : {std::pair{x0, y0 + d}, std::pair{x0 + d, y0 + d}, std::pair{x0 + d / 2, y0}})
            p.vertices.push_back({{ScaledPixels(x), ScaledPixels(y)}, {0.0f, 1.0f}, WHOLE});
        SceneTestAccess::insert_path(scene, std::move(p));
    }
    scene.finish();

    // Accumulated over all iterations. Encoding is render_frame alone and rasterising is the
    // commit call alone. The pool's drain falls outside both.
    double encode_ns = 0, raster_ns = 0;
    for (auto _ : state) {
        id inner = send<id>(send<id>(cls("NSAutoreleasePool"), "alloc"), "init");
        const auto t0 = std::chrono::steady_clock::now();
        auto command_buffer = s.renderer->render_frame(scene, target, w, h);
        const auto t1 = std::chrono::steady_clock::now();
        send(*command_buffer, "commit");
        const auto t2 = std::chrono::steady_clock::now();
        send(inner, "drain");
        encode_ns += double(std::chrono::nanoseconds(t1 - t0).count());
        raster_ns += double(std::chrono::nanoseconds(t2 - t1).count());
    }
    // Each total is divided by the iterations and by 1e6, giving milliseconds per frame.
    const double n = double(state.iterations());
    state.counters["encode_ms"] = encode_ns / n / 1e6;
    state.counters["rasterise_ms"] = raster_ns / n / 1e6;
    state.counters["goal_ms"] = 33;
    send(target, "release");
    macos_services::testing::set_metal_raster_threads(0);
}
// (scale, rasteriser threads): 2 threads as on a 2-core machine, 0 = one per core.
BENCHMARK(BM_LauncherFrame)->Args({1, 2})->Args({2, 2})->Args({1, 0})->Args({2, 0})->Unit(benchmark::kMillisecond);

}  // namespace

// Supplies main, which runs every benchmark registered in this file.
BENCHMARK_MAIN();
