#pragma once
// The Mach absolute clock: ticks, and their ratio to nanoseconds. As the SDK's, it includes only
// Mach's types: thread_policy_set and the rest of <mach/mach.h> are not declared through it.

#include <mach/mach_types.h>
#include <stdint.h>

struct mach_timebase_info {
    uint32_t numer;
    uint32_t denom;
};
typedef struct mach_timebase_info* mach_timebase_info_t;
typedef struct mach_timebase_info mach_timebase_info_data_t;

extern "C" {

// Nanoseconds = ticks * numer / denom. The function has its record's name, as on the system.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
kern_return_t mach_timebase_info(mach_timebase_info_t info);
#pragma GCC diagnostic pop
uint64_t mach_absolute_time(void);
}
