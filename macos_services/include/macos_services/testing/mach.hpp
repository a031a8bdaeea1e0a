#pragma once
// For tests: the Mach timebase and the scheduling policies threads asked for. Product code
// never includes this.

#include <mach/mach.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace macos_services::testing {

struct AppliedPolicy {
    thread_policy_flavor_t flavor;
    std::vector<integer_t> words;
};

// The timebase mach_timebase_info reports (1/1 until set).
void set_timebase(std::uint32_t numer, std::uint32_t denom);
// Every later thread_policy_set of that flavour fails with the code (none: they succeed).
void fail_thread_policy(std::optional<std::pair<thread_policy_flavor_t, kern_return_t>> failure);
// The policies set on the thread's port, in order (failed calls are not kept).
std::vector<AppliedPolicy> thread_policies(mach_port_t thread);

}  // namespace macos_services::testing
