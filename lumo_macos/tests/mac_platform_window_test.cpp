// The native window as the framework's PlatformWindow, opened by MacPlatform: the interface's
// answers, the active window and the window stack, the accessibility hooks, the bell and a
// window drag whose notices come while it runs.
#include "lumo_macos/mac_platform_window.hpp"

#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lumo/platform/accessibility.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/platform.hpp"
#include "macos_services/testing/accessibility.hpp"
#include "macos_services/testing/alerts.hpp"
#include "macos_services/testing/application.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"
#include "macos_services/testing/events.hpp"
#include "macos_services/testing/system_state.hpp"
#include "macos_services/testing/windows.hpp"
#include "pixel_rect.hpp"

namespace {

using lumo::Bounds;
using lumo::Pixels;
using lumo_macos::MacPlatform;
using lumo_macos::MacPlatformWindow;
using lumo_macos::msg_send;
using namespace macos_services::testing;

using lumo_macos_tests::rect;

// Fixture that owns one MacPlatform and every window it opens. Windows live in windows_ until
// TearDown, so each reference that open returns stays usable for the whole test.
class MacPlatformWindows : public ::testing::Test {
protected:
    // Installs one display with id 3 and resets the window, application, accessibility and alert
    // services and the user defaults. The first test reads that id back through display() and the
    // 1.0 scale through scale_factor().
    void SetUp() override {
        TestDisplay display;
        display.id = 3;
        display.bounds = {{0, 0}, {1920, 1080}};
        // The screen's full 1920x1080 rectangle, a second rectangle 25 pixels shorter, and the
        // scale factor 1.0.
        display.screen = TestScreen{{{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1055}}, 1.0};
        set_displays({display});
        reset_windows();
        reset_application();
        reset_accessibility();
        reset_alerts();
        clear_user_defaults();
    }
    // The windows are dropped before the main queue is drained, so anything their closing queued
    // runs before the services are reset. The displays then go back to a single default display.
    void TearDown() override {
        windows_.clear();
        run_main_queue();
        reset_windows();
        reset_application();
        reset_accessibility();
        set_displays({TestDisplay{}});
    }

    // Opens a 640x360 window at (100, 100) of the given kind and stores the interface pointer. It
    // hands back the concrete type through a reference dynamic_cast, which throws std::bad_cast if
    // the platform returned another PlatformWindow.
    MacPlatformWindow& open(std::uint64_t id, lumo::WindowKind kind = lumo::WindowKind::Normal) {
        lumo::WindowParams params;
        params.bounds = rect(100, 100, 640, 360);
        params.kind = kind;
        // The 64-bit id is narrowed to the 32-bit WindowId, so only values that fit (here 1, 2 and
        // 3) keep their number.
        auto opened = platform_.open_window(lumo::AnyWindowHandle{lumo::WindowId{static_cast<std::uint32_t>(id)}},
                                            std::move(params));
        EXPECT_TRUE(opened);
        windows_.push_back(std::move(*opened));
        return dynamic_cast<MacPlatformWindow&>(*windows_.back());
    }

    MacPlatform platform_{false, nullptr};
    // Each window sits behind a unique_ptr, so a push_back that moves the vector's storage leaves
    // earlier windows, and the references to them, where they were.
    std::vector<std::unique_ptr<lumo::PlatformWindow>> windows_;
};

// Geometry is answered from the open parameters: at scale 1.0 the bounds and the content size both
// carry the requested 640x360. The display is the one with id 3 set up by the fixture.
TEST_F(MacPlatformWindows, OpenWindowGivesTheNativeWindowThroughTheInterface) {
    MacPlatformWindow& opened = open(1);
    lumo::PlatformWindow& window = opened;
    id native = opened.native().native_window();
    EXPECT_TRUE(msg_send<BOOL>(native, "isKindOfClass:", lumo_macos::window_class()));
    EXPECT_EQ(window.bounds(), rect(100, 100, 640, 360));
    EXPECT_EQ(window.content_size(), (lumo::Size<Pixels>{Pixels(640), Pixels(360)}));
    EXPECT_EQ(window.scale_factor(), 1.0f);
    ASSERT_NE(window.display(), nullptr);
    EXPECT_EQ(window.display()->id(), lumo::DisplayId{3});
    // The raw handle's native_view is the very view object the native wrapper exposes.
    EXPECT_EQ(window.window_handle()->native_view, static_cast<void*>(opened.native().native_view()));
    EXPECT_NE(window.sprite_atlas(), nullptr);

    // The interface's constant answers.
    EXPECT_FALSE(window.is_hovered());
    EXPECT_FALSE(window.allows_subpixel_text());
    // gpu_specs and frame_waker both come back empty.
    EXPECT_FALSE(window.gpu_specs());
    EXPECT_TRUE(window.can_start_external_drag());
    EXPECT_FALSE(window.frame_waker());

    window.set_title("Tessal");
    EXPECT_EQ(window.get_title(), "Tessal");
    window.set_document_path("/tmp/notes.md");
    window.set_document_path("");  // none: the represented file is cleared
    // representedFilename is read back as a C string, and after the empty path it is the empty
    // string.
    EXPECT_STREQ(msg_send<const char*>(msg_send<id>(native, "representedFilename"), "UTF8String"), "");
    // A state that cannot be read is only logged.
    const std::uint8_t garbage[] = {1, 2, 3};
    // The three bytes are no saved state, yet the call still reports success.
    EXPECT_TRUE(window.restore_native_window_state(garbage));
}

// A prompt is shown as an alert attached to this window, and pressing its first button answers
// index 0.
TEST_F(MacPlatformWindows, PromptsTabsAndSavedStateThroughTheInterface) {
    MacPlatformWindow& opened = open(1);
    lumo::PlatformWindow& window = opened;
    std::vector<lumo::PromptButton> answers{{lumo::PromptButton::Kind::Ok, lumo::SharedText("Ok")},
                                            {lumo::PromptButton::Kind::Cancel, lumo::SharedText("Cancel")}};
    auto receiver = window.prompt(lumo::PromptLevel::Info, "Quit Tessal?", std::nullopt, answers);
    ASSERT_TRUE(receiver);
    // The alert is put up from the main queue, so the queue is drained before shown_alerts is
    // checked.
    run_main_queue();
    ASSERT_EQ(shown_alerts().size(), 1u);
    EXPECT_EQ(shown_alerts()[0].window, opened.native().native_window());
    ASSERT_TRUE(press_alert_button(0));
    // The outer optional means an answer arrived; the inner one holds the chosen button index, 0
    // for the Ok button.
    EXPECT_EQ(receiver->try_recv(), std::optional(std::optional<std::size_t>(0)));

    EXPECT_FALSE(window.tabbed_windows());  // not in a tab group
    // A state saved from the window is accepted back by restore_native_window_state.
    auto saved = window.native_window_state();
    ASSERT_TRUE(saved);
    EXPECT_TRUE(window.restore_native_window_state(*saved));
}

// Window 3 becomes key; the floating window 2 opened between the others is left out of both
// answers.
TEST_F(MacPlatformWindows, TheActiveWindowAndTheStackLeavePanelsOut) {
    EXPECT_FALSE(platform_.active_window());
    MacPlatformWindow& back = open(1);
    MacPlatformWindow& panel = open(2, lumo::WindowKind::Floating);
    MacPlatformWindow& front = open(3);
    msg_send(front.native().native_window(), "makeKeyAndOrderFront:", id{nil});
    EXPECT_EQ(platform_.active_window(), lumo::AnyWindowHandle{lumo::WindowId{3}});
    auto stack = platform_.window_stack();
    ASSERT_TRUE(stack);
    // Front to back: window 3 was ordered front last, window 1 is behind it, and the floating
    // window does not appear.
    EXPECT_EQ(*stack, (std::vector<lumo::AnyWindowHandle>{lumo::AnyWindowHandle{lumo::WindowId{3}},
                                                          lumo::AnyWindowHandle{lumo::WindowId{1}}}));
    // A panel that became the main window is not reported.
    msg_send(panel.native().native_window(), "makeKeyAndOrderFront:", id{nil});
    // Confirms the panel really is the application's main window, so the next check exercises the
    // panel filter rather than a failed activation.
    ASSERT_EQ(msg_send<id>(msg_send<id>(reinterpret_cast<id>(objc_getClass("NSApplication")), "sharedApplication"),
                           "mainWindow"),
              panel.native().native_window());
    EXPECT_FALSE(platform_.active_window());
    (void)back;
}

// Builds an update with a window root whose only child is button 7 with the given label. Focus is
// on the root unless another node is named. Two calls with the same arguments build equal updates,
// which lets the test check that an unchanged tree posts nothing.
lumo::A11yTreeUpdate tree(std::string label, lumo::A11yNodeId focus = lumo::A11Y_ROOT_NODE) {
    lumo::A11yTreeUpdate update;
    lumo::A11yNode root;
    root.role = lumo::A11yRole::Window;
    root.children = {7};
    lumo::A11yNode button;
    button.role = lumo::A11yRole::Button;
    button.label = std::move(label);
    update.nodes = {{lumo::A11Y_ROOT_NODE, root}, {7, button}};
    update.tree = lumo::A11yTree{};
    update.focus = focus;
    return update;
}

// Names of the accessibility notifications posted so far, in posting order.
std::vector<std::string> notification_names() {
    std::vector<std::string> names;
    for (const auto& n : accessibility_notifications())
        names.push_back(n.name);
    return names;
}

TEST_F(MacPlatformWindows, AccessibilityUpdatesReachAnActiveClientOnly) {
    MacPlatformWindow& opened = open(1);
    lumo::PlatformWindow& window = opened;
    window.a11y_tree_update(tree("before init"));  // no adapter: dropped
    EXPECT_EQ(opened.native().a11y_adapter(), nullptr);

    int activations = 0;
    std::vector<lumo::A11yActionRequest> actions;
    // The deactivation callback holds the only strong reference to this int. The weak watch
    // expires only once every copy of that callback is destroyed, so it shows whether a11y_init
    // kept it.
    auto deactivation_alive = std::make_shared<int>();
    std::weak_ptr<int> deactivation_watch = deactivation_alive;
    {
        // In its own scope: libc++ leaves a moved-from std::function holding a small callable.
        lumo::A11yCallbacks callbacks;
        callbacks.activation = [&]() -> std::optional<lumo::A11yTreeUpdate> {
            ++activations;
            return tree("initial");
        };
        callbacks.action = [&](lumo::A11yActionRequest request) { actions.push_back(request); };
        callbacks.deactivation = [kept = std::move(deactivation_alive)] {};
        window.a11y_init(std::move(callbacks));
    }
    // After the scope ends only the adapter could still own the callback, so expiry means
    // a11y_init did not keep it.
    EXPECT_TRUE(deactivation_watch.expired()) << "this system never deactivates: the callback is dropped";
    auto adapter = opened.native().a11y_adapter();
    ASSERT_NE(adapter, nullptr);

    window.a11y_tree_update(tree("no client yet"));  // nobody listens: dropped
    EXPECT_FALSE(adapter->is_active());
    EXPECT_FALSE(adapter->node(7));

    // A second request still succeeds but calls the activation callback no more, so the tree
    // labelled "initial" is built once.
    ASSERT_TRUE(adapter->request_initial_tree());
    ASSERT_TRUE(adapter->request_initial_tree());
    EXPECT_EQ(activations, 1);
    EXPECT_EQ(adapter->node(7)->label, "initial");

    // Once a client is active an update replaces node 7's label and posts one layout notice on the
    // native view.
    window.a11y_tree_update(tree("updated"));
    EXPECT_EQ(adapter->node(7)->label, "updated");
    EXPECT_EQ(notification_names(), std::vector<std::string>{"AXLayoutChanged"});
    EXPECT_EQ(accessibility_notifications()[0].element, opened.native().native_view());
    window.a11y_tree_update(tree("updated"));  // the same tree: nothing to tell
    EXPECT_EQ(accessibility_notifications().size(), 1u);

    // The view's focus is the window's key state.
    EXPECT_EQ(adapter->focus(), lumo::A11Y_ROOT_NODE);
    id native = opened.native().native_window();
    // Losing key status leaves the adapter with no focus at all.
    msg_send(native, "resignKeyWindow");
    EXPECT_FALSE(adapter->focus());
    msg_send(native, "makeKeyAndOrderFront:", id{nil});
    // Regaining key status is seen only after the main queue runs; the focus is then back on the
    // root.
    run_main_queue();
    EXPECT_EQ(adapter->focus(), lumo::A11Y_ROOT_NODE);
    window.a11y_tree_update(tree("updated", 7));
    EXPECT_EQ(adapter->focus(), lumo::A11yNodeId{7});
    // After the single layout notice come three focus notices, one for each of the three focus
    // changes above.
    EXPECT_EQ(notification_names(),
              (std::vector<std::string>{"AXLayoutChanged", "AXFocusedUIElementChanged", "AXFocusedUIElementChanged",
                                        "AXFocusedUIElementChanged"}));

    // perform_action passes the request unchanged to the action callback, here a click on node 7.
    adapter->perform_action(lumo::A11yActionRequest{lumo::A11yAction::Click, 7, std::nullopt});
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].target, 7u);

    // A second init replaces the adapter; the new one waits for its own client.
    window.a11y_init(lumo::A11yCallbacks{});
    EXPECT_NE(opened.native().a11y_adapter(), adapter);
    // The empty A11yCallbacks have no activation callback, and this adapter's request_initial_tree
    // answers false.
    EXPECT_FALSE(opened.native().a11y_adapter()->request_initial_tree());
}

// Each call is one system beep, so two calls count 2.
TEST_F(MacPlatformWindows, TheBellBeeps) {
    lumo::PlatformWindow& window = open(1);
    window.play_system_bell();
    window.play_system_bell();
    EXPECT_EQ(system_beeps(), 2);
}

TEST_F(MacPlatformWindows, AWindowDragsNoticesComeWithTheStateUnlocked) {
    MacPlatformWindow& opened = open(1);
    lumo::PlatformWindow& window = opened;
    std::vector<Bounds<Pixels>> moves;
    // The moved callback reads the window, as the framework's does, while the drag still runs.
    window.on_moved([&] { moves.push_back(window.bounds()); });
    // The drag starts from a left mouse-down set as the application's current event.
    id event = make_event(EventFields{.type = NSEventTypeLeftMouseDown});
    set_current_event(event);
    // A drag of 30 to the right: the window at x 100 ends at x 130, and y stays 100.
    set_next_window_drag(CGPoint{30, 0});
    window.start_window_move();
    // The current event is cleared before the event object is released, so nothing is left
    // pointing at it.
    set_current_event(nil);
    msg_send(event, "release");
    // The whole drag gives exactly one move notice.
    EXPECT_EQ(moves, std::vector<Bounds<Pixels>>{rect(130, 100, 640, 360)});
}

}  // namespace
