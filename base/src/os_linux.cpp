// The Linux branch of base/os.hpp (os_macos.cpp is the other). Only this file and the stand-in
// of the macOS services may call what Linux alone has.
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "base/expected.hpp"
#include "base/os.hpp"
#include "child_signals.hpp"
#include "spawn_call.hpp"

extern char** environ;

// A Mac's own programs (`/usr/bin/open`, `/usr/bin/defaults`) are, on this system, those of the
// stand-in of the macOS services, which its spawn runs in their place; a program that links the
// stand-in has these, one that does not (base's own tests) starts everything with the system's.
extern "C" int macos_services_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* file_actions,
                                          const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])
    __attribute__((weak));
extern "C" int macos_services_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* file_actions,
                                           const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])
    __attribute__((weak));

namespace base::os {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// Descriptors from 3 up are closed in the child, whatever their flags.
constexpr int FIRST_UNNAMED_DESCRIPTOR = STDERR_FILENO + 1;

}  // namespace

// ---- Descriptors that close on exec ----

base::Expected<PipeEnds, std::error_code> open_pipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return std::unexpected(last_error());
    return PipeEnds{ends[0], ends[1]};
}

base::Expected<int, std::error_code> open_socket(int domain, int type, int protocol) {
    const int fd = ::socket(domain, type | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return std::unexpected(last_error());
    return fd;
}

base::Expected<int, std::error_code> accept_connection(int listener) {
    for (;;) {
        const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd >= 0)
            return fd;
        if (errno != EINTR)
            return std::unexpected(last_error());
    }
}

// ---- Writes that never raise SIGPIPE ----

// Linux has no socket option against SIGPIPE: send says so on each call.
ssize_t send_some(int socket, std::span<const char> bytes) {
    return ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
}

// The signal is blocked in this thread, and one raised meanwhile is taken off the pending set
// before it is unblocked.
QuietSocketWrites::QuietSocketWrites() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &old_);
    sigset_t pending;
    sigpending(&pending);
    was_pending_ = sigismember(&pending, SIGPIPE) == 1;
}

QuietSocketWrites::~QuietSocketWrites() {
    if (!was_pending_) {
        sigset_t pending;
        sigpending(&pending);
        if (sigismember(&pending, SIGPIPE) == 1) {
            timespec zero{0, 0};
            sigtimedwait(&pipe_, nullptr, &zero);
        }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
}

// ---- A child with only the descriptors it is given ----

std::error_code keep_only_standard_descriptors(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes) {
    if (const int error = posix_spawn_file_actions_addclosefrom_np(&actions, FIRST_UNNAMED_DESCRIPTOR); error != 0)
        return {error, std::generic_category()};
    return detail::start_with_default_signals(attributes);
}

// ---- Starting a program ----

namespace detail {

int spawn(pid_t& pid, const char* program, bool search_path, const posix_spawn_file_actions_t& actions,
          const posix_spawnattr_t& attributes, char* const arguments[], char* const environment[]) {
    char* const* const env = environment != nullptr ? environment : process_environment();
    if (search_path)
        return macos_services_posix_spawnp != nullptr
                   ? macos_services_posix_spawnp(&pid, program, &actions, &attributes, arguments, env)
                   : ::posix_spawnp(&pid, program, &actions, &attributes, arguments, env);
    return macos_services_posix_spawn != nullptr
               ? macos_services_posix_spawn(&pid, program, &actions, &attributes, arguments, env)
               : ::posix_spawn(&pid, program, &actions, &attributes, arguments, env);
}

}  // namespace detail

char* const* process_environment() { return environ; }

// ---- The running executable ----

base::Expected<std::filesystem::path, std::error_code> running_executable() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return std::unexpected(error);
    return path;
}

// ---- Signals ----

std::optional<std::string> signal_name(int signal) {
    const char* name = sigabbrev_np(signal);
    if (name == nullptr)
        return std::nullopt;
    return std::string(name);
}

}  // namespace base::os
