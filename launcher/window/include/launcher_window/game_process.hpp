// The started game: a child process the launcher watches without waiting and never kills.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/expected.hpp"
#include "launcher/files.hpp"

namespace launcher::window {

// How a process ended: an exit code, or the signal that ended it.
struct ExitStatus {
    int code = 0;
    bool signalled = false;
    int signal = 0;

    bool success() const { return !signalled && code == 0; }
    // "exit status: N" or "signal: N (NAME)".
    std::string text() const;
};

struct SpawnOptions {
    std::filesystem::path program;
    std::vector<std::string> arguments;                          // after the program name
    std::vector<std::pair<std::string, std::string>> extra_env;  // added to this process's own
    std::optional<std::filesystem::path> working_directory;
    bool piped_input = false;  // standard input from a pipe the parent writes (else inherited)
    // Fills the padding after `piped_input`, so that an expected's flag lies past the record
    // (base/expected.hpp).
    std::array<char, 7> tail{};
};

class GameProcess {
public:
    // Started from an argument vector (never a shell) by base::os::start_program; standard
    // streams inherited, except a piped standard input when asked.
    static std::expected<GameProcess, std::error_code> spawn(const SpawnOptions& options);

    GameProcess(GameProcess&& other) noexcept;
    GameProcess& operator=(GameProcess&& other) noexcept;
    GameProcess(const GameProcess&) = delete;
    GameProcess& operator=(const GameProcess&) = delete;
    // Leaves the process running; a dropped child is not reaped here.
    ~GameProcess() = default;

    pid_t pid() const { return pid_; }
    // None while it runs; its status once it has ended; the system's error when the poll fails.
    base::Expected<std::optional<ExitStatus>, std::error_code> try_wait();
    // The whole text into the piped standard input (an error without a pipe).
    base::Expected<void, std::error_code> write_input(std::string_view text);
    // Closes our end of the pipe: the child reads the end of its input.
    void close_input() { input_ = Fd(); }

private:
    GameProcess(pid_t pid, Fd input) : pid_(pid), input_(std::move(input)) {}
    pid_t pid_ = -1;
    Fd input_;
    std::optional<ExitStatus> ended_;
};
// Its own factory names it while it is incomplete: the check stands here (base/expected.hpp).
static_assert(base::FlagOutsideValues<GameProcess, std::error_code>);

// Runs a program and waits for it at most `limit`; a timeout kills it and is an error
// (std::errc::timed_out).
base::Expected<ExitStatus, std::error_code> run_bounded(const SpawnOptions& options, std::chrono::nanoseconds limit);

}  // namespace launcher::window
