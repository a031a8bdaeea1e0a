#pragma once
// Counts the heap allocations one thread makes while a CountAllocations lives, for the test
// programs that check a steady frame allocates nothing. Only the counting thread's allocations
// count, so a display link or dispatch workers never disturb a figure.
//
// Under AddressSanitizer the count comes from the sanitizer's allocation hook: it sees every
// malloc and operator new, the sanitizer keeps all its checks (a replaced operator new would
// take new/delete mismatches out of its sight), and each counted allocation's stack can be
// printed. Without the sanitizer, or with LUMO_TEST_COUNT_OPERATOR_NEW defined before the
// include, the header replaces the global operator new and delete and counts the C++
// allocations only, as the benchmarks do (the sanitizer still watches the malloc and free they
// go through). Include it from exactly one source file of a program.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__) && !defined(LUMO_TEST_COUNT_OPERATOR_NEW)
#define LUMO_TEST_SANITIZER_HOOKS 1
#else
#define LUMO_TEST_SANITIZER_HOOKS 0
#endif

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
// The sanitizer runtime has it, but GCC installs no header that declares it.
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace lumo_test {

namespace detail {

struct AllocationCounter {
    std::uint64_t count = 0;
    bool print_stacks = false;
};

inline thread_local AllocationCounter* allocation_counter = nullptr;

// Called for each counted allocation while stacks are asked for, without the sanitizer: a
// debugger's breakpoint here names what allocated.
[[gnu::noinline]] inline void counted_allocation_seen() noexcept { asm volatile(""); }

inline void count_allocation() noexcept {
    AllocationCounter* counter = allocation_counter;
    if (counter == nullptr)
        return;
    ++counter->count;
    if (counter->print_stacks) {
        // Printing must not count itself.
        allocation_counter = nullptr;
#if defined(__SANITIZE_ADDRESS__)
        __sanitizer_print_stack_trace();
#else
        counted_allocation_seen();
#endif
        allocation_counter = counter;
    }
}

#if LUMO_TEST_SANITIZER_HOOKS
inline void on_malloc(const volatile void*, std::size_t) noexcept { count_allocation(); }
inline void on_free(const volatile void*) noexcept {}
#endif

// Installs the sanitizer's hooks once (a no-op without the sanitizer).
inline void install_hooks() noexcept {
#if LUMO_TEST_SANITIZER_HOOKS
    static const int installed = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free);
    if (installed == 0)
        std::abort();
#endif
}

}  // namespace detail

// Counts this thread's allocations while it lives; with `print_stacks` each one's stack goes to
// standard error under the sanitizer (elsewhere, see counted_allocation_seen).
class CountAllocations {
public:
    explicit CountAllocations(bool print_stacks = false) : previous_(detail::allocation_counter) {
        detail::install_hooks();
        counter_.print_stacks = print_stacks;
        detail::allocation_counter = &counter_;
    }
    CountAllocations(const CountAllocations&) = delete;
    CountAllocations& operator=(const CountAllocations&) = delete;
    ~CountAllocations() { detail::allocation_counter = previous_; }

    std::uint64_t count() const noexcept { return counter_.count; }

private:
    detail::AllocationCounter counter_;
    detail::AllocationCounter* previous_;
};

}  // namespace lumo_test

#if !LUMO_TEST_SANITIZER_HOOKS
#include "lumo_test/replaced_operator_new.hpp"

void lumo_test::on_operator_new() noexcept { detail::count_allocation(); }
#endif
