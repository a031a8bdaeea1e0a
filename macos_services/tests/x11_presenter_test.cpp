// Windows on an X display: a shown window is a mapped X11 window whose pixels are its layer's
// last frame, and clicks, keys and focus on it come back as AppKit events.
#include <AppKit/AppKit.h>
#include <CoreGraphics/CoreGraphics.h>
#include <Metal/Metal.h>
#include <QuartzCore/QuartzCore.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "desktop.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"
#include "macos_services/testing/text_input.hpp"
#include "macos_services/testing/windows.hpp"
#include "objc_test/messages.hpp"
#include "tessal_test/eventually.hpp"
#include "xvfb.hpp"

namespace {

using tessal::testing::run_program;

using objc_test::cls;
using objc_test::send;

struct Received {
    unsigned long type;
    CGPoint point;
    long clicks;
    std::string characters;
    long window;  // its number
};
std::vector<Received>& received() {
    static std::vector<Received> events;
    return events;
}

void record(id, SEL, id event) noexcept {
    id characters = nil;
    unsigned long type = send<NSUInteger>(event, "type");
    if (type == NSEventTypeKeyDown)
        characters = send<id>(event, "characters");
    received().push_back({type, send<CGPoint>(event, "locationInWindow"),
                          type == NSEventTypeMouseMoved ? 0 : send<NSInteger>(event, "clickCount"),
                          characters ? send<const char*>(characters, "UTF8String") : "",
                          send<NSInteger>(event, "windowNumber")});
}
id make_backing_layer(id, SEL) noexcept { return send<id>(send<id>(cls("CAMetalLayer"), "new"), "autorelease"); }

// A layer-backed view that records the mouse and key events it is sent.
Class recording_view() {
    static Class view = [] {
        Class c = objc_allocateClassPair(objc_getClass("NSView"), "X11RecordingView", 0);
        for (const char* name : {"mouseDown:", "mouseUp:", "mouseMoved:", "keyDown:"})
            class_addMethod(c, sel_registerName(name), reinterpret_cast<IMP>(record), "v@:@");
        class_addMethod(c, sel_registerName("makeBackingLayer"), reinterpret_cast<IMP>(make_backing_layer), "@@:");
        objc_registerClassPair(c);
        return c;
    }();
    return view;
}

class X11PresenterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server = new tessal::testing::Xvfb; }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    virtual tessal::testing::Xvfb* own_server() const { return server; }
    void SetUp() override {
        x = own_server();
        if (!x->running())
            GTEST_SKIP() << "Xvfb is not installed or did not start";
        setenv("DISPLAY", x->display().c_str(), 1);
        received().clear();
        pool = send<id>(cls("NSAutoreleasePool"), "new");
    }
    void TearDown() override {
        for (id w : others)
            window_gone(w);
        if (window)
            window_gone(window);
        send(pool, "drain");
        unsetenv("DISPLAY");
        macos_services::testing::reset_windows();
        // Events the reader handed over while the window closed must not reach the next test.
        macos_services::testing::run_main_queue(std::chrono::milliseconds(200));
    }

    static void window_gone(id w) {
        send(w, "close");
        send(w, "release");
    }

    // A shown 64x40 window whose layer presented `bgra`.
    void open_window(const std::vector<std::uint8_t>& bgra) { window = shown_window(CGRect{{0, 0}, {64, 40}}, bgra); }
    // Another, at `content` (64x40), closed with the test.
    id open_other_window(CGRect content, const std::vector<std::uint8_t>& bgra) {
        return others.emplace_back(shown_window(content, bgra));
    }
    id shown_window(CGRect content, const std::vector<std::uint8_t>& bgra) {
        id w =
            send<id>(send<id>(cls("NSWindow"), "alloc"), "initWithContentRect:styleMask:backing:defer:screen:", content,
                     NSUInteger{1}, NSUInteger{2}, NO, id{nil});
        id view = send<id>(send<id>(reinterpret_cast<id>(recording_view()), "alloc"),
                           "initWithFrame:", CGRect{{0, 0}, {64, 40}});
        send(view, "setWantsLayer:", YES);
        send(w, "setContentView:", view);
        send(view, "release");
        send(w, "setTitle:", send<id>(cls("NSString"), "stringWithUTF8String:", "Fenêtre X"));
        send(w, "makeKeyAndOrderFront:", id{nil});
        id layer = send<id>(view, "layer");
        id device = MTLCreateSystemDefaultDevice();
        send(layer, "setDevice:", device);
        send(layer, "setDrawableSize:", CGSize{64, 40});
        send(device, "release");
        present_in(w, bgra);
        return w;
    }

    // The window's layer presents a 64x40 frame.
    void present(const std::vector<std::uint8_t>& bgra) { present_in(window, bgra); }
    static void present_in(id w, const std::vector<std::uint8_t>& bgra) {
        id layer = send<id>(send<id>(w, "contentView"), "layer");
        id drawable = send<id>(layer, "nextDrawable");
        ASSERT_NE(drawable, nil);
        send(send<id>(drawable, "texture"),
             "replaceRegion:mipmapLevel:withBytes:bytesPerRow:", MTLRegionMake2D(0, 0, 64, 40), NSUInteger{0},
             bgra.data(), NSUInteger{64 * 4});
        send(drawable, "present");
    }

    // Runs the main queue until `done` (30 s: only a guard against a hang).
    template <class F>
    bool pump_until(F done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end)
            macos_services::testing::run_main_queue(std::chrono::milliseconds(20));
        return done();
    }

    std::string id_string() const { return std::to_string(send<NSInteger>(window, "windowNumber")); }

    static inline tessal::testing::Xvfb* server = nullptr;
    tessal::testing::Xvfb* x = nullptr;  // this test's
    id window = nil;
    std::vector<id> others;
    id pool = nil;
};

// Top half red, bottom half blue (BGRA).
std::vector<std::uint8_t> halves() {
    std::vector<std::uint8_t> bgra(64 * 40 * 4);
    for (std::size_t y = 0; y < 40; ++y)
        for (std::size_t x = 0; x < 64; ++x) {
            std::uint8_t* p = &bgra[(y * 64 + x) * 4];
            p[0] = y < 20 ? 0 : 255;
            p[1] = 0;
            p[2] = y < 20 ? 255 : 0;
            p[3] = 255;
        }
    return bgra;
}

TEST_F(X11PresenterTest, AShownWindowIsAMappedX11WindowShowingItsLastFrame) {
    open_window(halves());
    const std::string xid = id_string();
    auto name = run_program({"xdotool", "getwindowname", xid}, x->display());
    EXPECT_EQ(name.output, "Fenêtre X\n");
    // ImageMagick reads the window from the server: 64x40, red above, blue below.
    auto image = run_program({"import", "-window", xid, "-depth", "8", "rgb:-"}, x->display());
    ASSERT_EQ(image.status, 0);
    ASSERT_EQ(image.output.size(), 64u * 40 * 3);
    auto pixel = [&](int column, int row) { return image.output.substr((row * 64 + column) * 3, 3); };
    EXPECT_EQ(pixel(5, 5), std::string("\xff\x00\x00", 3));
    EXPECT_EQ(pixel(60, 35), std::string("\x00\x00\xff", 3));

    // Ordered out, the window is no longer viewable.
    send(window, "orderOut:", id{nil});
    auto hidden = run_program({"import", "-window", xid, "rgb:/dev/null"}, x->display());
    EXPECT_NE(hidden.status, 0);

    // Shown again with no new frame, the exposed window is repainted from the last one.
    send(window, "orderFront:", id{nil});
    std::string again;
    EXPECT_TRUE(tessal::testing::eventually([&] {
        again = run_program({"import", "-window", xid, "-depth", "8", "rgb:-"}, x->display()).output;
        return again.substr(0, 3) == std::string("\xff\x00\x00", 3);
    }));
    EXPECT_EQ(again, image.output);
}

TEST_F(X11PresenterTest, ScreencaptureReadsTheWindowFromTheDisplay) {
    open_window(halves());
    const std::string file = ::testing::TempDir() + "x11_capture.png";
    // With no window-server sockets to ask (an empty TMPDIR), only the display can answer.
    const std::string empty = ::testing::TempDir() + "x11_no_sockets_" + std::to_string(getpid());
    std::filesystem::create_directories(empty);
    const char* tmpdir = std::getenv("TMPDIR");
    const std::optional<std::string> saved = tmpdir ? std::optional<std::string>(tmpdir) : std::nullopt;
    setenv("TMPDIR", empty.c_str(), 1);
    auto capture = run_program({std::string(SYSTEM_BIN) + "/screencapture", "-l" + id_string(), file}, x->display());
    if (saved)
        setenv("TMPDIR", saved->c_str(), 1);
    else
        unsetenv("TMPDIR");
    std::filesystem::remove_all(empty);
    ASSERT_EQ(capture.status, 0);
    auto size = run_program({"identify", "-format", "%wx%h %[pixel:p{5,5}] %[pixel:p{5,35}]", file}, x->display());
    EXPECT_EQ(size.output, "64x40 srgba(255,0,0,1) srgba(0,0,255,1)");
}

TEST_F(X11PresenterTest, ClicksKeysAndFocusComeBackAsAppKitEvents) {
    open_window(halves());
    const std::string xid = id_string();
    send(window, "resignKeyWindow");
    ASSERT_FALSE(send<BOOL>(window, "isKeyWindow"));

    // Focus on the X11 window makes the NSWindow key.
    ASSERT_EQ(run_program({"xdotool", "windowfocus", "--sync", xid}, x->display()).status, 0);
    ASSERT_TRUE(pump_until([&] { return send<BOOL>(window, "isKeyWindow"); }));

    ASSERT_EQ(run_program(
                  {"xdotool", "mousemove", "--window", xid, "--sync", "10", "30", "click", "1", "key", "a", "shift+b"},
                  x->display())
                  .status,
              0);
    ASSERT_TRUE(pump_until([] { return received().size() >= 4; }));
    ASSERT_EQ(received().size(), 4u);
    // y is from the bottom in AppKit: 30 down in a 40-high window is 10 up.
    EXPECT_EQ(received()[0].type, NSEventTypeLeftMouseDown);
    EXPECT_EQ(received()[0].point.x, 10);
    EXPECT_EQ(received()[0].point.y, 10);
    EXPECT_EQ(received()[0].clicks, 1);
    EXPECT_EQ(received()[1].type, NSEventTypeLeftMouseUp);
    EXPECT_EQ(received()[2].type, NSEventTypeKeyDown);
    EXPECT_EQ(received()[2].characters, "a");
    EXPECT_EQ(received()[3].characters, "B");
}

// A window shows its view's cursor rectangle: over its X11 window the server shows the X cursor
// font's nearest shape, the hand over a button.
TEST_F(X11PresenterTest, TheCursorRectangleSetsTheX11WindowsCursorShape) {
    open_window(halves());
    id view = send<id>(window, "contentView");
    EXPECT_EQ(macos_services::testing::x11_cursor_glyph(window), -1);
    struct Case {
        const char* cursor;
        int glyph;  // of <X11/cursorfont.h>
    };
    const Case cases[] = {{"pointingHandCursor", 60},
                          {"IBeamCursor", 152},
                          {"resizeLeftRightCursor", 108},
                          {"dragCopyCursor", 68},
                          {"arrowCursor", 68}};
    for (const Case& c : cases) {
        send(view, "addCursorRect:cursor:", CGRect{{0, 0}, {64, 40}}, send<id>(cls("NSCursor"), c.cursor));
        EXPECT_EQ(macos_services::testing::shown_cursor(window), c.cursor);
        EXPECT_EQ(macos_services::testing::x11_cursor_glyph(window), c.glyph) << c.cursor;
    }
}

// A delegate that answers windowShouldClose: as told and counts what it is asked.
struct CloseAnswers {
    bool allow = false;
    int asked = 0;
};
CloseAnswers& close_answers() {
    static CloseAnswers answers;
    return answers;
}
BOOL should_close(id, SEL, id) noexcept {
    ++close_answers().asked;
    return close_answers().allow;
}
id closing_delegate() {
    static Class delegate = [] {
        Class c = objc_allocateClassPair(objc_getClass("NSObject"), "X11ClosingDelegate", 0);
        class_addMethod(c, sel_registerName("windowShouldClose:"), reinterpret_cast<IMP>(should_close), "B@:@");
        objc_registerClassPair(c);
        return c;
    }();
    return send<id>(reinterpret_cast<id>(delegate), "new");
}

TEST_F(X11PresenterTest, AWindowManagersCloseAsksTheDelegateThenClosesTheWindow) {
    open_window(halves());
    id delegate = closing_delegate();
    send(window, "setDelegate:", delegate);
    close_answers() = {};
    const std::string xid = id_string();
    auto protocols = run_program({"xprop", "-id", xid, "WM_PROTOCOLS"}, x->display());
    EXPECT_EQ(protocols.output, "WM_PROTOCOLS(ATOM): protocols  WM_DELETE_WINDOW\n");

    // Refused: the window stays.
    ASSERT_TRUE(tessal::testing::ask_window_to_close(xid, x->display()));
    ASSERT_TRUE(pump_until([] { return close_answers().asked == 1; }));
    EXPECT_TRUE(send<BOOL>(window, "isVisible"));
    // Allowed: closed, as by its close button.
    close_answers().allow = true;
    ASSERT_TRUE(tessal::testing::ask_window_to_close(xid, x->display()));
    ASSERT_TRUE(pump_until([&] { return !send<BOOL>(window, "isVisible"); }));
    EXPECT_EQ(close_answers().asked, 2);
    EXPECT_EQ(macos_services::testing::window_calls(window), std::vector<std::string>{"close"});
    send(window, "setDelegate:", id{nil});
    send(delegate, "release");
}

// The window notifications the default centre posts for one window, by name, in order.
std::vector<std::string>& posted() {
    static std::vector<std::string> names;
    return names;
}
void record_posted(id, SEL, id notification) noexcept {
    posted().push_back(send<const char*>(send<id>(notification, "name"), "UTF8String"));
}
class PostedNotifications {
public:
    explicit PostedNotifications(id window) {
        static Class observer_class = [] {
            Class c = objc_allocateClassPair(objc_getClass("NSObject"), "X11NotificationObserver", 0);
            class_addMethod(c, sel_registerName("posted:"), reinterpret_cast<IMP>(record_posted), "v@:@");
            objc_registerClassPair(c);
            return c;
        }();
        observer_ = send<id>(reinterpret_cast<id>(observer_class), "new");
        for (const char* name : {"NSWindowDidChangeOcclusionStateNotification", "NSWindowWillMiniaturizeNotification",
                                 "NSWindowDidMiniaturizeNotification", "NSWindowDidDeminiaturizeNotification"})
            send(center(), "addObserver:selector:name:object:", observer_, sel_registerName("posted:"),
                 send<id>(cls("NSString"), "stringWithUTF8String:", name), window);
        posted().clear();
    }
    ~PostedNotifications() {
        send(center(), "removeObserver:", observer_);
        send(observer_, "release");
    }
    // What was posted since the last call.
    std::vector<std::string> take() { return std::exchange(posted(), {}); }

private:
    static id center() { return send<id>(cls("NSNotificationCenter"), "defaultCenter"); }
    id observer_ = nil;
};

constexpr const char* OCCLUSION = "NSWindowDidChangeOcclusionStateNotification";

bool shows(id window) { return send<NSUInteger>(window, "occlusionState") & NSWindowOcclusionStateVisible; }

std::uint32_t x11_window_of(id window) { return static_cast<std::uint32_t>(send<NSInteger>(window, "windowNumber")); }

// A window shows while the display has it mapped and not fully covered; each change of that is
// an occlusion notification, as AppKit posts one.
TEST_F(X11PresenterTest, OcclusionFollowsUnmappingAndCoveringOnTheDisplay) {
    open_window(halves());
    PostedNotifications notifications(window);
    ASSERT_TRUE(pump_until([&] { return shows(window); }));
    EXPECT_EQ(notifications.take(), std::vector<std::string>{OCCLUSION});
    const std::string xid = id_string();
    auto geometry = run_program({"xdotool", "getwindowgeometry", "--shell", xid}, x->display()).output;
    auto field = [&](const std::string& name) {
        const auto at = geometry.find(name + "=");
        return at == std::string::npos ? -1 : std::stoi(geometry.substr(at + name.size() + 1));
    };
    const int left = field("X"), top = field("Y");
    ASSERT_GE(left, 0);
    ASSERT_GE(top, 0);

    std::optional<tessal::testing::CoveringWindow> cover, corner;
    struct Case {
        const char* name;
        std::function<void()> hide, show;
    };
    const Case cases[] = {
        {"unmapped by another program",
         [&] {
             run_program({"xdotool", "windowunmap", "--sync", xid}, x->display());
         },
         [&] {
             run_program({"xdotool", "windowmap", "--sync", xid}, x->display());
         }},
        {"covered by another program's window", [&] { cover.emplace(x->display(), 0, 0, 1280, 800); },
         [&] { cover.reset(); }},
        // A window over a corner of it leaves it shown.
        {"covered while a corner is covered too",
         [&] {
             corner.emplace(x->display(), left, top, 8, 8);
             cover.emplace(x->display(), left, top, 64, 40);
         },
         [&] { cover.reset(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.hide();
        ASSERT_TRUE(pump_until([&] { return !shows(window); }));
        EXPECT_EQ(notifications.take(), std::vector<std::string>{OCCLUSION});
        EXPECT_TRUE(send<BOOL>(window, "isVisible"));  // still ordered in, as AppKit has it
        c.show();
        ASSERT_TRUE(pump_until([&] { return shows(window); }));
        EXPECT_EQ(notifications.take(), std::vector<std::string>{OCCLUSION});
    }
    EXPECT_TRUE(corner->shown());
}

// Minimised, by the window's own request or by the window manager, the window is miniaturized
// and occluded until it comes back, with AppKit's notifications, whichever of ICCCM's WM_STATE
// or EWMH's _NET_WM_STATE_HIDDEN the window manager marks it with.
TEST_F(X11PresenterTest, MiniaturizedWhileTheWindowManagerHasItMinimised) {
    for (const bool net_hidden : {false, true}) {
        SCOPED_TRACE(net_hidden ? "_NET_WM_STATE_HIDDEN" : "WM_STATE");
        tessal::testing::MinimisingWindowManager manager(x->display(), net_hidden);
        ASSERT_TRUE(manager.running());
        open_window(halves());
        PostedNotifications notifications(window);
        ASSERT_TRUE(pump_until([&] { return shows(window); }));
        notifications.take();

        send(window, "miniaturize:", id{nil});
        EXPECT_EQ(notifications.take(), std::vector<std::string>{"NSWindowWillMiniaturizeNotification"});
        ASSERT_TRUE(pump_until([&] { return send<BOOL>(window, "isMiniaturized"); }));
        EXPECT_EQ(notifications.take(), (std::vector<std::string>{OCCLUSION, "NSWindowDidMiniaturizeNotification"}));
        EXPECT_FALSE(shows(window));
        EXPECT_FALSE(send<BOOL>(window, "isVisible"));

        send(window, "deminiaturize:", id{nil});
        ASSERT_TRUE(pump_until([&] { return !send<BOOL>(window, "isMiniaturized") && shows(window); }));
        EXPECT_EQ(notifications.take(), (std::vector<std::string>{OCCLUSION, "NSWindowDidDeminiaturizeNotification"}));

        // Minimised by the window manager's own button: AppKit's notifications all the same.
        manager.iconify(static_cast<std::uint32_t>(send<NSInteger>(window, "windowNumber")));
        ASSERT_TRUE(pump_until([&] { return send<BOOL>(window, "isMiniaturized") && !shows(window); }));
        EXPECT_EQ(notifications.take(), (std::vector<std::string>{"NSWindowWillMiniaturizeNotification", OCCLUSION,
                                                                  "NSWindowDidMiniaturizeNotification"}));
        send(window, "close");
        send(window, "release");
        window = nil;
    }
}

// A window manager minimises the window and brings it back while it holds the server grabbed:
// the window is told only states the display had at one moment, here none but the shown one it
// knows. (Each event's mapping beside a WM_STATE read after the grab would tell it hidden and not
// minimised, which it never was, then shown.) The close request after it is the sign that the
// reader has handled those events.
TEST_F(X11PresenterTest, IsToldOnlyStatesTheDisplayHadAtOneMoment) {
    open_window(halves());
    PostedNotifications notifications(window);
    ASSERT_TRUE(pump_until([&] { return shows(window); }));
    notifications.take();
    id delegate = closing_delegate();
    send(window, "setDelegate:", delegate);
    close_answers() = {};
    ASSERT_TRUE(tessal::testing::minimise_and_restore_in_one_grab(
        x->display(), static_cast<std::uint32_t>(send<NSInteger>(window, "windowNumber"))));
    ASSERT_TRUE(tessal::testing::ask_window_to_close(id_string(), x->display()));
    ASSERT_TRUE(pump_until([] { return close_answers().asked == 1; }));
    EXPECT_EQ(notifications.take(), std::vector<std::string>{});
    EXPECT_TRUE(shows(window));
    EXPECT_FALSE(send<BOOL>(window, "isMiniaturized"));
    send(window, "setDelegate:", id{nil});
    send(delegate, "release");
}

// Another program covers the window and marks it hidden, then, while the reader asks for the
// window's state, uncovers it and marks it shown: both events come before the answers, which are
// told only once the events are followed, so the window comes back shown, never shown behind a
// cover it no longer has.
TEST_F(X11PresenterTest, AnswersAnEventOfTheWindowOvertookAreReadAgain) {
    open_window(halves());
    ASSERT_TRUE(pump_until([&] { return shows(window); }));
    const std::uint32_t xid = x11_window_of(window);
    std::optional<tessal::testing::CoveringWindow> cover;
    cover.emplace(x->display(), 0, 0, 1280, 800);
    tessal::testing::StateWriter writer(x->display());
    ASSERT_TRUE(cover->shown());
    ASSERT_TRUE(writer.write(xid, true));
    ASSERT_TRUE(pump_until([&] { return send<BOOL>(window, "isMiniaturized"); }));
    PostedNotifications notifications(window);

    bool changed = false;  // on the reader's thread only
    const macos_services::testing::X11StateReadHook hook([&] {
        if (std::exchange(changed, true))
            return;
        cover.reset();
        writer.write(xid, false);
    });
    ASSERT_TRUE(writer.write(xid, true));  // the same state again: the reader asks for it
    ASSERT_TRUE(pump_until([&] { return shows(window) && !send<BOOL>(window, "isMiniaturized"); }));
    EXPECT_EQ(notifications.take(), (std::vector<std::string>{OCCLUSION, "NSWindowDidDeminiaturizeNotification"}));
}

// Another program writes the window's state over and over: the reader keeps one mark for the
// window however many events come, takes them from the server a read at a time, never a flood's
// whole backlog at once, and the window ends in the state written last.
TEST_F(X11PresenterTest, AFloodOfStateWritesKeepsOneMarkAndEndsInTheLastState) {
    open_window(halves());
    ASSERT_TRUE(pump_until([&] { return shows(window); }));
    tessal::testing::StateWriter writer(x->display());
    ASSERT_TRUE(writer.connected());
    macos_services::testing::take_x11_largest_backlog();
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "written hidden last" : "written shown last");
        ASSERT_TRUE(writer.write(x11_window_of(window), hidden, 20000));
        ASSERT_TRUE(pump_until([&] {
            return static_cast<bool>(send<BOOL>(window, "isMiniaturized")) == hidden && shows(window) == !hidden;
        }));
    }
    const macos_services::testing::X11Backlog backlog = macos_services::testing::take_x11_largest_backlog();
    EXPECT_EQ(backlog.marks, 1u);
    // A read of xcb's buffer at a time: a few hundred events, never the thousands the flood left.
    EXPECT_LE(backlog.events, 1024u);
}

// Two other programs on the test's display: one sends windows input, one writes their state.
struct OtherPrograms {
    explicit OtherPrograms(const std::string& display) : input(display), state(display) {}
    bool connected() const { return input.connected() && state.connected(); }
    tessal::testing::InputSender input;
    tessal::testing::StateWriter state;
};

// What a window received, in order, as "moved x,y", "down x,y", "up x,y" or "key c" (AppKit's
// coordinates).
std::vector<std::string> received_by(std::uint32_t xid) {
    std::vector<std::string> events;
    for (const Received& r : received()) {
        if (r.window != static_cast<long>(xid))
            continue;
        std::string name = r.type == NSEventTypeMouseMoved      ? "moved"
                           : r.type == NSEventTypeLeftMouseDown ? "down"
                           : r.type == NSEventTypeLeftMouseUp   ? "up"
                                                                : "key";
        if (name == "key")
            name.append(" ").append(r.characters);
        else
            name.append(" ")
                .append(std::to_string(static_cast<int>(r.point.x)))
                .append(",")
                .append(std::to_string(static_cast<int>(r.point.y)));
        events.push_back(std::move(name));
    }
    return events;
}

// The X display's reads of windows' state while one lives: counted, and held (the reader
// waiting in its hook) until `let_go` when made `held`. Waits are bounded (60 s) only against a
// hang.
class ReaderReads {
public:
    explicit ReaderReads(bool held) : held_(held) {}
    // Let go first: clearing the hook waits for a running one.
    ~ReaderReads() { let_go(); }
    ReaderReads(const ReaderReads&) = delete;
    ReaderReads& operator=(const ReaderReads&) = delete;

    // True once the reader has begun `reads` reads.
    bool wait_for(int reads) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return reads_ >= reads; });
    }
    void let_go() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }

private:
    void read() {
        std::unique_lock lock(mutex_);
        ++reads_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::seconds(60), [&] { return !held_; });
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int reads_ = 0;
    bool held_ = false;
    const macos_services::testing::X11StateReadHook hook_{[this] { read(); }};  // set last, cleared first
};

// Another program floods two windows with synthetic pointer motions, in turn, faster than the
// main queue runs: each window's motions in a row wait there as one, the last, so what waits stays
// a few events however many come, and the position the pointer reached still arrives, in its place
// among that window's clicks and keys.
TEST_F(X11PresenterTest, AWindowsMotionsInARowWaitAsTheLastOfThem) {
    id other = open_other_window(CGRect{{200, 200}, {64, 40}}, halves());
    open_window(halves());  // key: its first click is not taken for activating it
    for (id w : {window, other})
        send(w, "setAcceptsMouseMovedEvents:", YES);
    ASSERT_TRUE(pump_until([&] { return shows(window) && shows(other); }));
    const std::uint32_t a = x11_window_of(window), b = x11_window_of(other);
    OtherPrograms programs(x->display());
    ASSERT_TRUE(programs.connected());
    macos_services::testing::run_main_queue();
    received().clear();
    macos_services::testing::take_x11_largest_backlog();

    // The main queue does not run while they come: whatever the reader hands over waits.
    constexpr int FLOOD = 100000;
    for (int i = 0; i < FLOOD; ++i)
        programs.input.motion(i % 2 ? b : a, i % 64, i % 30);  // a's last at 30,8; b's at 31,9
    programs.input.button(a, true, 1, 10, 20);
    programs.input.motion(a, 11, 21);
    programs.input.motion(b, 5, 5);
    programs.input.motion(a, 12, 22);
    programs.input.button(a, false, 1, 12, 22);
    programs.input.key(a, true, 38);  // a
    programs.input.motion(a, 40, 36);
    programs.input.motion(b, 6, 36);
    programs.input.key(a, true, 56);  // b
    ASSERT_TRUE(programs.input.done());
    // A state write after them: its read begins once the reader has handled them all.
    ReaderReads reads(false);
    ASSERT_TRUE(programs.state.write(b, false));
    ASSERT_TRUE(reads.wait_for(1));
    // Eight: a's four runs of motions and four other events, b's one run.
    EXPECT_LE(macos_services::testing::take_x11_largest_backlog().deliveries, 8u);

    // Its last event is the key b.
    ASSERT_TRUE(pump_until([&] { return !received_by(a).empty() && received_by(a).back() == "key b"; }));
    EXPECT_EQ(received_by(a), (std::vector<std::string>{"moved 30,32", "down 10,20", "moved 12,18", "up 12,18", "key a",
                                                        "moved 40,4", "key b"}));
    EXPECT_EQ(received_by(b), std::vector<std::string>{"moved 6,4"});

    // Once a motion has run, the next one waits on its own.
    received().clear();
    programs.input.motion(b, 20, 20);
    ASSERT_TRUE(programs.input.done());
    ASSERT_TRUE(pump_until([&] { return !received().empty(); }));
    EXPECT_EQ(received_by(b), std::vector<std::string>{"moved 20,20"});
}

// A window closed while events of it wait to be read: none of them reaches the main queue, and
// another window's after them still do.
TEST_F(X11PresenterTest, EventsOfAClosedWindowReadAfterItClosedAreDropped) {
    open_window(halves());
    id other = open_other_window(CGRect{{200, 200}, {64, 40}}, halves());
    send(other, "setAcceptsMouseMovedEvents:", YES);
    ASSERT_TRUE(pump_until([&] { return shows(window) && shows(other); }));
    const std::uint32_t closed = x11_window_of(window), open = x11_window_of(other);
    OtherPrograms programs(x->display());
    ASSERT_TRUE(programs.connected());
    macos_services::testing::run_main_queue();

    // The reader is held in a read of the other window's state while the events come.
    ReaderReads reads(true);
    ASSERT_TRUE(programs.state.write(open, false));
    ASSERT_TRUE(reads.wait_for(1));
    programs.input.motion(closed, 5, 5);
    programs.input.button(closed, true, 1, 5, 5);
    programs.input.button(closed, false, 1, 5, 5);
    programs.input.key(closed, true, 38);
    programs.input.motion(closed, 6, 6);
    programs.input.motion(open, 7, 7);
    ASSERT_TRUE(programs.input.done());
    window_gone(window);
    window = nil;
    macos_services::testing::run_main_queue();  // what closing queued
    macos_services::testing::take_x11_largest_backlog();
    // A state write after them: its read begins once the reader has handled them.
    ASSERT_TRUE(programs.state.write(open, false));
    reads.let_go();
    ASSERT_TRUE(reads.wait_for(2));
    EXPECT_EQ(macos_services::testing::take_x11_largest_backlog().deliveries, 1u);
    macos_services::testing::run_main_queue();
    EXPECT_EQ(received_by(closed), std::vector<std::string>{});
    EXPECT_EQ(received_by(open), std::vector<std::string>{"moved 7,33"});
}

// Changing the window's cursor asks the server nothing once the shape is made, so it reads none
// of the events before an answer into memory: under a flood of input it leaves the reader taking
// them a buffer at a time.
TEST_F(X11PresenterTest, ACursorChangeUnderAFloodReadsNoBacklog) {
    open_window(halves());
    id view = send<id>(window, "contentView");
    auto show = [&](const char* cursor) {
        send(view, "addCursorRect:cursor:", CGRect{{0, 0}, {64, 40}}, send<id>(cls("NSCursor"), cursor));
    };
    show("pointingHandCursor");
    show("arrowCursor");
    ASSERT_TRUE(pump_until([&] { return shows(window); }));
    const std::uint32_t xid = x11_window_of(window);
    OtherPrograms programs(x->display());
    ASSERT_TRUE(programs.connected());

    // The reader is held while the flood comes, and the cursor changes behind it.
    ReaderReads reads(true);
    ASSERT_TRUE(programs.state.write(xid, false));
    ASSERT_TRUE(reads.wait_for(1));
    for (int i = 0; i < 100000; ++i)
        programs.input.motion(xid, i % 64, i % 40);
    ASSERT_TRUE(programs.input.done());
    macos_services::testing::take_x11_largest_backlog();
    show("pointingHandCursor");
    EXPECT_EQ(macos_services::testing::x11_cursor_glyph(window), 60);
    ASSERT_TRUE(programs.state.write(xid, false));  // read once the reader has handled the flood
    reads.let_go();
    ASSERT_TRUE(reads.wait_for(2));
    EXPECT_LE(macos_services::testing::take_x11_largest_backlog().events, 1024u);
}

// A minimised window mapped again is back on the screen and deminiaturized at once, before
// anyone marks it normal in WM_STATE (a window manager does so only after the map).
TEST_F(X11PresenterTest, AMinimisedWindowMappedAgainIsBackBeforeItIsMarkedNormal) {
    open_window(halves());
    PostedNotifications notifications(window);
    ASSERT_TRUE(pump_until([&] { return shows(window); }));
    {
        // Minimised by a window manager that then ends, leaving it marked iconic.
        tessal::testing::MinimisingWindowManager manager(x->display(), false);
        ASSERT_TRUE(manager.running());
        manager.iconify(static_cast<std::uint32_t>(send<NSInteger>(window, "windowNumber")));
        ASSERT_TRUE(pump_until([&] { return send<BOOL>(window, "isMiniaturized") && !shows(window); }));
    }
    notifications.take();
    run_program({"xdotool", "windowmap", "--sync", id_string()}, x->display());
    ASSERT_TRUE(pump_until([&] { return !send<BOOL>(window, "isMiniaturized") && shows(window); }));
    EXPECT_EQ(notifications.take(), (std::vector<std::string>{OCCLUSION, "NSWindowDidDeminiaturizeNotification"}));
}

// A hidden application's windows leave the screen, occluded, and come back when it is unhidden.
TEST_F(X11PresenterTest, AHiddenApplicationsWindowsLeaveTheScreenUntilItIsUnhidden) {
    open_window(halves());
    PostedNotifications notifications(window);
    ASSERT_TRUE(pump_until([&] { return shows(window); }));
    notifications.take();
    id app = send<id>(cls("NSApplication"), "sharedApplication");
    send(app, "hide:", id{nil});
    EXPECT_TRUE(send<BOOL>(app, "isHidden"));
    EXPECT_FALSE(send<BOOL>(window, "isVisible"));
    EXPECT_FALSE(shows(window));
    EXPECT_EQ(notifications.take(), std::vector<std::string>{OCCLUSION});
    EXPECT_NE(run_program({"import", "-window", id_string(), "rgb:/dev/null"}, x->display()).status, 0);

    send(app, "unhide:", id{nil});
    EXPECT_FALSE(send<BOOL>(app, "isHidden"));
    ASSERT_TRUE(pump_until([&] { return shows(window); }));
    EXPECT_EQ(notifications.take(), std::vector<std::string>{OCCLUSION});
    EXPECT_EQ(run_program({"import", "-window", id_string(), "rgb:/dev/null"}, x->display()).status, 0);
}

// A program is in a window-server session while its X display takes connections, and in none
// without one: then no window of it can be seen.
TEST_F(X11PresenterTest, ASessionIsThereOnlyWhileTheDisplayTakesConnections) {
    CFDictionaryRef session = CGSessionCopyCurrentDictionary();
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(CFDictionaryGetValue(session, kCGSessionOnConsoleKey), kCFBooleanTrue);
    CFRelease(session);
    for (const char* display : {static_cast<const char*>(nullptr), "", ":4095"}) {
        if (display)
            setenv("DISPLAY", display, 1);
        else
            unsetenv("DISPLAY");
        EXPECT_EQ(CGSessionCopyCurrentDictionary(), nullptr) << (display ? display : "(unset)");
    }
}

TEST_F(X11PresenterTest, AWindowIsClassedPlacedAndSizedForTheWindowManager) {
    struct Case {
        const char* name;
        NSUInteger style_mask;
        std::string hints;  // WM_NORMAL_HINTS as xprop prints it
    };
    const Case cases[] = {
        {"fixed size", NSWindowStyleMaskTitled,
         "WM_NORMAL_HINTS(WM_SIZE_HINTS):\n\t\tprogram specified location: 100, 50\n\t\tprogram specified size: 64 "
         "by 40\n\t\tprogram specified minimum size: 64 by 40\n\t\tprogram specified maximum size: 64 by "
         "40\n\t\twindow gravity: NorthWest\n"},
        {"resizable", NSWindowStyleMaskTitled | NSWindowStyleMaskResizable,
         "WM_NORMAL_HINTS(WM_SIZE_HINTS):\n\t\tprogram specified location: 100, 50\n\t\tprogram specified size: 64 "
         "by 40\n\t\tprogram specified minimum size: 32 by 20\n\t\twindow gravity: NorthWest\n"},
    };
    // The main display is the X screen's size, 1280 by 800, whatever an earlier test set.
    macos_services::testing::TestDisplay display;
    display.bounds = {{0, 0}, {1280, 800}};
    display.screen = macos_services::testing::TestScreen{{{0, 0}, {1280, 800}}, {{0, 0}, {1280, 800}}, 1.0};
    macos_services::testing::set_displays({display});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // AppKit's y grows upward from the bottom of the 800 pixels high display: the content's
        // top at 750 is 50 pixels down on the X display.
        id w = send<id>(send<id>(cls("NSWindow"), "alloc"),
                        "initWithContentRect:styleMask:backing:defer:screen:", CGRect{{100, 710}, {64, 40}},
                        c.style_mask, NSUInteger{2}, NO, id{nil});
        send(w, "setContentMinSize:", CGSize{32, 20});
        send(w, "orderFront:", id{nil});
        const std::string xid = std::to_string(send<NSInteger>(w, "windowNumber"));
        auto geometry = run_program({"xdotool", "getwindowgeometry", xid}, x->display());
        EXPECT_NE(geometry.output.find("Position: 100,50 "), std::string::npos) << geometry.output;
        EXPECT_EQ(run_program({"xprop", "-id", xid, "WM_NORMAL_HINTS"}, x->display()).output, c.hints);
        auto classes = run_program({"xprop", "-id", xid, "WM_CLASS"}, x->display());
        EXPECT_EQ(classes.output, "WM_CLASS(STRING) = \"macos_services_tests\", \"Macos_services_tests\"\n");

        // Moved by AppKit, moved on the display.
        send(w, "setFrameTopLeftPoint:", CGPoint{300, 700 + 28});
        geometry = run_program({"xdotool", "getwindowgeometry", xid}, x->display());
        EXPECT_NE(geometry.output.find("Position: 300,100 "), std::string::npos) << geometry.output;
        // Past the screen's edge, kept on it as a window manager would.
        send(w, "setFrameTopLeftPoint:", CGPoint{1250, 900});
        geometry = run_program({"xdotool", "getwindowgeometry", xid}, x->display());
        EXPECT_NE(geometry.output.find("Position: 1216,0 "), std::string::npos) << geometry.output;
        send(w, "close");
        send(w, "release");
    }
}

// Tests on an Xvfb of their own, started with the extra arguments `Server` gives.
template <class Server>
class X11PresenterOnServerTest : public X11PresenterTest {
protected:
    static void SetUpTestSuite() { own = new tessal::testing::Xvfb(Server::arguments()); }
    static void TearDownTestSuite() {
        delete own;
        own = nullptr;
    }
    tessal::testing::Xvfb* own_server() const override { return own; }
    static inline tessal::testing::Xvfb* own = nullptr;
};

// What the window shows now, as ImageMagick reads it from the server: 64x40 RGB.
std::string shown_rgb(id window, const std::string& display) {
    return run_program(
               {"import", "-window", std::to_string(send<NSInteger>(window, "windowNumber")), "-depth", "8", "rgb:-"},
               display)
        .output;
}
std::string pixel(const std::string& rgb, int column, int row) { return rgb.substr((row * 64 + column) * 3, 3); }

// A server without shared memory: frames go as put-image requests.
struct WithoutSharedMemory {
    static std::vector<std::string> arguments() { return {"-extension", "MIT-SHM"}; }
};
using X11PresenterWithoutSharedMemoryTest = X11PresenterOnServerTest<WithoutSharedMemory>;

TEST_F(X11PresenterWithoutSharedMemoryTest, FramesStillReachTheWindow) {
    open_window(halves());
    const std::string rgb = shown_rgb(window, x->display());
    ASSERT_EQ(rgb.size(), 64u * 40 * 3);
    EXPECT_EQ(pixel(rgb, 5, 5), std::string("\xff\x00\x00", 3));
    EXPECT_EQ(pixel(rgb, 60, 35), std::string("\x00\x00\xff", 3));
}

// A window made (not shown) with the title bar, of the content size given.
id titled_window(CGRect content) {
    return send<id>(send<id>(cls("NSWindow"), "alloc"), "initWithContentRect:styleMask:backing:defer:screen:", content,
                    NSUInteger{NSWindowStyleMaskTitled}, NSUInteger{2}, NO, id{nil});
}

// A window ordered front without becoming key asks the window manager to leave the focus where
// it is, as on a Mac a window shown without activating its application: EWMH's user time 0
// (openbox heeds it) and ICCCM's input hint false (fluxbox heeds only that) until the window
// manager has placed it (WM_STATE normal), so that a click still gives it the keyboard. A
// window made key asks for the focus.
TEST_F(X11PresenterTest, AWindowOrderedFrontAsksNotToBeFocused) {
    auto properties = [&](id w) {
        return run_program({"xprop", "-id", std::to_string(x11_window_of(w)), "_NET_WM_USER_TIME", "WM_HINTS"},
                           x->display())
            .output;
    };
    auto hints = [](const char* user_time, const char* input) {
        return std::string("_NET_WM_USER_TIME") + user_time +
               "\nWM_HINTS(WM_HINTS):\n\t\tClient accepts input or input focus: " + input + "\n";
    };
    window = titled_window(CGRect{{100, 300}, {120, 80}});
    EXPECT_EQ(properties(window), hints(":  not found.", "True"));
    send(window, "orderFront:", id{nil});
    EXPECT_EQ(properties(window), hints("(CARDINAL) = 0", "False"));
    EXPECT_FALSE(send<BOOL>(window, "isKeyWindow"));
    // Placed by a window manager (here the test, as one), focusable by a click.
    ASSERT_EQ(run_program({"xprop", "-id", std::to_string(x11_window_of(window)), "-f", "WM_STATE", "32c", "-set",
                           "WM_STATE", "1"},
                          x->display())
                  .status,
              0);
    EXPECT_TRUE(tessal::testing::eventually([&] { return properties(window) == hints("(CARDINAL) = 0", "True"); }))
        << properties(window);

    // Ordered out and made key: it asks for the focus.
    send(window, "orderOut:", id{nil});
    send(window, "makeKeyAndOrderFront:", id{nil});
    EXPECT_EQ(properties(window), hints(":  not found.", "True"));
}

// A screen smaller than a window and of 16-bit colour, as an old laptop's may be.
struct SmallSixteenBitScreen {
    static std::vector<std::string> arguments() { return {"-screen", "0", "800x600x16"}; }
};
using X11PresenterOnASmallSixteenBitScreenTest = X11PresenterOnServerTest<SmallSixteenBitScreen>;

// The frames' 4-byte pixels go to a window of a visual that takes them, whatever the screen's
// depth: each frame shows in its own colours.
TEST_F(X11PresenterOnASmallSixteenBitScreenTest, FramesShowInTheirColours) {
    open_window(halves());
    std::string rgb = shown_rgb(window, x->display());
    ASSERT_EQ(rgb.size(), 64u * 40 * 3);
    EXPECT_EQ(pixel(rgb, 5, 5), std::string("\xff\x00\x00", 3));
    EXPECT_EQ(pixel(rgb, 60, 35), std::string("\x00\x00\xff", 3));

    // The next frame shows too: green above.
    std::vector<std::uint8_t> next = halves();
    for (std::size_t i = 0; i < 64 * 20; ++i)
        std::memcpy(&next[i * 4], "\x00\xff\x00\xff", 4);
    present(next);
    EXPECT_TRUE(tessal::testing::eventually([&] {
        rgb = shown_rgb(window, x->display());
        return rgb.size() == 64u * 40 * 3 && pixel(rgb, 5, 5) == std::string("\x00\xff\x00", 3);
    }));
}

// A window larger than the screen comes onto it with its title bar at the top of the screen, as
// AppKit constrains it, and its top-left corner, where the title bar's buttons are, on it.
TEST_F(X11PresenterOnASmallSixteenBitScreenTest, AWindowLargerThanTheScreenHasItsTitleBarOnIt) {
    macos_services::testing::TestDisplay display;
    display.bounds = {{0, 0}, {800, 600}};
    display.screen = macos_services::testing::TestScreen{{{0, 0}, {800, 600}}, {{0, 0}, {800, 600}}, 1.0};
    macos_services::testing::set_displays({display});
    // The launcher's 1120 by 630 centred: 28 points of title bar above the content.
    window = titled_window(CGRect{{-160, -29}, {1120, 630}});
    send(window, "orderFront:", id{nil});
    const CGRect frame = send<CGRect>(window, "frame");
    EXPECT_EQ(frame.origin.y + frame.size.height, 600);
    EXPECT_EQ(frame.origin.x, -160);  // AppKit leaves the horizontal position
    auto geometry = run_program({"xdotool", "getwindowgeometry", id_string()}, x->display());
    EXPECT_NE(geometry.output.find("Position: 0,28 "), std::string::npos) << geometry.output;
}

// A screen without a visual of 4-byte pixels shows no window of ours: the program is told so
// and is in no window-server session, rather than showing noise.
TEST(X11PresenterOnAnEightBitScreen, RefusesTheDisplayAndSaysWhy) {
    tessal::testing::Xvfb server({"-screen", "0", "800x600x8"});
    if (!server.running())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    ::testing::internal::CaptureStderr();
    CFDictionaryRef session = CGSessionCopyCurrentDictionary();
    id window = titled_window(CGRect{{0, 0}, {64, 40}});
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(session, nullptr);
    if (session)
        CFRelease(session);
    EXPECT_EQ(said, "macos_services: the X display " + server.display() +
                        " shows 8-bit colour and has no 24- or 32-bit TrueColor visual for 4-byte pixels: no "
                        "window is shown on it\n");
    EXPECT_NE(run_program({"xwininfo", "-root", "-children"}, server.display()).output.find(" 0 children."),
              std::string::npos);
    send(window, "release");
    unsetenv("DISPLAY");
}

}  // namespace
