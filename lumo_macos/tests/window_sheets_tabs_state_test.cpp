// The window's prompts (alert sheets), native tabs and saved native state over the AppKit
// stand-in, and `screencapture` of a window from another process.
#include <AppKit/AppKit.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "lumo/foundation/scene.hpp"
#include "lumo/platform/image_decoding.hpp"
#include "lumo_macos/dispatcher.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/platform_files.hpp"
#include "lumo_macos/window.hpp"
#include "lumo_test/log_capture.hpp"
#include "macos_services/testing/alerts.hpp"
#include "macos_services/testing/archives.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/displays.hpp"
#include "macos_services/testing/metal.hpp"
#include "macos_services/testing/quartz_core.hpp"
#include "macos_services/testing/windows.hpp"

namespace {

namespace services = macos_services::testing;
using lumo::PromptButton;
using lumo_macos::class_send;
using lumo_macos::MacWindow;
using lumo_macos::msg_send;

// Log target the native-state tests read; restoring state reports its failures under it.
constexpr const char* WINDOW_TARGET = "lumo_macos::window";

// Every test starts with one 1920x1080 display, no windows and no alerts.
class WindowSheetsTabsState : public ::testing::Test {
protected:
    void SetUp() override {
        services::TestDisplay display;
        display.id = 1;
        display.bounds = {{0, 0}, {1920, 1080}};
        display.screen = services::TestScreen{{{0, 0}, {1920, 1080}}, {{0, 0}, {1920, 1055}}};
        services::set_displays({display});
        services::reset_windows();
        services::reset_alerts();
    }
    void TearDown() override {
        windows_.clear();
        services::run_main_queue();
        services::reset_alerts();
        services::reset_windows();
        // Automatic tabbing is class-wide, and the tabbing-identifier test switches it, so each
        // test puts it back on.
        class_send(objc_getClass("NSWindow"), "setAllowsAutomaticWindowTabbing:", BOOL(YES));
        services::set_displays({services::TestDisplay{}});
    }

    // Ids count from 1 in opening order, which the tab tests rely on when they expect WindowId 1
    // and 2. The reference stays valid while the vector grows because each window lives in its own
    // unique_ptr.
    MacWindow& open(lumo::WindowKind kind = lumo::WindowKind::Normal, const char* title = "") {
        lumo::WindowParams p;
        p.bounds = {{lumo::Pixels(100), lumo::Pixels(100)}, {lumo::Pixels(800), lumo::Pixels(600)}};
        p.kind = kind;
        windows_.push_back(std::make_unique<MacWindow>(
            MacWindow::open(lumo::AnyWindowHandle{lumo::WindowId{static_cast<std::uint32_t>(windows_.size() + 1)}},
                            std::move(p), cursor_visible_, lumo::ForegroundExecutor(dispatcher_), pool_)));
        windows_.back()->set_title(title);
        return *windows_.back();
    }

    std::shared_ptr<lumo_macos::MacDispatcher> dispatcher_ = std::make_shared<lumo_macos::MacDispatcher>();
    std::shared_ptr<std::atomic<bool>> cursor_visible_ = std::make_shared<std::atomic<bool>>(true);
    std::shared_ptr<lumo_apple::InstanceBufferPool> pool_ = std::make_shared<lumo_apple::InstanceBufferPool>();
    std::vector<std::unique_ptr<MacWindow>> windows_;
};

PromptButton answer(PromptButton::Kind kind, const char* label) {
    return PromptButton{kind, lumo::SharedText(std::string(label))};
}

// The receiver's state: a value, a cancellation (none), or still waiting (nullopt outside).
std::optional<std::optional<std::size_t>> poll(lumo::Receiver<std::size_t>& receiver) { return receiver.try_recv(); }

// An engaged outer optional around an empty inner one: the receiver finished without a value. A
// bare nullopt from poll means it is still waiting.
const std::optional<std::optional<std::size_t>> CANCELLED{std::in_place};

// ---- Prompts ----

TEST_F(WindowSheetsTabsState, OkCancelHasNoFocusAndEscapeAnswersTheCancelIndex) {
    // With Ok before Cancel no button takes the initial focus, and Escape must answer Cancel's
    // index.
    MacWindow& window = open();
    std::vector<PromptButton> answers{answer(PromptButton::Kind::Ok, "Ok"),
                                      answer(PromptButton::Kind::Cancel, "Cancel")};
    auto receiver = window.prompt(lumo::PromptLevel::Info, "Quit Tessal?", "The download stops.", answers);
    ASSERT_TRUE(receiver);
    // prompt only queues the alert, so nothing is shown until the main queue runs.
    EXPECT_TRUE(services::shown_alerts().empty());  // shown on the next turn of the main loop
    services::run_main_queue();
    auto shown = services::shown_alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].window, window.native_window());
    EXPECT_EQ(shown[0].style, 1);
    EXPECT_EQ(shown[0].message, "Quit Tessal?");
    EXPECT_EQ(shown[0].informative, "The download stops.");
    // Each button keeps its answer's label and its index in the list; only Cancel gets a key
    // equivalent.
    EXPECT_EQ(shown[0].buttons, (std::vector<services::ShownButton>{{"Ok", 0, ""}, {"Cancel", 1, "\x1b"}}));
    EXPECT_EQ(shown[0].initial_first_responder, -1);
    EXPECT_EQ(poll(*receiver), std::nullopt);
    ASSERT_TRUE(services::press_escape());
    // Escape answers with Cancel's position in the list, 1, not with an AppKit response code.
    EXPECT_EQ(poll(*receiver), std::optional(std::optional<std::size_t>(1)));
}

TEST_F(WindowSheetsTabsState, TheLastOrdinaryAnswerTakesTheFocus) {
    MacWindow& window = open();
    // Cancel leads the list here, yet it still gets the key equivalent and keeps index 0; the last
    // ordinary answer, Don't save, takes the focus.
    std::vector<PromptButton> answers{answer(PromptButton::Kind::Cancel, "Cancel"),
                                      answer(PromptButton::Kind::Ok, "Save"),
                                      answer(PromptButton::Kind::Other, "Don't save")};
    auto receiver = window.prompt(lumo::PromptLevel::Warning, "Save changes?", std::nullopt, answers);
    services::run_main_queue();
    auto shown = services::shown_alerts();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].style, 0);
    EXPECT_EQ(shown[0].informative, "");
    EXPECT_EQ(shown[0].buttons[0].key_equivalent, "\x1b");
    EXPECT_EQ(shown[0].initial_first_responder, 2);
    // Pressing the second button yields its list index, 1, the Save answer.
    ASSERT_TRUE(services::press_alert_button(1));
    EXPECT_EQ(poll(*receiver), std::optional(std::optional<std::size_t>(1)));

    struct Case {
        lumo::PromptLevel level;
        NSInteger style;
    };
    // Info maps to style 1, Warning (above) to 0 and Critical to 2; each round ends its alert with
    // response 0 before the next prompt.
    for (auto [level, style] : {Case{lumo::PromptLevel::Critical, 2}, Case{lumo::PromptLevel::Info, 1}}) {
        auto other = window.prompt(level, "m", std::nullopt, answers);
        services::run_main_queue();
        EXPECT_EQ(services::shown_alerts().at(0).style, style);
        services::end_alert(0);
    }
}

TEST_F(WindowSheetsTabsState, AClosedWindowOrAnAnswerOutsideTheListGivesACancellation) {
    MacWindow& window = open();
    std::vector<PromptButton> answers{answer(PromptButton::Kind::Ok, "Ok")};
    // The window closes before the queued alert can be shown, so no sheet appears and the receiver
    // ends without a value.
    auto closed = window.prompt(lumo::PromptLevel::Info, "m", std::nullopt, answers);
    msg_send(window.native_window(), "close");
    services::run_main_queue();
    EXPECT_TRUE(services::shown_alerts().empty());
    EXPECT_EQ(poll(*closed), CANCELLED);

    MacWindow& other = open();
    auto outside = other.prompt(lumo::PromptLevel::Info, "m", std::nullopt, answers);
    auto none = other.prompt(lumo::PromptLevel::Info, "m", std::nullopt, {});
    services::run_main_queue();
    // -1000 and 1000 are not answer indexes (the first list has only index 0, the second none), so
    // both prompts resolve as cancellations rather than as answers.
    ASSERT_TRUE(services::end_alert(-1000));
    ASSERT_TRUE(services::end_alert(1000));  // AppKit's own button of an alert without answers
    EXPECT_EQ(poll(*outside), CANCELLED);
    EXPECT_EQ(poll(*none), CANCELLED);
}

// ---- Dialog sheets ----

TEST_F(WindowSheetsTabsState, ADialogIsASheetOnTheMainWindowOrItsSheetAndEndsWhenDropped) {
    // A dialog attaches as a sheet to the application's main window, so the test first checks that
    // the normal window became main.
    id app = class_send<id>(objc_getClass("NSApplication"), "sharedApplication");
    MacWindow& main = open(lumo::WindowKind::Normal, "Home");
    ASSERT_EQ(msg_send<id>(app, "mainWindow"), main.native_window());

    id first = open(lumo::WindowKind::Dialog, "Confirm").native_window();
    EXPECT_EQ(msg_send<id>(main.native_window(), "attachedSheet"), first);
    EXPECT_EQ(msg_send<id>(first, "sheetParent"), main.native_window());
    EXPECT_TRUE(msg_send<BOOL>(first, "isVisible"));
    EXPECT_TRUE(msg_send<BOOL>(first, "isKeyWindow"));
    EXPECT_EQ(msg_send<id>(app, "mainWindow"), main.native_window());  // a sheet is never main

    // A dialog opened over a dialog is a sheet of that sheet.
    id second = open(lumo::WindowKind::Dialog, "Really?").native_window();
    EXPECT_EQ(msg_send<id>(first, "attachedSheet"), second);
    EXPECT_EQ(msg_send<id>(main.native_window(), "attachedSheet"), first);
    auto began = [](id window) {
        auto calls = services::window_calls(window);
        return std::count(calls.begin(), calls.end(), "beginSheet:completionHandler:");
    };
    // Each parent began exactly one sheet: the second dialog went onto the first one, not onto the
    // main window.
    EXPECT_EQ(began(main.native_window()), 1);
    EXPECT_EQ(began(first), 1);

    // Dropping a dialog ends its sheet from the main queue: the keyboard goes back to the parent.
    windows_.pop_back();
    EXPECT_EQ(msg_send<id>(first, "attachedSheet"), second);
    services::run_main_queue();
    EXPECT_EQ(msg_send<id>(first, "attachedSheet"), nil);
    auto first_calls = services::window_calls(first);
    EXPECT_EQ(std::count(first_calls.begin(), first_calls.end(), "endSheet:"), 1);
    // Once the sheet ends, the keyboard returns to its parent dialog.
    EXPECT_TRUE(msg_send<BOOL>(first, "isKeyWindow"));

    // Dropping the first dialog the same way detaches it from the main window and makes the main
    // window key again.
    windows_.pop_back();
    services::run_main_queue();
    EXPECT_EQ(msg_send<id>(main.native_window(), "attachedSheet"), nil);
    EXPECT_TRUE(msg_send<BOOL>(main.native_window(), "isKeyWindow"));
}

TEST_F(WindowSheetsTabsState, ADialogWithoutAMainWindowIsAWindowOfItsOwn) {
    // With no main window to attach to, the dialog opens as an ordinary window with no sheet
    // parent and still becomes key.
    MacWindow& dialog = open(lumo::WindowKind::Dialog, "Alone");
    EXPECT_EQ(msg_send<id>(dialog.native_window(), "sheetParent"), nil);
    EXPECT_TRUE(msg_send<BOOL>(dialog.native_window(), "isKeyWindow"));
    windows_.pop_back();
    services::run_main_queue();  // no sheet to end: only the close
}

// ---- Tabs ----

TEST_F(WindowSheetsTabsState, AnUntabbedWindowHasNoGroupAndNoBar) {
    MacWindow& window = open();
    // A window that was never tabbed reports no group at all, not a group of one.
    EXPECT_EQ(window.tabbed_windows(), std::nullopt);
    EXPECT_FALSE(window.tab_bar_visible());
}

TEST_F(WindowSheetsTabsState, TheGroupListsOurWindowsInOrderWithoutPanelsOrDeadlock) {
    MacWindow& first = open(lumo::WindowKind::Normal, "Home");
    MacWindow& second = open(lumo::WindowKind::Normal, "Journal");
    // The pop-up panel is added to the group natively but must not be listed among the group's
    // windows.
    MacWindow& panel = open(lumo::WindowKind::PopUp, "Panel");
    msg_send(first.native_window(), "addTabbedWindow:ordered:", second.native_window(), NSInteger(1));
    msg_send(first.native_window(), "addTabbedWindow:ordered:", panel.native_window(), NSInteger(1));
    // Asked of a member: its own lock is not held while each member's handle is read.
    auto tabs = second.tabbed_windows();
    ASSERT_TRUE(tabs);
    ASSERT_EQ(tabs->size(), 2u);
    // Members come back in tab order, each with the title and the handle id given at open.
    EXPECT_EQ((*tabs)[0].title, lumo::SharedText("Home"));
    EXPECT_EQ((*tabs)[0].handle.window_id, lumo::WindowId{1});
    EXPECT_EQ((*tabs)[1].title, lumo::SharedText("Journal"));
    EXPECT_EQ((*tabs)[1].handle.window_id, lumo::WindowId{2});
    EXPECT_TRUE(first.tab_bar_visible());
}

TEST_F(WindowSheetsTabsState, MergingAndMovingOutAreQueuedAndTheCommandsRunTheCallbacks) {
    MacWindow& first = open(lumo::WindowKind::Normal, "A");
    MacWindow& second = open(lumo::WindowKind::Normal, "B");
    int merges = 0;
    int moves = 0;
    int toggles = 0;
    first.on_merge_all_windows([&] { ++merges; });
    second.on_move_tab_to_new_window([&] { ++moves; });
    first.on_toggle_tab_bar([&] { ++toggles; });

    // Merging is queued on the main queue, so the group appears, and on_merge_all_windows runs,
    // only after the queue is drained.
    first.merge_all_windows();
    EXPECT_EQ(first.tabbed_windows(), std::nullopt);  // not yet: queued on the main queue
    services::run_main_queue();
    ASSERT_TRUE(first.tabbed_windows());
    EXPECT_EQ(first.tabbed_windows()->size(), 2u);
    EXPECT_EQ(merges, 1);

    // Moving the tab out is queued as well; afterwards the second window has no group and the
    // native moveTabToNewWindow: was the last call it received.
    second.move_tab_to_new_window();
    services::run_main_queue();
    EXPECT_EQ(second.tabbed_windows(), std::nullopt);
    EXPECT_EQ(moves, 1);
    auto calls = services::window_calls(second.native_window());
    EXPECT_EQ(calls.back(), "moveTabToNewWindow:");

    // A native toggleTabBar: runs the callback at once, without the main queue, while
    // toggle_window_tab_overview forwards straight to AppKit's toggleTabOverview:.
    msg_send(first.native_window(), "toggleTabBar:", id(nil));
    EXPECT_EQ(toggles, 1);
    first.toggle_window_tab_overview();
    EXPECT_EQ(services::window_calls(first.native_window()).back(), "toggleTabOverview:");
}

TEST_F(WindowSheetsTabsState, NextAndPreviousTabAreTheFrameworksAndAReplacementIsDropped) {
    MacWindow& window = open();
    std::vector<std::string> calls;
    // The handler registers a replacement while it runs; the second selectNextTab: still reaches
    // the first handler, so a replacement set from inside the handler is dropped.
    window.on_select_next_tab([&] {
        calls.push_back("next");
        window.on_select_next_tab([&] { calls.push_back("replacement"); });
    });
    window.on_select_previous_tab([&] { calls.push_back("previous"); });
    msg_send(window.native_window(), "selectNextTab:", id(nil));
    msg_send(window.native_window(), "selectNextTab:", id(nil));
    msg_send(window.native_window(), "selectPreviousTab:", id(nil));
    EXPECT_EQ(calls, (std::vector<std::string>{"next", "next", "previous"}));
    auto native = services::window_calls(window.native_window());
    EXPECT_EQ(std::count(native.begin(), native.end(), "selectNextTab:"), 0);  // AppKit's own switch never runs
}

TEST_F(WindowSheetsTabsState, APanelsTabCommandsRunItsCallbacksToo) {
    // Pop-ups and floating windows are panels, yet every tab command must still reach the
    // framework's callbacks, in the order sent.
    for (auto kind : {lumo::WindowKind::Normal, lumo::WindowKind::Floating, lumo::WindowKind::PopUp}) {
        MacWindow& window = open(kind);
        std::vector<std::string> calls;
        window.on_move_tab_to_new_window([&] { calls.push_back("move"); });
        window.on_merge_all_windows([&] { calls.push_back("merge"); });
        window.on_select_next_tab([&] { calls.push_back("next"); });
        window.on_select_previous_tab([&] { calls.push_back("previous"); });
        window.on_toggle_tab_bar([&] { calls.push_back("toggle"); });
        for (const char* command :
             {"moveTabToNewWindow:", "mergeAllWindows:", "selectNextTab:", "selectPreviousTab:", "toggleTabBar:"})
            msg_send(window.native_window(), command, id(nil));
        EXPECT_EQ(calls, (std::vector<std::string>{"move", "merge", "next", "previous", "toggle"}))
            << static_cast<int>(kind);
        // The window is dropped and the queue drained inside each round, so callbacks capturing
        // this round's calls vector never outlive it.
        windows_.pop_back();
        services::run_main_queue();
    }
}

TEST_F(WindowSheetsTabsState, TheTabbingIdentifierSwitchesAutomaticTabbingForAllWindows) {
    MacWindow& window = open();
    // Clearing the identifier turns automatic tabbing off for every window and setting one turns
    // it back on, which is why TearDown restores it.
    window.set_tabbing_identifier(std::nullopt);
    EXPECT_FALSE(class_send<BOOL>(objc_getClass("NSWindow"), "allowsAutomaticWindowTabbing"));
    window.set_tabbing_identifier("launcher");
    EXPECT_TRUE(class_send<BOOL>(objc_getClass("NSWindow"), "allowsAutomaticWindowTabbing"));
}

// ---- Native state ----

TEST_F(WindowSheetsTabsState, TheSavedStateRestoresTheFrameAndHoldsNoViewsOrWindows) {
    MacWindow& window = open();
    id native = window.native_window();
    CGRect saved_frame = msg_send<CGRect>(native, "frame");
    // The state is an archive whose entries must all be plain values: no entry carries the o:
    // prefix, which the test name ties to views or windows.
    auto state = window.native_window_state();
    ASSERT_TRUE(state);
    auto entries = services::archive_entries(*state);
    ASSERT_TRUE(entries);
    EXPECT_FALSE(entries->empty());
    for (auto& [key, value] : *entries)
        EXPECT_FALSE(value.starts_with("o:")) << key << " " << value;

    // The frame is moved away first so the restore has something to undo; the origin x and the
    // width must come back.
    msg_send(native, "setFrame:display:", CGRect{{300, 200}, {640, 480}}, BOOL(YES));
    lumo_test::LogCapture log;
    window.restore_native_window_state(*state);
    CGRect restored = msg_send<CGRect>(native, "frame");
    EXPECT_EQ(restored.origin.x, saved_frame.origin.x);
    EXPECT_EQ(restored.size.width, saved_frame.size.width);
    // Restoring empty bytes is ignored without a log message.
    window.restore_native_window_state({});
    EXPECT_TRUE(log.messages(WINDOW_TARGET).empty());
}

TEST_F(WindowSheetsTabsState, FullScreenSavesNothing) {
    MacWindow& window = open();
    // While the window is full screen no state is saved; leaving full screen makes it available
    // again.
    msg_send(window.native_window(), "toggleFullScreen:", id(nil));
    EXPECT_EQ(window.native_window_state(), std::nullopt);
    msg_send(window.native_window(), "toggleFullScreen:", id(nil));
    EXPECT_TRUE(window.native_window_state());
}

TEST_F(WindowSheetsTabsState, BadBytesAreLoggedAndChangeNothing) {
    MacWindow& window = open();
    CGRect before = msg_send<CGRect>(window.native_window(), "frame");
    lumo_test::LogCapture log;
    std::string garbage = "not an archive";
    // Bytes that are not an archive fail at unarchiving, and an archive without a frame fails at
    // restoring; each logs once under the window target.
    window.restore_native_window_state(std::vector<std::uint8_t>(garbage.begin(), garbage.end()));
    std::string no_frame = "macos_services keyed archive 1\nNSWindowTitle=s:x\n";
    window.restore_native_window_state(std::vector<std::uint8_t>(no_frame.begin(), no_frame.end()));
    EXPECT_EQ(log.messages(WINDOW_TARGET),
              (std::vector<std::string>{
                  "failed to unarchive the native window state: The data couldn't be read because it isn't in the "
                  "correct format.",
                  "failed to restore the native window state: The window's frame is missing from the archive."}));
    // Neither failure moved the window.
    EXPECT_EQ(msg_send<CGRect>(window.native_window(), "frame").origin.x, before.origin.x);
}

// ---- Screen capture ----

TEST_F(WindowSheetsTabsState, ScreencaptureWritesTheWindowsLastPresentedFrame) {
    MacWindow& window = open();
    // The process id in the name keeps concurrent test processes from writing the same file.
    auto file = std::filesystem::temp_directory_path() / ("capture_" + std::to_string(getpid()) + ".png");
    long number = msg_send<long>(window.native_window(), "windowNumber");
    auto capture = [&]() -> std::optional<lumo::ImageFrame> {
        // -x silences the capture, -o leaves out the window shadow and -l selects the window by
        // its number; a failed launch or a nonzero exit yields no image.
        auto status = lumo_macos::run_and_wait(
            {std::string(SYSTEM_BIN) + "/screencapture", "-x", "-o", "-l" + std::to_string(number), file.string()});
        if (!status || *status != 0)
            return std::nullopt;
        std::ifstream in(file, std::ios::binary);
        std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
        auto frames = lumo::decode_static_image(bytes, lumo::ImageFormat::Png);
        std::filesystem::remove(file);
        // Only the first decoded frame is used; the file has already been removed either way.
        return frames ? std::optional<lumo::ImageFrame>((*frames)[0]) : std::nullopt;
    };

    // Shown, with no frame presented yet (as before its display link's first tick): blank, at
    // the window's size in pixels.
    ASSERT_EQ(services::last_presented_frame(window.layer()).count, 0u);
    auto blank = capture();
    ASSERT_TRUE(blank);
    const CGSize points = msg_send<CGRect>(window.native_view(), "frame").size;
    // Before any frame is presented the capture still has the view's size in pixels (points times
    // the scale factor), with every byte zero.
    EXPECT_EQ(blank->width, static_cast<std::uint32_t>(points.width * window.scale_factor()));
    EXPECT_EQ(blank->height, static_cast<std::uint32_t>(points.height * window.scale_factor()));
    EXPECT_TRUE(std::ranges::all_of(blank->pixels, [](std::uint8_t b) { return b == 0; }));

    window.on_request_frame([&](lumo::RequestFrameOptions) {
        lumo::Scene scene;
        lumo::Quad q;
        q.bounds = {{lumo::ScaledPixels(10), lumo::ScaledPixels(10)}, {lumo::ScaledPixels(20), lumo::ScaledPixels(10)}};
        q.content_mask = {q.bounds};
        q.background = lumo::Background::solid_color({0.0f, 1.0f, 0.5f, 1.0f});  // red
        scene.insert_primitive(q);
        scene.finish();
        window.draw(scene);
    });
    // displayLayer: makes the view request a frame, which draws the quad; the held Metal
    // completions must run before the frame counts as presented.
    msg_send(window.native_view(), "displayLayer:", id{nil});
    services::run_held_metal_completions();
    window.on_request_frame([](lumo::RequestFrameOptions) {});  // later ticks outlive the test's window
    ASSERT_GT(services::last_presented_frame(window.layer()).width, 0u);

    auto shot = capture();
    ASSERT_TRUE(shot);
    auto presented = services::last_presented_frame(window.layer());
    // The capture must match the last presented frame byte for byte, so screencapture sees exactly
    // what was presented.
    EXPECT_EQ(shot->width, presented.width);
    EXPECT_EQ(shot->pixels, presented.bgra);

    // A window number with no window behind it makes screencapture exit with status 1.
    auto missing = lumo_macos::run_and_wait({std::string(SYSTEM_BIN) + "/screencapture", "-l1", file.string()});
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, 1);
}

}  // namespace
