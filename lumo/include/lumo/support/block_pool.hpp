#pragma once
// Small blocks kept for reuse: the boxes a frame makes and drops again every frame (a
// listener's callable, a style refinement) come back from the thread's free lists instead of
// the system allocator, so a steady frame allocates nothing. Blocks are sorted into a few size
// classes; each thread keeps a bounded list per class, freed when the thread ends. A block may
// be given back on another thread than the one that took it: every block of a class is alike.
//
// Under AddressSanitizer a kept block stays poisoned until it is taken again, so a use after
// free is still reported.

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace lumo::block_pool {

// Blocks larger than this come from the system allocator and go back to it.
inline constexpr std::size_t LARGEST_BLOCK = 64 * 1024;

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
