#include "lumo/support/block_pool.hpp"

#include <algorithm>
#include <array>
#include <cstdint>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define LUMO_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define LUMO_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define LUMO_POISON(block, size) ((void)(block), (void)(size))
#define LUMO_UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace lumo::block_pool {

namespace {

// Multiples of 16, so every block keeps the default alignment.
constexpr std::array<std::size_t, 16> CLASS_SIZES{
    32, 48, 64, 96, 128, 192, 256, 512, 768, 1024, 2048, 4 * 1024, 8 * 1024, 16 * 1024, 32 * 1024, LARGEST_BLOCK};
// A thread keeps, per class, as many blocks as it ever had out at once (a frame of thousands of
// elements takes back each frame what it gave back the last), but at least this many bytes' worth
// and at most the second; beyond, blocks go back to the system.
constexpr std::size_t KEPT_BYTES_PER_CLASS = 1024 * 1024;
constexpr std::size_t MOST_KEPT_BYTES_PER_CLASS = 16 * 1024 * 1024;

constexpr std::size_t class_of(std::size_t size) noexcept {
    std::size_t index = 0;
    while (CLASS_SIZES[index] < size)
        ++index;
    return index;
}

struct FreeBlock {
    FreeBlock* next;
};

// Set once the thread's lists are gone: blocks dropped later in the thread's exit (by other
// thread-local objects) go straight back to the system.
thread_local bool lists_gone = false;

struct FreeLists {
    std::array<FreeBlock*, CLASS_SIZES.size()> heads{};
    std::array<std::size_t, CLASS_SIZES.size()> counts{};
    // Blocks this thread took less those it gave back (negative when it frees what others took),
    // and the most it had out at once.
    std::array<std::ptrdiff_t, CLASS_SIZES.size()> out{};
    std::array<std::ptrdiff_t, CLASS_SIZES.size()> most_out{};

    void took(std::size_t c) noexcept {
        if (++out[c] > most_out[c])
            most_out[c] = out[c];
    }
    std::size_t kept_bytes(std::size_t c) const noexcept {
        const std::size_t peak = static_cast<std::size_t>(most_out[c]) * CLASS_SIZES[c];
        return std::clamp(peak, KEPT_BYTES_PER_CLASS, MOST_KEPT_BYTES_PER_CLASS);
    }

    ~FreeLists() {
        lists_gone = true;
        for (std::size_t c = 0; c < heads.size(); ++c) {
            while (FreeBlock* block = heads[c]) {
                LUMO_UNPOISON(block, CLASS_SIZES[c]);
                heads[c] = block->next;
                ::operator delete(block);
            }
        }
    }
};

thread_local FreeLists lists;

}  // namespace

void* allocate(std::size_t size) {
    if (size > LARGEST_BLOCK)
        return ::operator new(size);
    const std::size_t c = class_of(size);
    if (lists_gone)
        return ::operator new(CLASS_SIZES[c]);
    lists.took(c);
    if (FreeBlock* block = lists.heads[c]) {
        LUMO_UNPOISON(block, CLASS_SIZES[c]);
        lists.heads[c] = block->next;
        --lists.counts[c];
        return block;
    }
    return ::operator new(CLASS_SIZES[c]);
}

void deallocate(void* block, std::size_t size) noexcept {
    if (block == nullptr)
        return;
    if (size > LARGEST_BLOCK || lists_gone) {
        ::operator delete(block);
        return;
    }
    const std::size_t c = class_of(size);
    --lists.out[c];
    if (lists.counts[c] * CLASS_SIZES[c] >= lists.kept_bytes(c)) {
        ::operator delete(block);
        return;
    }
    auto* free_block = static_cast<FreeBlock*>(block);
    free_block->next = lists.heads[c];
    lists.heads[c] = free_block;
    ++lists.counts[c];
    LUMO_POISON(block, CLASS_SIZES[c]);
}

}  // namespace lumo::block_pool
