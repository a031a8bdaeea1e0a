#pragma once
// Replaces the global operator new and delete with versions that tell
// `lumo_test::on_operator_new()` of each allocation, then allocate with malloc or aligned_alloc.
// The program defines that function (the allocation tests count per thread, the benchmarks
// across the process). The replacements are definitions: include this header from exactly one
// source file of a program.

#include <cstddef>
#include <cstdlib>
#include <new>

namespace lumo_test {

// Called before every replaced allocation; it must not allocate.
void on_operator_new() noexcept;

namespace detail {
inline void* replaced_allocation(std::size_t size, std::size_t alignment) noexcept {
    on_operator_new();
    if (size == 0)
        size = 1;
    return alignment > alignof(std::max_align_t)
               ? std::aligned_alloc(alignment, (size + alignment - 1) / alignment * alignment)
               : std::malloc(size);
}
}  // namespace detail

}  // namespace lumo_test

// Every replaced delete frees what malloc or aligned_alloc gave; GCC cannot see that.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (void* memory = lumo_test::detail::replaced_allocation(size, 0))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    if (void* memory = lumo_test::detail::replaced_allocation(size, static_cast<std::size_t>(alignment)))
        return memory;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t alignment) { return operator new(size, alignment); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return lumo_test::detail::replaced_allocation(size, 0);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return lumo_test::detail::replaced_allocation(size, 0);
}
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::align_val_t) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t, std::align_val_t) noexcept { std::free(memory); }

#pragma GCC diagnostic pop
