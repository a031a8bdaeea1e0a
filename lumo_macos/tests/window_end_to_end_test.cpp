// A framework window opened through the macOS layer, headless: the App over MacPlatform runs
// AppKit's loop, the window's root view paints quads and a line of text through the window's
// paint operations, the display link's tick draws a frame, and the frame the layer presented is
// written as PNG by the stand-in and compared with a small committed golden.
#include <AppKit/AppKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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
#include "window_scene.hpp"

namespace {

using namespace lumo;
namespace services = macos_services::testing;

constexpr float WINDOW_WIDTH = 160;
constexpr float WINDOW_HEIGHT = 80;
constexpr CGDirectDisplayID WINDOW_DISPLAY = 1;

Bounds<Pixels> box(float x, float y, float w, float h) { return {{px(x), px(y)}, {px(w), px(h)}}; }

// Backgrounds, a bordered card with rounded corners, one rounded corner alone, and a line of
// text, painted as an element's paint phase paints them.
struct Painting {
    void operator()(Bounds<Pixels> bounds, Window& window, App& app) const {
        PaintQuad background;
        background.bounds = bounds;
        background.background = Background::solid_color(hsla(0.1f, 0.3f, 0.92f, 1.0f));
        window.paint_quad(background);

        PaintQuad card;
        card.bounds = box(10, 8, 64, 36);
        card.corner_radii = {px(8), px(8), px(8), px(8)};
        card.background = Background::solid_color(hsla(0.6f, 0.7f, 0.5f, 1.0f));
        card.border_widths = {px(2), px(2), px(2), px(2)};
        card.border_color = hsla(0.6f, 0.8f, 0.2f, 1.0f);
        window.paint_quad(card);

        PaintQuad corner;
        corner.bounds = box(86, 8, 64, 36);
        corner.corner_radii.top_right = px(18);
        corner.background = Background::solid_color(hsla(0.33f, 0.6f, 0.45f, 1.0f));
        window.paint_quad(corner);

        const SharedText text = SharedText::from_static("Tessal 42");
        TextRun run;
        run.len = text.size();
        run.font.family = SharedText::from_static("Noto Sans");
        run.color = hsla(0.0f, 0.0f, 0.1f, 1.0f);
        auto lines = window.text_system().shape_text(text, px(16), std::span(&run, 1), std::nullopt, std::nullopt);
        ASSERT_TRUE(lines);
        ASSERT_EQ(lines->size(), 1u);
        ASSERT_TRUE(
            paint_line((*lines)[0], Point<Pixels>{px(10), px(52)}, px(22), TextAlign::Left, std::nullopt, window, app));
    }
};

struct PaintedView {
    AnyElement render(Window&, Context<PaintedView>&) {
        return AnyElement(lumo_macos_tests::painted_box(WINDOW_WIDTH, WINDOW_HEIGHT, Painting{}));
    }
};

// Runs on the main queue until the window has presented a frame, then writes it as PNG while
// the window is still open and quits: each turn that finds none ticks the display link, whose
// frame request comes on the main queue before the next turn.
struct FrameWaiter {
    std::shared_ptr<lumo_macos::MacPlatform> platform;
    std::filesystem::path png;
    id native_window = nil;
    id layer = nil;
    int turns_left = 200;
    services::PresentedFrame frame{};
    bool written = false;

    static void turn(void* context) noexcept {
        auto* self = static_cast<FrameWaiter*>(context);
        self->frame = services::last_presented_frame(self->layer);
        if (self->frame.count > 0 || --self->turns_left == 0) {
            self->written = services::write_window_png(self->native_window, self->png);
            self->platform->quit();
            return;
        }
        services::tick_display(WINDOW_DISPLAY);
        dispatch_async_f(dispatch_get_main_queue(), self, turn);
    }
};

struct Png {
    png_uint_32 width = 0, height = 0;
    std::vector<std::uint8_t> rgba;
};
std::optional<Png> read_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return std::nullopt;
    image.format = PNG_FORMAT_RGBA;
    Png png{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
    if (!png_image_finish_read(&image, nullptr, png.rgba.data(), 0, nullptr))
        return std::nullopt;
    return png;
}

// The glyphs' edges come from float maths and FreeType: a value may move by a step or two.
constexpr int GOLDEN_TOLERANCE = 2;

class WindowEndToEnd : public ::testing::Test {
protected:
    void SetUp() override { lumo_macos_tests::open_desktop(WINDOW_DISPLAY); }
    void TearDown() override { lumo_macos_tests::close_desktop(); }
};

TEST_F(WindowEndToEnd, AWindowOfQuadsAndTextPresentsTheGoldenPixels) {
    services::ManualDisplayLinks manual_links;
    auto platform = std::make_shared<lumo_macos::MacPlatform>(false, nullptr);
    const auto written = std::filesystem::path(::testing::TempDir()) / ("window_" + std::to_string(getpid()) + ".png");
    FrameWaiter waiter{platform, written};
    std::optional<AnyWindowHandle> handle;
    Application::with_platform(platform).run([&](App& app) {
        WindowOptions options;
        options.window_bounds = WindowBounds::Windowed(box(40, 40, WINDOW_WIDTH, WINDOW_HEIGHT));
        auto opened = app.open_window(std::move(options), [](Window&, App& window_app) {
            return window_app.new_entity<PaintedView>([](Context<PaintedView>&) { return PaintedView{}; });
        });
        ASSERT_TRUE(opened) << opened.error().message();
        handle = *opened;
        (void)app.update_window(*opened, [&](const AnyView&, Window& window, App&) {
            auto& native = dynamic_cast<lumo_macos::MacPlatformWindow&>(window.platform_window()).native();
            waiter.native_window = native.native_window();
            waiter.layer = native.layer();
        });
        dispatch_async_f(dispatch_get_main_queue(), &waiter, FrameWaiter::turn);
    });
    ASSERT_TRUE(handle);
    ASSERT_GT(waiter.frame.count, 0u) << "no frame was presented";
    EXPECT_EQ(waiter.frame.width, static_cast<std::uint32_t>(WINDOW_WIDTH));
    EXPECT_EQ(waiter.frame.height, static_cast<std::uint32_t>(WINDOW_HEIGHT));

    ASSERT_TRUE(waiter.written);
    const auto golden = std::filesystem::path(LUMO_MACOS_GOLDEN_DIR) / "quads_and_text.png";
    if (std::getenv("LUMO_UPDATE_GOLDENS"))
        std::filesystem::copy_file(written, golden, std::filesystem::copy_options::overwrite_existing);
    auto got = read_png(written);
    auto want = read_png(golden);
    std::filesystem::remove(written);
    ASSERT_TRUE(got);
    ASSERT_TRUE(want) << "missing golden " << golden << " (LUMO_UPDATE_GOLDENS=1 writes it)";
    ASSERT_EQ(got->width, want->width);
    ASSERT_EQ(got->height, want->height);
    int worst = 0;
    for (std::size_t i = 0; i < got->rgba.size(); ++i)
        worst = std::max(worst, std::abs(int(got->rgba[i]) - int(want->rgba[i])));
    EXPECT_LE(worst, GOLDEN_TOLERANCE);
    // The PNG is the presented frame itself, in RGBA.
    EXPECT_EQ(got->rgba[0], waiter.frame.bgra[2]);
    EXPECT_EQ(got->rgba[2], waiter.frame.bgra[0]);
}

}  // namespace
