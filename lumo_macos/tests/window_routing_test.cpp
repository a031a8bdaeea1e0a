// Native events reach the window they happened in: NSApplication's sendEvent: routes by the
// event's window, so a click into a window that is not key reaches that window's view with its
// own coordinates, and a pop-up's pointer moves come through its view's tracking area.
#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "lumo_macos/dispatcher.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"
#include "macos_services/testing/events.hpp"
#include "macos_services/testing/windows.hpp"

namespace {

using lumo::PlatformInput;
using lumo_macos::class_send;
using lumo_macos::MacWindow;
using lumo_macos::msg_send;
using namespace macos_services::testing;

class WindowRouting : public ::testing::Test {
protected:
    struct Opened {
        std::unique_ptr<MacWindow> window;
        std::vector<PlatformInput> inputs;
    };

    void SetUp() override {
        TestDisplay display;
        display.id = 1;
        display.bounds = {{0, 0}, {1920, 1080}};
        display.screen = TestScreen{{{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1055}}};
        set_displays({display});
        reset_windows();
    }
    void TearDown() override {
        opened_.clear();
        run_main_queue();
        reset_windows();
        set_displays({TestDisplay{}});
    }

    // A shown, focused window of `height` whose inputs are recorded.
    Opened& open(lumo::WindowKind kind, float x, float height) {
        lumo::WindowParams p;
        p.bounds = {{lumo::Pixels(x), lumo::Pixels(100)}, {lumo::Pixels(400), lumo::Pixels(height)}};
        p.kind = kind;
        auto& opened = *opened_.emplace_back(std::make_unique<Opened>());
        opened.window = std::make_unique<MacWindow>(
            MacWindow::open(lumo::AnyWindowHandle{lumo::WindowId{static_cast<std::uint32_t>(opened_.size())}},
                            std::move(p), cursor_visible_, lumo::ForegroundExecutor(dispatcher_), pool_));
        opened.window->on_input([&opened](PlatformInput input) {
            opened.inputs.push_back(std::move(input));
            return lumo::DispatchEventResult{true, false};
        });
        return opened;
    }

    // Sends an event that happened in `window` at (x, y) in its AppKit coordinates.
    static void send_event(unsigned long type, id window, double x, double y) {
        long number = window ? msg_send<NSInteger>(window, "windowNumber") : 0;
        id event = make_event(EventFields{.type = type, .x = x, .y = y, .click_count = 1, .window_number = number});
        EXPECT_EQ(msg_send<id>(event, "window"), window);
        msg_send(class_send<id>(objc_getClass("NSApplication"), "sharedApplication"), "sendEvent:", event);
        msg_send(event, "release");
    }

    template <class T>
    static std::vector<T> inputs_of(const Opened& opened) {
        std::vector<T> found;
        for (const auto& input : opened.inputs)
            if (auto* e = std::get_if<T>(&input.event))
                found.push_back(*e);
        return found;
    }

    std::shared_ptr<lumo_macos::MacDispatcher> dispatcher_ = std::make_shared<lumo_macos::MacDispatcher>();
    std::shared_ptr<std::atomic<bool>> cursor_visible_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<lumo_apple::InstanceBufferPool> pool_ = std::make_shared<lumo_apple::InstanceBufferPool>();
    std::vector<std::unique_ptr<Opened>> opened_;
};

TEST_F(WindowRouting, AClickIntoTheWindowThatIsNotKeyReachesThatWindowsView) {
    Opened& key = open(lumo::WindowKind::Normal, 0, 600);
    Opened& other = open(lumo::WindowKind::Normal, 500, 300);
    msg_send(key.window->native_window(), "makeKeyAndOrderFront:", id{nil});
    ASSERT_TRUE(key.window->is_active());

    // 40 up from the bottom of a 300-high content is 260 down from its top.
    send_event(NSEventTypeLeftMouseDown, other.window->native_window(), 30, 40);
    send_event(NSEventTypeLeftMouseUp, other.window->native_window(), 30, 40);
    EXPECT_TRUE(key.inputs.empty());
    auto downs = inputs_of<lumo::MouseDownEvent>(other);
    ASSERT_EQ(downs.size(), 1u);
    EXPECT_EQ(downs[0].position, (lumo::Point<lumo::Pixels>{lumo::Pixels(30), lumo::Pixels(260)}));
    EXPECT_TRUE(downs[0].first_mouse);
    EXPECT_EQ(inputs_of<lumo::MouseUpEvent>(other).size(), 1u);
    EXPECT_TRUE(other.window->is_active());  // the click made it key

    // A move over the window that lost the keyboard still reaches that window.
    send_event(NSEventTypeMouseMoved, key.window->native_window(), 10, 500);
    auto moves = inputs_of<lumo::MouseMoveEvent>(key);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].position, (lumo::Point<lumo::Pixels>{lumo::Pixels(10), lumo::Pixels(100)}));
    EXPECT_TRUE(inputs_of<lumo::MouseMoveEvent>(other).empty());

    // An event made without a window still goes to the key window.
    send_event(NSEventTypeLeftMouseDown, nil, 5, 5);
    EXPECT_EQ(inputs_of<lumo::MouseDownEvent>(other).size(), 2u);
    EXPECT_TRUE(inputs_of<lumo::MouseDownEvent>(key).empty());
}

TEST_F(WindowRouting, APopUpsPointerMovesComeThroughItsTrackingArea) {
    Opened& main = open(lumo::WindowKind::Normal, 0, 600);
    Opened& popup = open(lumo::WindowKind::PopUp, 500, 200);
    msg_send(main.window->native_window(), "makeKeyAndOrderFront:", id{nil});
    ASSERT_FALSE(msg_send<BOOL>(popup.window->native_window(), "acceptsMouseMovedEvents"));

    send_event(NSEventTypeMouseMoved, popup.window->native_window(), 20, 150);
    auto moves = inputs_of<lumo::MouseMoveEvent>(popup);
    ASSERT_EQ(moves.size(), 1u);
    EXPECT_EQ(moves[0].position, (lumo::Point<lumo::Pixels>{lumo::Pixels(20), lumo::Pixels(50)}));
    EXPECT_TRUE(main.inputs.empty());

    // Without its tracking area the pop-up hears no moves: the window itself does not take them.
    id view = popup.window->native_view();
    id area = msg_send<id>(msg_send<id>(view, "trackingAreas"), "objectAtIndex:", NSUInteger{0});
    msg_send(view, "removeTrackingArea:", area);
    send_event(NSEventTypeMouseMoved, popup.window->native_window(), 20, 150);
    EXPECT_EQ(inputs_of<lumo::MouseMoveEvent>(popup).size(), 1u);
}

}  // namespace
