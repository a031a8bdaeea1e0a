#pragma once
// Mach thread ports and scheduling policies, as far as real-time threads ask for them.

#include <mach/mach_types.h>
#include <pthread.h>

extern "C" {

// The Mach port of a thread of this process. The SDK declares it in <pthread.h>, which the
// stand-in cannot replace; a source that calls it includes <pthread.h> as well.
mach_port_t pthread_mach_thread_np(pthread_t thread);
kern_return_t thread_policy_set(thread_act_t thread, thread_policy_flavor_t flavor, thread_policy_t policy_info,
                                mach_msg_type_number_t count);
}
