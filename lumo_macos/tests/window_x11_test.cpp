// A framework window on an X display: opened through MacPlatform under the test's own Xvfb, it
// is a mapped X11 window showing its painted quads, an xdotool click reaches a mouse listener
// the element registered and a key press reaches a key binding's action.
#include <AppKit/AppKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/window/element.hpp"
#include "lumo_macos/mac_platform_window.hpp"
#include "lumo_macos/platform.hpp"
#include "macos_services/testing/application.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"
#include "macos_services/testing/quartz_core.hpp"
#include "macos_services/testing/windows.hpp"
#include "window_scene.hpp"
#include "xvfb.hpp"

namespace {

using namespace lumo;
namespace services = macos_services::testing;
using tessal::testing::run_program;

constexpr float WIDTH = 120;
constexpr float HEIGHT = 60;
constexpr CGDirectDisplayID DISPLAY = 1;

struct Ping final : ActionBase<Ping> {
    static constexpr std::string_view NAME = "window_x11_test::Ping";
    friend bool operator==(const Ping&, const Ping&) noexcept { return true; }
};

struct Seen {
    std::vector<MouseDownEvent> downs;
    int pings = 0;
};

// A green field with a red square at its top left; mouse downs on it are recorded.
struct Field {
    std::shared_ptr<Seen> seen;
    void operator()(Bounds<Pixels> bounds, Window& window, App&) const {
        PaintQuad field;
        field.bounds = bounds;
        field.background = Background::solid_color(hsla(1.0f / 3, 1.0f, 0.5f, 1.0f));
        window.paint_quad(field);
        PaintQuad square;
        square.bounds = {{px(0), px(0)}, {px(20), px(20)}};
        square.background = Background::solid_color(hsla(0.0f, 1.0f, 0.5f, 1.0f));
        window.paint_quad(square);
        window.on_mouse_event<MouseDownEvent>(
            [seen = seen](const MouseDownEvent& event, DispatchPhase phase, Window&, App&) {
                if (phase == DispatchPhase::Bubble)
                    seen->downs.push_back(event);
            });
    }
};

struct FieldView {
    std::shared_ptr<Seen> seen;
    AnyElement render(Window&, Context<FieldView>&) {
        return AnyElement(lumo_macos_tests::painted_box(WIDTH, HEIGHT, Field{seen}));
    }
};

// Turns of the main queue: first until a frame is presented (ticking the display link), then
// the X side is driven once, then until the click and the key have come back, then quit.
struct Script {
    std::shared_ptr<lumo_macos::MacPlatform> platform;
    std::shared_ptr<Seen> seen;
    std::string display;
    id native_window = nil;
    id layer = nil;
    int turns_left = 300;
    bool driven = false;
    std::string pixels{};  // what `import` read, RGB
    int focus_status = -1, input_status = -1;

    static void turn(void* context) noexcept {
        auto* self = static_cast<Script*>(context);
        if (--self->turns_left == 0 || (self->driven && self->seen->downs.size() >= 1 && self->seen->pings >= 1)) {
            self->platform->quit();
            return;
        }
        if (!self->driven && services::last_presented_frame(self->layer).count > 0) {
            self->driven = true;
            const std::string xid = std::to_string(send_window_number(self->native_window));
            self->pixels = run_program({"import", "-window", xid, "-depth", "8", "rgb:-"}, self->display).output;
            self->focus_status = run_program({"xdotool", "windowfocus", "--sync", xid}, self->display).status;
            self->input_status =
                run_program({"xdotool", "mousemove", "--window", xid, "--sync", "30", "40", "click", "1", "key", "p"},
                            self->display)
                    .status;
        } else if (!self->driven) {
            services::tick_display(DISPLAY);
        } else {
            usleep(10'000);
        }
        dispatch_async_f(dispatch_get_main_queue(), self, turn);
    }
    static long send_window_number(id window) {
        return reinterpret_cast<long (*)(id, SEL)>(objc_msgSend)(window, sel_registerName("windowNumber"));
    }
};

class WindowX11 : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new tessal::testing::Xvfb; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        if (!server->running())
            GTEST_SKIP() << "Xvfb is not installed or did not start";
        setenv("DISPLAY", server->display().c_str(), 1);
        lumo_macos_tests::open_desktop(DISPLAY);
    }
    void TearDown() override {
        if (!server->running())
            return;
        lumo_macos_tests::close_desktop();
        unsetenv("DISPLAY");
    }
    static inline tessal::testing::Xvfb* server = nullptr;
};

TEST_F(WindowX11, ALumoWindowIsAnX11WindowTakingClicksAndKeys) {
    services::ManualDisplayLinks manual_links;
    auto platform = std::make_shared<lumo_macos::MacPlatform>(false, nullptr);
    auto seen = std::make_shared<Seen>();
    Script script{platform, seen, server->display()};
    Application::with_platform(platform).run([&](App& app) {
        app.bind_keys({KeyBinding("p", Ping())});
        // Global listeners hear both phases: one dispatch is one bubble.
        app.on_action(action_type_id<Ping>(), [seen](const Action&, DispatchPhase phase, App&) {
            if (phase == DispatchPhase::Bubble)
                ++seen->pings;
        });
        WindowOptions options;
        options.window_bounds = WindowBounds::Windowed({{px(40), px(40)}, {px(WIDTH), px(HEIGHT)}});
        auto opened = app.open_window(std::move(options), [seen](Window&, App& window_app) {
            return window_app.new_entity<FieldView>([seen](Context<FieldView>&) { return FieldView{seen}; });
        });
        ASSERT_TRUE(opened) << opened.error().message();
        (void)app.update_window(*opened, [&](const AnyView&, Window& window, App&) {
            auto& native = dynamic_cast<lumo_macos::MacPlatformWindow&>(window.platform_window()).native();
            script.native_window = native.native_window();
            script.layer = native.layer();
        });
        dispatch_async_f(dispatch_get_main_queue(), &script, Script::turn);
    });
    ASSERT_TRUE(script.driven) << "no frame was presented";
    // The X server shows the painted frame: red at the top left, green elsewhere.
    ASSERT_EQ(script.pixels.size(), std::size_t(WIDTH * HEIGHT * 3));
    auto pixel = [&](int x, int y) { return script.pixels.substr((y * int(WIDTH) + x) * 3, 3); };
    EXPECT_EQ(pixel(5, 5), std::string("\xff\x00\x00", 3));
    EXPECT_EQ(pixel(60, 40), std::string("\x00\xff\x00", 3));
    EXPECT_EQ(script.focus_status, 0);
    EXPECT_EQ(script.input_status, 0);
    ASSERT_EQ(seen->downs.size(), 1u);
    EXPECT_EQ(seen->downs[0].button, MouseButton::Left);
    EXPECT_EQ(seen->downs[0].position, (Point<Pixels>{px(30), px(40)}));
    EXPECT_EQ(seen->downs[0].click_count, 1u);
    EXPECT_EQ(seen->pings, 1);
}

}  // namespace
