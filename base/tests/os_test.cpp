// The seam over what differs between Linux and macOS, this system's branch: descriptors born
// close-on-exec, socket writes to a peer that has gone that fail without SIGPIPE, the running
// executable and signal names. (The child that gets only its standard descriptors is the game's
// test, launcher/window/tests/session_test.cpp.)
#include "base/os.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <initializer_list>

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
