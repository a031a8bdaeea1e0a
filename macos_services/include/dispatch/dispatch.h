#pragma once
// Grand Central Dispatch as the macOS layer calls it: the main queue, the global queues,
// delayed work, data-add sources and process-exit sources. Function forms only (no blocks); every queue and source
// is a counted object, created suspended where the system creates it so.

#include <stdint.h>

#if defined(__OBJC__) && !(defined(OS_OBJECT_USE_OBJC) && OS_OBJECT_USE_OBJC == 0)
// Compiled as Objective-C, the SDK makes the dispatch objects Objective-C objects (unless
// OS_OBJECT_USE_OBJC is defined 0): an object of a protocol for each kind, a queue's and a source's
// protocols adopting the object's, so that a queue or a source passes where a dispatch_object_t is
// asked for. The SDK's protocols adopt NSObject's as well, which the stand-in does not declare. A
// function taking one has another signature in C++ units than in Objective-C++ ones.
@class NSObject;
@protocol OS_dispatch_object
@end
@protocol OS_dispatch_queue <OS_dispatch_object>
@end
@protocol OS_dispatch_source <OS_dispatch_object>
@end
typedef NSObject<OS_dispatch_object>* dispatch_object_t;
typedef NSObject<OS_dispatch_queue>* dispatch_queue_t;
typedef NSObject<OS_dispatch_source>* dispatch_source_t;
#else
// In C++ the dispatch objects are a small class hierarchy, as in the SDK's C++ form, so that a
// queue or a source passes where a dispatch_object_t is asked for.
struct dispatch_object_s {
protected:
    dispatch_object_s() = default;
    ~dispatch_object_s() = default;
};
struct dispatch_queue_s : dispatch_object_s {};
struct dispatch_source_s : dispatch_object_s {};

typedef dispatch_object_s* dispatch_object_t;
typedef dispatch_queue_s* dispatch_queue_t;
typedef dispatch_source_s* dispatch_source_t;
#endif
struct dispatch_source_type_s;
typedef const dispatch_source_type_s* dispatch_source_type_t;
typedef void (*dispatch_function_t)(void* context);
// Nanoseconds on the dispatch clock; DISPATCH_TIME_NOW stands for the moment of the call.
typedef uint64_t dispatch_time_t;

#define DISPATCH_TIME_NOW (0ull)
#define DISPATCH_TIME_FOREVER (~0ull)
#define NSEC_PER_SEC 1000000000ull
#define NSEC_PER_MSEC 1000000ull
#define NSEC_PER_USEC 1000ull

#define DISPATCH_QUEUE_PRIORITY_HIGH 2
#define DISPATCH_QUEUE_PRIORITY_DEFAULT 0
#define DISPATCH_QUEUE_PRIORITY_LOW (-2)
#define DISPATCH_QUEUE_PRIORITY_BACKGROUND INT16_MIN

// dispatch_queue_get_label's argument for the queue the caller runs on.
#define DISPATCH_CURRENT_QUEUE_LABEL nullptr

extern "C" {

extern const dispatch_source_type_s _dispatch_source_type_data_add;
#define DISPATCH_SOURCE_TYPE_DATA_ADD (&_dispatch_source_type_data_add)
// A process source: its handle is a process id, its mask DISPATCH_PROC_EXIT (the only event
// watched here); its handler runs once the process has exited, which it does not reap.
extern const dispatch_source_type_s _dispatch_source_type_proc;
#define DISPATCH_SOURCE_TYPE_PROC (&_dispatch_source_type_proc)
#define DISPATCH_PROC_EXIT 0x80000000ul

// The serial queue drained by the main thread's run loop.
dispatch_queue_t dispatch_get_main_queue(void);
// Concurrent queues shared by the process; flags must be 0. Null for an unknown priority.
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);
const char* dispatch_queue_get_label(dispatch_queue_t queue);

void dispatch_retain(dispatch_object_t object);
void dispatch_release(dispatch_object_t object);
void* dispatch_get_context(dispatch_object_t object);
void dispatch_set_context(dispatch_object_t object, void* context);
void dispatch_resume(dispatch_object_t object);
void dispatch_suspend(dispatch_object_t object);

void dispatch_async_f(dispatch_queue_t queue, void* context, dispatch_function_t work);
// The work goes to the queue once the clock has reached `when`.
void dispatch_after_f(dispatch_time_t when, dispatch_queue_t queue, void* context, dispatch_function_t work);
dispatch_time_t dispatch_time(dispatch_time_t when, int64_t delta);

// A source is created suspended: dispatch_resume starts its delivery. Its handler gets the
// source's context. Null for a kind or mask not provided.
dispatch_source_t dispatch_source_create(dispatch_source_type_t type, uintptr_t handle, unsigned long mask,
                                         dispatch_queue_t queue);
void dispatch_source_set_event_handler_f(dispatch_source_t source, dispatch_function_t handler);
void dispatch_source_set_cancel_handler_f(dispatch_source_t source, dispatch_function_t handler);
// Adds to the pending value; merges that arrive before the handler runs make one call.
void dispatch_source_merge_data(dispatch_source_t source, uintptr_t value);
// Inside the event handler: the sum merged since the previous call.
uintptr_t dispatch_source_get_data(dispatch_source_t source);
void dispatch_source_cancel(dispatch_source_t source);
intptr_t dispatch_source_testcancel(dispatch_source_t source);
}
