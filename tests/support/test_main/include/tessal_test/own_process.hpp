// One test of the running test program, run again in a process of its own: for a test that needs
// a second process (a lock held by another process, an update killed half way). The process is
// the program started anew, not a fork of one with threads, which could inherit a lock another
// thread held and wait for it for ever. The variables, added to the environment, tell it what to
// do; the test it runs skips itself without them.
#pragma once

#include <spawn.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/os.hpp"

extern char** environ;

namespace tessal::testing {

// The child's process number, or -1 when it could not be started.
inline pid_t start_own_test(const std::string& test, std::vector<std::string> variables) {
    const auto running = base::os::running_executable();
    if (!running)
        return -1;
    std::string program = running->string();
    std::string filter = "--gtest_filter=" + test;
    std::string brief = "--gtest_brief=1";
    std::vector<char*> argv{program.data(), filter.data(), brief.data(), nullptr};
    std::vector<char*> environment;
    for (auto& variable : variables)
        environment.push_back(variable.data());
    for (char** e = environ; *e; ++e)
        environment.push_back(*e);
    environment.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, program.c_str(), nullptr, nullptr, argv.data(), environment.data()) != 0)
        return -1;
    return child;
}

}  // namespace tessal::testing
