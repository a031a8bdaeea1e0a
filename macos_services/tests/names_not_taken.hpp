#pragma once
// Class and protocol names for tests that make their own: the runtime keeps every name for the
// process's life, so a test run again in the same process (`--gtest_repeat`) needs new ones.
#include <atomic>
#include <string>

inline std::string name_not_taken(const char* stem) {
    static std::atomic<int> made{0};
    return stem + std::to_string(++made);
}
