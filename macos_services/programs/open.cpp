// `open` as a Mac has it, for what this project hands it: an application (a bundle folder or an
// executable) started with the arguments after --args, or files and URLs handed to the
// desktop's opener (xdg-open). Everything runs from argument vectors; nothing goes through a
// shell.
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

int run(const std::vector<std::string>& argv, bool wait) {
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    if (!wait)
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    int error = posix_spawnp(&child, args[0], nullptr, &attributes, args.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) {
        std::fprintf(stderr, "open: cannot run %s: %s\n", args[0], std::strerror(error));
        return 1;
    }
    if (!wait)
        return 0;
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// The program an application path names: an executable file, or a bundle's
// Contents/MacOS/<name without .app>.
std::optional<std::string> application_program(const std::string& target) {
    std::filesystem::path path(target);
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) {
        auto inside = path / "Contents" / "MacOS" / path.stem();
        if (access(inside.c_str(), X_OK) == 0)
            return inside.string();
        return std::nullopt;
    }
    if (std::filesystem::is_regular_file(path, error) && access(path.c_str(), X_OK) == 0)
        return path.string();
    return std::nullopt;
}

bool on_path(const char* program) {
    const char* path = std::getenv("PATH");
    std::string rest = path ? path : "";
    for (std::size_t start = 0; start <= rest.size();) {
        std::size_t end = rest.find(':', start);
        std::string folder = rest.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!folder.empty() && access((folder + "/" + program).c_str(), X_OK) == 0)
            return true;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> targets;
    std::vector<std::string> application_arguments;
    bool after_args = false;
    bool options_done = false;
    for (int i = 1; i < argc; ++i) {
        std::string argument = argv[i];
        if (after_args)
            application_arguments.push_back(argument);
        else if (argument == "--args")
            after_args = true;
        else if (!options_done && argument == "--")
            options_done = true;
        else
            targets.push_back(argument);
    }
    if (targets.empty()) {
        std::fprintf(stderr, "Usage: open [--] <file or URL>... [--args arguments]\n");
        return 1;
    }
    int status = 0;
    for (const std::string& target : targets) {
        if (auto program = application_program(target)) {
            std::vector<std::string> command{*program};
            command.insert(command.end(), application_arguments.begin(), application_arguments.end());
            status |= run(command, false);
        } else if (on_path("xdg-open")) {
            status |= run({"xdg-open", target}, true);
        } else {
            std::fprintf(stderr, "open: nothing here opens %s (no xdg-open)\n", target.c_str());
            status |= 1;
        }
    }
    return status == 0 ? 0 : 1;
}
