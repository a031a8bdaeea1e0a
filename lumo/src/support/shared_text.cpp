/*
 * SharedText is a reference-counted, immutable text. Non-empty text is copied once into a single
 * allocation with an atomic count in its header, and copies share that allocation by raising the
 * count. Empty text allocates nothing and leaves block_ null. Moves take over the pointer and
 * leave the source empty, and release frees the block when the last reference goes.
 */
#include "lumo/support/shared_text.hpp"

#include <atomic>
#include <cstring>
#include <new>

#include <fmt/format.h>

namespace lumo {

// The count and the bytes in one allocation; the bytes follow the header.
struct SharedText::Block {
    std::atomic<std::size_t> count;
};

SharedText::SharedText(std::string_view text) {
    if (text.empty())
        return;
    void* memory = ::operator new(sizeof(Block) + text.size());
    block_ = new (memory) Block{1};
    // block_ + 1 points just past the header, where the text bytes begin.
    char* bytes = reinterpret_cast<char*>(block_ + 1);
    std::memcpy(bytes, text.data(), text.size());
    data_ = bytes;
    size_ = text.size();
}

SharedText::SharedText(const SharedText& other) noexcept
    : data_(other.data_), size_(other.size_), block_(other.block_) {
    if (block_ != nullptr)
        block_->count.fetch_add(1, std::memory_order_relaxed);
}

SharedText::SharedText(SharedText&& other) noexcept : data_(other.data_), size_(other.size_), block_(other.block_) {
    other.data_ = "";
    other.size_ = 0;
    other.block_ = nullptr;
}

SharedText& SharedText::operator=(const SharedText& other) noexcept {
    if (this != &other) {
        // The new reference is taken before the old one is released, so assigning a text that
        // shares this block never frees it midway.
        SharedText copy(other);
        *this = std::move(copy);
    }
    return *this;
}

SharedText& SharedText::operator=(SharedText&& other) noexcept {
    if (this != &other) {
        if (block_ != nullptr)
            release();
        data_ = other.data_;
        size_ = other.size_;
        block_ = other.block_;
        other.data_ = "";
        other.size_ = 0;
        other.block_ = nullptr;
    }
    return *this;
}

void SharedText::release() noexcept {
    // fetch_sub returns the count before the decrement, so 1 means this was the last reference.
    if (block_->count.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        block_->~Block();
        ::operator delete(block_);
    }
    block_ = nullptr;
}

}  // namespace lumo

auto fmt::formatter<lumo::SharedText>::format(const lumo::SharedText& text, fmt::format_context& ctx) const
    -> fmt::format_context::iterator {
    std::string_view view = text.view();
    return fmt::formatter<fmt::string_view>::format(fmt::string_view(view.data(), view.size()), ctx);
}
