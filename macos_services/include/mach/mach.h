#pragma once
// Mach thread ports and scheduling policies, as far as real-time threads ask for them. A thread's
// port comes from <pthread.h> (pthread_mach_thread_np), as on a Mac.

#include <mach/mach_types.h>

extern "C" {

kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor, thread_policy_t policy_info,
                                mach_msg_type_number_t count);
}
