// A framework window through the macOS layer, headless, drawing an animated scene (particles
// drifting, a progress bar growing, a line of text) for 600 frames, each one a display-link
// tick: after frame 600 the heap and the resident size are within 1 MB of what they were after
// frame 100, and the process has the same descriptors open. Figures, not timings.
//
// Its own program: AddressSanitizer's quarantine of freed blocks grows the resident size by
// whatever a frame frees, which would hide the figure this test reads.
#include <AppKit/AppKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../window_scene.hpp"
#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/text/line_painting.hpp"
#include "lumo/text/window_text_system.hpp"
#include "lumo/window/element.hpp"
#include "lumo_macos/mac_platform_window.hpp"
#include "lumo_macos/platform.hpp"
#include "macos_services/testing/application.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"
#include "macos_services/testing/quartz_core.hpp"
#include "macos_services/testing/windows.hpp"

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's own (its header is not installed here).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
extern "C" void __sanitizer_purge_allocator();
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }
#endif

namespace {

using namespace lumo;
namespace testing = macos_services::testing;

constexpr float WIDTH = 480;
constexpr float HEIGHT = 270;
constexpr CGDirectDisplayID DISPLAY = 1;
constexpr int FRAMES = 600;
constexpr int WARM = 100;
constexpr long long ONE_MB = 1024 * 1024;

Bounds<Pixels> box(float x, float y, float w, float h) { return {{px(x), px(y)}, {px(w), px(h)}}; }

std::int64_t heap_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
    const struct mallinfo2 info = mallinfo2();
    return static_cast<std::int64_t>(info.uordblks + info.hblkhd);
#endif
}

// Free memory the allocator keeps in its caches is handed back first: which thread's cache a
// block lands in depends on scheduling, and on a busy machine that alone moved the figure by
// up to 1.4 MB. Live blocks and mappings are all still counted.
std::int64_t resident_bytes() {
#if defined(__SANITIZE_ADDRESS__)
    __sanitizer_purge_allocator();
#else
    malloc_trim(0);
#endif
    std::ifstream statm("/proc/self/statm");
    std::int64_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * ::sysconf(_SC_PAGESIZE);
}

std::size_t open_descriptors() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// The frame number decides everything: twenty particles drifting across, a progress bar
// growing, and a line of text.
struct Scene {
    int frame = 0;
    void operator()(Bounds<Pixels> bounds, Window& window, App& app) const {
        PaintQuad ground;
        ground.bounds = bounds;
        ground.background = Background::solid_color(hsla(0.07f, 0.3f, 0.06f, 1.0f));
        window.paint_quad(ground);
        for (int i = 0; i < 20; ++i) {
            PaintQuad particle;
            const float x = static_cast<float>((i * 53 + frame * (1 + i % 3)) % static_cast<int>(WIDTH));
            const float y = static_cast<float>((i * 37 + frame) % static_cast<int>(HEIGHT));
            particle.bounds = box(x, y, 6, 6);
            particle.corner_radii = {px(3), px(3), px(3), px(3)};
            particle.background = Background::solid_color(hsla(0.1f, 0.8f, 0.7f, 0.8f));
            window.paint_quad(particle);
        }
        PaintQuad bar;
        bar.bounds = box(20, 230, static_cast<float>(frame % 440), 8);
        bar.corner_radii = {px(4), px(4), px(4), px(4)};
        bar.background = Background::solid_color(hsla(0.12f, 0.7f, 0.5f, 1.0f));
        window.paint_quad(bar);

        const SharedText text = SharedText::from_static("Tessal est à jour");
        TextRun run;
        run.len = text.size();
        run.font.family = SharedText::from_static("Noto Sans");
        run.color = hsla(0.0f, 0.0f, 0.95f, 1.0f);
        auto lines = window.text_system().shape_text(text, px(16), std::span(&run, 1), std::nullopt, std::nullopt);
        if (lines && !lines->empty())
            (void)paint_line((*lines)[0], Point<Pixels>{px(20), px(200)}, px(22), TextAlign::Left, std::nullopt, window,
                             app);
    }
};

struct AnimatedView {
    int frame = 0;
    AnyElement render(Window& window, Context<AnimatedView>&) {
        window.request_animation_frame();  // the next tick draws again
        return AnyElement(lumo_macos_tests::painted_box(WIDTH, HEIGHT, Scene{frame++}));
    }
};

struct Figures {
    std::int64_t heap = 0, resident = 0;
    std::size_t descriptors = 0;
};

// On the main queue: one display-link tick a turn until the layer has presented FRAMES frames,
// with the figures read after frame WARM and after the last.
struct Soak {
    std::shared_ptr<lumo_macos::MacPlatform> platform;
    id layer = nil;
    int turns_left = FRAMES * 20;
    std::uint64_t presented = 0;
    Figures warm, last;

    static void turn(void* context) noexcept {
        auto* self = static_cast<Soak*>(context);
        const std::uint64_t count = testing::last_presented_frame(self->layer).count;
        if (count != self->presented) {
            self->presented = count;
            if (count == WARM)
                self->warm = {heap_bytes(), resident_bytes(), open_descriptors()};
        }
        if (count >= FRAMES || --self->turns_left == 0) {
            self->last = {heap_bytes(), resident_bytes(), open_descriptors()};
            self->platform->quit();
            return;
        }
        testing::tick_display(DISPLAY);
        dispatch_async_f(dispatch_get_main_queue(), self, turn);
    }
};

TEST(WindowSoak, SixHundredFramesKeepMemoryAndDescriptorsFlat) {
    lumo_macos_tests::open_desktop(DISPLAY);

    testing::ManualDisplayLinks manual_links;
    auto platform = std::make_shared<lumo_macos::MacPlatform>(false, nullptr);
    Soak soak;
    soak.platform = platform;
    bool opened_window = false;
    Application::with_platform(platform).run([&](App& app) {
        WindowOptions options;
        options.window_bounds = WindowBounds::Windowed(box(40, 40, WIDTH, HEIGHT));
        auto opened = app.open_window(std::move(options), [](Window&, App& window_app) {
            return window_app.new_entity<AnimatedView>([](Context<AnimatedView>&) { return AnimatedView{}; });
        });
        ASSERT_TRUE(opened) << opened.error().message();
        opened_window = true;
        (void)app.update_window(*opened, [&](const AnyView&, Window& window, App&) {
            soak.layer = dynamic_cast<lumo_macos::MacPlatformWindow&>(window.platform_window()).native().layer();
        });
        dispatch_async_f(dispatch_get_main_queue(), &soak, Soak::turn);
    });
    ASSERT_TRUE(opened_window);
    ASSERT_GE(soak.presented, std::uint64_t{FRAMES}) << "frames presented: " << soak.presented;
    EXPECT_LE(soak.last.heap - soak.warm.heap, ONE_MB) << "heap after frame " << WARM << ": " << soak.warm.heap
                                                       << ", after frame " << FRAMES << ": " << soak.last.heap;
    EXPECT_LE(soak.last.resident - soak.warm.resident, ONE_MB)
        << "resident after frame " << WARM << ": " << soak.warm.resident << ", after frame " << FRAMES << ": "
        << soak.last.resident;
    EXPECT_EQ(soak.last.descriptors, soak.warm.descriptors);

    lumo_macos_tests::close_desktop();
}

}  // namespace
