#pragma once
// Blocks, as the SDK's public Block.h gives them to C and C++ code: copy and release, and the
// kinds of a literal the compiler emits. A block's layout, its flags and the heap kind are the
// runtime's private matter (macos_services/block_layout.hpp, for the stand-in's own code).
// _Block_object_assign and _Block_object_dispose, which the SDK declares here too, are left out:
// the stand-in's runtime has no __block variables or captured objects to copy.

#ifdef __cplusplus
extern "C" {
#endif

extern void* _NSConcreteStackBlock[32];
extern void* _NSConcreteGlobalBlock[32];

// A stack block is copied to the heap (its copy helper run); a heap block gains a reference;
// a global block is returned as it is.
void* _Block_copy(const void* block);
// The last reference of a heap block runs its dispose helper and frees it.
void _Block_release(const void* block);

#ifdef __cplusplus
}
#endif

#define Block_copy(...) ((__typeof(__VA_ARGS__))_Block_copy((const void*)(__VA_ARGS__)))
#define Block_release(...) _Block_release((const void*)(__VA_ARGS__))
