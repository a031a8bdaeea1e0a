#pragma once
// BlockPtr: a C++ callable as a heap block, for the system calls that take a completion handler.
// The block owns the callable; its captures are destroyed with the block's last reference,
// whether it was ever called or not. Calls into it come from the system: nothing unwinds out.
//
// Where the compiler makes blocks (clang's -fblocks, as on a Mac) the block is its literal,
// copied to the heap by Block_copy; the SDK's Block.h says no more of a block's layout. Elsewhere
// (the stand-in's runtime) the heap block is laid out here, as that runtime reads it: only that
// branch includes the runtime's private layout, which a Mac has no header of.
//
// call_block calls a block the system handed over (a completion handler), in either form.

#include <Block.h>
#if !defined(__BLOCKS__)
#include <macos_services/block_layout.hpp>
#endif

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>

#include "base/fatal.hpp"

namespace lumo_apple {

template <class Signature>
class BlockPtr;

#if defined(__BLOCKS__)

template <class R = void, class... A>
R call_block(void* block, A... args) {
    return ((R(^)(A...))block)(std::forward<A>(args)...);
}

template <class R, class... A>
class BlockPtr<R(A...)> {
public:
    template <class F>
    static BlockPtr make(F function) {
        auto holder = std::make_shared<Holder<F>>(std::move(function));
        // The literal's copy of `holder` goes with it to the heap: the block's last release
        // destroys the callable.
        R (^literal)(A...) = ^R(A... args) { return Holder<F>::call_handed(*holder, std::forward<A>(args)...); };
        R (^kept)(A...) = Block_copy(literal);
        return BlockPtr((void*)kept, holder.get(), &Holder<F>::call);
    }

    BlockPtr(const BlockPtr& other) noexcept
        : block_(_Block_copy(other.block_)), tally_(other.tally_), call_(other.call_) {
        tally_->owners.fetch_add(1, std::memory_order_relaxed);
    }
    BlockPtr(BlockPtr&& other) noexcept
        : block_(std::exchange(other.block_, nullptr)), tally_(std::exchange(other.tally_, nullptr)),
          call_(other.call_) {}
    BlockPtr& operator=(BlockPtr other) noexcept {
        std::swap(block_, other.block_);
        std::swap(tally_, other.tally_);
        std::swap(call_, other.call_);
        return *this;
    }
    ~BlockPtr() {
        if (!block_)
            return;
        tally_->owners.fetch_sub(1, std::memory_order_release);
        _Block_release(block_);
    }

    // The block as the system takes it; the callee copies it to keep it. Each call is one
    // hand-off, which `unique` waits to see called.
    void* get() const noexcept {
        tally_->handed.fetch_add(1, std::memory_order_relaxed);
        return block_;
    }

    // Whether no other BlockPtr shares the block and every hand-off has returned from its call,
    // so that what it captured may be set for another use. The runtime keeps its count of the
    // block's references to itself, so this is meant for a handler called once per hand-off, as
    // a completion handler is.
    bool unique() const noexcept {
        return tally_->owners.load(std::memory_order_acquire) == 1 &&
               tally_->handed.load(std::memory_order_acquire) == 0;
    }

    R operator()(A... args) const { return call_(tally_, std::forward<A>(args)...); }

private:
    struct Tally {
        std::atomic<long> owners{1};  // the BlockPtrs sharing the block
        std::atomic<long> handed{0};  // hand-offs whose call has not returned
    };

    template <class F>
    struct Holder : Tally {
        F function;

        explicit Holder(F f) : function(std::move(f)) {}
        static R call(Tally* self, A... args) { return static_cast<Holder*>(self)->function(std::forward<A>(args)...); }
        static R call_handed(Holder& self, A... args) noexcept {
            struct Returned {
                Tally& tally;
                ~Returned() { tally.handed.fetch_sub(1, std::memory_order_release); }
            } returned{self};
            return self.function(std::forward<A>(args)...);
        }
    };

    BlockPtr(void* block, Tally* tally, R (*call)(Tally*, A...)) noexcept : block_(block), tally_(tally), call_(call) {}

    void* block_;
    Tally* tally_;  // lives in the block
    R (*call_)(Tally*, A...);
};

#else

template <class R = void, class... A>
R call_block(void* block, A... args) {
    auto* layout = static_cast<Block_layout*>(block);
    return reinterpret_cast<R (*)(void*, A...)>(reinterpret_cast<void (*)()>(layout->invoke))(block,
                                                                                              std::forward<A>(args)...);
}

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

    R operator()(A... args) const { return call_block<R, A...>(block_, std::forward<A>(args)...); }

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
        R (*invoke)(void*, A...);
        const Descriptor* descriptor;
        F function;

        // The block ABI's invoke function: its caller passes the block as void*, and calling through
        // a pointer of another type is undefined (clang's -fsanitize=function stops on it).
        static R call(void* block, A... args) noexcept {
            return static_cast<HeapBlock*>(block)->function(std::forward<A>(args)...);
        }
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

#endif

}  // namespace lumo_apple
