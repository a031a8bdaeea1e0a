// Starting a program, as both branches of the seam do it (POSIX alone, but for the one call in
// spawn_call.hpp and keep_only_standard_descriptors).
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "base/os.hpp"
#include "spawn_call.hpp"

namespace base::os {

namespace {

// The actions and attributes of one start, destroyed with it.
class StartActions {
public:
    StartActions() {
        actions_made_ = posix_spawn_file_actions_init(&actions_);
        attributes_made_ = posix_spawnattr_init(&attributes_);
    }
    ~StartActions() {
        if (attributes_made_ == 0)
            posix_spawnattr_destroy(&attributes_);
        if (actions_made_ == 0)
            posix_spawn_file_actions_destroy(&actions_);
    }
    StartActions(const StartActions&) = delete;
    StartActions& operator=(const StartActions&) = delete;

    // The error of either initialisation, 0 when both are made.
    int made() const { return actions_made_ != 0 ? actions_made_ : attributes_made_; }
    posix_spawn_file_actions_t& actions() { return actions_; }
    posix_spawnattr_t& attributes() { return attributes_; }

private:
    posix_spawn_file_actions_t actions_{};
    posix_spawnattr_t attributes_{};
    int actions_made_ = -1;
    int attributes_made_ = -1;
};

int connect_standard(posix_spawn_file_actions_t& actions, int number, const StandardDescriptor& standard) {
    switch (standard.from) {
        case StandardDescriptor::From::Inherited:
            return 0;
        case StandardDescriptor::From::NullDevice:
            return posix_spawn_file_actions_addopen(&actions, number, "/dev/null",
                                                    number == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
        case StandardDescriptor::From::Descriptor:
            return posix_spawn_file_actions_adddup2(&actions, standard.descriptor, number);
    }
    return EINVAL;
}

// The descriptors to connect that are themselves 0, 1 or 2, each duplicated above 2 (close-on-
// exec) while the start lasts. The actions connect 0, then 1, then 2: one of those a parent
// started with it closed opened (its pipe or file) would be replaced by an earlier action before
// it is duplicated.
class RaisedDescriptors {
public:
    RaisedDescriptors() = default;
    ~RaisedDescriptors() {
        for (const int fd : raised_)
            if (fd >= 0)
                ::close(fd);
    }
    RaisedDescriptors(const RaisedDescriptors&) = delete;
    RaisedDescriptors& operator=(const RaisedDescriptors&) = delete;

    // The start's standard descriptors with each such one replaced by its duplicate; 0 or the
    // duplication's error.
    int raise(std::array<StandardDescriptor, 3>& standard) {
        for (std::size_t number = 0; number < standard.size(); ++number) {
            StandardDescriptor& one = standard[number];
            if (one.from != StandardDescriptor::From::Descriptor || one.descriptor < STDIN_FILENO ||
                one.descriptor > STDERR_FILENO)
                continue;
            const int raised = ::fcntl(one.descriptor, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
            if (raised < 0)
                return errno;
            raised_[number] = raised;
            one.descriptor = raised;
        }
        return 0;
    }

private:
    std::array<int, 3> raised_{-1, -1, -1};
};

// The actions of a start before keep_only_standard_descriptors: its working folder, then its
// standard descriptors. The first error, 0 when none.
int add_actions(posix_spawn_file_actions_t& actions, const std::optional<std::filesystem::path>& working_folder,
                const std::array<StandardDescriptor, 3>& standard) {
    if (working_folder)
        if (const int error = posix_spawn_file_actions_addchdir_np(&actions, working_folder->c_str()); error != 0)
            return error;
    for (int number = STDIN_FILENO; number <= STDERR_FILENO; ++number)
        if (const int error = connect_standard(actions, number, standard[static_cast<std::size_t>(number)]); error != 0)
            return error;
    return 0;
}

// The strings as the null-ended vector of pointers the start takes; they must outlive it.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
    std::vector<char*> result;
    result.reserve(strings.size() + 1);
    for (const std::string& s : strings)
        result.push_back(const_cast<char*>(s.c_str()));
    result.push_back(nullptr);
    return result;
}

std::error_code error_of(int error) { return {error, std::generic_category()}; }

}  // namespace

base::Expected<pid_t, std::error_code> start_program(const ProgramStart& start) {
    if (start.arguments.empty())
        return std::unexpected(error_of(EINVAL));
    StartActions made;
    if (made.made() != 0)
        return std::unexpected(error_of(made.made()));
    std::array<StandardDescriptor, 3> standard = start.standard;
    RaisedDescriptors raised;
    if (const int error = raised.raise(standard); error != 0)
        return std::unexpected(error_of(error));
    if (const int error = add_actions(made.actions(), start.working_folder, standard); error != 0)
        return std::unexpected(error_of(error));
    if (const std::error_code error = keep_only_standard_descriptors(made.actions(), made.attributes()))
        return std::unexpected(error);
    const std::vector<char*> arguments = pointers(start.arguments);
    std::vector<char*> environment;
    if (start.environment)
        environment = pointers(*start.environment);
    pid_t pid = -1;
    if (const int error =
            detail::spawn(pid, arguments[0], start.lookup == ProgramLookup::SearchPath, made.actions(),
                          made.attributes(), arguments.data(), start.environment ? environment.data() : nullptr);
        error != 0)
        return std::unexpected(error_of(error));
    return pid;
}

}  // namespace base::os
