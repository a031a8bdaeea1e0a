#pragma once
// What differs between Linux and macOS, in one place: descriptors that close on exec, a child
// that starts with only the descriptors it is given, socket writes that never raise SIGPIPE,
// the running executable's path and a signal's name. `os_linux.cpp` and `os_macos.cpp` are the
// two branches (the build takes one); product code calls these instead of either system's own
// extensions, and `scripts/portability` refuses the Linux-only names anywhere else.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>

namespace base::os {

// ---- Descriptors that close on exec ----

struct PipeEnds {
    int read = -1;
    int write = -1;
};

// A pipe whose two ends close on exec. The caller owns both.
std::expected<PipeEnds, std::error_code> open_pipe();

// A socket that closes on exec and never raises SIGPIPE when written to with send_some. The
// caller owns it.
std::expected<int, std::error_code> open_socket(int domain, int type, int protocol);

// The next pending connection of `listener`, as open_socket makes a socket; again after EINTR.
std::expected<int, std::error_code> accept_connection(int listener);

// ---- Writes that never raise SIGPIPE ----

// send(2) of as much of `bytes` as the socket takes: a peer that has gone gives -1 with EPIPE.
ssize_t send_some(int socket, std::span<const char> bytes);

// While it lives, writes of this thread to the sockets of open_socket raise no SIGPIPE, also
// those of a library that writes with plain write(2) (a TLS library does). Not movable: it
// belongs to the scope and the thread that made it.
class QuietSocketWrites {
public:
    QuietSocketWrites();
    ~QuietSocketWrites();
    QuietSocketWrites(const QuietSocketWrites&) = delete;
    QuietSocketWrites& operator=(const QuietSocketWrites&) = delete;

private:
    // The Linux branch's; the macOS branch needs none.
    [[maybe_unused]] sigset_t pipe_{};
    [[maybe_unused]] sigset_t old_{};
    [[maybe_unused]] bool was_pending_ = false;
};

// ---- A child with only the descriptors it is given ----

// Makes the child that posix_spawn starts with these actions and attributes have only its
// standard descriptors 0, 1 and 2 (as the actions leave them), whatever else this process has
// open without close-on-exec (a library's: libcurl's socket pairs), and start as a program
// started afresh: SIGPIPE at its default and no signal blocked, whatever this process set for
// itself (posix_spawn keeps an ignored signal ignored, and the caller's mask). Every program the
// product starts goes through it. Call it after the other actions and attribute flags.
std::error_code keep_only_standard_descriptors(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes);

// ---- The running executable ----

// The file of the running program, symbolic links resolved.
std::expected<std::filesystem::path, std::error_code> running_executable();

// ---- Signals ----

// The signal's abbreviation in capitals without "SIG" ("KILL"), or none for a number the system
// does not name.
std::optional<std::string> signal_name(int signal);

}  // namespace base::os
