#pragma once
// <pthread.h> as on a Mac: the system's, and the Mach port of a thread, which Darwin declares here
// (with mach_port_t, and nothing else of Mach's).

#include_next <pthread.h>

typedef unsigned int mach_port_t;

#ifdef __cplusplus
extern "C" {
#endif

// The Mach port of a thread of this process.
mach_port_t pthread_mach_thread_np(pthread_t thread);

#ifdef __cplusplus
}
#endif
