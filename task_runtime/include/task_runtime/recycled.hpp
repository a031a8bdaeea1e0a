#pragma once
// Memory for the runtime's small records that come and go all the time: task cells and one-shot
// states. A timer awaited in a loop makes a task and a one-shot channel at every turn, so a
// block given back is kept for the next record of its size class instead of going back to the
// system allocator, and a warm loop allocates nothing.
//
// The lists are shared by every thread behind one lock per class, because a record is often
// made on one thread and dropped on another (a timer's task is made where it is awaited and
// dropped on the queue that ran it). A class keeps at most KEPT_PER_CLASS blocks; beyond, a
// block goes back to the system. Under AddressSanitizer a kept block is poisoned until it is
// taken again, so a use after free is still reported.

#include <cstddef>
#include <memory>
#include <new>

namespace task_runtime::recycled {

// Blocks larger than this come from the system allocator and go back to it.
inline constexpr std::size_t LARGEST_BLOCK = 1024;
inline constexpr std::size_t KEPT_PER_CLASS = 32;

void* allocate(std::size_t size);
// `size` is the one given to allocate.
void deallocate(void* block, std::size_t size) noexcept;

// A standard allocator over the kept blocks; every instance is alike.
template <class T>
struct Allocator {
    using value_type = T;
    Allocator() noexcept = default;
    template <class U>
    Allocator(const Allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_array_new_length();
        // Kept blocks have the default alignment; a type aligned beyond it is not kept.
        if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
            return static_cast<T*>(::operator new(n * sizeof(T), std::align_val_t(alignof(T))));
        else
            return static_cast<T*>(recycled::allocate(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) noexcept {
        if constexpr (alignof(T) > __STDCPP_DEFAULT_NEW_ALIGNMENT__)
            ::operator delete(block, n * sizeof(T), std::align_val_t(alignof(T)));
        else
            recycled::deallocate(block, n * sizeof(T));
    }
    template <class U>
    friend bool operator==(const Allocator&, const Allocator<U>&) noexcept {
        return true;
    }
};

}  // namespace task_runtime::recycled
