// The launcher program with its window on an X server of the test's own, against a
// distribution served on 127.0.0.1: the capture of the Home view through `screencapture` is
// the X11 window's pixels (with no PATH change: the stand-in's programs are found by the
// product), a capture that writes nothing fails, the title, placement and size hints as the X
// server has them, a window manager's close ends the launcher, and the no-focus mode as a
// program the launcher starts sees it; and the same from an install moved after `cmake --install`.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "distrib/deployment.hpp"
#include "scoped_env.hpp"
#include "update_fixture.hpp"
#include "xvfb.hpp"

namespace launcher::testing {
namespace {

using namespace std::chrono_literals;
using tessal::testing::run_program;

constexpr int WIDTH = 1120;
constexpr int HEIGHT = 630;
// How long a whole launcher run may take before it counts as hung: an install, the window's
// start-up and a game start take a few seconds here under the sanitizers; the rest is margin
// for a machine five times slower and busy.
constexpr auto RUN_LIMIT = std::chrono::seconds(120);

class WindowProgramTest : public UpdateTest {
protected:
    static void SetUpTestSuite() { server_ = new tessal::testing::Xvfb; }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override {
        if (!distrib::deployment::DEVELOPMENT_KEY)
            GTEST_SKIP() << "built with another key than the development key";
        if (!server_->running())
            GTEST_SKIP() << "Xvfb is not installed or did not start";
        UpdateTest::SetUp();
        // The launcher's own variables for this test only.
        for (const char* name : {"UZO_TASK", "UZO_NO_FOCUS", "UZO_DRAW_OCCLUDED", "UZO_LAUNCHER_ACTION", "UZO_SPLASH"})
            env.set(name, nullptr);
        env.set("UZO_DL_URL", server.url());
        env.set("UZO_LAUNCHER_DIR", data().string());
        // Sign-in stays off: no keychain read, no account server.
        env.set("UZO_AUTH_URL", "http://accounts.invalid");
        publish(sample_game_v1(), "v1.0.0", 1);
    }
    const std::string& display() const { return server_->display(); }
    // Publishes v1.0.1 with `script` as the game's executable (it runs in the data folder) and
    // makes the launcher play at once: it installs, plays, and quits once the game has exited well.
    void publish_game_that_runs(const std::string& script) {
        GameFiles game = sample_game_v1();
        for (auto& f : game)
            if (f.path == "Contents/MacOS/Tessal")
                f.content = "#!/bin/sh\n" + script + "\n";
        publish(game, "v1.0.1", 2);
        env.set("UZO_LAUNCHER_ACTION", "play");
    }

    // The picture's pixels as 8-bit RGB triples (empty when there is none).
    std::string rgb_of(const std::filesystem::path& png) const {
        return run_program({"convert", png.string(), "-depth", "8", "rgb:-"}, display()).output;
    }

    static std::size_t colours_in(const std::string& rgb) {
        std::set<std::uint32_t> colours;
        for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
            colours.insert(std::uint32_t(std::uint8_t(rgb[i])) << 16 | std::uint32_t(std::uint8_t(rgb[i + 1])) << 8 |
                           std::uint8_t(rgb[i + 2]));
        return colours.size();
    }

    ScopedEnv env;
    static inline tessal::testing::Xvfb* server_ = nullptr;
};

TEST_F(WindowProgramTest, CaptureWritesTheWindowsPixels) {
    const auto shot = root_ / "home.png";
    auto ran =
        run_program({TESSAL_LAUNCHER_EXE, "--capture", shot.string(), "--capture-after", "0.2"}, display(), RUN_LIMIT);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.output, "capture : " + shot.string() + "\n");

    // A 1120x630 picture (the X11 window pixel for pixel), not a blank one: the painting,
    // the texts and the buttons give it many colours.
    auto pixels = rgb_of(shot);
    ASSERT_EQ(pixels.size(), std::size_t(WIDTH * HEIGHT * 3)) << "not a 1120x630 picture";
    EXPECT_GT(colours_in(pixels), 256u) << "the capture is blank or flat";
    // The status title, light text in the Noto Serif registered at start-up, at the bottom
    // left over the dark ground.
    int light = 0;
    for (int y = 480; y < 600; ++y)
        for (int x = 52; x < 400; ++x) {
            const auto* p = reinterpret_cast<const unsigned char*>(pixels.data()) + (y * WIDTH + x) * 3;
            light += p[0] > 150 && p[1] > 120;
        }
    EXPECT_GT(light, 50) << "no status text drawn";
}

// The path is the argument after "--capture" whatever it is, "--lang" included: a relative one
// that reads as an option still names a file of the folder the launcher was started in.
TEST_F(WindowProgramTest, ACapturePathThatLooksLikeAnOptionIsStillTheFileWritten) {
    auto ran = run_program(
        {"env", "-C", root_.string(), TESSAL_LAUNCHER_EXE, "--capture", "--lang", "fr", "--capture-after", "0.2"},
        display(), RUN_LIMIT);
    EXPECT_EQ(ran.status, 0);
    EXPECT_EQ(ran.output, "capture : --lang\n");
    std::error_code error;
    EXPECT_GT(std::filesystem::file_size(root_ / "--lang", error), 0u) << error.message();
}

TEST_F(WindowProgramTest, ACaptureThatWritesNoPictureFailsAndSaysWhy) {
    const auto shot = root_ / "no such folder" / "home.png";
    auto ran =
        run_program({TESSAL_LAUNCHER_EXE, "--capture", shot.string(), "--capture-after", "0.2"}, display(), RUN_LIMIT);
    EXPECT_EQ(ran.status, 1);
    EXPECT_EQ(ran.output.find("capture : "), std::string::npos) << ran.output;
    EXPECT_NE(slurp(data() / "launcher.log").find("capture impossible : "), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(shot));
}

// `argv` run by a shell that first closes the descriptors `closed` among 0, 1 and 2, as a parent or
// a service manager may start it. Its standard output stays open on 9 (never reached by a program
// the launcher starts), so that run_program still reads to the program's end.
std::vector<std::string> with_closed(const std::vector<int>& closed, const std::vector<std::string>& argv) {
    std::string line = "exec 9>&1";
    for (const int fd : closed)
        line += " " + std::to_string(fd) + ">&-";
    std::vector<std::string> wrapped{"sh", "-c", line + "; exec \"$@\"", "sh"};
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// Why the log is not each message once on a dated line: "" when it is.
std::string log_fault(const std::string& log) {
    static const std::regex dated(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} (.*))");
    std::set<std::string> seen;
    std::string faults;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (!std::regex_match(line, match, dated))
            faults += "not dated: " + line + "\n";
        else if (!seen.insert(match[1].str()).second)
            faults += "twice: " + line + "\n";
    }
    if (seen.empty())
        faults += "no line\n";
    return faults;
}

// Started with some of its standard descriptors closed, the launcher opens its log and the X
// display's connection elsewhere: every line reaches the log once and dated (not once more
// undated, as standard error's echo or as the progress on standard output), and the window
// draws (log text sent as requests to the X server would leave it blank).
TEST_F(WindowProgramTest, StartedWithStandardDescriptorsClosedItLogsOnceAndDraws) {
    struct Case {
        std::vector<int> closed;
        bool window;
    };
    const Case cases[] = {
        {{0}, false}, {{1}, false}, {{2}, false},   {{0, 1, 2}, false},
        {{0}, true},  {{2}, true},  {{1, 2}, true}, {{0, 1, 2}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.closed) + (c.window ? " with the window" : " without"));
        std::filesystem::remove(data() / "launcher.log");
        const auto shot = root_ / "home.png";
        std::filesystem::remove(shot);
        const std::vector<std::string> argv =
            c.window ? std::vector<std::string>{TESSAL_LAUNCHER_EXE, "--capture", shot.string(), "--capture-after", "0"}
                     : std::vector<std::string>{TESSAL_LAUNCHER_EXE, "--update-only"};
        const auto ran = run_program(with_closed(c.closed, argv), display(), RUN_LIMIT);
        const std::string log = slurp(data() / "launcher.log");
        EXPECT_EQ(ran.status, 0) << log;
        EXPECT_EQ(log_fault(log), "") << log;
        if (!c.window)
            continue;
        EXPECT_GT(colours_in(rgb_of(shot)), 256u) << "the capture is missing, blank or flat";
    }
}

// Centred on the 1280 by 800 display, held at its size, closed by the window manager's button
// as by the close button on a Mac: the launcher then ends with status 0.
TEST_F(WindowProgramTest, TheWindowIsCentredFixedInSizeAndItsCloseEndsTheLauncher) {
    auto started = tessal::testing::start_program({TESSAL_LAUNCHER_EXE}, display());
    ASSERT_GT(started.pid, 0);
    ::close(started.output);
    const std::string id = tessal::testing::find_window("Tessal Launcher", display());
    ASSERT_FALSE(id.empty()) << "no launcher window appeared";
    auto geometry = run_program({"xdotool", "getwindowgeometry", id}, display());
    EXPECT_NE(geometry.output.find("Position: 80,85 "), std::string::npos) << geometry.output;
    EXPECT_NE(geometry.output.find("Geometry: 1120x630"), std::string::npos) << geometry.output;
    auto hints = run_program({"xprop", "-id", id, "WM_NORMAL_HINTS"}, display()).output;
    EXPECT_NE(hints.find("program specified minimum size: 1120 by 630"), std::string::npos) << hints;
    EXPECT_NE(hints.find("program specified maximum size: 1120 by 630"), std::string::npos) << hints;
    EXPECT_EQ(run_program({"xprop", "-id", id, "WM_CLASS"}, display()).output,
              "WM_CLASS(STRING) = \"launcher\", \"Launcher\"\n");

    ASSERT_TRUE(tessal::testing::ask_window_to_close(id, display()));
    int status = -1;
    pid_t ended = 0;
    // Generous: a loaded machine may take long to quit; a launcher that ignores the close
    // never ends, and is killed below.
    for (int i = 0; i < 1200 && ended == 0; ++i) {
        ended = ::waitpid(started.pid, &status, WNOHANG);
        if (ended == 0)
            std::this_thread::sleep_for(50ms);
    }
    if (ended == 0) {
        ::kill(started.pid, SIGKILL);
        ::waitpid(started.pid, &status, 0);
        FAIL() << "the launcher did not end when its window was asked to close";
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST_F(WindowProgramTest, TheTitleNamesTheTask) {
    struct Case {
        const char* task;
        std::string title;
    };
    const Case cases[] = {
        {nullptr, "Tessal Launcher"},
        {"", "Tessal Launcher"},
        {"forge été", "Tessal Launcher — forge été"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.task ? c.task : "(unset)");
        env.set("UZO_TASK", c.task);
        tessal::testing::RunningProgram launcher({TESSAL_LAUNCHER_EXE}, display());
        ASSERT_TRUE(launcher.started());
        const std::string id = tessal::testing::find_window("Tessal Launcher", display());
        ASSERT_FALSE(id.empty()) << "no launcher window appeared";
        auto name = run_program({"xprop", "-id", id, "_NET_WM_NAME"}, display());
        EXPECT_EQ(name.output, "_NET_WM_NAME(UTF8_STRING) = \"" + c.title + "\"\n");
    }
}

// The game records whether the launcher ran without focus: it inherits UZO_DRAW_OCCLUDED.
TEST_F(WindowProgramTest, NoFocusOnlyForExactlyOneAndTheGameInheritsIt) {
    publish_game_that_runs("printf '%s' \"${UZO_DRAW_OCCLUDED-unset}\" > occluded.txt");
    struct Case {
        const char* no_focus;
        const char* seen;
    };
    // The exact comparison itself is the start-up's table test; here the whole path.
    const Case cases[] = {{"1", "1"}, {"true", "unset"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.no_focus ? c.no_focus : "(unset)");
        env.set("UZO_NO_FOCUS", c.no_focus);
        std::filesystem::remove(data() / "occluded.txt");
        auto ran = run_program({TESSAL_LAUNCHER_EXE}, display(), RUN_LIMIT);
        EXPECT_EQ(ran.status, 0);
        EXPECT_EQ(slurp(data() / "occluded.txt"), c.seen);
    }
}

// A data folder given relative to the launcher's folder, or empty (the launcher's folder itself):
// Play still starts the game, in that folder (the game's path is relative to it, and the game
// starts inside it).
TEST_F(WindowProgramTest, PlayStartsTheGameFromARelativeOrEmptyDataFolder) {
    publish_game_that_runs("pwd -P > played.txt");
    struct Case {
        const char* name;
        std::string data_folder;
        std::filesystem::path started_in;
    };
    const Case cases[] = {
        {"relative", data().filename().string(), root_},
        {"empty", "", data()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(data() / "played.txt");
        env.set("UZO_LAUNCHER_DIR", c.data_folder);
        auto ran = run_program({"env", "-C", c.started_in.string(), TESSAL_LAUNCHER_EXE}, display(), RUN_LIMIT);
        EXPECT_EQ(ran.status, 0) << ran.output << slurp(data() / "launcher.log");
        EXPECT_EQ(slurp(data() / "played.txt"), std::filesystem::canonical(data()).string() + "\n");
    }
}

// `argv` run with its own /proc/self/cmdline hidden: the shell mounts an empty file over it in a
// mount namespace of its own (inside a user namespace, where the user may not make one alone),
// then becomes the program, which keeps the same process and so the same hidden file.
std::vector<std::string> with_hidden_cmdline(const std::vector<std::string>& unshare,
                                             const std::vector<std::string>& argv) {
    std::vector<std::string> wrapped = unshare;
    wrapped.insert(wrapped.end(), {"sh", "-c", "mount --bind /dev/null /proc/$$/cmdline && exec \"$@\"", "sh"});
    wrapped.insert(wrapped.end(), argv.begin(), argv.end());
    return wrapped;
}

// The window's flags and the game's arguments are the launcher's `main`'s own. Its process's
// view of them in /proc reads empty here: a launcher that took its arguments from there would
// drop `--lang en` (the game would get the system's French) and the game's own arguments.
TEST_F(WindowProgramTest, TheWindowAndTheGameTakeMainsArgumentsNotProcs) {
    std::vector<std::string> unshare;
    for (const std::vector<std::string>& way :
         {std::vector<std::string>{"unshare", "--user", "--map-root-user", "--mount"},
          std::vector<std::string>{"unshare", "--mount"}}) {
        const auto probe = run_program(with_hidden_cmdline(way, {"cat", "/proc/self/cmdline"}), display());
        if (probe.status == 0 && probe.output.empty()) {
            unshare = way;
            break;
        }
    }
    if (unshare.empty())
        GTEST_SKIP() << "this machine lets the test make no mount namespace to hide /proc/self/cmdline in";

    publish_game_that_runs("for a in \"$@\"; do printf '%s\\n' \"$a\"; done > arguments.txt");
    // The system's language is French: only the window's flag makes it English.
    env.set("LANGUAGE", "fr");
    env.set("LANG", "fr_FR.UTF-8");
    env.set("LC_ALL", nullptr);
    env.set("LC_MESSAGES", nullptr);
    auto ran = run_program(with_hidden_cmdline(unshare, {TESSAL_LAUNCHER_EXE, "--lang", "en", "-x", "two words"}),
                           display(), RUN_LIMIT);
    EXPECT_EQ(ran.status, 0) << ran.output << slurp(data() / "launcher.log");
    EXPECT_EQ(slurp(data() / "arguments.txt"), "-x\ntwo words\n--lang\nen\n");
}

// The build installed with `cmake --install` into a prefix that is then moved: from its new
// place the program updates without a window and captures its window, finding its libraries,
// its window module and the stand-in's `screencapture` beside itself. No installed file holds
// a path of the source or build folder, which would still be there and hide a broken move.
// (Installed stripped: the test tree's debug information names the folder it was compiled in.)
// The tree the test installs: its own, or the one TESSAL_INSTALL_TREE names (scripts/test names
// the release tree, built from the same sources). Whether its installed files may name the source
// folder: GCC's sanitizers name each file built through a unity source by the absolute path that
// source includes it by, which no prefix map reaches; clang 16 names a lambda in a function's name
// (a source_location's) by its source file's path as given, which no prefix map reaches either.
// A tree GCC built without sanitizers names none.
struct InstallTree {
    std::string folder;
    bool names_sources;
};

// A value of a tree's CMakeCache.txt, empty when unset.
std::string cache_value(const std::string& cache, std::string_view key) {
    std::string line = "\n";  // appended, not added: GCC 12 warns falsely on "\n" + std::string
    line += key;
    line += ':';
    auto at = cache.find(line);
    if (at == std::string::npos)
        return {};
    at = cache.find('=', at + line.size());
    if (at == std::string::npos)
        return {};
    return cache.substr(at + 1, cache.find('\n', at) - at - 1);
}

InstallTree install_tree() {
    const char* named = std::getenv("TESSAL_INSTALL_TREE");
    const std::filesystem::path folder =
        std::filesystem::weakly_canonical(named != nullptr && *named != '\0' ? named : TESSAL_BUILD_DIR);
    const std::string cache = slurp(folder / "CMakeCache.txt");
    const bool sanitized = !cache_value(cache, "TESSAL_SANITIZE").empty();
    const bool clang = cache_value(cache, "CMAKE_CXX_COMPILER").find("clang") != std::string::npos;
    return {folder.string(), sanitized || clang};
}

class MovedInstallTest : public WindowProgramTest {};

TEST_F(MovedInstallTest, TheMovedInstallUpdatesAndCapturesFromItsNewPlace) {
    const auto first = root_ / "first";
    const auto moved = root_ / "moved";
    const InstallTree tree = install_tree();
    auto installed = run_program({CMAKE_PROGRAM, "--install", tree.folder, "--prefix", first.string(), "--strip"},
                                 display(), RUN_LIMIT);
    ASSERT_EQ(installed.status, 0) << installed.output;
    std::filesystem::rename(first, moved);

    for (const char* file : {"bin/launcher", "bin/launcher_window.so", "system_bin/screencapture", "system_bin/open"})
        EXPECT_TRUE(std::filesystem::is_regular_file(moved / file)) << file;
    std::size_t files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(moved)) {
        if (!item.is_regular_file())
            continue;
        ++files;
        const std::string bytes = slurp(item.path());
        EXPECT_EQ(bytes.find(tree.folder), std::string::npos) << item.path() << " holds " << tree.folder;
        if (!tree.names_sources) {
            EXPECT_EQ(bytes.find(TESSAL_SOURCE_DIR), std::string::npos)
                << item.path() << " holds " << TESSAL_SOURCE_DIR;
        }
    }
    EXPECT_GE(files, 10u) << "the program, its module, five libraries and three system programs";

    const std::string launcher = (moved / "bin" / "launcher").string();
    auto updated = run_program({launcher, "--update-only"}, display(), RUN_LIMIT);
    EXPECT_EQ(updated.status, 0) << updated.output;
    EXPECT_NE(updated.output.find("v1.0.0 installée : "), std::string::npos) << updated.output;
    EXPECT_TRUE(std::filesystem::exists(current() / "Contents/MacOS/Tessal"));

    const auto shot = root_ / "home.png";
    auto captured = run_program({launcher, "--capture", shot.string(), "--capture-after", "0"}, display(), RUN_LIMIT);
    EXPECT_EQ(captured.status, 0) << captured.output << slurp(data() / "launcher.log");
    EXPECT_EQ(captured.output, "capture : " + shot.string() + "\n");
    EXPECT_GT(std::filesystem::file_size(shot), 0u);
}

}  // namespace
}  // namespace launcher::testing
