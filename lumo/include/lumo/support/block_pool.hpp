#pragma once
// Blocks kept for reuse: the boxes a frame makes and drops again every frame (a listener's
// callable, a style refinement, a list of children that grows again every frame) come back from
// the thread's free lists instead of the system allocator, so a steady frame allocates nothing,
// however many elements it has. Blocks are sorted into size classes (fine ones up to
// SMALL_BLOCK_LIMIT, two a doubling past it); each thread keeps per class as many blocks as it
// ever had out at once, freed when the thread ends. A block may be given back on another thread
// than the one that took it: every block of a class is alike.
//
// Under AddressSanitizer a kept block stays poisoned until it is taken again, so a use after
// free is still reported.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace lumo::block_pool {

// The largest block of the fine size classes; larger ones round up to the next 1.5 x 2^k or 2^k.
inline constexpr std::size_t SMALL_BLOCK_LIMIT = 64 * 1024;

void* allocate(std::size_t size);
// `size` is the one given to allocate.
void deallocate(void* block, std::size_t size) noexcept;

// A standard allocator over the pool (for shared handles made every frame, and the spilled
// part of small vectors); every instance is alike.
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() noexcept = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t), "the pool keeps the default alignment");
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        return static_cast<T*>(block_pool::allocate(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept { block_pool::deallocate(block, n * sizeof(T)); }
    template <class U>
    friend bool operator==(const Allocator&, const Allocator<U>&) noexcept {
        return true;
    }
};

// std::make_shared with its one block from the pool.
template <class T, class... Args>
std::shared_ptr<T> make_shared(Args&&... args) {
    return std::allocate_shared<T>(Allocator<T>(), std::forward<Args>(args)...);
}

}  // namespace lumo::block_pool

// Class-level operators for a type whose instances are boxed and dropped every frame; sized
// delete gives the dynamic type's size back, so a base with a virtual destructor serves all
// its derived types. Types aligned beyond the default alignment do not use it.
#define LUMO_POOLED_ALLOCATION                                                                        \
    static void* operator new(std::size_t size) { return ::lumo::block_pool::allocate(size); }        \
    static void operator delete(void* block, std::size_t size) noexcept {                             \
        ::lumo::block_pool::deallocate(block, size);                                                  \
    }                                                                                                 \
    static void* operator new(std::size_t size, std::align_val_t alignment) {                         \
        return ::operator new(size, alignment);                                                       \
    }                                                                                                 \
    static void operator delete(void* block, std::size_t size, std::align_val_t alignment) noexcept { \
        ::operator delete(block, size, alignment);                                                    \
    }
