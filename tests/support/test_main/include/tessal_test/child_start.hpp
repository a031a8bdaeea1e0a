// What a child the product starts gets beyond its arguments: descriptors above standard error,
// and ignored and blocked signals. `InheritableStrays` plants in this process and thread what a
// careless start passes on; `reporting_child` (or a `reporting_script`) is a command whose child
// writes what it got to a file, which `read_child_start` reads back once it is whole, and
// `started_afresh` checks. The child reads Linux's process files, so all of it is Linux's.
#pragma once
#if defined(__linux__)

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "tessal_test/eventually.hpp"

namespace tessal::testing {

// While it lives: `file` open without close-on-exec at the lowest free descriptor (3 in a
// program with nothing else open) and at 100 or up, SIGPIPE ignored (as the launcher has it)
// and SIGUSR2 blocked in this thread (a child starts with the mask of the thread that starts
// it).
class InheritableStrays {
public:
    explicit InheritableStrays(const std::filesystem::path& file) {
        std::ofstream(file) << "stray";
        low_ = ::open(file.c_str(), O_RDONLY);
        high_ = ::fcntl(low_, F_DUPFD, 100);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        ::sigaction(SIGPIPE, &ignore, &old_pipe_);
        sigset_t usr2;
        sigemptyset(&usr2);
        sigaddset(&usr2, SIGUSR2);
        ::pthread_sigmask(SIG_BLOCK, &usr2, &old_mask_);
    }
    ~InheritableStrays() {
        ::pthread_sigmask(SIG_SETMASK, &old_mask_, nullptr);
        ::sigaction(SIGPIPE, &old_pipe_, nullptr);
        ::close(high_);
        ::close(low_);
    }
    InheritableStrays(const InheritableStrays&) = delete;
    InheritableStrays& operator=(const InheritableStrays&) = delete;

    int lowest() const { return low_; }

private:
    int low_ = -1, high_ = -1;
    struct sigaction old_pipe_ {};
    sigset_t old_mask_{};
};

// The child's program (awk's, POSIX's: a shell would clear the blocked signals it was given):
// it writes to the file its first argument names its descriptors (listed by a shell it starts,
// from outside) and then its signals.
inline constexpr const char* REPORT_PROGRAM = R"(BEGIN {
    out = ARGV[1]
    getline stat < "/proc/self/stat"; close("/proc/self/stat")
    split(stat, field, " ")
    while ((getline line < "/proc/self/status") > 0) if (line ~ /^Sig/) signals = signals line "\n"
    close("/proc/self/status")
    system("ls -l /proc/" field[1] "/fd > '" out "'")
    printf "%s", signals >> out
    exit
})";

// A command whose child writes its report to `report`.
inline std::vector<std::string> reporting_child(const std::filesystem::path& report) {
    return {"/usr/bin/awk", REPORT_PROGRAM, report.string()};
}

// A script that, started as {script, report}, writes its report to `report`.
inline std::filesystem::path reporting_script(const std::filesystem::path& script) {
    std::ofstream(script) << "#!/usr/bin/awk -f\n" << REPORT_PROGRAM << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

// A script that, started with any arguments (as a system program the product names is), writes
// its report to `report`.
inline std::filesystem::path reporting_script(const std::filesystem::path& script,
                                              const std::filesystem::path& report) {
    std::string program = REPORT_PROGRAM;
    const std::string_view from_argument = "out = ARGV[1]";
    program.replace(program.find(from_argument), from_argument.size(), "out = \"" + report.string() + "\"");
    std::ofstream(script) << "#!/usr/bin/awk -f\n" << program << "\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    return script;
}

struct ChildStart {
    std::vector<std::string> descriptors;  // above standard error, "3 -> /path"
    std::uint64_t ignored = 0, blocked = 0;

    bool ignores(int signal) const { return (ignored >> (signal - 1) & 1) != 0; }
};

// The report, none until it is whole.
inline std::optional<ChildStart> read_child_start(const std::filesystem::path& report) {
    std::ifstream in(report);
    ChildStart start;
    bool whole = false;
    for (std::string line; std::getline(in, line);) {
        if (const auto arrow = line.find(" -> "); arrow != std::string::npos) {
            const auto number = line.rfind(' ', arrow - 1) + 1;
            if (std::stoi(line.substr(number, arrow - number)) > 2)
                start.descriptors.push_back(line.substr(number));
        } else if (line.starts_with("SigBlk:")) {
            start.blocked = std::stoull(line.substr(7), nullptr, 16);
        } else if (line.starts_with("SigIgn:")) {
            start.ignored = std::stoull(line.substr(7), nullptr, 16);
        } else if (line.starts_with("SigCgt:")) {
            whole = true;  // the last line
        }
    }
    if (!whole)
        return std::nullopt;
    return start;
}

// Whether the child that writes `report` started as a program started afresh: no descriptor
// above standard error, SIGPIPE at its default and no signal blocked. Waits for the whole report
// (the limit only a guard against a hang); the failure says what the child got.
inline ::testing::AssertionResult started_afresh(const std::filesystem::path& report) {
    std::optional<ChildStart> start;
    if (!eventually([&] { return (start = read_child_start(report)).has_value(); }))
        return ::testing::AssertionFailure() << "no whole report in " << report;
    if (start->descriptors.empty() && !start->ignores(SIGPIPE) && start->blocked == 0)
        return ::testing::AssertionSuccess();
    ::testing::AssertionResult failure = ::testing::AssertionFailure() << "descriptors above 2:";
    for (const std::string& descriptor : start->descriptors)
        failure << " [" << descriptor << "]";
    return failure << (start->ignores(SIGPIPE) ? "; SIGPIPE ignored" : "") << "; blocked signals 0x" << std::hex
                   << start->blocked;
}

}  // namespace tessal::testing

#endif
