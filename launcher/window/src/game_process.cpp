/*
 * Starts a program as a child process and follows it until it ends. spawn builds the argument
 * list, the child's environment and, if asked, a pipe to its standard input, then returns a
 * GameProcess that owns the child's pid and the pipe's write end. write_input and close_input feed
 * that pipe, and try_wait polls for the exit without blocking, keeping the status once it is read.
 * run_bounded puts these together for a command that must end within a time limit.
 */
#include "launcher_window/game_process.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/os.hpp"

namespace launcher::window {

namespace {

// Turns a raw waitpid status into {code, signalled, signal}. A child killed by signal 9 gives {0,
// true, 9}; one that called exit(3) gives {3, false, 0}.
ExitStatus status_of(int raw) {
    if (WIFSIGNALED(raw))
        return {0, true, WTERMSIG(raw)};
    return {WEXITSTATUS(raw), false, 0};
}

}  // namespace

// A signalled status reads "signal: 9 (SIGKILL)" when signal_name gives "KILL", or just "signal:
// 9" when it knows no name. A normal exit reads "exit status: 3".
std::string ExitStatus::text() const {
    if (signalled) {
        const std::optional<std::string> name = base::os::signal_name(signal);
        return name ? fmt::format("signal: {} (SIG{})", signal, *name) : fmt::format("signal: {}", signal);
    }
    return fmt::format("exit status: {}", code);
}

// The program's own path goes first, as argument zero, before the caller's arguments.
std::expected<GameProcess, std::error_code> GameProcess::spawn(const SpawnOptions& options) {
    // Every program is named by its path (the game's, the system's `open` and `screencapture`):
    // nothing is looked up on PATH, where another program of the same name may come first.
    base::os::ProgramStart start;
    start.arguments.push_back(options.program.string());
    start.arguments.insert(start.arguments.end(), options.arguments.begin(), options.arguments.end());
    start.working_folder = options.working_directory;

    // Each inherited variable whose name extra_env sets is dropped, and the extra values are
    // appended after the rest. With "UZO_AUTH_URL=old" and "PATH=/bin" inherited and extra
    // ("UZO_AUTH_URL", "u"), the child gets "PATH=/bin" then "UZO_AUTH_URL=u". The "=" in the
    // prefix test keeps "UZO_AUTH_URLX=..." from matching.
    std::vector<std::string> env_text;
    for (char* const* e = base::os::process_environment(); e && *e; ++e) {
        std::string_view entry(*e);
        bool replaced = false;
        for (const auto& [name, value] : options.extra_env)
            if (entry.starts_with(name + "="))
                replaced = true;
        if (!replaced)
            env_text.emplace_back(entry);
    }
    for (const auto& [name, value] : options.extra_env)
        env_text.push_back(name + "=" + value);
    start.environment = std::move(env_text);

    // Both ends close-on-exec: the child gets the read end only as its descriptor 0.
    Fd read_end, write_end;
    // Without piped_input, write_end stays empty and the child keeps the inherited standard input.
    if (options.piped_input) {
        auto ends = base::os::open_pipe();
        if (!ends)
            return std::unexpected(ends.error());
        read_end = Fd(ends->read);
        write_end = Fd(ends->write);
        start.standard[0] = base::os::connected_to(read_end.get());
    }

    // Nothing above standard error reaches the child, whatever a library left open without
    // close-on-exec (libcurl's socket pairs among them).
    auto started = base::os::start_program(start);
    if (!started)
        return std::unexpected(started.error());
    return GameProcess(*started, std::move(write_end));
}

// Loops because write may take only part of the text; a write cut short by a signal (EINTR) is
// retried. Without a pipe it fails with bad_file_descriptor.
base::Expected<void, std::error_code> GameProcess::write_input(std::string_view text) {
    if (!input_)
        return std::unexpected(std::make_error_code(std::errc::bad_file_descriptor));
    while (!text.empty()) {
        // SIGPIPE is ignored by the window: a child that closed its input gives EPIPE here.
        const ssize_t written = ::write(input_.get(), text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(std::error_code(errno, std::generic_category()));
        }
        // After a partial write of 3 bytes out of 10, the next pass sends the other 7.
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// The moved-from object is left with pid -1, an empty pipe and no stored status.
GameProcess::GameProcess(GameProcess&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), input_(std::move(other.input_)), ended_(std::move(other.ended_)) {}

GameProcess& GameProcess::operator=(GameProcess&& other) noexcept {
    pid_ = std::exchange(other.pid_, -1);
    input_ = std::move(other.input_);
    ended_ = std::move(other.ended_);
    return *this;
}

// The first status read is kept in ended_ and returned on every later call, because waitpid reaps
// a child only once. A zero from waitpid means the child is still running and gives an empty
// optional.
base::Expected<std::optional<ExitStatus>, std::error_code> GameProcess::try_wait() {
    if (ended_)
        return ended_;
    int raw = 0;
    const pid_t got = ::waitpid(pid_, &raw, WNOHANG);
    if (got < 0)
        return std::unexpected(std::error_code(errno, std::generic_category()));
    if (got == 0)
        return std::optional<ExitStatus>();
    ended_ = status_of(raw);
    return ended_;
}

// Polls the child every 5 ms until it ends or the steady-clock deadline passes. At the deadline
// the child is killed with SIGKILL and reaped with a blocking wait, and the call returns
// timed_out.
base::Expected<ExitStatus, std::error_code> run_bounded(const SpawnOptions& options, std::chrono::nanoseconds limit) {
    auto child = GameProcess::spawn(options);
    if (!child)
        return std::unexpected(child.error());
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        auto polled = child->try_wait();
        if (!polled)
            return std::unexpected(polled.error());
        if (*polled)
            return **polled;
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child->pid(), SIGKILL);
            int raw = 0;
            ::waitpid(child->pid(), &raw, 0);
            return std::unexpected(std::make_error_code(std::errc::timed_out));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

}  // namespace launcher::window
