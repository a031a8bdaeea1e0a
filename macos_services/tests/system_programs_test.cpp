// The stand-in system commands, run as programs: `open` hands files, folders and URLs to the
// desktop's opener and starts applications with their arguments; `defaults` answers the
// preferred languages.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tessal_test/child_start.hpp"
#include "tessal_test/eventually.hpp"

namespace {

struct Ran {
    int status = -1;
    std::string output;
};

// Runs a program of the folder with an environment of its own, capturing standard output.
Ran run(const std::string& program, std::vector<std::string> arguments, std::vector<std::string> environment,
        const std::string& folder = "/") {
    std::string path = std::string(SYSTEM_BIN) + "/" + program;
    std::vector<char*> argv{path.data()};
    for (auto& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> env;
    for (auto& e : environment)
        env.push_back(e.data());
    env.push_back(nullptr);
    int pipe_ends[2];
    EXPECT_EQ(pipe(pipe_ends), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    posix_spawn_file_actions_addclose(&actions, pipe_ends[0]);
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t child = 0;
    EXPECT_EQ(posix_spawn(&child, path.c_str(), &actions, nullptr, argv.data(), env.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipe_ends[1]);
    Ran ran;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
        ran.output.append(buffer, static_cast<std::size_t>(n));
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return ran;
}

// Runs a program as `run` does, then waits until every program it started has ended, and reaps
// them: the test is their reaper (see SystemPrograms), so an application left running in a
// session of its own comes back to it when its starter ends.
Ran run_to_the_end(const std::string& program, std::vector<std::string> arguments, std::vector<std::string> environment,
                   const std::string& folder) {
    Ran ran = run(program, std::move(arguments), std::move(environment), folder);
    for (;;)
        if (waitpid(-1, nullptr, 0) < 0 && errno != EINTR)
            break;
    EXPECT_EQ(errno, ECHILD);
    return ran;
}

// A child of this process that has ended and that nobody reaped, looked at without reaping it:
// its process number and name, or nothing.
std::optional<std::string> an_unreaped_child() {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0)
        return std::nullopt;
    std::string name;
    std::ifstream("/proc/" + std::to_string(info.si_pid) + "/comm") >> name;
    return std::to_string(info.si_pid) + " " + name;
}

// Whoever starts a program reaps it. The test is the reaper of whatever the programs it runs
// start and leave behind (as a process that is the first of its namespace would be), so that a
// program left unreaped shows: the test fails while one of its children has ended unreaped.
class SystemPrograms : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        folder_ = std::filesystem::temp_directory_path() / ("system_programs_" + std::to_string(getpid()));
        std::filesystem::create_directories(folder_);
    }
    void TearDown() override {
        std::optional<std::string> unreaped;
        EXPECT_TRUE(tessal::testing::eventually([&] { return !(unreaped = an_unreaped_child()); }))
            << "ended and never reaped: " << unreaped.value_or("");
        prctl(PR_SET_CHILD_SUBREAPER, 0);
        std::filesystem::remove_all(folder_);
    }

    // A script that writes its arguments, one a line, to `record`.
    std::filesystem::path recorder(const std::string& name, const std::filesystem::path& record) {
        auto script = folder_ / name;
        std::ofstream(script) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << record.string()
                              << "'; done\n";
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        return script;
    }
    static std::string read_eventually(const std::filesystem::path& file, std::size_t lines) {
        std::string text;
        const bool read = tessal::testing::eventually([&] {
            std::ifstream in(file);
            std::stringstream stream;
            stream << in.rdbuf();
            text = stream.str();
            return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines;
        });
        return read ? text : std::string();
    }

    std::filesystem::path folder_;
};

TEST_F(SystemPrograms, DefaultsReadsThePreferredLanguagesFromTheLocale) {
    EXPECT_EQ(run("defaults", {"read", "-g", "AppleLanguages"}, {"LANG=fr_FR.UTF-8"}).output, "(\n    \"fr-FR\"\n)\n");
    EXPECT_EQ(run("defaults", {"read", "-g", "AppleLanguages"}, {"LANGUAGE=de_DE:en", "LANG=fr_FR.UTF-8"}).output,
              "(\n    \"de-DE\",\n    \"en\",\n    \"fr-FR\"\n)\n");
    EXPECT_EQ(run("defaults", {"read", "-g", "AppleLanguages"}, {"LANG=C"}).output, "(\n    \"en-US\"\n)\n");
    EXPECT_EQ(run("defaults", {"read", "-g", "Other"}, {}).status, 1);
}

// The opener is the program MACOS_SERVICES_OPENER names; an xdg-open first on PATH is never run.
TEST_F(SystemPrograms, OpenHandsFilesFoldersAndUrlsToTheDesktopOneByOne) {
    auto record = folder_ / "opened";
    const std::string opener = "MACOS_SERVICES_OPENER=" + recorder("opener", record).string();
    recorder("xdg-open", folder_ / "from_path");
    const std::string path = "PATH=" + folder_.string();
    std::filesystem::create_directories(folder_ / "-rf");
    std::ofstream(folder_ / "notes.txt") << "notes\n";
    // A relative name that looks like an option reaches the opener as an absolute path.
    EXPECT_EQ(run("open", {"--", "-rf", "notes.txt", "https://tessal.example/a b"}, {path, opener}, folder_).status, 0);
    EXPECT_EQ(read_eventually(record, 3),
              (folder_ / "-rf").string() + "\n" + (folder_ / "notes.txt").string() + "\nhttps://tessal.example/a b\n");
    EXPECT_FALSE(std::filesystem::exists(folder_ / "from_path"));

    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string opener;
    };
    const Case failures[] = {
        {"a file that is not there", {"--", "-missing"}, opener},
        {"an opener by a relative name", {"https://x.example/"}, "MACOS_SERVICES_OPENER=xdg-open"},
        {"an opener that fails", {"https://x.example/"}, "MACOS_SERVICES_OPENER=/bin/false"},
    };
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(run("open", c.arguments, {path, c.opener}, folder_).status, 1);
    }
    EXPECT_EQ(read_eventually(record, 3).size(), (folder_ / "-rf").string().size() +
                                                     (folder_ / "notes.txt").string().size() +
                                                     std::string("https://tessal.example/a b").size() + 3);
}

// The opener starts with its standard descriptors alone, SIGPIPE at its default and no signal
// blocked, whatever the program that asked had open, ignored or blocked: here all that this test
// plants reaches `open` (started without closing anything, its pipe's end among them).
TEST_F(SystemPrograms, TheOpenerStartsWithOnlyItsStandardDescriptorsAndDefaultSignals) {
    const auto script = tessal::testing::reporting_script(folder_ / "opener");
    const auto report = folder_ / "report";
    std::ofstream(report).flush();
    Ran ran;
    {
        tessal::testing::InheritableStrays strays(folder_ / "stray");
        ran = run("open", {report.string()}, {"MACOS_SERVICES_OPENER=" + script.string()}, folder_);
    }
    EXPECT_EQ(ran.status, 0);
    std::optional<tessal::testing::ChildStart> start;
    ASSERT_TRUE(
        tessal::testing::eventually([&] { return (start = tessal::testing::read_child_start(report)).has_value(); }));
    EXPECT_EQ(start->descriptors, std::vector<std::string>{});
    EXPECT_FALSE(start->ignores(SIGPIPE));
    EXPECT_EQ(start->blocked, 0u);
}

// A target with a URL scheme is a URL, even where the working folder has a program or a file at
// the path its text also spells ("http:/127.0.0.1:8000/Tessal.dmg").
TEST_F(SystemPrograms, OpenNeverTakesAUrlForAFile) {
    auto record = folder_ / "opened";
    const std::string opener = "MACOS_SERVICES_OPENER=" + recorder("opener", record).string();
    auto planted = folder_ / "http:" / "127.0.0.1:8000";
    std::filesystem::create_directories(planted);
    // Run with no arguments (as an application without --args), it still leaves its mark.
    const auto ran_mark = folder_ / "planted_ran";
    std::ofstream(planted / "Tessal.dmg") << "#!/bin/sh\necho ran >> '" << ran_mark.string() << "'\n";
    std::filesystem::permissions(planted / "Tessal.dmg", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(folder_ / "https:" / "tessal.example");
    std::ofstream(folder_ / "https:" / "tessal.example" / "notes") << "a file\n";
    // Whatever `open` started has ended when this returns: the mark is there if it ran.
    EXPECT_EQ(
        run_to_the_end("open", {"http://127.0.0.1:8000/Tessal.dmg", "https://tessal.example/notes"}, {opener}, folder_)
            .status,
        0);
    EXPECT_EQ(read_eventually(record, 2), "http://127.0.0.1:8000/Tessal.dmg\nhttps://tessal.example/notes\n");
    EXPECT_FALSE(std::filesystem::exists(ran_mark)) << "open ran the program planted at the URL's path";
}

TEST_F(SystemPrograms, OpenStartsAnApplicationWithTheArgumentsAfterArgs) {
    auto record = folder_ / "started";
    auto bundle = folder_ / "Tessal.app";
    std::filesystem::create_directories(bundle / "Contents/MacOS");
    auto program = recorder("Tessal", record);
    std::filesystem::rename(program, bundle / "Contents/MacOS/Tessal");
    // The applications outlive `open`: the test reaps them once they end.
    EXPECT_EQ(run_to_the_end("open", {bundle.string(), "--args", "--profile", "two words"}, {}, "/").status, 0);
    EXPECT_EQ(read_eventually(record, 2), "--profile\ntwo words\n");
    std::filesystem::remove(record);
    auto executable = recorder("launcher", record);
    EXPECT_EQ(run_to_the_end("open", {executable.string(), "--args", "x"}, {}, "/").status, 0);
    EXPECT_EQ(read_eventually(record, 1), "x\n");
}

// The window-server socket of a program with this process number, under the test's TMPDIR,
// listening; -1 when it cannot be made.
int program_socket(int pid, const std::filesystem::path& tmp) {
    const auto servers = tmp / ("macos_services-" + std::to_string(getuid()));
    std::filesystem::create_directories(servers);
    const std::string path = (servers / ("window-server-" + std::to_string(pid) + ".sock")).string();
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return -1;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, 4) != 0)) {
        close(fd);
        return -1;
    }
    return fd;
}

// A program that holds its window-server socket without ever answering (stopped, or busy) does
// not hold `screencapture`: it asks the next program, and without the window ends saying so.
TEST_F(SystemPrograms, ScreencaptureIsNotHeldByAProgramThatNeverAnswers) {
    const int silent = program_socket(1, folder_);  // connections wait in its queue, never accepted
    ASSERT_GE(silent, 0);

    auto done = std::make_shared<std::promise<Ran>>();
    auto ran = done->get_future();
    std::thread([done, shot = (folder_ / "shot.png").string(), tmp = "TMPDIR=" + folder_.string()] {
        done->set_value(run("screencapture", {"-l4242", shot}, {tmp}));
    }).detach();
    // Only a guard against the hang this test is about.
    ASSERT_EQ(ran.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "screencapture still waits on a program that never answers";
    EXPECT_EQ(ran.get().status, 1);
    EXPECT_FALSE(std::filesystem::exists(folder_ / "shot.png"));
    close(silent);
}

// On a busy machine a big window comes slowly: a program that keeps sending is waited for, however
// long the whole picture takes; only a silence as long as the bound ends the ask.
TEST_F(SystemPrograms, ScreencaptureWaitsForAProgramThatAnswersSlowlyButSteadily) {
    const int listener = program_socket(42, folder_);
    ASSERT_GE(listener, 0);
    // The slow program: a 64 x 64 window sent in eight pieces a second apart, so that the
    // whole answer takes longer than the bound on a silence.
    std::thread slow([listener] {
        const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        std::uint64_t number = 0;
        if (recv(connection, &number, sizeof number, MSG_WAITALL) == sizeof number) {
            const std::uint32_t size[2] = {64, 64};
            const std::vector<std::uint8_t> row_block(64 * 64 * 4 / 8, 0x80);
            bool sent = send(connection, size, sizeof size, MSG_NOSIGNAL) == sizeof size;
            for (int piece = 0; sent && piece < 8; ++piece) {
                std::this_thread::sleep_for(std::chrono::seconds(1));  // the program's pace, not a wait
                sent = send(connection, row_block.data(), row_block.size(), MSG_NOSIGNAL) ==
                       static_cast<ssize_t>(row_block.size());
            }
        }
        close(connection);
    });
    const Ran ran = run("screencapture", {"-l4200", (folder_ / "shot.png").string()}, {"TMPDIR=" + folder_.string()});
    slow.join();
    close(listener);
    EXPECT_EQ(ran.status, 0) << ran.output;
    EXPECT_TRUE(std::filesystem::exists(folder_ / "shot.png"));
}

}  // namespace
