// The seam over what differs between Linux and macOS, this system's branch: descriptors born
// close-on-exec, socket writes to a peer that has gone that fail without SIGPIPE, the running
// executable and signal names, and the child that gets only its standard descriptors and
// default signals (the game's start is launcher/window/tests/session_test.cpp's).
#include "base/os.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#if defined(__linux__)
#include "tessal_test/child_start.hpp"
#endif
#include "tessal_test/eventually.hpp"

extern char** environ;

namespace {

bool close_on_exec(int fd) { return (::fcntl(fd, F_GETFD) & FD_CLOEXEC) != 0; }

// A listener on 127.0.0.1 and a client connected to it, both from the seam, and the accepted end.
struct Connection {
    int listener = -1;
    int client = -1;
    int accepted = -1;

    Connection() {
        auto made = base::os::open_socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_TRUE(made);
        listener = made.value_or(-1);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(::listen(listener, 1), 0);
        EXPECT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
        made = base::os::open_socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_TRUE(made);
        client = made.value_or(-1);
        EXPECT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        made = base::os::accept_connection(listener);
        EXPECT_TRUE(made);
        accepted = made.value_or(-1);
    }
    ~Connection() {
        for (int fd : {listener, client, accepted})
            if (fd >= 0)
                ::close(fd);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

TEST(Os, DescriptorsAreBornCloseOnExec) {
    auto pipe = base::os::open_pipe();
    ASSERT_TRUE(pipe) << pipe.error().message();
    EXPECT_TRUE(close_on_exec(pipe->read));
    EXPECT_TRUE(close_on_exec(pipe->write));
    ASSERT_EQ(::write(pipe->write, "x", 1), 1);
    char byte = 0;
    EXPECT_EQ(::read(pipe->read, &byte, 1), 1);
    EXPECT_EQ(byte, 'x');
    ::close(pipe->read);
    ::close(pipe->write);

    const Connection connection;
    EXPECT_TRUE(close_on_exec(connection.listener));
    EXPECT_TRUE(close_on_exec(connection.client));
    EXPECT_TRUE(close_on_exec(connection.accepted));
}

// Writes to the client until one fails, the accepted end closed; the error's errno, 0 when
// none failed before the hang guard.
int write_until_refused(bool plain_write) {
    Connection connection;
    ::close(connection.accepted);
    connection.accepted = -1;
    const char bytes[] = "after the peer left";
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < guard) {
        const ssize_t n = plain_write ? ::write(connection.client, bytes, sizeof bytes)
                                      : base::os::send_some(connection.client, bytes);
        if (n < 0)
            return errno;
    }
    return 0;
}

bool sigpipe_blocked_or_pending() {
    sigset_t set;
    pthread_sigmask(SIG_SETMASK, nullptr, &set);
    const bool blocked = sigismember(&set, SIGPIPE) == 1;
    sigpending(&set);
    return blocked || sigismember(&set, SIGPIPE) == 1;
}

// Each in a child with SIGPIPE at its default, which would end it: the child ends with status 0
// only when the write failed with EPIPE and left nothing blocked or pending behind.
TEST(Os, WritesToAPeerThatLeftFailWithoutSigpipe) {
    struct Case {
        const char* name;
        bool plain_write_under_guard;
    };
    const Case cases[] = {
        {"send_some", false},
        {"a library's write(2) while QuietSocketWrites lives", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                ::signal(SIGPIPE, SIG_DFL);
                int error = 0;
                if (c.plain_write_under_guard) {
                    const base::os::QuietSocketWrites quiet;
                    error = write_until_refused(true);
                } else {
                    error = write_until_refused(false);
                }
                std::exit(error == EPIPE && !sigpipe_blocked_or_pending() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }
}

// A child started through the seam has its standard descriptors alone, SIGPIPE at its default
// and no signal blocked, whatever this process left open without close-on-exec (at 3 and at 100
// here), ignored or blocked: started by start_program, or by posix_spawn with the actions and
// attributes keep_only_standard_descriptors made. The child reports them from Linux's process
// files.
#if defined(__linux__)
TEST(Os, AChildStartsWithOnlyItsStandardDescriptorsAndDefaultSignals) {
    struct Case {
        const char* name;
        pid_t (*start)(const std::vector<std::string>& argv);
    };
    const Case cases[] = {
        {"start_program",
         [](const std::vector<std::string>& argv) {
             base::os::ProgramStart start;
             start.arguments = argv;
             auto started = base::os::start_program(start);
             EXPECT_TRUE(started) << started.error().message();
             return started.value_or(-1);
         }},
        {"keep_only_standard_descriptors",
         [](const std::vector<std::string>& argv_text) {
             std::vector<char*> argv;
             for (const std::string& a : argv_text)
                 argv.push_back(const_cast<char*>(a.c_str()));
             argv.push_back(nullptr);
             posix_spawn_file_actions_t actions;
             posix_spawn_file_actions_init(&actions);
             posix_spawnattr_t attributes;
             posix_spawnattr_init(&attributes);
             pid_t child = -1;
             EXPECT_FALSE(base::os::keep_only_standard_descriptors(actions, attributes));
             EXPECT_EQ(::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ), 0);
             posix_spawnattr_destroy(&attributes);
             posix_spawn_file_actions_destroy(&actions);
             return child;
         }},
    };
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("os-child-" + std::to_string(::getpid()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::filesystem::path report = folder / "report";
        pid_t child = -1;
        {
            tessal::testing::InheritableStrays strays(folder / "stray");
            child = c.start(tessal::testing::reporting_child(report));
        }
        ASSERT_GT(child, 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(tessal::testing::started_afresh(report));
    }
    std::filesystem::remove_all(folder);
}
#endif

// The flags a caller set before keep_only_standard_descriptors stay set beside its own, every one
// of them: on a Mac its own include the one that closes every other descriptor in the child.
TEST(Os, KeepingOnlyStandardDescriptorsKeepsTheFlagsAlreadySet) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    constexpr short CALLERS = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_RESETIDS;
    ASSERT_EQ(posix_spawnattr_setflags(&attributes, CALLERS), 0);
    EXPECT_FALSE(base::os::keep_only_standard_descriptors(actions, attributes));
    short flags = 0;
    EXPECT_EQ(posix_spawnattr_getflags(&attributes, &flags), 0);
    EXPECT_EQ(flags & CALLERS, CALLERS);
    EXPECT_EQ(flags & (POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
#if defined(__APPLE__)
    EXPECT_EQ(flags & POSIX_SPAWN_CLOEXEC_DEFAULT, POSIX_SPAWN_CLOEXEC_DEFAULT);
#endif
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
}

// The two pipes of a run: the child's input is written to `input`'s write end, its output read
// from `output`'s read end.
struct RunPipes {
    base::os::PipeEnds input, output;
};
using Connect = std::function<void(base::os::ProgramStart&, const RunPipes&)>;

// /bin/sh running `script`, started as `connect` makes its start (by default its standard output
// to the output pipe), fed `input` and read to its end: what it wrote, and its exit status.
struct ShellRun {
    std::string output;
    int status = -1;
};
ShellRun run_shell(const std::string& script, const Connect& connect, std::string_view input) {
    ShellRun run;
    auto in = base::os::open_pipe();
    auto out = base::os::open_pipe();
    EXPECT_TRUE(in && out);
    if (!in || !out)
        return run;
    const RunPipes pipes{*in, *out};
    base::os::ProgramStart start;
    start.arguments = {"/bin/sh", "-c", script};
    start.standard[1] = base::os::connected_to(out->write);
    connect(start, pipes);
    auto child = base::os::start_program(start);
    ::close(out->write);
    ::close(in->read);
    EXPECT_TRUE(child) << child.error().message();
    if (child && !input.empty()) {
        EXPECT_EQ(::write(in->write, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    }
    ::close(in->write);
    char buffer[256];
    for (ssize_t n; (n = ::read(out->read, buffer, sizeof buffer)) > 0;)
        run.output.append(buffer, static_cast<std::size_t>(n));
    ::close(out->read);
    if (child) {
        EXPECT_EQ(::waitpid(*child, &run.status, 0), *child);
    }
    return run;
}

// What a start connects, each case a shell line that shows it: the working folder, the
// environment given (none at all is no variable, not this process's) or this process's own,
// standard input from a pipe or from nothing (read as an empty file), and standard error
// connected in standard output's place (then written into nothing).
TEST(Os, AStartedProgramGetsWhatItsStartNames) {
    const std::filesystem::path folder =
        std::filesystem::canonical(std::filesystem::temp_directory_path()) / ("os-start-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::setenv("TESSAL_OS_START", "own", 1), 0);
    using base::os::connected_to;
    using base::os::null_device;
    using base::os::ProgramStart;
    struct Case {
        const char* name;
        std::string script;
        Connect connect;
        std::string input;
        std::string output;
    };
    const Connect as_is = [](ProgramStart&, const RunPipes&) {};
    const Case cases[] = {
        {"working folder", "pwd", [&](ProgramStart& s, const RunPipes&) { s.working_folder = folder; }, "",
         folder.string() + "\n"},
        {"this process's folder", "pwd", as_is, "", std::filesystem::current_path().string() + "\n"},
        {"environment given", "echo \"${TESSAL_OS_START-none}:$ONLY\"",
         [](ProgramStart& s, const RunPipes&) { s.environment = std::vector<std::string>{"ONLY=given"}; }, "",
         "none:given\n"},
        {"no environment at all", "echo \"${TESSAL_OS_START-none}\"",
         [](ProgramStart& s, const RunPipes&) { s.environment = std::vector<std::string>{}; }, "", "none\n"},
        {"own environment", "echo \"$TESSAL_OS_START\"", as_is, "", "own\n"},
        {"input from a pipe", "cat",
         [](ProgramStart& s, const RunPipes& p) { s.standard[0] = connected_to(p.input.read); }, "fed\nthrough",
         "fed\nthrough"},
        {"input from nothing, read to its end", "cat; echo \"read $?\"",
         [](ProgramStart& s, const RunPipes&) { s.standard[0] = null_device(); }, "", "read 0\n"},
        {"error in output's place, output into nothing", "echo out; echo \"err $?\" >&2",
         [](ProgramStart& s, const RunPipes& p) {
             s.standard[1] = null_device();
             s.standard[2] = connected_to(p.output.write);
         },
         "", "err 0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ShellRun run = run_shell(c.script, c.connect, c.input);
        EXPECT_EQ(run.output, c.output);
        EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0) << run.status;
    }
    ::unsetenv("TESSAL_OS_START");
    std::filesystem::remove_all(folder);
}

// One run of a child whose parent has some of 0, 1 and 2 closed: which (bits 0 to 2), whether the
// parent opens the file before the pipe, and the child's descriptor connected to the file (1 or
// 2; the other writes into nothing).
struct ClosedRun {
    unsigned closed = 0;
    bool file_first = true;
    int into = STDOUT_FILENO;
};

// In a process of its own: closes what `run` says, opens `output` and a pipe in its order, and
// starts a shell that copies its input into the file, fed "fed\n" through the pipe. 0 when the
// shell read to the end of its input and ended well; another number says where it failed.
int run_with_closed(const ClosedRun& run, const std::filesystem::path& output) {
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
        if ((run.closed >> fd & 1U) != 0)
            ::close(fd);
    const auto open_file = [&] { return ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); };
    const int early_file = run.file_first ? open_file() : -1;
    const auto pipe = base::os::open_pipe();
    const int file = run.file_first ? early_file : open_file();
    if (file < 0 || !pipe)
        return 2;
    const std::string into = std::to_string(run.into);
    base::os::ProgramStart start;
    start.arguments = {"/bin/sh", "-c", "cat >&" + into + " && echo end >&" + into};
    start.standard[0] = base::os::connected_to(pipe->read);
    start.standard[1] = base::os::null_device();
    start.standard[2] = base::os::null_device();
    start.standard[static_cast<std::size_t>(run.into)] = base::os::connected_to(file);
    const auto child = base::os::start_program(start);
    ::close(pipe->read);
    ::close(file);
    if (!child)
        return 3;
    const bool fed = ::write(pipe->write, "fed\n", 4) == 4;
    ::close(pipe->write);
    int status = -1;
    if (!tessal::testing::eventually([&] { return ::waitpid(*child, &status, WNOHANG) == *child; })) {
        ::kill(*child, SIGKILL);
        return 4;
    }
    return fed && WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 0 : 5;
}

// A process started with some of 0, 1 and 2 closed gets there the next descriptors it opens: the
// file and the pipe it connects to a child may be 0, 1 or 2 themselves, which the child's own 0,
// 1 and 2 replace. Each of the eight sets of closed ones, the file opened before the pipe or
// after, into the child's standard output or error, each run in a process of its own (a death
// test's): the child reads the pipe to its end (it keeps no copy of the write end) and writes
// into the file.
TEST(Os, AChildIsConnectedWhateverStandardDescriptorsItsParentHasClosed) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("os-closed-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    for (unsigned closed = 0; closed < 8; ++closed)
        for (const bool file_first : {true, false})
            for (const int into : {STDOUT_FILENO, STDERR_FILENO}) {
                const ClosedRun run{closed, file_first, into};
                std::string name = "closed:";
                for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd)
                    if ((closed >> fd & 1U) != 0)
                        name += " " + std::to_string(fd);
                name += file_first ? ", file first" : ", pipe first";
                name += ", into " + std::to_string(into);
                SCOPED_TRACE(name);
                const auto output = folder / "output";
                std::filesystem::remove(output);
                EXPECT_EXIT(std::_Exit(run_with_closed(run, output)), ::testing::ExitedWithCode(0), "");
                std::ifstream in(output);
                EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "fed\nend\n");
            }
    std::filesystem::remove_all(folder);
}

// A program is found by its path, or by name on PATH only when asked; one that is not there (or
// cannot be run) is an error that keeps errno.
TEST(Os, AProgramIsFoundOnPathOnlyWhenAsked) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("os-lookup-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path plain_file = folder / "not-a-program";
    { std::ofstream(plain_file) << "exit 0\n"; }
    using base::os::ProgramLookup;
    struct Case {
        std::vector<std::string> arguments;
        ProgramLookup lookup;
        int error;  // 0: started, and ended with status 0
    };
    const Case cases[] = {
        {{"/bin/sh", "-c", "exit 0"}, ProgramLookup::ByPath, 0},
        {{"sh", "-c", "exit 0"}, ProgramLookup::SearchPath, 0},
        {{"sh", "-c", "exit 0"}, ProgramLookup::ByPath, ENOENT},
        {{"/nonexistent/program"}, ProgramLookup::ByPath, ENOENT},
        {{"/nonexistent/program"}, ProgramLookup::SearchPath, ENOENT},
        {{"tessal-no-such-program"}, ProgramLookup::SearchPath, ENOENT},
        {{plain_file.string()}, ProgramLookup::ByPath, EACCES},
        {{}, ProgramLookup::ByPath, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments) + (c.lookup == ProgramLookup::SearchPath ? " on PATH" : ""));
        base::os::ProgramStart start;
        start.arguments = c.arguments;
        start.lookup = c.lookup;
        const auto started = base::os::start_program(start);
        if (c.error != 0) {
            ASSERT_FALSE(started);
            EXPECT_EQ(started.error(), std::error_code(c.error, std::generic_category())) << started.error().message();
            continue;
        }
        ASSERT_TRUE(started) << started.error().message();
        int status = -1;
        ASSERT_EQ(::waitpid(*started, &status, 0), *started);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    std::filesystem::remove_all(folder);
}

TEST(Os, KnowsTheRunningExecutable) {
    auto exe = base::os::running_executable();
    ASSERT_TRUE(exe) << exe.error().message();
    EXPECT_TRUE(exe->is_absolute());
    EXPECT_EQ(exe->filename(), "base_tests");
}

TEST(Os, NamesSignalsInCapitalsWithoutSig) {
    struct Case {
        int signal;
        std::optional<std::string> name;
    };
    const Case cases[] = {
        {SIGKILL, "KILL"}, {SIGSEGV, "SEGV"}, {SIGPIPE, "PIPE"},
        {SIGTERM, "TERM"}, {0, std::nullopt}, {-1, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(base::os::signal_name(c.signal), c.name) << c.signal;
}

}  // namespace
