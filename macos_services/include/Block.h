#pragma once
// Blocks, as the system's C code sees them: a literal whose first word is its kind, with a
// count in its flags once on the heap, and copy and dispose helpers for what it captured.

#include <stdint.h>

enum {
    BLOCK_DEALLOCATING = 0x0001,
    BLOCK_REFCOUNT_MASK = 0xfffe,  // the count, in steps of 2
    BLOCK_NEEDS_FREE = (1 << 24),
    BLOCK_HAS_COPY_DISPOSE = (1 << 25),
    BLOCK_IS_GLOBAL = (1 << 28),
    BLOCK_HAS_SIGNATURE = (1 << 30),
};

struct Block_descriptor_1 {
    uintptr_t reserved;
    uintptr_t size;  // of the whole literal
};

// Follows Block_descriptor_1 when the flags have BLOCK_HAS_COPY_DISPOSE.
struct Block_descriptor_2 {
    void (*copy)(void* dst, const void* src);
    void (*dispose)(const void* block);
};

struct Block_layout {
    void* isa;
    volatile int32_t flags;
    int32_t reserved;
    void (*invoke)(void*, ...);
    Block_descriptor_1* descriptor;
    // the captured variables follow
};

extern "C" {

extern void* _NSConcreteStackBlock[32];
extern void* _NSConcreteMallocBlock[32];
extern void* _NSConcreteGlobalBlock[32];

// A stack block is copied to the heap (its copy helper run); a heap block gains a reference;
// a global block is returned as it is.
void* _Block_copy(const void* block);
// The last reference of a heap block runs its dispose helper and frees it.
void _Block_release(const void* block);
}

#define Block_copy(...) ((__typeof(__VA_ARGS__))_Block_copy((const void*)(__VA_ARGS__)))
#define Block_release(...) _Block_release((const void*)(__VA_ARGS__))
