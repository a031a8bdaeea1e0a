#pragma once
// The stand-in's blocks runtime as its own code reads it: a literal whose first word is its kind,
// with a count in its flags once on the heap, and copy and dispose helpers for what it captured.
// These names are the runtime's private ones: the SDK's Block.h declares none of them, so code
// that a Mac compiles never includes this header (BlockPtr reaches it only where the compiler
// makes no blocks, which a Mac's never is).

#include <Block.h>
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
extern void* _NSConcreteMallocBlock[32];
}
