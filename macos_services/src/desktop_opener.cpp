// The desktop's opener: looked up at the paths Debian installs it at, never through PATH, and
// given one target that cannot be taken for an option (xdg-open and gio know no "--").
#include "desktop_opener.hpp"

#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace macos_services {

namespace {

constexpr const char* XDG_OPEN = "/usr/bin/xdg-open";
constexpr const char* GIO = "/usr/bin/gio";

}  // namespace

bool has_url_scheme(std::string_view text) {
    if (text.empty() || !std::isalpha(static_cast<unsigned char>(text.front())))
        return false;
    for (char c : text.substr(1)) {
        if (c == ':')
            return true;
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return false;
}

std::expected<std::vector<std::string>, std::string> desktop_open_command(std::string_view target) {
    if (!target.starts_with('/') && !has_url_scheme(target))
        return std::unexpected("not opening \"" + std::string(target) + "\": neither a URL nor an absolute path");
    if (const char* opener = std::getenv(OPENER_VARIABLE); opener && *opener) {
        if (*opener != '/')
            return std::unexpected(std::string(OPENER_VARIABLE) + " must be an absolute path, not \"" + opener + "\"");
        return std::vector<std::string>{opener, std::string(target)};
    }
    if (::access(XDG_OPEN, X_OK) == 0)
        return std::vector<std::string>{XDG_OPEN, std::string(target)};
    if (::access(GIO, X_OK) == 0)
        return std::vector<std::string>{GIO, "open", std::string(target)};
    return std::unexpected("no desktop opener to open \"" + std::string(target) +
                           "\": install xdg-utils (xdg-open) or libglib2.0-bin (gio)");
}

// The opener starts as the Mac's `open` would: in a session of its own, with its standard
// descriptors alone (not a library's socket left open without close-on-exec), SIGPIPE at its
// default and no signal blocked, whatever the program that asked has set for itself.
std::expected<pid_t, std::string> start_opener(const std::vector<std::string>& command) {
    std::vector<char*> argv;
    for (const std::string& a : command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, pipe;
    sigemptyset(&none);
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &pipe);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    int error = posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
    pid_t child = 0;
    if (error == 0)
        error = posix_spawn(&child, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return std::unexpected("cannot run " + command.front() + ": " + std::strerror(error));
    return child;
}

}  // namespace macos_services
