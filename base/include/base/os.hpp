#pragma once
// What differs between Linux and macOS, in one place: descriptors that close on exec, starting a
// program (a child with only the descriptors it is given), socket writes that never raise
// SIGPIPE, the running executable's path and a signal's name. `os_linux.cpp` and `os_macos.cpp` are the
// two branches (the build takes one); product code calls these instead of either system's own
// extensions, and `scripts/portability` refuses the Linux-only names anywhere else.

#include <signal.h>
#include <spawn.h>
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include "base/expected.hpp"

namespace base::os {

// ---- Descriptors that close on exec ----

struct PipeEnds {
    int read = -1;
    int write = -1;
};

// A pipe whose two ends close on exec. The caller owns both.
base::Expected<PipeEnds, std::error_code> open_pipe();

// A socket that closes on exec and never raises SIGPIPE when written to with send_some. The
// caller owns it.
base::Expected<int, std::error_code> open_socket(int domain, int type, int protocol);

// The next pending connection of `listener`, as open_socket makes a socket; again after EINTR.
base::Expected<int, std::error_code> accept_connection(int listener);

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
// standard descriptors 0, 1 and 2 (as the actions leave them; one of this process's own that
// closes on exec and that no action replaces is closed, as exec closes it), whatever else this
// process has open without close-on-exec (a library's: libcurl's socket pairs), and start as a
// program started afresh: SIGPIPE at its default and no signal blocked, whatever this process
// set for itself (posix_spawn keeps an ignored signal ignored, and the caller's mask).
// start_program makes every child so. Call it after the other actions and attribute flags.
std::error_code keep_only_standard_descriptors(posix_spawn_file_actions_t& actions, posix_spawnattr_t& attributes);

// ---- Starting a program ----

// What one of the child's standard descriptors 0, 1 and 2 is.
struct StandardDescriptor {
    enum class From : std::uint8_t {
        Inherited,   // this process's own of the same number
        NullDevice,  // /dev/null, read or written as the number is
        Descriptor,  // `descriptor`, one of this process's, connected in its place
    };
    From from = From::Inherited;
    int descriptor = -1;
};
inline StandardDescriptor null_device() { return {StandardDescriptor::From::NullDevice, -1}; }
inline StandardDescriptor connected_to(int descriptor) { return {StandardDescriptor::From::Descriptor, descriptor}; }

// How the program the first argument names is found.
enum class ProgramLookup : std::uint8_t {
    ByPath,      // the path given, never searched
    SearchPath,  // a bare name looked up on this process's PATH, as posix_spawnp does
};

struct ProgramStart {
    std::vector<std::string> arguments;                   // the program first; never a shell's line
    std::optional<std::vector<std::string>> environment;  // "NAME=value"; none: this process's own
    std::optional<std::filesystem::path> working_folder;  // none: this process's
    std::array<StandardDescriptor, 3> standard{};         // the child's 0, 1 and 2
    ProgramLookup lookup = ProgramLookup::ByPath;
};

// Starts the program, not waited for: its process id. The child has only its standard
// descriptors and starts with SIGPIPE at its default and no signal blocked
// (keep_only_standard_descriptors). A descriptor to connect may itself be 0, 1 or 2 (a process
// started with those closed opens its pipes and files there): it still reaches the number it is
// connected to. The error keeps the system's errno (generic category): of making the start's
// actions, or of the start itself (ENOENT for a program that is not there, EACCES for one that
// cannot be run).
base::Expected<pid_t, std::error_code> start_program(const ProgramStart& start);

// This process's environment, "NAME=value" entries up to a null: what a start that names none
// passes on. A library on a Mac cannot reach `environ`, which is the program's alone.
char* const* process_environment();

// ---- The running executable ----

// The file of the running program, symbolic links resolved.
base::Expected<std::filesystem::path, std::error_code> running_executable();

// ---- Signals ----

// The signal's abbreviation in capitals without "SIG" ("KILL"), or none for a number the system
// does not name.
std::optional<std::string> signal_name(int signal);

}  // namespace base::os
