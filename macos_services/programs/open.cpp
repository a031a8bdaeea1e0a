// `open` as a Mac has it, for what this project hands it: an application (a bundle folder or an
// executable) started with the arguments after --args, or files, folders and URLs handed to the
// desktop's opener (xdg-open, else `gio open`). A target with a URL scheme is a URL, never a
// path. Everything runs from argument vectors; nothing
// goes through a shell, and a target reaches the opener as a URL or an absolute path, never as
// something it could take for an option.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_opener.hpp"

namespace {

int wait_for(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR)
            return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

// An application, in a session of its own: it outlives `open`.
int start_application(const std::vector<std::string>& argv) {
    if (auto started = macos_services::start_opener(argv); !started) {
        std::fprintf(stderr, "open: %s\n", started.error().c_str());
        return 1;
    }
    return 0;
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

// A URL goes as it is, a file or folder by its absolute path; what is neither is an error.
int open_with_desktop(const std::string& target) {
    std::error_code error;
    std::string what = target;
    if (!macos_services::has_url_scheme(target)) {
        if (!std::filesystem::exists(target, error)) {
            std::fprintf(stderr, "open: the file %s does not exist\n", target.c_str());
            return 1;
        }
        what = std::filesystem::absolute(target, error).lexically_normal().string();
    }
    auto command = macos_services::desktop_open_command(what);
    if (!command) {
        std::fprintf(stderr, "open: %s\n", command.error().c_str());
        return 1;
    }
    auto started = macos_services::start_opener(*command);
    if (!started) {
        std::fprintf(stderr, "open: %s\n", started.error().c_str());
        return 1;
    }
    if (int status = wait_for(*started); status != 0) {
        std::fprintf(stderr, "open: %s could not open %s (exit status %d)\n", command->front().c_str(), what.c_str(),
                     status);
        return 1;
    }
    return 0;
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
        // A URL is never a file: "http://host/page" read as a path would run whatever sits at
        // http:/host/page under the working folder.
        if (macos_services::has_url_scheme(target)) {
            status |= open_with_desktop(target);
        } else if (auto program = application_program(target)) {
            std::vector<std::string> command{*program};
            command.insert(command.end(), application_arguments.begin(), application_arguments.end());
            status |= start_application(command);
        } else {
            status |= open_with_desktop(target);
        }
    }
    return status == 0 ? 0 : 1;
}
