// The application shell over the AppKit stand-in: the launch sequence inside the real run loop,
// the observers and their one-time registration, callback hand-over, quit and restart, and the
// simple operations.
#include "lumo_macos/platform.hpp"

#include <AppKit/AppKit.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "declared_types.hpp"
#include "lumo/text/platform_text_system.hpp"
#include "lumo_macos/mac_platform_window.hpp"
#include "lumo_macos/objc_classes.hpp"
#include "lumo_test/log_capture.hpp"
#include "macos_services/testing/application.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/process_info.hpp"
#include "macos_services/testing/system_state.hpp"
#include "macos_services/testing/text_input.hpp"
#include "macos_services/testing/windows.hpp"

extern char** environ;

namespace {

namespace services = macos_services::testing;
using lumo_macos::MacPlatform;

class MacPlatformTest : public ::testing::Test {
protected:
    // Every test starts with a fresh application, a terminate: that succeeds, empty user defaults
    // (so the AutoFill check sees an absent key) and a nominal thermal state. Draining the main
    // queue keeps blocks queued by an earlier test from running in this one.
    void SetUp() override {
        services::reset_application();
        services::set_terminate_returns(true);
        services::clear_user_defaults();
        services::set_thermal_state(NSProcessInfoThermalStateNominal);
        services::run_main_queue();
    }
    void TearDown() override {
        // Work queued during the test runs here, before the application is reset, rather than
        // spilling into the next test.
        services::run_main_queue();
        services::reset_application();
        services::set_thermal_state(NSProcessInfoThermalStateNominal);
    }

    // Runs the application: `launched` runs as the finish-launching callback, then the platform
    // quits and `run` returns.
    void run(MacPlatform& platform, std::function<void()> launched) {
        // quit follows the finish-launching body, so run returns once the body and anything it
        // queued ahead of termination are done.
        platform.run([&] {
            launched();
            platform.quit();
        });
    }
};

// Launch writes NSAutoFillHeuristicControllerEnabled as 0 when the key is absent and sets
// activation policy 0, AppKit's regular policy. quit() reaches the quit callback once.
TEST_F(MacPlatformTest, LaunchSetsDefaultsAndPolicyThenQuitReachesTheQuitCallback) {
    MacPlatform platform(false, nullptr);
    int launched = 0;
    int quits = 0;
    // The comma expression counts the call, then returns true.
    platform.on_quit([&] { return ++quits, true; });
    run(platform, [&] { ++launched; });
    EXPECT_EQ(launched, 1);
    EXPECT_EQ(quits, 1);
    // The stand-in's defaults keep an NSNumber as an integer.
    EXPECT_EQ(services::user_default("", "NSAutoFillHeuristicControllerEnabled"),
              std::optional(services::DefaultValue(std::int64_t{0})));
    auto calls = services::application_calls();
    // application_calls records each selector with its argument as a string. The policy call is
    // only checked for presence, not position.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "setActivationPolicy:0"), calls.end());
}

// An existing value (true) survives launch: the default is written only when the key is missing.
TEST_F(MacPlatformTest, AnExistingAutoFillDefaultIsLeftAlone) {
    services::set_user_default("", "NSAutoFillHeuristicControllerEnabled", true);
    MacPlatform platform(false, nullptr);
    run(platform, [] {});
    EXPECT_EQ(services::user_default("", "NSAutoFillHeuristicControllerEnabled"),
              std::optional(services::DefaultValue(true)));
}

// Callbacks set before run are wired up during launch. Each counter ending at 1 shows both
// notifications were observed, and none twice, even though two callbacks were set.
TEST_F(MacPlatformTest, PowerCallbacksSetBeforeRunRegisterTheObserversOnceAtLaunch) {
    MacPlatform platform(false, nullptr);
    int sleeps = 0;
    int wakes = 0;
    platform.on_system_sleep([&] { ++sleeps; });
    platform.on_system_wake([&] { ++wakes; });
    // Nothing to observe with yet: a notification before the launch reaches no one.
    services::post_workspace_notification("NSWorkspaceWillSleepNotification");
    services::run_main_queue();
    EXPECT_EQ(sleeps, 0);
    // The notifications posted inside the body queue their callbacks on the main queue. The
    // callbacks run after the body, which is why both counters read 1 only after run returns.
    run(platform, [&] {
        services::post_workspace_notification("NSWorkspaceWillSleepNotification");
        services::post_workspace_notification("NSWorkspaceDidWakeNotification");
        // Posted to the main queue, not called in the notification's context.
        EXPECT_EQ(sleeps, 0);
    });
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(wakes, 1);
}

// Setting callbacks after launch registers the observers then. Setting the second callback adds no
// second registration, since each counter ends at 1, not 2.
TEST_F(MacPlatformTest, AWakeCallbackSetAfterLaunchRegistersBothObserversOnce) {
    MacPlatform platform(false, nullptr);
    int sleeps = 0;
    int wakes = 0;
    run(platform, [&] {
        platform.on_system_wake([&] { ++wakes; });
        platform.on_system_sleep([&] { ++sleeps; });
        services::post_workspace_notification("NSWorkspaceWillSleepNotification");
        services::post_workspace_notification("NSWorkspaceDidWakeNotification");
    });
    EXPECT_EQ(sleeps, 1);
    EXPECT_EQ(wakes, 1);
}

// Thermal changes are likewise delivered through the main queue. thermal_state reads the current
// process value. After reset_application nothing observes, so the unknown raw value 7 triggers no
// callback and reads Nominal.
TEST_F(MacPlatformTest, ThermalChangesReachTheCallbackOnTheMainQueueAndUnknownStatesReadNominal) {
    MacPlatform platform(false, nullptr);
    int changes = 0;
    platform.on_thermal_state_change([&] { ++changes; });
    run(platform, [&] {
        services::set_thermal_state(NSProcessInfoThermalStateSerious);
        EXPECT_EQ(changes, 0);
    });
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(platform.thermal_state(), lumo::ThermalState::Serious);
    services::reset_application();  // the finished delegate stops observing
    services::set_thermal_state(static_cast<NSProcessInfoThermalState>(7));
    EXPECT_EQ(platform.thermal_state(), lumo::ThermalState::Nominal);
    struct Case {
        long system;
        lumo::ThermalState expected;
    };
    // 0 maps to Nominal and 3 to Critical. Values outside that range, such as 4 or -1, fall back
    // to Nominal rather than failing.
    for (auto [system, expected] : {Case{0, lumo::ThermalState::Nominal}, Case{3, lumo::ThermalState::Critical},
                                    Case{4, lumo::ThermalState::Nominal}, Case{-1, lumo::ThermalState::Nominal}})
        EXPECT_EQ(lumo_macos::thermal_state_from_system(system), expected) << system;
}

// AppKit reads the delegate's answer: NO once a reopen callback has reopened the app itself, YES
// (AppKit's own reopen, bringing back a minimised window) otherwise.
TEST_F(MacPlatformTest, ReopenCallsBackOnlyWithoutVisibleWindowsAndAReplacementTakesItsSlot) {
    // The first callback installs its own replacement, so the second reopen without visible
    // windows runs "replacement".
    MacPlatform platform(false, nullptr);
    std::vector<std::string> calls;
    platform.on_reopen([&] {
        calls.push_back("first");
        platform.on_reopen([&] { calls.push_back("replacement"); });
    });
    run(platform, [&] {
        // With visible windows no callback runs and the answer is YES.
        EXPECT_TRUE(services::reopen_application(true));
        EXPECT_TRUE(calls.empty());
        EXPECT_FALSE(services::reopen_application(false));
        EXPECT_FALSE(services::reopen_application(false));
    });
    EXPECT_EQ(calls, (std::vector<std::string>{"first", "replacement"}));
}

TEST_F(MacPlatformTest, WithoutAReopenCallbackAppKitReopensTheWindow) {
    MacPlatform platform(false, nullptr);
    // With no reopen callback installed the answer is YES whether or not windows are visible.
    run(platform, [&] {
        EXPECT_TRUE(services::reopen_application(false));
        EXPECT_TRUE(services::reopen_application(true));
    });
}

// A Mac's runtime hands a method's types to whatever calls through it (a forwarded message reads
// its answer so): the delegate's methods carry those of AppKit's declarations.
TEST_F(MacPlatformTest, TheDelegatesMethodsHaveTheTypesAppKitDeclares) {
    MacPlatform platform(false, nullptr);
    Class delegate = objc_getClass("LUMOApplicationDelegate");
    ASSERT_NE(delegate, nullptr);
    // Each listed selector's type string is compared with the one the NSApplicationDelegate
    // protocol declares for it.
    lumo_macos_tests::expect_declared_types(
        delegate, "NSApplicationDelegate", false,
        {"applicationWillFinishLaunching:", "applicationDidFinishLaunching:",
         "applicationShouldHandleReopen:hasVisibleWindows:", "applicationWillTerminate:", "applicationDockMenu:",
         "application:openURLs:"});
}

// A caller reading the answer of a function that returns none would read a register never set.
TEST(MacObjcClassesDeathTest, AFunctionWhoseReturnTheTypesMisstateIsFatal) {
    // Each class is made in the dying process, so its name stays free here.
    auto added = [](const char* types, auto function) {
        // lumo_macos::add checks the return code in the type string against the function's return
        // type. "B" with a void function, or "v" with a BOOL-returning function, aborts with the
        // messages below.
        lumo_macos::add(objc_allocateClassPair(objc_getClass("NSObject"), "MistypedMethodTest", 0), "answer", function,
                        types);
    };
    EXPECT_DEATH(added(
                     "B@:", +[](id, SEL) noexcept {}),
                 "method answer is typed B@: but its function returns nothing");
    EXPECT_DEATH(added(
                     "v@:", +[](id, SEL) noexcept -> BOOL { return YES; }),
                 "method answer is typed v@: but its function returns a value");
}

// When run returns, the delegate's pointer to the platform is cleared. A delegate message arriving
// later, here applicationWillTerminate:, fails the assertion instead of reaching the platform.
TEST_F(MacPlatformTest, RunClearsThePlatformPointerSoALateEventIsFatal) {
    MacPlatform platform(false, nullptr);
    id delegate = nil;
    run(platform, [&] {
        delegate = lumo_macos::msg_send<id>(
            lumo_macos::class_send<id>(objc_getClass("NSApplication"), "sharedApplication"), "delegate");
    });
    ASSERT_NE(delegate, nil);
    EXPECT_DEATH(lumo_macos::msg_send(delegate, "applicationWillTerminate:", id(nil)),
                 "assertion failed: !platform_ptr.is_null\\(\\)");
}

// A platform constructed on a worker thread aborts with this message.
TEST_F(MacPlatformTest, ConstructionOffTheMainThreadIsFatal) {
    EXPECT_DEATH(
        {
            std::thread worker([] { MacPlatform platform(false, nullptr); });
            worker.join();
        },
        "Mac platform not created on main thread");
}

// ---- Restart ----

struct SpawnRecord {
    // Each spawn's argv, in call order. `fail` makes the spawner return an error after recording.
    std::vector<std::vector<std::string>> spawns{};
    bool fail = false;
};

// Records argv, then succeeds unless `fail` is set. The record is captured by reference, so it
// must outlive the platform that holds this spawner.
lumo_macos::Spawner recording(SpawnRecord& record) {
    return [&record](const std::vector<std::string>& argv) -> lumo::Result<void> {
        record.spawns.push_back(argv);
        if (record.fail)
            return lumo::fail("no bash here");
        return {};
    };
}

TEST_F(MacPlatformTest, TheRestartScriptIsExact) {
    // Pins the script's length and both ends. The opening loop repeats while `kill -0 $0`
    // succeeds. Under bash -c, $0 is the first argument after the script, which is the old process
    // id.
    EXPECT_EQ(lumo_macos::RESTART_SCRIPT.size(), 284u);
    EXPECT_TRUE(lumo_macos::RESTART_SCRIPT.starts_with("\n            while kill -0 $0 2> /dev/null; do\n"));
    EXPECT_TRUE(lumo_macos::RESTART_SCRIPT.ends_with("            fi\n        "));
}

TEST_F(MacPlatformTest, AnUnbundledRestartRelaunchesTheExecutableWithItsArgumentsThenQuits) {
    SpawnRecord record;
    MacPlatform platform(false, nullptr, recording(record));
    int quits = 0;
    platform.on_quit([&] { return ++quits, true; });
    // restart inside run spawns first, then requests terminate:, which ends the loop and reaches
    // on_quit once.
    platform.run([&] { platform.restart(std::nullopt, {"--profile", "two words"}); });
    EXPECT_EQ(quits, 1);  // the loop ended through terminate:
    ASSERT_EQ(record.spawns.size(), 1u);
    // Layout: bash -c and the script, then the pid as $0, the path as $1, then the caller's
    // arguments unchanged, so "two words" stays one argument. With no bundle set, the path is the
    // executable read from /proc/self/exe.
    std::vector<std::string> expected{"/bin/bash",
                                      "-c",
                                      std::string(lumo_macos::RESTART_SCRIPT),
                                      std::to_string(getpid()),
                                      std::filesystem::read_symlink("/proc/self/exe").string(),
                                      "--profile",
                                      "two words"};
    EXPECT_EQ(record.spawns[0], expected);
}

// The given path comes first. Next is the main bundle, but only if it ends in ".app":
// "/Applications/Tessal.apps" is passed over. The executable comes last. With no arguments the
// argv stops at the path, giving five elements.
TEST_F(MacPlatformTest, RestartChoosesTheGivenPathThenABundleEndingInApp) {
    SpawnRecord record;
    MacPlatform platform(false, nullptr, recording(record));
    platform.restart(std::filesystem::path("/Applications/Other.app"), {});
    services::set_main_bundle({.path = "/Applications/Tessal.app"});
    platform.restart(std::nullopt, {});
    services::set_main_bundle({.path = "/Applications/Tessal.apps"});
    platform.restart(std::nullopt, {});
    services::set_main_bundle({});
    // Each restart outside run still queues a terminate request. Draining the queue shows that
    // those requests end nothing.
    services::run_main_queue();  // the terminate requests end nothing outside run
    ASSERT_EQ(record.spawns.size(), 3u);
    EXPECT_EQ(record.spawns[0].at(4), "/Applications/Other.app");
    EXPECT_EQ(record.spawns[1].at(4), "/Applications/Tessal.app");
    EXPECT_EQ(record.spawns[2].at(4), std::filesystem::read_symlink("/proc/self/exe").string());
    EXPECT_EQ(record.spawns[0].size(), 5u);
}

// restart_path(given, bundle, executable). A given path wins outright. A bundle ending in ".app"
// comes next. "/opt/tessal" lacks the suffix, so the executable is chosen. When neither can be
// had, the failure carries the message "no executable".
TEST_F(MacPlatformTest, WithoutAnythingToRelaunchRestartHasNoPath) {
    using Path = lumo::Result<std::filesystem::path>;
    Path unknown = lumo::fail("no executable");
    Path bundle = std::filesystem::path("/Applications/Tessal.app");
    Path executable = std::filesystem::path("/usr/local/bin/tessal");
    EXPECT_EQ(lumo_macos::restart_path(std::filesystem::path("/x"), unknown, unknown),
              Path(std::filesystem::path("/x")));
    EXPECT_EQ(lumo_macos::restart_path(std::nullopt, bundle, unknown), bundle);
    EXPECT_EQ(lumo_macos::restart_path(std::nullopt, Path(std::filesystem::path("/opt/tessal")), executable),
              executable);
    auto none = lumo_macos::restart_path(std::nullopt, unknown, unknown);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message(), "no executable");
}

// A spawn failure is logged under lumo_macos::platform with the error quoted, and no terminate
// request is queued.
TEST_F(MacPlatformTest, AFailedRestartSpawnIsLoggedAndTheProgramKeepsRunning) {
    SpawnRecord record{.fail = true};
    MacPlatform platform(false, nullptr, recording(record));
    lumo_test::LogCapture log;
    platform.restart(std::nullopt, {});
    EXPECT_EQ(services::main_queue_length(), 0u);  // no terminate request
    EXPECT_EQ(log.messages("lumo_macos::platform"),
              std::vector<std::string>{"failed to spawn restart script: \"no bash here\""});
}

// The script itself under bash: it waits for the old process and hands the path and the
// arguments to `open` (a recording program ahead on PATH here).
TEST_F(MacPlatformTest, TheRestartScriptOpensThePathWithItsArgumentsAfterArgs) {
    // The folder name includes this process id, so concurrent test processes do not share the
    // recording program or its output.
    auto folder = std::filesystem::temp_directory_path() / ("restart_script_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    auto record = folder / "opened";
    {
        std::ofstream open_program(folder / "open");
        // The fake `open` appends each argument it receives as one line of the record file.
        open_program << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record.string() << "'; done\n";
    }
    std::filesystem::permissions(folder / "open", std::filesystem::perms::owner_all);
    auto run_script = [&](std::vector<std::string> arguments) {
        // The record is removed first, so each run reads only its own lines.
        std::filesystem::remove(record);
        std::vector<std::string> argv{"/bin/bash", "-c", std::string(lumo_macos::RESTART_SCRIPT), "999999999",
                                      "/Applications/Tessal.app"};
        argv.insert(argv.end(), arguments.begin(), arguments.end());
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        // The environment holds only PATH, with the folder first, so the script's `open` resolves
        // to the recording program.
        std::string path = "PATH=" + folder.string() + ":/usr/bin:/bin";
        char* env[] = {path.data(), nullptr};
        pid_t child = 0;
        EXPECT_EQ(posix_spawn(&child, "/bin/bash", nullptr, nullptr, args.data(), env), 0);
        int status = 0;
        waitpid(child, &status, 0);
        std::ifstream in(record);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    // With no extra arguments only the path is passed and no --args appears. With arguments,
    // --args comes before them and "two words" arrives as a single argument.
    EXPECT_EQ(run_script({}), "/Applications/Tessal.app\n");
    EXPECT_EQ(run_script({"--profile", "two words"}), "/Applications/Tessal.app\n--args\n--profile\ntwo words\n");
    std::filesystem::remove_all(folder);
}

// ---- Simple operations ----

TEST_F(MacPlatformTest, HidingTheCursorReachesAppKitOncePerMouseMovement) {
    // The cursor starts visible. A second hide while already hidden sends AppKit no further
    // request.
    MacPlatform platform(false, nullptr);
    EXPECT_TRUE(platform.is_cursor_visible());
    platform.hide_cursor_until_mouse_moves();
    platform.hide_cursor_until_mouse_moves();
    EXPECT_EQ(services::cursor_hide_requests(), 1);
    EXPECT_FALSE(platform.is_cursor_visible());
}

// The style reaches the active window's cursor rectangle, which AppKit rebuilds from its loop;
// a window on no X display shows no X cursor.
TEST_F(MacPlatformTest, TheCursorStyleGoesToTheActiveWindowsCursorRectangle) {
    MacPlatform platform(false, nullptr);
    lumo::WindowParams params;
    params.bounds = {{lumo::Pixels(0), lumo::Pixels(0)}, {lumo::Pixels(200), lumo::Pixels(100)}};
    auto opened = platform.open_window(lumo::AnyWindowHandle{lumo::WindowId{1}}, std::move(params));
    ASSERT_TRUE(opened) << opened.error().message();
    auto& native = dynamic_cast<lumo_macos::MacPlatformWindow&>(**opened).native();
    platform.set_cursor_style(lumo::CursorStyle::PointingHand);
    EXPECT_EQ(services::cursor_rect_invalidations(native.native_view()), 1);
    // The new cursor is not shown inside set_cursor_style itself; it appears after the main queue
    // runs.
    EXPECT_EQ(services::shown_cursor(native.native_window()), "");  // not inside the call
    services::run_main_queue();
    EXPECT_EQ(services::shown_cursor(native.native_window()), "pointingHandCursor");
    platform.set_cursor_style(lumo::CursorStyle::IBeam);
    services::run_main_queue();
    EXPECT_EQ(services::shown_cursor(native.native_window()), "IBeamCursor");
    EXPECT_EQ(services::x11_cursor_glyph(native.native_window()), -1);
    // The window is released and its queued work drained before the window state is reset.
    opened->reset();
    services::run_main_queue();
    services::reset_windows();
}

// With no override the appearance reads Light. Passing nullopt sets the application's appearance
// to nil, and reading then falls back to Light.
TEST_F(MacPlatformTest, AppearanceOverrideIsSetByNameAndClearedWithNone) {
    MacPlatform platform(false, nullptr);
    EXPECT_EQ(platform.window_appearance(), lumo::WindowAppearance::Light);
    for (auto appearance : {lumo::WindowAppearance::Dark, lumo::WindowAppearance::VibrantLight,
                            lumo::WindowAppearance::VibrantDark, lumo::WindowAppearance::Light}) {
        platform.set_window_appearance(appearance);
        EXPECT_EQ(platform.window_appearance(), appearance);
    }
    platform.set_window_appearance(lumo::WindowAppearance::Dark);
    platform.set_window_appearance(std::nullopt);
    id application = lumo_macos::class_send<id>(objc_getClass("NSApplication"), "sharedApplication");
    EXPECT_EQ(lumo_macos::msg_send<id>(application, "appearance"), nil);
    EXPECT_EQ(platform.window_appearance(), lumo::WindowAppearance::Light);
}

// Each request becomes exactly one call on the shared application, recorded in order, with true
// written as 1.
TEST_F(MacPlatformTest, ApplicationWideRequestsGoToTheSharedApplication) {
    MacPlatform platform(false, nullptr);
    platform.activate(true);
    platform.hide();
    platform.hide_other_apps();
    platform.unhide_other_apps();
    EXPECT_EQ(services::application_calls(),
              (std::vector<std::string>{"activateIgnoringOtherApps:1",
                                        "hide:", "hideOtherApplications:", "unhideAllApplications:"}));
}

// Auto-hide follows the system scroller style: the initial style reads false, style 1 reads true.
TEST_F(MacPlatformTest, FixedAnswersAndScrollers) {
    MacPlatform platform(false, nullptr);
    EXPECT_TRUE(platform.can_select_mixed_files_and_dirs());
    EXPECT_FALSE(platform.is_screen_capture_supported());
    EXPECT_EQ(platform.compositor_name(), "");
    EXPECT_FALSE(platform.button_layout());
    EXPECT_FALSE(platform.should_auto_hide_scrollbars());
    services::set_scroller_style(1);
    EXPECT_TRUE(platform.should_auto_hide_scrollbars());
}

// PopUpWithOptions is refused with POPUP_NOT_SUPPORTED and no window is returned.
TEST_F(MacPlatformTest, PopUpWithOptionsIsNotOpened) {
    MacPlatform platform(false, nullptr);
    lumo::WindowParams params;
    params.kind = lumo::WindowKind::PopUpWithOptions;
    auto window = platform.open_window(lumo::AnyWindowHandle{}, params);
    ASSERT_FALSE(window);
    EXPECT_TRUE(window.error().is(lumo::POPUP_NOT_SUPPORTED));
}

// The renderer stops on a subpixel sprite batch, so this platform must never make one: a window
// paints subpixel glyphs only when its platform window allows subpixel text (never, here: the
// interface's answer, which nothing on this platform overrides) and the text system (or the
// user's mode) says subpixel. The platform's Core Text system recommends grayscale for every
// font and size.
TEST_F(MacPlatformTest, TextIsNeverSubpixel) {
    // A loaded font plus ids 0 and 7 are each checked at three sizes, and every combination must
    // give Grayscale.
    MacPlatform platform(false, nullptr);
    auto text = platform.text_system();
    lumo::Font serif;
    serif.family = lumo::SharedText("Noto Serif");
    auto loaded = text->font_id(serif);
    ASSERT_TRUE(loaded);
    for (lumo::FontId id : {*loaded, lumo::FontId{0}, lumo::FontId{7}})
        for (float size : {6.0f, 13.0f, 96.0f})
            EXPECT_EQ(text->recommended_rendering_mode(id, lumo::Pixels(size)), lumo::TextRenderingMode::Grayscale)
                << id.value << " " << size;
}

// The guard holds a user-initiated activity with the given reason. Destroying the guard at the end
// of the scope ends the activity.
TEST_F(MacPlatformTest, PreventingIdleSleepHoldsAUserInitiatedActivityWhileTheGuardLives) {
    MacPlatform platform(false, nullptr);
    {
        auto guard = platform.prevent_idle_sleep("downloading the game");
        ASSERT_TRUE(guard);
        auto held = services::held_activities();
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].reason, "downloading the game");
        EXPECT_EQ(held[0].options, NSActivityUserInitiated);
    }
    EXPECT_TRUE(services::held_activities().empty());
}

TEST_F(MacPlatformTest, AppPathIsTheBundlePath) {
    MacPlatform platform(false, nullptr);
    // app_path reads the main bundle's path at call time, so setting the bundle after construction
    // still counts. The bundle is cleared again afterwards.
    services::set_main_bundle({.path = "/Applications/Tessal.app"});
    EXPECT_EQ(platform.app_path(), std::filesystem::path("/Applications/Tessal.app"));
    services::set_main_bundle({});
}

}  // namespace
