/*
 * Starts an Xvfb server for a test and runs other programs on its display. Each child is spawned
 * with posix_spawnp and gets a copy of this environment with DISPLAY replaced. Its standard output
 * goes to a pipe the parent reads (start_program, run_program) or to /dev/null (RunningProgram).
 * Xvfb reports its display number through -displayfd, and the other helpers take the resulting
 * ":N" string.
 */
#include "xvfb.hpp"

#include "desktop.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

extern char** environ;

namespace tessal::testing {

namespace {

// Reads until end of file or `timeout`; false on timeout.
bool read_all(int fd, std::string& out, std::chrono::milliseconds timeout, bool until_newline = false) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    char buffer[4096];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return false;
        pollfd p{fd, POLLIN, 0};
        // A timeout or an error from poll loops back, so only the deadline above, end of file or a
        // wanted newline ends the loop.
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            continue;
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            return true;
        out.append(buffer, static_cast<std::size_t>(n));
        // Lets the caller stop at the first full line without waiting for the writer to close the
        // pipe.
        if (until_newline && out.find('\n') != std::string::npos)
            return true;
    }
}

pid_t spawn(const std::vector<std::string>& argv, int out_fd, int close_fd, char** env) {
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes a copy of out_fd without close-on-exec, so it survives
    // exec.
    posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
    posix_spawn_file_actions_addclose(&actions, close_fd);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

}  // namespace

bool installed(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "/usr/bin:/bin";
    // The <= lets an empty last entry through: "/usr/bin:" checks /usr/bin/<program> and then the
    // bare name, relative to the current directory.
    for (std::size_t start = 0; start <= folders.size();) {
        std::size_t end = folders.find(':', start);
        if (end == std::string::npos)
            end = folders.size();
        auto candidate = std::filesystem::path(folders.substr(start, end - start)) / program;
        if (access(candidate.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

Xvfb::Xvfb(const std::vector<std::string>& extra_arguments) {
    if (!installed("Xvfb"))
        return;
    int fds[2];
    // O_CLOEXEC keeps both ends out of every spawned child; only the copy made below is inherited.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return;
    // -displayfd writes the number it chose once it takes connections; the descriptor handed
    // to it is a copy without close-on-exec.
    int child_fd = fcntl(fds[1], F_DUPFD, 10);
    std::vector<std::string> argv = {
        "Xvfb", "-displayfd", std::to_string(child_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp", "-noreset"};
    argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
    std::vector<char*> args;
    for (auto& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawnp(&pid_, "Xvfb", &actions, nullptr, args.data(), environ) != 0)
        pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    // Both write ends are closed here, so the read below reaches end of file if Xvfb exits without
    // writing a number.
    close(child_fd);
    close(fds[1]);
    std::string number;
    // Waits up to 10 s for the number: "7\n" makes the display ":7"; a timeout or an empty line
    // leaves display_ empty, so running() is false.
    if (pid_ > 0 && read_all(fds[0], number, std::chrono::seconds(10), true)) {
        number = number.substr(0, number.find('\n'));
        if (!number.empty())
            display_ = ":" + number;
    }
    close(fds[0]);
}

Xvfb::~Xvfb() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
}

namespace {

// This process's environment with DISPLAY set to `display`.
std::vector<std::string> environment_on(const std::string& display) {
    std::vector<std::string> env;
    // Every DISPLAY entry is dropped before the new one is appended, so the child sees exactly
    // one.
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0)
            env.emplace_back(*e);
    env.push_back("DISPLAY=" + display);
    return env;
}

// Spawns with `env`, standard output on `out_fd` (and `close_fd` closed in the child).
pid_t spawn_with(const std::vector<std::string>& argv, int out_fd, int close_fd, std::vector<std::string> env) {
    // env is taken by value because these pointers point into it, and it must outlive the spawn
    // call.
    std::vector<char*> pointers;
    for (auto& e : env)
        pointers.push_back(e.data());
    pointers.push_back(nullptr);
    return spawn(argv, out_fd, close_fd, pointers.data());
}

}  // namespace

StartedProgram start_program(const std::vector<std::string>& argv, const std::string& display) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return {};
    pid_t pid = spawn_with(argv, fds[1], fds[0], environment_on(display));
    // With its own write end closed, the parent's read reaches end of file once the child exits.
    close(fds[1]);
    if (pid < 0) {
        close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

ProgramResult run_program(const std::vector<std::string>& argv, const std::string& display,
                          std::chrono::milliseconds limit) {
    ProgramResult result;
    StartedProgram started = start_program(argv, display);
    if (started.pid < 0)
        return result;
    // On timeout the output read so far is kept and the child is killed, so status stays -1
    // because a killed process did not exit normally.
    bool finished = read_all(started.output, result.output, limit);
    close(started.output);
    if (!finished)
        kill(started.pid, SIGKILL);
    int status = 0;
    waitpid(started.pid, &status, 0);
    if (WIFEXITED(status))
        result.status = WEXITSTATUS(status);
    return result;
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const std::string& display) {
    // Dropped into /dev/null, not a pipe nobody reads: a write to it must not fail (the games a
    // launcher starts write to the output they inherit).
    const int dropped = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (dropped < 0)
        return;
    pid_ = spawn_with(argv, dropped, dropped, environment_on(display));
    ::close(dropped);
}

std::optional<int> RunningProgram::wait_for_exit(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        // WNOHANG makes this a poll every 20 ms; any nonzero result, an error included, clears
        // pid_, so the destructor never signals a process id that has been reaped.
        const pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended != 0) {
            pid_ = -1;
            // A child ended by a signal, or a failed waitpid, gives no status.
            return ended > 0 && WIFEXITED(status) ? std::optional<int>(WEXITSTATUS(status)) : std::nullopt;
        }
        if (std::chrono::steady_clock::now() >= end)
            return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return std::nullopt;
}

RunningProgram::~RunningProgram() {
    // A program still running is killed with SIGKILL and reaped with a blocking waitpid.
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

std::string find_window(const std::string& name, const std::string& display) {
    // Only a guard against a window that never comes: a busy machine may take long to map one.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        // xdotool prints one decimal window id per line; only the first is returned.
        ProgramResult found = run_program({"xdotool", "search", "--onlyvisible", "--name", name}, display);
        if (found.status == 0 && !found.output.empty())
            return found.output.substr(0, found.output.find('\n'));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return "";
}

bool ask_window_to_close(const std::string& window, const std::string& display) {
    // xcb_connect returns a connection object even when it fails, so the error path still has to
    // disconnect it.
    xcb_connection_t* xcb = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(xcb)) {
        xcb_disconnect(xcb);
        return false;
    }
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    // std::stoul reads the decimal id and throws on text that is not a number.
    message.window = static_cast<xcb_window_t>(std::stoul(window));
    message.type = intern_atom(xcb, "WM_PROTOCOLS");
    message.data.data32[0] = intern_atom(xcb, "WM_DELETE_WINDOW");
    message.data.data32[1] = XCB_CURRENT_TIME;
    // An empty event mask with no propagation sends the message to the client that created the
    // window; the checked request turns a window that is not there into an error, so the result is
    // false.
    xcb_generic_error_t* error =
        xcb_request_check(xcb, xcb_send_event_checked(xcb, 0, message.window, XCB_EVENT_MASK_NO_EVENT,
                                                      reinterpret_cast<const char*>(&message)));
    const bool sent = error == nullptr;
    std::free(error);
    xcb_disconnect(xcb);
    return sent;
}

}  // namespace tessal::testing
