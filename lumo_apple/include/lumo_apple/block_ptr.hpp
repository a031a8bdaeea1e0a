#pragma once
// BlockPtr: a C++ callable as a heap block, for the system calls that take a completion handler.
// The block owns the callable; its captures are destroyed with the block's last reference,
// whether it was ever called or not. Calls into it come from the system: nothing unwinds out.

#include <Block.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "base/fatal.hpp"

namespace lumo_apple {

template <class Signature>
class BlockPtr;

template <class R, class... A>
class BlockPtr<R(A...)> {
public:
    template <class F>
    static BlockPtr make(F function) {
        using Literal = HeapBlock<F>;
        static_assert(alignof(Literal) <= alignof(std::max_align_t));
        void* memory = std::malloc(sizeof(Literal));  // _Block_release frees it
        if (!memory)
            base::fatal("out of memory for a block");
        auto* block = new (memory) Literal{_NSConcreteMallocBlock,
                                           BLOCK_NEEDS_FREE | BLOCK_HAS_COPY_DISPOSE | 2,
                                           0,
                                           &Literal::call,
                                           &Literal::DESCRIPTOR,
                                           std::move(function)};
        return BlockPtr(block);
    }

    BlockPtr(const BlockPtr& other) noexcept : block_(_Block_copy(other.block_)) {}
    BlockPtr(BlockPtr&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    BlockPtr& operator=(BlockPtr other) noexcept {
        std::swap(block_, other.block_);
        return *this;
    }
    ~BlockPtr() { _Block_release(block_); }

    // The block as the system takes it; the callee copies it to keep it.
    void* get() const noexcept { return block_; }

    // Whether this is the block's only reference: every callee that kept it has let it go, so
    // what it captured may be set for another use.
    bool unique() const noexcept {
        // The runtime counts in the plain field atomically; the compiler's built-in reads it so
        // (not every standard library has std::atomic_ref).
        const int32_t flags = __atomic_load_n(&static_cast<Block_layout*>(block_)->flags, __ATOMIC_ACQUIRE);
        return (flags & BLOCK_REFCOUNT_MASK) == 2;
    }

    R operator()(A... args) const {
        auto* layout = static_cast<Block_layout*>(block_);
        auto* invoke = reinterpret_cast<R (*)(void*, A...)>(reinterpret_cast<void (*)()>(layout->invoke));
        return invoke(block_, std::forward<A>(args)...);
    }

private:
    template <class F>
    struct HeapBlock {
        struct Descriptor {
            Block_descriptor_1 sizes;
            Block_descriptor_2 helpers;
        };

        void* isa;
        int32_t flags;
        int32_t reserved;
        R (*invoke)(HeapBlock*, A...);
        const Descriptor* descriptor;
        F function;

        static R call(HeapBlock* self, A... args) noexcept { return self->function(std::forward<A>(args)...); }
        // A heap block is only ever counted, never copied.
        static void copy(void*, const void*) noexcept { base::fatal("a heap block was copied as a stack block"); }
        static void dispose(const void* block) noexcept {
            static_cast<HeapBlock*>(const_cast<void*>(block))->function.~F();
        }
        static constexpr Descriptor DESCRIPTOR{{0, sizeof(HeapBlock)}, {&copy, &dispose}};
    };

    explicit BlockPtr(void* block) noexcept : block_(block) {}

    void* block_;
};

}  // namespace lumo_apple
