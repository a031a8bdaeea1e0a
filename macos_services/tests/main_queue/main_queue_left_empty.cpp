// Every test leaves the main queue as it found it, empty: work a test leaves there runs in
// whichever test pumps the queue next, and passes or fails that one by chance.
#include <gtest/gtest.h>

#include <string>

#include "macos_services/testing/dispatch.hpp"

namespace {

class MainQueueLeftEmpty : public ::testing::EmptyTestEventListener {
    // Heard while the test is still the current one, so the failure counts as the test's.
    void OnTestEnd(const ::testing::TestInfo& test) override {
        if (macos_services::testing::main_queue_length() == 0)
            return;
        std::string left;
        for (const std::string& function : macos_services::testing::main_queue_functions())
            left += "\n  " + function;
        // Named here too: a brief printer appended after this listener has already reported.
        ADD_FAILURE() << test.test_suite_name() << "." << test.name() << " left work on the main queue:" << left;
        // The next test starts from an empty queue all the same.
        macos_services::testing::run_main_queue();
    }
};

const bool main_queue_listener_registered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new MainQueueLeftEmpty);
    return true;
}();

}  // namespace
