// The native window over the AppKit stand-in: its classes, creation from the framework's
// parameters, notifications turned into callbacks, the features and the background.
#include "lumo_macos/window.hpp"

#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "lumo_macos/dispatcher.hpp"
#include "lumo_macos/display_link.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/window_rules.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"
#include "macos_services/testing/events.hpp"
#include "macos_services/testing/metal.hpp"
#include "macos_services/testing/quartz_core.hpp"
#include "macos_services/testing/system_state.hpp"
#include "macos_services/testing/windows.hpp"
#include "pixel_rect.hpp"
#include "window_input.hpp"

namespace {

using lumo::Bounds;
using lumo::Pixels;
using lumo::WindowBackgroundAppearance;
using lumo::WindowKind;
using lumo::WindowParams;
using lumo_macos::class_send;
using lumo_macos::MacWindow;
using lumo_macos::msg_send;
using namespace macos_services::testing;

using lumo_macos_tests::rect;
// Converts an AppKit frame, whose origin is at the bottom left, into the framework's top-left
// bounds against the fixture's 1920 by 1080 screen, so expected bounds come out the same way the
// window computes its own.
Bounds<Pixels> window_bounds_of(CGRect frame) {
    return lumo_macos::window_bounds_on_screen(frame, CGRect{{0, 0}, {1920, 1080}});
}

// Returns the shared NSApplication instance, which receives the presentation-option, hide and
// unhide messages in these tests.
id app() { return class_send<id>(objc_getClass("NSApplication"), "sharedApplication"); }

class MacWindows : public ::testing::Test {
protected:
    // Installs display 1 at 1920 by 1080 and clears windows, defaults and UZO_DRAW_OCCLUDED, so no
    // earlier test's state reaches this one.
    void SetUp() override {
        TestDisplay display;
        display.id = 1;
        display.bounds = {{0, 0}, {1920, 1080}};
        display.screen = TestScreen{{{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1055}}};
        set_displays({display});
        reset_windows();
        clear_user_defaults();
        ::unsetenv("UZO_DRAW_OCCLUDED");
    }
    void TearDown() override {
        windows_.clear();
        run_main_queue();
        reset_windows();
        clear_user_defaults();
        set_displays({TestDisplay{}});
    }

    // Parameters for an 800 by 600 window at (100, 100); every other field keeps the WindowParams
    // defaults.
    static WindowParams params(std::optional<lumo::TitlebarOptions> titlebar = std::nullopt) {
        WindowParams p;
        p.bounds = rect(100, 100, 800, 600);
        p.titlebar = std::move(titlebar);
        return p;
    }
    // Titlebar options that differ from the defaults only in whether the titlebar appears
    // transparent.
    static lumo::TitlebarOptions titlebar(bool transparent = false) {
        lumo::TitlebarOptions t;
        t.appears_transparent = transparent;
        return t;
    }

    // Window ids count up from 1 in opening order. The unique_ptr keeps each MacWindow at a fixed
    // address, so the returned reference stays valid when later opens make the vector grow.
    MacWindow& open(WindowParams p) {
        windows_.push_back(std::make_unique<MacWindow>(
            MacWindow::open(lumo::AnyWindowHandle{lumo::WindowId{static_cast<std::uint32_t>(windows_.size() + 1)}},
                            std::move(p), cursor_visible_, lumo::ForegroundExecutor(dispatcher_), pool_)));
        return *windows_.back();
    }

    // These are shared by every window opened here. The foreground executor wraps this dispatcher,
    // each window gets the same instance buffer pool, and the cursor flag is the one the
    // key-status test later finds set to true.
    std::shared_ptr<lumo_macos::MacDispatcher> dispatcher_ = std::make_shared<lumo_macos::MacDispatcher>();
    std::shared_ptr<std::atomic<bool>> cursor_visible_ = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<lumo_apple::InstanceBufferPool> pool_ = std::make_shared<lumo_apple::InstanceBufferPool>();
    // Emptied in TearDown, or earlier by pop_back in tests that check what dropping a window does.
    std::vector<std::unique_ptr<MacWindow>> windows_;
};

// Checks the runtime classes themselves without opening a window: their superclasses, the
// windowState ivar, handler implementations that are shared, protocol conformance, and the panel's
// answers about becoming key and main.
TEST(WindowClasses, SuperclassesSharedHandlersAndPanelAnswers) {
    lumo_macos::build_classes();
    lumo_macos::build_classes();  // a second call registers nothing twice
    EXPECT_EQ(class_getSuperclass(lumo_macos::window_class()), objc_getClass("NSWindow"));
    EXPECT_EQ(class_getSuperclass(lumo_macos::panel_class()), objc_getClass("NSPanel"));
    EXPECT_EQ(class_getSuperclass(lumo_macos::view_class()), objc_getClass("NSView"));
    EXPECT_EQ(class_getSuperclass(lumo_macos::blurred_view_class()), objc_getClass("NSVisualEffectView"));
    EXPECT_EQ(class_getSuperclass(objc_getClass("LUMOWindowStateKeyedUnarchiver")), objc_getClass("NSKeyedUnarchiver"));
    for (Class cls : {lumo_macos::window_class(), lumo_macos::panel_class(), lumo_macos::view_class()}) {
        // The window, panel and view classes each carry an ivar named windowState whose
        // Objective-C type encoding "^v" is a void pointer.
        Ivar ivar = class_getInstanceVariable(cls, "windowState");
        ASSERT_NE(ivar, nullptr);
        EXPECT_STREQ(ivar_getTypeEncoding(ivar), "^v");
    }
    for (Class cls : {lumo_macos::window_class(), lumo_macos::panel_class()}) {
        auto imp = [&](const char* s) {
            return method_getImplementation(class_getInstanceMethod(cls, sel_registerName(s)));
        };
        // One implementation serves several notifications. Leaving full screen is handled by the
        // resize handler, and becoming key and resigning key share one handler, so each pair must
        // resolve to the same IMP.
        EXPECT_EQ(imp("windowDidExitFullScreen:"), imp("windowDidResize:"));
        EXPECT_EQ(imp("windowDidBecomeKey:"), imp("windowDidResignKey:"));
        EXPECT_TRUE(class_conformsToProtocol(cls, objc_getProtocol("NSDraggingSource")));
        // Both classes carry one selector table: a panel's tab commands are ours, not NSWindow's.
        for (const char* tab_selector :
             {"moveTabToNewWindow:", "mergeAllWindows:", "selectNextTab:", "selectPreviousTab:", "toggleTabBar:"}) {
            SEL s = sel_registerName(tab_selector);
            // On both classes, each tab command resolves to the window class's implementation, and
            // that implementation is not NSWindow's own.
            EXPECT_EQ(imp(tab_selector),
                      method_getImplementation(class_getInstanceMethod(lumo_macos::window_class(), s)))
                << tab_selector;
            EXPECT_NE(imp(tab_selector),
                      method_getImplementation(class_getInstanceMethod(objc_getClass("NSWindow"), s)))
                << tab_selector;
        }
    }
    EXPECT_TRUE(class_conformsToProtocol(lumo_macos::view_class(), objc_getProtocol("NSTextInputClient")));
    // The panel is only allocated, never initialised. Its canBecomeKeyWindow and
    // canBecomeMainWindow answers need no init, and object_dispose frees the instance directly.
    id panel = class_send<id>(lumo_macos::panel_class(), "alloc");
    EXPECT_TRUE(msg_send<BOOL>(panel, "canBecomeKeyWindow"));
    EXPECT_TRUE(msg_send<BOOL>(panel, "canBecomeMainWindow"));
    object_dispose(panel);
}

// Each part opens a window with one parameter changed and reads back the style mask, class and
// level that AppKit holds; masks are compared as whole values.
TEST_F(MacWindows, StyleMasksClassesAndLevelsFollowTheParameters) {
    WindowParams bare = params();
    bare.is_resizable = true;
    MacWindow& plain = open(std::move(bare));
    id window = plain.native_window();
    // Even with no titlebar options, the titlebar appears transparent and the title visibility is
    // 1. The window is its own delegate, and the framework's view sits directly inside the content
    // view.
    EXPECT_EQ(msg_send<NSUInteger>(window, "styleMask"), 0x8001u);
    EXPECT_TRUE(msg_send<BOOL>(window, "isKindOfClass:", lumo_macos::window_class()));
    EXPECT_TRUE(msg_send<BOOL>(window, "titlebarAppearsTransparent"));
    EXPECT_EQ(msg_send<NSInteger>(window, "titleVisibility"), 1);
    EXPECT_EQ(msg_send<id>(window, "delegate"), window);
    EXPECT_EQ(msg_send<id>(plain.native_view(), "superview"), msg_send<id>(window, "contentView"));

    WindowParams titled = params(titlebar(true));
    titled.is_minimizable = false;
    // A transparent titlebar with minimizing turned off gives one mask; an opaque titlebar on a
    // window that cannot be resized gives another, and that titlebar is not transparent.
    EXPECT_EQ(msg_send<NSUInteger>(open(std::move(titled)).native_window(), "styleMask"), 0x800Bu);
    WindowParams opaque_title = params(titlebar(false));
    opaque_title.is_resizable = false;
    id with_title = open(std::move(opaque_title)).native_window();
    EXPECT_EQ(msg_send<NSUInteger>(with_title, "styleMask"), 0x7u);
    EXPECT_FALSE(msg_send<BOOL>(with_title, "titlebarAppearsTransparent"));

    WindowParams floating = params();
    floating.kind = WindowKind::Floating;
    // A floating window is built from the panel class rather than the window class, at level 3.
    id panel = open(std::move(floating)).native_window();
    EXPECT_TRUE(msg_send<BOOL>(panel, "isKindOfClass:", lumo_macos::panel_class()));
    EXPECT_EQ(msg_send<NSInteger>(panel, "level"), 3);
    WindowParams popup = params();
    popup.kind = WindowKind::PopUp;
    id popup_window = open(std::move(popup)).native_window();
    // A pop-up differs from the bare resizable window's mask by 0x80 and sits at level 101.
    EXPECT_EQ(msg_send<NSUInteger>(popup_window, "styleMask"), 0x8081u);
    EXPECT_EQ(msg_send<NSInteger>(popup_window, "level"), 101);
}

// What each kind sets on its window: a pop-up takes its mouse moves through its view's tracking
// area rather than as a window, and no window is released by AppKit when it closes.
TEST_F(MacWindows, EachKindSetsItsBehavioursAndHowItGetsMouseMoves) {
    // One row per kind: the expected level, whether the window itself accepts mouse-moved events,
    // the animation and collection behaviours, and whether the view carries a tracking area.
    struct Case {
        WindowKind kind;
        NSInteger level;
        bool accepts_mouse_moves;
        NSInteger animation;
        NSUInteger collection;
        bool tracking_area;
    };
    const Case cases[] = {
        {WindowKind::Normal, 0, true, 0, 0, false},
        {WindowKind::Floating, 3, true, 0, 0, false},
        {WindowKind::PopUp, 101, false, 4, 0x101, true},
        {WindowKind::Dialog, 0, false, 0, 0, false},
    };
    for (const Case& c : cases) {
        WindowParams p = params();
        p.kind = c.kind;
        MacWindow& opened = open(std::move(p));
        id window = opened.native_window();
        const int kind = static_cast<int>(c.kind);
        EXPECT_FALSE(msg_send<BOOL>(window, "isReleasedWhenClosed")) << kind;
        EXPECT_EQ(msg_send<NSInteger>(window, "level"), c.level) << kind;
        EXPECT_EQ(msg_send<BOOL>(window, "acceptsMouseMovedEvents"), c.accepts_mouse_moves) << kind;
        EXPECT_EQ(msg_send<NSInteger>(window, "animationBehavior"), c.animation) << kind;
        EXPECT_EQ(msg_send<NSUInteger>(window, "collectionBehavior"), c.collection) << kind;
        id areas = msg_send<id>(opened.native_view(), "trackingAreas");
        // The check is an ASSERT so that a missing tracking area stops the row before
        // objectAtIndex: reads past the end of the array.
        ASSERT_EQ(msg_send<NSUInteger>(areas, "count"), c.tracking_area ? 1u : 0u) << kind;
        if (c.tracking_area) {
            id area = msg_send<id>(areas, "objectAtIndex:", NSUInteger{0});
            EXPECT_EQ(msg_send<NSUInteger>(area, "options"), 0x283u);
            EXPECT_EQ(msg_send<id>(area, "owner"), opened.native_view());
            CGRect rect = msg_send<CGRect>(area, "rect");
            // The tracking area is registered with an empty rect, is owned by the view itself and
            // carries no userInfo.
            EXPECT_TRUE(rect.origin.x == 0 && rect.origin.y == 0 && rect.size.width == 0 && rect.size.height == 0);
            EXPECT_EQ(msg_send<id>(area, "userInfo"), nil);
        }
    }
}

// Uses a display 1000 points high so the flip is easy to follow: bounds at y 0 that are 300 high
// put the top edge of the AppKit frame at 1000.
TEST_F(MacWindows, PlacementFlipsToAppKitAndBoundsReadBack) {
    TestDisplay display;
    display.bounds = {{0, 0}, {1000, 1000}};
    display.screen = TestScreen{{{0, 0}, {1000, 1000}}, {{0, 0}, {1000, 1000}}};
    set_displays({display});
    WindowParams p = params();
    p.bounds = rect(0, 0, 400, 300);
    MacWindow& window = open(std::move(p));
    CGRect frame = msg_send<CGRect>(window.native_window(), "frame");
    EXPECT_EQ(frame.origin.x, 0);
    EXPECT_EQ(frame.origin.y + frame.size.height, 1000);  // top-left corner at (0, 1000)
    // Reading the bounds back undoes the flip, so they equal the bounds that were asked for.
    EXPECT_EQ(window.bounds(), rect(0, 0, 400, 300));

    // Switches to a screen 1080 high before moving the window through AppKit, so the read-back
    // flips against the new height.
    set_displays(
        {TestDisplay{1, {{0, 0}, {1920, 1080}}, {}, TestScreen{{{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}}}}});
    msg_send(window.native_window(), "setFrame:display:", CGRect{{100, 100}, {1000, 800}}, BOOL{YES});
    // An AppKit origin y of 100 with a height of 800 puts the top edge at 900; flipped against
    // 1080, that gives 1080 - 900 = 180.
    EXPECT_EQ(window.bounds(), rect(100, 180, 1000, 800));
    // Outside full screen, the window bounds are of the windowed kind and hold the same rectangle;
    // the reported content size is the full 1000 by 800 frame.
    EXPECT_EQ(window.window_bounds(), lumo::WindowBounds::Windowed(rect(100, 180, 1000, 800)));
    EXPECT_EQ(window.content_size(), (lumo::Size<Pixels>{Pixels(1000), Pixels(800)}));
}

// Backing scales of 1 and 3 come back unchanged, and a screen reporting 0 falls back to 2. The
// Metal layer's drawable width follows the scale, so 800 points give 800, 1600 or 2400 pixels.
TEST_F(MacWindows, ScaleComesFromTheScreenWithTwoAsTheFallback) {
    for (double backing : {1.0, 0.0, 3.0}) {
        TestDisplay display;
        display.screen = TestScreen{{{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1080}}, backing};
        set_displays({display});
        MacWindow& window = open(params());
        EXPECT_EQ(window.scale_factor(), backing == 0 ? 2.0f : static_cast<float>(backing));
        CGSize drawable = msg_send<CGSize>(window.layer(), "drawableSize");
        EXPECT_EQ(drawable.width, 800 * window.scale_factor());
    }
}

// Focus only takes effect on a shown window. Hidden with focus asked, the window is neither
// visible nor key; shown without focus, it is visible but not key; with the defaults, it is both.
TEST_F(MacWindows, ShowingAndFocus) {
    WindowParams hidden = params();
    hidden.focus = true;
    hidden.show = false;
    id focus_only = open(std::move(hidden)).native_window();
    EXPECT_FALSE(msg_send<BOOL>(focus_only, "isVisible"));
    EXPECT_FALSE(msg_send<BOOL>(focus_only, "isKeyWindow"));

    WindowParams front = params();
    front.focus = false;
    id shown = open(std::move(front)).native_window();
    EXPECT_TRUE(msg_send<BOOL>(shown, "isVisible"));
    EXPECT_FALSE(msg_send<BOOL>(shown, "isKeyWindow"));

    MacWindow& key = open(params());
    EXPECT_TRUE(key.is_active());
    EXPECT_EQ(key.visibility(), lumo::WindowVisibility::Visible);
}

// Whether a new window joins depends on the global AppleWindowTabbingMode default and on whether
// the main window is in full screen. "manual" never joins, even in full screen; "always" joins a
// windowed main window; with no setting, only a full-screen main window is joined.
TEST_F(MacWindows, TabModesDecideWhetherANewWindowJoinsTheMainWindow) {
    struct Case {
        std::optional<std::string> mode;
        bool main_fullscreen;
        bool joins;
    };
    const Case cases[] = {
        {"manual", true, false}, {"always", false, true}, {std::nullopt, false, false}, {std::nullopt, true, true}};
    for (const Case& c : cases) {
        // Each row starts with no windows and no defaults, so the first window opened is the main
        // one.
        reset_windows();
        clear_user_defaults();
        if (c.mode)
            set_user_default(GLOBAL_DOMAIN, "AppleWindowTabbingMode", *c.mode);
        WindowParams first = params();
        first.tabbing_identifier = lumo::SharedText("tabs");
        id main = open(std::move(first)).native_window();
        if (c.main_fullscreen)
            msg_send(main, "toggleFullScreen:", id{nil});
        WindowParams second = params();
        second.tabbing_identifier = lumo::SharedText("tabs");
        second.show = false;
        id added = open(std::move(second)).native_window();
        id tabs = msg_send<id>(main, "tabbedWindows");
        // A join shows up as the main window's tabbedWindows holding exactly two windows, with the
        // new one second. With no tab group at all the result is nil, which counts as not joined.
        bool joined = tabs && msg_send<NSUInteger>(tabs, "count") == 2 &&
                      msg_send<id>(tabs, "objectAtIndex:", NSUInteger{1}) == added;
        EXPECT_EQ(joined, c.joins) << c.mode.value_or("(default)") << " fullscreen " << c.main_fullscreen;
    }
    // Automatic window tabbing stays enabled at class level after all the rows.
    EXPECT_TRUE(class_send<BOOL>(objc_getClass("NSWindow"), "allowsAutomaticWindowTabbing"));
}

// Callbacks that call back into the window must not deadlock, close must be reported once, and a
// slot replaced from inside its own callback keeps its original.
TEST_F(MacWindows, CallbacksRunUnlockedAndOnceWhereTheyMust) {
    MacWindow& window = open(params());
    id native = window.native_window();

    int closes = 0;
    window.on_close([&] { ++closes; });
    EXPECT_TRUE(msg_send<BOOL>(native, "windowShouldClose:", id{nil}));            // no callback: YES
    window.on_should_close([&] { return window.bounds().size.width.value < 0; });  // may query the window
    // This should-close callback reads the window's bounds and returns false for a positive width,
    // so windowShouldClose: answers NO; it can only get this far if it runs without the window's
    // lock.
    EXPECT_FALSE(msg_send<BOOL>(native, "windowShouldClose:", id{nil}));
    // Closing twice still runs the close callback only once.
    msg_send(native, "close");
    msg_send(native, "close");
    EXPECT_EQ(closes, 1);

    // A callback that replaces its own slot while running leaves the original in place.
    int frames = 0;
    int replacement = 0;
    window.on_request_frame([&](lumo::RequestFrameOptions options) {
        EXPECT_EQ(options, (lumo::RequestFrameOptions{false, false}));
        ++frames;
        window.on_request_frame([&](lumo::RequestFrameOptions) { ++replacement; });
    });
    // displayLayer: asks for a frame with both options false. Each call runs the original
    // callback, and the replacement it installs is discarded every time, so frames reaches 2 and
    // the replacement never runs.
    msg_send(window.native_view(), "displayLayer:", id{nil});
    msg_send(window.native_view(), "displayLayer:", id{nil});
    EXPECT_EQ(frames, 2);
    EXPECT_EQ(replacement, 0);

    int moves = 0;
    window.on_moved([&] { ++moves; });
    // Moving the origin to (5, 5) while keeping the size counts as one move.
    msg_send(native, "setFrame:display:", CGRect{{5, 5}, msg_send<CGRect>(native, "frame").size}, BOOL{YES});
    EXPECT_EQ(moves, 1);
}

// Whether the window's lock was free while a callback holding a probe was destroyed: the probe's
// destructor has another thread ask the window for its bounds, which takes the lock.
struct LockWitness {
    std::optional<bool> lock_was_free;  // none until a probe was destroyed
    // Thread started by a probe's destructor. It is joined here, so a prober still blocked on the
    // lock finishes before the witness goes away.
    std::thread prober;
    ~LockWitness() {
        if (prober.joinable())
            prober.join();
    }
};

class LockProbe {
public:
    LockProbe(MacWindow& window, LockWitness& witness) : window_(&window), witness_(&witness) {}
    // Moving nulls the source's window pointer, so only the last holder of a probe runs the check;
    // a moved-from capture stays silent when it is destroyed.
    LockProbe(LockProbe&& other) noexcept : window_(std::exchange(other.window_, nullptr)), witness_(other.witness_) {}
    // Move assignment is deleted, so a probe can only be moved into a new object, never over one
    // that already carries a check.
    LockProbe& operator=(LockProbe&&) = delete;
    ~LockProbe() {
        if (!window_)
            return;
        auto answered = std::make_shared<std::promise<void>>();
        auto future = answered->get_future();
        // The query runs on another thread, so a lock held by this thread blocks only the prober
        // and not the test; the future tells whether bounds() returned.
        witness_->prober = std::thread([window = window_, answered] {
            window->bounds();
            answered->set_value();
        });
        // Answered at once when the lock is free; a held lock is only waited out this long, so
        // that the failure is an assertion rather than a hang.
        witness_->lock_was_free = future.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    }

private:
    MacWindow* window_;
    LockWitness* witness_;
};

// Covers five callback slots. Each one installs a callback that replaces its own slot with a
// callback capturing a probe, and destroying the probe shows whether that replacement was dropped
// while the window was unlocked.
TEST_F(MacWindows, AReplacementInstalledDuringItsCallIsDroppedWithTheWindowUnlocked) {
    struct Case {
        const char* slot;
        // Installs a callback that, when called, installs a replacement holding the probe.
        std::function<void(MacWindow&, LockWitness&)> install;
        std::function<void(MacWindow&)> trigger;
    };
    const Case cases[] = {
        {"moved",
         [](MacWindow& window, LockWitness& witness) {
             // The probe is built directly in the capture and then moved to wherever the slot
             // stores it; only the last holder's destruction starts the check.
             window.on_moved([&window, &witness] { window.on_moved([probe = LockProbe(window, witness)] {}); });
         },
         [](MacWindow& window) {
             id native = window.native_window();
             CGRect frame = msg_send<CGRect>(native, "frame");
             // Shifting the origin 5 points to the right, with the size kept, fires a move.
             msg_send(native, "setFrame:display:", CGRect{{frame.origin.x + 5, frame.origin.y}, frame.size}, BOOL{YES});
         }},
        {"request_frame",
         [](MacWindow& window, LockWitness& witness) {
             window.on_request_frame([&window, &witness](lumo::RequestFrameOptions) {
                 window.on_request_frame([probe = LockProbe(window, witness)](lumo::RequestFrameOptions) {});
             });
         },
         [](MacWindow& window) { msg_send(window.native_view(), "displayLayer:", id{nil}); }},
        {"should_close",
         [](MacWindow& window, LockWitness& witness) {
             window.on_should_close([&window, &witness] {
                 // The outer should-close callback returns false, so windowShouldClose: answers
                 // NO, as the trigger below expects.
                 window.on_should_close([probe = LockProbe(window, witness)] { return true; });
                 return false;
             });
         },
         [](MacWindow& window) {
             EXPECT_FALSE(msg_send<BOOL>(window.native_window(), "windowShouldClose:", id{nil}));
         }},
        {"appearance_changed",
         [](MacWindow& window, LockWitness& witness) {
             // The trigger for this row sends viewDidChangeEffectiveAppearance straight to the
             // view, which runs the appearance callback.
             window.on_appearance_changed(
                 [&window, &witness] { window.on_appearance_changed([probe = LockProbe(window, witness)] {}); });
         },
         [](MacWindow& window) { msg_send(window.native_view(), "viewDidChangeEffectiveAppearance"); }},
        {"resize",
         [](MacWindow& window, LockWitness& witness) {
             window.on_resize([&window, &witness](lumo::Size<Pixels>, float) {
                 window.on_resize([probe = LockProbe(window, witness)](lumo::Size<Pixels>, float) {});
             });
         },
         [](MacWindow& window) {
             // 321 by 123 differs from the 800 by 600 the window opened at, so the resize callback
             // runs.
             msg_send(window.native_view(), "setFrameSize:", CGSize{321, 123});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slot);
        MacWindow& window = open(params());
        LockWitness witness;
        c.install(window, witness);
        c.trigger(window);
        EXPECT_EQ(witness.lock_was_free, std::optional(true));  // dropped at once, unlocked
        // The callbacks name the window: none may outlive it (the frame source still ticks).
        window.on_moved({});
        window.on_request_frame({});
        window.on_should_close({});
        window.on_appearance_changed({});
        window.on_resize({});
    }
}

// Sub-pixel differences do not count as a resize: the callback fires only when the size really
// changes.
TEST_F(MacWindows, ResizeOnlyOnRealSizeChanges) {
    MacWindow& window = open(params());
    std::vector<lumo::Size<Pixels>> sizes;
    window.on_resize([&](lumo::Size<Pixels> size, float scale) {
        sizes.push_back(size);
        EXPECT_EQ(scale, 2.0f);  // the stand-in's screens report no backing scale
    });
    id view = window.native_view();
    // 800.0000001 by 600 against the 800 by 600 the window opened at fires nothing.
    msg_send(view, "setFrameSize:", CGSize{800.0000001, 600});
    EXPECT_TRUE(sizes.empty());
    // The size is set on the content view, the native view's superview, and the callback reports
    // 900 by 600 once.
    msg_send(msg_send<id>(window.native_window(), "contentView"), "setFrameSize:", CGSize{900, 600});
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0], (lumo::Size<Pixels>{Pixels(900), Pixels(600)}));
}

// Occlusion reaches the visibility callback through a main-queue task, and only when the
// visibility differs from the last one reported.
TEST_F(MacWindows, VisibilityNoticesReachTheCallbackOnChangeOnly) {
    MacWindow& window = open(params());
    id native = window.native_window();
    run_main_queue();                   // the key-status task of the opening
    set_window_occluded(native, true);  // before any callback: no task is queued
    // With no callback installed, the occlusion change leaves the main queue empty; the window is
    // then made unoccluded again before a callback is set.
    EXPECT_EQ(main_queue_length(), 0u);
    set_window_occluded(native, false);

    std::vector<lumo::WindowVisibility> seen;
    window.on_visibility_change([&](lumo::WindowVisibility v) { seen.push_back(v); });
    msg_send(native, "windowDidChangeOcclusionState:", id{nil});  // the same visibility twice
    msg_send(native, "windowDidChangeOcclusionState:", id{nil});
    run_main_queue();
    // Two notices with unchanged visibility deliver nothing to the callback.
    EXPECT_TRUE(seen.empty());
    set_window_occluded(native, true);
    msg_send(native, "windowDidChangeOcclusionState:", id{nil});
    run_main_queue();
    // Now occluded, one notice gives exactly one NotVisible.
    EXPECT_EQ(seen, std::vector<lumo::WindowVisibility>{lumo::WindowVisibility::NotVisible});
}

// The first time the window becomes key after opening, it is reported active but draws nothing;
// each later time it becomes key, it is reported active and asks for one frame.
TEST_F(MacWindows, TheFirstKeyStatusDrawsNothingAndLaterOnesDrawOnce) {
    ManualDisplayLinks manual_links;  // only key changes may ask for frames here, not a refresh
    WindowParams p = params();
    p.focus = false;
    MacWindow& window = open(std::move(p));
    int frames = 0;
    std::vector<bool> active;
    window.on_request_frame([&](lumo::RequestFrameOptions) { ++frames; });
    window.on_active_status_change([&](bool is_key) { active.push_back(is_key); });
    id native = window.native_window();
    msg_send(native, "windowDidBecomeKey:", id{nil});  // spurious: the window is not key
    run_main_queue();
    // The spurious notice reports nothing, because the window is not key.
    EXPECT_TRUE(active.empty());
    msg_send(native, "makeKeyAndOrderFront:", id{nil});
    run_main_queue();
    // On the first real key status, active goes true, but no frame is requested.
    EXPECT_EQ(frames, 0);
    msg_send(native, "resignKeyWindow");
    msg_send(native, "makeKeyAndOrderFront:", id{nil});
    run_main_queue();
    // Resigning and becoming key again add false and then true, plus one frame. Becoming key also
    // left the shared cursor flag set.
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(active, (std::vector<bool>{true, false, true}));
    EXPECT_TRUE(cursor_visible_->load());
}

// Only UZO_DRAW_OCCLUDED set to exactly "1" keeps a covered window among its display link's
// subscribers; with "true", "11" or no variable, occlusion removes it.
TEST_F(MacWindows, OnlyAnExactOneKeepsACoveredWindowSubscribed) {
    for (const char* value : {"1", "true", "11", static_cast<const char*>(nullptr)}) {
        if (value)
            ::setenv("UZO_DRAW_OCCLUDED", value, 1);
        else
            ::unsetenv("UZO_DRAW_OCCLUDED");
        MacWindow& window = open(params());
        id native = window.native_window();
        msg_send(native, "windowDidChangeScreen:", id{nil});  // subscribes the visible window
        auto subscribers = [] {
            // Display 1 is the one SetUp installed; when it has no entry, the count is zero.
            auto entry = lumo_macos::display_link_entry(1);
            return entry ? entry->subscribers.size() : 0u;
        };
        std::size_t before = subscribers();
        set_window_occluded(native, true);
        bool keeps = subscribers() == before;
        EXPECT_EQ(keeps, value && std::string(value) == "1") << (value ? value : "(unset)");
        // Dropping the window and running the main queue completes its close before the next value
        // is tried.
        windows_.pop_back();
        run_main_queue();
    }
    ::unsetenv("UZO_DRAW_OCCLUDED");
}

// Minimised, or hidden with its application, a window reports itself not visible and its
// display link asks it for no frame; shown again, the next refresh draws it.
TEST_F(MacWindows, MinimisedOrHiddenTheWindowIsAskedForNoFrameUntilShown) {
    // Refreshes come only from tick_display here, so each refresh in this test is one the test
    // chose.
    ManualDisplayLinks manual_links;
    MacWindow& window = open(params(titlebar()));
    id native = window.native_window();
    int frames = 0;
    window.on_request_frame([&](lumo::RequestFrameOptions) { ++frames; });
    std::vector<lumo::WindowVisibility> seen;
    window.on_visibility_change([&](lumo::WindowVisibility v) { seen.push_back(v); });
    msg_send(native, "windowDidChangeScreen:", id{nil});
    // Ticks display 1, runs the queued work, and reports whether any frame was asked for since.
    auto drawn_at_next_refresh = [&] {
        const int before = frames;
        tick_display(1);
        run_main_queue();
        return frames > before;
    };
    // A visible window subscribed through windowDidChangeScreen: draws at the first refresh.
    ASSERT_TRUE(drawn_at_next_refresh());
    struct Case {
        const char* name;
        std::function<void()> hide, show;
    };
    const Case cases[] = {
        {"minimised", [&] { window.minimize(); }, [&] { msg_send(native, "deminiaturize:", id{nil}); }},
        {"hidden with its application", [&] { msg_send(app(), "hide:", id{nil}); },
         [&] { msg_send(app(), "unhide:", id{nil}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case hides the window, checks that no frame comes, shows it again and checks that
        // drawing resumes, so the second case starts from the state the first one restored.
        c.hide();
        run_main_queue();
        EXPECT_EQ(window.visibility(), lumo::WindowVisibility::NotVisible);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen.back(), lumo::WindowVisibility::NotVisible);
        EXPECT_FALSE(drawn_at_next_refresh());
        c.show();
        run_main_queue();
        EXPECT_EQ(seen.back(), lumo::WindowVisibility::Visible);
        EXPECT_TRUE(drawn_at_next_refresh());
    }
    EXPECT_TRUE(msg_send<BOOL>(native, "isVisible"));
    EXPECT_FALSE(msg_send<BOOL>(native, "isMiniaturized"));
}

// A refresh the display link merged just before the window was dropped is still queued on the
// main thread: it must not reach the callbacks of a window that is gone.
TEST_F(MacWindows, ARefreshQueuedWhenTheWindowGoesAsksForNoFrame) {
    ManualDisplayLinks manual_links;
    MacWindow& window = open(params(titlebar()));
    // The counter lives in a shared_ptr captured by value, so it can still be read once the window
    // and its callback are gone.
    auto frames = std::make_shared<int>(0);
    window.on_request_frame([frames](lumo::RequestFrameOptions) { ++*frames; });
    msg_send(window.native_window(), "windowDidChangeScreen:", id{nil});
    // One refresh reaches the subscribed window; once the queue has run, the window has drawn
    // once.
    ASSERT_EQ(tick_display(1), 1u);
    run_main_queue();
    ASSERT_EQ(*frames, 1);

    ASSERT_EQ(tick_display(1), 1u);  // merged, not yet delivered
    // Dropping the window leaves the second refresh in the main queue, and running it must not
    // call the callback.
    windows_.pop_back();
    run_main_queue();
    EXPECT_EQ(*frames, 1) << "a frame was asked of a window already dropped";
}

// With a transparent titlebar and a traffic-light position of (20, 14), the buttons' container is
// 42 high at the top of the window and the close button sits at (20, 14). Entering full screen
// restores AppKit's layout, and leaving it moves the buttons again.
TEST_F(MacWindows, TrafficLightsMoveAndGoBackAroundFullScreen) {
    lumo::TitlebarOptions t = titlebar(true);
    t.traffic_light_position = lumo::Point<Pixels>{Pixels(20), Pixels(14)};
    MacWindow& window = open(params(t));
    id native = window.native_window();
    id close = msg_send<id>(native, "standardWindowButton:", NSInteger{0});
    // The close button's superview's superview is the container whose frame the window adjusts.
    id container = msg_send<id>(msg_send<id>(close, "superview"), "superview");
    double height = msg_send<CGRect>(native, "frame").size.height;
    CGRect c = msg_send<CGRect>(container, "frame");
    EXPECT_EQ(c.size.height, 42);
    // AppKit's y grows upward, so a container at the top of a window this tall has an origin y of
    // the height minus 42.
    EXPECT_EQ(c.origin.y, height - 42);
    EXPECT_EQ(msg_send<CGRect>(close, "frame").origin.x, 20);
    EXPECT_EQ(msg_send<CGRect>(close, "frame").origin.y, 14);
    EXPECT_EQ(msg_send<CGRect>(msg_send<id>(native, "standardWindowButton:", NSInteger{2}), "frame").origin.x, 60);

    msg_send(native, "toggleFullScreen:", id{nil});  // enter: back where AppKit put them
    // In full screen the container is back to 28 high and the close button back at x 7, and
    // window_bounds reports the fullscreen kind.
    EXPECT_EQ(msg_send<CGRect>(container, "frame").size.height, 28);
    EXPECT_EQ(msg_send<CGRect>(close, "frame").origin.x, 7);
    EXPECT_EQ(window.window_bounds().kind, lumo::WindowBounds::Kind::Fullscreen);
    msg_send(native, "toggleFullScreen:", id{nil});  // leave: moved again
    EXPECT_EQ(msg_send<CGRect>(container, "frame").size.height, 42);
    EXPECT_EQ(msg_send<CGRect>(close, "frame").origin.x, 20);
}

// Simple full screen changes the application's presentation options once for all the windows in
// it. A second window entering leaves the options as they are, and the value set beforehand (0x40)
// comes back only when the last window leaves.
TEST_F(MacWindows, SimpleFullScreenSharesOnePresentationChange) {
    msg_send(app(), "setPresentationOptions:", NSUInteger{0x40});
    MacWindow& first = open(params(titlebar()));
    MacWindow& second = open(params(titlebar()));
    // The frame is saved before entering, to check that the window returns to it and that
    // window_bounds keeps reporting it during simple full screen.
    CGRect saved = msg_send<CGRect>(first.native_window(), "frame");
    first.toggle_simple_fullscreen();
    second.toggle_simple_fullscreen();
    // Toggling defers its work to the main queue, which runs here.
    run_main_queue();
    EXPECT_TRUE(first.is_simple_fullscreen());
    EXPECT_EQ(msg_send<NSUInteger>(app(), "presentationOptions"), 5u);
    // In simple full screen the window has no style mask and spans the 1920-wide screen, yet it
    // still reports its saved windowed bounds.
    EXPECT_EQ(msg_send<NSUInteger>(first.native_window(), "styleMask"), 0u);
    EXPECT_EQ(msg_send<CGRect>(first.native_window(), "frame").size.width, 1920);
    EXPECT_EQ(first.window_bounds(), lumo::WindowBounds::Windowed(window_bounds_of(saved)));

    first.toggle_simple_fullscreen();
    run_main_queue();
    EXPECT_EQ(msg_send<NSUInteger>(app(), "presentationOptions"), 5u);  // the second still holds it
    // Leaving restores the style mask 0xF and the saved width, while the second window keeps the
    // changed options in place.
    EXPECT_EQ(msg_send<NSUInteger>(first.native_window(), "styleMask"), 0xFu);
    EXPECT_EQ(msg_send<CGRect>(first.native_window(), "frame").size.width, saved.size.width);
    second.toggle_simple_fullscreen();
    run_main_queue();
    EXPECT_EQ(msg_send<NSUInteger>(app(), "presentationOptions"), 0x40u);

    // Closing a window in simple full screen lets go of its hold.
    second.toggle_simple_fullscreen();
    run_main_queue();
    msg_send(second.native_window(), "close");
    // The options are back to 0x40 right after close, without the main queue running again.
    EXPECT_EQ(msg_send<NSUInteger>(app(), "presentationOptions"), 0x40u);
    second.toggle_simple_fullscreen();  // a closed window's deferred work does nothing
    run_main_queue();
    EXPECT_FALSE(second.is_simple_fullscreen());
}

TEST_F(MacWindows, BackgroundsSetOpacityColourAndOneBlurView) {
    MacWindow& window = open(params());
    id native = window.native_window();
    id content = msg_send<id>(native, "contentView");
    window.set_background_appearance(WindowBackgroundAppearance::Transparent);
    EXPECT_FALSE(msg_send<BOOL>(native, "isOpaque"));
    EXPECT_EQ(msg_send<double>(msg_send<id>(native, "backgroundColor"), "alphaComponent"), 0.0001);
    EXPECT_EQ(window.blur_view(), nil);

    window.set_background_appearance(WindowBackgroundAppearance::Blurred);
    // Asking for Blurred a second time adds no second view, as the subview count below shows.
    window.set_background_appearance(WindowBackgroundAppearance::Blurred);
    id blur = window.blur_view();
    ASSERT_NE(blur, nil);
    id subviews = msg_send<id>(content, "subviews");
    EXPECT_EQ(msg_send<NSUInteger>(subviews, "count"), 2u);  // the blur view behind the LUMOView
    EXPECT_EQ(msg_send<id>(subviews, "objectAtIndex:", NSUInteger{0}), blur);
    EXPECT_EQ(msg_send<NSInteger>(blur, "material"), 4);
    EXPECT_EQ(msg_send<NSInteger>(blur, "state"), 1);
    EXPECT_EQ(msg_send<NSUInteger>(blur, "autoresizingMask"), 18u);

    window.set_background_appearance(WindowBackgroundAppearance::Opaque);
    EXPECT_EQ(window.blur_view(), nil);
    // Opaque takes the blur view out of the content view, leaving only the framework's view, and
    // brings the background alpha back to 1.
    EXPECT_EQ(msg_send<NSUInteger>(msg_send<id>(content, "subviews"), "count"), 1u);
    EXPECT_TRUE(msg_send<BOOL>(native, "isOpaque"));
    EXPECT_EQ(msg_send<double>(msg_send<id>(native, "backgroundColor"), "alphaComponent"), 1.0);
    EXPECT_EQ(window.background_appearance(), WindowBackgroundAppearance::Opaque);
}

// Covers the title read back, a document path with invalid UTF-8, a window drag started from the
// current event, and attention requested only when the window is not key.
TEST_F(MacWindows, TitlesPathsMovesAndAttention) {
    lumo::TitlebarOptions t = titlebar();
    t.title = lumo::SharedText("Tessal");
    MacWindow& window = open(params(t));
    id native = window.native_window();
    EXPECT_EQ(window.get_title(), "Tessal");
    // The byte 0xFF is not valid UTF-8, so it comes back as the three-byte UTF-8 encoding of the
    // replacement character.
    window.set_document_path(std::string("/tmp/a\xff.txt"));
    EXPECT_STREQ(msg_send<const char*>(msg_send<id>(native, "representedFilename"), "UTF8String"),
                 "/tmp/a\xEF\xBF\xBD.txt");
    // A path of nullopt clears the represented filename to an empty string.
    window.set_document_path(std::nullopt);
    EXPECT_STREQ(msg_send<const char*>(msg_send<id>(native, "representedFilename"), "UTF8String"), "");

    window.start_window_move();  // no current event: no drag
    EXPECT_TRUE(window_calls(native).empty());
    // A left mouse-down made current lets start_window_move begin a drag; the event is cleared and
    // released once the call returns.
    id event = make_event(EventFields{.type = NSEventTypeLeftMouseDown});
    set_current_event(event);
    window.start_window_move();
    set_current_event(nil);
    msg_send(event, "release");
    EXPECT_EQ(window_calls(native), std::vector<std::string>{"performWindowDrag"});

    window.request_attention();  // key: nothing
    run_main_queue();
    EXPECT_TRUE(application_requests().empty());
    msg_send(native, "resignKeyWindow");
    // After the window resigns key, the request reaches the application through the main queue.
    window.request_attention();
    run_main_queue();
    EXPECT_EQ(application_requests(), std::vector<std::string>{"requestUserAttention:10"});
}

// AppleActionOnDoubleClick in the global domain picks the titlebar double-click action. Minimize
// does nothing unless minimizing is allowed, None does nothing, and no setting acts like Maximize.
TEST_F(MacWindows, DoubleClickFollowsTheUserSetting) {
    struct Case {
        std::optional<std::string> setting;
        bool minimize_allowed;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"Maximize", true, {"zoom:"}},
        {std::nullopt, true, {"zoom:"}},
        {"Minimize", false, {}},
        {"Minimize", true, {"miniaturize:"}},
        {"None", true, {}},
        {"Fill", true, {"zoom:"}},  // the stand-in has no _zoomFill:
    };
    for (const Case& c : cases) {
        // Each row clears the defaults first, so the previous row's setting cannot carry over.
        clear_user_defaults();
        if (c.setting)
            set_user_default(GLOBAL_DOMAIN, "AppleActionOnDoubleClick", *c.setting);
        MacWindow& window = open(params(titlebar()));
        window.titlebar_double_click(true, c.minimize_allowed);
        run_main_queue();
        EXPECT_EQ(window_calls(window.native_window()), c.calls) << c.setting.value_or("(none)");
    }
}

// A dialog that the user closed and that was then dropped reports its close exactly once, checked
// after the main queue has run.
TEST_F(MacWindows, DroppingTheWindowClosesItOnceFromTheMainQueue) {
    int closes = 0;
    {
        WindowParams p = params();
        p.kind = WindowKind::Dialog;
        MacWindow& window = open(std::move(p));
        window.on_close([&] { ++closes; });
        msg_send(window.native_window(), "close");  // the user closed it first
        // The reference window is not used after this pop_back, which destroys the MacWindow it
        // names.
        windows_.pop_back();
    }
    run_main_queue();
    EXPECT_EQ(closes, 1);
}

// A frame requested through displayLayer: draws a 20 by 10 quad at (10, 10) into a 40 by 30 window
// at scale 2, and the test reads the presented pixels back.
TEST_F(MacWindows, AFrameRequestedByTheViewDrawsRealPixels) {
    WindowParams p = params();
    p.bounds = rect(0, 0, 40, 30);
    MacWindow& window = open(std::move(p));
    EXPECT_EQ(msg_send<id>(window.native_view(), "layer"), window.layer());  // the view is backed by it
    window.on_request_frame([&](lumo::RequestFrameOptions) {
        // Inside the frame callback the layer presents with a transaction; once displayLayer: has
        // returned, it no longer does.
        EXPECT_TRUE(msg_send<BOOL>(window.layer(), "presentsWithTransaction"));
        lumo::Scene scene;
        lumo::Quad q;
        q.bounds = {{lumo::ScaledPixels(10), lumo::ScaledPixels(10)}, {lumo::ScaledPixels(20), lumo::ScaledPixels(10)}};
        q.content_mask = {q.bounds};
        q.background = lumo::Background::solid_color({0.0f, 1.0f, 0.5f, 1.0f});  // red
        scene.insert_primitive(q);
        scene.finish();
        window.draw(scene);
    });
    msg_send(window.native_view(), "displayLayer:", id{nil});
    EXPECT_FALSE(msg_send<BOOL>(window.layer(), "presentsWithTransaction"));
    run_held_metal_completions();
    PresentedFrame frame = last_presented_frame(window.layer());
    // The drawable is the content size at the screen's scale (2 for a screen reporting none).
    ASSERT_EQ(frame.width, 80u);
    ASSERT_EQ(frame.height, 60u);
    // Each pixel is four bytes, in rows of frame.width pixels; for example (15, 15) starts at byte
    // (15 * 80 + 15) * 4 = 4860.
    auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::uint8_t* b = &frame.bgra[(y * frame.width + x) * 4];
        return std::array<std::uint8_t, 4>{b[0], b[1], b[2], b[3]};
    };
    // The quad covers x 10 to 29 and y 10 to 19 in drawable pixels, so (15, 15) and (29, 19) are
    // inside it. (5, 5) and (30, 20) are outside, where the pixel is black and opaque.
    EXPECT_EQ(pixel(15, 15), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(5, 5), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
    EXPECT_EQ(pixel(29, 19), (std::array<std::uint8_t, 4>{0, 0, 255, 255}));
    EXPECT_EQ(pixel(30, 20), (std::array<std::uint8_t, 4>{0, 0, 0, 255}));
}

// A frame waiting for a drawable holds no lock of the window: another thread's query of the
// window goes through meanwhile, and hands back the drawable the frame then draws into.
TEST_F(MacWindows, AFrameWaitsForItsDrawableWithTheWindowUnlocked) {
    WindowParams p = params();
    p.bounds = rect(0, 0, 40, 30);
    MacWindow& window = open(std::move(p));
    id layer = window.layer();
    set_next_drawable_timeout(std::chrono::seconds(60));  // only a guard against a hang
    // Held by this test alone once their pool is drained: a release gives one back.
    id pool = class_send<id>(objc_getClass("NSAutoreleasePool"), "new");
    std::vector<id> held;
    // Takes every drawable the layer can hand out, so the frame's nextDrawable call has to wait.
    for (NSUInteger i = 0; i < msg_send<NSUInteger>(layer, "maximumDrawableCount"); ++i)
        held.push_back(msg_send<id>(msg_send<id>(layer, "nextDrawable"), "retain"));
    // Once the pool is drained, these retains are the only holds on the drawables.
    msg_send(pool, "drain");
    ASSERT_NE(held.back(), nil);
    // The count before drawing, so the test can check that exactly one more frame is presented.
    const std::uint64_t presented = last_presented_frame(layer).count;

    std::optional<bool> unlocked;
    std::thread query([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        // Spins for up to 60 seconds until draw is blocked in nextDrawable.
        while (next_drawable_waiters(layer) == 0 && std::chrono::steady_clock::now() < end)
            std::this_thread::yield();
        std::mutex& mutex = lumo_macos::window_mutex(*lumo_macos::window_shared_of(window.native_window()));
        // try_lock succeeds only if the blocked draw does not hold the window's mutex; the lock is
        // released at once so the window stays usable.
        unlocked = mutex.try_lock();
        if (*unlocked)
            mutex.unlock();
        // Gives one drawable back, which lets the blocked draw finish.
        msg_send(held[0], "release");
    });
    lumo::Scene scene;
    scene.finish();
    // Blocks this thread until the query thread releases a drawable.
    window.draw(scene);
    query.join();
    for (std::size_t i = 1; i < held.size(); ++i)
        msg_send(held[i], "release");
    // Puts the drawable timeout back to 1 second before the held completions run.
    set_next_drawable_timeout(std::chrono::seconds(1));
    run_held_metal_completions();

    ASSERT_TRUE(unlocked.has_value());
    EXPECT_TRUE(*unlocked);
    EXPECT_EQ(last_presented_frame(layer).count, presented + 1);
}

// A new window reads as Light, and each known appearance name maps to its value. An unknown name
// also reads as Light, writes a message to standard error and prints nothing to standard output.
TEST_F(MacWindows, AppearancesByNameAndUnknownOnesOnStandardError) {
    MacWindow& window = open(params());
    id native = window.native_window();
    EXPECT_EQ(window.appearance(), lumo::WindowAppearance::Light);
    const std::pair<const char*, lumo::WindowAppearance> known[] = {
        {"NSAppearanceNameDarkAqua", lumo::WindowAppearance::Dark},
        {"NSAppearanceNameVibrantLight", lumo::WindowAppearance::VibrantLight},
        {"NSAppearanceNameVibrantDark", lumo::WindowAppearance::VibrantDark},
        {"NSAppearanceNameAqua", lumo::WindowAppearance::Light},
    };
    for (auto [name, appearance] : known) {
        set_window_appearance(native, name);
        EXPECT_EQ(window.appearance(), appearance) << name;
    }
    set_window_appearance(native, "NSAppearanceNameAccessibilityHighContrastAqua");
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    // Capture covers only the lookup of the unknown name, so the output checked comes from this
    // one call.
    EXPECT_EQ(window.appearance(), lumo::WindowAppearance::Light);
    std::string out = ::testing::internal::GetCapturedStdout();
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("unknown appearance: \"NSAppearanceNameAccessibilityHighContrastAqua\"\n"), std::string::npos);
}

}  // namespace
