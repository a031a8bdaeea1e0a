// The blocks runtime: stack literals copied to the heap, heap blocks counted in their flags,
// global blocks left alone.
#include <Block.h>
#include <macos_services/block_layout.hpp>

#include <cstdlib>
#include <cstring>

#include "fatal.hpp"

extern "C" {
void* _NSConcreteStackBlock[32];
void* _NSConcreteMallocBlock[32];
void* _NSConcreteGlobalBlock[32];
}

namespace {

// The count is changed atomically in the plain field the compiler's blocks lay out (with the
// compiler's atomic built-ins: not every standard library has std::atomic_ref).
int32_t add_to_count(Block_layout* block, int32_t change) {
    return __atomic_fetch_add(&block->flags, change, __ATOMIC_SEQ_CST);
}

const Block_descriptor_2* helpers_of(const Block_layout* block) {
    if (!(block->flags & BLOCK_HAS_COPY_DISPOSE))
        return nullptr;
    return reinterpret_cast<const Block_descriptor_2*>(block->descriptor + 1);
}

}  // namespace

extern "C" {

void* _Block_copy(const void* arg) {
    if (!arg)
        return nullptr;
    auto* block = static_cast<Block_layout*>(const_cast<void*>(arg));
    if (block->flags & BLOCK_IS_GLOBAL)
        return block;
    if (block->flags & BLOCK_NEEDS_FREE) {
        int32_t old = add_to_count(block, 2);
        if ((old & BLOCK_REFCOUNT_MASK) == BLOCK_REFCOUNT_MASK)
            macos_services::fatal("Block_copy: reference count overflow");
        return block;
    }
    auto* copy = static_cast<Block_layout*>(std::malloc(block->descriptor->size));
    if (!copy)
        macos_services::fatal("Block_copy: out of memory");
    std::memcpy(static_cast<void*>(copy), block, block->descriptor->size);
    copy->isa = _NSConcreteMallocBlock;
    copy->flags = (block->flags & ~(BLOCK_REFCOUNT_MASK | BLOCK_DEALLOCATING)) | BLOCK_NEEDS_FREE | 2;
    if (auto* helpers = helpers_of(block))
        helpers->copy(copy, block);
    return copy;
}

void _Block_release(const void* arg) {
    if (!arg)
        return;
    auto* block = static_cast<Block_layout*>(const_cast<void*>(arg));
    if (!(block->flags & BLOCK_NEEDS_FREE))
        return;  // global and stack blocks are not counted
    int32_t old = add_to_count(block, -2);
    if ((old & BLOCK_REFCOUNT_MASK) == 0)
        macos_services::fatal("Block_release: called on a freed block");
    if ((old & BLOCK_REFCOUNT_MASK) != 2)
        return;
    if (auto* helpers = helpers_of(block))
        helpers->dispose(block);
    std::free(block);
}

}  // extern "C"
