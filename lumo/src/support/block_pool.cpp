#include "lumo/support/block_pool.hpp"

#include <algorithm>
#include <array>
#include <bit>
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
constexpr std::array<std::size_t, 16> SMALL_CLASS_SIZES{
    32, 48, 64, 96, 128, 192, 256, 512, 768, 1024, 2048, 4 * 1024, 8 * 1024, 16 * 1024, 32 * 1024, SMALL_BLOCK_LIMIT};
// Past the small classes, two a doubling: 1.5 x 2^k and 2^(k + 1) for k from 16, up to blocks of
// 2^62 bytes (no larger block fits in memory). A list that grows as a vector does (each size
// about twice the last) takes a class a size, and wastes at most a third of its block.
constexpr std::size_t LARGE_CLASS_COUNT = 2 * (62 - 16);
constexpr std::size_t CLASS_COUNT = SMALL_CLASS_SIZES.size() + LARGE_CLASS_COUNT;
constexpr std::size_t LARGEST_POOLED = std::size_t(1) << 62;

constexpr std::size_t class_size(std::size_t c) noexcept {
    if (c < SMALL_CLASS_SIZES.size())
        return SMALL_CLASS_SIZES[c];
    const std::size_t large = c - SMALL_CLASS_SIZES.size();
    const std::size_t k = 16 + large / 2;
    return large % 2 == 0 ? std::size_t(3) << (k - 1) : std::size_t(1) << (k + 1);
}

constexpr std::size_t class_of(std::size_t size) noexcept {
    if (size <= SMALL_BLOCK_LIMIT) {
        std::size_t index = 0;
        while (SMALL_CLASS_SIZES[index] < size)
            ++index;
        return index;
    }
    // 2^k < size <= 2^(k + 1), k >= 16.
    const std::size_t k = std::size_t(std::bit_width(size - 1)) - 1;
    const std::size_t large = 2 * (k - 16) + (size > (std::size_t(3) << (k - 1)) ? 1 : 0);
    return SMALL_CLASS_SIZES.size() + large;
}

static_assert(class_of(32) == 0 && class_of(SMALL_BLOCK_LIMIT) == SMALL_CLASS_SIZES.size() - 1);
static_assert(class_size(class_of(SMALL_BLOCK_LIMIT + 1)) == 96 * 1024);
static_assert(class_size(class_of(128 * 1024)) == 128 * 1024);
static_assert(class_size(class_of(128 * 1024 + 1)) == 192 * 1024);
static_assert(class_size(class_of(LARGEST_POOLED)) == LARGEST_POOLED);
static_assert(class_of(LARGEST_POOLED) == CLASS_COUNT - 1);

// A thread keeps, per class, as many blocks as it ever had out at once (a frame of any number
// of elements takes back each frame what it gave back the last), and at least this many bytes'
// worth of the small ones.
constexpr std::size_t KEPT_BYTES_PER_CLASS = 1024 * 1024;

struct FreeBlock {
    FreeBlock* next;
};

// Set once the thread's lists are gone: blocks dropped later in the thread's exit (by other
// thread-local objects) go straight back to the system.
thread_local bool lists_gone = false;

struct FreeLists {
    std::array<FreeBlock*, CLASS_COUNT> heads{};
    std::array<std::size_t, CLASS_COUNT> counts{};
    // Blocks this thread took less those it gave back (negative when it frees what others took),
    // and the most it had out at once.
    std::array<std::ptrdiff_t, CLASS_COUNT> out{};
    std::array<std::ptrdiff_t, CLASS_COUNT> most_out{};

    void took(std::size_t c) noexcept {
        if (++out[c] > most_out[c])
            most_out[c] = out[c];
    }
    // Whether a block given back now stays: the list is shorter than the most the thread had out.
    bool keeps(std::size_t c) const noexcept {
        if (counts[c] < static_cast<std::size_t>(std::max<std::ptrdiff_t>(most_out[c], 0)))
            return true;
        return c < SMALL_CLASS_SIZES.size() && (counts[c] + 1) * class_size(c) <= KEPT_BYTES_PER_CLASS;
    }

    ~FreeLists() {
        lists_gone = true;
        for (std::size_t c = 0; c < heads.size(); ++c) {
            while (FreeBlock* block = heads[c]) {
                LUMO_UNPOISON(block, class_size(c));
                heads[c] = block->next;
                ::operator delete(block);
            }
        }
    }
};

thread_local FreeLists lists;

}  // namespace

void* allocate(std::size_t size) {
    if (size > LARGEST_POOLED)
        return ::operator new(size);
    const std::size_t c = class_of(size);
    if (lists_gone)
        return ::operator new(class_size(c));
    lists.took(c);
    if (FreeBlock* block = lists.heads[c]) {
        LUMO_UNPOISON(block, class_size(c));
        lists.heads[c] = block->next;
        --lists.counts[c];
        return block;
    }
    return ::operator new(class_size(c));
}

void deallocate(void* block, std::size_t size) noexcept {
    if (block == nullptr)
        return;
    if (size > LARGEST_POOLED || lists_gone) {
        ::operator delete(block);
        return;
    }
    const std::size_t c = class_of(size);
    --lists.out[c];
    if (!lists.keeps(c)) {
        ::operator delete(block);
        return;
    }
    auto* free_block = static_cast<FreeBlock*>(block);
    free_block->next = lists.heads[c];
    lists.heads[c] = free_block;
    ++lists.counts[c];
    LUMO_POISON(block, class_size(c));
}

}  // namespace lumo::block_pool
