// posix_spawn as on a Mac: the Mac's own system programs are the stand-in's programs, found at
// the absolute path the build recorded for them, never through PATH (on Debian PATH finds
// kbd's `open`, which opens a virtual console).
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "macos_services/testing/programs.hpp"

#undef posix_spawn  // the system's own, called below
#undef posix_spawnp

namespace {

// The Mac's path of each program and the stand-in's name for it.
struct SystemProgram {
    std::string_view mac_path;
    std::string_view name;
};
constexpr SystemProgram SYSTEM_PROGRAMS[] = {
    {"/usr/bin/open", "open"},
    {"/usr/bin/defaults", "defaults"},
    {"/usr/sbin/screencapture", "screencapture"},
};

struct Replacements {
    std::mutex mutex;
    std::map<std::string, std::string, std::less<>> programs;
};
Replacements& replacements() {
    static auto* r = new Replacements;
    return *r;
}

// The program to run for `path`: the stand-in's for a Mac system program, else `path` itself.
std::optional<std::string> stand_in_for(std::string_view path) {
    for (const SystemProgram& program : SYSTEM_PROGRAMS) {
        if (program.mac_path != path)
            continue;
        {
            std::lock_guard lock(replacements().mutex);
            auto found = replacements().programs.find(path);
            if (found != replacements().programs.end())
                return found->second;
        }
        return std::string(MACOS_SERVICES_SYSTEM_BIN) + "/" + std::string(program.name);
    }
    return std::nullopt;
}

}  // namespace

extern "C" int macos_services_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* file_actions,
                                          const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    if (path) {
        if (auto program = stand_in_for(path))
            return ::posix_spawn(pid, program->c_str(), file_actions, attributes, argv, envp);
    }
    return ::posix_spawn(pid, path, file_actions, attributes, argv, envp);
}

// A name with a slash is a path, never searched: the Mac's programs are mapped there too.
extern "C" int macos_services_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* file_actions,
                                           const posix_spawnattr_t* attributes, char* const argv[],
                                           char* const envp[]) {
    if (file) {
        if (auto program = stand_in_for(file))
            return ::posix_spawn(pid, program->c_str(), file_actions, attributes, argv, envp);
    }
    return ::posix_spawnp(pid, file, file_actions, attributes, argv, envp);
}

namespace macos_services::testing {

void replace_system_program(const std::string& mac_path, std::optional<std::string> replacement) {
    std::lock_guard lock(replacements().mutex);
    if (replacement)
        replacements().programs[mac_path] = std::move(*replacement);
    else
        replacements().programs.erase(mac_path);
}

}  // namespace macos_services::testing
