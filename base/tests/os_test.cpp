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
#include <initializer_list>
#include <string>
#include <vector>

#if defined(__linux__)
#include "tessal_test/child_start.hpp"
#endif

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
// here), ignored or blocked. The child reports them from Linux's process files.
#if defined(__linux__)
TEST(Os, AChildStartsWithOnlyItsStandardDescriptorsAndDefaultSignals) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("os-child-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::filesystem::path report = folder / "report";
    const auto argv_text = tessal::testing::reporting_child(report);
    std::vector<char*> argv;
    for (const std::string& a : argv_text)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t child = -1;
    {
        tessal::testing::InheritableStrays strays(folder / "stray");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        ASSERT_FALSE(base::os::keep_only_standard_descriptors(actions, attributes));
        ASSERT_EQ(::posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ), 0);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const auto start = tessal::testing::read_child_start(report);
    ASSERT_TRUE(start) << "no whole report";
    EXPECT_EQ(start->descriptors, std::vector<std::string>{});
    EXPECT_FALSE(start->ignores(SIGPIPE));
    EXPECT_EQ(start->blocked, 0u);
    std::filesystem::remove_all(folder);
}
#endif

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
