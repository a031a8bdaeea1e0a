// A framework window on an X display: opened through MacPlatform under the test's own Xvfb, it
// is a mapped X11 window showing its painted quads, an xdotool click reaches a mouse listener
// the element registered and a key press reaches a key binding's action.
#include <AppKit/AppKit.h>
#include <dispatch/dispatch.h>
#include <gtest/gtest.h>
#include <objc/message.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "desktop.hpp"
#include "lumo/platform/window_options.hpp"
#include "lumo/runtime/app.hpp"
#include "lumo/runtime/application.hpp"
#include "lumo/window/element.hpp"
#include "lumo_macos/display_link.hpp"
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
    // Only a guard against a hang.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    bool driven = false;
    std::string pixels{};  // what `import` read, RGB
    int focus_status = -1, input_status = -1;

    static void turn(void* context) noexcept {
        auto* self = static_cast<Script*>(context);
        if (std::chrono::steady_clock::now() > self->deadline ||
            (self->driven && self->seen->downs.size() >= 1 && self->seen->pings >= 1)) {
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
        }
        usleep(2'000);  // a poll's pause, for the display's events; each turn checks its step's state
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

namespace {

// A view drawn anew at every frame, as the launcher's animated splash is.
struct Animated {
    AnyElement render(Window& window, Context<Animated>&) {
        window.request_animation_frame();
        return AnyElement(lumo_macos_tests::painted_box(WIDTH, HEIGHT, [](Bounds<Pixels> bounds, Window& w, App&) {
            PaintQuad field;
            field.bounds = bounds;
            field.background = Background::solid_color(hsla(0.6f, 1.0f, 0.5f, 1.0f));
            w.paint_quad(field);
        }));
    }
};

// Turns of the main queue that take an animated window off the screen and back, case by case:
// once the window reports itself occluded, its display link has no subscription and refreshes
// present nothing; once it shows again, the next refresh presents a frame.
struct OffAndOnScreen {
    struct Case {
        const char* name;
        std::function<void(OffAndOnScreen&)> hide, show;
    };
    struct Seen {
        std::size_t subscribers_while_hidden = 99;
        std::uint64_t presented_while_hidden = 99;
        bool drawn_at_first_refresh = false;
    };
    enum class Step { FirstFrame, Hide, Hidden, Show, Shown, Drawn };

    std::shared_ptr<lumo_macos::MacPlatform> platform;
    std::string display;
    std::vector<Case> cases;
    std::vector<Seen> seen;
    lumo_macos::MacWindow* window = nullptr;
    id native_window = nil;
    id layer = nil;
    std::size_t at = 0;
    Step step = Step::FirstFrame;
    std::uint64_t presented = 0;
    // Only a guard against a hang.
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    int quiet_turns = 0;

    std::uint64_t presented_now() const { return services::last_presented_frame(layer).count; }
    bool shows() const {
        return reinterpret_cast<NSUInteger (*)(id, SEL)>(objc_msgSend)(native_window,
                                                                       sel_registerName("occlusionState")) &
               NSWindowOcclusionStateVisible;
    }
    std::string xid() const { return std::to_string(Script::send_window_number(native_window)); }

    static void turn(void* context) noexcept {
        auto* self = static_cast<OffAndOnScreen*>(context);
        if (std::chrono::steady_clock::now() > self->deadline || self->advance()) {
            self->platform->quit();
            return;
        }
        usleep(2'000);  // a poll's pause, for the display's events; each turn checks its step's state
        dispatch_async_f(dispatch_get_main_queue(), self, turn);
    }
    // One step of the script; true when it is over.
    bool advance() {
        switch (step) {
            case Step::FirstFrame:
                if (presented_now() == 0 || !shows()) {
                    services::tick_display(DISPLAY);
                    return false;
                }
                step = Step::Hide;
                return false;
            case Step::Hide:
                seen.emplace_back();
                cases[at].hide(*this);
                step = Step::Hidden;
                return false;
            case Step::Hidden: {
                if (shows())
                    return false;
                if (quiet_turns == 0) {
                    auto entry = lumo_macos::display_link_entry(DISPLAY);
                    seen[at].subscribers_while_hidden = entry ? entry->subscribers.size() : 0;
                    presented = presented_now();
                }
                // Refreshes while hidden, and the turns their work would take.
                services::tick_display(DISPLAY);
                if (++quiet_turns < 20)
                    return false;
                quiet_turns = 0;
                seen[at].presented_while_hidden = presented_now() - presented;
                step = Step::Show;
                return false;
            }
            case Step::Show:
                cases[at].show(*this);
                step = Step::Shown;
                return false;
            case Step::Shown:
                if (!shows())
                    return false;
                presented = presented_now();
                services::tick_display(DISPLAY);  // one refresh only
                step = Step::Drawn;
                return false;
            case Step::Drawn:
                if (presented_now() == presented)
                    return false;
                seen[at].drawn_at_first_refresh = true;
                step = ++at < cases.size() ? Step::Hide : Step::FirstFrame;
                return at == cases.size();
        }
        return true;
    }
};

// Unmapped, covered or minimised on the display, a window draws nothing and its display link
// stops; shown again it draws at the next refresh.
TEST_F(WindowX11, OffTheScreenAWindowDrawsNothingAndDrawsAtOnceWhenBack) {
    services::ManualDisplayLinks manual_links;
    tessal::testing::MinimisingWindowManager manager(server->display(), false);
    ASSERT_TRUE(manager.running());
    std::optional<tessal::testing::CoveringWindow> cover;
    auto platform = std::make_shared<lumo_macos::MacPlatform>(false, nullptr);
    OffAndOnScreen script;
    script.platform = platform;
    script.display = server->display();
    auto xdotool = [](OffAndOnScreen& s, const char* command) {
        run_program({"xdotool", command, "--sync", s.xid()}, s.display);
    };
    script.cases = {
        {"unmapped", [&](OffAndOnScreen& s) { xdotool(s, "windowunmap"); },
         [&](OffAndOnScreen& s) { xdotool(s, "windowmap"); }},
        {"covered", [&](OffAndOnScreen& s) { cover.emplace(s.display, 0, 0, 1280, 800); },
         [&](OffAndOnScreen&) { cover.reset(); }},
        {"minimised", [](OffAndOnScreen& s) { s.window->minimize(); },
         [](OffAndOnScreen& s) {
             reinterpret_cast<void (*)(id, SEL, id)>(objc_msgSend)(s.native_window, sel_registerName("deminiaturize:"),
                                                                   nil);
         }},
    };
    Application::with_platform(platform).run([&](App& app) {
        WindowOptions options;
        options.window_bounds = WindowBounds::Windowed({{px(40), px(40)}, {px(WIDTH), px(HEIGHT)}});
        auto opened = app.open_window(std::move(options), [](Window&, App& window_app) {
            return window_app.new_entity<Animated>([](Context<Animated>&) { return Animated{}; });
        });
        ASSERT_TRUE(opened) << opened.error().message();
        (void)app.update_window(*opened, [&](const AnyView&, Window& window, App&) {
            auto& native = dynamic_cast<lumo_macos::MacPlatformWindow&>(window.platform_window()).native();
            script.window = &native;
            script.native_window = native.native_window();
            script.layer = native.layer();
        });
        dispatch_async_f(dispatch_get_main_queue(), &script, OffAndOnScreen::turn);
    });
    ASSERT_EQ(script.seen.size(), script.cases.size()) << "the script did not finish";
    for (std::size_t i = 0; i < script.cases.size(); ++i) {
        SCOPED_TRACE(script.cases[i].name);
        EXPECT_EQ(script.seen[i].subscribers_while_hidden, 0u);
        EXPECT_EQ(script.seen[i].presented_while_hidden, 0u);
        EXPECT_TRUE(script.seen[i].drawn_at_first_refresh);
    }
}

}  // namespace
