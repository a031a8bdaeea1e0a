#pragma once
// Bump arenas for short-lived values whose destructors must still run: the elements of one
// frame and the payloads of emitted events. Values go one after another into fixed-size
// chunks; clearing runs every value's destructor in allocation order, ends the generation of
// every outstanding `ArenaBox` and rewinds the chunks for reuse, so a steady state allocates
// nothing from the system. A clear is skipped while a scope is open on the arena.
//
// Single-threaded: an arena and its boxes stay on one thread.

#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

#include "lumo/support/cell.hpp"
#include "lumo/support/fatal.hpp"

namespace lumo {

namespace detail {

// The generation flag shared by an arena and the boxes made in one generation. Counted
// without atomics: none of it leaves its thread.
class ArenaValidity {
public:
    static ArenaValidity* make() { return new ArenaValidity; }
    void retain() noexcept { ++references_; }
    void release() noexcept {
        if (--references_ == 0)
            delete this;
    }
    bool valid() const noexcept { return valid_; }
    void invalidate() noexcept { valid_ = false; }
    void revalidate() noexcept { valid_ = true; }
    bool shared() const noexcept { return references_ > 1; }

private:
    ArenaValidity() = default;
    std::size_t references_ = 1;
    bool valid_ = true;
};

[[noreturn]] void arena_box_after_clear(std::source_location where);

}  // namespace detail

// A reference into an arena. It owns nothing (the arena's clear destroys the value), and every
// access checks that the arena has not been cleared since the box was made.
template <class T>
class ArenaBox {
public:
    ArenaBox(ArenaBox&& other) noexcept
        : value_(std::exchange(other.value_, nullptr)), validity_(std::exchange(other.validity_, nullptr)) {}
    ArenaBox& operator=(ArenaBox&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, nullptr);
            validity_ = std::exchange(other.validity_, nullptr);
        }
        return *this;
    }
    ArenaBox(const ArenaBox&) = delete;
    ArenaBox& operator=(const ArenaBox&) = delete;
    ~ArenaBox() { reset(); }

    T& get(std::source_location where = std::source_location::current()) const {
        if (!validity_->valid())
            detail::arena_box_after_clear(where);
        return *value_;
    }
    T& operator*() const { return get(); }
    T* operator->() const { return &get(); }

    // A box of a part (or a base) of the value, in the same generation.
    template <class F>
    auto map(F&& project) && {
        using U = std::remove_reference_t<std::invoke_result_t<F, T&>>;
        U* part = &project(get());
        value_ = nullptr;
        return ArenaBox<U>(part, std::exchange(validity_, nullptr));
    }

private:
    friend class Arena;
    template <class>
    friend class ArenaBox;

    ArenaBox(T* value, detail::ArenaValidity* validity) noexcept : value_(value), validity_(validity) {}
    void reset() noexcept {
        if (validity_)
            std::exchange(validity_, nullptr)->release();
        value_ = nullptr;
    }

    T* value_;
    detail::ArenaValidity* validity_;
};

class Arena {
public:
    // Fatal when the chunk size is zero or too large for one memory block.
    explicit Arena(std::size_t chunk_size);
    Arena(const Arena&) = delete;
    Arena& operator=(const Arena&) = delete;
    // Clears (running every destructor), then releases the chunks.
    ~Arena();

    // Constructs the value that `make` returns in place. A value larger than a chunk is fatal.
    template <class F>
    auto alloc(F&& make) -> ArenaBox<std::invoke_result_t<F&&>> {
        using T = std::invoke_result_t<F&&>;
        static_assert(std::is_object_v<T>, "an arena holds values");
        void* place = reserve(sizeof(T), alignof(T));
        T* value = ::new (place) T(std::forward<F>(make)());
        elements_.push_back({value, &drop_value<T>});
        validity_->retain();
        return ArenaBox<T>(value, validity_);
    }

    // Clears now, unless a scope is open (then nothing happens).
    void clear();
    void force_clear();
    void begin_scope() noexcept { ++open_scopes_; }
    void end_scope();

    std::size_t chunk_size() const noexcept { return chunk_size_; }
    std::size_t chunk_count() const noexcept { return chunks_.size(); }
    std::size_t len() const noexcept { return elements_.size(); }
    std::size_t open_scopes() const noexcept { return open_scopes_; }

private:
    struct Chunk {
        std::uintptr_t start;
        std::uintptr_t end;
        std::uintptr_t offset;

        void* allocate(std::size_t size, std::size_t alignment) noexcept;
    };
    struct Element {
        void* value;
        void (*drop)(void*);
    };

    template <class T>
    static void drop_value(void* value) {
        static_cast<T*>(value)->~T();
    }
    static Chunk new_chunk(std::size_t size);
    void* reserve(std::size_t size, std::size_t alignment);

    std::vector<Chunk> chunks_;
    std::vector<Element> elements_;
    detail::ArenaValidity* validity_;
    std::size_t chunk_size_;
    std::size_t current_chunk_ = 0;
    std::size_t open_scopes_ = 0;
};

// Chunk size of the framework's arenas.
inline constexpr std::size_t ARENA_CHUNK_SIZE = 1024 * 1024;

// The element arena in use on this thread: the one an `ElementArenaScope` made current, else
// a per-thread fallback arena created on first use (and released with its thread).
// Allocating while the arena is borrowed (an allocation inside an allocation or a clear) is
// fatal.
template <class F>
decltype(auto) with_element_arena(F&& function);

// Makes an element arena current on this thread and opens a scope on it for its lifetime, so
// that a clear requested meanwhile is skipped; the previous current arena comes back after.
// A draw ends its scope with exit(), which is when it asks for the arena's clear; a scope that
// goes without it (outside unwinding) logs that the clear was never asked for.
class ElementArenaScope {
public:
    explicit ElementArenaScope(BorrowCell<Arena>& arena);
    ElementArenaScope(const ElementArenaScope&) = delete;
    ElementArenaScope& operator=(const ElementArenaScope&) = delete;
    ~ElementArenaScope();

    // The arena current on this thread must still be the one entered.
    void exit();

private:
    BorrowCell<Arena>* arena_;
    BorrowCell<Arena>* previous_;
    bool exited_ = false;
};

namespace detail {
BorrowCell<Arena>* current_element_arena() noexcept;
BorrowCell<Arena>& fallback_element_arena();
}  // namespace detail

template <class F>
decltype(auto) with_element_arena(F&& function) {
    BorrowCell<Arena>* cell = detail::current_element_arena();
    if (cell == nullptr)
        cell = &detail::fallback_element_arena();
    auto arena = cell->borrow_mut();
    return std::forward<F>(function)(*arena);
}

}  // namespace lumo
