// The macOS branch of base/os.hpp (os_linux.cpp is the other), written with what the SDK of
// macOS 13 has. Only the Apple build compiles it, and it has not yet been built on a Mac.
#include <crt_externs.h>
#include <fcntl.h>
#include <limits.h>
#include <mach-o/dyld.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/expected.hpp"
#include "base/os.hpp"
#include "child_signals.hpp"
#include "spawn_call.hpp"

namespace base::os {

namespace {

std::error_code last_error() { return {errno, std::generic_category()}; }

// macOS makes no descriptor close-on-exec at birth: the flag follows at once. A fork in another
// thread between the two calls could inherit it; the children the product starts through
// keep_only_standard_descriptors close it anyway.
bool set_close_on_exec(int fd) {
    const int flags = ::fcntl(fd, F_GETFD);
    return flags >= 0 && ::fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

// The socket itself never raises SIGPIPE, whoever writes to it and however.
bool set_no_sigpipe(int fd) {
    int one = 1;
    return ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one) == 0;
}

// A socket just made or accepted, given both flags; closed when either fails.
base::Expected<int, std::error_code> quiet_socket(int fd) {
    if (fd < 0)
        return std::unexpected(last_error());
    if (!set_close_on_exec(fd) || !set_no_sigpipe(fd)) {
        const std::error_code error = last_error();
        ::close(fd);
        return std::unexpected(error);
    }
    return fd;
}

}  // namespace

// ---- Descriptors that close on exec ----

base::Expected<PipeEnds, std::error_code> open_pipe() {
    int ends[2];
    if (::pipe(ends) != 0)
        return std::unexpected(last_error());
    if (!set_close_on_exec(ends[0]) || !set_close_on_exec(ends[1])) {
        const std::error_code error = last_error();
        ::close(ends[0]);
        ::close(ends[1]);
        return std::unexpected(error);
    }
    return PipeEnds{ends[0], ends[1]};
}

base::Expected<int, std::error_code> open_socket(int domain, int type, int protocol) {
    return quiet_socket(::socket(domain, type, protocol));
}

base::Expected<int, std::error_code> accept_connection(int listener) {
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        if (fd >= 0)
            return quiet_socket(fd);
        if (errno != EINTR)
            return std::unexpected(last_error());
    }
}

// ---- Writes that never raise SIGPIPE ----

// The socket carries SO_NOSIGPIPE (open_socket, accept_connection).
ssize_t send_some(int socket, std::span<const char> bytes) { return ::send(socket, bytes.data(), bytes.size(), 0); }

// Nothing to do for the thread: every socket of open_socket carries SO_NOSIGPIPE, which holds for
// a library's plain write(2) as well.
QuietSocketWrites::QuietSocketWrites() = default;
QuietSocketWrites::~QuietSocketWrites() = default;

// ---- A child with only the descriptors it is given ----

// POSIX_SPAWN_CLOEXEC_DEFAULT closes in the child every descriptor the actions do not name,
// the standard ones too; one the actions open or duplicate onto 0, 1 or 2 is named. Of this
// process's own 0, 1 and 2, those open without close-on-exec are named to be inherited (a closed
// one would make the spawn fail), as a plain exec keeps them. One that closes on exec stays out,
// as a plain exec closes it: a parent started with 1 or 2 closed may hold a pipe's end there, and
// a child that kept the write end of its own input would never read its end.
std::error_code keep_only_standard_descriptors(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes) {
    short flags = 0;
    if (const int error = posix_spawnattr_getflags(&attributes, &flags); error != 0)
        return {error, std::generic_category()};
    if (const int error =
            posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_CLOEXEC_DEFAULT));
        error != 0)
        return {error, std::generic_category()};
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        const int flags_of_fd = ::fcntl(fd, F_GETFD);
        if (flags_of_fd == -1 || (flags_of_fd & FD_CLOEXEC) != 0)
            continue;
        if (const int error = posix_spawn_file_actions_addinherit_np(&actions, fd); error != 0)
            return {error, std::generic_category()};
    }
    return detail::start_with_default_signals(attributes);
}

// ---- Starting a program ----

namespace detail {

int spawn(pid_t& pid, const char* program, bool search_path, const posix_spawn_file_actions_t& actions,
          const posix_spawnattr_t& attributes, char* const arguments[], char* const environment[]) {
    char* const* const env = environment != nullptr ? environment : process_environment();
    return search_path ? ::posix_spawnp(&pid, program, &actions, &attributes, arguments, env)
                       : ::posix_spawn(&pid, program, &actions, &attributes, arguments, env);
}

}  // namespace detail

// A library reaches the process's environment through _NSGetEnviron: `environ` is the program's.
char* const* process_environment() { return *_NSGetEnviron(); }

// ---- The running executable ----

base::Expected<std::filesystem::path, std::error_code> running_executable() {
    // The path the program was started by, which may be relative or pass through links.
    std::string started(PATH_MAX, '\0');
    std::uint32_t size = static_cast<std::uint32_t>(started.size());
    if (_NSGetExecutablePath(started.data(), &size) != 0) {
        started.assign(size, '\0');  // `size` is now the length it needs
        if (_NSGetExecutablePath(started.data(), &size) != 0)
            return std::unexpected(std::make_error_code(std::errc::filename_too_long));
    }
    started.resize(::strlen(started.c_str()));
    char resolved[PATH_MAX];
    if (::realpath(started.c_str(), resolved) == nullptr)
        return std::unexpected(last_error());
    return std::filesystem::path(resolved);
}

// ---- Signals ----

// sys_signame spells them in lower case ("kill").
std::optional<std::string> signal_name(int signal) {
    if (signal <= 0 || signal >= NSIG || sys_signame[signal] == nullptr)
        return std::nullopt;
    std::string name = sys_signame[signal];
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

}  // namespace base::os
