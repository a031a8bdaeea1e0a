// The check every test program over the stand-in runs after each test: work a test leaves on the
// main queue or on a global queue fails that test, naming what it left. Seen from outside: the
// test that leaves work runs in a process of its own, whose report and status are read here.
#include <dispatch/dispatch.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "macos_services/testing/dispatch.hpp"
#include "xvfb.hpp"

namespace {

constexpr const char* LEAVE_WORK = "MACOS_SERVICES_LEAVE_WORK";

void left_on_the_main_queue(void*) {}
void left_waiting(void*) {}

struct LeftRunning {
    int never_written[2];
    std::atomic<bool> started{false};
};

// Never returns while the process lives: its pipe's write end is never closed nor written.
void left_running_on_a_global_queue(void* context) {
    auto* left = static_cast<LeftRunning*>(context);
    left->started = true;
    left->started.notify_all();
    char byte;
    (void)!::read(left->never_written[0], &byte, 1);
}

// Run only in the process the test below starts: leaves work where the variable says.
TEST(WorkLeftBehind, WhereAsked) {
    const char* where = std::getenv(LEAVE_WORK);
    if (!where)
        GTEST_SKIP() << "run by WorkLeftBehind.FailsTheTestThatLeftItNamingIt";
    if (std::string_view(where) == "main") {
        dispatch_async_f(dispatch_get_main_queue(), nullptr, left_on_the_main_queue);
    } else if (std::string_view(where) == "global running") {
        static LeftRunning left;
        ASSERT_EQ(::pipe2(left.never_written, O_CLOEXEC), 0);
        dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), &left,
                         left_running_on_a_global_queue);
        left.started.wait(false);
    } else {
        // Held past the test's end: the work waits on its queue.
        static auto* held = new macos_services::testing::HeldGlobalQueues;
        (void)held;
        dispatch_async_f(dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_LOW, 0), nullptr, left_waiting);
    }
}

// This program run again on one test, with `variables` added to its environment: its status and
// what it printed.
tessal::testing::ProgramResult run_this_program(const std::string& filter, const std::vector<std::string>& variables) {
    std::vector<std::string> argv{"env"};
    argv.insert(argv.end(), variables.begin(), variables.end());
    argv.push_back(std::filesystem::read_symlink("/proc/self/exe").string());
    argv.push_back("--gtest_filter=" + filter);
    const char* display = std::getenv("DISPLAY");
    return tessal::testing::run_program(argv, display ? display : "");
}

TEST(WorkLeftBehind, FailsTheTestThatLeftItNamingIt) {
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    struct Case {
        const char* where;
        std::vector<std::string> variables;
        std::string expected;
    };
    const Case cases[] = {
        {"main", {std::string(LEAVE_WORK) + "=main"}, "WorkLeftBehind.WhereAsked left work on the main queue:"},
        // The work never ends (it waits for ever, or is held): no need to give it time to.
        {"running on a global queue",
         {std::string(LEAVE_WORK) + "=global running", "MACOS_SERVICES_WORK_LEFT_GUARD_MS=0"},
         "WorkLeftBehind.WhereAsked left work on the global queues:"},
        {"waiting on a global queue",
         {std::string(LEAVE_WORK) + "=global waiting", "MACOS_SERVICES_WORK_LEFT_GUARD_MS=0"},
         "WorkLeftBehind.WhereAsked left work on the global queues:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.where);
        const auto report = run_this_program("WorkLeftBehind.WhereAsked", c.variables);
        EXPECT_EQ(report.status, 1) << report.output;
        // What was left is named by its place in this program.
        EXPECT_NE(report.output.find(c.expected + "\n  " + program + "+0x"), std::string::npos) << report.output;
    }
}

}  // namespace
