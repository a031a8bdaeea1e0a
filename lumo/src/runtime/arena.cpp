/*
 * Bump allocator over fixed-size malloc'd chunks, plus a per-thread record of the current element
 * arena. reserve carves space from the current chunk and moves to the next one, creating it if
 * needed, when a request does not fit. clear drops every stored element and rewinds the chunks,
 * but it does nothing while scopes are open. ElementArenaScope opens a scope, makes its arena the
 * thread's current one and restores the previous arena when destroyed. A shared validity flag is
 * invalidated on every clear so that boxes from an earlier generation are caught.
 */
#include "lumo/runtime/arena.hpp"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>

#include <fmt/format.h>

#include "lumo/support/log.hpp"

namespace lumo {

namespace detail {

void arena_box_after_clear(std::source_location where) {
    fatal("attempted to dereference an ArenaRef after its Arena was cleared", where);
}

namespace {
// Null until a scope is entered on this thread.
thread_local BorrowCell<Arena>* current_arena = nullptr;
}

BorrowCell<Arena>* current_element_arena() noexcept { return current_arena; }

BorrowCell<Arena>& fallback_element_arena() {
    // Each thread gets its own fallback arena, built on first use.
    thread_local BorrowCell<Arena> fallback(std::in_place, ARENA_CHUNK_SIZE);
    return fallback;
}

}  // namespace detail

void* Arena::Chunk::allocate(std::size_t size, std::size_t alignment) noexcept {
    std::uintptr_t aligned;
    // aligned = (offset + alignment - 1) & ~(alignment - 1), which requires a power-of-two
    // alignment. For example, offset 0x1003 with alignment 8 gives 0x1008, and size 16 then gives
    // next = 0x1018, which must not pass end.
    if (__builtin_add_overflow(offset, alignment - 1, &aligned))
        return nullptr;
    aligned &= ~(static_cast<std::uintptr_t>(alignment) - 1);
    std::uintptr_t next;
    if (__builtin_add_overflow(aligned, size, &next) || next > end)
        return nullptr;
    offset = next;
    return reinterpret_cast<void*>(aligned);
}

Arena::Chunk Arena::new_chunk(std::size_t size) {
    void* block = std::malloc(size);
    if (block == nullptr)
        fatal("memory exhausted while growing an arena");
    auto start = reinterpret_cast<std::uintptr_t>(block);
    return Chunk{start, start + size, start};
}

Arena::Arena(std::size_t chunk_size) : validity_(nullptr), chunk_size_(chunk_size) {
    if (chunk_size == 0)
        fatal("Arena chunk size must be non-zero");
    // A chunk larger than the ptrdiff_t maximum is refused.
    if (chunk_size > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max()))
        fatal("Arena chunk size is too large for a memory block");
    chunks_.push_back(new_chunk(chunk_size));
    validity_ = detail::ArenaValidity::make();
}

Arena::~Arena() {
    // Elements are dropped first, then every chunk is freed, then this arena's hold on the flag is
    // released.
    force_clear();
    for (Chunk& chunk : chunks_)
        std::free(reinterpret_cast<void*>(chunk.start));
    validity_->release();
}

void* Arena::reserve(std::size_t size, std::size_t alignment) {
    if (void* place = chunks_[current_chunk_].allocate(size, alignment))
        return place;
    // The rest of the current chunk stays unused until the next clear; a chunk kept from an
    // earlier generation is reused before a new one is allocated.
    ++current_chunk_;
    if (current_chunk_ == chunks_.size()) {
        chunks_.push_back(new_chunk(chunk_size_));
        log::trace(log::ARENA, "increased element arena capacity to {}kb", chunks_.size() * chunk_size_ / 1024);
    }
    if (void* place = chunks_[current_chunk_].allocate(size, alignment))
        return place;
    // Reached only when even an empty chunk cannot hold the request, for example 5000 bytes with a
    // chunk size of 4096.
    fatal(fmt::format("Arena chunk_size of {} is too small to allocate {} bytes", chunk_size_, size));
}

void Arena::clear() {
    if (open_scopes_ == 0) {
        force_clear();
        return;
    }
    // While scopes are open, the elements and the memory stay exactly as they are.
    log::debug(log::ARENA, "deferring arena clear; {} enclosing scope(s) still active", open_scopes_);
}

void Arena::force_clear() {
    // End this generation of boxes before any value is dropped.
    validity_->invalidate();

    std::vector<Element> elements;
    // The list is swapped out so that elements_ is empty while the drops run; a drop that stores
    // into the arena lands in elements_.
    elements.swap(elements_);
    for (const Element& element : elements)
        element.drop(element.value);
    elements.clear();
    // Keep the list's capacity for the next generation.
    if (elements_.empty())
        elements_.swap(elements);

    // The values held most of the boxes: a flag that no box holds any more serves the next
    // generation, and only one still held outside is replaced.
    if (validity_->shared()) {
        validity_->release();
        validity_ = detail::ArenaValidity::make();
    } else {
        validity_->revalidate();
    }

    // Only chunks up to current_chunk_ have been written since the last clear, so later ones need
    // no rewind.
    for (std::size_t i = 0; i <= current_chunk_ && i < chunks_.size(); ++i)
        chunks_[i].offset = chunks_[i].start;
    current_chunk_ = 0;
}

void Arena::end_scope() {
    if (open_scopes_ == 0)
        fatal("Arena::end_scope called without a matching begin_scope");
    --open_scopes_;
}

// The thread's current arena is saved so the destructor can restore it, since scopes may nest.
ElementArenaScope::ElementArenaScope(BorrowCell<Arena>& arena) : arena_(&arena), previous_(detail::current_arena) {
    arena_->borrow_mut()->begin_scope();
    detail::current_arena = arena_;
}

void ElementArenaScope::exit() {
    if (detail::current_arena != arena_)
        fatal("ElementArenaScope::exit called with a different arena than was entered");
    // exit only records the request; the check above requires this scope to still be the thread's
    // current one.
    exited_ = true;
}

ElementArenaScope::~ElementArenaScope() {
    detail::current_arena = previous_;
    arena_->borrow_mut()->end_scope();
    // Nothing is logged while an exception is unwinding.
    if (!exited_ && std::uncaught_exceptions() == 0)
        log::error(
            log::WINDOW,
            "ElementArenaScope dropped without calling exit(); the arena clear for this draw was never requested");
}

}  // namespace lumo
