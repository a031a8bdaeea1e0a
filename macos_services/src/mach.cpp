// Mach thread ports and scheduling policies. Ports are numbered per thread as they are asked
// for; policies are recorded, not applied: this system's scheduler has no real-time classes an
// unprivileged process may enter, and the threads run on under its ordinary policy.
#include <mach/mach.h>
#include <mach/mach_time.h>
#include <pthread.h>

#include <chrono>
#include <map>
#include <mutex>

#include "macos_services/testing/mach.hpp"

namespace macos_services {

namespace {

struct Mach {
    std::mutex mutex;
    std::map<pthread_t, mach_port_t> ports;
    mach_port_t next_port = 0x1003;
    std::map<mach_port_t, std::vector<testing::AppliedPolicy>> policies;
    mach_timebase_info_data_t timebase{1, 1};
    std::optional<std::pair<thread_policy_flavor_t, kern_return_t>> failure;
};

Mach& mach() {
    static Mach* m = new Mach;
    return *m;
}

}  // namespace

namespace testing {

void set_timebase(std::uint32_t numer, std::uint32_t denom) {
    std::lock_guard lock(mach().mutex);
    mach().timebase = {numer, denom};
}

void fail_thread_policy(std::optional<std::pair<thread_policy_flavor_t, kern_return_t>> failure) {
    std::lock_guard lock(mach().mutex);
    mach().failure = failure;
}

std::vector<AppliedPolicy> thread_policies(mach_port_t thread) {
    std::lock_guard lock(mach().mutex);
    auto it = mach().policies.find(thread);
    return it == mach().policies.end() ? std::vector<AppliedPolicy>{} : it->second;
}

}  // namespace testing

}  // namespace macos_services

using namespace macos_services;

extern "C" {

mach_port_t pthread_mach_thread_np(pthread_t thread) {
    // A thread's port is its own for its whole life: a pthread_t may be reused by a later thread.
    thread_local mach_port_t own_port = 0;
    auto& m = mach();
    std::lock_guard lock(m.mutex);
    if (pthread_equal(thread, pthread_self())) {
        if (own_port == 0) {
            own_port = m.next_port;
            m.next_port += 4;
        }
        m.ports[thread] = own_port;
        return own_port;
    }
    auto it = m.ports.find(thread);
    return it == m.ports.end() ? 0 : it->second;
}

kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor, thread_policy_t policy_info,
                                mach_msg_type_number_t count) {
    auto& m = mach();
    std::lock_guard lock(m.mutex);
    if (m.failure && m.failure->first == flavor)
        return m.failure->second;
    mach_msg_type_number_t expected = flavor == THREAD_TIME_CONSTRAINT_POLICY ? 4u : 1u;
    if (!policy_info || flavor < 1 || flavor > 3 || count != expected)
        return KERN_INVALID_ARGUMENT;
    m.policies[thread].push_back({flavor, std::vector<integer_t>(policy_info, policy_info + count)});
    return KERN_SUCCESS;
}

kern_return_t mach_timebase_info(mach_timebase_info_t info) {
    if (!info)
        return KERN_INVALID_ARGUMENT;
    std::lock_guard lock(mach().mutex);
    *info = mach().timebase;
    return KERN_SUCCESS;
}

uint64_t mach_absolute_time(void) {
    auto ns = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
    mach_timebase_info_data_t timebase;
    mach_timebase_info(&timebase);
    return static_cast<uint64_t>(static_cast<unsigned __int128>(ns) * timebase.denom / timebase.numer);
}

}  // extern "C"
