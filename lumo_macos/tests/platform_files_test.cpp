// URLs, URL schemes, incoming URLs, the file panels, reveal, open-with-system, recent documents
// and auxiliary executables over the stand-in's workspace and panels; and the clipboard and
// keychain operations reaching their services through the platform.
#include <AppKit/AppKit.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "lumo_macos/objc_classes.hpp"
#include "lumo_macos/platform.hpp"
#include "lumo_macos/platform_files.hpp"
#include "lumo_test/log_capture.hpp"
#include "macos_services/testing/application.hpp"
#include "macos_services/testing/dispatch.hpp"
#include "macos_services/testing/files.hpp"
#include "macos_services/testing/keychain.hpp"
#include "macos_services/testing/programs.hpp"
#include "macos_services/testing/system_state.hpp"
#include "task_runtime/block.hpp"
#include "task_runtime/future.hpp"
#include "tessal_test/child_start.hpp"
#include "tessal_test/eventually.hpp"
#include "tessal_test/recorded_processes.hpp"

namespace {

namespace services = macos_services::testing;
using lumo_macos::class_send;
using lumo_macos::MacPlatform;
using lumo_macos::msg_send;
using lumo_macos::OsVersion;
using tessal::testing::eventually;

// Log target under which the platform's messages are captured and checked.
constexpr const char* TARGET = "lumo_macos::platform";

class FilesTest : public ::testing::Test {
protected:
    // Every test starts unbundled, with no files recorded and terminate answering true. TearDown
    // drains the main queue and puts the OS version back to 14.0.0.
    void SetUp() override {
        services::reset_application();
        services::reset_files();
        services::set_terminate_returns(true);
        services::set_main_bundle({});
    }
    void TearDown() override {
        services::run_main_queue();
        services::reset_files();
        services::set_main_bundle({});
        services::set_os_version({14, 0, 0});
        services::reset_application();
    }

    // A script in a folder of its own that appends each of its arguments, one a line, to the
    // file `record` beside it.
    static std::filesystem::path recorder(const std::string& folder_name) {
        // The folder name carries the process id, so runs in separate processes do not share a
        // record.
        auto folder = std::filesystem::temp_directory_path() / (folder_name + "_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder);
        // The script appends each argument on its own line, and exits with 3 when the second
        // argument is /fails, otherwise with 0.
        std::ofstream(folder / "record_arguments")
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << (folder / "record").string()
            << "'; done\n[ \"$2\" = /fails ] && exit 3\nexit 0\n";
        // Read, write and execute for the owner, so the script can be run directly.
        std::filesystem::permissions(folder / "record_arguments", std::filesystem::perms::owner_all);
        return folder / "record_arguments";
    }
    // The whole file as text. A file that does not exist yet reads as the empty string, which lets
    // the polls below start before the script has run.
    static std::string read_text(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    MacPlatform platform{false, nullptr};
};

// The desktop's opener is a recording script here, named as the stand-in reads it.
TEST_F(FilesTest, OpenUrlHandsValidTextsToTheDesktopAndLogsOthers) {
    auto opener = recorder("open_url");
    // The opener is looked up through this environment variable and is unset again at the end.
    setenv("MACOS_SERVICES_OPENER", opener.c_str(), 1);
    lumo_test::LogCapture log;
    platform.open_url("https://tessal.example/sign-in?state=1");
    platform.open_url("not a url");
    EXPECT_EQ(services::opened_urls(), std::vector<std::string>{"https://tessal.example/sign-in?state=1"});
    // The text that is no URL is logged and never handed on.
    EXPECT_EQ(log.messages(TARGET), std::vector<std::string>{"Failed to create NSURL from string: not a url"});
    // The opener runs on its own, so its record is polled until the first address appears.
    EXPECT_TRUE(eventually([&] {
        return read_text(opener.parent_path() / "record") == "https://tessal.example/sign-in?state=1\n";
    })) << read_text(opener.parent_path() / "record");
    // A text with no scheme would reach the opener as an option: it is refused. The page opened
    // after it shows the opener has been given everything before.
    platform.open_url("-x");
    platform.open_url("https://tessal.example/after");
    EXPECT_TRUE(eventually([&] {
        return read_text(opener.parent_path() / "record").find("after") != std::string::npos;
    })) << read_text(opener.parent_path() / "record");
    // The full record holds only the two accepted addresses, so "-x" never reached the opener.
    EXPECT_EQ(read_text(opener.parent_path() / "record"),
              "https://tessal.example/sign-in?state=1\nhttps://tessal.example/after\n");
    unsetenv("MACOS_SERVICES_OPENER");
    std::filesystem::remove_all(opener.parent_path());
}

TEST_F(FilesTest, RegisteringAUrlSchemeNeedsABundleAnInstalledAppAndAConsentingWorkspace) {
    // Each call starts a fresh registration and blocks until it finishes, so message() shows the
    // current first failing condition.
    auto result = [&] { return task_runtime::block_on(platform.register_url_scheme("tessal")); };
    auto message = [&] {
        auto r = result();
        return r ? std::string("done") : std::string(r.error().message());
    };
    // With no main bundle the first condition fails.
    EXPECT_EQ(message(), "Can only register URL scheme in bundled apps");
    services::set_os_version({11, 6, 0});
    services::set_main_bundle({.path = "/Applications/Tessal.app", .identifier = "com.tessal.launcher"});
    // A bundle is set but 11.6 is below 12.0.
    EXPECT_EQ(message(), "macOS 12.0 or later is required to register URL schemes");
    services::set_os_version({13, 0, 0});
    // The OS is new enough but the bundle identifier is not installed.
    EXPECT_EQ(message(), "Cannot register URL scheme until app is installed");
    services::install_application("com.tessal.launcher", "/Applications/Tessal.app");
    EXPECT_EQ(message(), "done");
    services::set_scheme_registration_error("The operation was refused.");
    // The workspace's error text is passed on after a prefix.
    EXPECT_EQ(message(), "Failed to register: The operation was refused.");
    auto registered = services::registered_schemes();
    // Two registrations reached the workspace, the successful one and the refused one, and both
    // are recorded; the first pairs the scheme with the app's path.
    ASSERT_EQ(registered.size(), 2u);
    EXPECT_EQ(registered[0], (std::pair<std::string, std::string>{"tessal", "/Applications/Tessal.app"}));
}

TEST_F(FilesTest, IncomingUrlsReachTheCallbackWithoutTheOnesThatAreNoText) {
    std::vector<std::vector<std::string>> received;
    platform.on_open_urls([&](std::vector<std::string> urls) { received.push_back(std::move(urls)); });
    lumo_test::LogCapture log;
    // The block runs inside the platform's run loop, and quit ends the loop so run returns.
    platform.run([&] {
        // good is created with alloc and released below; the others come from convenience
        // constructors.
        id good = msg_send<id>(class_send<id>(objc_getClass("NSURL"), "alloc"), "initWithString:",
                               class_send<id>(objc_getClass("NSString"), "stringWithUTF8String:", "tessal://play"));
        id file = class_send<id>(objc_getClass("NSURL"), "fileURLWithPath:",
                                 class_send<id>(objc_getClass("NSString"), "stringWithUTF8String:", "/tmp/x"));
        ASSERT_NE(good, nil);
        id list = class_send<id>(objc_getClass("NSMutableArray"), "array");
        msg_send(list, "addObject:", good);
        // Bytes that are no UTF-8: the URL has no text.
        msg_send(list, "addObject:", services::url_with_bytes("tessal://\xff\xfe"));
        msg_send(list, "addObject:", file);
        id delegate = msg_send<id>(class_send<id>(objc_getClass("NSApplication"), "sharedApplication"), "delegate");
        // The delegate is called as the system would for URLs opened from elsewhere.
        msg_send(delegate, "application:openURLs:", id(nil), list);
        msg_send(good, "release");
        platform.quit();
    });
    ASSERT_EQ(received.size(), 1u);
    // The two URLs with text arrive together in one callback call, in order, and the file URL
    // arrives as its file-URL text.
    EXPECT_EQ(received[0], (std::vector<std::string>{"tessal://play", "file:///tmp/x"}));
    // The URL with no text is left out and logged once.
    EXPECT_EQ(log.messages(TARGET).size(), 1u);
}

TEST_F(FilesTest, TheOpenPanelStartsNextTurnAndAnswersPathsOrNone) {
    lumo::PathPromptOptions options{
        .files = true, .directories = true, .multiple = true, .prompt = lumo::SharedText("Choose")};
    auto receiver = platform.prompt_for_paths(options);
    EXPECT_EQ(services::open_panels(), 0u);  // on the main thread's next turn
    services::run_main_queue();
    ASSERT_EQ(services::open_panels(), 1u);
    auto settings = services::panel_settings();
    EXPECT_FALSE(settings.save);
    // Directory creation is on although the options do not ask for it, and aliases are not
    // resolved.
    EXPECT_TRUE(settings.files && settings.directories && settings.multiple && settings.create_directories);
    EXPECT_FALSE(settings.resolves_aliases);
    EXPECT_EQ(settings.prompt, "Choose");
    // Answer 1 with three URLs: the web address is dropped, the %20 escape is decoded to a space,
    // and the trailing slash of the folder goes.
    ASSERT_TRUE(services::answer_panel(1, {"file:///home/ada/a%20b.txt", "https://x.example/", "file:///tmp/c/"}));
    auto answer = receiver.try_recv();
    // Four layers are unwrapped before the list of paths is reached.
    ASSERT_TRUE(answer && *answer && **answer && ***answer);
    EXPECT_EQ(****answer, (std::vector<std::filesystem::path>{"/home/ada/a b.txt", "/tmp/c"}));

    auto cancelled = platform.prompt_for_paths({});
    services::run_main_queue();
    // Answer 0 is a cancel, and the innermost optional comes back empty.
    ASSERT_TRUE(services::answer_panel(0, {}));
    auto none = cancelled.try_recv();
    ASSERT_TRUE(none && *none && **none);
    EXPECT_FALSE(***none);

    auto only_web = platform.prompt_for_paths({});
    services::run_main_queue();
    // An answer whose URLs are all non-file gives an empty list rather than no answer.
    ASSERT_TRUE(services::answer_panel(1, {"https://x.example/"}));
    auto empty = only_web.try_recv();
    ASSERT_TRUE(empty && *empty && **empty && ***empty);
    EXPECT_TRUE((***empty)->empty());
}

TEST_F(FilesTest, TheSavePanelFixesADoubledExtensionFromMacOs15) {
    auto save = [&](const char* url) {
        // The folder arrives at the panel as a file URL ending in a slash, and the suggested name
        // is given as is.
        auto receiver = platform.prompt_for_new_path("/home/ada/Documents", std::string("notes.md"));
        services::run_main_queue();
        auto settings = services::panel_settings();
        EXPECT_TRUE(settings.save);
        EXPECT_EQ(settings.directory, "file:///home/ada/Documents/");
        EXPECT_EQ(settings.name, "notes.md");
        services::answer_panel(1, {url});
        auto answer = receiver.try_recv();
        EXPECT_TRUE(answer && *answer && **answer);
        return answer && *answer && **answer ? ***answer : std::optional<std::filesystem::path>();
    };
    services::set_os_version({14, 6, 0});
    // Before 15.0 the doubled extension is returned as the panel gave it.
    EXPECT_EQ(save("file:///home/ada/Documents/notes.md.md"), std::filesystem::path("/home/ada/Documents/notes.md.md"));
    services::set_os_version({15, 0, 0});
    // From 15.0 the repeated ".md" is removed, and a non-file answer gives no path.
    EXPECT_EQ(save("file:///home/ada/Documents/notes.md.md"), std::filesystem::path("/home/ada/Documents/notes.md"));
    EXPECT_EQ(save("https://x.example/notes"), std::nullopt);

    struct Case {
        const char* path;
        const char* expected;
    };
    // Expected results by input: "report.txt.txt" loses its last part and "x.md.m" gives "x.md",
    // while "a.b.c", "archive.tar.gz", "notes.md" and "a.b.c.c" are kept whole.
    for (auto [path, expected] : {Case{"/d/report.txt.txt", "/d/report.txt"}, Case{"/d/a.b.c", "/d/a.b.c"},
                                  Case{"/d/archive.tar.gz", "/d/archive.tar.gz"}, Case{"/d/x.md.m", "/d/x.md"},
                                  Case{"/d/notes.md", "/d/notes.md"}, Case{"/d/a.b.c.c", "/d/a.b.c.c"}})
        EXPECT_EQ(lumo_macos::fix_saved_extension(path, OsVersion{15, 0, 0}), std::filesystem::path(expected)) << path;
}

TEST_F(FilesTest, RevealSelectsUtf8PathsOnAWorkerAndSkipsOthers) {
    lumo_test::LogCapture log;
    platform.reveal_path("/home/ada/Tessal/game");
    platform.reveal_path(std::string("/home/ada/\xff"));
    // Reveal runs on a worker, so both the revealed list and the log are polled.
    ASSERT_TRUE(eventually([] { return !services::revealed_files().empty(); }));
    ASSERT_TRUE(eventually([&] { return log.messages(TARGET).size() == 1; }));
    // Only the UTF-8 path is revealed, paired with an empty second string; the other path gives
    // the one log message.
    EXPECT_EQ(services::revealed_files(),
              (std::vector<std::pair<std::string, std::string>>{{"/home/ada/Tessal/game", ""}}));
}

// The system's `open` by its path, whatever PATH holds: a recording program stands in for it.
TEST_F(FilesTest, OpenWithSystemRunsOpenWithItsArgumentsAndLogsAFailingStatus) {
    auto program = recorder("open_with_system");
    auto record = program.parent_path() / "record";
    // /usr/bin/open is swapped for the recording script until the end of the test.
    services::replace_system_program("/usr/bin/open", program.string());
    lumo_test::LogCapture log;
    platform.open_with_system("-rf /");
    // The record shows "--" before the argument, so "-rf /" reaches open as a path and not as
    // options.
    EXPECT_TRUE(eventually([&] { return read_text(record) == "--\n-rf /\n"; }));
    // With "--" first, "/fails" is the script's second argument, so it exits with 3 and the status
    // is logged.
    platform.open_with_system("/fails");
    EXPECT_TRUE(eventually([&] { return !log.messages(TARGET).empty(); }));
    EXPECT_EQ(log.messages(TARGET), std::vector<std::string>{"open command exited with status 3"});
    services::replace_system_program("/usr/bin/open", std::nullopt);
    std::filesystem::remove_all(program.parent_path());
}

// Every program the platform starts gets its standard descriptors alone, SIGPIPE at its default
// and no signal blocked, whatever this process has open without close-on-exec (libcurl's socket
// pair is), ignores or blocks.
TEST_F(FilesTest, ProgramsStartWithOnlyTheirStandardDescriptorsAndDefaultSignals) {
    const auto folder = std::filesystem::temp_directory_path() / ("child_start_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    struct Case {
        const char* name;
        std::function<bool(const std::vector<std::string>&)> start;
    };
    // Both ways of starting a program are checked the same way.
    const Case cases[] = {
        {"start_program", [](const auto& argv) { return lumo_macos::start_program(argv).has_value(); }},
        {"spawn_detached", [](const auto& argv) { return lumo_macos::spawn_detached(argv).has_value(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto report = folder / c.name;
        {
            // The strays exist only while the child is started, so the start happens with them
            // open.
            tessal::testing::InheritableStrays strays(folder / "stray");
            ASSERT_TRUE(c.start(tessal::testing::reporting_child(report)));
        }
        std::optional<tessal::testing::ChildStart> start;
        // The child writes its report on its own, so the read is retried until it succeeds and the
        // result is kept in start.
        ASSERT_TRUE(eventually([&] { return (start = tessal::testing::read_child_start(report)).has_value(); }));
        EXPECT_EQ(start->descriptors, std::vector<std::string>{});
        EXPECT_FALSE(start->ignores(SIGPIPE));
        EXPECT_EQ(start->blocked, 0u);
    }
    std::filesystem::remove_all(folder);
}

// However many `open` commands wait for the desktop, no worker waits for them: background work
// and timers still run; and each is reaped once it ends.
TEST_F(FilesTest, WaitingOpenCommandsHoldNoWorker) {
    auto folder = std::filesystem::temp_directory_path() / ("open_never_ends_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto record = folder / "started";
    // Creating the file empty means only pids written during this run are read back and killed.
    std::ofstream{record};  // empty: only this run's openers are killed
    // However the test ends: no opener left, the stand-in's own `open` back.
    struct Restored {
        std::filesystem::path folder;
        ~Restored() {
            services::replace_system_program("/usr/bin/open", std::nullopt);
            std::filesystem::remove_all(folder);
        }
    } restored{folder};
    // openers is declared after restored, so it is destroyed first and the recorded processes are
    // killed before their folder is removed.
    const tessal::testing::KillsRecordedProcesses openers(record);
    // The fake open writes its pid to the record and then execs the command that waits until the
    // test ends, so no opener finishes on its own.
    std::ofstream(folder / "open") << "#!/bin/sh\necho $$ >> '" << record.string() << "'\nexec "
                                   << openers.wait_for_the_test() << "\n";
    std::filesystem::permissions(folder / "open", std::filesystem::perms::owner_all);
    services::replace_system_program("/usr/bin/open", (folder / "open").string());
    constexpr int OPENERS = 100;
    for (int i = 0; i < OPENERS; ++i)
        platform.open_with_system("/home/ada/Tessal/game");
    auto lines = [&] {
        auto text = read_text(record);
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    };
    // All 100 openers have started and are still running.
    ASSERT_TRUE(eventually([&] { return lines() == OPENERS; }));

    std::atomic<bool> ran{false}, fired{false};
    // Raises the flag at once, with no waiting.
    auto raise = [](std::atomic<bool>* flag) -> task_runtime::Future<void> {
        *flag = true;
        co_return;
    };
    // Raises the flag only after a 1 ms timer, so the executor's timers must also be serviced.
    auto raise_after_a_timer = [](lumo::BackgroundExecutor executor,
                                  std::atomic<bool>* flag) -> task_runtime::Future<void> {
        auto timer = executor.timer(std::chrono::milliseconds(1));
        co_await timer;
        *flag = true;
    };
    // If a worker waited for each of the 100 openers, neither task could run, and the poll below
    // would time out.
    platform.background_executor().spawn(raise(&ran)).detach();
    platform.background_executor().spawn(raise_after_a_timer(platform.background_executor(), &fired)).detach();
    EXPECT_TRUE(eventually([&] { return ran.load() && fired.load(); })) << "the workers are all waiting";

    // Ended, each is reaped: no process of that number is left, not even as a zombie.
    std::vector<pid_t> started;
    std::istringstream numbers(read_text(record));
    for (pid_t pid; numbers >> pid;)
        started.push_back(pid);
    for (pid_t pid : started)
        kill(pid, SIGTERM);
    for (pid_t pid : started)
        EXPECT_TRUE(eventually([&] { return kill(pid, 0) != 0 && errno == ESRCH; })) << pid;
}

TEST_F(FilesTest, RecentDocumentsAndAuxiliaryExecutables) {
    // The path is stored as a file URL with the space escaped as %20; the non-UTF-8 path is
    // skipped.
    platform.add_recent_document("/home/ada/save one.tsl");
    platform.add_recent_document(std::string("/home/ada/\xff"));
    EXPECT_EQ(services::recent_documents(), std::vector<std::string>{"file:///home/ada/save%20one.tsl"});

    auto bundle = std::filesystem::temp_directory_path() / ("Aux_" + std::to_string(getpid()) + ".app");
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    std::ofstream(bundle / "Contents/MacOS/helper") << "#!/bin/sh\n";
    // Auxiliary executables are looked up in the main bundle's Contents/MacOS folder.
    services::set_main_bundle({.path = bundle.string()});
    EXPECT_EQ(platform.path_for_auxiliary_executable("helper"), bundle / "Contents/MacOS/helper");
    auto missing = platform.path_for_auxiliary_executable("other");
    ASSERT_FALSE(missing);
    // A name with no file there gives an error with the message "resource not found".
    EXPECT_EQ(missing.error().message(), "resource not found");
    std::filesystem::remove_all(bundle);
}

// ---- The services behind the platform ----

TEST_F(FilesTest, ClipboardAndFindPasteboardAreApartThroughThePlatform) {
    // Text written through the platform lands on the general and find pasteboards separately.
    platform.write_to_clipboard(lumo::ClipboardItem::from_text("general"));
    platform.write_to_find_pasteboard(lumo::ClipboardItem::from_text("needle"));
    auto general = platform.read_from_clipboard();
    auto find = platform.read_from_find_pasteboard();
    ASSERT_TRUE(general && find);
    EXPECT_EQ(general->text(), std::optional<std::string_view>("general"));
    EXPECT_EQ(find->text(), std::optional<std::string_view>("needle"));
    // The async read gives the same item as the direct read.
    auto async = task_runtime::block_on(platform.read_from_clipboard_async());
    EXPECT_EQ(async, general);
}

TEST_F(FilesTest, CredentialsGoToTheKeychainThroughThePlatform) {
    // mkdtemp creates the folder and writes its name into pattern in place, which is then used as
    // its path.
    char pattern[] = "/tmp/lumo-platform-keychain-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    services::set_keychain_folder(std::filesystem::path(pattern) / "Keychains");
    std::vector<std::uint8_t> secret{'s', '3'};
    // Write, read, delete and read again: after the delete the read still succeeds but finds
    // nothing.
    ASSERT_TRUE(task_runtime::block_on(platform.write_credentials("https://a.example/", "ada", secret)));
    auto read = task_runtime::block_on(platform.read_credentials("https://a.example/"));
    ASSERT_TRUE(read && read->found);
    EXPECT_EQ(*read->found, (lumo::Credentials{"ada", secret}));
    ASSERT_TRUE(task_runtime::block_on(platform.delete_credentials("https://a.example/")));
    auto gone = task_runtime::block_on(platform.read_credentials("https://a.example/"));
    ASSERT_TRUE(gone);
    EXPECT_FALSE(gone->found);
    // The keychain is reset before its folder is removed.
    services::reset_keychain();
    std::filesystem::remove_all(pattern);
}

}  // namespace
