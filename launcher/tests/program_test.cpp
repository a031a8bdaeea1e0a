// The launcher program itself, run as a process against the test server: the data folder, the
// log, the mode switch, and --update-only from a fresh install to an update, with its exact
// output.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "distrib/deployment.hpp"
#include "tessal_test/eventually.hpp"
#include "update_fixture.hpp"
#include "xvfb.hpp"

extern char** environ;

namespace launcher::testing {
namespace {

using tessal::testing::eventually;

struct Ran {
    int status = -1;  // exit status, or -1 when killed
    std::string out;
    std::string err;
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::size_t start = 0;
        for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
            result.push_back(out.substr(start, end - start));
        return result;
    }
};

// The X display windowed runs show their window on (the suite's own), unless `extra` names one.
std::string windows_display;

// The environment of this process without the launcher's variables, HOME and the X display,
// the stand-in's `screencapture` first on PATH, plus `extra` and the suite's display.
std::vector<std::string> environment(const std::vector<std::string>& extra) {
    std::vector<std::string> env;
    std::string path = "PATH=" SYSTEM_BIN;
    for (char** e = environ; *e; ++e) {
        std::string_view v = *e;
        if (v.starts_with("UZO_") || v.starts_with("HOME=") || v.starts_with("DISPLAY="))
            continue;
        if (v.starts_with("PATH=")) {
            path += ":" + std::string(v.substr(5));
            continue;
        }
        env.emplace_back(v);
    }
    env.push_back(path);
    env.insert(env.end(), extra.begin(), extra.end());
    if (std::none_of(extra.begin(), extra.end(), [](const std::string& e) { return e.starts_with("DISPLAY="); }))
        env.push_back("DISPLAY=" + windows_display);
    return env;
}

class Program {
public:
    // `reader_leaves`: the standard output's reader is gone before the program writes.
    Program(const std::vector<std::string>& args, const std::vector<std::string>& env, bool reader_leaves = false,
            const std::string& program = TESSAL_LAUNCHER_EXE) {
        std::vector<std::string> argv{program};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> a, e;
        for (auto& s : argv)
            a.push_back(const_cast<char*>(s.c_str()));
        a.push_back(nullptr);
        auto envs = environment(env);
        for (auto& s : envs)
            e.push_back(const_cast<char*>(s.c_str()));
        e.push_back(nullptr);
        int out[2], err[2];
        EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(::pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        posix_spawn_file_actions_adddup2(&fa, out[1], 1);
        posix_spawn_file_actions_adddup2(&fa, err[1], 2);
        EXPECT_EQ(::posix_spawn(&pid_, a[0], &fa, nullptr, a.data(), e.data()), 0);
        posix_spawn_file_actions_destroy(&fa);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
        if (reader_leaves) {
            ::close(out_);
            out_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        }
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    void kill() { ::kill(pid_, SIGKILL); }
    pid_t pid() const { return pid_; }

    // Reads both outputs to their end and reaps the process, however long the program takes (a
    // first frame on a busy machine can take minutes): CTest's limit is the guard. With
    // `hang_limit`, a process still running then is killed (a guard against a hang, never a
    // measure), and what it wrote until then is still read.
    Ran finish(std::optional<std::chrono::seconds> hang_limit = std::nullopt) {
        Ran ran;
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        std::string* sinks[2] = {&ran.out, &ran.err};
        int open = 2;
        const auto give_up = std::chrono::steady_clock::now() + hang_limit.value_or(std::chrono::seconds(0));
        bool killed = false;
        while (open > 0) {
            int wait_ms = -1;
            if (hang_limit && !killed) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
                if (left.count() <= 0) {
                    kill();
                    killed = true;
                    continue;
                }
                wait_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60000));
            }
            const int ready = ::poll(fds, 2, wait_ms);
            if (ready < 0 && errno != EINTR)
                break;
            if (ready <= 0)
                continue;  // the hang limit is looked at again
            for (int i = 0; i < 2; ++i) {
                if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buf[4096];
                ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
                if (n > 0) {
                    sinks[i]->append(buf, static_cast<std::size_t>(n));
                } else {
                    ::close(fds[i].fd);
                    fds[i].fd = -1;
                    --open;
                }
            }
        }
        for (auto& f : fds)
            if (f.fd >= 0)
                ::close(f.fd);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return ran;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1, err_ = -1;
};

Ran run(const std::vector<std::string>& args, const std::vector<std::string>& env) {
    return Program(args, env).finish();
}

// The flags that make a windowed run capture its window at once and quit.
std::vector<std::string> capturing(std::vector<std::string> args, const std::filesystem::path& shot) {
    args.insert(args.end(), {"--capture", shot.string(), "--capture-after", "0"});
    return args;
}

// The summary line: `start` (everything before the seconds), then seconds with one decimal and " s".
::testing::AssertionResult is_summary(const std::string& line, const std::string& start) {
    auto fail = [&] { return ::testing::AssertionFailure() << "\"" << line << "\" is not \"" << start << "<d.d> s\""; };
    if (!line.starts_with(start) || !line.ends_with(" s"))
        return fail();
    std::string_view seconds(line);
    seconds = seconds.substr(start.size(), seconds.size() - start.size() - 2);
    const auto dot = seconds.find('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 2 != seconds.size())
        return fail();
    for (std::size_t i = 0; i < seconds.size(); ++i)
        if (i != dot && (seconds[i] < '0' || seconds[i] > '9'))
            return fail();
    return ::testing::AssertionSuccess();
}

class ProgramTest : public UpdateTest {
protected:
    static void SetUpTestSuite() {
        xvfb_ = new tessal::testing::Xvfb;
        windows_display = xvfb_->display();
    }
    static void TearDownTestSuite() {
        delete xvfb_;
        xvfb_ = nullptr;
        windows_display.clear();
    }
    void SetUp() override {
        if (!distrib::deployment::DEVELOPMENT_KEY)
            GTEST_SKIP() << "built with another key than the development key";
        UpdateTest::SetUp();
    }
    // A windowed run needs a screen: skipped where Xvfb is not there.
    static bool no_screen() { return !xvfb_->running(); }
    std::vector<std::string> env() const {
        return {"UZO_DL_URL=" + server.url(), "UZO_LAUNCHER_DIR=" + data().string()};
    }
    Ran update_only() { return run({"--update-only"}, env()); }

    static std::uint64_t object_bytes(const distrib::Manifest& m, const std::set<std::string>& paths = {}) {
        std::map<std::string, std::uint64_t> objects;
        for (const auto& e : m.files)
            if (paths.empty() || paths.contains(e.path))
                objects[e.sha256] = e.compressed_size;
        std::uint64_t sum = 0;
        for (const auto& [digest, size] : objects)
            sum += size;
        return sum;
    }

    // The group lines "[n/total] path": their numbers grow to `total`; the paths come back sorted.
    static std::vector<std::string> group_paths(const std::vector<std::string>& lines, std::size_t from,
                                                std::size_t count, unsigned total) {
        std::vector<std::string> paths;
        unsigned last = 0;
        for (std::size_t i = from; i < from + count && i < lines.size(); ++i) {
            unsigned n = 0, of = 0;
            int used = 0;
            const std::string& line = lines[i];
            if (std::sscanf(line.c_str(), "[%u/%u] %n", &n, &of, &used) != 2 || used == 0 ||
                line.find("] ") + 2 != static_cast<std::size_t>(used)) {
                ADD_FAILURE() << "not a group line: " << line;
                continue;
            }
            EXPECT_GT(n, last);
            EXPECT_EQ(of, total);
            last = n;
            paths.push_back(line.substr(static_cast<std::size_t>(used)));
        }
        EXPECT_EQ(last, total);
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    static inline tessal::testing::Xvfb* xvfb_ = nullptr;
};

TEST_F(ProgramTest, InstallsThenFindsItUpToDateThenUpdates) {
    // Fresh install.
    auto v1 = publish(sample_game_v1(), "v1.0.0", 1);
    auto first = update_only();
    ASSERT_EQ(first.status, 0) << first.err;
    auto lines = first.lines();
    ASSERT_EQ(lines.size(), 9u) << first.out;
    const auto bytes1 = object_bytes(v1);
    EXPECT_EQ(lines[0], "v1.0.0 : 8 fichiers au manifeste");
    EXPECT_EQ(lines[1], fmt::format("8 fichiers à télécharger, {} octets", bytes1));
    EXPECT_EQ(group_paths(lines, 2, 6, 8),
              (std::vector<std::string>{"Contents/Info.plist", "Contents/MacOS/Tessal", "Contents/Resources/a.txt",
                                        "Contents/Resources/levels/one.dat", "Contents/Resources/old.dat",
                                        "Contents/Resources/tool.sh"}));
    EXPECT_TRUE(is_summary(
        lines[8], fmt::format("v1.0.0 installée : 8 fichiers téléchargés, {} octets (0 repris), 0 gardés, ", bytes1)));
    EXPECT_EQ(tree_mismatch(current(), v1), "");
    EXPECT_EQ(server.count("/" + distrib::object_path(distrib::sha256_hex("shared content\n"))), 1u);
    EXPECT_NE(slurp(data() / "launcher.log").find("launcher : v0.1.33 démarré"), std::string::npos);

    // Nothing new: two requests and the summary alone.
    server.forget_requests();
    auto second = update_only();
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_EQ(second.lines().size(), 1u) << second.out;
    EXPECT_TRUE(
        is_summary(second.lines()[0], "v1.0.0 à jour : 0 fichiers téléchargés, 0 octets (0 repris), 0 gardés, "));
    ASSERT_EQ(server.requests().size(), 2u);
    EXPECT_EQ(server.requests()[0].path, "/live.json");
    EXPECT_EQ(server.requests()[1].path, "/live.sig");

    // v2: one file changed, one mode changed, one removed, one added.
    auto v2 = publish(sample_game_v2(), "v2.0.0", 2);
    server.forget_requests();
    auto third = update_only();
    ASSERT_EQ(third.status, 0) << third.err;
    lines = third.lines();
    ASSERT_EQ(lines.size(), 5u) << third.out;
    const auto bytes2 = object_bytes(v2, {"Contents/Resources/levels/one.dat", "Contents/Resources/levels/two.dat"});
    EXPECT_EQ(lines[0], "v2.0.0 : 8 fichiers au manifeste");
    EXPECT_EQ(lines[1], fmt::format("2 fichiers à télécharger, {} octets", bytes2));
    EXPECT_EQ(group_paths(lines, 2, 2, 2),
              (std::vector<std::string>{"Contents/Resources/levels/one.dat", "Contents/Resources/levels/two.dat"}));
    EXPECT_TRUE(is_summary(
        lines[4], fmt::format("v2.0.0 installée : 2 fichiers téléchargés, {} octets (0 repris), 6 gardés, ", bytes2)));
    EXPECT_EQ(tree_mismatch(current(), v2), "");
    const auto previous = game() / "previous.app";
    EXPECT_EQ(tree_mismatch(previous, v1), "");
    for (const char* same : {"Contents/Info.plist", "Contents/MacOS/Tessal", "Contents/Resources/a.txt",
                             "Contents/Resources/b.txt", "Contents/Resources/c.txt"})
        EXPECT_EQ(inode(current() / same), inode(previous / same)) << same;
    EXPECT_NE(inode(current() / "Contents/Resources/tool.sh"), inode(previous / "Contents/Resources/tool.sh"));
    EXPECT_EQ(mode_bits(current() / "Contents/Resources/tool.sh"), 0755u);
    EXPECT_EQ(mode_bits(previous / "Contents/Resources/tool.sh"), 0644u);
    EXPECT_EQ(server.requests().size(), 4u + 2u);  // live, manifest, two objects
    EXPECT_EQ(slurp(game() / "state.json"), R"({"sequence":2,"version":"v2.0.0"})");
}

TEST_F(ProgramTest, AnInterruptedRunLeavesItsPartFileForTheNextRun) {
    GameFiles files = sample_game_v1();
    files.push_back({"Contents/Resources/big.dat", sample_content(600000, 21)});
    auto v1 = publish(files, "v1.0.0", 1);
    const auto big = *std::find_if(v1.files.begin(), v1.files.end(),
                                   [](const auto& e) { return e.path == "Contents/Resources/big.dat"; });
    const std::uint64_t half = big.compressed_size / 2;
    const auto object = "/" + distrib::object_path(big.sha256);
    std::atomic<int> calls{0};
    server.handle(object, [&](const test_http::Request& r) {
        auto reply = test_http::Reply::file_content(r, site() / distrib::object_path(big.sha256));
        if (calls++ == 0)
            reply.stall_after = half;  // the first run never gets the rest
        return reply;
    });

    {
        Program interrupted({"--update-only"}, env());
        const auto part = game() / "downloads" / (big.sha256 + ".part");
        std::error_code ec;
        ASSERT_TRUE(eventually([&] { return std::filesystem::file_size(part, ec) == half; }))
            << std::filesystem::file_size(part, ec);
        interrupted.kill();
        EXPECT_EQ(interrupted.finish().status, -1);
    }
    EXPECT_FALSE(std::filesystem::exists(current()));
    // Objects that arrived whole before the kill are not asked for again either.
    std::uint64_t kept_bytes = 0;
    for (const auto& item : std::filesystem::directory_iterator(game() / "downloads"))
        if (item.path().extension() == ".part")
            kept_bytes += item.file_size();

    auto resumed = update_only();
    ASSERT_EQ(resumed.status, 0) << resumed.err;
    auto lines = resumed.lines();
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [](const auto& l) { return l.ends_with("] Contents/Resources/big.dat (repris)"); }),
              lines.end())
        << resumed.out;
    // Only what the first run had not received crosses the network.
    EXPECT_TRUE(is_summary(lines.back(),
                           fmt::format("v1.0.0 installée : 9 fichiers téléchargés, {} octets (1 repris), 0 gardés, ",
                                       object_bytes(v1) - kept_bytes)));
    EXPECT_GE(kept_bytes, half);
    auto ranged = server.requests_for(object);
    ASSERT_EQ(ranged.size(), 2u);
    EXPECT_EQ(ranged[1].header("Range"), fmt::format("bytes={}-", half));
    EXPECT_EQ(tree_mismatch(current(), v1), "");
    EXPECT_FALSE(std::filesystem::exists(game() / "downloads"));
}

// Two launchers on one data folder (a double click, or the window beside a headless run): the
// second waits for the first's lock, then finds the game complete and up to date; it never builds
// in the tree the first is filling.
TEST_F(ProgramTest, ASecondLauncherWaitsForTheFirstAndFindsTheGameComplete) {
    GameFiles files = sample_game_v1();
    files.push_back({"Contents/Resources/big.dat", sample_content(300000, 23)});
    auto v1 = publish(files, "v1.0.0", 1);
    const auto big = *std::find_if(v1.files.begin(), v1.files.end(),
                                   [](const auto& e) { return e.path == "Contents/Resources/big.dat"; });
    const auto object = "/" + distrib::object_path(big.sha256);
    std::mutex mutex;
    std::condition_variable released_cv;
    bool released = false;
    std::atomic<int> calls{0};
    server.handle(object, [&](const test_http::Request& r) {
        if (calls++ == 0) {  // the first launcher's last object waits for the second launcher
            std::unique_lock lock(mutex);
            released_cv.wait_for(lock, tessal::testing::HANG_GUARD, [&] { return released; });
        }
        return test_http::Reply::file_content(r, site() / distrib::object_path(big.sha256));
    });
    auto release = [&] {
        std::lock_guard lock(mutex);
        released = true;
        released_cv.notify_all();
    };
    Program first({"--update-only"}, env());
    ASSERT_TRUE(eventually([&] { return calls.load() > 0; }));
    Program second({"--update-only"}, env());
    const bool waited = eventually([&] {
        std::error_code ec;
        return std::filesystem::exists(data() / "launcher.log", ec) &&
               slurp(data() / "launcher.log").find("un autre lanceur modifie le dossier du jeu") != std::string::npos;
    });
    release();
    auto one = first.finish();
    auto two = second.finish();
    EXPECT_TRUE(waited);
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_TRUE(one.lines().back().starts_with("v1.0.0 installée : 9 fichiers téléchargés, ")) << one.out;
    ASSERT_EQ(two.lines().size(), 1u) << two.out;
    EXPECT_TRUE(is_summary(two.lines()[0], "v1.0.0 à jour : 0 fichiers téléchargés, 0 octets (0 repris), 0 gardés, "));
    EXPECT_EQ(tree_mismatch(current(), v1), "");
    EXPECT_EQ(calls.load(), 1);
    EXPECT_FALSE(std::filesystem::exists(game() / "next.app"));
}

TEST_F(ProgramTest, AnOutputReaderThatLeavesDoesNotStopTheUpdate) {
    auto v1 = publish(sample_game_v1(), "v1.0.0", 1);
    auto ran = Program({"--update-only"}, env(), true).finish();
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(tree_mismatch(current(), v1), "");
    EXPECT_EQ(slurp(game() / "state.json"), R"({"sequence":1,"version":"v1.0.0"})");
}

TEST_F(ProgramTest, AFailedUpdateLogsItsErrorAndPrintsNothing) {
    server.handle("/live.json", [](const test_http::Request&) { return test_http::Reply::with_status(404); });
    auto failed = update_only();
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.out, "");
    const auto error = fmt::format("launcher : réseau : {}/live.json : HTTP 404", server.url());
    EXPECT_NE(failed.err.find(error + "\n"), std::string::npos) << failed.err;
    EXPECT_NE(slurp(data() / "launcher.log").find(error), std::string::npos);
}

TEST_F(ProgramTest, OnlyTheExactSwitchSelectsTheUpdateWithoutWindow) {
    if (no_screen())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    // The server refuses everything: a headless run fails with status 1 and prints nothing; a
    // windowed one captures its window, says so and ends with 0.
    server.handle("/live.json", [](const test_http::Request&) { return test_http::Reply::with_status(404); });
    struct Case {
        std::vector<std::string> args;
        bool headless;
    };
    const Case cases[] = {
        {{"--update-only"}, true},
        {{"--lang", "en", "--update-only", "more"}, true},
        {{}, false},
        {{"--update-only=1"}, false},
        {{"--update-onlyx"}, false},
        {{"--UPDATE-ONLY"}, false},
        {{"update-only"}, false},
        {{"--update-onl"}, false},
    };
    // All at once, each with a data folder of its own: a window takes seconds to draw here.
    std::vector<std::unique_ptr<Program>> programs;
    auto shot = [&](std::size_t i) { return root_ / fmt::format("shot{}.png", i); };
    for (std::size_t i = 0; i < std::size(cases); ++i)
        programs.push_back(std::make_unique<Program>(
            capturing(cases[i].args, shot(i)),
            std::vector<std::string>{"UZO_DL_URL=" + server.url(),
                                     "UZO_LAUNCHER_DIR=" + (root_ / fmt::format("data{}", i)).string()}));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        auto ran = programs[i]->finish();
        SCOPED_TRACE(::testing::PrintToString(c.args));
        EXPECT_EQ(ran.status, c.headless ? 1 : 0) << ran.err;
        EXPECT_EQ(ran.out, c.headless ? "" : "capture : " + shot(i).string() + "\n") << ran.err;
        EXPECT_EQ(std::filesystem::exists(shot(i)), !c.headless);
    }
}

// Without a screen the windowed program ends at once with status 1, saying why on standard
// error and in its log: it installs nothing and opens no window nobody could see. The update
// without a window needs none.
TEST_F(ProgramTest, WithoutAScreenTheWindowedProgramEndsAtOnceAndSaysWhy) {
    auto v1 = publish(sample_game_v1(), "v1.0.0", 1);
    const std::string why =
        "launcher : aucun écran où ouvrir la fenêtre (pas de session graphique) ; "
        "--update-only met le jeu à jour sans fenêtre\n";
    for (const char* display : {"DISPLAY=", "DISPLAY=:4095"}) {
        SCOPED_TRACE(display);
        // Asked for a capture too, which a window drawn off screen could still take.
        const auto shot = root_ / "shot.png";
        const auto ran =
            run(capturing({}, shot), {"UZO_DL_URL=" + server.url(), "UZO_LAUNCHER_DIR=" + data().string(), display});
        EXPECT_EQ(ran.status, 1);
        EXPECT_FALSE(std::filesystem::exists(shot));
        EXPECT_EQ(ran.out, "");
        EXPECT_NE(ran.err.find(why), std::string::npos) << ran.err;
        EXPECT_NE(slurp(data() / "launcher.log").find(why), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(current()));
    }
    const auto headless =
        run({"--update-only"}, {"UZO_DL_URL=" + server.url(), "UZO_LAUNCHER_DIR=" + data().string(), "DISPLAY="});
    EXPECT_EQ(headless.status, 0) << headless.err;
    EXPECT_EQ(tree_mismatch(current(), v1), "");
}

TEST_F(ProgramTest, DataFolderFromTheEnvironment) {
    // Neither UZO_LAUNCHER_DIR nor HOME: one line, status 1, nothing created.
    auto lost = run({}, {});
    EXPECT_EQ(lost.status, 1);
    EXPECT_EQ(lost.err, "launcher : dossier de données introuvable\n");
    EXPECT_EQ(lost.out, "");

    if (no_screen())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    // HOME with an old Uzo folder: it becomes Tessal; the log goes under Library/Logs.
    const auto home = root_ / "home";
    const auto support = home / "Library/Application Support";
    put_file(support / "Uzo/game/marker", "old data");
    // Windowed runs, which end once their window is captured.
    const auto shot = root_ / "shot.png";
    auto adopted = run(capturing({}, shot), {"HOME=" + home.string()});
    EXPECT_EQ(adopted.status, 0) << adopted.err;
    EXPECT_FALSE(std::filesystem::exists(support / "Uzo"));
    EXPECT_EQ(slurp(support / "Tessal/game/marker"), "old data");
    EXPECT_NE(slurp(home / "Library/Logs/Tessal/launcher.log").find("launcher : v0.1.33 démarré"), std::string::npos);

    // Both folders: Tessal is used and Uzo left alone.
    put_file(support / "Uzo/other", "other");
    EXPECT_EQ(run(capturing({}, shot), {"HOME=" + home.string()}).status, 0);
    EXPECT_EQ(slurp(support / "Uzo/other"), "other");
    EXPECT_EQ(slurp(support / "Tessal/game/marker"), "old data");

    // UZO_LAUNCHER_DIR wins over HOME; an installation under the old tree name is adopted.
    put_file(data() / "game/current.app/Contents/Info.plist", "plist");
    auto chosen = run(capturing({}, shot), {"HOME=" + home.string(), "UZO_LAUNCHER_DIR=" + data().string()});
    EXPECT_EQ(chosen.status, 0) << chosen.err;
    EXPECT_EQ(slurp(current() / "Contents/Info.plist"), "plist");
    EXPECT_FALSE(std::filesystem::exists(data() / "game/current.app"));
    EXPECT_TRUE(std::filesystem::exists(data() / "launcher.log"));
}

// The files the dynamic loader reports loading (LD_DEBUG=files), by file name.
std::set<std::string> loaded_files(const std::string& loader_report) {
    std::set<std::string> files;
    for (std::size_t at = 0; (at = loader_report.find("file=", at)) != std::string::npos;) {
        at += 5;
        const auto end = loader_report.find_first_of(" \t\n", at);
        const std::string path = loader_report.substr(at, end - at);
        files.insert(path.substr(path.rfind('/') + 1));
    }
    return files;
}

// The last `count` lines of a text.
std::string last_lines(const std::string& text, std::size_t count) {
    std::size_t at = text.size();
    for (std::size_t n = 0; n <= count && at > 0; ++n)
        at = text.rfind('\n', at - 1);
    return at == std::string::npos ? text : text.substr(at + 1);
}

// One run of the program with the loader's report of the files it loads. The report, the
// program's standard error and its log are kept under the build's artefacts (a report runs to
// thousands of lines): a failure names them and shows only the last lines of standard error.
struct TracedRun {
    Ran ran;
    std::set<std::string> loaded;
    std::string kept;  // where the report, the error output and the log are

    TracedRun(const std::string& name, const std::vector<std::string>& args, std::vector<std::string> env,
              const std::filesystem::path& data) {
        const auto folder = std::filesystem::path(ARTEFACTS) / "loader";
        std::filesystem::create_directories(folder);
        const auto trace = folder / (name + ".trace");
        for (const auto& old : std::filesystem::directory_iterator(folder))
            if (old.path().filename().string().starts_with(name + ".trace"))
                std::filesystem::remove(old.path());
        // The loader appends the process id to the file's name: one file a process (the
        // program's children write theirs beside it).
        env.insert(env.end(), {"LD_DEBUG=files", "LD_DEBUG_OUTPUT=" + trace.string()});
        Program program(args, env);
        const pid_t pid = program.pid();
        ran = program.finish();
        std::error_code error;
        std::filesystem::rename(trace.string() + "." + std::to_string(pid), trace, error);
        loaded = loaded_files(slurp(trace));
        std::ofstream(folder / (name + ".err")) << ran.err;
        std::filesystem::copy_file(data / "launcher.log", folder / (name + ".log"),
                                   std::filesystem::copy_options::overwrite_existing, error);
        kept = (folder / name).string() + ".{trace,err,log}";
    }
    std::string failure() const {
        return "status " + std::to_string(ran.status) + "; kept in " + kept + "; standard error ends:\n" +
               last_lines(ran.err, 5);
    }
};

// The update without a window never loads the window's module nor a library only the window
// needs; the windowed run of the same program loads them all, which shows the loader's report
// names them.
TEST_F(ProgramTest, TheUpdateWithoutWindowLoadsNothingOfTheWindow) {
    if (no_screen())
        GTEST_SKIP() << "Xvfb is not installed or did not start";
    publish(sample_game_v1(), "v1.0.0", 1);
    const auto shot = root_ / "shot.png";
    const auto windowed_data = root_ / "windowed";
    const TracedRun windowed("windowed", capturing({}, shot),
                             {"UZO_DL_URL=" + server.url(), "UZO_LAUNCHER_DIR=" + windowed_data.string()},
                             windowed_data);
    const TracedRun headless("headless", {"--update-only"}, env(), data());
    ASSERT_EQ(windowed.ran.status, 0) << windowed.failure();
    ASSERT_EQ(headless.ran.status, 0) << headless.failure();
    EXPECT_TRUE(headless.loaded.contains("liblauncher_lib.so")) << headless.kept;
    // The module, the framework's picture, SVG and text libraries, and the display's.
    for (const char* window_only :
         {"launcher_window.so", "librsvg-2.so.2", "libcairo.so.2", "libpango-1.0.so.0", "libjpeg.so.62", "libwebp.so.7",
          "libtiff.so.6", "libgif.so.7", "libpng16.so.16", "libfreetype.so.6", "libharfbuzz.so.0", "libfontconfig.so.1",
          "libglib-2.0.so.0", "libxcb.so.1", "libX11.so.6"}) {
        EXPECT_TRUE(windowed.loaded.contains(window_only)) << window_only << " (" << windowed.kept << ")";
        EXPECT_FALSE(headless.loaded.contains(window_only)) << window_only << " (" << headless.kept << ")";
    }
}

// A copy of the program in a folder of its own, with `module` (when given) beside it as its window.
std::filesystem::path program_beside(const std::filesystem::path& folder, const std::filesystem::path& module) {
    std::filesystem::create_directories(folder);
    const auto program = folder / "launcher";
    std::filesystem::copy_file(TESSAL_LAUNCHER_EXE, program);
    if (!module.empty())
        std::filesystem::copy_file(module, folder / "launcher_window.so");
    return program;
}

// Without its window module, or with a file that is not one of this version, the windowed
// program says so in its log and ends with status 1, calling nothing in the file; a FIFO or a
// folder in the module's place is refused before the loader opens it (the loader would wait on
// a FIFO for a writer for ever). The update without a window does not need the module.
TEST_F(ProgramTest, AMissingOrForeignWindowModuleIsAnErrorAndTheUpdateStillRuns) {
    put_file(root_ / "garbage", "not a library");
    enum class Put { File, Fifo, Folder };
    struct Case {
        const char* name;
        std::filesystem::path module;
        std::string error;
        Put put = Put::File;
    };
    auto unreadable = [&](const char* name) {
        return "launcher : fenêtre illisible : " + (root_ / name / "launcher_window.so").string() + ":";
    };
    const Case cases[] = {
        {"missing", {}, unreadable("missing")},
        {"not_a_library", root_ / "garbage", unreadable("not_a_library")},
        {"fifo", {}, unreadable("fifo") + " pas un fichier ordinaire\n", Put::Fifo},
        {"folder", {}, unreadable("folder") + " pas un fichier ordinaire\n", Put::Folder},
        {"without_entry", OTHER_LIBRARY, "launcher : fenêtre : launcher_window.so sans launcher_window_module\n"},
        {"other_version", OTHER_VERSION_WINDOW,
         "launcher : fenêtre : launcher_window.so de la version v0.0.1, v0.1.33 attendue\n"},
    };
    // The copies find the build's libraries, and the foreign library its own, only through the
    // library path: their run paths are relative to where they were built.
    auto copied_env = env();
    copied_env.push_back("LD_LIBRARY_PATH=" +
                         (std::filesystem::path(TESSAL_LAUNCHER_EXE).parent_path().parent_path() / "lib").string());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto program = program_beside(root_ / c.name, c.module);
        if (c.put == Put::Fifo) {
            ASSERT_EQ(::mkfifo((root_ / c.name / "launcher_window.so").c_str(), 0600), 0);
        }
        if (c.put == Put::Folder)
            std::filesystem::create_directory(root_ / c.name / "launcher_window.so");
        const auto shot = root_ / c.name / "shot.png";
        const auto ran =
            Program(capturing({}, shot), copied_env, false, program.string()).finish(std::chrono::seconds(60));
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.out, "");
        EXPECT_NE(ran.err.find(c.error), std::string::npos) << ran.err;
        EXPECT_NE(slurp(data() / "launcher.log").find(c.error), std::string::npos);
        EXPECT_FALSE(std::filesystem::exists(shot));
    }
    auto v1 = publish(sample_game_v1(), "v1.0.0", 1);
    const auto ran = Program({"--update-only"}, copied_env, false, (root_ / "missing/launcher").string()).finish();
    EXPECT_EQ(ran.status, 0) << ran.err;
    EXPECT_EQ(tree_mismatch(current(), v1), "");
}

}  // namespace
}  // namespace launcher::testing
