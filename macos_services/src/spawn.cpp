// posix_spawn as on a Mac: the Mac's own system programs are the stand-in's programs, found in
// the folder `system_bin` beside this library's own folder (<build>/lib and <build>/system_bin,
// or <prefix>/lib and <prefix>/system_bin once installed), never through PATH (on Debian PATH
// finds kbd's `open`, which opens a virtual console).
#include <dlfcn.h>
#include <spawn.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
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

// `system_bin` beside the folder of this library, as the loader found it; empty when unknown.
std::string find_system_bin() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&macos_services_posix_spawn), &info) == 0 || !info.dli_fname)
        return {};
    char* real = ::realpath(info.dli_fname, nullptr);
    if (!real)
        return {};
    std::string library(real);
    std::free(real);
    const auto library_folder = library.rfind('/');
    const auto parent = library_folder == std::string::npos || library_folder == 0
                            ? std::string::npos
                            : library.rfind('/', library_folder - 1);
    if (parent == std::string::npos)
        return {};
    return library.substr(0, parent) + "/system_bin";
}

const std::string& system_bin() {
    static const std::string folder = find_system_bin();
    return folder;
}

// The program to run for `path`: the stand-in's for a Mac system program (empty when its folder
// is unknown), else none: `path` itself.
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
        if (system_bin().empty())
            return std::string();
        return system_bin() + "/" + std::string(program.name);
    }
    return std::nullopt;
}

}  // namespace

extern "C" int macos_services_posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* file_actions,
                                          const posix_spawnattr_t* attributes, char* const argv[], char* const envp[]) {
    if (path) {
        if (auto program = stand_in_for(path))
            return program->empty() ? ENOENT
                                    : ::posix_spawn(pid, program->c_str(), file_actions, attributes, argv, envp);
    }
    return ::posix_spawn(pid, path, file_actions, attributes, argv, envp);
}

// A name with a slash is a path, never searched: the Mac's programs are mapped there too.
extern "C" int macos_services_posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* file_actions,
                                           const posix_spawnattr_t* attributes, char* const argv[],
                                           char* const envp[]) {
    if (file) {
        if (auto program = stand_in_for(file))
            return program->empty() ? ENOENT
                                    : ::posix_spawn(pid, program->c_str(), file_actions, attributes, argv, envp);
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
