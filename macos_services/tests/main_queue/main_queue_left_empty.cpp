// Every test leaves the queues as it found them: the main queue empty, the global queues quiet.
// Work a test leaves on the main queue runs in whichever test pumps the queue next; work it leaves
// on a global queue runs in whichever test comes next, or is counted by one that holds the queues.
// Either passes or fails that test by chance.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "macos_services/testing/dispatch.hpp"

namespace {

// A worker may still be finishing what a test waited for (its last step is the worker's own), so
// the global queues are given time to go quiet: only a guard against a hang, never a measure.
// MACOS_SERVICES_WORK_LEFT_GUARD_MS shortens it for the test of this check.
std::chrono::milliseconds global_queues_guard() {
    if (const char* set = std::getenv("MACOS_SERVICES_WORK_LEFT_GUARD_MS"))
        return std::chrono::milliseconds(std::strtol(set, nullptr, 10));
    return std::chrono::seconds(60);
}

std::string listed(const std::vector<std::string>& functions) {
    std::string list;
    for (const std::string& function : functions)
        list += "\n  " + function;
    return list;
}

class MainQueueLeftEmpty : public ::testing::EmptyTestEventListener {
    // Heard while the test is still the current one, so the failure counts as the test's.
    void OnTestEnd(const ::testing::TestInfo& test) override {
        // The global queues first: what their work puts on the main queue is the test's too.
        if (!macos_services::testing::wait_for_global_queues(global_queues_guard()))
            // Named here too: a brief printer appended after this listener has already reported.
            ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " left work on the global queues:"
                          << listed(macos_services::testing::global_queue_functions());
        if (macos_services::testing::main_queue_length() == 0)
            return;
        ADD_FAILURE() << test.test_suite_name() << "." << test.name()
                      << " left work on the main queue:" << listed(macos_services::testing::main_queue_functions());
        // The next test starts from an empty queue all the same.
        macos_services::testing::run_main_queue();
    }
};

const bool main_queue_listener_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new MainQueueLeftEmpty);
    return true;
}();

}  // namespace
