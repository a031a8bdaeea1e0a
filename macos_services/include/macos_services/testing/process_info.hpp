#pragma once
// For tests: what the system's activity monitor would show of this process, the activities
// begun through NSProcessInfo and not yet ended. Product code never includes this.

#include <cstdint>
#include <string>
#include <vector>

namespace macos_services::testing {

struct HeldActivity {
    std::uint64_t options;
    std::string reason;
};

// Oldest first.
std::vector<HeldActivity> held_activities();

}  // namespace macos_services::testing
