#include "task_runtime/recycled.hpp"

#include <array>
#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define TASK_RUNTIME_POISON(block, size) ASAN_POISON_MEMORY_REGION(block, size)
#define TASK_RUNTIME_UNPOISON(block, size) ASAN_UNPOISON_MEMORY_REGION(block, size)
#else
#define TASK_RUNTIME_POISON(block, size) ((void)(block), (void)(size))
#define TASK_RUNTIME_UNPOISON(block, size) ((void)(block), (void)(size))
#endif

namespace task_runtime::recycled {

namespace {

// Multiples of 16, so every block keeps the default alignment.
constexpr std::array<std::size_t, 9> CLASS_SIZES{64, 96, 128, 192, 256, 384, 512, 768, LARGEST_BLOCK};

constexpr std::size_t class_of(std::size_t size) noexcept {
    std::size_t index = 0;
    while (CLASS_SIZES[index] < size)
        ++index;
    return index;
}

// The kept blocks are listed outside them, so that the whole of a kept block stays poisoned.
struct KeptBlocks {
    std::mutex mutex;
    std::array<void*, KEPT_PER_CLASS> blocks{};
    std::size_t count = 0;
};

std::array<KeptBlocks, CLASS_SIZES.size()>& kept() {
    // Never destroyed: tasks may still be dropped on other threads while the process exits.
    static auto* lists = new std::array<KeptBlocks, CLASS_SIZES.size()>;
    return *lists;
}

}  // namespace

void* allocate(std::size_t size) {
    if (size > LARGEST_BLOCK)
        return ::operator new(size);
    const std::size_t c = class_of(size);
    KeptBlocks& list = kept()[c];
    void* block = nullptr;
    {
        std::lock_guard lock(list.mutex);
        if (list.count > 0)
            block = list.blocks[--list.count];
    }
    if (block == nullptr)
        return ::operator new(CLASS_SIZES[c]);
    TASK_RUNTIME_UNPOISON(block, CLASS_SIZES[c]);
    return block;
}

void deallocate(void* block, std::size_t size) noexcept {
    if (block == nullptr)
        return;
    if (size > LARGEST_BLOCK) {
        ::operator delete(block);
        return;
    }
    const std::size_t c = class_of(size);
    KeptBlocks& list = kept()[c];
    {
        std::lock_guard lock(list.mutex);
        if (list.count < KEPT_PER_CLASS) {
            // Poisoned before it is listed: once listed, another thread may take it at once.
            TASK_RUNTIME_POISON(block, CLASS_SIZES[c]);
            list.blocks[list.count++] = block;
            return;
        }
    }
    ::operator delete(block);
}

}  // namespace task_runtime::recycled
